// Pool samples and allocator, base pins and the base filter: connection, allocator
// negotiation, state changes and the streaming gate that makes Stop wait for the
// streaming threads without holding a lock across a call downstream.
#include "platform/ds/core/BaseClasses.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ds {

// ---------------------------------------------------------------- TBCSampleProperties

HRESULT TBCSampleProperties::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) {
    // VFW_S_NO_STOP_TIME counts as success, so a caller that only tests for failure gets a usable
    // pair: with a start of 400 and no end, *pEnd becomes 401. Either pointer may be null.
    if (!m_hasStart)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    if (pStart)
        *pStart = m_start;
    if (!m_hasEnd) {
        if (pEnd)
            *pEnd = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    if (pEnd)
        *pEnd = m_end;
    return S_OK;
}

// A null start clears both times, even when an end is given, so an end never exists without a
// start.
HRESULT TBCSampleProperties::SetTime(const REFERENCE_TIME* pStart, const REFERENCE_TIME* pEnd) {
    m_hasStart = pStart != nullptr;
    m_hasEnd = pStart && pEnd;
    m_start = pStart ? *pStart : 0;
    m_end = m_hasEnd ? *pEnd : 0;
    return S_OK;
}

// The accepted range is 0 to m_size inclusive. A refused length leaves the previous one in place.
HRESULT TBCSampleProperties::SetActualDataLength(int32_t length) {
    if (length < 0 || length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

HRESULT TBCSampleProperties::GetMediaTime(int64_t* pStart, int64_t* pEnd) {
    if (!m_hasMediaTime)
        return VFW_E_MEDIA_TIME_NOT_SET;
    if (pStart)
        *pStart = m_mediaStart;
    if (pEnd)
        *pEnd = m_mediaEnd;
    return S_OK;
}

// Media times are set as a pair or not at all: a null start clears them, while a start without an
// end is refused and keeps the earlier pair.
HRESULT TBCSampleProperties::SetMediaTime(const int64_t* pStart, const int64_t* pEnd) {
    if (!pStart) {
        m_hasMediaTime = false;
        return S_OK;
    }
    if (!pEnd)
        return E_POINTER;
    m_hasMediaTime = true;
    m_mediaStart = *pStart;
    m_mediaEnd = *pEnd;
    return S_OK;
}

// The length goes back to the full buffer, not to zero, so whoever fills less than that must call
// SetActualDataLength. The old time values stay in the fields but are unreadable through the
// getters once their flags are down.
void TBCSampleProperties::ResetProperties() {
    m_actual = m_size;
    m_hasStart = m_hasEnd = m_hasMediaTime = false;
    m_sync = m_preroll = m_discontinuity = false;
}

// Takes over the size of src as well, so later SetActualDataLength calls are checked against that
// size and not the one given at construction.
void TBCSampleProperties::CopyProperties(IMediaSample* src) {
    m_size = src->GetSize();
    m_actual = src->GetActualDataLength();
    const HRESULT t = src->GetTime(&m_start, &m_end);
    m_hasStart = SUCCEEDED(t);
    // GetTime succeeds with VFW_S_NO_STOP_TIME when only the start is set, so only an exact S_OK
    // proves that src has an end of its own.
    m_hasEnd = t == S_OK;
    m_hasMediaTime = src->GetMediaTime(&m_mediaStart, &m_mediaEnd) == S_OK;
    m_sync = src->IsSyncPoint() == S_OK;
    m_preroll = src->IsPreroll() == S_OK;
    m_discontinuity = src->IsDiscontinuity() == S_OK;
}

// ---------------------------------------------------------------- TBCMediaSample

TBCMediaSample::TBCMediaSample(TBCMemAllocator* allocator, uint8_t* buffer, int32_t size)
    : TBCSampleProperties(size), m_allocator(allocator), m_buffer(buffer) {}

// The last reference hands the sample back to its pool instead of deleting it. ReturnSample may
// free this object when the pool is decommitted, so nothing but the local count is touched
// afterwards.
uint32_t TBCMediaSample::Release() noexcept {
    const uint32_t left = DropRef();
    if (left == 0)
        m_allocator->ReturnSample(this);
    return left;
}

HRESULT TBCMediaSample::GetPointer(uint8_t** ppBuffer) {
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_buffer;
    return S_OK;
}

// The pointer handed out still belongs to the sample and dies with the next reset or
// SetMediaType(nullptr). S_FALSE, with a null pointer, means that no type is attached.
HRESULT TBCMediaSample::GetMediaType(const AM_MEDIA_TYPE** ppType) {
    if (!ppType)
        return E_POINTER;
    *ppType = m_type.get();
    return m_type ? S_OK : S_FALSE;
}

// Keeps its own copy of the type. An existing copy is overwritten in place, and passing back the
// pointer obtained from GetMediaType changes nothing.
HRESULT TBCMediaSample::SetMediaType(const AM_MEDIA_TYPE* pType) {
    if (!pType) {
        m_type.reset();
        return S_OK;
    }
    if (!m_type)
        m_type = std::make_unique<AM_MEDIA_TYPE>(*pType);
    else if (m_type.get() != pType)
        *m_type = *pType;
    return S_OK;
}

// Also drops the attached type, so a recycled sample does not announce the format change of its
// previous use.
void TBCMediaSample::ResetProperties() {
    TBCSampleProperties::ResetProperties();
    m_type.reset();
}

// ---------------------------------------------------------------- TBCMemAllocator

TBCMemAllocator::TBCMemAllocator() = default;

// No sample can be out at this point, because each one handed out holds a reference to the
// allocator until ReturnSample gives it up.
TBCMemAllocator::~TBCMemAllocator() {
    std::lock_guard lock(m_mutex);
    FreeBuffersLocked();
}

// Only possible while the pool is decommitted and all its samples are back, since the buffers in
// use were laid out with the old properties. *pActual receives the values after defaults are
// filled in: alignment 0 becomes 1, and fewer than one buffer becomes one.
HRESULT TBCMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* pRequest,
                                       ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_committed)
        return VFW_E_ALREADY_COMMITTED;
    if (m_outstanding > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    ALLOCATOR_PROPERTIES p = *pRequest;
    if (p.cbAlign == 0)
        p.cbAlign = 1;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused.
    if (p.cbAlign < 0 || (p.cbAlign & (p.cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (p.cBuffers < 1)
        p.cBuffers = 1;
    if (p.cbBuffer < 0 || p.cbPrefix < 0)
        return E_INVALIDARG;
    if (m_propsSet && (p.cBuffers != m_props.cBuffers || p.cbBuffer != m_props.cbBuffer ||
                       p.cbAlign != m_props.cbAlign || p.cbPrefix != m_props.cbPrefix))
        FreeBuffersLocked();
    m_props = p;
    m_propsSet = true;
    *pActual = p;
    return S_OK;
}

HRESULT TBCMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    *pProps = m_props;
    return S_OK;
}

// Allocates only when no buffers exist. If the pool was decommitted while samples were out and is
// committed again before they return, the old buffers are still there and simply go back into
// service.
HRESULT TBCMemAllocator::Commit() {
    std::lock_guard lock(m_mutex);
    if (!m_propsSet || m_props.cbBuffer <= 0)
        return VFW_E_SIZENOTSET;
    if (m_committed)
        return S_OK;
    if (m_all.empty()) {
        // Every buffer starts on a 64-byte boundary (or the requested one if larger).
        const size_t align = std::max<size_t>(64, size_t(m_props.cbAlign));
        // Rounds prefix plus buffer up to a whole number of alignment units, so each slot begins
        // aligned and the total is a multiple of the alignment, as aligned_alloc expects. With no
        // prefix, 1000 bytes and alignment 64: 1063 / 64 = 16, times 64 = 1024.
        const size_t slot =
            (size_t(m_props.cbPrefix + m_props.cbBuffer) + align - 1) / align * align;
        m_memory =
            static_cast<uint8_t*>(std::aligned_alloc(align, slot * size_t(m_props.cBuffers)));
        if (!m_memory)
            return E_OUTOFMEMORY;
        m_all.reserve(size_t(m_props.cBuffers));
        m_free.reserve(size_t(m_props.cBuffers));
        for (int i = 0; i < m_props.cBuffers; ++i) {
            // The sample's pointer starts after the prefix, which therefore lies just before the
            // data. New samples go on the free list without a reference.
            auto* s = new TBCMediaSample(
                this, m_memory + slot * size_t(i) + size_t(m_props.cbPrefix), m_props.cbBuffer);
            m_all.push_back(s);
            m_free.push_back(s);
        }
    }
    m_committed = true;
    return S_OK;
}

// With samples still out the memory must stay, and the last ReturnSample frees it. All waiters are
// woken because each has to leave GetBuffer with VFW_E_NOT_COMMITTED.
HRESULT TBCMemAllocator::Decommit() {
    std::lock_guard lock(m_mutex);
    if (!m_committed)
        return S_OK;
    m_committed = false;
    if (m_outstanding == 0)
        FreeBuffersLocked();
    m_freed.notify_all();
    return S_OK;
}

// Blocks until a sample is free unless AM_GBF_NOWAIT is set. The two times are ignored.
HRESULT TBCMemAllocator::GetBuffer(ComPtr<IMediaSample>& sample, const REFERENCE_TIME*,
                                   const REFERENCE_TIME*, uint32_t flags) {
    TBCMediaSample* s = nullptr;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Checked again after every wake-up and before the free list, so a thread woken by
            // Decommit leaves even if a sample came back at the same moment.
            if (!m_committed)
                return VFW_E_NOT_COMMITTED;
            if (!m_free.empty())
                break;
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_freed.wait(lock);
        }
        // Taken from the end where ReturnSample puts samples back, so the most recently returned
        // buffer is reused first.
        s = m_free.back();
        m_free.pop_back();
        ++m_outstanding;
    }
    AddRef(); // an outstanding sample keeps its pool alive
    // Needs no lock: the sample has left the free list and no other thread can obtain it.
    s->ResetProperties();
    sample = s;
    return S_OK;
}

// After a decommit the free list may be emptied, so the figure is derived from the properties
// instead: 4 buffers with 1 still out gives 3. Without properties it is 0.
int TBCMemAllocator::FreeCount() {
    std::lock_guard lock(m_mutex);
    if (m_committed)
        return int(m_free.size());
    return m_propsSet ? m_props.cBuffers - m_outstanding : 0;
}

// Called by the sample's last Release. It goes on the free list even when decommitted, and if it
// was the last one out, the whole pool is freed, this sample included.
void TBCMemAllocator::ReturnSample(TBCMediaSample* sample) {
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(sample);
        --m_outstanding;
        if (!m_committed && m_outstanding == 0)
            FreeBuffersLocked();
        m_freed.notify_one();
    }
    // Gives up the reference taken in GetBuffer. It may destroy the allocator, so it comes after
    // the lock's scope has ended, as the mutex would otherwise be destroyed while held.
    Release();
}

// The caller holds m_mutex and no sample may be out. m_all owns the samples, while m_free only
// points at some of them, so deleting through m_all frees each once.
void TBCMemAllocator::FreeBuffersLocked() {
    for (TBCMediaSample* s : m_all)
        delete s;
    m_all.clear();
    m_free.clear();
    std::free(m_memory);
    m_memory = nullptr;
}

// ---------------------------------------------------------------- TBCBasePin

TBCBasePin::TBCBasePin(const std::string& objectName, TBCBaseFilter* filter,
                       const std::string& name, PIN_DIRECTION dir)
    : m_objectName(objectName), m_filter(filter), m_name(name), m_dir(dir) {}

TBCBasePin::~TBCBasePin() = default;

// A pin has no count of its own: references to it count on its filter, so holding a pin keeps the
// whole filter alive.
uint32_t TBCBasePin::AddRef() noexcept {
    return m_filter->AddRef();
}
uint32_t TBCBasePin::Release() noexcept {
    return m_filter->Release();
}

bool TBCBasePin::IsStopped() const {
    return m_filter->IsStopped();
}

// The filter lock is held for the whole negotiation. It has to be recursive, because the output
// pin's Connect already holds it when calling this one.
HRESULT TBCBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin)
        return E_POINTER;
    std::lock_guard lock(m_filter->FilterLock());
    if (m_connected)
        return VFW_E_ALREADY_CONNECTED;
    return AgreeMediaType(pReceivePin, pmt);
}

