// strovia-pipeline: runs the virtual DV camcorder through the program's own preview chain
// into null renderers, with the recording branch of one capture format built by the
// program's own builders (the graph module's and, for DV type 1, the DV device's), and
// reports the rate and the processor time per frame.
//   strovia-pipeline --format dv1|dv2|avi|dv2recomp|wmv|divx|xvid|image|wav|mp3|none
//                    --frames N|--seconds S --out FILE [--standard pal|ntsc] [--realtime]
//                    [--tape FILE] [--scn] [--every N] [--write-dv FILE]
//                    [--profile high|medium|low|internet|v4:N|v7:N|v8:N]
// WMV takes the overlaid picture and the sound with a Windows Media profile (a fixed one,
// or system profile N of a version); divx and xvid record the DivX branch (the camcorder
// reconnected at half size, the sound as PCM); image lets one frame in every N (--every,
// 25 by default) into an image-by-image file; wav and mp3 record the sound alone.
// --tape plays a raw DV file as the camcorder's tape; --scn writes the scene list beside
// the recording. --write-dv writes the camcorder's frames as a raw DV file instead, for
// the comparison. --seconds runs for that long instead of a number of frames (both given:
// whichever comes first); SIGINT or SIGTERM ends the run the same way: the camcorder's
// stream ends, and the graph stops once its last frame is through.
// The first result line gives the frames the camcorder delivered and dropped.
#include "capture/CaptureSources.h"
#include "capture/DV_unit.h"
#include "filters/sv_Controlunit.h"
#include "graph/AVgraph.h"
#include "graph/ecrire_scnUnit.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/ds/wm/WmProfileCatalogue.h"
#include "platform/ds/wm/WmProfileManager.h"
#include "settings/Preferences.h"

#include <QGuiApplication>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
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

// Set by SIGINT and SIGTERM: the run ends as at the end of its time.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void arreter(int) {
    g_stop = 1;
}

// A renderer that drops what it gets, counting the frames and noting the end of the
// stream. The preview takes the tees' first outputs, so a frame reaches it before the
// recording branch; the video one also arms the image-by-image gate every N frames.
class NullRenderer : public TBCBaseFilter {
public:
    class In : public TBCBaseInputPin {
    public:
        explicit In(NullRenderer* r) : TBCBaseInputPin("null in", r, "In"), m_r(r) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
        HRESULT Receive(IMediaSample*) override {
            const HRESULT hr = CheckStreaming();
            if (hr != S_OK)
                return hr;
            const int64_t n = m_r->frames.fetch_add(1) + 1;
            if (m_r->every > 0 && controlFiltre && n % m_r->every == 0)
                controlFiltre->Armed = true;
            return S_OK;
        }
        HRESULT EndOfStream() override {
            m_r->ended = true;
            return S_OK;
        }

    private:
        NullRenderer* m_r;
    };
    explicit NullRenderer(const char* name) : TBCBaseFilter(name, CLSID_NullRenderer) {
        in = std::make_unique<In>(this);
    }
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? in.get() : nullptr; }
    std::unique_ptr<In> in;
    std::atomic<int64_t> frames{0};
    std::atomic<bool> ended{false};
    int64_t every = 0;
};

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int usage() {
    std::fprintf(stderr,
                 "usage: strovia-pipeline --format "
                 "dv1|dv2|avi|dv2recomp|wmv|divx|xvid|image|wav|mp3|none --frames N|--seconds S "
                 "--out FILE "
                 "[--standard pal|ntsc] [--realtime] [--tape FILE] [--scn] [--every N] "
                 "[--write-dv FILE] [--profile high|medium|low|internet|v4:N|v7:N|v8:N]\n");
    return 2;
}

// The WMV profile a --profile value names, as the options would give it to the branch.
bool choisirProfil(const std::string& name) {
    const char* fixed[] = {"high", "medium", "low", "internet"};
    for (int i = 0; i < 4; ++i)
        if (name == fixed[i]) {
            pDefaultProfil->Value = true;
            pProfileWmv->Value = i;
            return true;
        }
    if (name.size() < 4 || name[0] != 'v' || name[2] != ':')
        return false;
    const uint32_t version = name[1] == '4'   ? wm::WMT_VER_4_0
                             : name[1] == '7' ? wm::WMT_VER_7_0
                                              : wm::WMT_VER_8_0;
    const uint32_t index = uint32_t(std::atoi(name.c_str() + 3));
    pDefaultProfil->Value = false;
    dm->profilWmvChoisi = [version, index](ComPtr<IWMProfile>& p) {
        auto m2 = query<wm::IWMProfileManager2>(profileManager);
        if (!m2 || m2->SetSystemProfileVersion(version) != S_OK)
            return E_FAIL;
        return profileManager->LoadSystemProfile(index, p);
    };
    return true;
}

