// Micro-benchmarks of the program's stream filters on 720x576 RGB24 pictures and PAL DV
// frames, one core. Each reports the heap allocations made per frame on the streaming
// path ("allocs"), which must stay at zero once the filter is streaming.
#include "AllocCounter.h"
#include "filters/deinter.h"
#include "filters/sv_resizer.h"
#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "platform/ds/filters/VideoRenderer.h"
#include "platform/rtl/Clock.h"
#include "settings/Preferences.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 720, H = 576;

// The overlay reads these settings itself at each frame; a benchmark sets them for its
// run and gives them back to their defaults.
struct OverlaySettings {
    TparameterList list{"\\Software\\Bancs", "bancs"};
    TBooleanParameter overlay{"Activer Superposition", &list, true};
    TBooleanParameter deinterlacer{"Deinterlacer On", &list, false};
    TIntegerParameter border{"Border Size", &list, 2};
    OverlaySettings() {
        pActiverSuperposition = &overlay;
        pDeinterlacerOn = &deinterlacer;
        pBorderSize = &border;
    }
    ~OverlaySettings() {
        pActiverSuperposition = nullptr;
        pDeinterlacerOn = nullptr;
        pBorderSize = nullptr;
    }
};

// A moving-picture-like frame: diagonal gradients, with the odd rows shifted as a
// field taken later would be, so that the deinterlacer has combing to find.
std::vector<uint8_t> testFrame() {
    const int stride = ds::DibStride(W, 24);
    std::vector<uint8_t> f(size_t(stride) * H);
    for (int y = 0; y < H; ++y) {
        const int shift = (y % 2) ? 24 : 0;
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &f[size_t(y) * stride + size_t(x) * 3];
            const int u = x + shift;
            p[0] = uint8_t(u * 3 + y);
            p[1] = uint8_t((u / 16 % 2) ? 220 : 30);
            p[2] = uint8_t(y / 2 + u / 4);
        }
    }
    return f;
}

deinter::TBitmap testBitmap() {
    deinter::TBitmap b(W, H);
    const auto f = testFrame();
    std::memcpy(b.Bits(), f.data(), f.size());
    return b;
}

// Wall time that moves one second per read, so that every frame has new text.
class SteppingClock : public rtl::Clock {
public:
    rtl::TDateTime now() const override { return m_t += 1.0 / 86400; }
    int64_t monotonic100ns() const override { return 0; }

private:
    mutable rtl::TDateTime m_t = 39145.5;
};

} // namespace

static void BM_SceneDetect(benchmark::State& state) {
    ds::ComPtr<Tsv_SceneDetect> sd(new Tsv_SceneDetect);
    ds::ComPtr<ds::TBCMemAllocator> pool(new ds::TBCMemAllocator);
    ds::ALLOCATOR_PROPERTIES want, got;
    want.cBuffers = 1;
    want.cbBuffer = int32_t(dvcodes::DV625FrameSize);
    want.cbAlign = 1;
    pool->SetProperties(&want, &got);
    pool->Commit();
    ds::ComPtr<ds::IMediaSample> s;
    pool->GetBuffer(s, nullptr, nullptr, 0);
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    std::memset(p, 0xFF, dvcodes::DV625FrameSize);
    // Packs a camcorder writes: time code, date and time, source control, audio.
    for (int seq = 0; seq < 12; ++seq) {
        uint8_t* q = p + seq * 12000;
        q[3] = 0xBF;
        const uint8_t tc[5] = {0x13, 0x12, 0x34, 0x56, 0x12};
        std::memcpy(q + 110, tc, 5);
        std::memcpy(q + 190, tc, 5);
        const uint8_t vaux[15] = {0x61, 0x33, 0xC8, 0xFC, 0xFF, 0x62, 0xFF, 0x04,
                                  0x03, 0x07, 0x63, 0xFF, 0x00, 0x30, 0x14};
        std::memcpy(q + 453, vaux, 15);
        const uint8_t aaux[5] = {0x50, 0xD0, 0x30, 0xE0, 0x00};
        std::memcpy(q + 4323, aaux, 5);
    }
    s->SetActualDataLength(int32_t(dvcodes::DV625FrameSize));
    int64_t t = 0;
    CountAllocs count;
    for (auto _ : state) {
        const int64_t stop = t + 400000;
        s->SetTime(&t, &stop);
        t = stop;
        sd->Transform(s);
    }
    count.report(state);
    s = nullptr;
    pool->Decommit();
}
BENCHMARK(BM_SceneDetect);

namespace {

struct OverlayBench {
    ds::ComPtr<Tsv_Superposer> f{new Tsv_Superposer};
    std::vector<uint8_t> in = testFrame();
    std::vector<uint8_t> out = std::vector<uint8_t>(in.size());
    int64_t t = 0;
    OverlayBench() { f->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, W, H)); }
    void frame() {
        f->ProcessFrame(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()), true, t);
        t += 400000;
    }
};

