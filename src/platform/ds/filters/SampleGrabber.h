// Sample grabber: an in-place filter that accepts the type it was told to want,
// keeps a copy of the last sample when asked to and calls a callback per sample.
//
// Threads: SetMediaType, SetCallback (stopped only) and the connection on the
// user-interface thread; SetOneShot, SetBufferSamples and GetCurrentBuffer on any thread,
// also while samples flow (the flags are atomic, the copy is guarded); Transform on the
// streaming thread; StartStreaming on the state thread.
#pragma once

#include "platform/ds/core/ds.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace ds {

class TSampleGrabberFilter : public TBCTransInPlaceFilter, public ISampleGrabber {
public:
    TSampleGrabberFilter();

    HRESULT SetOneShot(bool oneShot) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) override;
    HRESULT SetBufferSamples(bool bufferThem) override;
    HRESULT GetCurrentBuffer(int32_t* pBufferSize, uint8_t* pBuffer) override;
    HRESULT SetCallback(ISampleGrabberCB* pCallback, int32_t whichMethodToCallback) override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT StartStreaming() override;
    HRESULT Transform(IMediaSample* pSample) override;

private:
    using TBCTransInPlaceFilter::SetMediaType;
    std::mutex m_mutex; // the buffer copy against GetCurrentBuffer
    AM_MEDIA_TYPE m_wanted;
    std::atomic<bool> m_oneShot{false};
    std::atomic<bool> m_bufferSamples{false};
    std::vector<uint8_t> m_buffer;
    int32_t m_bufferLength = -1; // -1: nothing grabbed yet
    // Set while stopped only: the streaming thread reads them after the filter has left the
    // stopped state, which orders the write before the reads.
    ComPtr<ISampleGrabberCB> m_callback;
    int32_t m_which = 0;
    std::atomic<bool> m_done{false};
};

} // namespace ds
