// The DV tape transport against a recorded AV/C exchange: the commands each mode sends, the
// status read back, the time code, the unit type, and the time code of a DV frame's subcode.
#include "RecordedAvc.h"
#include "platform/ds/devices/firewire/Avc.h"
#include "platform/ds/devices/firewire/DvReceiver.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

using namespace ds::firewire;

namespace {

AvcTransport transport(std::deque<RecordedExchange::Step> steps,
                       std::vector<std::vector<uint32_t>>& sent) {
    return AvcTransport(std::make_unique<RecordedExchange>(std::move(steps), &sent));
}

TEST(AvcTransport, EachModeSendsItsVcrCommand) {
    // CONTROL to VCR subunit 0: ctype 0, subunit 0x20, opcode, operand; ACCEPTED back.
    const struct {
        long mode;
        uint32_t command;
    } cases[] = {
        {TransportPlay, 0x0020C375},
        {TransportStop, 0x0020C460},
        {TransportFreeze, 0x0020C37D},
        {TransportFastForward, 0x0020C475},
        {TransportRewind, 0x0020C465},
        {TransportRecord, 0x0020C275},
        {TransportPlayFastestForward, 0x0020C33F},
        {TransportPlaySlowestForward, 0x0020C331},
        {TransportPlayFastestReverse, 0x0020C34F},
        {TransportPlaySlowestReverse, 0x0020C341},
    };
    for (auto& c : cases) {
        std::vector<std::vector<uint32_t>> sent;
        auto t = transport({{{c.command}, std::vector<uint32_t>{0x09000000 | c.command}}}, sent);
        EXPECT_TRUE(t.setMode(c.mode)) << c.mode;
        EXPECT_EQ(sent.size(), 1u);
    }
    // Refused, unanswered, or a mode with no command.
    std::vector<std::vector<uint32_t>> sent;
    auto t = transport(
        {{{0x0020C375}, std::vector<uint32_t>{0x0A20C375}}, {{0x0020C460}, std::nullopt}}, sent);
    EXPECT_FALSE(t.setMode(TransportPlay));
    EXPECT_FALSE(t.setMode(TransportStop));
    EXPECT_FALSE(t.setMode(12345));
    EXPECT_EQ(sent.size(), 2u);
}

TEST(AvcTransport, StatusMapsToModesAndAFailedReadIsUnknown) {
    const struct {
        std::optional<std::vector<uint32_t>> response;
        long mode;
    } cases[] = {
        {std::vector<uint32_t>{0x0C20C375}, TransportPlay},
        {std::vector<uint32_t>{0x0C20C338}, TransportPlay},
        {std::vector<uint32_t>{0x0C20C37D}, TransportFreeze},
        {std::vector<uint32_t>{0x0C20C460}, TransportStop},
        {std::vector<uint32_t>{0x0C20C475}, TransportFastForward},
        {std::vector<uint32_t>{0x0C20C465}, TransportRewind},
        {std::vector<uint32_t>{0x0C20C33F}, TransportPlayFastestForward},
        {std::vector<uint32_t>{0x0C20C332}, TransportPlaySlowestForward},
        {std::vector<uint32_t>{0x0C20C34C}, TransportPlayFastestReverse},
        {std::vector<uint32_t>{0x0C20C341}, TransportPlaySlowestReverse},
        {std::vector<uint32_t>{0x0C20C275}, TransportRecord},
        {std::vector<uint32_t>{0x0C20C160}, TransportStop},        // no tape
        {std::vector<uint32_t>{0x0A20D07F}, TransportModeUnknown}, // rejected
        {std::nullopt, TransportModeUnknown},                      // no answer
    };
    for (auto& c : cases) {
        std::vector<std::vector<uint32_t>> sent;
        auto t = transport({{{0x0120D07F}, c.response}}, sent);
        EXPECT_EQ(t.mode(), c.mode);
    }
}

TEST(AvcTransport, TimecodeIsPackedAsBcdHoursFirst) {
    std::vector<std::vector<uint32_t>> sent;
    auto t = transport(
        {{{0x01205171, 0xFFFFFFFF}, std::vector<uint32_t>{0x0C205171, 0x12452301}}, // ff ss mm hh
         {{0x01205171, 0xFFFFFFFF}, std::vector<uint32_t>{0x0C205171, 0xFFFFFFFF}}, // blank tape
         {{0x01205171, 0xFFFFFFFF}, std::nullopt}},
        sent);
    uint32_t bcd = 0;
    ASSERT_TRUE(t.timecode(bcd));
    EXPECT_EQ(bcd, 0x01234512u);
    EXPECT_FALSE(t.timecode(bcd));
    EXPECT_FALSE(t.timecode(bcd));
}

TEST(AvcTransport, UnitTypeFromTheSubunitList) {
    const struct {
        uint32_t table;
        UnitType type;
    } cases[] = {
        {0x20FFFFFF, UnitType::Vcr},    // tape subunit
        {0x3820FFFF, UnitType::Vcr},    // camera and tape: a camcorder in VCR mode
        {0x38FFFFFF, UnitType::Camera}, // camera only: camera mode
        {0x48FFFFFF, UnitType::Unknown},
    };
    for (auto& c : cases) {
        std::vector<std::vector<uint32_t>> sent;
        auto t = transport({{{0x01FF3107, 0xFFFFFFFF}, std::vector<uint32_t>{0x0CFF3107, c.table}}},
                           sent);
        EXPECT_EQ(t.unitType(), c.type);
    }
}

std::vector<uint8_t> dvFrame(size_t sequences) {
    std::vector<uint8_t> f(sequences * 12000, 0xFF);
    for (size_t s = 0; s < sequences; ++s)
        for (size_t b = 1; b <= 2; ++b)
            f[s * 12000 + b * 80] = 0x3F; // subcode block ID
    return f;
}

void putPack(std::vector<uint8_t>& f, size_t seq, size_t blk, size_t sync,
             std::initializer_list<uint8_t> pack) {
    size_t at = seq * 12000 + blk * 80 + 3 + sync * 8 + 3;
    for (uint8_t v : pack)
        f[at++] = v;
}

TEST(DvSubcode, TimecodeFromTheFramesOwnPackAndNoneWithoutOne) {
    auto pal = dvFrame(12);
    uint32_t bcd = 0;
    EXPECT_FALSE(dvFrameTimecode(pal.data(), pal.size(), bcd));
    // Drop-frame and the spare bits do not reach the digits.
    putPack(pal, 0, 2, 3, {0x13, 0xC7, 0x59, 0x10, 0x02});
    ASSERT_TRUE(dvFrameTimecode(pal.data(), pal.size(), bcd));
    EXPECT_EQ(bcd, 0x02105907u);

    // A receiver keeps the last one for the user-interface thread.
    DvReceiver r;
    EXPECT_FALSE(r.lastTimecode(bcd));
    r.noteFrame(pal.data(), pal.size());
    auto blank = dvFrame(12);
    r.noteFrame(blank.data(), blank.size());
    ASSERT_TRUE(r.lastTimecode(bcd));
    EXPECT_EQ(bcd, 0x02105907u);
    EXPECT_EQ(r.frames(), 2u);

    // Digits out of range are damage, not a time code.
    auto bad = dvFrame(10);
    putPack(bad, 0, 1, 0, {0x13, 0x0A, 0x00, 0x00, 0x00});
    EXPECT_FALSE(dvFrameTimecode(bad.data(), bad.size(), bcd));
}

TEST(DvUnits, NoAdapterMeansNoUnitsAndNoBusTraffic) {
    EXPECT_TRUE(enumerateDvUnits().empty());
    DvReceiver r;
    EXPECT_FALSE(r.start(0, 0xffc0, nullptr, nullptr));
}

} // namespace
