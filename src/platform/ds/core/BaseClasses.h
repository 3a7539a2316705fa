// Base classes from which filters are built: pool samples and their allocator, the
// base filter (state, clock, stream start, graph back-pointer, events) and the base
// pins. A filter overrides only what it needs; each override says whether it is
// required and on which thread it runs.
//
// Threads: the user-interface thread connects and disconnects pins; the state thread
// (the one that calls Stop, Pause and Run, usually the user-interface thread too)
// changes states; streaming threads (a source's, or a device's) carry samples
// downstream through Receive and Deliver.
//
// Lock rules, followed by every filter of the framework and of the program:
//  1. An upstream filter's lock is taken before a downstream one's, never the other way
//     round. The only call made into a peer pin while holding one's own filter lock is
//     the connection handshake of an output pin with its downstream peer (Connect calls
//     ReceiveConnection, EnumMediaTypes, GetAllocator, NotifyAllocator, QueryAccept).
//  2. Otherwise no call goes into a peer pin, and none upstream at all, while holding
//     one's own filter lock: a filter that must break one of its own connections (a
//     new profile, a new format) releases its lock first.
//  3. A streaming thread takes no filter lock. It enters its own streaming scope
//     (StreamingScope, and an output pin's delivery scope) and may take short leaf locks
//     of its own (a pool's, a copy buffer's) that are never held across a call out.
//  4. Stop and Disconnect wait for the streaming threads without holding the filter
//     lock: Stop holds only the state lock, which no streaming thread takes, and
//     Disconnect waits for the delivery in progress between two locked steps.
//  5. A connection is broken output side first: the output pin's Disconnect waits for
//     the delivery in progress to leave the downstream pin, whose Disconnect follows.
#pragma once

#include "platform/ds/core/Interfaces.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ds {

class TBCBaseFilter;
class TBCMemAllocator;

// ---------------------------------------------------------------- samples

// What every sample carries besides its data: times, media times, flags and the length
// of the data. Pool samples and a tee's headers over shared data differ only in how they
// hold the data and the attached media type.
class TBCSampleProperties : public IMediaSample {
public:
    int32_t GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override;
    HRESULT SetTime(const REFERENCE_TIME* pStart, const REFERENCE_TIME* pEnd) override;
    HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(bool v) override {
        m_sync = v;
        return S_OK;
    }
    HRESULT IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    HRESULT SetPreroll(bool v) override {
        m_preroll = v;
        return S_OK;
    }
    HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(bool v) override {
        m_discontinuity = v;
        return S_OK;
    }
    int32_t GetActualDataLength() override { return m_actual; }
    HRESULT SetActualDataLength(int32_t length) override;
    HRESULT GetMediaTime(int64_t* pStart, int64_t* pEnd) override;
    HRESULT SetMediaTime(const int64_t* pStart, const int64_t* pEnd) override;

protected:
    explicit TBCSampleProperties(int32_t size = 0) : m_size(size), m_actual(size) {}
    // No times, no flags, the whole buffer as data.
    void ResetProperties();
    // Takes over another sample's size, length, times, media times and flags (not its type).
    void CopyProperties(IMediaSample* src);

private:
    int32_t m_size;
    int32_t m_actual;
    REFERENCE_TIME m_start = 0, m_end = 0;
    int64_t m_mediaStart = 0, m_mediaEnd = 0;
    bool m_hasStart = false, m_hasEnd = false, m_hasMediaTime = false;
    bool m_sync = false, m_preroll = false, m_discontinuity = false;
};

// A sample of a pool allocator. Its last release returns it to the pool.
class TBCMediaSample : public TBCSampleProperties {
public:
    TBCMediaSample(TBCMemAllocator* allocator, uint8_t* buffer, int32_t size);

    uint32_t Release() noexcept override;

    HRESULT GetPointer(uint8_t** ppBuffer) override;
    HRESULT GetMediaType(const AM_MEDIA_TYPE** ppType) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override;
    bool IsReadOnly() override { return false; }

    // Clears times, flags and type before the sample is handed out again.
    void ResetProperties();

private:
    friend class TBCMemAllocator;
    TBCMemAllocator* m_allocator;
    uint8_t* m_buffer;
    std::unique_ptr<AM_MEDIA_TYPE> m_type;
};