HRESULT TBCBasePin::AgreeMediaType(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    // The caller's type takes precedence over the pin's required one. A complete type is tried
    // alone, whereas a partial one only filters the two lists of candidates below.
    const AM_MEDIA_TYPE* wanted = pmt ? pmt : RequiredType();
    if (wanted && !wanted->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, *wanted);

    // The error returned comes from the last list that held any types. If both are empty, it stays
    // VFW_E_NO_ACCEPTABLE_TYPES.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // The receiving pin's preferences first, then ours.
    std::vector<AM_MEDIA_TYPE> theirs;
    if (SUCCEEDED(pReceivePin->EnumMediaTypes(&theirs))) {
        const HRESULT hr = TryMediaTypes(pReceivePin, wanted, theirs);
        if (hr == S_OK)
            return S_OK;
        if (!theirs.empty())
            last = hr;
    }
    std::vector<AM_MEDIA_TYPE> ours;
    EnumMediaTypes(&ours);
    const HRESULT hr = TryMediaTypes(pReceivePin, wanted, ours);
    if (hr == S_OK)
        return S_OK;
    return ours.empty() ? last : hr;
}

// Stops at the first type that connects. AttemptConnection undoes a failed try, so each candidate
// starts from an unconnected pin. Types filtered out by partial leave the error unchanged.
HRESULT TBCBasePin::TryMediaTypes(IPin* pReceivePin, const AM_MEDIA_TYPE* partial,
                                  const std::vector<AM_MEDIA_TYPE>& types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (const AM_MEDIA_TYPE& mt : types) {
        if (partial && !mt.MatchesPartial(*partial))
            continue;
        const HRESULT hr = AttemptConnection(pReceivePin, mt);
        if (hr == S_OK)
            return S_OK;
        last = hr;
    }
    return last;
}

