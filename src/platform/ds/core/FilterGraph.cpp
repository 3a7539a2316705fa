// The filter graph: membership under unique names, direct and intelligent
// connection, state changes downstream first with one reference clock and stream
// start, chain removal, and events queued from any thread to the creating thread.
#include "platform/ds/core/FilterGraph.h"

#include "platform/ds/core/Clock.h"
#include "platform/ds/core/FilterRegistry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>

namespace ds {

// A null filter gives an empty list, so callers can pass the result of a failed lookup straight
// in.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    if (filter)
        filter->EnumPins(&pins);
    return pins;
}

// Pins whose direction query fails are left out, so the result can be shorter than the list of all
// pins.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> pins;
    for (auto& p : PinsOf(filter)) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir)
            pins.push_back(p);
    }
    return pins;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    if (!pin)
        return {};
    PIN_INFO info;
    pin->QueryPinInfo(&info);
    return info.pFilter;
}

// The empty string stands for both a null filter and one whose information cannot be read.
std::string NameOf(IBaseFilter* filter) {
    FILTER_INFO info;
    if (!filter || FAILED(filter->QueryFilterInfo(&info)))
        return {};
    return info.achName;
}

// Filters directly downstream of f (through its connected outputs).
static std::vector<ComPtr<IBaseFilter>> Downstream(IBaseFilter* f) {
    std::vector<ComPtr<IBaseFilter>> out;
    // Works per pin and does not remove duplicates: a filter reached through two outputs is listed
    // twice. The open-ended walk in RemoveChain therefore treats such a double link as a branch.
    for (auto& p : PinsOf(f, PINDIR_OUTPUT)) {
        ComPtr<IPin> peer;
        if (p->ConnectedTo(peer) == S_OK)
            if (auto owner = OwnerOf(peer))
                out.push_back(owner);
    }
    return out;
}

// Sorts by repeated passes: a filter moves to the result once none of its direct receivers is
// still waiting. For A feeding B feeding C, given as A, B, C, the first pass moves only C, the
// second B, the third A, so the order is C, B, A. Connections to filters outside the given list
// hold nothing back.
std::vector<ComPtr<IBaseFilter>> DownstreamFirst(const std::vector<ComPtr<IBaseFilter>>& filters) {
    std::vector<ComPtr<IBaseFilter>> order;
    std::vector<ComPtr<IBaseFilter>> left = filters;
    auto inList = [](const std::vector<ComPtr<IBaseFilter>>& v, IBaseFilter* f) {
        return std::any_of(v.begin(), v.end(),
                           [&](const auto& x) { return SameObject(x.get(), f); });
    };
    while (!left.empty()) {
        bool progressed = false;
        for (size_t i = 0; i < left.size();) {
            bool ready = true;
            for (auto& d : Downstream(left[i]))
                if (inList(left, d) && !inList(order, d)) {
                    ready = false;
                    break;
                }
            if (ready) {
                order.push_back(left[i]);
                // The next filter slides into position i, so i advances only in the other branch.
                left.erase(left.begin() + long(i));
                progressed = true;
            } else {
                ++i;
            }
        }
        if (!progressed) { // a cycle cannot be built by pins, but never spin
            order.insert(order.end(), left.begin(), left.end());
            break;
        }
    }
    return order;
}

void ReportHandlerFailure(int32_t code, const std::string& what) {
    std::fprintf(stderr, "graph event 0x%x: handler failed: %s\n", unsigned(code), what.c_str());
}

