// The transform bases: pins that defer to the filter's overrides, the copy-and-
// transform receive path and the in-place path with its copy for shared buffers.
#include "platform/ds/core/Transform.h"

#include <algorithm>

namespace ds {

// ---------------------------------------------------------------- pins

TBCTransformInputPin::TBCTransformInputPin(const std::string& objectName,
                                           TBCTransformFilter* filter, const std::string& name)
    : TBCBaseInputPin(objectName, filter, name), m_transform(filter) {}

// Anything but S_OK refuses, S_FALSE included. With the output already connected, the new input
// type must also convert to the output's present type, since that connection stays as it is.
HRESULT TBCTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    const HRESULT hr = m_transform->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    TBCTransformOutputPin* out = m_transform->Output();
    if (out && out->IsConnected())
        return m_transform->CheckTransform(pmt, &out->CurrentMediaType());
    return S_OK;
}

HRESULT TBCTransformInputPin::SetMediaType(const AM_MEDIA_TYPE* pmt) {
    return m_transform->SetMediaType(PINDIR_INPUT, pmt);
}

// The filter is asked only when the base pin answers S_OK; any other code, even a success code,
// goes back unchanged.
HRESULT TBCTransformInputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = TBCBaseInputPin::CheckConnect(pPin);
    return hr != S_OK ? hr : m_transform->CheckConnect(PINDIR_INPUT, pPin);
}

HRESULT TBCTransformInputPin::BreakConnect() {
    TBCBaseInputPin::BreakConnect();
    return m_transform->BreakConnect(PINDIR_INPUT);
}

HRESULT TBCTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = TBCBaseInputPin::CompleteConnect(pReceivePin);
    return hr != S_OK ? hr : m_transform->CompleteConnect(PINDIR_INPUT, pReceivePin);
}

HRESULT TBCTransformInputPin::Receive(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    // The scope stays open for the whole call, so the transform and the delivery downstream both
    // run inside it.
    TBCBaseFilter::StreamingScope scope(m_transform);
    if (!scope)
        return VFW_E_WRONG_STATE;
    try {
        return m_transform->Receive(pSample);
    } catch (...) {
        // No exception crosses a pin: it ends the stream like any other error.
        m_transform->AbortStream(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
}

HRESULT TBCTransformInputPin::EndOfStream() {
    TBCBaseFilter::StreamingScope scope(m_transform);
    if (!scope)
        return VFW_E_WRONG_STATE;
    return m_transform->EndOfStream();
}

// Takes no streaming scope, unlike EndOfStream, so a flush is passed on even when Receive would be
// refused.
HRESULT TBCTransformInputPin::BeginFlush() {
    return m_transform->BeginFlush();
}
HRESULT TBCTransformInputPin::EndFlush() {
    return m_transform->EndFlush();
}
HRESULT TBCTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    return m_transform->NewSegment(tStart, tStop, rate);
}

TBCTransformOutputPin::TBCTransformOutputPin(const std::string& objectName,
                                             TBCTransformFilter* filter, const std::string& name)
    : TBCBaseOutputPin(objectName, filter, name), m_transform(filter) {}

// Output types are judged against the input's current type, so the input has to be connected
// first.
HRESULT TBCTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    TBCTransformInputPin* in = m_transform->Input();
    if (!in || !in->IsConnected())
        return E_UNEXPECTED;
    return m_transform->CheckTransform(&in->CurrentMediaType(), pmt);
}

HRESULT TBCTransformOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* pmt) {
    // The checks every filter would repeat; the filter is asked for its type only.
    if (!pmt)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    TBCTransformInputPin* in = m_transform->Input();
    if (!in || !in->IsConnected())
        return E_UNEXPECTED;
    // With a count of 2, positions 0 and 1 reach the filter and 2 ends the list.
    // VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with S_OK rather than test
    // for failure.
    if (position >= m_transform->GetMediaTypeCount())
        return VFW_S_NO_MORE_ITEMS;
    return m_transform->GetMediaType(position, pmt);
}

