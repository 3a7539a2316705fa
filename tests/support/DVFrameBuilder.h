// Builds raw DV frames for tests: 10 DIF sequences (525/60, 120000 bytes) or 12
// (625/50, 144000 bytes), every block with its ID, empty packs (0xFF) everywhere, and
// the header, subcode, VAUX and AAUX packs a test asks for, per sequence or in all.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

class DVFrameBuilder {
public:
    using Pack = std::array<uint8_t, 5>;
    static constexpr int AllSequences = -1;

    // 625/50 frames by default; APT and AP3 start at 0 (IEC 61834 frames).
    explicit DVFrameBuilder(bool is625 = true);

    int sequenceCount() const { return is625_ ? 12 : 10; }
    size_t size() const { return frame_.size(); }
    uint8_t* data() { return frame_.data(); }
    const std::vector<uint8_t>& bytes() const { return frame_; }
    // Byte n of sequence s.
    uint8_t& at(int s, size_t n) { return frame_[size_t(s) * 12000 + n]; }

    // Header block: the DSF byte (0xBF or 0x3F from the system, or any value given),
    // APT in byte 4 and AP3 in byte 7.
    DVFrameBuilder& dsf(uint8_t value, int seq = AllSequences);
    DVFrameBuilder& apt(uint8_t apt, int seq = AllSequences);
    DVFrameBuilder& ap3(uint8_t ap3, int seq = AllSequences);

    // Raw packs. Subcode: block 0 or 1 of the sequence, sync block 0..5. VAUX: block
    // 0..2, pack 0..14. AAUX: audio block 0..8.
    DVFrameBuilder& subcodePack(int seq, int block, int syncBlock, const Pack& p);
    DVFrameBuilder& vauxPack(int seq, int block, int pack, const Pack& p);
    DVFrameBuilder& aauxPack(int seq, int audioBlock, const Pack& p);

    // The packs the readers look at, written in BCD where the pack stores BCD. Both
    // subcode copies of the time code are written unless onlyFirstCopy.
    DVFrameBuilder& timecode(int h, int m, int s, int f, int seq = AllSequences,
                             bool onlyFirstCopy = false);
    DVFrameBuilder& recDate(int year, int month, int day, int h, int m, int s,
                            int seq = AllSequences);
    // Empties the recording date and time packs.
    DVFrameBuilder& noRecDate(int seq = AllSequences);
    // Video source control pack with the given display mode; the second data byte is
    // written as 0xC8 | disp.
    DVFrameBuilder& sourceControl(uint8_t disp, int seq = AllSequences);
    DVFrameBuilder& noSourceControl(int seq = AllSequences);
    // Audio source pack with sampling code smp (0 48 kHz, 1 44.1 kHz, 2 32 kHz) and
    // quantisation code qu (0 16-bit, 1 12-bit), in audio block 3.
    DVFrameBuilder& audioSource(uint8_t smp, uint8_t qu, int seq = AllSequences);

    // Fills the audio and video blocks of every sequence with a pattern derived from
    // seed, so that tests can tell one frame's payload from another's.
    DVFrameBuilder& payload(uint8_t seed);

private:
    template <class F>
    void each(int seq, F f) {
        if (seq == AllSequences) {
            for (int s = 0; s < sequenceCount(); ++s)
                f(s);
        } else {
            f(seq);
        }
    }
    void put(int seq, size_t offset, const Pack& p);

    bool is625_;
    std::vector<uint8_t> frame_;
};

uint8_t ToBCD(int v);

} // namespace test