// Hooks may refuse with a success code such as S_FALSE. This turns it into a real error, so that
// callers testing FAILED do not take a refusal for a connection.
static HRESULT Refusal(HRESULT hr) {
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TBCBasePin::AttemptConnection(IPin* pReceivePin, const AM_MEDIA_TYPE& mt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (hr != S_OK) {
        // BreakConnect runs even when nothing was connected yet, which lets an override release
        // whatever its CheckConnect acquired.
        BreakConnect();
        return Refusal(hr);
    }
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        // E_FAIL says nothing useful about a type and is replaced too, while more specific errors
        // pass through.
        return FAILED(hr) && hr != E_FAIL ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The peer is recorded before the remaining steps because they depend on it: an output pin's
    // CompleteConnect negotiates through the m_inputPinRef that SetConnected fills.
    SetConnected(pReceivePin);
    m_mt = mt;
    hr = SetMediaType(&mt);
    if (hr == S_OK) {
        // The receiving side connects first, and only then does this side complete, which is where
        // an output pin agrees on the allocator with it.
        hr = pReceivePin->ReceiveConnection(this, &mt);
        if (hr == S_OK) {
            hr = CompleteConnect(pReceivePin);
            if (hr == S_OK)
                return S_OK;
            // Only needed once the peer has accepted. A ReceiveConnection that fails has already
            // undone its own side.
            pReceivePin->Disconnect();
        }
    }
    SetConnected(nullptr);
    m_mt = AM_MEDIA_TYPE();
    BreakConnect();
    return Refusal(hr);
}

// The receiving half of AttemptConnection, with the same order of steps and the same undoing on
// failure. It never calls back into Connect on the other pin.
HRESULT TBCBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt)
        return E_POINTER;
    std::lock_guard lock(m_filter->FilterLock());
    if (m_connected)
        return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = CheckConnect(pConnector);
    if (hr != S_OK) {
        BreakConnect();
        return Refusal(hr);
    }
    // A partial required type only has to be matched, but a complete one must also be equal to the
    // offered type.
    if (const AM_MEDIA_TYPE* req = RequiredType();
        req && !(pmt->MatchesPartial(*req) && (req->IsPartiallySpecified() || *pmt == *req))) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    hr = CheckMediaType(pmt);
    if (hr != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    SetConnected(pConnector);
    m_mt = *pmt;
    hr = SetMediaType(pmt);
    if (hr == S_OK)
        hr = CompleteConnect(pConnector);
    if (hr != S_OK) {
        SetConnected(nullptr);
        m_mt = AM_MEDIA_TYPE();
        BreakConnect();
        return Refusal(hr);
    }
    return S_OK;
}