HRESULT TBCTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE* pmt) {
    return m_transform->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT TBCTransformOutputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = TBCBaseOutputPin::CheckConnect(pPin);
    return hr != S_OK ? hr : m_transform->CheckConnect(PINDIR_OUTPUT, pPin);
}

HRESULT TBCTransformOutputPin::BreakConnect() {
    TBCBaseOutputPin::BreakConnect();
    return m_transform->BreakConnect(PINDIR_OUTPUT);
}

HRESULT TBCTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = TBCBaseOutputPin::CompleteConnect(pReceivePin);
    return hr != S_OK ? hr : m_transform->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

HRESULT TBCTransformOutputPin::DecideBufferSize(IMemAllocator* pAllocator,
                                                ALLOCATOR_PROPERTIES* pProps) {
    return m_transform->DecideBufferSize(pAllocator, pProps);
}

// ---------------------------------------------------------------- TBCTransformFilter

TBCTransformFilter::TBCTransformFilter(const std::string& objectName, const CLSID& clsid)
    : TBCBaseFilter(objectName, clsid) {}

TBCTransformFilter::~TBCTransformFilter() = default;

// Replaces both pins and destroys any earlier ones, so pointers from Input or Output taken before
// this call become invalid. A null argument leaves that pin to be created on first use.
void TBCTransformFilter::SetPins(std::unique_ptr<TBCTransformInputPin> input,
                                 std::unique_ptr<TBCTransformOutputPin> output) {
    m_pInput = std::move(input);
    m_pOutput = std::move(output);
}

// Creates the plain pin on first use, because a filter may install its own through SetPins or in
// its constructor. One installed later would replace a pin already handed out.
TBCTransformInputPin* TBCTransformFilter::Input() {
    if (!m_pInput)
        m_pInput = std::make_unique<TBCTransformInputPin>("Transform input pin", this);
    return m_pInput.get();
}

TBCTransformOutputPin* TBCTransformFilter::Output() {
    if (!m_pOutput)
        m_pOutput = std::make_unique<TBCTransformOutputPin>("Transform output pin", this);
    return m_pOutput.get();
}

TBCBasePin* TBCTransformFilter::GetPin(int n) {
    if (n == 0)
        return Input();
    if (n == 1)
        return Output();
    return nullptr;
}

// Gets an empty output buffer and carries over the input's times and flags, but not its data.
// Transform runs afterwards and can still change any of these properties.
HRESULT TBCTransformFilter::InitializeOutputSample(IMediaSample* pIn, ComPtr<IMediaSample>& out) {
    HRESULT hr = Output()->GetDeliveryBuffer(out, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    REFERENCE_TIME start = 0, end = 0;
    hr = pIn->GetTime(&start, &end);
    // VFW_S_NO_STOP_TIME is also a success code, but then only the start is valid, so the stop is
    // passed as null. An input without times sets none here.
    if (hr == S_OK)
        out->SetTime(&start, &end);
    else if (hr == VFW_S_NO_STOP_TIME)
        out->SetTime(&start, nullptr);
    int64_t ms = 0, me = 0;
    if (pIn->GetMediaTime(&ms, &me) == S_OK)
        out->SetMediaTime(&ms, &me);
    // These queries answer no with S_FALSE, which SUCCEEDED would accept, hence the comparison
    // with S_OK.
    out->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
    out->SetPreroll(pIn->IsPreroll() == S_OK);
    return S_OK;
}

void TBCTransformFilter::AbortStream(HRESULT hr) {
    // The exchange lets only the first failure through, even if two threads fail together.
    // OnPaused rearms it when streaming starts again.
    if (!IsStopped() && !m_aborted.exchange(true))
        NotifyEvent(EC_ERRORABORT, hr, 0);
}

// A filter whose output goes nowhere takes its samples and drops them.
static HRESULT DownstreamResult(HRESULT hr) {
    return hr == VFW_E_NOT_CONNECTED ? S_OK : hr;
}

// Copies through a second buffer: Transform reads the input sample and fills one from the output's
// pool. Without a connected output the sample is accepted and dropped before any buffer is
// requested.
HRESULT TBCTransformFilter::Receive(IMediaSample* pSample) {
    if (!Output()->IsConnected())
        return S_OK;
    ComPtr<IMediaSample> out;
    HRESULT hr = InitializeOutputSample(pSample, out);
    // Stopping can make the buffer request fail, so the state decides the answer: a stopped filter
    // reports VFW_E_WRONG_STATE, which a source treats as a dropped sample and not as an error. A
    // lost connection becomes S_OK, and other errors go back as they are.
    if (FAILED(hr))
        return IsStopped() ? VFW_E_WRONG_STATE : DownstreamResult(hr);
    hr = Transform(pSample, out);
    // S_FALSE from Transform means that this sample is not delivered, while the stream goes on.
    if (hr == S_FALSE)
        return S_OK;
    if (FAILED(hr)) {
        AbortStream(hr);
        return hr;
    }
    // A refusal from downstream is only returned, without an event from this filter;
    // TBCSourceStream sends EC_ERRORABORT when such an error reaches it.
    return DownstreamResult(Output()->Deliver(out));
}

// Delivers the input sample itself, so downstream sees the same buffer and properties and no
// output buffer is used.
HRESULT TBCTransformFilter::DeliverUnchanged(IMediaSample* pSample) {
    return DownstreamResult(Output()->Deliver(pSample));
}

HRESULT TBCTransformFilter::EndOfStream() {
    return DownstreamResult(Output()->DeliverEndOfStream());
}
HRESULT TBCTransformFilter::BeginFlush() {
    return DownstreamResult(Output()->DeliverBeginFlush());
}
HRESULT TBCTransformFilter::EndFlush() {
    return DownstreamResult(Output()->DeliverEndFlush());
}
HRESULT TBCTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    return DownstreamResult(Output()->DeliverNewSegment(tStart, tStop, rate));
}

