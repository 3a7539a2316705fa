// MPEG layer 3 encoding on libmp3lame, independent of the filter graph: 16-bit PCM in,
// whole MP3 frames out, and the MPEGLAYER3WAVEFORMAT block that describes the stream.
// Threads: one thread at a time per encoder (its filter opens it on the state thread and
// encodes on the streaming thread); the free functions from any thread.
#pragma once

#include "platform/ds/core/MediaType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct lame_global_struct;

namespace ds {

// Byte layout of MPEGLAYER3WAVEFORMAT: a WAVEFORMATEX (18 bytes, tag 0x55, cbSize 12)
// followed by wID, fdwFlags, nBlockSize, nFramesPerBlock and nCodecDelay.
constexpr size_t MPEGLAYER3_WFX_SIZE = 30;
using TMpegLayer3Format = std::array<uint8_t, MPEGLAYER3_WFX_SIZE>;

class TMp3Lame {
public:
    TMp3Lame() = default;
    ~TMp3Lame();
    TMp3Lame(const TMp3Lame&) = delete;
    TMp3Lame& operator=(const TMp3Lame&) = delete;

    // Opens the encoder for 16-bit interleaved PCM. The bit rate (kbit/s) is rounded by
    // the library to one its MPEG version allows; bitRate() tells which. False with
    // error() set when the rate, the channel count or the library refuses.
    bool open(int sampleRate, int channels, int bitRateKbps);
    void close();
    bool isOpen() const { return gf_ != nullptr; }

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int bitRate() const { return bitRate_; }
    int samplesPerFrame() const { return frameSamples_; }
    const TMpegLayer3Format& format() const { return format_; }
    const std::string& error() const { return error_; }

    // Room the output needs for `frames` sample frames of input (LAME's own bound).
    static size_t outputBound(int frames) { return size_t(frames) * 5 / 4 + 7200; }

    // Encodes `frames` sample frames; returns the number of MP3 bytes written to out
    // (possibly 0 while the encoder fills a frame), or -1 when out is too small or the
    // library fails.
    int encode(const int16_t* pcm, int frames, uint8_t* out, size_t outSize);
    // Pads and writes what is left; the stream is complete afterwards.
    int flush(uint8_t* out, size_t outSize);

private:
    lame_global_struct* gf_ = nullptr;
    int sampleRate_ = 0;
    int channels_ = 0;
    int bitRate_ = 0;
    int frameSamples_ = 0;
    TMpegLayer3Format format_{};
    std::string error_;
};

// The sample rates of MPEG-1, 2 and 2.5 layer 3.
bool IsMp3SampleRate(int rate);

// Builds the format block for a stream of the given parameters.
TMpegLayer3Format MakeMpegLayer3Format(int sampleRate, int channels, int bitRateKbps,
                                       int frameSamples, int codecDelay);

} // namespace ds
