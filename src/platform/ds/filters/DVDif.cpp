// DIF layout helpers (see DVDif.h).
#include "platform/ds/filters/DVDif.h"

namespace ds::dv {

bool looksLikeFrame(const uint8_t* data, size_t size) {
    if (!data || (size != FrameSize525 && size != FrameSize625))
        return false;
    // The first block is the header block (section type 0) of sequence 0.
    return (data[0] & 0xE0) == 0 && frameSize(data) == size;
}

const uint8_t* findAauxPack(const uint8_t* frame, int sequence, uint8_t id) {
    for (int j = 0; j < AudioBlocksPerSequence; ++j) {
        const uint8_t* p = frame + audioBlockOffset(sequence, j) + 3;
        if (p[0] == id)
            return p;
    }
    return nullptr;
}

const uint8_t* findVauxPack(const uint8_t* frame, int sequence, uint8_t id) {
    for (int b = 3; b <= 5; ++b) {
        const uint8_t* block = frame + blockOffset(sequence, b) + 3;
        for (int k = 0; k < 15; ++k) {
            if (block[5 * k] == id)
                return block + 5 * k;
        }
    }
    return nullptr;
}

int minSamples(bool is625, int rate) {
    switch (rate) {
    case 48000:
        return is625 ? 1896 : 1580;
    case 44100:
        return is625 ? 1742 : 1452;
    case 32000:
        return is625 ? 1264 : 1053;
    default:
        return 0;
    }
}

AudioInfo audioInfo(const uint8_t* frame) {
    AudioInfo a;
    const uint8_t* as = findAauxPack(frame, 0, 0x50);
    if (!as)
        return a;
    a.present = true;
    static const int rates[8] = {48000, 44100, 32000, 0, 0, 0, 0, 0};
    a.rate = rates[(as[4] >> 3) & 7];
    a.bits = (as[4] & 7) == 1 ? 12 : 16;
    a.samples = minSamples(is625(frame), a.rate) + (as[1] & 0x3F);
    // A 12-bit 32 kHz tape may carry a second stereo pair in the second half of the
    // sequences (SMPTE 314M / IEC 61834 four-channel mode); it is offered as a second output.
    if (a.bits == 12 && a.rate == 32000)
        a.pairs = 2;
    return a;
}

namespace {
uint32_t packData(const uint8_t* pack) {
    if (!pack)
        return 0xFFFFFFFFu;
    return uint32_t(pack[1]) | uint32_t(pack[2]) << 8 | uint32_t(pack[3]) << 16 |
           uint32_t(pack[4]) << 24;
}
} // namespace

std::array<uint32_t, 8> dvInfo(const uint8_t* frame) {
    const int half = sequences(frame) / 2;
    return {packData(findAauxPack(frame, 0, 0x50)),
            packData(findAauxPack(frame, 0, 0x51)),
            packData(findAauxPack(frame, half, 0x50)),
            packData(findAauxPack(frame, half, 0x51)),
            packData(findVauxPack(frame, 0, 0x60)),
            packData(findVauxPack(frame, 0, 0x61)),
            0,
            0};
}

} // namespace ds::dv
