// The capture-graph builder on small graphs, the device enumerator with its
// monikers, and the graph and filter components.
#include "TestFilters.h"

#include <gtest/gtest.h>

using namespace ds;
using namespace coretest;
using harness::SinkFilter;
using harness::SourceFilter;

namespace {

// A filter with two inputs and three outputs, the second output a capture pin that
// offers interleaved DV; it answers IAMStreamConfig on the filter for the search.
class Multi : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        // Both inputs accept every media type, so whether a link into this filter succeeds is
        // decided by the other side.
        In(Multi* f, std::string n) : TBCBaseInputPin("in", f, n) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    };
    class Out : public TBCBaseOutputPin {
    public:
        Out(Multi* f, std::string n, GUID major) : TBCBaseOutputPin("out", f, n), m_major(major) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            // A foreign major type is refused with S_FALSE, which is no error code but still
            // counts as a refusal, because only an exact S_OK accepts. Subtype and format are not
            // looked at.
            return mt->majortype == m_major ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override {
            if (pos != 0)
                return VFW_S_NO_MORE_ITEMS;
            *mt = m_major == MEDIATYPE_Audio ? MakePcmType(8000, 1, 8) : Rgb24();
            // The major type is overwritten last, so the capture pin offers MEDIATYPE_Interleaved
            // while its other fields come from Rgb24(). That is enough for searches by major type,
            // and the pin's own check passes it.
            mt->majortype = m_major;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            // Works on a copy of the proposed properties and changes only the buffer size, so the
            // count and alignment asked for by the caller stay in force.
            ALLOCATOR_PROPERTIES r = *p, act;
            r.cbBuffer = 64;
            return a->SetProperties(&r, &act);
        }
        GUID m_major;
    };
    // The order of the pins matters: the tests pick them by position within a direction. Outputs
    // 0, 1 and 2 are "video", "capture" and "audio", and inputs 0 and 1 are "in0" and "in1".
    Multi() : TBCBaseFilter("multi", GUID_NULL) {
        pins.push_back(std::make_unique<In>(this, "in0"));
        pins.push_back(std::make_unique<In>(this, "in1"));
        pins.push_back(std::make_unique<Out>(this, "video", MEDIATYPE_Video));
        pins.push_back(std::make_unique<Out>(this, "capture", MEDIATYPE_Interleaved));
        // Applies to the pin pushed last, so it has to stay directly after the "capture" pin. The
        // other pins get no category here.
        pins.back()->SetCategory(PIN_CATEGORY_CAPTURE);
        pins.push_back(std::make_unique<Out>(this, "audio", MEDIATYPE_Audio));
    }
    int GetPinCount() override { return int(pins.size()); }
    TBCBasePin* GetPin(int n) override {
        // The range is tested before the cast to size_t, so a negative index yields nullptr
        // instead of a huge subscript.
        return n >= 0 && n < GetPinCount() ? pins[size_t(n)].get() : nullptr;
    }
    // The filter owns its pins, and GetPin hands out borrowed pointers. Growing the vector moves
    // the unique_ptrs, not the pins, so those pointers stay valid.
    std::vector<std::unique_ptr<TBCBasePin>> pins;
};

// Stands for an upstream crossbar: anything with an interface of its own.
class Marker : public virtual IUnknown {
public:
    // Tells the tests which of several filters carrying this interface a search has found.
    virtual int Id() = 0;
};
// An in-place filter that also answers for Marker. Two of them with different ids can sit on
// either side of a device.
class MarkedInPlace : public InPlace, public Marker {
public:
    explicit MarkedInPlace(int id) : m_id(id) {}
    int Id() override { return m_id; }
    int m_id;
};

} // namespace

