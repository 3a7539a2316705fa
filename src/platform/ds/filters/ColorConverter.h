// Colour space converter: uncompressed video to and from RGB24/RGB32 on libswscale,
// same picture size. The conversion is set up once when streaming starts; when both sides
// have the same layout (the preview chain's RGB24 to RGB24) the samples go on as they came,
// without a copy.
// Threads, as the transform base says (Transform.h): the type checks, GetMediaType and
// DecideBufferSize on the user-interface thread, StartStreaming and StopStreaming on the
// state thread, Transform on the streaming thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/PackedRows.h"

struct SwsContext;

namespace ds {

class TColorConverter : public TBCTransformFilter {
public:
    TColorConverter();
    ~TColorConverter() override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    int GetMediaTypeCount() override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT Receive(IMediaSample* pSample) override;

private:
    struct Plane {
        int offset; // from the start of the buffer (last row for bottom-up RGB)
        int stride; // negative for bottom-up rows
    };
    struct Layout {
        int format = -1; // AVPixelFormat
        int planes = 0;
        Plane plane[3] = {};
    };
    static Layout LayoutOf(const AM_MEDIA_TYPE& mt);

    SwsContext* m_sws = nullptr;
    TPackedRows m_rows; // the input rows of a one-plane format
    Layout m_in, m_out;
    int m_width = 0, m_height = 0;
    int32_t m_inSize = 0, m_outSize = 0;
    bool m_passThrough = false; // the same layout in and out, decided at StartStreaming
};

} // namespace ds
