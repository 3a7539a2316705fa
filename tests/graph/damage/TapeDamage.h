// Damaged DV tapes for the tests: a clean tape written by FFmpeg's DV muxer, then damaged
// in place as old tapes and bad captures are, with a record of what a deck can still read.
#pragma once

#include "graph/output_files_tools.h"
#include "platform/ds/filters/DVDif.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace damage {

namespace dv = ds::dv;

// A clean tape of one second of one recording, in either system.
inline bool makeTape(const std::string& path, bool pal) {
    return outfiles::makeTape(path, 1, "2024-05-06T07:08:09Z", pal);
}

// What the damager did to a tape of whole frames.
struct Damage {
    std::vector<outfiles::Bytes> readable; // the frames a deck can still read, in order
    int unreadable = 0;                    // frames cut short or of the other system
    int soundDamaged = 0;                  // readable frames whose sound is damaged
    std::vector<bool> silent;              // per readable frame: its sound is damaged
    std::vector<bool> lost;                // per frame of the tape: a deck cannot read it
};

// Damages a clean tape, deterministically: frames 4 to 6 cut short, frame 9's header
// naming the other system, frames 12 and 13 with every pack zeroed, frame 15's source packs
// naming the other system, frames 18 to 20 with noise in every audio block.
inline Damage damageTape(const std::string& path) {
    const outfiles::Bytes clean = outfiles::readFile(path);
    const size_t size = dv::frameSize(clean.data());
    const int seqs = dv::sequences(clean.data());
    std::mt19937 random(1234);
    outfiles::Bytes out;
    Damage d;
    for (size_t f = 0; f * size + size <= clean.size(); ++f) {
        outfiles::Bytes frame(clean.begin() + long(f * size),
                              clean.begin() + long(f * size + size));
        bool readable = true, silent = true;
        if (f >= 4 && f <= 6) {
            frame.resize(size / 2 + 1 + f * 80); // not on a block boundary
            readable = false;
        } else if (f == 9) {
            frame[3] ^= 0x80;
            readable = false;
        } else if (f == 12 || f == 13) {
            for (int s = 0; s < seqs; ++s) {
                for (int b = 1; b <= 2; ++b) // subcode: the 5 bytes of each sync block's pack
                    for (int k = 0; k < 6; ++k)
                        std::fill_n(&frame[dv::blockOffset(s, b) + 3 + 8 * k + 3], 5, 0);
                for (int b = 3; b <= 5; ++b) // VAUX
                    std::fill_n(&frame[dv::blockOffset(s, b) + 3], 75, 0);
                for (int j = 0; j < 9; ++j) // AAUX
                    std::fill_n(&frame[dv::audioBlockOffset(s, j) + 3], 5, 0);
            }
            ++d.soundDamaged;
        } else if (f == 15) {
            for (int s = 0; s < seqs; ++s) {
                for (int j = 0; j < 9; ++j)
                    if (frame[dv::audioBlockOffset(s, j) + 3] == 0x50)
                        frame[dv::audioBlockOffset(s, j) + 3 + 3] ^= 0x20;
                for (int b = 3; b <= 5; ++b)
                    for (int k = 0; k < 15; ++k)
                        if (frame[dv::blockOffset(s, b) + 3 + 5 * k] == 0x60)
                            frame[dv::blockOffset(s, b) + 3 + 5 * k + 3] ^= 0x20;
            }
            ++d.soundDamaged;
        } else if (f >= 18 && f <= 20) {
            for (int s = 0; s < seqs; ++s)
                for (int j = 0; j < 9; ++j)
                    for (size_t i = 3; i < dv::BlockSize; ++i)
                        frame[dv::audioBlockOffset(s, j) + i] = uint8_t(random());
            ++d.soundDamaged;
        } else {
            silent = false;
        }
        out.insert(out.end(), frame.begin(), frame.end());
        d.lost.push_back(!readable);
        if (readable) {
            d.readable.push_back(std::move(frame));
            d.silent.push_back(silent);
        } else {
            ++d.unreadable;
        }
    }
    outfiles::writeFile(path, out);
    return d;
}

} // namespace damage
