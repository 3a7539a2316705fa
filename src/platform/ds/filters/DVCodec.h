// libavcodec's DV codec as the DV video decoder and encoder hold it: the context, the frame
// and packet it works with, the colour conversion beside it and the lasting references to
// the pool buffers handed to it, set up when streaming starts and freed together.
#pragma once

#include "platform/ds/core/HResult.h"
#include "platform/ds/filters/DVBufferRefs.h"

#include <functional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ds::dv {

class CodecSession {
public:
    CodecSession() = default;
    ~CodecSession() { close(); }
    CodecSession(const CodecSession&) = delete;
    CodecSession& operator=(const CodecSession&) = delete;

    // Opens the decoder or the encoder without frame threads, so that each frame in gives
    // its frame out at once and nothing waits inside the codec when the graph stops.
    // configure sets the context's parameters before it opens. E_FAIL when the codec refuses
    // them, E_OUTOFMEMORY when libavcodec cannot allocate.
    HRESULT open(bool encoder, const std::function<void(AVCodecContext*)>& configure);
    // Frees everything; the session can open again.
    void close();

    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    BufferRefs refs;
};

} // namespace ds::dv
