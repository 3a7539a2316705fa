// Test devices and stand-ins of the system filters (see FakeGraph.h).
#include "FakeGraph.h"

#include "platform/ds/devices/virtual/VirtualDVFrames.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/DVVideoDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace ds;
using ds::virt::DVTapeScript;
using ds::virt::VirtualDVFrames;

namespace fake {

// Replaces capture hardware and system filters by in-process ones, so that whole graphs can be
// built and run in tests. plug and unplug edit a locked registry; the providers set up by
// installer read it at each enumeration and hand out factories that build a Source with one Stream
// per pin. The other filters take the class ids of system ones not yet registered. Tests steer
// them through the globals here, and examine the result with filterNames, chainFrom and
// freeOutputs.
std::atomic<IBaseFilter*> refusingColour{nullptr};
// Each format given to AcmOut::SetFormat, in call order, refused ones included. It grows until a
// test clears it.
std::vector<AM_MEDIA_TYPE> acmFormats;
// When true, SetFormat still records the format but answers that it is invalid.
bool acmRefuses = false;
// Total of sound samples received by all audio renderers since the process began. Nothing resets
// it, so a test should compare two readings. It is atomic because samples arrive on streaming
// threads.
static std::atomic<int> g_audioFrames{0};

int audioFrames() {
    return g_audioFrames.load();
}

namespace {

constexpr CLSID CLSID_FakeDevice{
    0x5A1D0001, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr CLSID CLSID_FakeVideoRenderer{
    0x5A1D0001, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

// DV and audio return at once; the rest of the function deals with video alone.
AM_MEDIA_TYPE typeOf(const PinSpec& p, int pairs) {
    switch (p.kind) {
    case PinSpec::DV:
        return MakeDvInterleavedType(true, p.audioRate, pairs);
    case PinSpec::Audio:
        return MakePcmType(uint32_t(p.audioRate), 2, 16);
    case PinSpec::Video:
        break;
    }
    AM_MEDIA_TYPE mt = MakeVideoType(p.subtype, p.width, p.height, p.frameDuration);
    // YUY2 packs a pixel in two bytes, so depth, compression code and sizes are rewritten to
    // agree: 720x576 gives 829440 bytes.
    if (p.subtype == MEDIASUBTYPE_YUY2 && mt.VideoInfo()) {
        mt.VideoInfo()->bmiHeader.biBitCount = 16;
        mt.VideoInfo()->bmiHeader.biCompression = MakeFourCC('Y', 'U', 'Y', '2');
        mt.VideoInfo()->bmiHeader.biSizeImage = uint32_t(p.width * p.height * 2);
        mt.lSampleSize = uint32_t(p.width * p.height * 2);
    }
    // Only the format tag changes; the format block stays as it was built.
    if (!p.videoInfo)
        mt.formattype = FORMAT_VideoInfo2;
    return mt;
}

// Gives the bytes of one sample. Buffer allocation and filling both use it, so the two cannot
// disagree.
int32_t sizeOf(const AM_MEDIA_TYPE& mt, const PinSpec& p) {
    if (p.kind == PinSpec::DV)
        return 144000;
    // One twenty-fifth of a second of 16-bit stereo, at 4 bytes per sampling point: 48000 / 25 * 4
    // = 7680.
    if (p.kind == PinSpec::Audio)
        return p.audioRate / 25 * 4;
    // Never below three bytes a pixel, so a YUY2 stream gets room for an RGB24 picture of the same
    // size.
    return std::max<int32_t>(int32_t(mt.lSampleSize), p.width * p.height * 3);
}

class Source;

class Stream : public TBCSourceStream {
public:
    Stream(TBCSource* f, const PinSpec& spec, int pairs)
        : TBCSourceStream("fake stream", f, spec.kind == PinSpec::Audio ? "Audio" : "Capture"),
          spec_(spec), type_(typeOf(spec, pairs)) {
        SetCategory(spec.category);
        // frames_ stays null for the other kinds, and FillBuffer relies on that to choose between
        // a DV frame and a plain fill.
        if (spec.kind == PinSpec::DV) {
            DVTapeScript script;
            script.audioRate = spec.audioRate;
            script.pictureLoop = 2;
            frames_ = std::make_unique<VirtualDVFrames>(script);
        }
    }
    // Compares the major type and subtype alone; size, rate and format block may differ from the
    // offered type.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return pmt && pmt->majortype == type_.majortype && pmt->subtype == type_.subtype
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers a single type, at position 0.
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        // Raises the request but never lowers it: 1 buffer becomes 4, while 10 stay 10.
        props->cBuffers = std::max(props->cBuffers, 4);
        props->cbBuffer = std::max(props->cbBuffer, sizeOf(type_, spec_));
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(props, &actual);
    }
    // Prepares the DV frames on the streaming thread before the first sample. After a stop and
    // restart prepared() is true and the work is not repeated.
    HRESULT OnThreadCreate() override {
        if (frames_ && !frames_->prepared())
            frames_->prepare();
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // A light pace keeps the tests' graphs from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        const int32_t n = std::min(s->GetSize(), sizeOf(type_, spec_));
        // The DV frame is written straight into the sample, which counts on the size asked for in
        // DecideBufferSize. Otherwise each byte takes the low byte of the position, so successive
        // samples differ and the value returns to 0 at position 256.
        if (frames_)
            frames_->render(position_, data);
        else
            std::memset(data, int(position_ & 0xFF), size_t(n));
        s->SetActualDataLength(n);
        // In units of 100 ns, a sample lasts 400000, or 40 ms: position 3 starts at 1200000, which
        // is 120 ms. With a pause of only 5 ms between samples, stream time can run well ahead of
        // real time.
        const REFERENCE_TIME start = position_ * 400000, stop = start + 400000;
        s->SetTime(&start, &stop);
        s->SetSyncPoint(true);
        // Not reset anywhere in the class, so the times go on rising after a restart.
        ++position_;
        return S_OK;
    }

private:
    PinSpec spec_;
    AM_MEDIA_TYPE type_;
    std::unique_ptr<VirtualDVFrames> frames_;
    int64_t position_ = 0;
};

class Source : public TBCSource {
public:
    // Creates the pins in the order of the specification, which is also the order in which a graph
    // finds them.
    explicit Source(const DeviceSpec& spec) : TBCSource("fake device", CLSID_FakeDevice) {
        for (const PinSpec& p : spec.pins)
            AddStream(std::make_unique<Stream>(this, p, spec.dvAudioPairs));
    }
};

class TransportSource : public Source, public IAMExtTransport, public IAMExtDevice {
public:
    using Source::Source;
    // Any mode is accepted and simply handed back by get_Mode; no tape movement is simulated, and
    // the streams do not look at it.
    HRESULT put_Mode(int32_t m) override {
        mode = m;
        return S_OK;
    }
    HRESULT get_Mode(int32_t* m) override {
        *m = mode;
        return S_OK;
    }
    // The device type is the one capability known, and it answers as a camera.
    HRESULT GetCapability(int32_t cap, int32_t* value, double*) override {
        if (cap != ED_DEVTYPE)
            return E_NOTIMPL;
        *value = ED_DEVTYPE_CAMERA;
        return S_OK;
    }
    int32_t mode = ED_MODE_STOP;
};

// ---- infinite pin tee
class Tee : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        explicit In(Tee* t) : TBCBaseInputPin("tee in", t, "Input"), tee_(t) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        // Passes the same sample, without a copy, to each connected output. The results of Deliver
        // are not used, so a branch that refuses does not deprive the others. Outside streaming
        // the scope is false and the sample is turned away.
        HRESULT Receive(IMediaSample* s) override {
            TBCBaseFilter::StreamingScope scope(tee_);
            if (!scope)
                return VFW_E_WRONG_STATE;
            for (auto& o : tee_->outs_)
                if (o->IsConnected())
                    o->Deliver(s);
            return S_OK;
        }
        Tee* tee_;
    };
    class Out : public TBCBaseOutputPin {
    public:
        Out(Tee* t, int n)
            : TBCBaseOutputPin("tee out", t, "Output" + std::to_string(n)), tee_(t) {}
        // An output takes the input's current major type and subtype, so the input has to be
        // connected first; until then each type is refused.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
            return tee_->in_.IsConnected() && pmt &&
                           pmt->majortype == tee_->in_.CurrentMediaType().majortype &&
                           pmt->subtype == tee_->in_.CurrentMediaType().subtype
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
            if (position < 0)
                return E_INVALIDARG;
            if (position > 0 || !tee_->in_.IsConnected())
                return VFW_S_NO_MORE_ITEMS;
            *pmt = tee_->in_.CurrentMediaType();
            return S_OK;
        }
        // Sized like the input's pool, as downstream filters that copy it expect.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
            ALLOCATOR_PROPERTIES in;
            if (IMemAllocator* ia = tee_->in_.Allocator();
                ia && SUCCEEDED(ia->GetProperties(&in))) {
                props->cBuffers = std::max(props->cBuffers, in.cBuffers);
                props->cbBuffer = std::max(props->cbBuffer, in.cbBuffer);
            }
            // Covers an input without an allocator, where nothing above has raised the request:
            // the pool still asks for at least one buffer of one byte.
            props->cBuffers = std::max(props->cBuffers, 1);
            props->cbBuffer = std::max(props->cbBuffer, 1);
            ALLOCATOR_PROPERTIES actual;
            return a->SetProperties(props, &actual);
        }
        // A successful connection uses up the free output, so another is added; a failed one
        // leaves the list as it is.
        HRESULT CompleteConnect(IPin* p) override {
            const HRESULT hr = TBCBaseOutputPin::CompleteConnect(p);
            if (SUCCEEDED(hr))
                tee_->keepOneFree();
            return hr;
        }
        Tee* tee_;
    };

    Tee() : TBCBaseFilter("tee", CLSID_InfTee), in_(this) { keepOneFree(); }
    int GetPinCount() override { return 1 + int(outs_.size()); }
    // Pin 0 is the input and the outputs follow. With two outputs, 1 and 2 are valid and 3 gives
    // null.
    TBCBasePin* GetPin(int n) override {
        if (n == 0)
            return &in_;
        return n - 1 < int(outs_.size()) ? outs_[size_t(n - 1)].get() : nullptr;
    }
    // Adds an output when all are connected. Outputs are never removed, so the names Output1,
    // Output2 and so on stay unique, and owning each through a pointer keeps its address fixed
    // when the vector grows.
    void keepOneFree() {
        for (auto& o : outs_)
            if (!o->IsConnected())
                return;
        outs_.push_back(std::make_unique<Out>(this, int(outs_.size()) + 1));
    }

    In in_;
    std::vector<std::unique_ptr<Out>> outs_;
};