TEST(CaptureGraphBuilder, FindPinByDirectionCategoryTypeAndConnection) {
    auto g = CreateFilterGraph();
    auto b = CreateCaptureGraphBuilder();
    b->SetFiltergraph(g);
    ComPtr<Multi> m(new Multi());
    g->AddFilter(m, "multi");
    // One search and its expected pin. num counts from zero among the pins that pass the other
    // criteria, so output 2 with no filter is "audio", while audio output 0 is that same pin.
    struct Case {
        PIN_DIRECTION dir;
        const GUID* category;
        const GUID* type;
        bool unconnected;
        int num;
        const char* expected; // nullptr: none
    } cases[] = {
        {PINDIR_OUTPUT, nullptr, nullptr, false, 0, "video"},
        {PINDIR_OUTPUT, nullptr, nullptr, false, 2, "audio"},
        {PINDIR_OUTPUT, nullptr, nullptr, false, 3, nullptr},
        {PINDIR_INPUT, nullptr, nullptr, false, 1, "in1"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, false, 0, "capture"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, false, 0, nullptr},
        {PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, false, 0, "audio"},
        {PINDIR_OUTPUT, nullptr, &MEDIATYPE_Interleaved, false, 0, "capture"},
    };
    for (const Case& c : cases) {
        ComPtr<IPin> pin;
        const HRESULT hr =
            b->FindPin(m.get(), c.dir, c.category, c.type, c.unconnected, c.num, pin);
        // A search without a match must fail and also leave the result empty. The continue keeps
        // the QueryId below from being called on a null pin.
        if (!c.expected) {
            EXPECT_EQ(hr, E_FAIL) << c.num;
            EXPECT_FALSE(pin);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << c.expected;
        std::string id;
        pin->QueryId(&id);
        EXPECT_EQ(id, c.expected);
    }
    // Unconnected only: once "video" is connected the first free output is "capture".
    ComPtr<SinkFilter> sink(new SinkFilter());
    g->AddFilter(sink, "sink");
    ASSERT_EQ(g->ConnectDirect(PinsOf(m, PINDIR_OUTPUT)[0], sink->Input(), nullptr), S_OK);
    ComPtr<IPin> pin;
    // "video" is still output 0 of the filter, but the unconnected flag takes it out of the count,
    // so index 0 moves on to "capture".
    ASSERT_EQ(b->FindPin(m.get(), PINDIR_OUTPUT, nullptr, nullptr, true, 0, pin), S_OK);
    std::string id;
    pin->QueryId(&id);
    EXPECT_EQ(id, "capture");
}

TEST(CaptureGraphBuilder, RenderStreamGoesThroughTheIntermediateFilter) {
    auto g = CreateFilterGraph();
    auto b = CreateCaptureGraphBuilder();
    b->SetFiltergraph(g);
    ComPtr<Multi> m(new Multi());
    ComPtr<InPlace> mid(new InPlace());
    ComPtr<SinkFilter> sink(new SinkFilter());
    g->AddFilter(m, "multi");
    g->AddFilter(mid, "mid");
    g->AddFilter(sink, "sink");
    // One call makes two links, from the audio output of m to mid and from mid to sink. The type
    // selects the third output even though two free ones come before it.
    ASSERT_EQ(b->RenderStream(nullptr, &MEDIATYPE_Audio, m.get(), mid, sink), S_OK);
    // The audio type seen at the sink shows that it travelled through mid, as the sink has no
    // direct link to m.
    EXPECT_EQ(sink->ConnectedType().majortype, MEDIATYPE_Audio);
    EXPECT_TRUE(mid->Input()->IsConnected());
    // A filter as source with no type: its first free output.
    ComPtr<SinkFilter> sink2(new SinkFilter());
    g->AddFilter(sink2, "sink2");
    // The audio output is taken by the first call, leaving "video" and "capture" free. The first
    // of these in pin order is used, so the sink ends up with a video type.
    ASSERT_EQ(b->RenderStream(nullptr, nullptr, m.get(), nullptr, sink2), S_OK);
    EXPECT_EQ(sink2->ConnectedType().majortype, MEDIATYPE_Video);
}

TEST(CaptureGraphBuilder, FindInterfaceOnTheFilterUpstreamAndDownstream) {
    auto g = CreateFilterGraph();
    auto b = CreateCaptureGraphBuilder();
    b->SetFiltergraph(g);
    ComPtr<SourceFilter> src(new SourceFilter(Rgb24()));
    ComPtr<MarkedInPlace> upstream(new MarkedInPlace(1));
    ComPtr<Multi> device(new Multi());
    ComPtr<MarkedInPlace> downstream(new MarkedInPlace(2));
    // Only the first element spells out its pair type, and the braces after it convert to the same
    // type. This brings ComPtrs of different classes down to plain IBaseFilter pointers for one
    // loop.
    for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{src, "src"},
                        {upstream, "up"},
                        {device, "dev"},
                        {downstream, "down"}})
        g->AddFilter(f, n);
    // The finished chain is src, upstream, device input "in0", then device output "capture",
    // downstream. Every search below starts from a filter in it, and only the two MarkedInPlace
    // filters declare Marker.
    g->ConnectDirect(src->Output(), upstream->Input(), nullptr);
    g->ConnectDirect(upstream->Output(), PinsOf(device, PINDIR_INPUT)[0], nullptr);
    AM_MEDIA_TYPE dv;
    dv.majortype = MEDIATYPE_Interleaved;
    dv.subtype = MEDIASUBTYPE_dvsd;
    dv.formattype = FORMAT_DvInfo;
    // Output 1 is the capture pin. Its check compares the major type alone, so this DV type passes
    // although the pin itself proposes other details.
    ASSERT_EQ(g->ConnectDirect(PinsOf(device, PINDIR_OUTPUT)[1], downstream->Input(), &dv), S_OK);
    ComPtr<Marker> found;
    // With the capture category: the pin, the filter, then upstream first.
    ASSERT_EQ(b->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, device, found), S_OK);
    EXPECT_EQ(found->Id(), 1);
    // found still holds the upstream filter from the search before, so reading id 2 also shows
    // that the result was replaced.
    ASSERT_EQ(b->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, device, found), S_OK);
    EXPECT_EQ(found->Id(), 2);
    ASSERT_EQ(b->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, device, found), S_OK);
    EXPECT_EQ(found->Id(), 1);
    // The filter itself is not searched by the one-way walks.
    EXPECT_EQ(b->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, upstream, found), E_NOINTERFACE);
    ComPtr<IMemInputPin> pinIface;
    EXPECT_EQ(b->FindInterface(nullptr, nullptr, device, pinIface), S_OK);
    // A category must first match a pin. The device has no preview pin, so the search ends with
    // E_FAIL and not E_NOINTERFACE, even though both neighbours offer a Marker.
    EXPECT_EQ(b->FindInterface(&PIN_CATEGORY_PREVIEW, nullptr, device, found), E_FAIL);
}

