// Reception of a DV unit's isochronous stream with libiec61883's frame receiver, on a thread of
// its own: a connection through the unit's output plug, whole DIF frames to a handler, and the
// last frame's time code kept for readers on other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace ds::firewire {

class DvReceiver {
public:
    // The frame is valid until the handler returns; dropped counts frames lost just before.
    using FrameHandler = std::function<void(const uint8_t* frame, size_t length, unsigned dropped)>;
    using LostHandler = std::function<void()>;

    DvReceiver() = default;
    ~DvReceiver();
    DvReceiver(const DvReceiver&) = delete;
    DvReceiver& operator=(const DvReceiver&) = delete;

    bool start(int port, uint16_t node, FrameHandler onFrame, LostHandler onLost);
    void stop();
    bool running() const { return thread_.joinable(); }

    // Called by the frame path too, so that any producer of frames feeds the time code.
    void noteFrame(const uint8_t* frame, size_t length);
    // The time code of the last frame that carried one, packed BCD; false before any, and
    // once a second of frames has gone by without one (a tape without time code).
    bool lastTimecode(uint32_t& bcd) const;
    uint64_t frames() const { return frames_.load(); }

private:
    void run();

    void* handle_ = nullptr;   // raw1394handle_t
    void* receiver_ = nullptr; // iec61883_dv_fb_t
    uint16_t node_ = 0;
    int channel_ = -1, oplug_ = -1, iplug_ = -1, bandwidth_ = 0;
    FrameHandler onFrame_;
    LostHandler onLost_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> timecode_{0};
    std::atomic<bool> hasTimecode_{false};
    std::atomic<uint32_t> framesWithout_{0};
    std::atomic<uint64_t> frames_{0};
    unsigned lastIncomplete_ = 0;

    friend int dvReceiverFrame(unsigned char*, int, int, void*);
};

} // namespace ds::firewire
