// The profile tables: every profile is one that wmv2 and wmav2 accept and that ffprobe
// reads back with the streams, sizes and rates the profile promises.
#include "platform/ds/wm/WmProfileCatalogue.h"
#include "platform/ds/filters/AsfFile.h"
#include "platform/ds/filters/encoders/MediaProbe.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

using namespace ds::wm;

namespace {

// Encodes one second with the settings of a table entry, reads the file back and compares its
// streams with what the entry promises; the remaining tests look at the tables themselves, their
// versions, names and identifiers. The input is 720 x 576 and 48 kHz stereo for every entry, so
// sizes and rates that differ from it must be produced by the writer. The file is closed before it
// is probed, and a failed ASSERT leaves only this helper, so the caller goes on to its next entry.
void expectWritable(const TWmProfileEntry& e, const std::string& path) {
    SCOPED_TRACE(e.name);
    const ds::TAsfSettings& s = e.settings;
    const ds::TAsfVideoInput vin{720, 576, 3, true, 0};
    const ds::TAsfAudioInput ain{48000, 2};
    ds::TAsfFile f;
    ASSERT_TRUE(f.open(path, s, &vin, &ain)) << f.error();
    for (int i = 0; i < 25; ++i) {
        if (s.video) {
            const auto pic = probe::picture(720, 576, i);
            ASSERT_TRUE(f.writeVideo(pic.data(), int64_t(i) * 400000));
        }
        if (s.audio) {
            const auto pcm = probe::tone(48000, 2, 1920, i * 1920);
            // The length is given in frames, not bytes: 1920 for each 40 ms, so 25 rounds make
            // 48000 frames or one second.
            ASSERT_TRUE(f.writeAudio(pcm.data(), 1920, int64_t(i) * 400000));
        }
    }
    ASSERT_TRUE(f.close());
    const auto st = probe::streams(path);
    ASSERT_EQ(st.size(), size_t(s.audio.has_value()) + size_t(s.video.has_value()));
    for (const auto& one : st) {
        if (one.type == "video") {
            EXPECT_EQ(one.width, s.video->width);
            EXPECT_EQ(one.height, s.video->height);
            // With one second written, the expected count is the rate itself: 15 frames for 15/1,
            // give or take one.
            EXPECT_NEAR(one.frames, s.video->frameRateNum / s.video->frameRateDen, 1);
        } else {
            EXPECT_EQ(one.sampleRate, s.audio->sampleRate);
            EXPECT_EQ(one.channels, s.audio->channels);
            EXPECT_EQ(one.bitRate, s.audio->bitRate);
        }
    }
}

} // namespace

TEST(WmProfileCatalogue, EveryProfileIsWrittenAsItPromises) {
    QTemporaryDir dir;
    // One path serves every profile, which works because each file is read back before the next is
    // opened.
    const std::string path = dir.filePath("p.wmv").toStdString();
    for (const uint32_t v : {WMT_VER_4_0, WMT_VER_7_0, WMT_VER_8_0})
        for (const TWmProfileEntry& e : SystemProfiles(v))
            expectWritable(e, path);
    for (const TWmProfileEntry& e : FixedProfiles())
        expectWritable(e, path);
}

TEST(WmProfileCatalogue, VersionsAndNames) {
    // An unknown version gives an empty list, not the list of the nearest known one.
    EXPECT_TRUE(SystemProfiles(0x00090000).empty());
    for (const uint32_t v : {WMT_VER_4_0, WMT_VER_7_0, WMT_VER_8_0}) {
        const auto list = SystemProfiles(v);
        ASSERT_FALSE(list.empty());
        std::set<std::string> names;
        for (const TWmProfileEntry& e : list) {
            EXPECT_EQ(e.version, v);
            // System profiles carry no identifier, so they are reached by version and index; only
            // the fixed ones are looked up by id.
            EXPECT_EQ(e.id, nullptr);
            // insert reports false for a name already in the set. The set is made anew for each
            // version, so two versions may share a name.
            EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
            // An earlier version is served by the version 8 encoders, and says so.
            if (v != WMT_VER_8_0) {
                EXPECT_NE(std::string(e.name).find("servie par"), std::string::npos) << e.name;
            }
        }
    }
}

TEST(WmProfileCatalogue, FixedProfilesByIdentifier) {
    struct Case {
        const char* id;
        const char* caption;
    };
    const Case cases[] = {
        {"{0B89164A-5490-4686-9E37-5A80884E5146}", "High"},
        {"{ec298949-639b-45e2-96fd-4ab32d5919c2}", "Medium"}, // any case
        {"{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}", "Low"},
        {"{A2E300B4-C2D4-4FC0-B5DD-ECBD948DC0DF}", "Internet"},
    };
    for (const Case& c : cases) {
        const TWmProfileEntry* e = FindFixedProfile(c.id);
        ASSERT_NE(e, nullptr) << c.id;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // name begins with the caption.
        EXPECT_EQ(std::string(e->name).rfind(c.caption, 0), 0u) << e->name;
        EXPECT_TRUE(e->settings.audio && e->settings.video);
    }
    EXPECT_EQ(FindFixedProfile("{00000000-0000-0000-0000-000000000000}"), nullptr);
    // The last group is one digit short, 11 instead of 12. Malformed text gives null, just as an
    // unknown identifier does.
    EXPECT_EQ(FindFixedProfile("{0B89164A-5490-4686-9E37-5A80884E514}"), nullptr);
}
