// strovia-pipeline: runs the virtual DV camcorder through the DV splitter and decoder into
// a null renderer, with one recording branch (DV type 1, DV type 2, re-encoded DV type 2,
// WMV, MPEG-4 AVI, WAV, MP3) into a file, and reports the rate and the processor time per
// frame.
//   strovia-pipeline --format dv1|dv2|dv2recomp|wmv|divx|xvid|wav|mp3|none --frames N
//                    --out FILE [--standard pal|ntsc] [--realtime] [--write-dv FILE]
//                    [--profile high|medium|low|internet|v4:N|v7:N|v8:N]
// WMV takes the decoded picture and the sound with a Windows Media profile (a fixed one, or
// system profile N of a version); divx and xvid compress the decoded picture at full size
// with the sound as PCM; wav and mp3 write the sound through the WAV writer.
// --write-dv writes the camcorder's frames as a raw DV file instead, for the comparison.
#include "filters/sv_wavedest.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/filters/AsfWriter.h"
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/DVMuxer.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/DVVideoDecoder.h"
#include "platform/ds/filters/DVVideoEncoder.h"
#include "platform/ds/filters/FileWriter.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/wm/WmProfileManager.h"
#include "support/StreamSink.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

using namespace ds;

// ---------------------------------------------------------------- allocation counter

// Every heap allocation of the process, ours and the libraries' (the executable's malloc
// stands in front of the C library's), to see what the streaming threads still ask for.
static std::atomic<int64_t> g_mallocs{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// FFmpeg allocates its buffers aligned.
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" int posix_memalign(void** p, size_t alignment, size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    *p = __libc_memalign(alignment, n);
    return *p || n == 0 ? 0 : ENOMEM;
}

namespace {

// A sink that drops what it gets, counting the frames and noting the end of the stream:
// every branch runs on the camcorder's thread, so the end arrives after the last frame
// went through all of them.
class NullRenderer : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        explicit In(NullRenderer* r) : TBCBaseInputPin("null in", r, "In"), m_r(r) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        HRESULT Receive(IMediaSample*) override {
            const HRESULT hr = CheckStreaming();
            if (hr == S_OK)
                ++m_r->frames;
            return hr;
        }
        HRESULT EndOfStream() override {
            m_r->ended = true;
            return S_OK;
        }

    private:
        NullRenderer* m_r;
    };
    NullRenderer() : TBCBaseFilter("Null renderer", CLSID_NullRenderer), in(new In(this)) {}
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? in.get() : nullptr; }
    std::unique_ptr<In> in;
    std::atomic<int64_t> frames{0};
    std::atomic<bool> ended{false};
};

// A tee handing the same sample to each of its outputs in turn.
class Tee : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        explicit In(Tee* t) : TBCBaseInputPin("tee in", t, "In"), m_t(t) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        HRESULT Receive(IMediaSample* s) override {
            const HRESULT hr = CheckStreaming();
            if (hr != S_OK)
                return hr;
            for (auto& o : m_t->outs)
                if (o->IsConnected())
                    o->Deliver(s);
            return S_OK;
        }
        HRESULT EndOfStream() override {
            for (auto& o : m_t->outs)
                if (o->IsConnected())
                    o->DeliverEndOfStream();
            return S_OK;
        }

    private:
        Tee* m_t;
    };
    class Out : public TBCBaseOutputPin {
    public:
        Out(Tee* t, int n) : TBCBaseOutputPin("tee out", t, "Out" + std::to_string(n)), m_t(t) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return m_t->in->IsConnected() && mt->majortype == m_t->in->CurrentMediaType().majortype
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
            if (position != 0 || !m_t->in->IsConnected())
                return VFW_S_NO_MORE_ITEMS;
            *pmt = m_t->in->CurrentMediaType();
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            p->cBuffers = std::max(p->cBuffers, 1);
            p->cbBuffer = std::max(p->cbBuffer, 16);
            ALLOCATOR_PROPERTIES got;
            return a->SetProperties(p, &got);
        }

    private:
        Tee* m_t;
    };
    Tee() : TBCBaseFilter("Tee", GUID_NULL), in(new In(this)) {
        outs.emplace_back(new Out(this, 1));
        outs.emplace_back(new Out(this, 2));
    }
    int GetPinCount() override { return 1 + int(outs.size()); }
    TBCBasePin* GetPin(int n) override {
        return n == 0 ? static_cast<TBCBasePin*>(in.get())
                      : (size_t(n) <= outs.size() ? outs[size_t(n - 1)].get() : nullptr);
    }
    std::unique_ptr<In> in;
    std::vector<std::unique_ptr<Out>> outs;
};

ComPtr<IPin> pinOf(IBaseFilter* f, int n) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    return size_t(n) < pins.size() ? pins[size_t(n)] : nullptr;
}

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int usage() {
    std::fprintf(stderr, "usage: strovia-pipeline --format "
                         "dv1|dv2|dv2recomp|wmv|divx|xvid|wav|mp3|none --frames N --out FILE "
                         "[--standard pal|ntsc] [--realtime] [--write-dv FILE] "
                         "[--profile high|medium|low|internet|v4:N|v7:N|v8:N]\n");
    return 2;
}

