// The DV frame field readers and the scene detector on any bytes: the input is cut into
// samples of a 625/50 frame's size (the last one shorter), pushed as one stream, then the
// stream stops. Every scene reported runs forward.
#include "FuzzSupport.h"
#include "filters/SampleHelpers.h"
#include "filters/dvcodes.h"
#include "filters/sv_scenedetect.h"

#include <algorithm>

namespace {

void checkScene(const TDVFrameInfo& start, const TDVFrameInfo& end) {
    fuzz::check(start.FrameNumber <= end.FrameNumber, "a scene ends before it starts");
}

// The readers reach into the first ten sequences only, whatever the packs say.
void readFields(const uint8_t* frame) {
    for (int s = 0; s < 10; ++s) {
        dvcodes::GetDVTimecode(frame, s);
        dvcodes::TDVRecDate date;
        dvcodes::GetDVRecDate(frame, s, date);
    }
    dvcodes::GetDVSystem(frame);
    dvcodes::GetDVAudioRate(frame);
    dvcodes::GetDVAudioBits(frame);
    dvcodes::HasSourceControlPack(frame);
    dvcodes::IsDV16x9(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize), 2);
    // One detector for every input: each input is a stream of its own, ended by Stop.
    static ds::ComPtr<Tsv_SceneDetect> detector = [] {
        ds::ComPtr<Tsv_SceneDetect> d(new Tsv_SceneDetect);
        d->SetSceneProc(checkScene);
        return d;
    }();
    ds::REFERENCE_TIME t = 0;
    for (size_t at = 0; at < size || at == 0; at += dvcodes::DV625FrameSize) {
        const size_t n = std::min(size - at, dvcodes::DV625FrameSize);
        if (n >= dvcodes::MinDVFrameSize)
            readFields(data + at);
        auto sample = pool.Make(data + at, n, t, t + 400000);
        t += 400000;
        fuzz::check(detector->Transform(sample) == ds::S_OK, "the detector refused a sample");
        if (n < dvcodes::DV625FrameSize)
            break;
    }
    detector->Stop();
    return 0;
}