// ---- colour converter: RGB24 or YUY2 in, RGB24 out
class Colour : public TBCTransformFilter {
public:
    Colour() : TBCTransformFilter("colour", CLSID_Colour) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
        // Compares identities, so a test can make one given converter refuse while others keep
        // working. The cast brings this to the pointer type stored in refusingColour.
        if (refusingColour.load() == static_cast<IBaseFilter*>(this) || !mt ||
            mt->majortype != MEDIATYPE_Video || !mt->VideoInfo())
            return VFW_E_TYPE_NOT_ACCEPTED;
        return mt->subtype == MEDIASUBTYPE_RGB24 || mt->subtype == MEDIASUBTYPE_YUY2
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
        return out && out->subtype == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The output type is derived from the input, so there is none before the input is connected.
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0 || !Input()->IsConnected())
            return VFW_S_NO_MORE_ITEMS;
        const VIDEOINFOHEADER* vih = Input()->CurrentMediaType().VideoInfo();
        *pmt = MakeVideoType(MEDIASUBTYPE_RGB24, vih->bmiHeader.biWidth,
                             std::abs(vih->bmiHeader.biHeight), vih->AvgTimePerFrame);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        props->cBuffers = std::max(props->cBuffers, 2);
        // Set to the output picture's own size, not the larger of two requests, because Transform
        // declares the whole buffer as used.
        props->cbBuffer = int32_t(Output()->CurrentMediaType().lSampleSize);
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(props, &actual);
    }
    // No pixel is converted or written; only the length is set. Tests can rely on samples passing
    // through here, not on what the picture contains.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        out->SetActualDataLength(out->GetSize());
        return S_OK;
    }
};