namespace {

// Qt hands a posted event to the receiving thread under a lock of its own, which
// ThreadSanitizer does not see (Qt is not built with it): tell it where the event
// changes hands, so that reading the event is not taken for a race.
void HandOver(QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(e);
#endif
    (void)e;
}
// The counterpart of HandOver. It must run before anything in the event is read, which is why
// GraphEventProxy::event calls it first.
void TakeOver(QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(e);
#endif
    (void)e;
}

class GraphEventProxy;

// Two locks divide the work. m_mutex covers membership, state and clock and stays held while
// filters are started and stopped; m_eventMutex covers the event ring and the list of aborts.
// Notify takes only m_eventMutex, so a streaming thread can report an event while another thread
// holds m_mutex and waits for it to stop. Where both are needed, as when Run calls NewRun, m_mutex
// is taken first; the reverse order could deadlock.
class FilterGraph : public IGraphBuilder,
                    public IMediaControl,
                    public IMediaFilter,
                    public IMediaEventEx,
                    public IMediaEventSink,
                    public IFilterChain {
public:
    FilterGraph();
    ~FilterGraph() override;

    // IFilterGraph / IGraphBuilder
    HRESULT AddFilter(IBaseFilter* pFilter, const std::string& name) override;
    HRESULT RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) override;
    HRESULT FindFilterByName(const std::string& name, ComPtr<IBaseFilter>& filter) override;
    HRESULT ConnectDirect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Reconnect(IPin* pPin) override { return ReconnectEx(pPin, nullptr); }
    HRESULT ReconnectEx(IPin* pPin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect(IPin* pPin) override;
    HRESULT SetDefaultSyncSource() override;
    HRESULT Connect(IPin* pOut, IPin* pIn) override;
    HRESULT Render(IPin* pOut) override;

    // IMediaControl / IMediaFilter
    HRESULT Run() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(uint32_t msTimeout, FILTER_STATE* pState) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(ComPtr<IReferenceClock>& clock) override;
    HRESULT GetClassID(CLSID* pClsid) override {
        *pClsid = CLSID_FilterGraph;
        return S_OK;
    }

    // IMediaEventEx / IMediaEventSink
    HRESULT SetEventHandler(GraphEventHandler handler) override;
    HRESULT SetFailureHandler(GraphFailureHandler handler) override;
    HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) override;

    // IFilterChain
    HRESULT RemoveChain(IBaseFilter* pStart, IBaseFilter* pEnd) override;

    void DeliverEvents();

private:
    struct Member {
        ComPtr<IBaseFilter> filter;
        std::string name;
    };
    std::vector<ComPtr<IBaseFilter>> Filters() const;
    bool Contains(IBaseFilter* f) const;
    std::string UniqueName(const std::string& base) const;
    void ApplyClock();
    void StopAll();
    HRESULT ConnectVia(IPin* pOut, IPin* pIn, int depth);
    HRESULT RunFrom(REFERENCE_TIME tStart);
    void NewRun();
    bool FirstAbortOfRun(HRESULT hr);
    void HandlerFailed(int32_t code, const std::string& what);

    // Recursive because locked methods call one another: Run calls SetDefaultSyncSource, which
    // calls Filters, and each of them locks.
    mutable std::recursive_mutex m_mutex;
    std::vector<Member> m_members;
    FILTER_STATE m_state = State_Stopped;
    ComPtr<IReferenceClock> m_clock;
    // True after SetSyncSource, even when it was given null. Run and Pause then leave the clock
    // alone instead of choosing a default.
    bool m_clockSet = false;
    // The clock time at which stream time is zero. Run moves it forward by the length of a pause.
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_pausedAt = 0;
    // The number of renderers in this run and how many EC_COMPLETE events have been counted so
    // far; DeliverEvents compares the two under m_mutex.
    int m_renderers = 0;
    int m_completed = 0;