TEST(CaptureGraphBuilder, SetOutputFileNameUsesTheRegisteredWriter) {
    auto g = CreateFilterGraph();
    auto b = CreateCaptureGraphBuilder();
    b->SetFiltergraph(g);
    const GUID kType{0x7E5700AA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xAA}};
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    // Must run before the writer is registered: it shows that a file type without a writer is
    // refused.
    EXPECT_EQ(b->SetOutputFileName(&kType, "/tmp/x.test", mux, sink), VFW_E_UNKNOWN_FILE_TYPE);
    std::string seen;
    // The writer creates the multiplexer, adds it to the graph under a name of its choice and
    // hands it back through m. Its HRESULT is what AddFilter returned. The file sink argument is
    // left alone, so this writer supplies none.
    RegisterOutputWriter(kType, [&](IGraphBuilder* graph, const std::string& name,
                                    ComPtr<IBaseFilter>& m, ComPtr<IFileSinkFilter>&) {
        seen = name;
        m = new InPlace();
        return graph->AddFilter(m, "Mux");
    });
    ASSERT_EQ(b->SetOutputFileName(&kType, "/tmp/x.test", mux, sink), S_OK);
    EXPECT_EQ(seen, "/tmp/x.test");
    ComPtr<IBaseFilter> inGraph;
    EXPECT_EQ(g->FindFilterByName("Mux", inGraph), S_OK);
    // The caller must receive the very filter that sits in the graph, not a second instance.
    EXPECT_TRUE(SameObject(inGraph, mux));
}