// Frees this end only, so the peer has to be disconnected by a call of its own. S_FALSE tells that
// there was nothing to do.
HRESULT TBCBasePin::Disconnect() {
    std::lock_guard lock(m_filter->FilterLock());
    if (!m_connected)
        return S_FALSE;
    SetConnected(nullptr);
    m_mt = AM_MEDIA_TYPE();
    BreakConnect();
    return S_OK;
}

void TBCBasePin::SetConnected(IPin* peer) {
    m_connected = peer;
}

HRESULT TBCBasePin::ConnectedTo(ComPtr<IPin>& pin) {
    std::lock_guard lock(m_filter->FilterLock());
    pin = m_connected;
    return pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    std::lock_guard lock(m_filter->FilterLock());
    // Returns an empty type with the error, so the caller's variable does not keep a stale format.
    if (!m_connected) {
        *pmt = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    *pmt = m_mt;
    return S_OK;
}

HRESULT TBCBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = static_cast<IBaseFilter*>(m_filter);
    pInfo->dir = m_dir;
    pInfo->achName = m_name;
    return S_OK;
}

HRESULT TBCBasePin::QueryDirection(PIN_DIRECTION* pDir) {
    if (!pDir)
        return E_POINTER;
    *pDir = m_dir;
    return S_OK;
}

HRESULT TBCBasePin::QueryId(std::string* id) {
    if (!id)
        return E_POINTER;
    *id = m_name;
    return S_OK;
}

HRESULT TBCBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    // Any refusal, errors included, is reported as S_FALSE.
    return CheckMediaType(pmt) == S_OK ? S_OK : S_FALSE;
}

HRESULT TBCBasePin::EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) {
    if (!types)
        return E_POINTER;
    types->clear();
    // A complete required type is the sole one worth offering, so GetMediaType is not asked.
    if (const AM_MEDIA_TYPE* req = RequiredType(); req && !req->IsPartiallySpecified()) {
        types->push_back(*req);
        return S_OK;
    }
    // Stops at the first result other than S_OK, so an override of GetMediaType must number its
    // types from 0 without gaps.
    for (int i = 0;; ++i) {
        AM_MEDIA_TYPE mt;
        if (GetMediaType(i, &mt) != S_OK)
            break;
        types->push_back(std::move(mt));
    }
    return S_OK;
}

HRESULT TBCBasePin::QueryCategory(GUID* pCategory) {
    if (!pCategory)
        return E_POINTER;
    *pCategory = m_category;
    return m_category == GUID_NULL ? S_FALSE : S_OK;
}

HRESULT TBCBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

