// Sample grabber. The copy buffer is sized when streaming starts, from the input
// pool's buffers, so grabbing never allocates on the streaming thread.
#include "platform/ds/filters/SampleGrabber.h"

#include "platform/ds/filters/SystemFilters.h"

#include <algorithm>
#include <cstring>

namespace ds {

// Lets samples pass through in place, optionally copying their bytes and handing them to a
// callback. StartStreaming sizes the copy buffer and clears the done flag, Transform fills the
// buffer, and GetCurrentBuffer reads it under the same mutex; the wanted type and the callback are
// set under the filter lock instead. In one-shot mode the first sample raises EC_COMPLETE, and
// later ones return before any copy or callback until the next start.
TSampleGrabberFilter::TSampleGrabberFilter()
    : TBCTransInPlaceFilter("SampleGrabber", CLSID_SampleGrabber, false) {}

HRESULT TSampleGrabberFilter::SetOneShot(bool oneShot) {
    m_oneShot = oneShot;
    return S_OK;
}

HRESULT TSampleGrabberFilter::SetMediaType(const AM_MEDIA_TYPE* pType) {
    // A null type resets the filter to a default-constructed type. Only CheckInputType reads the
    // result, so a connection already made is not checked again here.
    std::lock_guard lock(FilterLock());
    m_wanted = pType ? *pType : AM_MEDIA_TYPE();
    return S_OK;
}

HRESULT TSampleGrabberFilter::GetConnectedMediaType(AM_MEDIA_TYPE* pType) {
    if (!pType)
        return E_POINTER;
    return Input()->ConnectionMediaType(pType);
}

HRESULT TSampleGrabberFilter::SetBufferSamples(bool bufferThem) {
    m_bufferSamples = bufferThem;
    return S_OK;
}

HRESULT TSampleGrabberFilter::GetCurrentBuffer(int32_t* pBufferSize, uint8_t* pBuffer) {
    if (!pBufferSize)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    // The length returns to -1 at each start, so a copy from an earlier run is not handed out
    // before a new sample arrives.
    if (!m_bufferSamples || m_bufferLength < 0)
        return VFW_E_WRONG_STATE;
    // A null buffer asks for the size only. The lock is released between that call and the one
    // that copies, so the size is checked again below.
    if (!pBuffer) {
        *pBufferSize = m_bufferLength;
        return S_OK;
    }
    if (*pBufferSize < m_bufferLength)
        return E_OUTOFMEMORY;
    std::memcpy(pBuffer, m_buffer.data(), size_t(m_bufferLength));
    *pBufferSize = m_bufferLength;
    return S_OK;
}

HRESULT TSampleGrabberFilter::SetCallback(ISampleGrabberCB* pCallback,
                                          int32_t whichMethodToCallback) {
    if (whichMethodToCallback != 0 && whichMethodToCallback != 1)
        return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    m_callback = pCallback;
    m_which = whichMethodToCallback;
    return S_OK;
}

HRESULT TSampleGrabberFilter::CheckInputType(const AM_MEDIA_TYPE* mtIn) {
    if (!mtIn)
        return E_POINTER;
    if (!mtIn->MatchesPartial(m_wanted))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A wanted type with a format block takes that block only.
    if (!m_wanted.format.empty() && mtIn->format != m_wanted.format)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TSampleGrabberFilter::StartStreaming() {
    m_done = false;
    ALLOCATOR_PROPERTIES p;
    if (IMemAllocator* a = Input()->Allocator())
        a->GetProperties(&p);
    // A negative cbBuffer is clamped before the cast, which would otherwise turn it into a huge
    // size.
    const size_t size =
        std::max<size_t>(size_t(std::max(p.cbBuffer, 0)), Input()->CurrentMediaType().lSampleSize);
    std::lock_guard lock(m_mutex);
    m_buffer.assign(size, 0);
    m_bufferLength = -1;
    return S_OK;
}

HRESULT TSampleGrabberFilter::Transform(IMediaSample* pSample) {
    if (m_oneShot && m_done.load())
        return S_FALSE;
    uint8_t* data = nullptr;
    pSample->GetPointer(&data);
    const int32_t len = pSample->GetActualDataLength();
    if (m_bufferSamples) {
        std::lock_guard lock(m_mutex);
        // A sample longer than the buffer is cut, not reallocated for: with 1000 bytes reserved
        // and 1200 delivered, 1000 are kept and reported.
        const size_t n = std::min(m_buffer.size(), size_t(std::max(len, 0)));
        std::memcpy(m_buffer.data(), data, n);
        m_bufferLength = int32_t(n);
    }
    // The mutex is already released here, so a callback can call GetCurrentBuffer without
    // deadlock.
    if (ISampleGrabberCB* cb = m_callback.get()) {
        REFERENCE_TIME start = 0, stop = 0;
        pSample->GetTime(&start, &stop);
        const double t = double(start) / double(UNITS);
        if (m_which == 0)
            cb->SampleCB(t, pSample);
        else
            cb->BufferCB(t, data, len);
    }
    // Signalled after the copy and the callback, so whoever reacts to the event finds the sample
    // stored. The exchange keeps it to one event per run.
    if (m_oneShot && !m_done.exchange(true))
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

void RegisterSampleGrabber() {
    FilterRegistration r;
    r.clsid = CLSID_SampleGrabber;
    r.friendlyName = "SampleGrabber";
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{GUID_NULL, GUID_NULL}};
    r.outputTypes = {{GUID_NULL, GUID_NULL}};
    r.create = [] { return ComPtr<IBaseFilter>(new TSampleGrabberFilter()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
