// Block layout of a DIF sequence: 0 header, 1-2 subcode, 3-5 VAUX, then 135 video
// and 9 audio blocks, audio block j at 6 + 16 j.
#include "support/DVFrameBuilder.h"

namespace test {

namespace {

constexpr size_t Seq = 12000;
constexpr size_t Block = 80;

enum Section : uint8_t { Header = 0, Subcode = 1, VAUX = 2, Audio = 3, Video = 4 };

// The audio test works because blocks 6, 22, 38 up to 134 leave no remainder after subtracting 6.
// Block 21 gives 15 and is video, while block 22 gives 16 and is audio.
Section sectionOf(int block) {
    if (block == 0)
        return Header;
    if (block <= 2)
        return Subcode;
    if (block <= 5)
        return VAUX;
    return (block - 6) % 16 == 0 ? Audio : Video;
}

} // namespace

// The tens go in the high nibble and the units in the low one, so 59 becomes 0x59. Only 0 to 99
// gives valid BCD.
uint8_t ToBCD(int v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

DVFrameBuilder::DVFrameBuilder(bool is625)
    : is625_(is625), frame_(size_t(is625 ? 12 : 10) * Seq, 0xFF) {
    for (int s = 0; s < sequenceCount(); ++s) {
        for (int b = 0; b < 150; ++b) {
            uint8_t* blk = frame_.data() + s * Seq + b * Block;
            const Section sec = sectionOf(b);
            // The section sits in the top three bits and the low five stay set, so a video block
            // starts with 0x9F.
            blk[0] = uint8_t(sec << 5 | 0x1F);
            // The sequence number takes the high nibble: sequence 11 gives 0xB7.
            blk[1] = uint8_t(s << 4 | 0x07);
            // Blocks are numbered within their own section, not within the sequence. For video,
            // the audio blocks passed on the way are subtracted: block 21 is video 14, block 22 is
            // audio 1, block 23 is video 15 and block 149 is video 134.
            int number = b;
            if (sec == Subcode)
                number = b - 1;
            else if (sec == VAUX)
                number = b - 3;
            else if (sec == Audio)
                number = (b - 6) / 16;
            else if (sec == Video)
                number = b - 7 - (b - 7) / 16;
            blk[2] = uint8_t(number);
            if (sec == Video || sec == Audio)
                std::fill(blk + 3, blk + Block, uint8_t(0));
        }
        uint8_t* h = frame_.data() + s * Seq;
        h[3] = is625 ? 0xBF : 0x3F;
        h[4] = 0xF8; // APT 0
        h[5] = 0xF8;
        h[6] = 0xF8;
        h[7] = 0xF8; // AP3 0
        // Subcode sync block IDs.
        for (int sb = 0; sb < 2; ++sb)
            for (int k = 0; k < 6; ++k) {
                // A sync block is 8 bytes, 3 of ID and 5 of pack, after the 3 ID bytes of the DIF
                // block. Numbering runs on across both subcode blocks, 0 to 5 and then 6 to 11.
                uint8_t* id = h + (1 + sb) * Block + 3 + 8 * k;
                id[0] = 0x00;
                id[1] = 0x00;
                id[2] = uint8_t(sb * 6 + k);
            }
    }
}

DVFrameBuilder& DVFrameBuilder::dsf(uint8_t value, int seq) {
    each(seq, [&](int s) { at(s, 3) = value; });
    return *this;
}

DVFrameBuilder& DVFrameBuilder::apt(uint8_t v, int seq) {
    // Only the low three bits change, so 0xF8 with a value of 1 becomes 0xF9.
    each(seq, [&](int s) { at(s, 4) = uint8_t((at(s, 4) & ~7) | (v & 7)); });
    return *this;
}

DVFrameBuilder& DVFrameBuilder::ap3(uint8_t v, int seq) {
    each(seq, [&](int s) { at(s, 7) = uint8_t((at(s, 7) & ~7) | (v & 7)); });
    return *this;
}

// The offset counts from the start of the sequence. Nothing is range checked, so callers must pass
// a real sequence, not AllSequences, which each() resolves first.
void DVFrameBuilder::put(int seq, size_t offset, const Pack& p) {
    std::copy(p.begin(), p.end(), frame_.begin() + seq * Seq + offset);
}

DVFrameBuilder& DVFrameBuilder::subcodePack(int seq, int block, int syncBlock, const Pack& p) {
    // Skips the block ID and then the sync block ID: block 0, sync block 3 lands at 80 + 3 + 24 +
    // 3 = 110.
    each(seq, [&](int s) { put(s, (1 + block) * Block + 3 + 8 * syncBlock + 3, p); });
    return *this;
}

DVFrameBuilder& DVFrameBuilder::vauxPack(int seq, int block, int pack, const Pack& p) {
    // Packs lie back to back after the block ID, so block 2, pack 11 lands at 400 + 3 + 55 = 458.
    each(seq, [&](int s) { put(s, (3 + block) * Block + 3 + 5 * pack, p); });
    return *this;
}

DVFrameBuilder& DVFrameBuilder::aauxPack(int seq, int audioBlock, const Pack& p) {
    each(seq, [&](int s) { put(s, (6 + 16 * audioBlock) * Block + 3, p); });
    return *this;
}

DVFrameBuilder& DVFrameBuilder::timecode(int h, int m, int s, int f, int seq, bool onlyFirstCopy) {
    // The pack stores the smallest unit first: 14:30:05 frame 12 becomes 13 12 05 30 14 in hex.
    const Pack p{0x13, ToBCD(f), ToBCD(s), ToBCD(m), ToBCD(h)};
    subcodePack(seq, 0, 3, p);
    if (!onlyFirstCopy)
        subcodePack(seq, 1, 3, p);
    return *this;
}

DVFrameBuilder& DVFrameBuilder::recDate(int year, int month, int day, int h, int m, int s,
                                        int seq) {
    // Only two digits of the year are kept, so 2007 is stored as 0x07.
    vauxPack(seq, 2, 11, {0x62, 0xFF, ToBCD(day), ToBCD(month), ToBCD(year % 100)});
    vauxPack(seq, 2, 12, {0x63, 0xFF, ToBCD(s), ToBCD(m), ToBCD(h)});
    return *this;
}

DVFrameBuilder& DVFrameBuilder::noRecDate(int seq) {
    vauxPack(seq, 2, 11, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    vauxPack(seq, 2, 12, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return *this;
}

DVFrameBuilder& DVFrameBuilder::sourceControl(uint8_t disp, int seq) {
    vauxPack(seq, 2, 10, {0x61, 0x33, uint8_t(0xC8 | (disp & 7)), 0xFC, 0xFF});
    return *this;
}

DVFrameBuilder& DVFrameBuilder::noSourceControl(int seq) {
    vauxPack(seq, 2, 10, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return *this;
}

DVFrameBuilder& DVFrameBuilder::audioSource(uint8_t smp, uint8_t qu, int seq) {
    const uint8_t fifty = is625_ ? 0x20 : 0x00;
    // Sampling code 2 with quantisation code 1 gives a last byte of 0x11.
    aauxPack(seq, 3, {0x50, 0xD0, 0x30, uint8_t(0xC0 | fifty), uint8_t((smp & 7) << 3 | (qu & 7))});
    return *this;
}

// Overwrites everything after the block ID, including AAUX packs, so call it before audioSource()
// or aauxPack(). Sums wrap at 256.
DVFrameBuilder& DVFrameBuilder::payload(uint8_t seed) {
    for (int s = 0; s < sequenceCount(); ++s)
        for (int b = 6; b < 150; ++b) {
            uint8_t* blk = frame_.data() + s * Seq + b * Block;
            for (size_t i = 3; i < Block; ++i)
                blk[i] = uint8_t(seed + s * 7 + b * 3 + i);
        }
    return *this;
}

} // namespace test