HRESULT TBCTransformFilter::Stop() {
    return TBCBaseFilter::Stop();
}
HRESULT TBCTransformFilter::Pause() {
    return TBCBaseFilter::Pause();
}

// m_streaming pairs StartStreaming with StopStreaming: resuming from a pause does not start twice.
HRESULT TBCTransformFilter::OnPaused(bool fromStopped) {
    // A filter whose input is not connected has no stream to prepare for.
    if (!fromStopped || m_streaming || !Input()->IsConnected())
        return S_OK;
    m_aborted = false;
    const HRESULT hr = StartStreaming();
    if (FAILED(hr))
        return hr;
    // Set only after success, so a failed StartStreaming gets no matching StopStreaming from
    // OnStopped and must release what it had acquired itself.
    m_streaming = true;
    return S_OK;
}

void TBCTransformFilter::OnStopped() {
    if (m_streaming) {
        m_streaming = false;
        StopStreaming();
    }
}

// ---------------------------------------------------------------- TBCTransInPlaceFilter

TBCTransInPlaceInputPin::TBCTransInPlaceInputPin(const std::string& objectName,
                                                 TBCTransformFilter* filter,
                                                 const std::string& name)
    : TBCTransformInputPin(objectName, filter, name) {}

// Input and output must share one type here, so the base pin's check against the current output
// type would refuse every change. Instead the downstream peer is asked whether it would take the
// new type; CompleteConnect then moves the output connection over to it.
HRESULT TBCTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    const HRESULT hr = m_transform->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    TBCTransformOutputPin* out = m_transform->Output();
    IPin* peer = out->GetConnected();
    if (!peer || *pmt == out->CurrentMediaType())
        return S_OK;
    return peer->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Once the input is connected with a type that differs from the output's, the graph is asked to
// reconnect the output with the input's type. A filter outside a graph cannot do this, so the
// connection fails.
HRESULT TBCTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = TBCTransformInputPin::CompleteConnect(pReceivePin);
    if (hr != S_OK)
        return hr;
    TBCTransformOutputPin* out = m_transform->Output();
    if (!out->IsConnected() || out->CurrentMediaType() == m_mt)
        return S_OK;
    IFilterGraph* graph = m_transform->Graph();
    if (!graph)
        return VFW_E_NOT_IN_GRAPH;
    // A local copy, so the type handed to the graph does not depend on the pin's member while
    // connections change.
    const AM_MEDIA_TYPE mt = m_mt;
    hr = graph->ReconnectEx(out, &mt);
    return hr == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

