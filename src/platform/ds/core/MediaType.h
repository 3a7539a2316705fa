// Media types and the format blocks they carry, in the platform's byte layouts: the
// WAV and AVI writers copy these bytes into files as they stand.
// Threads: values. A pin's connection type is set on the user-interface thread while
// the filter is stopped and only read by its streaming threads; copies go anywhere.
#pragma once

#include "platform/ds/core/Guid.h"
#include "platform/ds/core/Uuids.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ds {

using REFERENCE_TIME = int64_t; // 100 ns units
constexpr REFERENCE_TIME UNITS = 10000000;
constexpr REFERENCE_TIME MILLISECONDS = 10000;

#pragma pack(push, 1)
struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // positive: rows bottom-up
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0; // BI_RGB or a FOURCC
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    uint32_t dwBitRate = 0;
    uint32_t dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    BITMAPINFOHEADER bmiHeader;
};

struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0; // extra bytes that follow in the format block
};

struct DVINFO {
    uint32_t dwDVAAuxSrc = 0;  // AAUX source pack, first half of the sequences
    uint32_t dwDVAAuxCtl = 0;  // AAUX source control pack, first half
    uint32_t dwDVAAuxSrc1 = 0; // the same for the second half
    uint32_t dwDVAAuxCtl1 = 0;
    uint32_t dwDVVAuxSrc = 0; // VAUX source pack
    uint32_t dwDVVAuxCtl = 0; // VAUX source control pack
    uint32_t dwDVReserved[2] = {0, 0};
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(DVINFO) == 32);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;

// Bytes per row of an uncompressed bitmap: padded to a multiple of 4.
constexpr int32_t DibStride(int32_t width, int bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}
// biSizeImage of an uncompressed bitmap: stride times |height|.
constexpr uint32_t DibSize(const BITMAPINFOHEADER& h) {
    return uint32_t(DibStride(h.biWidth, h.biBitCount)) *
           uint32_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
}

// A media type: major type, subtype, format type, sample properties and the format
// block bytes. Copying one copies the block (connection time only).
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    bool bFixedSizeSamples = true;
    bool bTemporalCompression = false;
    uint32_t lSampleSize = 0;
    GUID formattype;
    std::vector<uint8_t> format; // cbFormat == format.size()

    uint32_t cbFormat() const { return uint32_t(format.size()); }
    const uint8_t* pbFormat() const { return format.empty() ? nullptr : format.data(); }
    uint8_t* pbFormat() { return format.empty() ? nullptr : format.data(); }

    void SetFormat(const void* data, size_t size) {
        format.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    template <class Block>
    void SetFormat(const Block& block) {
        SetFormat(&block, sizeof(Block));
    }
    // The typed view of the block, or nullptr when the format type differs or the
    // block is too short for it.
    const VIDEOINFOHEADER* VideoInfo() const { return block<VIDEOINFOHEADER>(FORMAT_VideoInfo); }
    VIDEOINFOHEADER* VideoInfo() {
        return const_cast<VIDEOINFOHEADER*>(std::as_const(*this).VideoInfo());
    }
    const WAVEFORMATEX* WaveFormat() const { return block<WAVEFORMATEX>(FORMAT_WaveFormatEx); }
    WAVEFORMATEX* WaveFormat() {
        return const_cast<WAVEFORMATEX*>(std::as_const(*this).WaveFormat());
    }
    const DVINFO* DvInfo() const { return block<DVINFO>(FORMAT_DvInfo); }

    // Same major type, subtype, format type and format bytes.
    bool operator==(const AM_MEDIA_TYPE& o) const {
        return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype &&
               format == o.format;
    }
    // A partial type (GUID_NULL fields) matches any value in those fields.
    bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;
    bool IsPartiallySpecified() const {
        return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
    }

private:
    template <class Block>
    const Block* block(const GUID& type) const {
        if (formattype != type || format.size() < sizeof(Block))
            return nullptr;
        return reinterpret_cast<const Block*>(format.data());
    }
};
using TBCMediaType = AM_MEDIA_TYPE;

// Ready-made types for the common uncompressed formats (rows bottom-up, padded).
AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, int32_t width, int32_t height,
                            REFERENCE_TIME avgTimePerFrame = 400000);
AM_MEDIA_TYPE MakePcmType(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample);
// Bits per pixel of an uncompressed video subtype, 0 for others.
int BitCountOf(const GUID& subtype);
// Bytes per pixel of the packed RGB pictures (RGB24, RGB32), 0 for every other type.
int RgbBytesPerPixel(const AM_MEDIA_TYPE& mt);
// Short readable description for logs and test failures.
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt);

} // namespace ds
