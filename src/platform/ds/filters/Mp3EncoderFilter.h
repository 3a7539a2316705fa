// The MP3 encoder filter: 16-bit PCM in, MPEG layer 3 out, described by an
// MPEGLAYER3WAVEFORMAT that the WAV writer and the AVI multiplexer copy into their
// files. Its bit rate is the encoder's own registry value "Bitrate".
// Threads, as the transform base says (Transform.h): the type checks, GetMediaType and
// DecideBufferSize on the user-interface thread, StartStreaming and StopStreaming on the
// state thread, Transform on the streaming thread.
// "Bitrate" is read on the user-interface thread when the output is offered its type;
// EndOfStream (the last frames flushed downstream) comes on the streaming thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/Mp3Lame.h"

namespace ds {

// {B8D27088-FF5F-4B7C-98DC-0E91A1696286}: the class identifier the program looks for.
constexpr CLSID CLSID_LAMEAudioEncoder{
    0xB8D27088, 0xFF5F, 0x4B7C, {0x98, 0xDC, 0x0E, 0x91, 0xA1, 0x69, 0x62, 0x86}};

// The encoder's own key under HKEY_CURRENT_USER, and its bit rate value (kbit/s).
constexpr const char* kMp3EncoderKey = "\\Software\\GNU\\LAME MPEG Layer III Audio Encoder Filter";
constexpr const char* kMp3BitrateValue = "Bitrate";
constexpr int kMp3DefaultBitrate = 128;

class TMp3EncoderFilter final : public TBCTransformFilter {
public:
    TMp3EncoderFilter();

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT EndOfStream() override;

    // The bit rate the next connection's output is made with: the stored "Bitrate"
    // when it is one MP3 has, else 128.
    static int StoredBitrate();

private:
    // The output type for the current input at `bitRate` kbit/s (false without input).
    bool OutputTypeFor(int bitRate, AM_MEDIA_TYPE* pmt);

    TMp3Lame m_lame;
    int m_bitRate = kMp3DefaultBitrate; // of the output connection
};

void RegisterMp3EncoderFilter();

} // namespace ds
