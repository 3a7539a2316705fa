// Device-change notices: a libudev monitor on the video, sound and FireWire subsystems whose
// bursts of events become one WM_DEVICECHANGE (DBT_DEVNODES_CHANGED, 0) posted to the main
// window, the way the system announces that device nodes changed.
//
// Threads: start, stop and the destructor on the user-interface thread; the monitor runs
// its own thread, which only posts the message; active and noticesPosted from any thread.
#pragma once

#include "platform/win/Messages.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace win {

constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

class TDeviceNotify {
public:
    // Where the kernel's device events come from; the default is the udev monitor.
    class EventSource {
    public:
        virtual ~EventSource() = default;
        virtual int fd() const = 0; // readable when an event waits
        // Takes one waiting event; false when none could be read.
        virtual bool receive(std::string& subsystem, std::string& action) = 0;
    };
    // The udev monitor on video4linux, sound and firewire; nullptr when udev is unavailable.
    static std::unique_ptr<EventSource> udevSource();

    // A burst ends after `quiet` without a further event; a burst that never ends is still
    // announced every `longest`.
    explicit TDeviceNotify(std::unique_ptr<EventSource> source = udevSource(),
                           std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                           std::chrono::milliseconds longest = std::chrono::milliseconds(2000));
    ~TDeviceNotify();
    TDeviceNotify(const TDeviceNotify&) = delete;
    TDeviceNotify& operator=(const TDeviceNotify&) = delete;

    bool start();
    void stop();
    bool active() const { return thread_.joinable(); }
    uint64_t noticesPosted() const { return posted_.load(); }

private:
    void run();

    std::unique_ptr<EventSource> source_;
    std::chrono::milliseconds quiet_, longest_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> posted_{0};
};

} // namespace win
