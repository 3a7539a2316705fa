// The graph and filter components: graph life and events, moniker binding and graph
// membership under the component's name.
#include "platform/ds/core/Components.h"

#include "platform/ds/core/CaptureGraphBuilder.h"
#include "platform/ds/core/FilterGraph.h"
#include "platform/ds/core/FilterRegistry.h"

#include <algorithm>
#include <cmath>

namespace ds {

// Keeps each component in step with the filter it stands for: the filter is made from its binding
// when first needed, added to the graph, and only then recorded as a member, so the graph can make
// its members let go before it disappears. TFilter::SetFilterGraph is the one path for joining and
// leaving, and deactivation, rebinding and destruction all go through it. The playback calls ask
// the graph for its control interface and return false when there is none. Events come in through
// the handler installed on activation and go out to the public callbacks.
TFilterGraph::TFilterGraph(std::string name) : Name(std::move(name)) {}

// Members hold a plain pointer to this object, so they must leave before it goes.
TFilterGraph::~TFilterGraph() {
    SetActive(false);
}

void TFilterGraph::SetActive(bool active) {
    if (active == Active())
        return;
    if (active) {
        m_graph = CreateFilterGraph();
        if (Mode == gmCapture) {
            m_builder = CreateCaptureGraphBuilder();
            m_builder->SetFiltergraph(m_graph);
        }
        if (auto events = query<IMediaEventEx>()) {
            events->SetEventHandler(
                [this](int32_t c, intptr_t p1, intptr_t p2) { HandleEvent(c, p1, p2); });
            events->SetFailureHandler([this](int32_t code, const std::string& what) {
                if (auto h = OnHandlerFailure)
                    h(code, what);
                else
                    ReportHandlerFailure(code, what);
            });
        }
        return;
    }
    // The order matters: streaming stops before filters are removed, and members leave while
    // m_graph still exists, because TFilter removes its filter through it. The event handlers
    // capture this, so they are taken off before the graph is released.
    Stop();
    ClearGraph();
    if (auto events = query<IMediaEventEx>()) {
        events->SetEventHandler(nullptr);
        events->SetFailureHandler(nullptr);
    }
    m_builder = nullptr;
    m_graph = nullptr;
}

bool TFilterGraph::Play() {
    if (!Active() && AutoCreate)
        SetActive(true);
    auto control = query<IMediaControl>();
    return control && SUCCEEDED(control->Run());
}

bool TFilterGraph::Pause() {
    auto control = query<IMediaControl>();
    return control && SUCCEEDED(control->Pause());
}

bool TFilterGraph::Stop() {
    auto control = query<IMediaControl>();
    return control && SUCCEEDED(control->Stop());
}

FILTER_STATE TFilterGraph::State() const {
    FILTER_STATE st = State_Stopped;
    if (auto control = query<IMediaControl>())
        control->GetState(0, &st);
    return st;
}

void TFilterGraph::ClearGraph() {
    if (!m_graph)
        return;
    // Walks a copy, because leaving calls Detach, which erases from m_members during the loop.
    for (TFilter* f : std::vector<TFilter*>(m_members))
        f->SetFilterGraph(nullptr);
    std::vector<ComPtr<IBaseFilter>> filters;
    m_graph->EnumFilters(&filters);
    for (auto& f : DownstreamFirst(filters))
        m_graph->RemoveFilter(f);
}

void TFilterGraph::SetVolume(int volume) {
    m_volume = volume;
    int32_t db;
    if (LinearVolume) {
        const int v = std::clamp(volume, 0, 10000);
        // Zero is handled apart because its logarithm is minus infinity. For example 10000 gives
        // 0, 5000 gives -602 and 1 gives -8000.
        db = v == 0 ? -10000 : int32_t(std::lround(2000.0 * std::log10(v / 10000.0)));
    } else {
        db = std::clamp(volume, -10000, 0);
    }
    if (!m_graph)
        return;
    std::vector<ComPtr<IBaseFilter>> filters;
    m_graph->EnumFilters(&filters);
    for (auto& f : filters)
        if (auto audio = ds::query<IBasicAudio>(f))
            audio->put_Volume(std::max(db, -10000));
}

void TFilterGraph::Attach(TFilter* f) {
    if (std::find(m_members.begin(), m_members.end(), f) == m_members.end())
        m_members.push_back(f);
}

void TFilterGraph::Detach(TFilter* f) {
    std::erase(m_members, f);
}

void TFilterGraph::HandleEvent(int32_t code, intptr_t p1, intptr_t p2) {
    // Copies: a handler may replace itself or the others.
    if (auto h = OnDSEvent)
        h(code, p1, p2);
    switch (code) {
    case EC_COMPLETE:
        if (auto h = OnGraphComplete)
            h();
        break;
    case EC_ERRORABORT:
        if (auto h = OnGraphErrorAbort)
            h(HRESULT(p1));
        break;
    case EC_DEVICE_LOST:
        if (auto h = OnGraphDeviceLost)
            h(reinterpret_cast<IBaseFilter*>(p1), p2 != 0);
        break;
    default:
        break;
    }
}

TFilter::TFilter(std::string name) : Name(std::move(name)) {}

TFilter::~TFilter() {
    SetFilterGraph(nullptr);
}

void TFilter::BindMoniker(ComPtr<IMoniker> moniker) {
    // Leaves first, while m_filter is still set: once it is cleared, SetFilterGraph could no
    // longer take the old filter out of the graph.
    SetFilterGraph(nullptr);
    m_filter = nullptr;
    m_moniker = std::move(moniker);
}

bool TFilter::BindClsid(const CLSID& clsid, const GUID& category) {
    // A failed lookup returns before anything changes, so the previous binding stays.
    auto m = MonikerForFilter(clsid, category);
    if (!m)
        return false;
    BindMoniker(m);
    return true;
}

void TFilter::BindFilter(ComPtr<IBaseFilter> filter) {
    SetFilterGraph(nullptr);
    m_moniker = nullptr;
    m_filter = std::move(filter);
}

void TFilter::Unbind() {
    SetFilterGraph(nullptr);
    m_moniker = nullptr;
    m_filter = nullptr;
}

IBaseFilter* TFilter::Filter() {
    if (!m_filter && m_moniker)
        m_moniker->BindToObject(m_filter);
    return m_filter.get();
}

bool TFilter::SetFilterGraph(TFilterGraph* graph) {
    if (graph == m_graph)
        return true;
    // The old graph is left before the new one is tried, so a failure further down leaves the
    // component in no graph at all.
    if (m_graph) {
        if (m_graph->Graph() && m_filter)
            m_graph->Graph()->RemoveFilter(m_filter);
        m_graph->Detach(this);
        m_graph = nullptr;
    }
    if (!graph)
        return true;
    if (!graph->Active()) {
        if (!graph->AutoCreate)
            return false;
        graph->SetActive(true);
    }
    IBaseFilter* f = Filter();
    if (!f || FAILED(graph->Graph()->AddFilter(f, Name)))
        return false;
    graph->Attach(this);
    m_graph = graph;
    return true;
}

TSampleGrabber::TSampleGrabber(std::string name) : TFilter(std::move(name)) {}

bool TSampleGrabber::SetFilterGraph(TFilterGraph* graph) {
    // Binds the system grabber only when nothing was bound, so a binding chosen by the caller is
    // kept.
    if (graph && !m_moniker && !m_filter)
        BindClsid(CLSID_SampleGrabber);
    if (!TFilter::SetFilterGraph(graph))
        return false;
    // Also reached when the component is already in this graph, so calling again with the same
    // graph applies a changed MediaType.
    if (graph)
        if (auto g = Grabber())
            g->SetMediaType(&MediaType);
    return true;
}

} // namespace ds