    // Events: a fixed ring filled from any thread, drained on the creating thread. A
    // filter that an event carries is held by it until delivered or dropped.
    struct Event {
        int32_t code;
        intptr_t p1, p2;
        ComPtr<IBaseFilter> filter;
    };
    static constexpr size_t kRing = 256;
    std::mutex m_eventMutex;
    std::array<Event, kRing> m_ring{};
    // m_head is the oldest waiting event and m_count the number waiting; the next free slot
    // follows from the two.
    size_t m_head = 0, m_count = 0;
    // The HRESULTs of the EC_ERRORABORTs passed on in this run.
    std::array<HRESULT, 16> m_aborts{};
    size_t m_abortCount = 0;
    // True from the moment a wake event is posted until DeliverEvents begins, so a burst of
    // notifications costs one Qt event rather than one each.
    std::atomic<bool> m_wakePending{false};
    // Neither handler is guarded by a lock, so both must be set on the thread that runs
    // DeliverEvents.
    GraphEventHandler m_handler;
    GraphFailureHandler m_failureHandler;
    // Owned by the graph and deleted in its destructor. As a QObject it belongs to the thread that
    // created the graph, and that thread must run a Qt event loop for events to be delivered.
    GraphEventProxy* m_proxy;
};

class GraphEventProxy : public QObject {
public:
    static QEvent::Type Type() {
        // The static initialiser runs once even when several threads arrive together, which
        // matters because Notify asks for the type from any thread.
        static const int t = QEvent::registerEventType();
        return QEvent::Type(t);
    }
    explicit GraphEventProxy(FilterGraph* g) : m_graph(g) {}
    bool event(QEvent* e) override {
        TakeOver(e);
        if (e->type() != Type())
            return QObject::event(e);
        m_graph->DeliverEvents();
        return true;
    }

private:
    FilterGraph* m_graph;
};

FilterGraph::FilterGraph() : m_proxy(new GraphEventProxy(this)) {}

// Everything is stopped before any pin is disconnected, so no filter loses a connection while it
// is still streaming. The proxy is deleted last because a filter may still call Notify, which
// posts to it, while it is being taken down. Deleting a QObject also removes the events still
// posted to it.
FilterGraph::~FilterGraph() {
    StopAll();
    for (auto& m : m_members) {
        for (auto& p : PinsOf(m.filter)) {
            ComPtr<IPin> peer;
            if (p->ConnectedTo(peer) == S_OK) {
                p->Disconnect();
                peer->Disconnect();
            }
        }
        m.filter->SetSyncSource(nullptr);
        m.filter->JoinFilterGraph(nullptr, {});
    }
    m_members.clear();
    delete m_proxy;
}

// Returns a copy that holds references, so callers can loop over it while filters are added or
// removed.
std::vector<ComPtr<IBaseFilter>> FilterGraph::Filters() const {
    std::lock_guard lock(m_mutex);
    std::vector<ComPtr<IBaseFilter>> v;
    for (auto& m : m_members)
        v.push_back(m.filter);
    return v;
}

// Takes no lock itself; the caller must hold m_mutex. The same goes for UniqueName.
bool FilterGraph::Contains(IBaseFilter* f) const {
    return std::any_of(m_members.begin(), m_members.end(),
                       [&](const Member& m) { return SameObject(m.filter, f); });
}

// Tries the base as it is, then adds a number of at least four digits: if "Decoder" and "Decoder
// 0001" are taken, the result is "Decoder 0002". An empty base becomes "Filter 0001", never plain
// "Filter".
std::string FilterGraph::UniqueName(const std::string& base) const {
    auto taken = [&](const std::string& n) {
        return std::any_of(m_members.begin(), m_members.end(),
                           [&](const Member& m) { return m.name == n; });
    };
    if (!base.empty() && !taken(base))
        return base;
    for (int i = 1;; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " %04d", i);
        std::string n = (base.empty() ? std::string("Filter") : base) + suffix;
        if (!taken(n))
            return n;
    }
}

