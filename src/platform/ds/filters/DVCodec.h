// libavcodec's DV codec as the DV video decoder and encoder hold it: the context, the frame
// and packet it works with, the colour conversion beside it and the lasting references to
// the pool buffers handed to it, set up when streaming starts and freed together.
#pragma once

#include "platform/ds/core/HResult.h"
#include "platform/ds/filters/DVBufferRefs.h"
#include "platform/ds/filters/RgbToYuv.h"

#include <cstddef>
#include <cstdint>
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

    // Streaming thread: a decoded frame as B,G,R rows of width × height pixels, top the
    // first row as shown. 4:2:0 and 4:1:1 frames of that size go through YuvToRgb, so
    // that a re-encoder gets the decoded values back; any other through swscale. Both
    // are set up at the first frame of a sampling. False when neither can be.
    bool toBgr(const AVFrame* decoded, uint8_t* top, ptrdiff_t stride, int width, int height);

    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    BufferRefs refs;

private:
    YuvToRgb m_toRgb;
    int m_rgbFormat = -1; // the sampling toBgr is set up for
    bool m_rgbExact = false;
};

} // namespace ds::dv
