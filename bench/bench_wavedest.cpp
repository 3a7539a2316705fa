// The WAV writer in front of the file writer on a real file, one core: what a block of
// 16-bit stereo 48 kHz sound costs on its way to the disk, header rewrites included, by
// block length (10 ms and 40 ms, a DV frame's sound). The counters give the seconds of
// sound written per second ("sound_s_per_s") and the heap allocations per block
// ("allocs"), which must stay at zero while streaming.
#include "AllocCounter.h"
#include "filters/sv_wavedest.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/filters/FileWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace ds;

constexpr uint32_t kRate = 48000;
constexpr int kBytesPerFrame = 4;

// A sound source whose pin delivers pool samples of `frames` sample frames.
class SoundSource : public TBCBaseFilter {
public:
    class Pin : public TBCBaseOutputPin {
    public:
        explicit Pin(SoundSource* f) : TBCBaseOutputPin("bench out", f, "Out"), owner(f) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return mt->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override {
            if (pos != 0)
                return VFW_S_NO_MORE_ITEMS;
            *mt = MakePcmType(kRate, 2, 16);
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            ALLOCATOR_PROPERTIES r = *p, act;
            r.cBuffers = 4;
            r.cbBuffer = owner->frames * kBytesPerFrame;
            return a->SetProperties(&r, &act);
        }
        SoundSource* owner;
    };
    explicit SoundSource(int frames)
        : TBCBaseFilter("bench sound", GUID_NULL), frames(frames), pin(this) {}
    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    HRESULT Push() {
        ComPtr<IMediaSample> s;
        HRESULT hr = pin.GetDeliveryBuffer(s, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        s->SetActualDataLength(frames * kBytesPerFrame);
        return pin.Deliver(s);
    }
    int frames;
    Pin pin;
};

void Link(IGraphBuilder* g, IPin* out, IPin* in) {
    if (g->ConnectDirect(out, in, nullptr) != S_OK)
        std::abort();
}

// Blocks per run: the file is started again after that much sound (a few minutes of it).
// The allocations counted are that restart's (some 70 for the graph's run), none per block.
constexpr int64_t kBlocksPerFile = 20000;

void BM_WaveDestToFile(benchmark::State& state) {
    const int frames = int(state.range(0));
    char dir[] = "/tmp/strovia-bench-wav-XXXXXX";
    if (!::mkdtemp(dir))
        std::abort();
    const std::string path = std::string(dir) + "/son.wav";
    auto g = CreateFilterGraph();
    ComPtr<SoundSource> src(new SoundSource(frames));
    ComPtr<Tsv_WaveDest> wd(new Tsv_WaveDest);
    ComPtr<TFileWriter> file(new TFileWriter);
    file->SetFileName(path, nullptr);
    g->AddFilter(src, "src");
    g->AddFilter(wd, "Wave Dest");
    g->AddFilter(file, "File");
    Link(g, &src->pin, wd->GetPin(0));
    Link(g, wd->GetPin(1), file->GetPin(0));
    ComPtr<IMediaControl> control = query<IMediaControl>(g);
    control->Run();
    int64_t blocks = 0;
    {
        CountAllocs count;
        for (auto _ : state) {
            if (src->Push() != S_OK)
                std::abort();
            if (++blocks % kBlocksPerFile == 0) {
                state.PauseTiming();
                control->Stop();
                control->Run();
                state.ResumeTiming();
            }
        }
        count.report(state);
    }
    control->Stop();
    const double seconds = double(blocks) * frames / kRate;
    state.counters["sound_s_per_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    state.counters["block_ms"] = 1000.0 * frames / kRate;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WaveDestToFile)->ArgName("frames")->Arg(480)->Arg(1920);

} // namespace

BENCHMARK_MAIN();