// The two kinds of name are treated differently. An empty name is replaced by the registered
// friendly name, or "Filter", and made unique; a name given by the caller is never altered, so a
// duplicate is refused.
HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, const std::string& name) {
    if (!pFilter)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (Contains(pFilter))
        return E_INVALIDARG;
    std::string n = name;
    if (n.empty()) {
        CLSID clsid;
        std::string base = "Filter";
        if (SUCCEEDED(pFilter->GetClassID(&clsid)))
            if (auto reg = FindRegisteredFilter(clsid))
                base = reg->friendlyName;
        n = UniqueName(base);
    } else if (std::any_of(m_members.begin(), m_members.end(),
                           [&](const Member& m) { return m.name == n; })) {
        return VFW_E_DUPLICATE_NAME;
    }
    // The filter joins before it is listed, so a refusal leaves the membership unchanged.
    const HRESULT hr = pFilter->JoinFilterGraph(this, n);
    if (FAILED(hr))
        return hr;
    m_members.push_back({pFilter, n});
    // A filter added after the clock was chosen would otherwise have none until the clock is next
    // applied.
    if (m_clock)
        pFilter->SetSyncSource(m_clock);
    return S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_members.begin(), m_members.end(),
                           [&](const Member& m) { return SameObject(m.filter, pFilter); });
    if (it == m_members.end())
        return VFW_E_NOT_FOUND;
    // Keeps the filter alive to the end of the method, since the entry erased below may hold the
    // last reference.
    ComPtr<IBaseFilter> keep = it->filter;
    keep->Stop();
    for (auto& p : PinsOf(keep)) {
        ComPtr<IPin> peer;
        if (p->ConnectedTo(peer) != S_OK)
            continue;
        PIN_DIRECTION dir;
        p->QueryDirection(&dir);
        // The output side first: its streaming thread stops delivering before the
        // input side forgets the connection.
        if (dir == PINDIR_OUTPUT) {
            p->Disconnect();
            peer->Disconnect();
        } else {
            peer->Disconnect();
            p->Disconnect();
        }
    }
    keep->SetSyncSource(nullptr);
    keep->JoinFilterGraph(nullptr, {});
    // Looked up again rather than reusing the iterator: the lock is recursive, so a call back into
    // the graph from the filter or its pins could have changed the list meanwhile.
    m_members.erase(std::find_if(m_members.begin(), m_members.end(),
                                 [&](const Member& m) { return SameObject(m.filter, pFilter); }));
    return S_OK;
}

HRESULT FilterGraph::EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) {
    if (!filters)
        return E_POINTER;
    *filters = Filters();
    return S_OK;
}

HRESULT FilterGraph::FindFilterByName(const std::string& name, ComPtr<IBaseFilter>& filter) {
    std::lock_guard lock(m_mutex);
    for (auto& m : m_members)
        if (m.name == name) {
            filter = m.filter;
            return S_OK;
        }
    filter = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) {
    if (!pOut || !pIn)
        return E_POINTER;
    PIN_DIRECTION dOut, dIn;
    pOut->QueryDirection(&dOut);
    pIn->QueryDirection(&dIn);
    if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return pOut->Connect(pIn, pmt);
}

// Accepts either end of the connection and works out which is the output. When the new connection
// fails, it tries to restore the old one, first with its former type and then with no type given.
// The caller still gets the result of the first attempt, so a failure code does not mean that the
// pins are now apart.
HRESULT FilterGraph::ReconnectEx(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    if (!pPin)
        return E_POINTER;
    ComPtr<IPin> peer;
    if (pPin->ConnectedTo(peer) != S_OK)
        return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    pPin->QueryDirection(&dir);
    ComPtr<IPin> out = dir == PINDIR_OUTPUT ? ComPtr<IPin>(pPin) : peer;
    ComPtr<IPin> in = dir == PINDIR_OUTPUT ? peer : ComPtr<IPin>(pPin);
    AM_MEDIA_TYPE old;
    // Read before disconnecting, while the connection still has a type to report.
    out->ConnectionMediaType(&old);
    out->Disconnect();
    in->Disconnect();
    const HRESULT hr = out->Connect(in, pmt);
    if (hr != S_OK && out->Connect(in, &old) != S_OK)
        out->Connect(in, nullptr);
    return hr;
}

