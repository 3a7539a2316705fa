// The frame-rate rewrite on any file: it either leaves the file as it was, or changes the
// 8 bytes of one video stream header's dwScale and dwRate and nothing else.
#include "FuzzSupport.h"
#include "graph/fpsunit.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The rewritten fields sit at `at`: 28 bytes after a 'strh' code whose header is a video
// one, and hold the new scale and rate.
bool rewrittenAt(const std::vector<uint8_t>& after, size_t at, uint32_t scale) {
    if (at < 28 || at + 8 > after.size())
        return false;
    const uint8_t* strh = after.data() + at - 28;
    return std::memcmp(strh, "strh", 4) == 0 &&
           (std::memcmp(strh + 8, "vids", 4) == 0 || std::memcmp(strh + 8, "iavs", 4) == 0) &&
           le32(after.data() + at) == scale && le32(after.data() + at + 4) == 1000000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The rate: the last 8 bytes as a double for the scale alone, a fixed one for the file.
    if (size >= 8) {
        double fps;
        std::memcpy(&fps, data + size - 8, sizeof fps);
        if (const auto scale = echelleFramerate(fps))
            fuzz::check(*scale >= 1 && std::isfinite(fps) && fps > 0,
                        "a scale from a rate that is none");
    }
    const double fps = 12.5;
    const uint32_t scale = *echelleFramerate(fps);

    fuzz::MemFile file(data, size);
    const bool written = fixerFramerateAvi(file.path(), fps);
    const std::vector<uint8_t> after = file.contents();
    fuzz::check(after.size() == size, "the rewrite changed the file's size");
    size_t first = size, last = 0;
    for (size_t i = 0; i < size; ++i) {
        if (after[i] != data[i]) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (!written) {
        fuzz::check(first == size, "a refused rewrite changed the file");
        return 0;
    }
    if (first == size)
        return 0; // the header already held the rate
    fuzz::check(last - first < 8, "the rewrite changed more than one header's fields");
    bool found = false;
    for (size_t at = last >= 7 ? last - 7 : 0; at <= first && !found; ++at)
        found = rewrittenAt(after, at, scale);
    fuzz::check(found, "the rewrite changed bytes that are no video header's rate");
    return 0;
}
