// The renderer base: scheduling on the reference clock, end of stream as EC_COMPLETE.
#include "platform/ds/core/Renderer.h"

#include <algorithm>
#include <chrono>

namespace ds {

// Holds each arriving sample until its time on the reference clock and then hands it to the
// derived renderer. The input pin guards Receive and EndOfStream with a streaming scope and
// forwards to the filter, where WaitForRenderTime blocks the streaming thread before
// DoRenderSample runs. Run, Pause and OnStopRequested come from the state side and wake that wait
// through m_waitMutex and m_wake. OnPaused clears the once-per-run flags when leaving the stopped
// state.
TBCRendererInputPin::TBCRendererInputPin(TBCBaseRenderer* renderer, const std::string& name)
    : TBCBaseInputPin("Renderer input pin", renderer, name), m_renderer(renderer) {}

HRESULT TBCRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    return m_renderer->CheckMediaType(pmt);
}
HRESULT TBCRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* pmt) {
    return m_renderer->SetMediaType(pmt);
}
HRESULT TBCRendererInputPin::BreakConnect() {
    TBCBaseInputPin::BreakConnect();
    return m_renderer->BreakConnect();
}

HRESULT TBCRendererInputPin::Receive(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    TBCBaseFilter::StreamingScope scope(m_renderer);
    if (!scope)
        return VFW_E_WRONG_STATE;
    try {
        return m_renderer->Receive(pSample);
    } catch (...) {
        m_renderer->AbortStream(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
}

HRESULT TBCRendererInputPin::EndOfStream() {
    TBCBaseFilter::StreamingScope scope(m_renderer);
    if (!scope)
        return VFW_E_WRONG_STATE;
    return m_renderer->EndOfStream();
}

TBCBaseRenderer::TBCBaseRenderer(const std::string& objectName, const CLSID& clsid)
    : TBCBaseFilter(objectName, clsid), m_pInput(std::make_unique<TBCRendererInputPin>(this)) {}

TBCBaseRenderer::~TBCBaseRenderer() = default;

TBCBasePin* TBCBaseRenderer::GetPin(int n) {
    return n == 0 ? m_pInput.get() : nullptr;
}
TBCRendererInputPin* TBCBaseRenderer::Input() {
    return m_pInput.get();
}

// The state is read again after every wake, with the mutex held from that check until the wait
// begins. Wakers pass through the same mutex before notifying, so a wake cannot slip in between
// and be lost.
bool TBCBaseRenderer::WaitForRenderTime(IMediaSample* pSample) {
    std::unique_lock lock(m_waitMutex);
    for (;;) {
        const FILTER_STATE st = State();
        if (st == State_Stopped)
            return false;
        if (st == State_Paused) {
            m_wake.wait(lock);
            continue;
        }
        if (!ScheduleSamples())
            return true;
        REFERENCE_TIME start = 0, end = 0;
        if (FAILED(pSample->GetTime(&start, &end)))
            return true;
        IReferenceClock* clock = Clock();
        REFERENCE_TIME now = 0;
        if (!clock || FAILED(clock->GetTime(&now)))
            return true;
        const REFERENCE_TIME due = StartTime() + start;
        if (now >= due)
            return true;
        // Short slices: the clock may be the sound output's, which does not follow ours.
        const auto wait =
            std::chrono::microseconds(std::min<REFERENCE_TIME>(due - now, 10 * MILLISECONDS) / 10);
        // With 400000 units left, the slice is capped at 100000 units, and dividing by 10 gives
        // 10000 microseconds; with 25000 left it is 2500. The loop then asks the clock again.
        m_wake.wait_for(lock, wait);
    }
}

HRESULT TBCBaseRenderer::Receive(IMediaSample* pSample) {
    if (!WaitForRenderTime(pSample))
        return VFW_E_WRONG_STATE;
    const HRESULT hr = DoRenderSample(pSample);
    // A stop during the wait returned above without an event; only a rendering failure is
    // reported. Success codes other than S_OK are turned into S_OK.
    if (FAILED(hr)) {
        AbortStream(hr);
        return hr;
    }
    return S_OK;
}

void TBCBaseRenderer::AbortStream(HRESULT hr) {
    // The stopped test comes first, so a failure caused by stopping does not use up the one
    // report.
    if (!IsStopped() && !m_aborted.exchange(true))
        NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT TBCBaseRenderer::EndOfStream() {
    if (!m_completeSent) {
        m_completeSent = true;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return S_OK;
}

HRESULT TBCBaseRenderer::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = TBCBaseFilter::Run(tStart);
    { std::lock_guard lock(m_waitMutex); }
    m_wake.notify_all();
    return hr;
}

HRESULT TBCBaseRenderer::Pause() {
    const HRESULT hr = TBCBaseFilter::Pause();
    { std::lock_guard lock(m_waitMutex); }
    m_wake.notify_all();
    return hr;
}

HRESULT TBCBaseRenderer::OnPaused(bool fromStopped) {
    // Pausing from running keeps the flags, so a stream that has completed does not send
    // EC_COMPLETE again on resuming.
    if (!fromStopped)
        return S_OK;
    m_completeSent = false;
    m_aborted = false;
    m_streaming = Input()->IsConnected();
    return m_streaming ? OnStartStreaming() : S_OK;
}

void TBCBaseRenderer::OnStopRequested() {
    { std::lock_guard lock(m_waitMutex); }
    m_wake.notify_all();
}

void TBCBaseRenderer::OnStopped() {
    OnStopStreaming();
}

} // namespace ds