HRESULT FilterGraph::Disconnect(IPin* pPin) {
    if (!pPin)
        return E_POINTER;
    return pPin->Disconnect();
}

HRESULT FilterGraph::Connect(IPin* pOut, IPin* pIn) {
    std::lock_guard lock(m_mutex);
    const HRESULT hr = ConnectDirect(pOut, pIn, nullptr);
    // These results are final: putting another filter between the pins would not change them.
    if (hr == S_OK || hr == E_POINTER || hr == VFW_E_INVALID_DIRECTION ||
        hr == VFW_E_ALREADY_CONNECTED)
        return hr;
    ComPtr<IPin> peer;
    if (pIn->ConnectedTo(peer) == S_OK)
        return VFW_E_ALREADY_CONNECTED;
    // A depth of 2 allows at most two filters between the pins: the first search adds one, its
    // nested search adds a second, and the next level is refused at depth 0.
    return ConnectVia(pOut, pIn, 2) == S_OK ? S_OK : VFW_E_CANNOT_CONNECT;
}

// An empty list on either side means nothing is known, and counts as a match. GUID_NULL in a
// registration is a wildcard for that half only, so a null minor type accepts every subtype of the
// given major type.
static bool Accepts(const FilterRegistration& reg, const std::vector<AM_MEDIA_TYPE>& types) {
    if (types.empty() || reg.inputTypes.empty())
        return true;
    for (auto& t : types)
        for (auto& r : reg.inputTypes)
            if ((r.clsMajorType == GUID_NULL || r.clsMajorType == t.majortype) &&
                (r.clsMinorType == GUID_NULL || r.clsMinorType == t.subtype))
                return true;
    return false;
}

// Tries each suitable registered filter in turn: adds it, connects pOut to it, then tries to reach
// pIn from its outputs, directly or through a further filter. The caller must hold m_mutex.
HRESULT FilterGraph::ConnectVia(IPin* pOut, IPin* pIn, int depth) {
    if (depth <= 0)
        return VFW_E_CANNOT_CONNECT;
    std::vector<AM_MEDIA_TYPE> types;
    pOut->EnumMediaTypes(&types);
    CLSID from = GUID_NULL;
    if (auto owner = OwnerOf(pOut))
        owner->GetClassID(&from);
    for (const FilterRegistration& reg : RegisteredFilters()) {
        // Filters without output types are renderers and cannot stand between two pins. Skipping
        // the class that owns pOut keeps a filter from being chained behind another of its own
        // kind.
        if (reg.merit <= MERIT_DO_NOT_USE || reg.outputTypes.empty() || !reg.create ||
            reg.clsid == from)
            continue;
        if (!Accepts(reg, types))
            continue;
        ComPtr<IBaseFilter> f = reg.create();
        if (!f || FAILED(AddFilter(f, UniqueName(reg.friendlyName))))
            continue;
        bool done = false;
        for (auto& fin : PinsOf(f, PINDIR_INPUT)) {
            if (ConnectDirect(pOut, fin, nullptr) != S_OK)
                continue;
            for (auto& fout : PinsOf(f, PINDIR_OUTPUT)) {
                if (ConnectDirect(fout, pIn, nullptr) == S_OK ||
                    ConnectVia(fout, pIn, depth - 1) == S_OK) {
                    done = true;
                    break;
                }
            }
            // pOut is now connected to this input, so the candidate's other inputs cannot be
            // tried.
            break;
        }
        if (done)
            return S_OK;
        // This also disconnects pOut, leaving it free for the next candidate.
        RemoveFilter(f);
    }
    return VFW_E_CANNOT_CONNECT;
}