void runOverlay(benchmark::State& state, OverlayBench& b) {
    b.frame(); // first frame: fonts and text laid out
    CountAllocs count;
    for (auto _ : state)
        b.frame();
    count.report(state);
}

} // namespace

// Two lines of text with a border of 2: steady text (the clock's seconds change once in
// 25 frames), and text that changes on every frame.
static void BM_OverlayText(benchmark::State& state) {
    OverlaySettings settings;
    OverlayBench b;
    b.f->SetTextColor(0xFFFFFF);
    settings.border.Value = 2;
    settings.deinterlacer.Value = state.range(1) != 0;
    SteppingClock stepping;
    if (state.range(0))
        rtl::setClock(&stepping);
    runOverlay(state, b);
    rtl::setClock(nullptr);
}
BENCHMARK(BM_OverlayText)
    ->ArgNames({"newTextEachFrame", "deinterlace"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

static void BM_OverlayFlip(benchmark::State& state) {
    OverlayBench b;
    b.f->SetTextEnabled(false);
    b.f->SetFlipVertical(true);
    runOverlay(state, b);
}
BENCHMARK(BM_OverlayFlip);

static void BM_OverlayOffSourceFlipped(benchmark::State& state) {
    OverlaySettings settings;
    OverlayBench b;
    settings.overlay.Value = false;
    b.f->SourceFlipped = true;
    runOverlay(state, b);
}
BENCHMARK(BM_OverlayOffSourceFlipped);

static void BM_Deinterlace(benchmark::State& state) {
    const deinter::TBitmap src = testBitmap();
    deinter::TBitmap dst(W, H);
    deinter::Deinterlace(src, dst);
    CountAllocs count;
    for (auto _ : state) {
        deinter::Deinterlace(src, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
    count.report(state);
}
BENCHMARK(BM_Deinterlace);

static void BM_Mirror24(benchmark::State& state) {
    deinter::TBitmap b = testBitmap();
    CountAllocs count;
    for (auto _ : state) {
        deinter::Mirror24(b);
        benchmark::DoNotOptimize(b.Bits());
    }
    count.report(state);
}
BENCHMARK(BM_Mirror24);

static void BM_MirrorCopy24(benchmark::State& state) {
    const deinter::TBitmap src = testBitmap();
    deinter::TBitmap dst(W, H);
    CountAllocs count;
    for (auto _ : state) {
        deinter::MirrorCopy24(src, dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
    count.report(state);
}
BENCHMARK(BM_MirrorCopy24);

static void BM_Resizer(benchmark::State& state) {
    ds::ComPtr<TSV_Resizer> r(new TSV_Resizer);
    r->SetAspectMode(TAspectRatio(state.range(0)));
    const ds::AM_MEDIA_TYPE type = ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, W, H);
    r->SetMediaType(ds::PINDIR_INPUT, &type);
    const auto in = testFrame();
    std::vector<uint8_t> out(r->WorkBitmap.ImageSize());
    CountAllocs count;
    for (auto _ : state) {
        r->Stretch(in.data(), int32_t(in.size()));
        std::memcpy(out.data(), r->WorkBitmap.Bits(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    count.report(state);
    state.SetLabel(std::to_string(r->OutWidth) + "x" + std::to_string(r->OutHeight));
}
BENCHMARK(BM_Resizer)->ArgName("aspect")->Arg(0)->Arg(1);

// The video renderer's rows for a frame shown at 384x288, the main window's video area:
// the plain code (0) and the processor's (1), the frame read bottom-up as the renderer
// reads it.
static void BM_RendererShownSmaller(benchmark::State& state) {
    const ds::ScaledRow scaled = state.range(0) ? ds::FastScaledRow(24) : ds::PlainScaledRow(24);
    constexpr int w = 384, h = 288;
    const auto in = testFrame();
    const int stride = W * 3;
    std::vector<int32_t> columns(w);
    for (int x = 0; x < w; ++x)
        columns[size_t(x)] = int32_t((int64_t(2 * x + 1) * W) / (2 * w)) * 3;
    int fast = w;
    while (fast > 0 && columns[size_t(fast - 1)] + 4 > stride)
        --fast;
    std::vector<uint32_t> out(size_t(w) * h);
    CountAllocs count;
    for (auto _ : state) {
        for (int y = 0; y < h; ++y) {
            const int sy = (2 * y + 1) * H / (2 * h);
            const uint8_t* row = in.data() + size_t(H - 1 - sy) * stride;
            uint32_t* o = out.data() + size_t(y) * w;
            scaled(row, columns.data(), fast, o);
            ds::PlainScaledRow(24)(row, columns.data() + fast, w - fast, o + fast);
        }
        benchmark::DoNotOptimize(out.data());
    }
    count.report(state);
}
BENCHMARK(BM_RendererShownSmaller)->ArgName("fast")->Arg(0)->Arg(1);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
