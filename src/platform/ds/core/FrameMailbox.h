// One-frame mailbox between the video renderer's streaming thread and the window
// that shows it: the renderer writes the newest frame, the window takes the newest
// one when it paints. A slow window only ever misses frames. Lock-free triple
// buffer; buffers are sized at connection time. A frame published while the window
// holds no fresh one makes the wake descriptor readable, so that the window wakes once
// a frame, never to find nothing.
#pragma once

#include "platform/ds/core/Interfaces.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ds {

struct VideoFrameFormat {
    int32_t width = 0;
    int32_t height = 0; // always positive here
    int32_t stride = 0; // bytes per row in the mailbox (top-down rows)
    int bitCount = 0;   // 24 (B, G, R) or 32 (B, G, R, x)
    bool operator==(const VideoFrameFormat&) const = default;
};

// A frame's memory, shared by whoever holds it: zeroed memory of the mailbox's own, or
// memory that a window lends the mailbox (memory its display reads straight from), which
// goes back through the window's own release when its last holder lets it go.
class FrameBuffer {
public:
    FrameBuffer() = default;
    explicit FrameBuffer(size_t bytes);
    FrameBuffer(std::shared_ptr<uint8_t[]> memory, size_t bytes);
    uint8_t* data() const { return m_memory.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void swap(FrameBuffer& other) noexcept;

private:
    std::shared_ptr<uint8_t[]> m_memory;
    size_t m_size = 0;
};

class VideoFrameMailbox {
public:
    VideoFrameMailbox();
    ~VideoFrameMailbox();
    VideoFrameMailbox(const VideoFrameMailbox&) = delete;
    VideoFrameMailbox& operator=(const VideoFrameMailbox&) = delete;

    // User-interface thread, while no frame is being posted (connection time).
    void Configure(const VideoFrameFormat& format);
    VideoFrameFormat Format() const;

    // Streaming thread: copies a frame in (rows bottom-up when bottomUp), no allocation.
    void Post(const uint8_t* data, int32_t srcStride, bool bottomUp);
    // Streaming thread, for a writer that fills the frame itself: the buffer to write the
    // next frame into (stride × height bytes in the configured format, nullptr before
    // Configure), then Publish to hand it over. No allocation. A frame smaller than the
    // configured one (shown at a smaller size) goes with its own format, which must fit.
    uint8_t* WriteBuffer();
    void Publish();
    void Publish(const VideoFrameFormat& frame);

    // Window thread: true and the newest frame, with its own format, when one arrived
    // since the last take. The view stays valid until the next Take.
    bool Take(const uint8_t** data, VideoFrameFormat* format);
    // Window thread: the same, the newest frame's buffer exchanged with *frame, which the
    // caller keeps as long as it likes. So the window holds its picture without a copy,
    // whatever Configure does. The caller's old buffer becomes one of the mailbox's when it
    // has the size of the mailbox's buffers (BufferSize), which lets a window lend the
    // mailbox memory of its own; a buffer of another size is replaced by a new one.
    bool Take(FrameBuffer* frame, VideoFrameFormat* format);
    // Bytes of each of the mailbox's buffers, as the configured format makes them.
    size_t BufferSize() const;
    // Number of frames posted so far.
    uint64_t Posted() const { return m_posted.load(std::memory_order_acquire); }
    void Clear();
    // Window thread: a descriptor that turns readable when a frame arrives that the
    // window has not been woken for (-1 when none could be made: the window then polls),
    // and the call that makes it unreadable again, before the window's Take.
    int WakeFd() const { return m_wakeFd; }
    void AcknowledgeWake();

private:
    static constexpr uint8_t kFresh = 4; // flag bit in m_latest: not yet taken
    FrameBuffer m_buffers[3];
    VideoFrameFormat m_frames[3]; // each buffer's frame, handed over with it
    VideoFrameFormat m_format;
    mutable std::mutex m_formatMutex; // Configure vs Format only
    std::atomic<uint8_t> m_latest{0};
    uint8_t m_writing = 1;
    uint8_t m_reading = 2;
    std::atomic<uint64_t> m_posted{0};
    int m_wakeFd = -1; // an eventfd
};

// What the renderer shares with its window: the mailbox, the wishes the program
// sets through IVideoWindow, and hooks the window installs to follow them (called
// on the user-interface thread).
struct VideoPresenter {
    VideoFrameMailbox mailbox;
    // Where the window shows the picture, (width << 16) | height in device pixels, 0 when
    // it does not know yet: a renderer may hand over frames already at that size.
    std::atomic<uint32_t> shownSize{0};
    std::atomic<bool> visible{false};
    std::atomic<bool> fullScreen{false};
    std::atomic<int> aspectMode{vamLetterBox};
    std::function<void()> onChanged; // visibility, full screen or aspect changed
};

// Offered by the video renderer so that a window can attach to it.
class IVideoPresenterSource : public virtual IUnknown {
public:
    virtual VideoPresenter* Presenter() = 0;
};

} // namespace ds