// Considers only registrations with input types and no output types. It goes through Connect
// rather than ConnectDirect, so up to two converting filters may be put in front of the renderer.
// The first renderer that connects is kept and the others are removed again.
HRESULT FilterGraph::Render(IPin* pOut) {
    if (!pOut)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    std::vector<AM_MEDIA_TYPE> types;
    pOut->EnumMediaTypes(&types);
    for (const FilterRegistration& reg : RegisteredFilters()) {
        if (reg.merit <= MERIT_DO_NOT_USE || !reg.outputTypes.empty() || reg.inputTypes.empty() ||
            !reg.create)
            continue;
        ComPtr<IBaseFilter> f = reg.create();
        if (!f || FAILED(AddFilter(f, UniqueName(reg.friendlyName))))
            continue;
        auto ins = PinsOf(f, PINDIR_INPUT);
        if (!ins.empty() && Connect(pOut, ins[0]) == S_OK)
            return S_OK;
        RemoveFilter(f);
    }
    return VFW_E_CANNOT_RENDER;
}

void FilterGraph::ApplyClock() {
    for (auto& f : Filters())
        f->SetSyncSource(m_clock);
}

HRESULT FilterGraph::SetDefaultSyncSource() {
    std::lock_guard lock(m_mutex);
    // Back to automatic choice: the next Run picks again, so a renderer added later can supply the
    // clock.
    m_clockSet = false;
    // A renderer's clock (the sound renderer's), else the system clock: a capture
    // filter that happens to offer a clock does not drive the graph.
    ComPtr<IReferenceClock> chosen;
    // The first filter without output pins that offers a clock wins, in the order in which filters
    // were added.
    for (auto& f : Filters())
        if (PinsOf(f, PINDIR_OUTPUT).empty() && (chosen = query<IReferenceClock>(f)))
            break;
    m_clock = chosen ? chosen : SystemClock();
    ApplyClock();
    return S_OK;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* pClock) {
    std::lock_guard lock(m_mutex);
    m_clockSet = true;
    m_clock = pClock;
    ApplyClock();
    return S_OK;
}

HRESULT FilterGraph::GetSyncSource(ComPtr<IReferenceClock>& clock) {
    std::lock_guard lock(m_mutex);
    clock = m_clock;
    return S_OK;
}

// Downstream filters stop first, as is usual in DirectShow, so that a delivery blocked in a
// renderer is released before the filter feeding it has to end its streaming thread.
void FilterGraph::StopAll() {
    for (auto& f : DownstreamFirst(Filters()))
        f->Stop();
}

// Works out the stream start from the state. Started at 1000, paused at 1500 and run again at
// 1800, the start becomes 1000 + 300 = 1300, so stream time resumes at 500, where it was paused.
// On a graph that is already running the start stays as it was.
HRESULT FilterGraph::Run() {
    std::lock_guard lock(m_mutex);
    if (!m_clockSet)
        SetDefaultSyncSource();
    REFERENCE_TIME now = 0;
    if (m_clock)
        m_clock->GetTime(&now);
    REFERENCE_TIME tStart = m_tStart;
    if (m_state == State_Stopped)
        tStart = now;
    else if (m_state == State_Paused)
        tStart += now - m_pausedAt; // paused time does not count as stream time
    return RunFrom(tStart);
}

HRESULT FilterGraph::Run(REFERENCE_TIME tStart) {
    std::lock_guard lock(m_mutex);
    if (!m_clockSet)
        SetDefaultSyncSource();
    return RunFrom(tStart);
}

// Lets a failure that was already passed on in the last run be reported again in the next one.
void FilterGraph::NewRun() {
    std::lock_guard lock(m_eventMutex);
    m_abortCount = 0;
}

