// Decompressors for intelligent connection: the compressed pictures capture devices
// deliver (MJPEG, H.264...) become RGB24, so a device that only offers such a format
// still previews and records.
// Threads, as the transform base says (Transform.h): the type checks, GetMediaType and
// DecideBufferSize on the user-interface thread, StartStreaming and StopStreaming on the
// state thread, Transform on the streaming thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/VideoDecompressorCore.h"

namespace ds {

class TVideoDecompressor final : public TBCTransformFilter {
public:
    TVideoDecompressor(const std::string& name, const CLSID& clsid);

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

private:
    TVideoDecompressorCore m_core;
};

// The MJPEG decompressor (CLSID_MjpegDec) and the decompressor of the other formats
// (CLSID_AVIDec), both inserted by intelligent connection.
void RegisterVideoDecompressors();

} // namespace ds