HRESULT TBCBasePin::GetMediaType(int position, AM_MEDIA_TYPE*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
HRESULT TBCBasePin::SetMediaType(const AM_MEDIA_TYPE*) {
    return S_OK;
}

// Two pins of the same direction cannot be joined. Overrides call this first and add their own
// conditions, as the output pin does.
HRESULT TBCBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir;
    if (FAILED(pPin->QueryDirection(&dir)))
        return E_FAIL;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Overrides run after failed attempts as well as on disconnection, possibly several times in a
// row, so they must cope with having nothing to release.
HRESULT TBCBasePin::BreakConnect() {
    return S_OK;
}
HRESULT TBCBasePin::CompleteConnect(IPin*) {
    return S_OK;
}
HRESULT TBCBasePin::Active() {
    return S_OK;
}
HRESULT TBCBasePin::Inactive() {
    return S_OK;
}

// The type is copied. Null lifts the requirement.
void TBCBasePin::SetRequiredType(const AM_MEDIA_TYPE* pmt) {
    m_hasRequired = pmt != nullptr;
    m_required = pmt ? *pmt : AM_MEDIA_TYPE();
}

// ---------------------------------------------------------------- TBCBaseInputPin

TBCBaseInputPin::TBCBaseInputPin(const std::string& objectName, TBCBaseFilter* filter,
                                 const std::string& name)
    : TBCBasePin(objectName, filter, name, PINDIR_INPUT) {}

// Created on first request and then kept, so repeated calls during one negotiation offer the same
// pool. NotifyAllocator may replace it with the other side's choice.
HRESULT TBCBaseInputPin::GetAllocator(ComPtr<IMemAllocator>& allocator) {
    std::lock_guard lock(m_filter->FilterLock());
    if (!m_allocator)
        m_allocator = new TBCMemAllocator();
    allocator = m_allocator;
    return S_OK;
}

HRESULT TBCBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, bool bReadOnly) {
    if (!pAllocator)
        return E_POINTER;
    std::lock_guard lock(m_filter->FilterLock());
    m_allocator = pAllocator;
    m_readOnly = bReadOnly;
    return S_OK;
}

// The gate for incoming samples: once Stop has stored the stopped state, new ones are refused with
// VFW_E_WRONG_STATE.
HRESULT TBCBaseInputPin::CheckStreaming() {
    if (m_filter->IsStopped())
        return VFW_E_WRONG_STATE;
    return S_OK;
}

HRESULT TBCBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    return CheckStreaming();
}

HRESULT TBCBaseInputPin::Disconnect() {
    return TBCBasePin::Disconnect();
}

// Forgetting the allocator makes the next connection negotiate a new one.
HRESULT TBCBaseInputPin::BreakConnect() {
    m_allocator = nullptr;
    m_readOnly = false;
    return S_OK;
}

// ---------------------------------------------------------------- TBCBaseOutputPin

TBCBaseOutputPin::TBCBaseOutputPin(const std::string& objectName, TBCBaseFilter* filter,
                                   const std::string& name)
    : TBCBasePin(objectName, filter, name, PINDIR_OUTPUT) {}

HRESULT TBCBaseOutputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = TBCBasePin::CheckConnect(pPin);
    if (hr != S_OK)
        return hr;
    // Samples travel through IMemInputPin, so a peer without it is refused before any type is
    // tried.
    return query<IMemInputPin>(pPin) ? S_OK : VFW_E_NO_TRANSPORT;
}

void TBCBaseOutputPin::SetConnected(IPin* peer) {
    // Streaming threads see the peer only once Connect has succeeded, and no longer from
    // the first step of Disconnect: they never deliver through what is set here.
    if (!peer)
        m_inputPin.store(nullptr, std::memory_order_seq_cst);
    // This reference serves the negotiation under the filter lock. The pointer for streaming
    // threads, m_inputPin, is set separately by Connect.
    m_inputPinRef = peer ? query<IMemInputPin>(peer) : nullptr;
    TBCBasePin::SetConnected(peer);
}

// The lock spans both the negotiation and the store, so a Disconnect from another thread cannot
// slip between them and leave a dead peer published.
HRESULT TBCBaseOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    std::lock_guard lock(m_filter->FilterLock());
    const HRESULT hr = TBCBasePin::Connect(pReceivePin, pmt);
    if (hr == S_OK)
        m_inputPin.store(m_inputPinRef.get(), std::memory_order_seq_cst);
    return hr;
}

// The atomic wait only returns once the value differs from n, and a change from 2 to 1 is not
// enough, hence the loop until zero is read.
void TBCBaseOutputPin::WaitDeliveriesLeft() {
    for (int n; (n = m_delivering.load(std::memory_order_seq_cst)) != 0;)
        m_delivering.wait(n);
}

HRESULT RequestBuffers(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& required,
                       int32_t buffers, int32_t size, int32_t align) {
    // Each property becomes the larger of the peer's requirement and the caller's figure. Fewer
    // buffers than asked are accepted, smaller ones are not: for 4 of 1000 bytes, a grant of 2 of
    // 1000 passes and 4 of 900 gives E_FAIL.
    ALLOCATOR_PROPERTIES want = required, got;
    want.cBuffers = std::max(want.cBuffers, buffers);
    want.cbBuffer = std::max(want.cbBuffer, size);
    want.cbAlign = std::max(want.cbAlign, align);
    const HRESULT hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    return got.cBuffers >= 1 && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

// Tries the peer's allocator first and falls back on a pool of our own when sizing it or
// announcing it fails. The out parameter is set only on success.
HRESULT TBCBaseOutputPin::DecideAllocator(IMemInputPin* pPin, ComPtr<IMemAllocator>& allocator) {
    ALLOCATOR_PROPERTIES props;
    pPin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0)
        props.cbAlign = 1;
    ComPtr<IMemAllocator> a;
    HRESULT hr = pPin->GetAllocator(a);
    if (SUCCEEDED(hr) && a) {
        // DecideBufferSize may modify what it is given, so it works on a copy and the fallback
        // still starts from the peer's original requirements.
        ALLOCATOR_PROPERTIES p = props;
        hr = DecideBufferSize(a, &p);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(a, false);
            if (SUCCEEDED(hr)) {
                allocator = a;
                return S_OK;
            }
        }
    }
    a = new TBCMemAllocator();
    hr = DecideBufferSize(a, &props);
    if (FAILED(hr))
        return hr;
    hr = pPin->NotifyAllocator(a, false);
    if (FAILED(hr))
        return hr;
    allocator = a;
    return S_OK;
}

