// DV sound through libdv (see DVAudio.h). libdv holds the shuffling tables and the 12-bit
// companding; this file only moves samples between its planar buffers and ours.
#include "platform/ds/filters/DVAudio.h"

#include "platform/ds/filters/DVDif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <libdv/dv.h>

namespace ds::dv {

static_assert(MaxAudioSamples == DV_AUDIO_MAX_SAMPLES);

int samplesForFrame(bool is625, int rate, int64_t frameIndex) {
    if (is625)
        return rate / 25;
    if (rate == 48000)
        return frameIndex % 5 == 0 ? 1600 : 1602;
    // Running total at 30000/1001 frames a second.
    const auto total = [rate](int64_t n) { return n * rate * 1001 / 30000; };
    return int(total(frameIndex + 1) - total(frameIndex));
}

AudioDecoder::AudioDecoder() : dec_(dv_decoder_new(0, 0, 0)) {
    // Keep the four channels of 12-bit tapes apart instead of mixing them into two.
    dv_set_mixing_level(dec_, 16);
    dv_set_audio_correction(dec_, DV_AUDIO_CORRECT_NONE);
    // libdv reports damaged sound samples on its error log, stderr unless told otherwise:
    // a damaged tape is counted by the splitter, not told frame by frame.
    static FILE* const rien = std::fopen("/dev/null", "w");
    if (rien)
        dv_set_error_log(dec_, rien);
}

AudioDecoder::~AudioDecoder() {
    dv_decoder_free(dec_);
}

int AudioDecoder::decode(const uint8_t* frame, int16_t* const out[2], int* pairs, bool* damaged) {
    if (pairs)
        *pairs = 0;
    if (damaged)
        *damaged = false;
    const AudioInfo info = audioInfo(frame);
    if (!info.present || info.rate == 0)
        return 0;
    // libdv reads the sound's format from the source and control packs of audio blocks 3
    // and 4 of the first sequence only, and writes to stderr for every frame where it
    // finds none, a quantisation other than 16-bit linear or 12-bit, or a sampling rate
    // other than 48, 44.1 or 32 kHz: look there first.
    const uint8_t* source = frame + audioBlockOffset(0, 3) + 3;
    const uint8_t* control = frame + audioBlockOffset(0, 4) + 3;
    if (source[0] != 0x50 || control[0] != 0x51 || (source[4] & 7) > 1 ||
        ((source[4] >> 3) & 7) > 2)
        return 0;
    if (dv_parse_header(dec_, frame) < 0)
        return 0;
    // libdv walks as many sequences as it decided from the header and the video source
    // pack, through the shuffling table of the audio source pack's system: both must be
    // the frame's own, or it reads and writes past the frame and our planes.
    const bool sourceIs625 = (source[3] & 0x20) != 0;
    if (dec_->num_dif_seqs != sequences(frame) || sourceIs625 != is625(frame)) {
        if (damaged)
            *damaged = true;
        return 0;
    }
    // Sound played at another speed than normal (a tape in search) is none to libdv.
    if (!dv_is_normal_speed(dec_))
        return 0;
    int16_t* planes[4] = {planes_[0], planes_[1], planes_[2], planes_[3]};
    if (!dv_decode_full_audio(dec_, frame, planes))
        return 0;
    const int n = std::min(dv_get_num_samples(dec_), MaxAudioSamples);
    const int found = dec_->audio->raw_num_channels >= 4 ? 2 : 1;
    for (int p = 0; p < 2; ++p) {
        if (!out[p])
            continue;
        if (p >= found) {
            std::memset(out[p], 0, size_t(n) * 4);
            continue;
        }
        const int16_t* l = planes_[2 * p];
        const int16_t* r = planes_[2 * p + 1];
        int16_t* o = out[p];
        for (int i = 0; i < n; ++i) {
            o[2 * i] = l[i];
            o[2 * i + 1] = r[i];
        }
    }
    if (pairs)
        *pairs = found;
    return n;
}

AudioEncoder::AudioEncoder() : enc_(dv_encoder_new(0, 0, 0)) {}

AudioEncoder::~AudioEncoder() {
    dv_encoder_free(static_cast<dv_encoder_t*>(enc_));
}

bool AudioEncoder::encode(uint8_t* frame, const int16_t* stereo, int samples, int rate) {
    const int min = minSamples(is625(frame), rate);
    if (min == 0 || samples < min || samples > std::min(min + 63, MaxAudioSamples))
        return false;
    for (int i = 0; i < samples; ++i) {
        planes_[0][i] = stereo[2 * i];
        planes_[1][i] = stereo[2 * i + 1];
    }
    // libdv reads whole planes; what lies past the frame's count is not written.
    std::fill(planes_[0] + samples, planes_[0] + MaxAudioSamples, int16_t(0));
    std::fill(planes_[1] + samples, planes_[1] + MaxAudioSamples, int16_t(0));
    int16_t* planes[4] = {planes_[0], planes_[1], nullptr, nullptr};
    auto* enc = static_cast<dv_encoder_t*>(enc_);
    enc->isPAL = is625(frame);
    enc->samples_this_frame = samples;
    return dv_encode_full_audio(enc, planes, 2, rate, frame) == 0;
}

} // namespace ds::dv
