// The DV pack readers and the 16:9 writer, on frames from the DV frame builder.
#include "filters/dvcodes.h"
#include "support/DVFrameBuilder.h"

#include <gtest/gtest.h>

using namespace dvcodes;
using test::DVFrameBuilder;

// The reader accepts a time code only when both subcode copies of the requested sequence carry it.
// It signals failure with Hours 255, a value no real time code can hold. Each half is therefore
// tested alone, and each must fail.
TEST(DVCodes, TimecodeNeedsBothSubcodeCopies) {
    DVFrameBuilder f;
    f.timecode(23, 59, 59, 24);
    EXPECT_EQ(GetDVTimecode(f.data(), 0), (TDVTimecode{23, 59, 59, 24}));

    DVFrameBuilder first;
    first.timecode(1, 2, 3, 4, DVFrameBuilder::AllSequences, /*onlyFirstCopy=*/true);
    EXPECT_EQ(GetDVTimecode(first.data(), 0).Hours, 255);

    DVFrameBuilder second;
    // Pack 0x13 holds BCD bytes in the order frames, seconds, minutes, hours, so this is
    // 1:02:03:04 again, now in the other copy only.
    second.subcodePack(DVFrameBuilder::AllSequences, 1, 3, {0x13, 0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(GetDVTimecode(second.data(), 0).Hours, 255);

    DVFrameBuilder one;
    // Only sequence 5 gets the pack. Asking for sequence 4 must fail, because the reader does not
    // search neighbouring sequences.
    one.timecode(0, 0, 1, 2, 5);
    EXPECT_EQ(GetDVTimecode(one.data(), 4).Hours, 255);
    EXPECT_EQ(GetDVTimecode(one.data(), 5), (TDVTimecode{0, 0, 1, 2}));
}

TEST(DVCodes, RecordingDateDecoding) {
    struct Case {
        uint8_t day, month, year, sec, min, hour;
        int32_t wantYear;
        uint8_t wantMonth, wantDay, wantHour, wantMin, wantSec;
    } cases[] = {
        {0x31, 0x12, 0x39, 0x59, 0x59, 0x23, 2039, 12, 31, 23, 59, 59},
        {0x01, 0x01, 0x40, 0x00, 0x00, 0x00, 1940, 1, 1, 0, 0, 0},
        {0x15, 0x06, 0x99, 0x30, 0x45, 0x12, 1999, 6, 15, 12, 45, 30},
        // The month keeps one tens bit, the day two, the hours two: weekday and
        // reserved bits around them are ignored.
        {0xD5, 0x32, 0x07, 0xC5, 0x84, 0xD3, 2007, 12, 15, 13, 4, 45},
    };
    // Fields are BCD under a mask. In the last case day 0xD5 & 0x3F gives 0x15, read as 15, and
    // month 0x32 & 0x1F gives 0x12, read as 12. Two-digit years split between 39 and 40: 0x39 is
    // 2039, 0x40 is 1940.
    for (const Case& c : cases) {
        DVFrameBuilder f;
        f.vauxPack(3, 2, 11, {0x62, 0xFF, c.day, c.month, c.year});
        f.vauxPack(3, 2, 12, {0x63, 0xFF, c.sec, c.min, c.hour});
        TDVRecDate d;
        GetDVRecDate(f.data(), 3, d);
        EXPECT_EQ(d.Year, c.wantYear);
        EXPECT_EQ(d.Month, c.wantMonth);
        EXPECT_EQ(d.Day, c.wantDay);
        EXPECT_EQ(d.Hour, c.wantHour);
        EXPECT_EQ(d.Minute, c.wantMin);
        EXPECT_EQ(d.Second, c.wantSec);
    }
}

TEST(DVCodes, RecordingDatePresence) {
    // Zero pack types are accepted: an all-zero pair reads as 2000-00-00.
    DVFrameBuilder zero;
    zero.vauxPack(0, 2, 11, {0, 0, 0, 0, 0}).vauxPack(0, 2, 12, {0, 0, 0, 0, 0});
    TDVRecDate d;
    GetDVRecDate(zero.data(), 0, d);
    EXPECT_EQ(d.Year, 2000);
    EXPECT_EQ(d.Month, 0);
    EXPECT_EQ(d.Day, 0);

    // Absent: Year -1, the other fields untouched.
    DVFrameBuilder none;
    // The date pack is left out, so the reader has to report the whole date as missing.
    none.vauxPack(0, 2, 12, {0x63, 0xFF, 0, 0, 0}); // time pack alone is not enough
    // Distinct starting values make any stray write visible. Callers must check Year before using
    // the other fields, which may be left over from an earlier frame.
    TDVRecDate kept{1, 2, 3, 4, 5, 6};
    GetDVRecDate(none.data(), 0, kept);
    EXPECT_EQ(kept.Year, -1);
    EXPECT_EQ(kept.Month, 2);
    EXPECT_EQ(kept.Second, 6);
}

TEST(DVCodes, SystemAndAudio) {
    EXPECT_EQ(GetDVSystem(DVFrameBuilder(true).data()), 0);
    EXPECT_EQ(GetDVSystem(DVFrameBuilder(false).data()), 1);
    EXPECT_EQ(GetDVSystem(DVFrameBuilder().dsf(0x00).data()), 2);

    struct Case {
        uint8_t smp, qu;
        int32_t rate, bits;
    } cases[] = {
        {0, 0, 48000, 16}, {1, 1, 44100, 12}, {2, 1, 32000, 12}, {3, 2, 0, 0}, {7, 7, 0, 0}};
    // A code outside the known values gives 0, while a missing pack gives -1, so callers can tell
    // the two apart.
    for (const Case& c : cases) {
        DVFrameBuilder f;
        f.audioSource(c.smp, c.qu);
        EXPECT_EQ(GetDVAudioRate(f.data()), c.rate) << int(c.smp);
        EXPECT_EQ(GetDVAudioBits(f.data()), c.bits) << int(c.qu);
    }
    DVFrameBuilder none;
    EXPECT_EQ(GetDVAudioRate(none.data()), -1);
    EXPECT_EQ(GetDVAudioBits(none.data()), -1);
}

TEST(DVCodes, WidescreenFlag) {
    struct Case {
        int seq; // sequence carrying the only source control pack, -2 for none
        uint8_t disp, ap3;
        bool want;
    } cases[] = {
        {-2, 2, 0, false}, {0, 0, 0, false}, {0, 2, 0, true}, {0, 2, 1, true},
        {0, 7, 0, true},   {0, 7, 1, false}, {9, 2, 0, true}, {4, 7, 0, true},
    };
    // DISP 2 means wide whatever AP3 is, but DISP 7 does so only with AP3 0.
    for (const Case& c : cases) {
        DVFrameBuilder f;
        f.ap3(c.ap3);
        if (c.seq >= 0)
            f.sourceControl(c.disp, c.seq);
        EXPECT_EQ(IsDV16x9(f.data()), c.want) << c.seq << " " << int(c.disp) << " " << int(c.ap3);
        // This check looks at sequence 0 alone, whereas IsDV16x9 also finds a pack in sequence 4
        // or 9.
        EXPECT_EQ(HasSourceControlPack(f.data()), c.seq == 0);
    }
    // The first sequence with the pack decides.
    DVFrameBuilder first;
    // Sequence 2 says 4:3 and sequence 3 says wide. The answer is 4:3, so the scan stops at the
    // first pack found.
    first.sourceControl(0, 2).sourceControl(2, 3);
    EXPECT_FALSE(IsDV16x9(first.data()));
}

TEST(DVCodes, SetWidescreenKeepsThePacksOtherBits) {
    for (uint8_t ap3 : {uint8_t(0), uint8_t(1)}) {
        DVFrameBuilder f;
        f.ap3(ap3).sourceControl(0, 2);
        const uint8_t before454 = f.at(2, 454), before456 = f.at(2, 456), before457 = f.at(2, 457);
        SetDV16x9(f.data(), 2);
        EXPECT_EQ(f.at(2, 453), 0x61);
        // With AP3 1 the writer must pick DISP 2, giving 0xCA, since 7 would read back as 4:3.
        // With AP3 0 it picks 7, giving 0xCF.
        EXPECT_EQ(f.at(2, 455), uint8_t(0xC8 | (ap3 ? 2 : 7)));
        EXPECT_EQ(f.at(2, 454), before454);
        EXPECT_EQ(f.at(2, 456), before456);
        EXPECT_EQ(f.at(2, 457), before457);
        EXPECT_EQ(f.at(1, 453), 0xFF); // other sequences untouched
        EXPECT_TRUE(IsDV16x9(f.data()));
    }
}