HRESULT TBCBaseOutputPin::CompleteConnect(IPin*) {
    IMemInputPin* in = m_inputPinRef.get();
    if (!in)
        return VFW_E_NO_TRANSPORT;
    ComPtr<IMemAllocator> a;
    const HRESULT hr = DecideAllocator(in, a);
    if (FAILED(hr))
        return hr;
    // m_allocator owns the pool, while m_allocRaw lets streaming threads reach it without the
    // filter lock. If a later step fails, the connection code calls BreakConnect, which clears
    // both.
    m_allocator = a;
    m_allocRaw.store(a.get(), std::memory_order_release);
    if (!m_filter->IsStopped()) {
        // Connected while the filter runs: the pool is needed now.
        const HRESULT c = m_allocator->Commit();
        if (FAILED(c))
            return c;
    }
    return S_OK;
}

// The raw pointer goes first so that no thread picks up the pool while it is being decommitted and
// released.
HRESULT TBCBaseOutputPin::BreakConnect() {
    m_allocRaw.store(nullptr, std::memory_order_release);
    if (m_allocator) {
        m_allocator->Decommit();
        m_allocator = nullptr;
    }
    return S_OK;
}

HRESULT TBCBaseOutputPin::Disconnect() {
    {
        std::lock_guard lock(m_filter->FilterLock());
        if (!m_connected)
            return S_FALSE;
        // No new delivery from now on; a streaming thread waiting for a buffer wakes up.
        m_inputPin.store(nullptr, std::memory_order_seq_cst);
        // Without this, a thread blocked on an empty pool would keep the wait below from ending.
        if (m_allocator)
            m_allocator->Decommit();
    }
    // Without the lock: the delivery in progress may take its time downstream, and
    // another thread may need the lock meanwhile.
    WaitDeliveriesLeft();
    // Takes the lock again and rechecks the connection, so if two threads disconnect at once, the
    // later one simply gets S_FALSE.
    return TBCBasePin::Disconnect();
}

HRESULT TBCBaseOutputPin::Active() {
    // An unconnected output is no obstacle to pausing the filter, but a connected one without an
    // allocator could never deliver.
    if (!m_allocator)
        return m_connected ? VFW_E_NO_ALLOCATOR : S_OK;
    return m_allocator->Commit();
}

HRESULT TBCBaseOutputPin::Inactive() {
    if (m_allocator)
        m_allocator->Decommit();
    return S_OK;
}

HRESULT TBCBaseOutputPin::GetDeliveryBuffer(ComPtr<IMediaSample>& sample,
                                            const REFERENCE_TIME* pStart,
                                            const REFERENCE_TIME* pEnd, uint32_t flags) {
    DeliveryScope scope(this);
    // Used without taking a reference. Disconnect waits for m_delivering to reach zero before
    // BreakConnect releases the pool.
    IMemAllocator* a = m_allocRaw.load(std::memory_order_acquire);
    if (!scope.target() || !a)
        return VFW_E_NOT_CONNECTED;
    return a->GetBuffer(sample, pStart, pEnd, flags);
}

// Runs without the filter lock, since Receive may block downstream for a long time.
HRESULT TBCBaseOutputPin::Deliver(IMediaSample* pSample) {
    DeliveryScope scope(this);
    if (!scope.target())
        return VFW_E_NOT_CONNECTED;
    return scope.target()->Receive(pSample);
}

