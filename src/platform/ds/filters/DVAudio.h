// The sound of DV frames, on libdv: de-shuffling the audio DIF blocks into 16-bit PCM
// (12-bit tapes expanded, four-channel tapes as two stereo pairs) and shuffling 16-bit
// stereo PCM back in with its AAUX packs, leaving every other block of the frame as it is.
#pragma once

#include <cstdint>

struct dv_decoder_s;

namespace ds::dv {

constexpr int MaxAudioSamples = 1944; // per channel and frame, the most any rate carries

// Samples per channel that frame number frameIndex of a run carries: 1920/1764/1280 on
// 625/50; on 525/60 the locked 48 kHz pattern 1600, 1602, 1602, 1602, 1602 and, at the
// other rates, the count that keeps the running total on the 29.97 Hz clock.
int samplesForFrame(bool is625, int rate, int64_t frameIndex);

// One per filter, called on its streaming thread only (libdv's decoder keeps state).
class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Decodes the sound of one frame. out[p] receives stereo pair p interleaved (room for
    // MaxAudioSamples * 2 values each; out[1] may be null when only one pair is wanted).
    // Returns the samples per channel, 0 when the frame carries no usable sound. A damaged
    // frame, whose packs describe another system than its header, is not given to libdv
    // (which would write past its buffers): it returns 0 with *damaged set.
    int decode(const uint8_t* frame, int16_t* const out[2], int* pairs = nullptr,
               bool* damaged = nullptr);

private:
    dv_decoder_s* dec_;
    int16_t planes_[4][MaxAudioSamples * 2];
};

// One per filter, called on its streaming thread only.
class AudioEncoder {
public:
    AudioEncoder();
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Writes 'samples' interleaved 16-bit stereo samples at 'rate' (48000, 44100, 32000)
    // into the audio blocks of the frame with their AAUX packs. False for a rate or a
    // count the frame cannot carry; the frame is then left unchanged.
    bool encode(uint8_t* frame, const int16_t* stereo, int samples, int rate);

private:
    void* enc_; // dv_encoder_t, an unnamed struct in libdv's header
    int16_t planes_[2][MaxAudioSamples];
};

} // namespace ds::dv