HRESULT FilterGraph::RunFrom(REFERENCE_TIME tStart) {
    const auto order = DownstreamFirst(Filters());
    const bool fromStopped = m_state == State_Stopped;
    if (fromStopped)
        NewRun();
    for (auto& f : order) {
        FILTER_STATE st;
        f->GetState(0, &st);
        // Calling Run on a running graph therefore starts only the filters that are not yet
        // running, with the same stream start as the others.
        if (st == State_Running)
            continue;
        const HRESULT hr = f->Run(tStart);
        if (FAILED(hr)) {
            // A failed start from stopped is undone completely. From paused or running, the
            // filters started so far are left as they are and the graph keeps its state.
            if (fromStopped) {
                StopAll();
                m_state = State_Stopped;
            }
            return hr;
        }
    }
    if (fromStopped) {
        // Renderers: filters with inputs and no outputs; all report before EC_COMPLETE.
        m_renderers = 0;
        for (auto& f : order)
            if (PinsOf(f, PINDIR_OUTPUT).empty() && !PinsOf(f, PINDIR_INPUT).empty())
                ++m_renderers;
        // An EC_COMPLETE sent while filters are still starting is only queued. DeliverEvents
        // counts it under m_mutex, which Run holds until after this reset.
        m_completed = 0;
    }
    m_tStart = tStart;
    m_state = State_Running;
    return S_OK;
}