HRESULT TBCBaseOutputPin::DeliverEndOfStream() {
    DeliveryScope scope(this);
    // Stream events belong to IPin, not IMemInputPin, so the other interface of the same peer
    // object is looked up. The flush and segment calls below do likewise.
    IPin* pin = scope.target() ? dynamic_cast<IPin*>(scope.target()) : nullptr;
    return pin ? pin->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBaseOutputPin::DeliverBeginFlush() {
    DeliveryScope scope(this);
    IPin* pin = scope.target() ? dynamic_cast<IPin*>(scope.target()) : nullptr;
    return pin ? pin->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBaseOutputPin::DeliverEndFlush() {
    DeliveryScope scope(this);
    IPin* pin = scope.target() ? dynamic_cast<IPin*>(scope.target()) : nullptr;
    return pin ? pin->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT TBCBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                            double rate) {
    DeliveryScope scope(this);
    IPin* pin = scope.target() ? dynamic_cast<IPin*>(scope.target()) : nullptr;
    return pin ? pin->NewSegment(tStart, tStop, rate) : VFW_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------- TBCBaseFilter

TBCBaseFilter::TBCBaseFilter(const std::string& objectName, const CLSID& clsid)
    : m_objectName(objectName), m_clsid(clsid) {}

TBCBaseFilter::~TBCBaseFilter() = default;

// The thread counts itself before reading the state, while Stop stores the state before reading
// the count. With sequentially consistent order at least one sees the other, so no thread slips in
// after Stop has found the count at zero. True must be paired with LeaveStreaming; after false the
// count is already restored.
bool TBCBaseFilter::EnterStreaming() {
    m_streamers.fetch_add(1, std::memory_order_seq_cst);
    if (m_state.load(std::memory_order_seq_cst) == State_Stopped) {
        LeaveStreaming();
        return false;
    }
    return true;
}

void TBCBaseFilter::LeaveStreaming() {
    // fetch_sub returns the value before the subtraction, so 1 means that the last streaming
    // thread has just left.
    if (m_streamers.fetch_sub(1, std::memory_order_seq_cst) == 1)
        m_streamers.notify_all();
}

// Must not be called by a thread that is itself between EnterStreaming and LeaveStreaming: it
// would wait for its own departure.
void TBCBaseFilter::WaitStreamingIdle() {
    for (int n; (n = m_streamers.load(std::memory_order_seq_cst)) != 0;)
        m_streamers.wait(n);
}

HRESULT TBCBaseFilter::Stop() {
    // Serialises Stop, Pause and Run. It is taken before m_lock in all three, and it stays held
    // during the waits below, when m_lock is free.
    std::lock_guard state(m_stateLock);
    {
        std::lock_guard lock(m_lock);
        if (m_state.load() == State_Stopped)
            return S_OK;
        m_state.store(State_Stopped, std::memory_order_seq_cst);
    }
    // From here on without the filter lock: the streaming threads are waited for (a
    // source's pins join theirs in Inactive), and they may be inside a call that needs it.
    OnStopRequested();
    const int n = GetPinCount();
    // Output pools first: a streaming thread waiting for a buffer wakes up and leaves.
    for (int i = 0; i < n; ++i)
        if (TBCBasePin* p = GetPin(i); p && p->Direction() == PINDIR_OUTPUT)
            p->Inactive();
    // Input pins are deactivated only after this wait, when no thread counted by EnterStreaming is
    // left inside the filter.
    WaitStreamingIdle();
    for (int i = 0; i < n; ++i)
        if (TBCBasePin* p = GetPin(i); p && p->Direction() == PINDIR_INPUT)
            p->Inactive();
    OnStopped();
    std::lock_guard lock(m_lock);
    // The clock kept for streaming threads by SetSyncSource can go now that none is running.
    m_prevClock = nullptr;
    return S_OK;
}

HRESULT TBCBaseFilter::Pause() {
    std::lock_guard state(m_stateLock);
    std::lock_guard lock(m_lock);
    const FILTER_STATE s = m_state.load();
    if (s == State_Paused)
        return S_OK;
    // From running, the pins stay active and keep their buffers, so only the state changes.
    // OnPaused receives false here and true when coming from the stopped state.
    if (s == State_Running) {
        m_state.store(State_Paused);
        return OnPaused(false);
    }
    const int n = GetPinCount();
    HRESULT hr = S_OK;
    int activated = 0;
    for (; activated < n; ++activated) {
        if (TBCBasePin* p = GetPin(activated)) {
            hr = p->Active();
            if (FAILED(hr))
                break;
        }
    }
    if (SUCCEEDED(hr))
        hr = OnPaused(true);
    if (FAILED(hr)) {
        // The pin that failed is undone too, in case it was half activated. With 3 pins and a
        // failure at index 1, pins 0 and 1 are deactivated; if OnPaused failed, activated is 3 and
        // the minimum keeps the loop at 3. The state is still stopped.
        for (int i = 0; i < std::min(activated + 1, n); ++i)
            if (TBCBasePin* p = GetPin(i))
                p->Inactive();
        return hr;
    }
    // Samples are accepted only once the filter is ready for them.
    m_state.store(State_Paused, std::memory_order_seq_cst);
    return S_OK;
}

HRESULT TBCBaseFilter::Run(REFERENCE_TIME tStart) {
    std::lock_guard state(m_stateLock);
    std::lock_guard lock(m_lock);
    if (m_state.load() == State_Stopped) {
        // Starting from stopped goes through Pause so that the pins are activated. Pause takes
        // both locks again, so they have to be recursive.
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    // Stored before the state, so a thread that sees State_Running also reads the new start time.
    m_tStart.store(tStart, std::memory_order_release);
    m_state.store(State_Running, std::memory_order_seq_cst);
    return S_OK;
}

// The timeout is ignored, and the current state is returned at once.
HRESULT TBCBaseFilter::GetState(uint32_t, FILTER_STATE* pState) {
    if (!pState)
        return E_POINTER;
    *pState = m_state.load();
    return S_OK;
}

HRESULT TBCBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    std::lock_guard lock(m_lock);
    m_clockRaw.store(pClock, std::memory_order_release);
    // A streaming thread may still read the previous clock: it stays referenced until
    // the filter is stopped. A filter that is its own clock holds no reference to it.
    m_prevClock = IsStopped() ? nullptr : std::move(m_clock);
    // A counted reference to itself would keep the filter from ever being destroyed.
    m_clock = SameObject(pClock, static_cast<IBaseFilter*>(this)) ? nullptr : pClock;
    return S_OK;
}

HRESULT TBCBaseFilter::GetSyncSource(ComPtr<IReferenceClock>& clock) {
    clock = m_clockRaw.load(std::memory_order_acquire);
    return S_OK;
}

HRESULT TBCBaseFilter::GetClassID(CLSID* pClsid) {
    if (!pClsid)
        return E_POINTER;
    *pClsid = m_clsid;
    return S_OK;
}

// The list holds references, so the pins, and through them the filter, outlive the lock.
HRESULT TBCBaseFilter::EnumPins(std::vector<ComPtr<IPin>>* pins) {
    if (!pins)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    pins->clear();
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i)
        if (TBCBasePin* p = GetPin(i))
            pins->push_back(static_cast<IPin*>(p));
    return S_OK;
}

// Looks for the name that QueryId returns. If two pins share it, the first in GetPin order is
// found.
HRESULT TBCBaseFilter::FindPin(const std::string& id, ComPtr<IPin>& pin) {
    std::lock_guard lock(m_lock);
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i)
        if (TBCBasePin* p = GetPin(i); p && p->Name() == id) {
            pin = static_cast<IPin*>(p);
            return S_OK;
        }
    pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT TBCBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    pInfo->achName = m_name;
    pInfo->pGraph = m_graph;
    return S_OK;
}

HRESULT TBCBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, const std::string& name) {
    std::lock_guard lock(m_lock);
    m_graph = pGraph;
    // Stays null when the graph takes no events. The pointer is not counted, so a graph must call
    // this with null before it goes away.
    m_sink.store(pGraph ? dynamic_cast<IMediaEventSink*>(pGraph) : nullptr,
                 std::memory_order_release);
    m_name = pGraph ? name : std::string();
    return S_OK;
}