// ---- audio converter with a configurable output format
class AcmOut : public TBCTransformOutputPin, public IAMStreamConfig {
public:
    explicit AcmOut(TBCTransformFilter* f) : TBCTransformOutputPin("acm out", f) {}
    // Both bases declare AddRef and Release. Forwarding them to the pin gives the object one
    // count, whichever interface it is held through.
    uint32_t AddRef() noexcept override { return TBCTransformOutputPin::AddRef(); }
    uint32_t Release() noexcept override { return TBCTransformOutputPin::Release(); }
    HRESULT SetFormat(const AM_MEDIA_TYPE* pmt) override {
        // Recorded before the refusal is decided, so a test sees which formats were attempted even
        // when acmRefuses is set.
        acmFormats.push_back(*pmt);
        return acmRefuses ? VFW_E_INVALIDMEDIATYPE : S_OK;
    }
    HRESULT GetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT GetNumberOfCapabilities(int32_t*, int32_t*) override { return E_NOTIMPL; }
    HRESULT GetStreamCaps(int32_t, AM_MEDIA_TYPE*, uint8_t*) override { return E_NOTIMPL; }
};

class Acm : public TBCTransInPlaceFilter {
public:
    Acm() : TBCTransInPlaceFilter("acm", CLSID_ACMWrapper, false) {
        // Supplies its own output pin in order to expose IAMStreamConfig, through which the engine
        // sets the audio format.
        SetPins(std::make_unique<TBCTransformInputPin>("acm in", this),
                std::make_unique<AcmOut>(this));
    }
    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
        return mt && mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample*) override { return S_OK; }
};