// The pool allocator: buffers allocated at Commit, never on a streaming thread.
class TBCMemAllocator : public IMemAllocator {
public:
    TBCMemAllocator();
    ~TBCMemAllocator() override;

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* pRequest,
                          ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(ComPtr<IMediaSample>& sample, const REFERENCE_TIME* pStart,
                      const REFERENCE_TIME* pEnd, uint32_t flags) override;

    // Samples not handed out: after Stop (decommitted) every buffer the pool was given,
    // once each sample has come back. Tests and statistics; any thread.
    int FreeCount();

private:
    friend class TBCMediaSample;
    void ReturnSample(TBCMediaSample* sample);
    void FreeBuffersLocked();

    std::mutex m_mutex;
    std::condition_variable m_freed;
    ALLOCATOR_PROPERTIES m_props;
    bool m_propsSet = false;
    bool m_committed = false;
    int m_outstanding = 0;
    uint8_t* m_memory = nullptr;
    std::vector<TBCMediaSample*> m_all;
    std::vector<TBCMediaSample*> m_free;
};

// ---------------------------------------------------------------- pins

class TBCBasePin : public virtual IPin {
public:
    // filter owns the pin; the pin's references count on the filter.
    TBCBasePin(const std::string& objectName, TBCBaseFilter* filter, const std::string& name,
               PIN_DIRECTION dir);
    ~TBCBasePin() override;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;

    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(ComPtr<IPin>& pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pDir) override;
    HRESULT QueryId(std::string* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>* types) override;
    HRESULT QueryCategory(GUID* pCategory) override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

    // --- overrides, all on the user-interface thread
    // Required: S_OK accepts pmt, anything else refuses it.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) = 0;
    // Optional: the pin's preferred type at position (0...); VFW_S_NO_MORE_ITEMS past
    // the last, E_INVALIDARG below 0.
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt);
    // Optional: the agreed type has been stored in m_mt.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt);
    // Optional: may the pin connect to pPin at all (direction is checked by the base).
    virtual HRESULT CheckConnect(IPin* pPin);
    // Optional: the connection is being broken, or was refused after CheckConnect.
    virtual HRESULT BreakConnect();
    // Optional: both sides have agreed; an error undoes the connection.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // Optional: the filter goes from stopped to paused / back to stopped.
    virtual HRESULT Active();
    virtual HRESULT Inactive();

    void SetCategory(const GUID& category) { m_category = category; }
    bool IsConnected() const { return m_connected != nullptr; }
    IPin* GetConnected() const { return m_connected.get(); }
    const AM_MEDIA_TYPE& CurrentMediaType() const { return m_mt; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const std::string& Name() const { return m_name; }
    TBCBaseFilter* Filter() const { return m_filter; }
    bool IsStopped() const;

    // A fixed type for the next connection (IAMStreamConfig::SetFormat on an
    // unconnected pin); cleared with nullptr.
    void SetRequiredType(const AM_MEDIA_TYPE* pmt);
    const AM_MEDIA_TYPE* RequiredType() const { return m_hasRequired ? &m_required : nullptr; }

protected:
    HRESULT AgreeMediaType(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);
    HRESULT AttemptConnection(IPin* pReceivePin, const AM_MEDIA_TYPE& mt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const AM_MEDIA_TYPE* partial,
                          const std::vector<AM_MEDIA_TYPE>& types);
    // Stores the peer (both directions); output pins also pick up IMemInputPin.
    virtual void SetConnected(IPin* peer);

    std::string m_objectName;
    TBCBaseFilter* m_filter;
    std::string m_name;
    PIN_DIRECTION m_dir;
    GUID m_category;
    ComPtr<IPin> m_connected;
    AM_MEDIA_TYPE m_mt;
    AM_MEDIA_TYPE m_required;
    bool m_hasRequired = false;
};

class TBCBaseInputPin : public TBCBasePin, public IMemInputPin {
public:
    TBCBaseInputPin(const std::string& objectName, TBCBaseFilter* filter, const std::string& name);

    uint32_t AddRef() noexcept override { return TBCBasePin::AddRef(); }
    uint32_t Release() noexcept override { return TBCBasePin::Release(); }