TEST(DeviceEnumerator, ListsRegisteredFiltersAndDriverDevicesWithStableMonikers) {
    const CLSID kA{0x7E570020, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x20}};
    FilterRegistration reg;
    reg.clsid = kA;
    reg.friendlyName = "Test compressor";
    reg.categories = {CLSID_VideoCompressorCategory};
    // Builds a new filter on every call, which is what lets two bindings be compared for being
    // different objects.
    reg.create = [] { return ComPtr<IBaseFilter>(new InPlace()); };
    RegisterFilter(reg);
    int cams = 2;
    // The provider captures cams by reference and builds its list when called, so changing cams
    // later changes what the next enumeration reports.
    const int token =
        RegisterDeviceProvider(CLSID_VideoCompressorCategory, [&](std::vector<DeviceEntry>& out) {
            for (int i = 0; i < cams; ++i) {
                DeviceEntry e;
                e.friendlyName = "Cam " + std::to_string(i);
                // The display name is the device's identity: comparing monikers and looking them
                // up again both follow it.
                e.displayName = "@device:test:cam" + std::to_string(i);
                e.clsid = kSourceClsid;
                e.properties = {{"DevicePath", "/dev/cam" + std::to_string(i)}};
                e.create = [] { return ComPtr<IBaseFilter>(new InPlace()); };
                out.push_back(e);
            }
        });
    auto devEnum = CreateSystemDeviceEnum();
    std::vector<ComPtr<IMoniker>> first, second;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoCompressorCategory, &first, 0), S_OK);
    // One registered filter plus two cameras makes three. The filter comes first, so the cameras
    // are at positions 1 and 2.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(FriendlyNameOf(first[0]), "Test compressor");
    EXPECT_EQ(ClsidOf(first[0]), kA);
    EXPECT_EQ(FriendlyNameOf(first[2]), "Cam 1");
    ComPtr<IPropertyBag> bag;
    first[1]->BindToStorage(bag);
    std::string path;
    EXPECT_EQ(bag->Read("DevicePath", &path), S_OK);
    EXPECT_EQ(path, "/dev/cam0");
    // An unknown property is reported as a failure, so callers can tell it from a property that
    // was read.
    EXPECT_EQ(bag->Read("Nothing", &path), E_FAIL);
    // A second enumeration gives equal monikers for the same devices, and new objects.
    cams = 1;
    devEnum->CreateClassEnumerator(CLSID_VideoCompressorCategory, &second, 0);
    // One filter plus one camera. second[1] is "Cam 0", the same device as first[1], while
    // first[2] names the camera that has gone.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[1]->IsEqual(second[1]), S_OK);
    EXPECT_EQ(first[2]->IsEqual(second[1]), S_FALSE);
    ComPtr<IBaseFilter> f1, f2;
    // A moniker from the earlier enumeration still binds after the list has been built anew.
    ASSERT_EQ(first[1]->BindToObject(f1), S_OK);
    ASSERT_EQ(second[1]->BindToObject(f2), S_OK);
    EXPECT_FALSE(SameObject(f1, f2));
    std::string display;
    first[0]->GetDisplayName(&display);
    // A display name leads back to an equal moniker for a registered filter and, in the next
    // check, for a device reported by a provider.
    EXPECT_EQ(MonikerFromDisplayName(display)->IsEqual(first[0]), S_OK);
    EXPECT_EQ(MonikerFromDisplayName("@device:test:cam0")->IsEqual(first[1]), S_OK);
    // An unknown name gives an empty pointer, so a caller has to test the result before using it.
    EXPECT_FALSE(MonikerFromDisplayName("@device:test:cam9"));
    std::vector<ComPtr<IMoniker>> none;
    // An empty category is answered with S_FALSE, which SUCCEEDED would accept. Code that needs a
    // device must compare with S_OK or look at the list.
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &none, 0), S_FALSE);
    // The provider refers to the local cams, so it has to be gone before this test returns.
    UnregisterDeviceProvider(token);
    UnregisterFilter(kA);
}