// The Windows Media profile a --profile value names, or nothing.
ComPtr<IWMProfile> loadProfile(const std::string& name) {
    ComPtr<wm::IWMProfileManager> manager;
    if (FAILED(wm::WMCreateProfileManager(manager)))
        return nullptr;
    ComPtr<IWMProfile> profile;
    const char* fixed[] = {"high", "medium", "low", "internet"};
    for (size_t i = 0; i < 4; ++i)
        if (name == fixed[i])
            manager->LoadProfileByID(*GuidFromString(wm::FixedProfiles()[i].id), profile);
    if (name.size() > 3 && name[0] == 'v' && name[2] == ':') {
        const uint32_t version = name[1] == '4'   ? wm::WMT_VER_4_0
                                 : name[1] == '7' ? wm::WMT_VER_7_0
                                                  : wm::WMT_VER_8_0;
        auto manager2 = query<wm::IWMProfileManager2>(manager);
        if (manager2 && SUCCEEDED(manager2->SetSystemProfileVersion(version)))
            manager->LoadSystemProfile(uint32_t(std::atoi(name.c_str() + 3)), profile);
    }
    return profile;
}

} // namespace

int main(int argc, char** argv) {
    std::string format, out, writeDv, profileName = "high";
    long long frames = 0;
    bool pal = true, realTime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--format" && more)
            format = argv[++i];
        else if (a == "--frames" && more)
            frames = std::atoll(argv[++i]);
        else if (a == "--out" && more)
            out = argv[++i];
        else if (a == "--write-dv" && more)
            writeDv = argv[++i];
        else if (a == "--profile" && more)
            profileName = argv[++i];
        else if (a == "--standard" && more) {
            const std::string s = argv[++i];
            if (s != "pal" && s != "ntsc")
                return usage();
            pal = s == "pal";
        } else if (a == "--realtime")
            realTime = true;
        else
            return usage();
    }
    if (frames <= 0)
        return usage();

    virt::DVTapeScript tape;
    tape.pal = pal;
    if (!writeDv.empty()) {
        virt::VirtualDVFrames gen(tape);
        if (!gen.prepare())
            return 1;
        FILE* f = std::fopen(writeDv.c_str(), "wb");
        if (!f)
            return 1;
        std::vector<uint8_t> frame(gen.frameSize());
        for (long long i = 0; i < frames; ++i) {
            gen.render(i, frame.data());
            std::fwrite(frame.data(), 1, frame.size(), f);
        }
        return std::fclose(f) == 0 ? 0 : 1;
    }
    const bool encoded = format == "wmv" || format == "divx" || format == "xvid" ||
                         format == "wav" || format == "mp3";
    if (format != "dv1" && format != "dv2" && format != "dv2recomp" && format != "none" && !encoded)
        return usage();
    if (format != "none" && out.empty())
        return usage();

    // The camcorder as the program finds it: through the device enumerator.
    setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
    virt::RegisterVirtualDVCamcorder();
    virt::DVScript().SetTape(tape);
    virt::DVScript().realTime = realTime;
    virt::DVScript().frameLimit = frames;
    virt::DVScript().camera = true;
    ComPtr<IBaseFilter> cam;
    {
        std::vector<ComPtr<IMoniker>> monikers;
        CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers,
                                                        0);
        for (auto& m : monikers)
            if (FriendlyNameOf(m) == virt::VirtualDVName)
                m->BindToObject(cam);
    }
    if (!cam) {
        std::fprintf(stderr, "no virtual DV camcorder\n");
        return 1;
    }

    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<IBaseFilter> split(new TDVSplitter), dec(new TDVVideoDecoder);
    ComPtr<NullRenderer> null(new NullRenderer);
    ComPtr<Tee> dvTee(new Tee), videoTee(new Tee);
    ComPtr<TAviMux> mux;
    ComPtr<harness::StreamSink> file;
    bool ok = true;
    const auto add = [&](IBaseFilter* f, const char* name) {
        ok = ok && SUCCEEDED(g->AddFilter(f, name));
    };
    const auto link = [&](IBaseFilter* a, int pa, IBaseFilter* b, int pb) {
        ok = ok && g->ConnectDirect(pinOf(a, pa), pinOf(b, pb), nullptr) == S_OK;
    };
    add(cam, "camcorder");
    add(dvTee, "dv tee");
    add(split, "splitter");
    add(videoTee, "video tee");
    add(dec, "decoder");
    add(null.get(), "null");
    link(cam, 0, dvTee, 0);
    link(dvTee, 1, split, 0);
    link(split, 1, videoTee, 0);
    link(videoTee, 1, dec, 0);
    link(dec, 1, null.get(), 0);
    if (format == "dv1" || format == "dv2" || format == "dv2recomp" || format == "divx" ||
        format == "xvid") {
        mux = new TAviMux;
        file = new harness::StreamSink(out);
        add(mux.get(), "mux");
        add(file.get(), "file");
        link(mux.get(), 0, file.get(), 0);
    }
    if (format == "dv1") {
        link(dvTee, 2, mux.get(), 1);
    } else if (format == "dv2") {
        link(videoTee, 2, mux.get(), 1);
        link(split, 2, mux.get(), 2);
    } else if (format == "dv2recomp") {
        ComPtr<Tee> rgbTee(new Tee);
        ComPtr<TDVVideoEncoder> enc(new TDVVideoEncoder);
        ComPtr<IBaseFilter> dvmux(new TDVMuxer), split2(new TDVSplitter);
        enc->put_IFormatResolution(pal ? DVENCODERVIDEOFORMAT_PAL : DVENCODERVIDEOFORMAT_NTSC,
                                   DVENCODERFORMAT_DVSD, DVENCODERRESOLUTION_720x480, false,
                                   nullptr);
        g->Disconnect(pinOf(dec, 1));
        g->Disconnect(pinOf(null.get(), 0));
        add(rgbTee, "rgb tee");
        add(enc.get(), "encoder");
        add(dvmux, "dv mux");
        add(split2, "splitter 2");
        link(dec, 1, rgbTee, 0);
        link(rgbTee, 1, null.get(), 0);
        link(rgbTee, 2, enc.get(), 0);
        link(enc.get(), 1, dvmux, 0);
        link(split, 2, dvmux, 1);
        link(dvmux, 2, split2, 0);
        link(split2, 1, mux.get(), 1);
        link(split2, 2, mux.get(), 2);
    } else if (encoded) {
        // The decoded picture goes on to the preview and to the branch, as from the main
        // video tee; the sound comes from the splitter.
        ComPtr<Tee> rgbTee(new Tee);
        if (format == "wmv" || format == "divx" || format == "xvid") {
            g->Disconnect(pinOf(dec, 1));
            g->Disconnect(pinOf(null.get(), 0));
            add(rgbTee, "rgb tee");
            link(dec, 1, rgbTee, 0);
            link(rgbTee, 1, null.get(), 0);
        }
        if (format == "wmv") {
            ComPtr<TAsfWriter> asf(new TAsfWriter);
            ComPtr<IWMProfile> profile = loadProfile(profileName);
            if (!profile) {
                std::fprintf(stderr, "no profile %s\n", profileName.c_str());
                return 1;
            }
            asf->SetFileName(out, nullptr);
            add(asf.get(), "WM ASF Writer");
            link(rgbTee, 2, asf.get(), 1);
            link(split, 2, asf.get(), 0);
            ok = ok && asf->ConfigureFilterUsingProfile(profile) == S_OK;
        } else if (format == "divx" || format == "xvid") {
            ComPtr<IBaseFilter> divx(new TMpeg4Compressor(
                format == "xvid" ? kXvidCompressorName : kAvMpeg4CompressorName,
                format == "xvid" ? CLSID_XvidCompressor : CLSID_AvMpeg4Compressor,
                format == "xvid" ? CreateXvidEncoder : CreateAvMpeg4Encoder));
            add(divx, "divx");
            link(rgbTee, 2, divx, 0);
            link(divx, 1, mux.get(), 1);
            link(split, 2, mux.get(), 2);
        } else {
            ComPtr<IBaseFilter> wave(new Tsv_WaveDest);
            ComPtr<TFileWriter> writer(new TFileWriter);
            writer->SetFileName(out, nullptr);
            add(wave, "Wave Dest");
            add(writer.get(), "FileWriter");
            if (format == "mp3") {
                ComPtr<IBaseFilter> mp3(new TMp3EncoderFilter);
                add(mp3, "mp3");
                link(split, 2, mp3, 0);
                link(mp3, 1, wave, 0);
            } else {
                link(split, 2, wave, 0);
            }
            link(wave, 1, writer.get(), 0);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "the graph could not be built\n");
        return 1;
    }

    ComPtr<IMediaControl> control = query<IMediaControl>(g);
    control->Pause(); // encodes the camcorder's picture loop before the clock starts
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    control->Run();
    // Allocations counted once the pools and codecs have settled.
    const int64_t settle = std::min<int64_t>(frames / 4, 50);
    int64_t mallocsFrom = -1, framesFrom = 0;
    while (!null->ended.load()) {
        if (mallocsFrom < 0 && null->frames.load() >= settle) {
            framesFrom = null->frames.load();
            mallocsFrom = g_mallocs.load();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64_t mallocs = g_mallocs.load() - std::max<int64_t>(mallocsFrom, 0);
    control->Stop();
    if (file)
        file->close();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    const double counted = double(std::max<int64_t>(1, null->frames.load() - framesFrom));
    std::printf("format=%s standard=%s frames=%lld wall_s=%.3f cpu_s=%.3f "
                "heap_allocs_per_frame=%.2f\n",
                format.c_str(), pal ? "pal" : "ntsc", frames, wall, cpu, double(mallocs) / counted);
    frames = null->frames.load();
    std::printf("frames=%lld fps=%.1f cpu_ms_per_frame=%.3f\n", frames, double(frames) / wall,
                cpu * 1000.0 / double(frames));
    return 0;
}