HRESULT FilterGraph::Pause() {
    std::lock_guard lock(m_mutex);
    if (!m_clockSet && m_state == State_Stopped)
        SetDefaultSyncSource();
    if (m_clock)
        m_clock->GetTime(&m_pausedAt);
    if (m_state == State_Stopped) {
        // Stream time begins at this pause, so a later Run, which adds the paused time, arrives at
        // its own current time as the start.
        m_tStart = m_pausedAt;
        NewRun();
    }
    for (auto& f : DownstreamFirst(Filters())) {
        const HRESULT hr = f->Pause();
        if (FAILED(hr)) {
            if (m_state == State_Stopped)
                StopAll();
            return hr;
        }
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT FilterGraph::Stop() {
    std::lock_guard lock(m_mutex);
    StopAll();
    m_state = State_Stopped;
    return S_OK;
}

// Answers from the graph's own record; the timeout is ignored and no filter is asked.
HRESULT FilterGraph::GetState(uint32_t, FILTER_STATE* pState) {
    if (!pState)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    *pState = m_state;
    return S_OK;
}

HRESULT FilterGraph::RemoveChain(IBaseFilter* pStart, IBaseFilter* pEnd) {
    if (!pStart)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (!Contains(pStart) || (pEnd && !Contains(pEnd)))
        return VFW_E_NOT_IN_GRAPH;
    std::vector<ComPtr<IBaseFilter>> chain;
    if (pEnd) {
        // The path of downstream connections from pStart to pEnd.
        std::function<bool(IBaseFilter*)> walk = [&](IBaseFilter* f) {
            // The chain is the path being explored: a dead end is popped again, so on success it
            // holds just the filters from pStart to pEnd. The length check below bounds the
            // recursion.
            chain.push_back(f);
            if (SameObject(f, pEnd))
                return true;
            if (chain.size() <= m_members.size())
                for (auto& d : Downstream(f))
                    if (walk(d))
                        return true;
            chain.pop_back();
            return false;
        };
        if (!walk(pStart))
            return VFW_E_NOT_FOUND;
    } else {
        // Without an end, the chain follows single connections and stops at a filter with no
        // receiver or several. For A feeding B, which feeds C and D, A and B are removed while C
        // and D stay.
        for (ComPtr<IBaseFilter> f = pStart; f && chain.size() <= m_members.size();) {
            chain.push_back(f);
            auto next = Downstream(f);
            f = next.size() == 1 ? next[0] : nullptr;
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        RemoveFilter(*it);
    return S_OK;
}

HRESULT FilterGraph::SetEventHandler(GraphEventHandler handler) {
    m_handler = std::move(handler);
    return S_OK;
}

HRESULT FilterGraph::SetFailureHandler(GraphFailureHandler handler) {
    m_failureHandler = std::move(handler);
    return S_OK;
}

// Under m_eventMutex.
bool FilterGraph::FirstAbortOfRun(HRESULT hr) {
    // Searches only the entries in use; the rest are zero or left over from an earlier run.
    const auto end = m_aborts.begin() + long(m_abortCount);
    if (std::find(m_aborts.begin(), end, hr) != end)
        return false;
    // Once the list is full, a further new failure code is not remembered and is passed on each
    // time it is reported.
    if (m_abortCount < m_aborts.size())
        m_aborts[m_abortCount++] = hr;
    return true;
}

HRESULT FilterGraph::Notify(int32_t code, intptr_t param1, intptr_t param2) {
    {
        std::lock_guard lock(m_eventMutex);
        if (code == EC_ERRORABORT && !FirstAbortOfRun(HRESULT(param1)))
            return S_FALSE; // the same failure, told by another filter on its path
        if (m_count == kRing)
            return E_OUTOFMEMORY; // the handler is far behind: drop rather than wait
        // The slot wraps round: with m_head at 250 and 10 events waiting, it is 260 % 256 = 4.
        Event& e = m_ring[(m_head + m_count) % kRing];
        e = {code, param1, param2, nullptr};
        // The filter calls from inside itself: it is alive now, and the event keeps it so.
        if (code == EC_DEVICE_LOST && param1)
            e.filter = reinterpret_cast<IBaseFilter*>(param1);
        ++m_count;
    }
    if (!m_wakePending.exchange(true)) {
        auto* wake = new QEvent(GraphEventProxy::Type());
        HandOver(wake);
        // Posted after m_eventMutex is released. postEvent may be called from any thread and takes
        // ownership of the event.
        QCoreApplication::postEvent(m_proxy, wake);
    }
    return S_OK;
}

void FilterGraph::DeliverEvents() {
    // Cleared before draining, not after: an event queued just after the ring was found empty then
    // posts a new wake. Cleared afterwards, such an event could wait until something else arrived.
    // The cost is an occasional wake with nothing to deliver.
    m_wakePending = false;
    for (;;) {
        Event e;
        {
            std::lock_guard lock(m_eventMutex);
            if (m_count == 0)
                return;
            // Taken out under the lock but handled outside it, so filters can queue more events
            // while the handler runs. The local copy keeps any filter it carries alive until the
            // handler has returned.
            e = std::move(m_ring[m_head]);
            m_head = (m_head + 1) % kRing;
            --m_count;
        }
        if (e.code == EC_COMPLETE) {
            std::lock_guard lock(m_mutex);
            // With three renderers the first two completions are swallowed and the third reaches
            // the handler. The lock ends with this block, so the handler is called without it.
            if (++m_completed < m_renderers)
                continue;
        }
        // A copy: the handler may detach itself.
        GraphEventHandler h = m_handler;
        if (!h)
            continue;
        // No exception goes back into the event loop (it cannot handle one): the failure
        // is told to the program, and the events queued after this one still arrive.
        try {
            h(e.code, e.p1, e.p2);
        } catch (const std::exception& x) {
            HandlerFailed(e.code, x.what());
        } catch (...) {
            HandlerFailed(e.code, "unknown exception");
        }
    }
}

// Exceptions from the failure handler are caught as well and end on stderr with both messages, so
// the original failure is not lost.
void FilterGraph::HandlerFailed(int32_t code, const std::string& what) {
    GraphFailureHandler h = m_failureHandler;
    if (!h) {
        ReportHandlerFailure(code, what);
        return;
    }
    try {
        h(code, what);
    } catch (const std::exception& x) {
        ReportHandlerFailure(code, what + "; then the failure handler: " + x.what());
    } catch (...) {
        ReportHandlerFailure(code, what + "; then the failure handler failed too");
    }
}

} // namespace

// Call it on the thread that is to receive the events, since the graph's proxy is created here and
// belongs to that thread.
ComPtr<IGraphBuilder> CreateFilterGraph() {
    return ComPtr<IGraphBuilder>(new FilterGraph());
}

} // namespace ds
