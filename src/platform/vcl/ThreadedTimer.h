// A timer whose own thread waits the interval and then has the handler run on the
// user-interface thread; the next wait begins once that tick has been delivered, so a
// busy user-interface thread never accumulates ticks.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace vcl {

class TThreadedTimer {
public:
    // Create on the user-interface thread; handlers run there.
    TThreadedTimer();
    ~TThreadedTimer();
    TThreadedTimer(const TThreadedTimer&) = delete;
    TThreadedTimer& operator=(const TThreadedTimer&) = delete;

    int Interval() const;
    void SetInterval(int milliseconds);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    std::function<void()> OnTimer;

private:
    void run();
    void deliver(unsigned generation);

    std::unique_ptr<QObject> receiver_; // lives on the user-interface thread
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int interval_ = 1000;
    bool enabled_ = false;
    bool quit_ = false;
    bool pending_ = false;    // a tick waits for the user-interface thread
    unsigned generation_ = 0; // bumped by every change of the interval or state
    std::thread thread_;
};

} // namespace vcl
