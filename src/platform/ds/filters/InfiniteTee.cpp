// Infinite pin tee. Each output owns a pool of sample headers, made when it connects
// (the output's allocator): a header points at the input sample's data (which it keeps
// referenced) and carries its own copy of the times and flags.
#include "platform/ds/filters/InfiniteTee.h"
#include "platform/ds/filters/SampleHeaders.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace ds {

class TInfiniteTee::InputPin : public TBCBaseInputPin {
public:
    explicit InputPin(TInfiniteTee* tee)
        : TBCBaseInputPin("Tee input pin", tee, "Input"), m_tee(tee) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        // Connected outputs must take the new type too.
        for (int i = 0; i < m_tee->GetPinCount() - 1; ++i) {
            auto* out = static_cast<TBCBasePin*>(m_tee->GetPin(i + 1));
            if (IPin* peer = out->GetConnected(); peer && peer->QueryAccept(pmt) != S_OK)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    HRESULT Receive(IMediaSample* pSample) override {
        if (!pSample)
            return E_POINTER;
        TBCBaseFilter::StreamingScope scope(m_tee);
        if (!scope)
            return VFW_E_WRONG_STATE;
        return m_tee->Receive(pSample);
    }
    HRESULT EndOfStream() override {
        TBCBaseFilter::StreamingScope scope(m_tee);
        if (!scope)
            return VFW_E_WRONG_STATE;
        return m_tee->EndOfStream();
    }

private:
    TInfiniteTee* m_tee;
};

class TInfiniteTee::OutputPin : public TBCBaseOutputPin {
public:
    OutputPin(TInfiniteTee* tee, int number)
        : TBCBaseOutputPin("Tee output pin", tee, "Output" + std::to_string(number)), m_tee(tee) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        if (!m_tee->InputConnected())
            return VFW_E_NOT_CONNECTED;
        return *pmt == m_tee->InputType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0 || !m_tee->InputConnected())
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_tee->InputType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    HRESULT DecideAllocator(IMemInputPin* pPin, ComPtr<IMemAllocator>& allocator) override {
        ComPtr<IMemAllocator> pool(
            new THeaderPool([tee = m_tee] { return tee->InputAllocator(); }));
        const HRESULT hr = pPin->NotifyAllocator(pool, true);
        if (FAILED(hr))
            return hr;
        allocator = pool;
        return S_OK;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override {
        const HRESULT hr = TBCBaseOutputPin::CompleteConnect(pReceivePin);
        if (hr == S_OK)
            m_tee->OutputConnected();
        return hr;
    }
    // Streaming thread: a header of our own over the input sample, delivered. The pool
    // (the connection's allocator) is reached inside the delivery scope only, so an
    // output disconnected meanwhile keeps it until the delivery has left; a header
    // still held downstream keeps it too.
    HRESULT Send(IMediaSample* src) {
        DeliveryScope scope(this);
        IMemAllocator* pool = m_allocRaw.load(std::memory_order_acquire);
        if (!scope.target() || !pool)
            return VFW_E_NOT_CONNECTED;
        ComPtr<IMediaSample> header;
        const HRESULT hr = static_cast<THeaderPool*>(pool)->Wrap(src, header);
        if (FAILED(hr))
            return hr;
        return scope.target()->Receive(header);
    }

private:
    TInfiniteTee* m_tee;
};

static const CLSID& TeeClsid() {
    return CLSID_InfTee;
}

TInfiniteTee::TInfiniteTee()
    : TBCBaseFilter("Infinite Pin Tee", TeeClsid()), m_input(std::make_unique<InputPin>(this)) {
    m_outputs[0] = std::make_unique<OutputPin>(this, 1);
    m_outputCount = 1;
}

TInfiniteTee::~TInfiniteTee() = default;

int TInfiniteTee::GetPinCount() {
    return 1 + m_outputCount.load(std::memory_order_acquire);
}

TBCBasePin* TInfiniteTee::GetPin(int n) {
    if (n == 0)
        return m_input.get();
    if (n < 1 || n > m_outputCount.load(std::memory_order_acquire))
        return nullptr;
    return m_outputs[size_t(n - 1)].get();
}

void TInfiniteTee::OutputConnected() {
    // Keep one free output.
    const int n = m_outputCount.load();
    for (int i = 0; i < n; ++i)
        if (!m_outputs[size_t(i)]->IsConnected())
            return;
    if (n < kMaxOutputs) {
        m_outputs[size_t(n)] = std::make_unique<OutputPin>(this, n + 1);
        if (!IsStopped())
            m_outputs[size_t(n)]->Active();
        m_outputCount.store(n + 1, std::memory_order_release);
    }
}

bool TInfiniteTee::InputConnected() {
    return m_input->IsConnected();
}
const AM_MEDIA_TYPE& TInfiniteTee::InputType() {
    return m_input->CurrentMediaType();
}
IMemAllocator* TInfiniteTee::InputAllocator() {
    return m_input->Allocator();
}

HRESULT TInfiniteTee::Receive(IMediaSample* pSample) {
    // Synchronous, in output order. A branch that refuses (stopped, failing) does not
    // keep the sample from the others; the failing filter reports its own error.
    const int n = m_outputCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        OutputPin* out = m_outputs[size_t(i)].get();
        if (out->InputPin())
            out->Send(pSample);
    }
    return S_OK;
}

HRESULT TInfiniteTee::EndOfStream() {
    const int n = m_outputCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        m_outputs[size_t(i)]->DeliverEndOfStream();
    return S_OK;
}

void RegisterInfiniteTee() {
    FilterRegistration r;
    r.clsid = CLSID_InfTee;
    r.friendlyName = "Infinite Pin Tee Filter";
    r.merit = MERIT_DO_NOT_USE;
    r.inputTypes = {{GUID_NULL, GUID_NULL}};
    r.outputTypes = {{GUID_NULL, GUID_NULL}};
    r.create = [] { return ComPtr<IBaseFilter>(new TInfiniteTee()); };
    RegisterFilter(std::move(r));
}

} // namespace ds