    // Creates a pool allocator for the connection when the upstream pin asks for one.
    HRESULT GetAllocator(ComPtr<IMemAllocator>& allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* pAllocator, bool bReadOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override { return E_NOTIMPL; }
    // Streaming thread. The base only checks the state. A filter that overrides it
    // holds a TBCBaseFilter::StreamingScope for the call (so that Stop waits for it);
    // the transform and renderer bases do that and call the filter's Receive.
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }
    HRESULT Disconnect() override;
    HRESULT BreakConnect() override;

    // S_OK while samples may arrive, VFW_E_WRONG_STATE when the filter is stopped.
    HRESULT CheckStreaming();
    IMemAllocator* Allocator() const { return m_allocator.get(); }
    bool ReadOnly() const { return m_readOnly; }

protected:
    ComPtr<IMemAllocator> m_allocator;
    bool m_readOnly = false;
};

// What a DecideBufferSize usually asks: the downstream pin's requirements raised to at least
// `buffers` buffers of `size` bytes aligned on `align`. S_OK when the allocator grants a
// buffer or more of the size asked, E_FAIL when it grants less, else its error.
HRESULT RequestBuffers(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& required,
                       int32_t buffers, int32_t size, int32_t align = 1);

class TBCBaseOutputPin : public TBCBasePin {
public:
    TBCBaseOutputPin(const std::string& objectName, TBCBaseFilter* filter, const std::string& name);

    // Required: asks pAllocator for the buffers this pin delivers, from the
    // downstream pin's requirements in pProps (user-interface thread, at connection).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) = 0;
    // Optional: picks the connection's allocator. The base tries the downstream
    // pin's, then a pool of its own, each through DecideBufferSize.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, ComPtr<IMemAllocator>& allocator);
    // Optional: stores the allocator decided, commits it when connecting while active.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Disconnect() override;
    HRESULT Active() override;   // commits the allocator
    HRESULT Inactive() override; // decommits it, which wakes a waiting GetDeliveryBuffer

    HRESULT CheckConnect(IPin* pPin) override;
    // Streaming threads deliver only into a connection both sides have completed.
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;

    // --- streaming thread
    HRESULT GetDeliveryBuffer(ComPtr<IMediaSample>& sample, const REFERENCE_TIME* pStart,
                              const REFERENCE_TIME* pEnd, uint32_t flags);
    // VFW_E_NOT_CONNECTED when unconnected; otherwise the downstream pin's result.
    // Safe against a concurrent Disconnect: that waits for the delivery to leave.
    HRESULT Deliver(IMediaSample* pSample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate);

    IMemAllocator* Allocator() const { return m_allocator.get(); }
    IMemInputPin* InputPin() const { return m_inputPin.load(std::memory_order_acquire); }

protected:
    void SetConnected(IPin* peer) override;

    ComPtr<IMemAllocator> m_allocator;
    std::atomic<IMemAllocator*> m_allocRaw{nullptr}; // what streaming threads read
    ComPtr<IMemInputPin> m_inputPinRef;
    std::atomic<IMemInputPin*> m_inputPin{nullptr};
    std::atomic<int> m_delivering{0};

    // A streaming thread delivering through this pin. Whatever the pin hands to the
    // thread (the downstream pin, the allocator in m_allocRaw) is read inside the scope
    // and only after target() was found set: Disconnect waits for the scopes to leave
    // before it lets these go.
    class DeliveryScope {
    public:
        explicit DeliveryScope(TBCBaseOutputPin* pin) : m_pin(pin) {
            m_pin->m_delivering.fetch_add(1, std::memory_order_seq_cst);
            m_target = m_pin->m_inputPin.load(std::memory_order_seq_cst);
        }
        ~DeliveryScope() {
            if (m_pin->m_delivering.fetch_sub(1, std::memory_order_seq_cst) == 1)
                m_pin->m_delivering.notify_all();
        }
        IMemInputPin* target() const { return m_target; }
        DeliveryScope(const DeliveryScope&) = delete;
        DeliveryScope& operator=(const DeliveryScope&) = delete;

    private:
        TBCBaseOutputPin* m_pin;
        IMemInputPin* m_target;
    };

private:
    void WaitDeliveriesLeft();
};

// ---------------------------------------------------------------- filters

class TBCBaseFilter : public virtual IBaseFilter {
public:
    TBCBaseFilter(const std::string& objectName, const CLSID& clsid);
    ~TBCBaseFilter() override;

