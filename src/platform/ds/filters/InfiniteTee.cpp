// Infinite pin tee. Each output owns a pool of sample headers, made when it connects
// (the output's allocator): a header points at the input sample's data (which it keeps
// referenced) and carries its own copy of the times and flags.
#include "platform/ds/filters/InfiniteTee.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace ds {

namespace {

class HeaderPool;

// A header over another sample's data; read-only, its properties its own (a length set
// on it is its view only: the shared bytes stay as they are).
class SampleHeader : public TBCSampleProperties {
public:
    explicit SampleHeader(HeaderPool* pool) : m_pool(pool) {}
    uint32_t Release() noexcept override;

    void Wrap(IMediaSample* src) {
        m_src = src;
        src->GetPointer(&m_data);
        CopyProperties(src);
        m_type = nullptr;
        src->GetMediaType(&m_type); // shared: valid while m_src is held
        m_ownType.reset();
    }

    HRESULT GetPointer(uint8_t** pp) override {
        *pp = m_data;
        return S_OK;
    }
    HRESULT GetMediaType(const AM_MEDIA_TYPE** pp) override {
        *pp = m_type;
        return m_type ? S_OK : S_FALSE;
    }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* t) override {
        if (!t) {
            m_type = nullptr;
            return S_OK;
        }
        m_ownType = std::make_unique<AM_MEDIA_TYPE>(*t);
        m_type = m_ownType.get();
        return S_OK;
    }
    bool IsReadOnly() override { return true; }

    void Drop() {
        m_src = nullptr;
        m_type = nullptr;
        m_ownType.reset();
    }

private:
    HeaderPool* m_pool;
    ComPtr<IMediaSample> m_src;
    uint8_t* m_data = nullptr;
    const AM_MEDIA_TYPE* m_type = nullptr;
    std::unique_ptr<AM_MEDIA_TYPE> m_ownType;
};

// The "allocator" of a tee output: hands out headers, reports the input's properties.
class HeaderPool : public IMemAllocator {
public:
    explicit HeaderPool(TInfiniteTee* tee) : m_tee(tee) {}
    ~HeaderPool() override {
        for (SampleHeader* h : m_all)
            delete h;
    }
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
        return GetProperties(actual);
    }
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override {
        *p = ALLOCATOR_PROPERTIES();
        if (IMemAllocator* in = m_tee->InputAllocator())
            in->GetProperties(p);
        return S_OK;
    }
    HRESULT Commit() override {
        ALLOCATOR_PROPERTIES p;
        GetProperties(&p);
        const int want = std::max(8, 2 * p.cBuffers + 4);
        std::lock_guard lock(m_mutex);
        m_free.reserve(size_t(want));
        while (int(m_all.size()) < want) {
            auto* h = new SampleHeader(this);
            m_all.push_back(h);
            m_free.push_back(h);
        }
        m_committed = true;
        return S_OK;
    }
    HRESULT Decommit() override {
        std::lock_guard lock(m_mutex);
        m_committed = false;
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT GetBuffer(ComPtr<IMediaSample>&, const REFERENCE_TIME*, const REFERENCE_TIME*,
                      uint32_t) override {
        return E_NOTIMPL; // headers are made by Wrap only
    }

    HRESULT Wrap(IMediaSample* src, ComPtr<IMediaSample>& out) {
        SampleHeader* h;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (!m_committed)
                    return VFW_E_NOT_COMMITTED;
                if (!m_free.empty())
                    break;
                m_cv.wait(lock);
            }
            h = m_free.back();
            m_free.pop_back();
        }
        AddRef();
        h->Wrap(src);
        out = h;
        return S_OK;
    }
    void Return(SampleHeader* h) {
        h->Drop();
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(h);
            m_cv.notify_one();
        }
        Release();
    }

private:
    TInfiniteTee* m_tee;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<SampleHeader*> m_all, m_free;
    bool m_committed = false;
};

uint32_t SampleHeader::Release() noexcept {
    const uint32_t left = DropRef();
    if (left == 0)
        m_pool->Return(this);
    return left;
}

} // namespace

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
        ComPtr<IMemAllocator> pool(new HeaderPool(m_tee));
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
        const HRESULT hr = static_cast<HeaderPool*>(pool)->Wrap(src, header);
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
