// The video renderer's one-frame mailbox: a triple buffer whose newest slot is
// swapped in by the writer and out by the reader.
#include "platform/ds/core/FrameMailbox.h"

#include <algorithm>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace ds {

FrameBuffer::FrameBuffer(size_t bytes)
    : m_memory(bytes ? std::make_shared<uint8_t[]>(bytes) : nullptr), m_size(bytes) {}

FrameBuffer::FrameBuffer(std::shared_ptr<uint8_t[]> memory, size_t bytes)
    : m_memory(std::move(memory)), m_size(m_memory ? bytes : 0) {}

void FrameBuffer::swap(FrameBuffer& other) noexcept {
    m_memory.swap(other.m_memory);
    std::swap(m_size, other.m_size);
}

namespace {

size_t BytesOf(const VideoFrameFormat& format) {
    return size_t(std::max(0, format.stride)) * size_t(std::max(0, format.height));
}

} // namespace

VideoFrameMailbox::VideoFrameMailbox() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

VideoFrameMailbox::~VideoFrameMailbox() {
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void VideoFrameMailbox::Configure(const VideoFrameFormat& format) {
    std::lock_guard lock(m_formatMutex);
    m_format = format;
    for (auto& b : m_buffers)
        b = FrameBuffer(BytesOf(format));
    for (auto& f : m_frames)
        f = format;
    m_latest.store(0);
    m_writing = 1;
    m_reading = 2;
}

VideoFrameFormat VideoFrameMailbox::Format() const {
    std::lock_guard lock(m_formatMutex);
    return m_format;
}

size_t VideoFrameMailbox::BufferSize() const {
    return BytesOf(Format());
}

void VideoFrameMailbox::Post(const uint8_t* data, int32_t srcStride, bool bottomUp) {
    FrameBuffer& dst = m_buffers[m_writing];
    const VideoFrameFormat& f = m_format;
    if (dst.empty() || !data)
        return;
    const size_t row = size_t(std::min(f.stride, srcStride));
    for (int32_t y = 0; y < f.height; ++y) {
        const uint8_t* src = data + size_t(bottomUp ? f.height - 1 - y : y) * size_t(srcStride);
        std::memcpy(dst.data() + size_t(y) * size_t(f.stride), src, row);
    }
    Publish();
}

uint8_t* VideoFrameMailbox::WriteBuffer() {
    FrameBuffer& dst = m_buffers[m_writing];
    return dst.empty() ? nullptr : dst.data();
}

void VideoFrameMailbox::Publish() {
    Publish(m_format);
}

void VideoFrameMailbox::Publish(const VideoFrameFormat& frame) {
    m_frames[m_writing] = frame;
    const uint8_t old = m_latest.exchange(uint8_t(m_writing | kFresh), std::memory_order_acq_rel);
    m_writing = old & 3;
    m_posted.fetch_add(1, std::memory_order_release);
    // The frame replaced was still fresh: the window has been woken for it and will take
    // this one instead. Writing 1 to an eventfd fails only when its counter is full,
    // which means a wake-up is pending anyway.
    if (!(old & kFresh) && m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void VideoFrameMailbox::AcknowledgeWake() {
    if (m_wakeFd < 0)
        return;
    // One read takes the whole count and leaves the descriptor unreadable; it fails only
    // when nothing was pending.
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
}

bool VideoFrameMailbox::Take(const uint8_t** data, VideoFrameFormat* format) {
    if (!(m_latest.load(std::memory_order_acquire) & kFresh))
        return false;
    const uint8_t old = m_latest.exchange(m_reading, std::memory_order_acq_rel);
    m_reading = old & 3;
    if (data)
        *data = m_buffers[m_reading].data();
    if (format)
        *format = m_frames[m_reading];
    return true;
}

bool VideoFrameMailbox::Take(FrameBuffer* frame, VideoFrameFormat* format) {
    if (!Take(static_cast<const uint8_t**>(nullptr), format))
        return false;
    // The slot is the reader's until its next Take publishes it back: the writer sees the
    // exchanged buffer only after that.
    FrameBuffer& slot = m_buffers[m_reading];
    if (frame->size() != slot.size())
        *frame = FrameBuffer(slot.size());
    frame->swap(slot);
    return true;
}

void VideoFrameMailbox::Clear() {
    m_latest.fetch_and(uint8_t(~kFresh), std::memory_order_acq_rel);
}

} // namespace ds
