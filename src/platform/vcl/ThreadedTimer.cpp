// The timer thread sleeps on a condition variable, so a change of interval or state
// or the destruction wakes it at once; each tick is a queued call to an object of the
// user-interface thread, dropped with that object when the timer goes away.
#include "platform/vcl/ThreadedTimer.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>

namespace vcl {

TThreadedTimer::TThreadedTimer() : receiver_(std::make_unique<QObject>()) {
    thread_ = std::thread([this] { run(); });
}

TThreadedTimer::~TThreadedTimer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int TThreadedTimer::Interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

void TThreadedTimer::SetInterval(int milliseconds) {
    {
        std::lock_guard lock(mutex_);
        interval_ = milliseconds;
        ++generation_;
    }
    wake_.notify_all();
}

bool TThreadedTimer::Enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void TThreadedTimer::SetEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        if (enabled_ == enabled)
            return;
        enabled_ = enabled;
        ++generation_;
    }
    wake_.notify_all();
}

void TThreadedTimer::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!enabled_ || interval_ <= 0 || pending_) {
            wake_.wait(lock);
            continue;
        }
        const unsigned generation = generation_;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
        // A change of interval or state starts the wait again.
        const bool changed =
            wake_.wait_until(lock, deadline, [&] { return quit_ || generation_ != generation; });
        if (changed)
            continue;
        pending_ = true;
        QMetaObject::invokeMethod(
            receiver_.get(), [this, generation] { deliver(generation); }, Qt::QueuedConnection);
    }
}

void TThreadedTimer::deliver(unsigned generation) {
    bool fire;
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
        // A tick that a stop overtook is not delivered.
        fire = enabled_ && generation_ == generation;
    }
    wake_.notify_all();
    // A copy: the handler may replace itself.
    if (const std::function<void()> handler = OnTimer; fire && handler)
        handler();
}

} // namespace vcl
