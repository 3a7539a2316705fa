// Frames straight onto a native window of the X display through shared memory (MIT-SHM):
// a frame written into memory the surface lent is put where it is, any other is copied
// once into a segment that the X server reads, and the request goes out without waiting
// for the server, so that a frame costs neither a pass through the window's backing store
// nor a round trip.
// User-interface thread only (it shares the application's X connection), but for the
// release of lent memory, which any thread may do.
#pragma once

#include "platform/ds/core/FrameMailbox.h"

#include <cstdint>
#include <memory>

namespace vcl {

class TXShmSurface {
public:
    // A surface when the application runs on an X display whose server shares memory with
    // it, nullptr otherwise (another platform, a remote display): the caller then paints
    // as any widget does.
    static std::unique_ptr<TXShmSurface> Create();
    ~TXShmSurface();
    TXShmSurface(const TXShmSurface&) = delete;
    TXShmSurface& operator=(const TXShmSurface&) = delete;

    // Memory of that many bytes which the server reads from: a picture written at its start
    // with rows of width × 4 bytes is put without a copy. Empty when no segment could be
    // made, and then for that size from then on (each attempt costs a round trip to the
    // server). It stays valid for as long as a holder keeps it, the surface's end included.
    ds::FrameBuffer Lend(size_t bytes);
    // True when the buffer is memory the surface lent.
    bool Holds(const ds::FrameBuffer& buffer);

    // Puts a picture of top-down 32-bit rows (B, G, R, x) at the top left of window.
    // False when it could not (no segment of that size could be made): the caller paints
    // the frame itself.
    bool Put(unsigned long window, const uint8_t* pixels, int width, int height, int stride);
    // Pictures put from lent memory, without a copy.
    uint64_t PutInPlace() const;

private:
    struct State;
    explicit TXShmSurface(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vcl
