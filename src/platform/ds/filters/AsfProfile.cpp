// Between profile streams and file settings: what a stream's media type says is what
// the file is written with.
#include "platform/ds/filters/AsfProfile.h"

#include <cmath>

namespace ds {

namespace {

constexpr GUID kWmv2 = FourCCGuid(MakeFourCC('W', 'M', 'V', '2'));

// Frame durations are whole 100 ns units: 15 fps is 666666, which is brought back to
// 15/1 here, and NTSC's 333667 to 30000/1001.
void frameRateOf(REFERENCE_TIME duration, int& num, int& den) {
    // The duration must be above zero; AsfSettingsFromProfile checks that before it calls here.
    const double fps = double(UNITS) / double(duration);
    const double whole = std::round(fps);
    // The tolerance is 0.05 %, half the 0.1 % by which NTSC rates miss a whole number: 666666
    // gives 15.000015 and passes, while 333667 gives 29.97, is 0.03 away from 30 with 0.015
    // allowed, and goes on to the next test.
    if (std::fabs(fps - whole) < whole * 0.0005) {
        num = int(whole);
        den = 1;
    } else if (std::fabs(fps * 1.001 - std::round(fps * 1.001)) < 0.01) {
        num = int(std::round(fps * 1.001)) * 1000;
        den = 1001;
    } else {
        // Other rates are kept to a thousandth of a frame: 800000 is 12.5 fps and becomes
        // 12500/1000.
        num = int(std::round(fps * 1000));
        den = 1000;
    }
}

} // namespace

AM_MEDIA_TYPE AsfVideoMediaType(const TAsfVideoSettings& v) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = kWmv2;
    mt.formattype = FORMAT_VideoInfo;
    mt.bFixedSizeSamples = false;
    mt.bTemporalCompression = true;
    VIDEOINFOHEADER vih;
    vih.rcSource = RECT{0, 0, v.width, v.height};
    vih.rcTarget = vih.rcSource;
    vih.dwBitRate = uint32_t(v.bitRate);
    // Multiplied in 64 bits before the division, which drops the remainder: 25/1 gives 400000 and
    // 30000/1001 gives 333666, which frameRateOf still reads back as 30000/1001. frameRateNum must
    // not be 0.
    vih.AvgTimePerFrame = REFERENCE_TIME(UNITS) * v.frameRateDen / v.frameRateNum;
    vih.bmiHeader.biWidth = v.width;
    vih.bmiHeader.biHeight = v.height;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = MakeFourCC('W', 'M', 'V', '2');
    mt.SetFormat(vih);
    return mt;
}

AM_MEDIA_TYPE AsfAudioMediaType(const TAsfAudioSettings& a) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_WMAUDIO2;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = false;
    WAVEFORMATEX wfx;
    wfx.wFormatTag = 0x0161;
    wfx.nChannels = uint16_t(a.channels);
    wfx.nSamplesPerSec = uint32_t(a.sampleRate);
    // Bits become bytes here, and AsfSettingsFromProfile multiplies by 8 again: 64000 bit/s is
    // stored as 8000.
    wfx.nAvgBytesPerSec = uint32_t(a.bitRate / 8);
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = 16;
    mt.SetFormat(wfx);
    return mt;
}

std::optional<TAsfSettings> AsfSettingsFromProfile(IWMProfile* profile) {
    uint32_t count = 0;
    if (!profile || FAILED(profile->GetStreamCount(&count)))
        return std::nullopt;
    TAsfSettings s;
    for (uint32_t i = 0; i < count; ++i) {
        ComPtr<IWMStreamConfig> stream;
        GUID type;
        AM_MEDIA_TYPE mt;
        uint32_t bitRate = 0;
        // A stream that can't be read is passed over, so that the others still count.
        if (FAILED(profile->GetStream(i, stream)) || !stream ||
            FAILED(stream->GetStreamType(&type)) || FAILED(stream->GetMediaType(&mt)))
            continue;
        stream->GetBitrate(&bitRate);
        if (type == WMMEDIATYPE_Video && !s.video) {
            const VIDEOINFOHEADER* vih = mt.VideoInfo();
            // A skipped stream leaves s.video empty, so a later usable one can take its place. A
            // negative height is accepted, and only its size is kept below.
            if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 ||
                vih->AvgTimePerFrame <= 0)
                continue;
            TAsfVideoSettings v;
            v.width = vih->bmiHeader.biWidth;
            v.height = std::abs(vih->bmiHeader.biHeight);
            frameRateOf(vih->AvgTimePerFrame, v.frameRateNum, v.frameRateDen);
            // The stream's own bit rate wins, and 0 falls back to the one in the format.
            // keyFrameMs has no source in the profile and keeps its default of 3000.
            v.bitRate = int(bitRate ? bitRate : vih->dwBitRate);
            s.video = v;
        } else if (type == WMMEDIATYPE_Audio && !s.audio) {
            const WAVEFORMATEX* wfx = mt.WaveFormat();
            if (!wfx || wfx->nChannels == 0 || wfx->nSamplesPerSec == 0)
                continue;
            TAsfAudioSettings a;
            a.sampleRate = int(wfx->nSamplesPerSec);
            a.channels = wfx->nChannels;
            a.bitRate = int(bitRate ? bitRate : wfx->nAvgBytesPerSec * 8);
            s.audio = a;
        }
    }
    if (!s.audio && !s.video)
        return std::nullopt;
    return s;
}

} // namespace ds
