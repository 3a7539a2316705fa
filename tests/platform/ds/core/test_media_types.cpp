// Identifiers, format blocks and the uncompressed video layout.
#include "platform/ds/core/ds.h"

#include <gtest/gtest.h>

using namespace ds;

// GuidToString writes braces and upper-case digits. GuidFromString also takes lower-case digits
// and text without braces, so the text it accepts is wider than the text the other one produces.
TEST(MediaTypes, GuidTextRoundTripsAndRejectsMalformedText) {
    EXPECT_EQ(GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(GuidToString(CLSID_InfTee), "{F8388A40-D5BB-11D0-BE5A-0080C706568E}");
    EXPECT_EQ(GuidFromString("{1643e180-90f5-11ce-97d5-00aa0055595a}"), CLSID_Colour);
    EXPECT_EQ(GuidFromString("6A08CF80-0E18-11CF-A24D-0020AFD79767"), CLSID_ACMWrapper);
    // The four refusals are empty text, a last group one digit short, an X where the first hyphen
    // belongs, and a G among the hex digits. Each must give an empty optional, not a partly filled
    // GUID.
    for (const char* bad :
         {"", "{1643E180-90F5-11CE-97D5-00AA0055595}", "{1643E180X90F5-11CE-97D5-00AA0055595A}",
          "{1643E180-90F5-11CE-97D5-00AA0055595G}"})
        EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

// A row of 3 pixels at 24 bits takes 9 bytes and is padded to 12, so two rows need 24. A negative
// height counts by its absolute value: 1 x -5 gives a stride of 4 and a size of 20. Rows of 2160
// or 20 bytes are multiples of four already and get no padding.
TEST(MediaTypes, Rgb24RowsArePaddedToFourBytes) {
    struct Case {
        int width, height, bits;
        int32_t stride;
        uint32_t size;
    } cases[] = {{720, 576, 24, 2160, 2160u * 576},
                 {3, 2, 24, 12, 24},
                 {1, -5, 24, 4, 20},
                 {5, 1, 32, 20, 20}};
    for (const Case& c : cases) {
        const GUID sub = c.bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
        const AM_MEDIA_TYPE mt = MakeVideoType(sub, c.width, c.height);
        const VIDEOINFOHEADER* vih = mt.VideoInfo();
        ASSERT_NE(vih, nullptr);
        EXPECT_EQ(DibStride(c.width, c.bits), c.stride) << c.width;
        EXPECT_EQ(vih->bmiHeader.biSizeImage, c.size) << c.width;
        EXPECT_EQ(mt.lSampleSize, c.size);
        EXPECT_EQ(vih->bmiHeader.biCompression, BI_RGB);
    }
}

TEST(MediaTypes, FormatBlocksKeepThePlatformByteLayout) {
    const AM_MEDIA_TYPE pcm = MakePcmType(48000, 2, 16);
    ASSERT_EQ(pcm.cbFormat(), 18u);
    const uint8_t* b = pcm.pbFormat();
    // wFormatTag 1, nChannels 2, nSamplesPerSec 48000, nAvgBytesPerSec 192000, nBlockAlign 4,
    // wBits 16.
    const uint8_t expected[18] = {1,    0,    2, 0, 0x80, 0xBB, 0, 0, 0x00,
                                  0xEE, 0x02, 0, 4, 0,    16,   0, 0, 0};
    EXPECT_EQ(0, std::memcmp(b, expected, 18));
    // The typed views refuse another format type or a short block.
    EXPECT_EQ(pcm.VideoInfo(), nullptr);
    // The copy keeps its format type and loses only bytes, 10 of 18 being left, so it is the
    // length that makes WaveFormat return null.
    AM_MEDIA_TYPE shortBlock = pcm;
    shortBlock.format.resize(10);
    EXPECT_EQ(shortBlock.WaveFormat(), nullptr);
    const AM_MEDIA_TYPE video = MakeVideoType(MEDIASUBTYPE_RGB24, 720, 576, 400000);
    // AvgTimePerFrame sits at offset 40, the bitmap header at 48.
    int64_t avg;
    // Reading the raw bytes at fixed offsets, not through VIDEOINFOHEADER, makes a change of the
    // struct's layout show up here.
    std::memcpy(&avg, video.pbFormat() + 40, 8);
    EXPECT_EQ(avg, 400000);
    int32_t width;
    std::memcpy(&width, video.pbFormat() + 48 + 4, 4);
    EXPECT_EQ(width, 720);
}

TEST(MediaTypes, PartialTypesMatchOnTheirSetFields) {
    const AM_MEDIA_TYPE rgb = MakeVideoType(MEDIASUBTYPE_RGB24, 4, 4);
    // Fields left at their default match anything, so with only the major type set the RGB24 type
    // matches.
    AM_MEDIA_TYPE partial;
    partial.majortype = MEDIATYPE_Video;
    EXPECT_TRUE(rgb.MatchesPartial(partial));
    partial.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_FALSE(rgb.MatchesPartial(partial));
    // With the subtype back to GUID_NULL, the major type alone decides the mismatch below.
    partial.subtype = GUID_NULL;
    partial.majortype = MEDIATYPE_Audio;
    EXPECT_FALSE(rgb.MatchesPartial(partial));
}
