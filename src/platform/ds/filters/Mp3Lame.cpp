// libmp3lame behind a small RAII class; the MP3 encoder filter adds the pins.
#include "platform/ds/filters/Mp3Lame.h"

#include <lame/lame.h>

namespace ds {

namespace {

// Stores the low 16 bits, low byte first, whatever the host's byte order or the alignment of p;
// higher bits are dropped.
void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, v >> 16);
}

} // namespace

// The first three rates belong to MPEG-2.5, the next three to MPEG-2 and the last three to MPEG-1.
// Both the filter's input type check and open rely on this list.
bool IsMp3SampleRate(int rate) {
    switch (rate) {
    case 8000:
    case 11025:
    case 12000:
    case 16000:
    case 22050:
    case 24000:
    case 32000:
    case 44100:
    case 48000:
        return true;
    default:
        return false;
    }
}

TMpegLayer3Format MakeMpegLayer3Format(int sampleRate, int channels, int bitRateKbps,
                                       int frameSamples, int codecDelay) {
    TMpegLayer3Format f{};
    uint8_t* p = f.data();
    put16(p + 0, WAVE_FORMAT_MPEGLAYER3);
    put16(p + 2, unsigned(channels));
    put32(p + 4, uint32_t(sampleRate));
    // Kilobits become bytes per second: 128 gives 16000. The filter's StartStreaming reverses this
    // to get the bit rate it opens the encoder with.
    put32(p + 8, uint32_t(bitRateKbps) * 1000 / 8); // nAvgBytesPerSec
    put16(p + 12, 1);                               // nBlockAlign: a byte stream
    put16(p + 14, 0);                               // wBitsPerSample
    // 18 is the size of a WAVEFORMATEX, so cbSize counts only the bytes after it.
    put16(p + 16, MPEGLAYER3_WFX_SIZE - 18);        // cbSize
    put16(p + 18, 1);                               // wID: MPEGLAYER3_ID_MPEG
    put32(p + 20, 0);                               // fdwFlags: ISO padding
    // nBlockSize: the nominal frame length in bytes (frames are padded as ISO says).
    const unsigned blockSize =
        sampleRate > 0 ? unsigned(frameSamples / 8 * bitRateKbps * 1000 / sampleRate) : 0;
    // Integer division rounds down: 1152 samples at 128 kbit/s and 44100 Hz give 144 * 128000 /
    // 44100 = 417.
    put16(p + 24, blockSize);
    put16(p + 26, 1); // nFramesPerBlock
    put16(p + 28, unsigned(codecDelay));
    return f;
}

TMp3Lame::~TMp3Lame() {
    close();
}

void TMp3Lame::close() {
    if (gf_) {
        lame_close(gf_);
        gf_ = nullptr;
    }
}

// Any earlier encoder is closed first, and each failure leaves gf_ null, so encode and flush then
// return -1.
bool TMp3Lame::open(int sampleRate, int channels, int bitRateKbps) {
    close();
    error_.clear();
    if (!IsMp3SampleRate(sampleRate)) {
        error_ = "fréquence non prise en charge par MP3";
        return false;
    }
    if (channels != 1 && channels != 2) {
        error_ = "MP3 n'accepte qu'une ou deux voies";
        return false;
    }
    gf_ = lame_init();
    if (!gf_) {
        error_ = "libmp3lame ne s'initialise pas";
        return false;
    }
    lame_set_in_samplerate(gf_, sampleRate);
    // With the output rate left unset, LAME may pick a lower one for a low bit rate, and the
    // stream would disagree with the format block.
    lame_set_out_samplerate(gf_, sampleRate);
    lame_set_num_channels(gf_, channels);
    lame_set_mode(gf_, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf_, bitRateKbps);
    // The stream goes into a container that has its own index: no Xing frame.
    lame_set_bWriteVbrTag(gf_, 0);
    if (lame_init_params(gf_) < 0) {
        error_ = "libmp3lame refuse ces paramètres";
        close();
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    // Read back only after lame_init_params, since LAME may settle on values other than those
    // requested; the format block must describe the real stream.
    bitRate_ = lame_get_brate(gf_);
    frameSamples_ = lame_get_framesize(gf_);
    format_ = MakeMpegLayer3Format(sampleRate_, channels_, bitRate_, frameSamples_,
                                   lame_get_encoder_delay(gf_) + 529);
    return true;
}

// Returns the bytes written, 0 while LAME is still gathering a frame, or -1. A frame here is one
// sample per channel, so 1152 stereo frames are 2304 values in pcm.
int TMp3Lame::encode(const int16_t* pcm, int frames, uint8_t* out, size_t outSize) {
    if (!gf_ || frames < 0 || outSize < outputBound(frames))
        return -1;
    int n;
    if (channels_ == 2)
        n = lame_encode_buffer_interleaved(gf_, const_cast<short*>(pcm), frames, out, int(outSize));
    else
        n = lame_encode_buffer(gf_, pcm, pcm, frames, out, int(outSize));
    return n < 0 ? -1 : n;
}

// LAME's interface asks for 7200 bytes of room for a flush. The encoder stays open afterwards,
// until close.
int TMp3Lame::flush(uint8_t* out, size_t outSize) {
    if (!gf_ || outSize < 7200)
        return -1;
    const int n = lame_encode_flush(gf_, out, int(outSize));
    return n < 0 ? -1 : n;
}

} // namespace ds