    // --- IMediaFilter. Stop, Pause and Run run on the thread that changes the state, one
    // at a time (the state lock).
    // Stop: refuses samples from now on, decommits the output pools, waits until every
    // streaming thread has left the filter, then lets the pins go inactive and calls
    // OnStopped. Stopping a stopped filter does nothing. It holds no filter lock while it
    // waits, so OnStopRequested, the pins' Inactive and OnStopped run without it.
    HRESULT Stop() override;
    // From stopped: pins active (pools committed), then OnPaused(fromStopped).
    HRESULT Pause() override;
    // Pauses first when stopped; m_tStart := tStart.
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(uint32_t msTimeout, FILTER_STATE* pState) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(ComPtr<IReferenceClock>& clock) override;
    HRESULT GetClassID(CLSID* pClsid) override;

    // --- IBaseFilter
    HRESULT EnumPins(std::vector<ComPtr<IPin>>* pins) override;
    HRESULT FindPin(const std::string& id, ComPtr<IPin>& pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, const std::string& name) override;
    HRESULT QueryVendorInfo(std::string* info) override { return E_NOTIMPL; }

    // --- overrides
    // Required: the pins, in the filter's order. Pins that appear later (a tee's, a
    // multiplexer's) take the next index and keep it. User-interface thread.
    virtual int GetPinCount() = 0;
    virtual TBCBasePin* GetPin(int n) = 0;
    // Optional: after the pins went active (fromStopped) or on Run→Pause. State thread.
    virtual HRESULT OnPaused(bool fromStopped) { return S_OK; }
    // Optional: called right after the state became stopped and before waiting for the
    // streaming threads: wake anything the filter's own threads may wait on.
    virtual void OnStopRequested() {}
    // Optional: the filter has stopped (no streaming thread inside). State thread.
    virtual void OnStopped() {}

    // --- for filters and pins
    FILTER_STATE State() const { return m_state.load(std::memory_order_acquire); }
    bool IsStopped() const { return State() == State_Stopped; }
    // Clock time minus the stream start; E_FAIL without a clock. Any thread.
    HRESULT StreamTime(REFERENCE_TIME* pTime);
    REFERENCE_TIME StartTime() const { return m_tStart.load(std::memory_order_acquire); }
    IReferenceClock* Clock() const { return m_clockRaw.load(std::memory_order_acquire); }
    IFilterGraph* Graph() const { return m_graph; }
    const std::string& FilterName() const { return m_name; }
    const CLSID& ClassID() const { return m_clsid; }
    // Sends an event to the graph (any thread, never waits). S_FALSE outside a graph.
    HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);
    // The filter lock: connections, and Pause and Run. Never taken on a streaming thread.
    std::recursive_mutex& FilterLock() { return m_lock; }

    // A streaming thread inside the filter. Entering fails once the filter is stopped.
    class StreamingScope {
    public:
        explicit StreamingScope(TBCBaseFilter* f) : m_f(f), m_in(f->EnterStreaming()) {}
        ~StreamingScope() {
            if (m_in)
                m_f->LeaveStreaming();
        }
        explicit operator bool() const { return m_in; }
        StreamingScope(const StreamingScope&) = delete;
        StreamingScope& operator=(const StreamingScope&) = delete;

    private:
        TBCBaseFilter* m_f;
        bool m_in;
    };
    bool EnterStreaming();
    void LeaveStreaming();

protected:
    void WaitStreamingIdle();

    // One state change at a time; taken before the filter lock, never by a streaming thread.
    std::recursive_mutex m_stateLock;
    std::recursive_mutex m_lock;
    std::string m_objectName;
    CLSID m_clsid;
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    std::atomic<REFERENCE_TIME> m_tStart{0};
    ComPtr<IReferenceClock> m_clock, m_prevClock;
    std::atomic<IReferenceClock*> m_clockRaw{nullptr};
    IFilterGraph* m_graph = nullptr;               // not counted: the graph holds the filter
    std::atomic<IMediaEventSink*> m_sink{nullptr}; // read by NotifyEvent on any thread
    std::string m_name;
    std::atomic<int> m_streamers{0};
};

// Copies data length, times, media times, flags and attached type of src into dst, and
// the data itself when copyData (dst must be large enough). Streaming thread.
HRESULT CopySample(IMediaSample* src, IMediaSample* dst, bool copyData);

} // namespace ds