TBCTransInPlaceFilter::TBCTransInPlaceFilter(const std::string& objectName, const CLSID& clsid,
                                             bool modifiesData)
    : TBCTransformFilter(objectName, clsid), m_modifiesData(modifiesData) {
    // Installed before anyone calls Input, which would otherwise create the plain transform pin
    // without the reconnecting behaviour. The output needs nothing special and is created on first
    // use.
    m_pInput = std::make_unique<TBCTransInPlaceInputPin>("Transform input pin", this);
}

HRESULT TBCTransInPlaceFilter::CheckTransform(const AM_MEDIA_TYPE* mtIn,
                                              const AM_MEDIA_TYPE* mtOut) {
    if (!mtIn || !mtOut)
        return E_POINTER;
    // Equality covers the major type, subtype, format type and format bytes; the sample size and
    // the fixed-size flag may differ.
    return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The position is ignored because there is a single type to offer, the input's own. The output pin
// has already checked the pointer, the range and the input connection.
HRESULT TBCTransInPlaceFilter::GetMediaType(int, AM_MEDIA_TYPE* pmt) {
    *pmt = Input()->CurrentMediaType();
    return S_OK;
}

HRESULT TBCTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                                ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES want;
    // Without an input allocator, want keeps its default values and the other terms of the maximum
    // decide.
    if (IMemAllocator* in = Input()->Allocator())
        in->GetProperties(&want);
    ALLOCATOR_PROPERTIES req = *pProps;
    if (m_modifiesData) {
        // Copies of shared samples come from here: as many and as large as upstream's.
        req.cBuffers = std::max({req.cBuffers, want.cBuffers, 1});
        // The type's sample size counts too, in case upstream's allocator states less. If the
        // request is 1 buffer of 0 bytes, upstream has 4 of 900000 and the type says 921600, the
        // result is 4 buffers of 921600.
        req.cbBuffer = std::max(
            {req.cbBuffer, want.cbBuffer, int32_t(Input()->CurrentMediaType().lSampleSize), 1});
    } else {
        // Receive takes no buffer from this pool when the data is not modified, so a minimal one
        // of 1 buffer and 1 byte will do. Larger requests are kept.
        req.cBuffers = std::max(req.cBuffers, 1);
        req.cbBuffer = std::max(req.cbBuffer, 1);
    }
    req.cbAlign = std::max(req.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = pAllocator->SetProperties(&req, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant more than was asked but not less: 3 buffers granted for 4 requested
    // gives E_FAIL, even though SetProperties succeeded.
    return actual.cBuffers < req.cBuffers || actual.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
}

// Transform works directly on the arriving sample unless the filter modifies data and the sample
// is read-only; only then is a copy made. A filter that does not modify must leave the bytes
// alone, since it is given shared buffers as well.
HRESULT TBCTransInPlaceFilter::Receive(IMediaSample* pSample) {
    IMediaSample* work = pSample;
    ComPtr<IMediaSample> copy;
    if (m_modifiesData && pSample->IsReadOnly()) {
        // Another branch reads the same buffer: work on a copy of our own.
        if (!Output()->IsConnected())
            return S_OK;
        // The copy needs a buffer from the output's pool, which is why an unconnected output drops
        // a read-only sample above. A writable sample is still transformed in that case, and its
        // delivery result is turned into S_OK below.
        HRESULT hr = Output()->GetDeliveryBuffer(copy, nullptr, nullptr, 0);
        if (FAILED(hr))
            return IsStopped() ? VFW_E_WRONG_STATE : DownstreamResult(hr);
        hr = CopySample(pSample, copy, true);
        if (FAILED(hr)) {
            AbortStream(hr);
            return hr;
        }
        // work is a plain pointer; copy keeps the sample alive until the delivery has returned.
        work = copy.get();
    }
    const HRESULT hr = Transform(work);
    if (hr == S_FALSE)
        return S_OK;
    if (FAILED(hr)) {
        AbortStream(hr);
        return hr;
    }
    return DownstreamResult(Output()->Deliver(work));
}

} // namespace ds
