// The cost of a still image on each thread, on a 720x576 RGB24 picture: on the streaming
// thread the overlay's frame with and without a snapshot copy into the ring; on the
// user-interface thread the handling of the snapshot (deinterlace, stretch to 720x540,
// thumbnail) and its encoding and writing as JPEG at quality 90 or as BMP.
#include "AllocCounter.h"
#include "filters/deinter.h"
#include "filters/sv_superposer.h"
#include "platform/vcl/ImageFiles.h"
#include "settings/Preferences.h"
#include "ui/ExtraireUnit.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int W = 720, H = 576;

struct OverlaySettings {
    TparameterList list{"\\Software\\Bancs", "bancs"};
    TBooleanParameter overlay{"Activer Superposition", &list, false};
    TBooleanParameter deinterlacer{"Deinterlacer On", &list, false};
    OverlaySettings() {
        pActiverSuperposition = &overlay;
        pDeinterlacerOn = &deinterlacer;
    }
    ~OverlaySettings() {
        pActiverSuperposition = nullptr;
        pDeinterlacerOn = nullptr;
    }
};

// Red above blue, with a little texture so that the encoder has work to do.
std::vector<uint8_t> testFrame() {
    std::vector<uint8_t> f(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &f[(size_t(y) * W + x) * 3];
            const bool haut = y >= H / 2; // rows bottom-up
            p[0] = uint8_t(haut ? (x ^ y) & 31 : 200 + ((x + y) & 31));
            p[1] = uint8_t((x * y) & 15);
            p[2] = uint8_t(haut ? 200 + ((x - y) & 31) : (x ^ y) & 31);
        }
    return f;
}

deinter::TBitmap snapshot() {
    const auto f = testFrame();
    deinter::TBitmap b(W, H);
    std::copy(f.begin(), f.end(), b.Bits());
    return b;
}

std::string fichierTemporaire(const char* ext) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/bench_still" + ext;
}

} // namespace

// The overlay's frame on the streaming thread; range(0) 1: a grab is served on each frame
// (the ring's slot handed back at once, as the main window does); range(1) 1: the text
// is drawn ("Activer Superposition"), so the picture is already in the work bitmap.
static void BM_SnapshotStreaming(benchmark::State& state) {
    OverlaySettings settings;
    settings.overlay.Value = state.range(1) != 0;
    ds::ComPtr<Tsv_Superposer> f{new Tsv_Superposer};
    f->PrepareStreaming(ds::MakeVideoType(ds::MEDIASUBTYPE_RGB24, W, H));
    auto in = testFrame();
    std::vector<uint8_t> out(in.size());
    int64_t t = 0;
    const bool grab = state.range(0) != 0;
    // The first round fills every slot once: the ring's storage is then in place.
    for (int k = 0; k <= Tsv_Superposer::SnapshotSlots; ++k) {
        f->RequestGrab();
        f->ProcessFrame(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()), true, t);
        t += 400000;
        for (auto& full : f->SnapshotFull)
            full = false;
    }
    CountAllocs count;
    for (auto _ : state) {
        if (grab)
            f->RequestGrab();
        f->ProcessFrame(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()), true, t);
        t += 400000;
        if (grab)
            f->SnapshotFull[size_t(f->SnapshotSlot.load())] = false;
    }
    count.report(state);
}
BENCHMARK(BM_SnapshotStreaming)
    ->ArgNames({"grab", "overlay"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

// The floor of a snapshot: one plain copy of the picture into the next of 20 ring
// bitmaps, each cold in the cache when its turn comes, as in the filter's ring.
static void BM_RingCopyFloor(benchmark::State& state) {
    const deinter::TBitmap picture = snapshot();
    std::vector<deinter::TBitmap> ring(Tsv_Superposer::SnapshotSlots, deinter::TBitmap(W, H));
    size_t k = 0;
    for (auto _ : state) {
        ring[k].Assign(picture);
        benchmark::DoNotOptimize(ring[k].Bits());
        k = (k + 1) % ring.size();
    }
}
BENCHMARK(BM_RingCopyFloor);

// The main window's work for one still: copy out of the slot, deinterlace, stretch to
// 4:3 with the thumbnail, then range(0): 0 BMP, 1 JPEG at quality 90; range(1) 1 writes
// the file.
static void BM_StillUserInterface(benchmark::State& state) {
    TExtraireFrame panneau;
    const deinter::TBitmap slot = snapshot();
    deinter::TBitmap brut, traite, final;
    vcl::TJPEGImage jpeg;
    const bool enJpeg = state.range(0) != 0, ecrire = state.range(1) != 0;
    const std::string fichier = fichierTemporaire(enJpeg ? ".jpg" : ".bmp");
    size_t octets = 0;
    for (auto _ : state) {
        brut.Assign(slot);
        deinter::Deinterlace(brut, traite);
        panneau.afficherImageSaisie(1, traite, final);
        const vcl::TPixelRows24 rows{final.Width(), final.Height(), final.Row(0),
                                     final.Row(1) - final.Row(0)};
        std::string erreur;
        if (enJpeg) {
            jpeg.Assign(rows);
            jpeg.SetCompressionQuality(90);
            jpeg.Compress(erreur);
            octets = jpeg.Data().size();
            if (ecrire)
                jpeg.SaveToFile(fichier, erreur);
        } else if (ecrire) {
            vcl::SaveBitmap24(fichier, rows, erreur);
        }
        if (!erreur.empty())
            state.SkipWithError(erreur.c_str());
    }
    state.counters["bytes"] = double(octets);
    std::remove(fichier.c_str());
}
BENCHMARK(BM_StillUserInterface)
    ->ArgNames({"jpeg", "write"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// libjpeg-turbo alone on the 720x540 picture, quality 90.
static void BM_Jpeg90Alone(benchmark::State& state) {
    const auto f = testFrame();
    vcl::TJPEGImage jpeg;
    jpeg.Assign({W, 540, f.data(), W * 3});
    jpeg.SetCompressionQuality(90);
    std::string erreur;
    for (auto _ : state)
        jpeg.Compress(erreur);
    state.counters["bytes"] = double(jpeg.Data().size());
}
BENCHMARK(BM_Jpeg90Alone)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
