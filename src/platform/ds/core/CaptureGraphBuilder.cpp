// The capture-graph builder: pin search by direction, category and type, stream
// rendering through an intermediate filter, output writers by container subtype,
// and the interface search around a filter.
#include "platform/ds/core/CaptureGraphBuilder.h"

#include "platform/ds/core/FilterGraph.h"

#include <map>
#include <mutex>
#include <set>

namespace ds {

namespace {

// Builds capture chains on a graph and searches around filters. FindPin is the base step:
// RenderStream uses it to choose the pins it joins, and FindInterfaceWith uses it to choose the
// pin a category search starts from, with Walk following the connections beyond. The graph must be
// set before rendering or opening an output file. The table of output writers is shared by every
// builder and is touched only under this mutex.
std::mutex& writersMutex() {
    static std::mutex m;
    return m;
}
// Built on first use, so a writer may be registered even while other static objects are being
// initialised. The caller holds writersMutex while using the returned reference.
std::map<GUID, OutputWriterFactory>& writers() {
    static std::map<GUID, OutputWriterFactory> w;
    return w;
}

bool PinMatches(IPin* p, PIN_DIRECTION dir, const GUID* pCategory, const GUID* pType,
                bool unconnected) {
    PIN_DIRECTION d;
    if (FAILED(p->QueryDirection(&d)) || d != dir)
        return false;
    // Only an exact S_OK counts, so a pin that reports no category never matches a category
    // search.
    if (pCategory) {
        GUID c;
        if (p->QueryCategory(&c) != S_OK || c != *pCategory)
            return false;
    }
    ComPtr<IPin> peer;
    const bool connected = p->ConnectedTo(peer) == S_OK;
    if (unconnected && connected)
        return false;
    // A connected pin is judged by its agreed type alone, an unconnected one by whatever it
    // offers; one offering no types fails. Only the major type is compared.
    if (pType) {
        if (connected) {
            AM_MEDIA_TYPE mt;
            p->ConnectionMediaType(&mt);
            if (mt.majortype != *pType)
                return false;
        } else {
            std::vector<AM_MEDIA_TYPE> types;
            p->EnumMediaTypes(&types);
            bool any = false;
            for (auto& t : types)
                any = any || t.majortype == *pType;
            if (!any)
                return false;
        }
    }
    return true;
}

class CaptureGraphBuilder : public ICaptureGraphBuilder2 {
public:
    HRESULT SetFiltergraph(IGraphBuilder* pGraph) override {
        // The graph can be set once; a second call is refused even with the same graph.
        if (m_graph)
            return E_UNEXPECTED;
        m_graph = pGraph;
        return S_OK;
    }
    HRESULT GetFiltergraph(ComPtr<IGraphBuilder>& graph) override {
        graph = m_graph;
        return m_graph ? S_OK : E_UNEXPECTED;
    }

    HRESULT SetOutputFileName(const GUID* pType, const std::string& fileName,
                              ComPtr<IBaseFilter>& mux, ComPtr<IFileSinkFilter>& sink) override {
        mux = nullptr;
        sink = nullptr;
        if (!pType)
            return E_POINTER;
        if (!m_graph)
            return E_UNEXPECTED;
        // The factory is copied under the lock and called after it is released, so a slow factory
        // blocks nobody and one that registers a writer itself does not deadlock on the mutex.
        OutputWriterFactory factory;
        {
            std::lock_guard lock(writersMutex());
            auto it = writers().find(*pType);
            if (it != writers().end())
                factory = it->second;
        }
        if (!factory)
            return VFW_E_UNKNOWN_FILE_TYPE;
        return factory(m_graph, fileName, mux, sink);
    }

    HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION dir, const GUID* pCategory, const GUID* pType,
                    bool unconnected, int num, ComPtr<IPin>& pin) override {
        pin = nullptr;
        if (auto p = query<IPin>(pSource)) {
            // A single pin counts as a list of one, so any num other than 0 fails.
            if (num == 0 && PinMatches(p, dir, pCategory, pType, unconnected)) {
                pin = p;
                return S_OK;
            }
            return E_FAIL;
        }
        auto f = query<IBaseFilter>(pSource);
        if (!f)
            return E_INVALIDARG;
        int k = 0;
        // k advances only on a match, because && skips k++ otherwise. With num 1 and pins input,
        // output A, output B, an output search leaves k at 0 for the input, passes A at 0 and
        // returns B at 1.
        for (auto& p : PinsOf(f))
            if (PinMatches(p, dir, pCategory, pType, unconnected) && k++ == num) {
                pin = p;
                return S_OK;
            }
        return E_FAIL;
    }

    HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                         IBaseFilter* pIntermediate, IBaseFilter* pSink) override {
        if (!pSource)
            return E_POINTER;
        if (!m_graph)
            return E_UNEXPECTED;
        ComPtr<IPin> out;
        // A pin passed as the source is used as it is; category and type only select among the
        // pins of a filter.
        if (auto p = query<IPin>(pSource)) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d != PINDIR_OUTPUT)
                return VFW_E_INVALID_DIRECTION;
            out = p;
        } else if (FAILED(FindPin(pSource, PINDIR_OUTPUT, pCategory, pType, true, 0, out))) {
            return VFW_E_NOT_FOUND;
        }
        if (pIntermediate) {
            ComPtr<IPin> in;
            if (FAILED(FindPin(pIntermediate, PINDIR_INPUT, nullptr, nullptr, true, 0, in)))
                return VFW_E_NOT_FOUND;
            const HRESULT hr = m_graph->Connect(out, in);
            if (FAILED(hr))
                return hr;
            // From here the stream continues from the intermediate filter's first free output.
            // Having none is success when no sink was asked for: the stream simply ends in that
            // filter.
            if (FAILED(FindPin(pIntermediate, PINDIR_OUTPUT, nullptr, nullptr, true, 0, out)))
                return pSink ? VFW_E_NOT_FOUND : S_OK;
        }
        if (!pSink)
            return m_graph->Render(out);
        ComPtr<IPin> in;
        if (FAILED(FindPin(pSink, PINDIR_INPUT, nullptr, nullptr, true, 0, in)))
            return VFW_E_NOT_FOUND;
        return m_graph->Connect(out, in);
    }

    HRESULT FindInterfaceWith(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                              const std::function<ComPtr<IUnknown>(IUnknown*)>& accept,
                              ComPtr<IUnknown>& found) override {
        found = nullptr;
        if (!pFilter)
            return E_POINTER;
        // Stores what accept returned, so found is null again after each miss and holds the result
        // on the first hit, which ends the search.
        auto check = [&](IUnknown* u) {
            if (!u)
                return false;
            found = accept(u);
            return found != nullptr;
        };
        auto checkFilter = [&](IBaseFilter* f) {
            if (check(f))
                return true;
            for (auto& p : PinsOf(f))
                if (check(p))
                    return true;
            return false;
        };
        // The two direction-only searches leave out pFilter and its own pins, since Walk never
        // visits its start.
        const bool upOnly = pCategory && *pCategory == LOOK_UPSTREAM_ONLY;
        const bool downOnly = pCategory && *pCategory == LOOK_DOWNSTREAM_ONLY;
        if (upOnly)
            return Walk(pFilter, PINDIR_INPUT, checkFilter) ? S_OK : E_NOINTERFACE;
        if (downOnly)
            return Walk(pFilter, PINDIR_OUTPUT, checkFilter) ? S_OK : E_NOINTERFACE;
        if (pCategory) {
            ComPtr<IPin> pin;
            // Outputs are preferred to inputs, and connected pins qualify too. No matching pin
            // gives E_FAIL, as distinct from E_NOINTERFACE for a search that found nothing.
            if (FAILED(FindPin(pFilter, PINDIR_OUTPUT, pCategory, pType, false, 0, pin)) &&
                FAILED(FindPin(pFilter, PINDIR_INPUT, pCategory, pType, false, 0, pin)))
                return E_FAIL;
            if (check(pin) || check(pFilter))
                return S_OK;
            if (Walk(pFilter, PINDIR_INPUT, checkFilter))
                return S_OK;
            // Only the branch behind the chosen pin is followed, so with an output pin the
            // filter's other outputs are not searched. The neighbour is checked explicitly because
            // Walk skips its start.
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(peer) == S_OK) {
                auto next = OwnerOf(peer);
                if (checkFilter(next) || Walk(next, PINDIR_OUTPUT, checkFilter))
                    return S_OK;
            }
            return E_NOINTERFACE;
        }
        if (checkFilter(pFilter) || Walk(pFilter, PINDIR_INPUT, checkFilter) ||
            Walk(pFilter, PINDIR_OUTPUT, checkFilter))
            return S_OK;
        return E_NOINTERFACE;
    }

private:
    // Breadth-first through the connections on the dir side (inputs: upstream),
    // the start filter excluded.
    template <class F>
    static bool Walk(IBaseFilter* start, PIN_DIRECTION dir, F&& visit) {
        std::vector<ComPtr<IBaseFilter>> queue{start};
        // Keyed by the address of the whole object, since pointers to different interfaces of one
        // filter may differ. Two branches that meet again in one filter therefore visit it once,
        // and a loop cannot run forever.
        std::set<void*> seen{dynamic_cast<void*>(start)};
        // Indexed because push_back inside the loop may reallocate the queue and would invalidate
        // iterators.
        for (size_t i = 0; i < queue.size(); ++i) {
            for (auto& p : PinsOf(queue[i], dir)) {
                ComPtr<IPin> peer;
                if (p->ConnectedTo(peer) != S_OK)
                    continue;
                auto f = OwnerOf(peer);
                if (!f || !seen.insert(dynamic_cast<void*>(f.get())).second)
                    continue;
                if (visit(f))
                    return true;
                queue.push_back(f);
            }
        }
        return false;
    }

    ComPtr<IGraphBuilder> m_graph;
};

} // namespace

ComPtr<ICaptureGraphBuilder2> CreateCaptureGraphBuilder() {
    return new CaptureGraphBuilder();
}

void RegisterOutputWriter(const GUID& subtype, OutputWriterFactory factory) {
    std::lock_guard lock(writersMutex());
    // Registering a subtype again replaces its earlier factory.
    writers()[subtype] = std::move(factory);
}

} // namespace ds
