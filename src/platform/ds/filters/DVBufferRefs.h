// Lasting libavutil references to the buffers of a sample pool, so that handing a
// sample's memory to libavcodec costs no allocation once each buffer has been seen: the
// pool hands out the same few buffers over and over.
// Threads: each filter has its own, used by its streaming thread and cleared once that
// thread has left (at the stop).
#pragma once

extern "C" {
#include <libavutil/buffer.h>
}

#include <cstddef>
#include <cstdint>

namespace ds::dv {

class BufferRefs {
public:
    BufferRefs() = default;
    ~BufferRefs() { clear(); }
    BufferRefs(const BufferRefs&) = delete;
    BufferRefs& operator=(const BufferRefs&) = delete;

    // The reference for the buffer at data (size bytes); it stays owned here. Null only
    // when libavutil cannot allocate.
    AVBufferRef* get(uint8_t* data, size_t size) {
        for (Entry& e : m_entries) {
            if (e.ref && e.data == data && e.size >= size)
                return e.ref;
        }
        Entry& slot = m_entries[m_next];
        m_next = (m_next + 1) % Slots;
        av_buffer_unref(&slot.ref);
        slot.ref = av_buffer_create(data, size, noFree, nullptr, 0);
        slot.data = data;
        slot.size = size;
        return slot.ref;
    }
    void clear() {
        for (Entry& e : m_entries)
            av_buffer_unref(&e.ref);
    }

private:
    static void noFree(void*, uint8_t*) {} // the pool owns the memory
    static constexpr size_t Slots = 32;
    struct Entry {
        uint8_t* data = nullptr;
        size_t size = 0;
        AVBufferRef* ref = nullptr;
    };
    Entry m_entries[Slots];
    size_t m_next = 0;
};

} // namespace ds::dv