TEST(Components, FilterJoinsAndLeavesUnderItsNameAndKeepsOneInstance) {
    const CLSID kB{0x7E570021, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x21}};
    FilterRegistration reg;
    reg.clsid = kB;
    reg.friendlyName = "Test tee";
    reg.create = [] { return ComPtr<IBaseFilter>(new InPlace()); };
    RegisterFilter(reg);
    TFilterGraph fg;
    fg.SetActive(true);
    // The component names double as the filter names inside the graph, as the lookup of
    // "infdecvideo" below relies on.
    TFilter a("infdecvideo"), b("infdecaudio");
    ASSERT_TRUE(a.BindClsid(kB));
    ASSERT_TRUE(b.BindClsid(kB));
    ASSERT_TRUE(a.SetFilterGraph(&fg));
    ASSERT_TRUE(b.SetFilterGraph(&fg));
    EXPECT_FALSE(SameObject(a.Filter(), b.Filter()))
        << "two components bound alike hold two instances";
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(fg.Graph()->FindFilterByName("infdecvideo", found), S_OK);
    // Holding a reference keeps the first instance alive to the end of the test. Without it a new
    // filter could be given the same address, and the inequality check after rebinding would mean
    // nothing.
    ComPtr<IBaseFilter> instance = a.Filter();
    // Leaving the graph removes the filter from it, but the component keeps its instance and
    // brings the same one back when it joins again.
    ASSERT_TRUE(a.SetFilterGraph(nullptr));
    EXPECT_EQ(fg.Graph()->FindFilterByName("infdecvideo", found), VFW_E_NOT_FOUND);
    ASSERT_TRUE(a.SetFilterGraph(&fg));
    EXPECT_EQ(a.Filter(), instance.get()) << "the instance is kept until the component is rebound";
    // Rebinding has two effects even with an unchanged class id: the component leaves its graph,
    // and its next filter is a new instance.
    a.BindClsid(kB);
    EXPECT_EQ(a.FilterGraph(), nullptr);
    EXPECT_NE(a.Filter(), instance.get());
    // Clearing the graph lets the components leave it.
    fg.ClearGraph();
    // b never left by itself. Clearing the graph must reset the component's own link too, or it
    // would go on pointing at a graph that no longer holds its filter.
    EXPECT_EQ(b.FilterGraph(), nullptr);
    std::vector<ComPtr<IBaseFilter>> left;
    fg.Graph()->EnumFilters(&left);
    EXPECT_TRUE(left.empty());
    // The second argument restricts the class to a category. The null renderer is no video input
    // device, so the binding is refused.
    EXPECT_FALSE(TFilter("x").BindClsid(CLSID_NullRenderer, CLSID_VideoInputDeviceCategory));
    UnregisterFilter(kB);
}

TEST(Components, GraphEventsReachTheirHandlers) {
    TFilterGraph fg;
    fg.SetActive(true);
    ComPtr<InPlace> f(new InPlace());
    fg.Graph()->AddFilter(f, "f");
    HRESULT aborted = S_OK;
    IBaseFilter* lost = nullptr;
    fg.OnGraphErrorAbort = [&](HRESULT hr) { aborted = hr; };
    fg.OnGraphDeviceLost = [&](IBaseFilter* d, bool) { lost = d; };
    f->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    // The event parameter carries the filter as an integer. The cast to IBaseFilter must come
    // first, because with several base classes that address can differ from the address of the
    // InPlace object, and the handler is given an IBaseFilter pointer.
    f->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(f.get())),
                   0);
    // Events are queued for the user-interface thread, so both handlers run only here and the
    // checks must follow it.
    harness::ProcessEvents();
    EXPECT_EQ(aborted, E_FAIL);
    EXPECT_EQ(lost, static_cast<IBaseFilter*>(f.get()));
    // Neither the reported abort nor the lost device keeps the graph from being started again.
    EXPECT_TRUE(fg.Play());
    EXPECT_EQ(fg.State(), State_Running);
    EXPECT_TRUE(fg.Stop());
}