// The clock's time less the start given to Run, in units of 100 ns: a clock at 70,000,000 with a
// start of 50,000,000 gives 20,000,000, or 2 s. It is negative before the start time is reached.
HRESULT TBCBaseFilter::StreamTime(REFERENCE_TIME* pTime) {
    if (!pTime)
        return E_POINTER;
    IReferenceClock* c = Clock();
    if (!c)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    const HRESULT hr = c->GetTime(&now);
    if (FAILED(hr))
        return hr;
    *pTime = now - StartTime();
    return S_OK;
}

HRESULT TBCBaseFilter::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
    IMediaEventSink* sink = m_sink.load(std::memory_order_acquire);
    // S_FALSE means that no one received the event, so the caller still has to deal with anything
    // its parameters refer to.
    return sink ? sink->Notify(code, param1, param2) : S_FALSE;
}

// ---------------------------------------------------------------- helpers

HRESULT CopySample(IMediaSample* src, IMediaSample* dst, bool copyData) {
    // Copies times, flags, type and length, and the bytes when copyData is set. Whatever src lacks
    // is cleared in dst, so nothing from an earlier use of dst remains.
    REFERENCE_TIME start = 0, end = 0;
    const HRESULT t = src->GetTime(&start, &end);
    if (t == S_OK)
        dst->SetTime(&start, &end);
    else if (t == VFW_S_NO_STOP_TIME)
        dst->SetTime(&start, nullptr);
    else
        dst->SetTime(nullptr, nullptr);
    int64_t ms = 0, me = 0;
    if (src->GetMediaTime(&ms, &me) == S_OK)
        dst->SetMediaTime(&ms, &me);
    else
        dst->SetMediaTime(nullptr, nullptr);
    dst->SetSyncPoint(src->IsSyncPoint() == S_OK);
    dst->SetPreroll(src->IsPreroll() == S_OK);
    dst->SetDiscontinuity(src->IsDiscontinuity() == S_OK);
    const AM_MEDIA_TYPE* type = nullptr;
    src->GetMediaType(&type);
    dst->SetMediaType(type);
    const int32_t len = src->GetActualDataLength();
    if (copyData) {
        // Refused before any byte is written, though the times, flags and type of dst have already
        // changed.
        if (len > dst->GetSize())
            return VFW_E_BUFFER_OVERFLOW;
        uint8_t *from = nullptr, *to = nullptr;
        src->GetPointer(&from);
        dst->GetPointer(&to);
        // Both samples may share one buffer, in which case the data is already in place and memcpy
        // must not be given overlapping ranges.
        if (len > 0 && from != to)
            std::memcpy(to, from, size_t(len));
    }
    // The minimum matters when no data was copied: a 1000-byte src and an 800-byte dst give a
    // length of 800 rather than an error.
    return dst->SetActualDataLength(std::min(len, dst->GetSize()));
}

} // namespace ds
