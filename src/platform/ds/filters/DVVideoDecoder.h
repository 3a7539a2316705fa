// The DV Video Decoder: 'dvsd' frames to RGB24 (bottom-up rows, B G R) with libavcodec's
// DV decoder and libswscale's colour conversion, which YuvToBgr24 does where it gives the
// same bytes faster (PAL's 4:2:0 on a processor with AVX-512 VBMI), at full size or,
// through IIPDVDec, half size (360x288 or 360x240, decoded directly at that size). Times
// and flags pass through. A damaged frame is shown as libavcodec makes it out and counted;
// FFmpeg's lines on it are not printed.
// Threads, as the transform base says (Transform.h): the type checks, GetMediaType and
// DecideBufferSize on the user-interface thread, StartStreaming and StopStreaming on the
// state thread, Transform on the streaming thread.
// IIPDVDec on any thread (the resolution is atomic; the output's next connection takes it).
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/DVCodec.h"
#include "platform/ds/filters/YuvToBgr24.h"

namespace ds {

constexpr int32_t DVRESOLUTION_FULL = 1000;
constexpr int32_t DVRESOLUTION_HALF = 1001;
constexpr int32_t DVRESOLUTION_QUARTER = 1002;
constexpr int32_t DVRESOLUTION_DC = 1003;

// Decoder resolution; takes effect at the next connection of the output.
class IIPDVDec : public virtual IUnknown {
public:
    virtual HRESULT get_IPDisplay(int32_t* displayPix) = 0;
    virtual HRESULT put_IPDisplay(int32_t displayPix) = 0;
};

class TDVVideoDecoder : public TBCTransformFilter, public IIPDVDec {
public:
    TDVVideoDecoder();
    ~TDVVideoDecoder() override;

    HRESULT get_IPDisplay(int32_t* displayPix) override;
    HRESULT put_IPDisplay(int32_t displayPix) override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    // Frames of this run that libavcodec found damaged (it reports an error for each block
    // it cannot read, in place of a line on the error stream); any thread.
    int64_t DamagedFrames() const { return m_damagedFrames; }

private:
    bool inputIsPal() const;
    void closeCodec();

    std::atomic<int32_t> m_resolution{DVRESOLUTION_FULL};
    dv::CodecSession m_codec;
    int m_swsFormat = -1; // the sampling m_codec.sws converts from
    YuvToBgr24 m_toBgr;   // m_codec.sws's conversion, when it takes it
    int m_outWidth = 0, m_outHeight = 0;
    std::atomic<int64_t> m_damagedFrames{0};
};

void RegisterDVVideoDecoder();

} // namespace ds
