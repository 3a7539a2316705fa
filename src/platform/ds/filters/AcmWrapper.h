// Audio converter: PCM to PCM of another rate, channel count or sample size on
// libswresample. IAMStreamConfig on its output pin fixes the output format: on an
// unconnected output for the next connection, on a connected one by reconnecting.
// Threads, as the transform base says (Transform.h): the type checks, GetMediaType and
// DecideBufferSize on the user-interface thread, StartStreaming and StopStreaming on the
// state thread, Transform on the streaming thread.
// IAMStreamConfig on the user-interface thread, with the filter stopped.
#pragma once

#include "platform/ds/core/ds.h"

struct SwrContext;

namespace ds {

class TAcmWrapper : public TBCTransformFilter {
public:
    TAcmWrapper();
    ~TAcmWrapper() override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    int GetMediaTypeCount() override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    // A PCM format this filter can deliver (the checks SetFormat makes).
    static bool IsDeliverable(const AM_MEDIA_TYPE* mt);

private:
    class OutputPin;
    SwrContext* m_swr = nullptr;
    bool m_passThrough = false;
    int m_inAlign = 0, m_outAlign = 0;
};

} // namespace ds
