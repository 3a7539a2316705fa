// The DV header restorer on any bytes, both ways: copying back the blocks a scene detector
// kept from the same input, and marking the frame 16:9 from the "RatioDV" setting. The
// restorer writes only the first 480 bytes of each whole DIF sequence of the sample, and
// never beyond its tenth.
#include "FuzzSupport.h"
#include "filters/SampleHelpers.h"
#include "filters/sv_DVheader.h"
#include "filters/sv_scenedetect.h"

#include <algorithm>
#include <cstring>

namespace {

// Every byte the restorer may not touch is as it was.
void checkUntouched(const uint8_t* before, ds::IMediaSample* sample, size_t size) {
    uint8_t* after = nullptr;
    sample->GetPointer(&after);
    const size_t sequences = std::min<size_t>(10, size / dvcodes::DIFSequenceSize);
    size_t from = 0;
    for (size_t s = 0; s < sequences; ++s) {
        from = s * dvcodes::DIFSequenceSize + TDVFrameHeaders::BlockBytes;
        const size_t to = std::min(size, (s + 1) * dvcodes::DIFSequenceSize);
        if (std::memcmp(after + from, before + from, to - from) != 0)
            fuzz::fail("the restorer wrote outside the header blocks");
        from = to;
    }
    if (std::memcmp(after + from, before + from, size - from) != 0)
        fuzz::fail("the restorer wrote past the tenth sequence or into a cut one");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fltest::FilterSettings& settings = fltest::settings();
    static fltest::SamplePool pool(int32_t(dvcodes::DV625FrameSize), 2);
    if (size > dvcodes::DV625FrameSize || size == 0)
        return -1;

    // A camcorder's stream: the detector keeps the blocks, the restorer puts them back.
    static ds::ComPtr<Tsv_SceneDetect> detector(new Tsv_SceneDetect);
    static ds::ComPtr<Tsv_DVheader> restorer(new Tsv_DVheader(detector));
    auto sample = pool.Make(data, size, 0, 400000);
    detector->Transform(sample);
    detector->RingReadIndex.store(int32_t(data[0]) - 64); // the overlay's match, any value
    fuzz::check(restorer->Transform(sample) == ds::S_OK, "the restorer refused a sample");
    checkUntouched(data, sample, size);

    // Another source: 16:9 marks only.
    static ds::ComPtr<Tsv_DVheader> marker(new Tsv_DVheader);
    settings.ratioDV.Value = size & 1;
    sample = pool.Make(data, size, 0, 400000);
    fuzz::check(marker->Transform(sample) == ds::S_OK, "the restorer refused a sample");
    checkUntouched(data, sample, size);
    return 0;
}
