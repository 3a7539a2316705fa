// Media type helpers: partial matching and the ready-made uncompressed types.
#include "platform/ds/core/MediaType.h"

#include <cstdio>

namespace ds {

// Compares media types against partly filled ones, builds complete uncompressed video and PCM
// audio types, and describes a type as text. The builders derive the sizes from the few values
// passed in, so the format block and the outer sample size agree. Video sizes rest on BitCountOf,
// which ties each known subtype to its pixel depth.
bool AM_MEDIA_TYPE::MatchesPartial(const AM_MEDIA_TYPE& partial) const {
    if (partial.majortype != GUID_NULL && partial.majortype != majortype)
        return false;
    if (partial.subtype != GUID_NULL && partial.subtype != subtype)
        return false;
    if (partial.formattype != GUID_NULL && partial.formattype != formattype)
        return false;
    return true;
}

// Returns the average bits per pixel, so the planar 4:2:0 formats count 12: 8 for luma plus 4 for
// the two subsampled chroma parts. An unlisted subtype gives 0.
int BitCountOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_RGB24)
        return 24;
    if (subtype == MEDIASUBTYPE_RGB32)
        return 32;
    if (subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_RGB565 ||
        subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY)
        return 16;
    if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_I420 ||
        subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_NV12)
        return 12;
    if (subtype == MEDIASUBTYPE_RGB8)
        return 8;
    return 0;
}

// Narrower than BitCountOf: 0 also covers RGB8, RGB555 and RGB565, so callers must check for it
// before using the result as a pixel step.
int RgbBytesPerPixel(const AM_MEDIA_TYPE& mt) {
    if (mt.subtype == MEDIASUBTYPE_RGB24)
        return 3;
    if (mt.subtype == MEDIASUBTYPE_RGB32)
        return 4;
    return 0;
}

AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, int32_t width, int32_t height,
                            REFERENCE_TIME avgTimePerFrame) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    VIDEOINFOHEADER vih;
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = uint16_t(BitCountOf(subtype));
    const bool rgb = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 ||
                     subtype == MEDIASUBTYPE_RGB8;
    // FourCCGuid puts the FOURCC in Data1, so for YUV subtypes that field is the compression code.
    // The 16-bit RGB subtypes are not in rgb and get their value replaced just below.
    vih.bmiHeader.biCompression = rgb ? BI_RGB : subtype.Data1;
    if (subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_RGB565)
        vih.bmiHeader.biCompression = subtype == MEDIASUBTYPE_RGB565 ? BI_BITFIELDS : BI_RGB;
    if (vih.bmiHeader.biBitCount == 12) {
        // A negative height marks a top-down image; the header keeps the sign, but the size needs
        // the magnitude. For 320x-240 at 12 bits the size is 320 * 240 * 3 / 2 = 115200 bytes.
        const uint32_t h = uint32_t(height < 0 ? -height : height);
        vih.bmiHeader.biSizeImage = uint32_t(width) * h * 3 / 2;
    } else {
        vih.bmiHeader.biSizeImage = DibSize(vih.bmiHeader);
    }
    mt.bFixedSizeSamples = true;
    mt.lSampleSize = vih.bmiHeader.biSizeImage;
    mt.SetFormat(vih);
    return mt;
}

AM_MEDIA_TYPE MakePcmType(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample) {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    WAVEFORMATEX wfx;
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = samplesPerSec;
    wfx.wBitsPerSample = bitsPerSample;
    // One block holds one sample for each channel: 2 channels of 16 bits give 4 bytes, and at
    // 44100 Hz 176400 bytes per second.
    wfx.nBlockAlign = uint16_t(channels * bitsPerSample / 8);
    wfx.nAvgBytesPerSec = samplesPerSec * wfx.nBlockAlign;
    wfx.cbSize = 0;
    mt.bFixedSizeSamples = true;
    mt.lSampleSize = wfx.nBlockAlign;
    mt.SetFormat(wfx);
    return mt;
}

std::string DescribeMediaType(const AM_MEDIA_TYPE& mt) {
    std::string s = GuidToString(mt.majortype) + " " + GuidToString(mt.subtype);
    char buf[96];
    // A type with neither a video nor a wave format is described by its two GUIDs alone.
    if (const auto* v = mt.VideoInfo()) {
        std::snprintf(buf, sizeof buf, " video %dx%d %d bpp", v->bmiHeader.biWidth,
                      v->bmiHeader.biHeight, v->bmiHeader.biBitCount);
        s += buf;
    } else if (const auto* w = mt.WaveFormat()) {
        std::snprintf(buf, sizeof buf, " audio %u Hz %u ch %u bits", w->nSamplesPerSec,
                      w->nChannels, w->wBitsPerSample);
        s += buf;
    }
    return s;
}

} // namespace ds
