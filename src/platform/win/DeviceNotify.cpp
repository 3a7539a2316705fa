// The udev monitor and the burst merging of device-change notices.
#include "platform/win/DeviceNotify.h"

#include <cerrno>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

namespace win {
namespace {

// Listens for device events on a private thread and merges a burst of them into one
// WM_DEVICECHANGE for the main window. start opens a wake pipe and launches run, which polls the
// event source and that pipe together; stop sets the flag, writes to the pipe and joins the
// thread. The burst's times are locals of run, so they need no lock.
class UdevSource final : public TDeviceNotify::EventSource {
public:
    UdevSource(udev* u, udev_monitor* m) : udev_(u), mon_(m) {}
    ~UdevSource() override {
        udev_monitor_unref(mon_);
        udev_unref(udev_);
    }
    int fd() const override { return udev_monitor_get_fd(mon_); }
    bool receive(std::string& subsystem, std::string& action) override {
        udev_device* d = udev_monitor_receive_device(mon_);
        if (!d)
            return false;
        const char* s = udev_device_get_subsystem(d);
        const char* a = udev_device_get_action(d);
        // Either pointer may be null, and a std::string must not be built from null.
        subsystem = s ? s : "";
        action = a ? a : "";
        udev_device_unref(d);
        return true;
    }

private:
    udev* udev_;
    udev_monitor* mon_;
};

// The udev monitor filters already; this also covers another source given to the constructor.
bool watched(const std::string& subsystem) {
    return subsystem == "video4linux" || subsystem == "sound" || subsystem == "firewire";
}

} // namespace

std::unique_ptr<TDeviceNotify::EventSource> TDeviceNotify::udevSource() {
    udev* u = udev_new();
    if (!u)
        return nullptr;
    // Events from the udev daemon arrive once the device nodes exist and have their rights.
    udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
    if (!m) {
        udev_unref(u);
        return nullptr;
    }
    for (const char* s : {"video4linux", "sound", "firewire"})
        udev_monitor_filter_add_match_subsystem_devtype(m, s, nullptr);
    if (udev_monitor_enable_receiving(m) < 0) {
        udev_monitor_unref(m);
        udev_unref(u);
        return nullptr;
    }
    return std::make_unique<UdevSource>(u, m);
}

TDeviceNotify::TDeviceNotify(std::unique_ptr<EventSource> source, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds longest)
    : source_(std::move(source)), quiet_(quiet), longest_(longest) {}

TDeviceNotify::~TDeviceNotify() {
    stop();
}

bool TDeviceNotify::start() {
    if (!source_ || active())
        return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    stopping_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
}

void TDeviceNotify::stop() {
    if (!thread_.joinable())
        return;
    stopping_.store(true);
    char c = 1;
    [[maybe_unused]] auto n = write(wake_[1], &c, 1);
    // The byte ends a poll that may have no timeout. The pipe is closed after the join, because
    // run polls it until then.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

void TDeviceNotify::run() {
    using Clock = std::chrono::steady_clock;
    bool pending = false;
    Clock::time_point quietUntil, burstStart;
    while (!stopping_.load()) {
        int timeout = -1;
        if (pending) {
            auto now = Clock::now();
            // With the defaults, a lone event at 0 ms is due at 300. Events every 200 ms keep
            // pushing quietUntil back, so the cap makes the notice due at 2000. Rounding up keeps
            // a remainder of 0.4 ms from becoming a zero timeout that spins.
            auto due = std::min(quietUntil, burstStart + longest_);
            timeout = due <= now
                          ? 0
                          : static_cast<int>(
                                std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        }
        pollfd fds[2] = {{source_->fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // The thread ends but stays joinable, so start refuses until stop has been called.
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & POLLIN) {
            std::string subsystem, action;
            if (source_->receive(subsystem, action) && watched(subsystem)) {
                auto now = Clock::now();
                if (!pending)
                    burstStart = now;
                pending = true;
                quietUntil = now + quiet_;
            }
            // Waiting events are read first; a notice goes out only after a poll that finds none.
            continue;
        }
        if (pending) {
            auto now = Clock::now();
            if (now >= quietUntil || now >= burstStart + longest_) {
                // Cleared whatever the post returns: a notice refused for want of a main window or
                // of room in the queue is neither retried nor counted.
                pending = false;
                if (PostMessage(MainWindowHandle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0))
                    posted_.fetch_add(1);
            }
        }
    }
}

} // namespace win