// ---- sample grabber: takes the wanted type and nothing else
class Grabber : public TBCBaseRenderer, public ISampleGrabber {
public:
    Grabber() : TBCBaseRenderer("grabber", CLSID_SampleGrabber) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return pmt && pmt->MatchesPartial(want_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    HRESULT SetOneShot(bool) override { return S_OK; }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override {
        want_ = *pType;
        // The type ids are kept but the format bytes dropped, so CheckMediaType has no particular
        // picture size to compare with.
        want_.format.clear();
        return S_OK;
    }
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) override {
        return Input()->ConnectionMediaType(pType);
    }
    HRESULT SetBufferSamples(bool) override { return S_OK; }
    HRESULT GetCurrentBuffer(int32_t*, uint8_t*) override { return E_NOTIMPL; }
    HRESULT SetCallback(ISampleGrabberCB*, int32_t) override { return S_OK; }
    using TBCBaseRenderer::SetMediaType;

private:
    AM_MEDIA_TYPE want_;
};

// ---- sound renderer with a clock
class AudioRenderer : public TBCBaseRenderer, public IReferenceClock {
public:
    AudioRenderer() : TBCBaseRenderer("audio renderer", CLSID_DSoundRender) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return pmt && pmt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample*) override {
        ++g_audioFrames;
        return S_OK;
    }
    // Samples are not held until their time, so they are counted as soon as they arrive.
    bool ScheduleSamples() override { return false; }
    HRESULT GetTime(REFERENCE_TIME* t) override {
        *t = SystemTime100ns();
        return S_OK;
    }
};

// Guards both containers below, which must hold the same ids.
std::mutex g_lock;
std::map<std::string, std::pair<GUID, DeviceSpec>> g_devices;
// Ids in the order they were plugged; the map alone would list the devices sorted by id.
std::vector<std::string> g_order;

void lister(const GUID& category, std::vector<DeviceEntry>& entries) {
    std::lock_guard lock(g_lock);
    for (const std::string& id : g_order) {
        // at() throws for an unknown id, which cannot happen as long as plug and unplug change
        // both containers under the lock.
        const auto& [cat, spec] = g_devices.at(id);
        if (!(cat == category))
            continue;
        DeviceEntry e;
        e.friendlyName = spec.friendlyName;
        e.displayName = "@device:fake:" + spec.id;
        e.clsid = CLSID_FakeDevice;
        // The factory keeps its own copy, so an entry listed earlier can still create its device
        // after an unplug.
        DeviceSpec copie = spec;
        e.create = [copie]() -> ComPtr<IBaseFilter> {
            if (copie.transport)
                return ComPtr<IBaseFilter>(new TransportSource(copie));
            return ComPtr<IBaseFilter>(new Source(copie));
        };
        entries.push_back(std::move(e));
    }
}

template <class F>
void enregistrerSiAbsent(const CLSID& clsid, const char* name, uint32_t merit,
                         std::vector<REGPINTYPE> in, std::vector<REGPINTYPE> out,
                         std::vector<GUID> categories = {CLSID_LegacyAmFilterCategory}) {
    // A filter already registered under this class id wins, and the test one is not added.
    if (FindRegisteredFilter(clsid))
        return;
    FilterRegistration r;
    r.clsid = clsid;
    r.friendlyName = name;
    r.merit = merit;
    r.inputTypes = std::move(in);
    r.outputTypes = std::move(out);
    r.categories = std::move(categories);
    r.create = [] { return ComPtr<IBaseFilter>(new F()); };
    RegisterFilter(std::move(r));
}

} // namespace

// Plugging a known id again replaces its category and specification but keeps its place in the
// order.
void plug(const GUID& category, const DeviceSpec& spec) {
    std::lock_guard lock(g_lock);
    if (!g_devices.count(spec.id))
        g_order.push_back(spec.id);
    g_devices[spec.id] = {category, spec};
}

