// Sample headers over another sample's data (see SampleHeaders.h).
#include "platform/ds/filters/SampleHeaders.h"

#include <algorithm>

namespace ds {

// A header over another sample's data; read-only, its properties its own (a length set
// on it is its view only: the shared bytes stay as they are).
class SampleHeader : public TBCSampleProperties {
public:
    explicit SampleHeader(THeaderPool* pool) : m_pool(pool) {}
    uint32_t Release() noexcept override {
        const uint32_t left = DropRef();
        if (left == 0)
            m_pool->Return(this);
        return left;
    }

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
    THeaderPool* m_pool;
    ComPtr<IMediaSample> m_src;
    uint8_t* m_data = nullptr;
    const AM_MEDIA_TYPE* m_type = nullptr;
    std::unique_ptr<AM_MEDIA_TYPE> m_ownType;
};

THeaderPool::~THeaderPool() {
    for (SampleHeader* h : m_all)
        delete h;
}

HRESULT THeaderPool::SetProperties(const ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES* actual) {
    return GetProperties(actual);
}

HRESULT THeaderPool::GetProperties(ALLOCATOR_PROPERTIES* p) {
    *p = ALLOCATOR_PROPERTIES();
    if (IMemAllocator* in = m_source())
        in->GetProperties(p);
    return S_OK;
}

HRESULT THeaderPool::Commit() {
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

HRESULT THeaderPool::Decommit() {
    std::lock_guard lock(m_mutex);
    m_committed = false;
    m_cv.notify_all();
    return S_OK;
}

HRESULT THeaderPool::GetBuffer(ComPtr<IMediaSample>&, const REFERENCE_TIME*, const REFERENCE_TIME*,
                               uint32_t) {
    return E_NOTIMPL; // headers are made by Wrap only
}

HRESULT THeaderPool::Wrap(IMediaSample* src, ComPtr<IMediaSample>& out) {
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

void THeaderPool::Return(SampleHeader* h) {
    h->Drop();
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(h);
        m_cv.notify_one();
    }
    Release();
}

} // namespace ds
