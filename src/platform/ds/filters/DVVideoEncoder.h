// The DV Video Encoder: RGB24 or YUY2 pictures of any size to 'dvsd' frames of the
// standard set through IDVEnc (PAL 720x576 or NTSC 720x480), with libavcodec's DV
// encoder; RGB at the standard's size is converted by RgbToYuv, other sizes and YUY2 are
// scaled and converted to the standard's frame by libswscale. One frame out
// for each frame in, at once: the encoder runs without frame threads, so nothing waits
// inside it when the graph stops.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/DVCodec.h"
#include "platform/ds/filters/PackedRows.h"
#include "platform/ds/filters/RgbToYuv.h"

namespace ds {

constexpr int32_t DVENCODERVIDEOFORMAT_NTSC = 2000;
constexpr int32_t DVENCODERVIDEOFORMAT_PAL = 2001;
constexpr int32_t DVENCODERFORMAT_DVSD = 2007;
constexpr int32_t DVENCODERFORMAT_DVHD = 2008;
constexpr int32_t DVENCODERFORMAT_DVSL = 2009;
constexpr int32_t DVENCODERRESOLUTION_720x480 = 2012; // full size of either standard
constexpr int32_t DVENCODERRESOLUTION_360x240 = 2013;
constexpr int32_t DVENCODERRESOLUTION_180x120 = 2014;
constexpr int32_t DVENCODERRESOLUTION_88x60 = 2015;

// Output format of the encoder; takes effect at the next connection of its output.
class IDVEnc : public virtual IUnknown {
public:
    virtual HRESULT get_IFormatResolution(int32_t* videoFormat, int32_t* dvFormat,
                                          int32_t* resolution, bool fDVInfo, DVINFO* dvInfo) = 0;
    virtual HRESULT put_IFormatResolution(int32_t videoFormat, int32_t dvFormat, int32_t resolution,
                                          bool fDVInfo, const DVINFO* dvInfo) = 0;
};

class TDVVideoEncoder : public TBCTransformFilter, public IDVEnc {
public:
    TDVVideoEncoder();
    ~TDVVideoEncoder() override;

    HRESULT get_IFormatResolution(int32_t* videoFormat, int32_t* dvFormat, int32_t* resolution,
                                  bool fDVInfo, DVINFO* dvInfo) override;
    HRESULT put_IFormatResolution(int32_t videoFormat, int32_t dvFormat, int32_t resolution,
                                  bool fDVInfo, const DVINFO* dvInfo) override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

private:
    static int getEncodeBuffer(AVCodecContext* ctx, AVPacket* pkt, int flags);
    void closeCodec();
    bool pal() const { return m_videoFormat.load() == DVENCODERVIDEOFORMAT_PAL; }

    std::atomic<int32_t> m_videoFormat{DVENCODERVIDEOFORMAT_PAL};
    dv::CodecSession m_codec; // its frame is the one reusable picture
    RgbToYuv m_toYuv;         // used when the session has no swscale context
    TPackedRows m_rows;       // the swscale context's input rows
    bool m_inputYuy2 = false;
    int m_inWidth = 0, m_inHeight = 0;
    bool m_inBottomUp = true;
    bool m_direct = false;       // the encoder writes straight into the output sample
    uint8_t* m_target = nullptr; // output sample buffer of the frame being encoded
    int32_t m_targetSize = 0;
};

void RegisterDVVideoEncoder();

} // namespace ds