// An unknown id is ignored. Filters already created from the device go on working, since they do
// not refer back to the registry.
void unplug(const std::string& id) {
    std::lock_guard lock(g_lock);
    g_devices.erase(id);
    std::erase(g_order, id);
}

void unplugAll() {
    std::lock_guard lock(g_lock);
    g_devices.clear();
    g_order.clear();
}

void installer() {
    // Registration is process-wide, while the fixture calls this for each test; the flag makes the
    // later calls return at once.
    static bool fait = false;
    if (fait)
        return;
    fait = true;
    RegisterDVSplitter();
    RegisterDVVideoDecoder();
    enregistrerSiAbsent<Tee>(CLSID_InfTee, "Infinite Pin Tee Filter", MERIT_DO_NOT_USE, {}, {});
    // Normal merit lets the graph builder insert the converter by itself between YUY2 and RGB24
    // pins. The filters with MERIT_DO_NOT_USE are passed over by automatic connection and have to
    // be added explicitly.
    enregistrerSiAbsent<Colour>(
        CLSID_Colour, "Color Space Converter", MERIT_NORMAL,
        {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_YUY2}},
        {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}});
    enregistrerSiAbsent<Acm>(CLSID_ACMWrapper, "ACM Wrapper", MERIT_DO_NOT_USE, {}, {});
    enregistrerSiAbsent<Grabber>(CLSID_SampleGrabber, "SampleGrabber", MERIT_DO_NOT_USE, {}, {});
    enregistrerSiAbsent<AudioRenderer>(CLSID_DSoundRender, "Default DirectSound Device",
                                       MERIT_DO_NOT_USE, {{MEDIATYPE_Audio, GUID_NULL}}, {},
                                       {CLSID_AudioRendererCategory, CLSID_LegacyAmFilterCategory});
    // The registry is read at each enumeration, so devices plugged after this call appear without
    // registering anything again.
    RegisterDeviceProvider(CLSID_VideoInputDeviceCategory, [](std::vector<DeviceEntry>& e) {
        lister(CLSID_VideoInputDeviceCategory, e);
    });
    RegisterDeviceProvider(CLSID_AudioInputDeviceCategory, [](std::vector<DeviceEntry>& e) {
        lister(CLSID_AudioInputDeviceCategory, e);
    });
}

VideoRenderer::VideoRenderer() : TBCBaseRenderer("video renderer", CLSID_FakeVideoRenderer) {}

// RGB24 alone is accepted, which forces a converter into the chain of a YUY2 source.
HRESULT VideoRenderer::CheckMediaType(const AM_MEDIA_TYPE* pmt) {
    return pmt && pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_RGB24
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoRenderer::DoRenderSample(IMediaSample*) {
    ++frames;
    return S_OK;
}

std::vector<std::string> filterNames(IFilterGraph* graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    std::vector<std::string> names;
    if (graph && SUCCEEDED(graph->EnumFilters(&filters)))
        for (auto& f : filters)
            names.push_back(NameOf(f.get()));
    // Sorted so that a test can compare the list whatever order the graph returns. A null graph
    // gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

// Names the filters downstream of a pin, in order. Where several outputs are connected, as on a
// tee, it follows the first one only.
std::vector<std::string> chainFrom(IPin* out) {
    std::vector<std::string> names;
    ComPtr<IPin> p(out);
    // The limit of 32 filters ends the walk even if the connections form a loop.
    for (int guard = 0; p && guard < 32; ++guard) {
        ComPtr<IPin> peer;
        if (p->ConnectedTo(peer) != S_OK)
            break;
        ComPtr<IBaseFilter> f = OwnerOf(peer.get());
        names.push_back(NameOf(f.get()));
        // Cleared before the search, so the walk stops at a filter with no connected output, such
        // as a renderer.
        p = nullptr;
        for (auto& o : PinsOf(f.get(), PINDIR_OUTPUT)) {
            ComPtr<IPin> x;
            if (o->ConnectedTo(x) == S_OK) {
                p = o;
                break;
            }
        }
    }
    return names;
}

// Counts the unconnected outputs; for the tee above the result is normally 1, as it keeps one
// spare.
int freeOutputs(IBaseFilter* f) {
    int n = 0;
    for (auto& o : PinsOf(f, PINDIR_OUTPUT)) {
        ComPtr<IPin> x;
        if (o->ConnectedTo(x) != S_OK)
            ++n;
    }
    return n;
}

} // namespace fake
