// The queue of messages waiting for the main window.
#include "platform/win/Notices.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace win {
namespace {
std::mutex lock_;
std::vector<std::string> waiting_;
} // namespace

void NotifyUser(std::string text) {
    std::lock_guard g(lock_);
    if (std::find(waiting_.begin(), waiting_.end(), text) == waiting_.end())
        waiting_.push_back(std::move(text));
}

std::vector<std::string> TakeUserNotices() {
    std::lock_guard g(lock_);
    return std::exchange(waiting_, {});
}

} // namespace win
