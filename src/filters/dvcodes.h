// Readers and one writer of the metadata packs inside a raw DV frame (the DIF stream
// of a 525/60 or 625/50 frame, as a camcorder delivers it). Stateless; nothing here
// allocates or fails: a missing pack is reported through a sentinel value. Callers must
// hand over at least the first ten DIF sequences.
//
// Threads: any thread; the functions touch only the frame they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvcodes {

constexpr size_t DIFSequenceSize = 12000;
constexpr int DIFBlockSize = 80;
// Every operation here reaches at most into sequence 9.
constexpr size_t MinDVFrameSize = 10 * DIFSequenceSize;
constexpr size_t DV525FrameSize = 10 * DIFSequenceSize;
constexpr size_t DV625FrameSize = 12 * DIFSequenceSize;

// Hours, minutes, seconds, frames, already decoded from BCD. Hours 255: no time code.
struct TDVTimecode {
    uint8_t Hours = 255;
    uint8_t Minutes = 0;
    uint8_t Seconds = 0;
    uint8_t Frames = 0;
    friend bool operator==(const TDVTimecode&, const TDVTimecode&) = default;
};

// Year -1: the frame has no recording date.
struct TDVRecDate {
    int32_t Year = -1;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;
};

TDVTimecode GetDVTimecode(const uint8_t* frame, int sequence);
// Leaves every field but Year as it was when the frame carries no date.
void GetDVRecDate(const uint8_t* frame, int sequence, TDVRecDate& date);
bool HasSourceControlPack(const uint8_t* frame);
// 0 for 625/50, 1 for 525/60, 2 for anything else.
uint8_t GetDVSystem(const uint8_t* frame);
// 48000, 44100, 32000; 0 for another code; -1 without an audio source pack.
int32_t GetDVAudioRate(const uint8_t* frame);
// 16, 12; 0 for another code; -1 without an audio source pack.
int32_t GetDVAudioBits(const uint8_t* frame);
bool IsDV16x9(const uint8_t* frame);
// Marks the sequence's video source control pack as 16:9, keeping its other bits.
void SetDV16x9(uint8_t* frame, int sequence);

} // namespace dvcodes