std::shared_ptr<TCaptureDevice> camescope() {
    for (int i = 0; i < VideoDevices->Count(); ++i)
        if (VideoDevices->GetDevice(i)->FriendlyName == virt::VirtualDVName)
            return VideoDevices->Device(i);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    std::string format, out, writeDv, tapeFile, profileName = "high";
    long long frames = 0, every = 25;
    double seconds = 0;
    bool pal = true, realTime = false, scn = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--format" && more)
            format = argv[++i];
        else if (a == "--frames" && more)
            frames = std::atoll(argv[++i]);
        else if (a == "--seconds" && more)
            seconds = std::atof(argv[++i]);
        else if (a == "--out" && more)
            out = argv[++i];
        else if (a == "--write-dv" && more)
            writeDv = argv[++i];
        else if (a == "--profile" && more)
            profileName = argv[++i];
        else if (a == "--tape" && more)
            tapeFile = argv[++i];
        else if (a == "--every" && more)
            every = std::atoll(argv[++i]);
        else if (a == "--scn")
            scn = true;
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
    if ((frames <= 0 && seconds <= 0) || frames < 0 || seconds < 0 || every <= 0 ||
        (!writeDv.empty() && frames <= 0))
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
        bool written = true;
        for (long long i = 0; i < frames && written; ++i) {
            gen.render(i, frame.data());
            written = std::fwrite(frame.data(), 1, frame.size(), f) == frame.size();
        }
        return std::fclose(f) == 0 && written ? 0 : 1;
    }
    // The overlay draws its text with Qt's fonts.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const char* formats[] = {"dv1",  "dv2",   "avi", "dv2recomp", "wmv", "divx",
                             "xvid", "image", "wav", "mp3",       "none"};
    if (std::find_if(std::begin(formats), std::end(formats),
                     [&](const char* f) { return format == f; }) == std::end(formats))
        return usage();
    if (format != "none" && out.empty())
        return usage();

    // The program's settings at their defaults, in a folder of the run's own.
    char dossier[] = "/tmp/strovia-pipeline-XXXXXX";
    if (!mkdtemp(dossier))
        return 1;
    setenv("XDG_CONFIG_HOME", dossier, 1);
    listeParametres = new TparameterList(clePreferences(), signaturePreferences());
    creerPreferences();
    pWantMp3->Value = false;
    // The system of the camcorder, as a user of one sets it in the options: a branch built
    // before the first frame has been seen takes it from there.
    pStandardDV->Value = pal ? tvPal : tvNtsc;
    pRatioDivx->Value = arNatif;

    // The camcorder and the system filters as the program finds them.
    setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
    if (!tapeFile.empty())
        setenv(virt::VirtualDVTapeVariable, tapeFile.c_str(), 1);
    RegisterSystemFilters();
    RegisterDevices();
    virt::DVScript().SetTape(tape);
    virt::DVScript().realTime = realTime;
    virt::DVScript().frameLimit = frames > 0 ? frames : -1;
    virt::DVScript().camera = true;

    auto module = std::make_unique<Tdm>();
    capBuilder = dm->fg.CaptureGraph();
    ComPtr<NullRenderer> video(new NullRenderer("Null video")), son(new NullRenderer("Null audio"));
    renduVideo = video.get();
    renduAudio = son.get();
    dm->audiorender.SetFilterGraph(nullptr); // its clock would pace the run
    if (dm->fg.Graph()->AddFilter(renduVideo.get(), "vwEcran") != S_OK ||
        dm->fg.Graph()->AddFilter(renduAudio.get(), "audiorender") != S_OK)
        return 1;
    wm::WMCreateProfileManager(profileManager);
    VideoDevices = new TCaptureDeviceList();
    AudioDevices = new TCaptureDeviceList();
    VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
    std::shared_ptr<TCaptureDevice> dv = camescope();
    if (!dv) {
        std::fprintf(stderr, "no virtual DV camcorder\n");
        return 1;
    }
    auto sourceV = std::make_shared<TVideoSource>(dv, 1);
    auto sourceA = std::make_shared<TAudioSource>(dv, 1);
    if (!sourceV->ConnectSource() || !sourceA->ConnectSource()) {
        std::fprintf(stderr, "the camcorder could not be connected\n");
        return 1;
    }
    // What the main window attaches, without its panel: the DivX branch connects the
    // camcorder again at half size.
    dm->reconnecterVideoDV = [sourceV](bool demiTaille) {
        return sourceV->ReconnectSource(demiTaille);
    };

    bool ok = true;
    if (format == "dv1")
        ok = dv->BuildMuxGraph(out);
    else if (format == "dv2")
        ok = dm->construireGrapheDV2Natif(out);
    else if (format == "avi")
        ok = dm->construireGrapheAviNatif(out);
    else if (format == "dv2recomp")
        ok = dm->construireGrapheDV2Recomp(out);
    else if (format == "wmv")
        ok = choisirProfil(profileName) && dm->construireGrapheWmv(out);
    else if (format == "divx" || format == "xvid")
        ok = dm->divx.BindClsid(format == "xvid" ? CLSID_XvidCompressor : CLSID_AvMpeg4Compressor,
                                CLSID_VideoCompressorCategory) &&
             dm->construireGrapheDivx(out);
    else if (format == "image") {
        video->every = every;
        ok = dm->construireGrapheImageParImage(out, [](const std::string& fichier) {
            Tdm::terminerImageParImage(fichier, dm->imagesAdmises());
        });
    } else if (format == "wav" || format == "mp3") {
        mp3Disponible = dm->mp3.BindClsid(CLSID_LAMEAudioEncoder);
        ok = format == "wav" ? dm->construireGrapheWav(out) : dm->construireGrapheMp3(out);
    }
    if (!ok) {
        std::fprintf(stderr, "the recording branch could not be built\n");
        return 1;
    }
    const std::string fichierScn = std::filesystem::path(out).replace_extension(".scn").string();
    if (scn && format != "none" && !creerFichierScn(fichierScn, sourceV->SceneDetect)) {
        std::fprintf(stderr, "the scene list %s could not be created\n", fichierScn.c_str());
        return 1;
    }

    ComPtr<IMediaControl> control = dm->fg.query<IMediaControl>();
    control->Pause(); // encodes the camcorder's picture loop before the clock starts
    std::signal(SIGINT, arreter);
    std::signal(SIGTERM, arreter);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!dm->lancerGraphe()) {
        std::fprintf(stderr, "the graph could not run\n");
        return 1;
    }
    // Allocations counted once the pools and codecs have settled.
    const int64_t settle = frames > 0 ? std::min<int64_t>(frames / 4, 50) : 50;
    int64_t mallocsFrom = -1, framesFrom = 0;
    const auto fin = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!video->ended.load()) {
        // Time up or told to stop: the tape ends, so that every frame the camcorder gave
        // goes through the graph before it stops.
        if (g_stop || (seconds > 0 && std::chrono::steady_clock::now() >= fin))
            virt::DVScript().frameLimit = 0;
        if (mallocsFrom < 0 && video->frames.load() >= settle) {
            framesFrom = video->frames.load();
            mallocsFrom = g_mallocs.load();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64_t mallocs = g_mallocs.load() - std::max<int64_t>(mallocsFrom, 0);
    dm->fg.Stop(); // the files are complete once it returns
    int32_t delivered = -1, dropped = -1;
    if (!framesPerdues || FAILED(framesPerdues->GetNumNotDropped(&delivered)) ||
        FAILED(framesPerdues->GetNumDropped(&dropped)))
        std::fprintf(stderr, "the camcorder gave no dropped-frame counts\n");
    if (scn && format != "none" && !fermerFichierScn())
        std::fprintf(stderr, "the scene list %s could not be written\n", fichierScn.c_str());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    const double counted = double(std::max<int64_t>(1, video->frames.load() - framesFrom));
    std::printf("format=%s standard=%s frames=%lld wall_s=%.3f cpu_s=%.3f "
                "heap_allocs_per_frame=%.2f delivered=%d dropped=%d\n",
                format.c_str(), pal ? "pal" : "ntsc", static_cast<long long>(video->frames.load()),
                wall, cpu, double(mallocs) / counted, delivered, dropped);

    sourceA->DisconnectSource(true);
    sourceV->DisconnectSource(true);
    module.reset();
    delete VideoDevices;
    delete AudioDevices;
    delete listeParametres;
    std::filesystem::remove_all(dossier);

    frames = video->frames.load();
    std::printf("frames=%lld fps=%.1f cpu_ms_per_frame=%.3f\n", frames, double(frames) / wall,
                cpu * 1000.0 / double(std::max<long long>(frames, 1)));
    return 0;
}
