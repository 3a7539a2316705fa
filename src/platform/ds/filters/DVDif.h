// The DIF layout of standard-definition DV frames, shared by the DV filters, the AVI
// writer's DVINFO and the virtual camcorder: block positions, pack lookup and the few
// pack fields the filters act on.
//
// Threads: functions of the bytes they are given, on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ds::dv {

constexpr size_t BlockSize = 80;
constexpr size_t SequenceSize = 150 * BlockSize; // 12000
constexpr size_t FrameSize525 = 10 * SequenceSize;
constexpr size_t FrameSize625 = 12 * SequenceSize;
constexpr int AudioBlocksPerSequence = 9;

// Block b of sequence s.
inline size_t blockOffset(int sequence, int block) {
    return size_t(sequence) * SequenceSize + size_t(block) * BlockSize;
}
// Audio block j (0..8) of a sequence sits at block 6 + 16 j.
inline size_t audioBlockOffset(int sequence, int j) {
    return blockOffset(sequence, 6 + 16 * j);
}

inline bool is625(const uint8_t* frame) {
    return (frame[3] & 0x80) != 0;
}
inline int sequences(const uint8_t* frame) {
    return is625(frame) ? 12 : 10;
}
inline size_t frameSize(const uint8_t* frame) {
    return is625(frame) ? FrameSize625 : FrameSize525;
}
// A buffer of one of the two frame sizes whose header block says which system it is.
bool looksLikeFrame(const uint8_t* data, size_t size);

// Pointer to the 5-byte pack with this ID in the AAUX of a sequence (nullptr when absent).
const uint8_t* findAauxPack(const uint8_t* frame, int sequence, uint8_t id);
// Same in the VAUX blocks of a sequence (45 packs).
const uint8_t* findVauxPack(const uint8_t* frame, int sequence, uint8_t id);

// What the AAUX source packs say about the sound of a frame.
struct AudioInfo {
    bool present = false; // an audio source pack was found
    int rate = 0;         // 48000, 44100, 32000; 0 unknown
    int bits = 16;        // 16 or 12
    int pairs = 1;        // stereo pairs carried: 2 on four-channel 32 kHz tapes
    int samples = 0;      // samples per channel in this frame
};
AudioInfo audioInfo(const uint8_t* frame);

// Minimum sample count per frame for a rate (AF_SIZE is counted from it).
int minSamples(bool is625, int rate);

// The eight DWORDs of a DVINFO record, taken from the packs of a frame: AAUX source and
// control of the first and second halves, VAUX source and control, two reserved.
std::array<uint32_t, 8> dvInfo(const uint8_t* frame);

} // namespace ds::dv
