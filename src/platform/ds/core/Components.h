// Graph and filter components of the capture engine: TFilterGraph holds one graph
// with its capture-graph builder and brings its events to handlers; TFilter is bound
// to a moniker (a device or a registered filter), creates its filter from it when
// first needed and joins or leaves a graph under its own name. User-interface thread.
#pragma once

#include "platform/ds/core/Interfaces.h"

#include <functional>
#include <string>
#include <vector>

namespace ds {

class TFilter;

enum TGraphMode { gmNormal, gmCapture };

class TFilterGraph {
public:
    explicit TFilterGraph(std::string name = "FilterGraph");
    ~TFilterGraph();
    TFilterGraph(const TFilterGraph&) = delete;
    TFilterGraph& operator=(const TFilterGraph&) = delete;

    std::string Name;
    TGraphMode Mode = gmCapture;
    bool AutoCreate = true;
    bool GraphEdit = false;
    bool LinearVolume = true; // Volume in 0..10000 rather than hundredths of dB

    // Creating makes the graph (and, in capture mode, its builder); deactivating
    // stops and clears it and lets every component leave it.
    void SetActive(bool active);
    bool Active() const { return m_graph != nullptr; }

    IGraphBuilder* Graph() const { return m_graph.get(); }
    ICaptureGraphBuilder2* CaptureGraph() const { return m_builder.get(); }
    template <class T>
    ComPtr<T> query() const {
        return ds::query<T>(static_cast<IUnknown*>(m_graph.get()));
    }

    bool Play(); // runs the graph; true when it could be told to run
    bool Pause();
    bool Stop();
    FILTER_STATE State() const;
    // Removes every filter; the components in the graph leave it.
    void ClearGraph();

    // Volume of the sound renderers of the graph. With LinearVolume, 0 (silence) to
    // 10000 (full), mapped to 2000·log10(v/10000) hundredths of dB; else -10000..0.
    void SetVolume(int volume);
    int Volume() const { return m_volume; }

    // Event handlers, called on the user-interface thread; attach or detach any time.
    std::function<void()> OnGraphComplete;
    std::function<void(HRESULT)> OnGraphErrorAbort;
    std::function<void(IBaseFilter* device, bool back)> OnGraphDeviceLost;
    std::function<void(int32_t code, intptr_t param1, intptr_t param2)> OnDSEvent;
    // One of the handlers above threw while handling `code`: what() of its exception.
    // Without it the failure is written to standard error.
    std::function<void(int32_t code, const std::string& what)> OnHandlerFailure;

private:
    friend class TFilter;
    void Attach(TFilter* f);
    void Detach(TFilter* f);
    void HandleEvent(int32_t code, intptr_t p1, intptr_t p2);

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<ICaptureGraphBuilder2> m_builder;
    std::vector<TFilter*> m_members;
    int m_volume = 10000;
};

class TFilter {
public:
    explicit TFilter(std::string name);
    virtual ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    std::string Name;

    // Binding: a new binding releases the instance made from the previous one (it
    // leaves its graph first). One instance is kept until the component is rebound.
    void BindMoniker(ComPtr<IMoniker> moniker);
    bool BindClsid(const CLSID& clsid, const GUID& category = CLSID_LegacyAmFilterCategory);
    // Binding to a filter object made elsewhere (the program's own filters).
    void BindFilter(ComPtr<IBaseFilter> filter);
    void Unbind();
    IMoniker* Moniker() const { return m_moniker.get(); }

    // Joins graph under Name (creating the filter when needed), or leaves the current
    // graph with nullptr. False when the filter cannot be made or added.
    virtual bool SetFilterGraph(TFilterGraph* graph);
    TFilterGraph* FilterGraph() const { return m_graph; }

    // The filter, made from the binding on first use; empty when unbound or it fails.
    IBaseFilter* Filter();
    template <class T>
    ComPtr<T> query() {
        return ds::query<T>(static_cast<IUnknown*>(Filter()));
    }

protected:
    friend class TFilterGraph;
    void LeftGraph() { m_graph = nullptr; }

    ComPtr<IMoniker> m_moniker;
    ComPtr<IBaseFilter> m_filter;
    TFilterGraph* m_graph = nullptr;
};

// Component of the system sample grabber with the type it wants, applied each time
// it joins a graph.
class TSampleGrabber : public TFilter {
public:
    explicit TSampleGrabber(std::string name);
    AM_MEDIA_TYPE MediaType;
    ComPtr<ISampleGrabber> Grabber() { return query<ISampleGrabber>(); }
    bool SetFilterGraph(TFilterGraph* graph) override;
};

} // namespace ds
