// The profile manager and its profiles: versions, loading by index and identifier,
// streams and their removal, the file settings a profile stands for, and a clean
// failure when an encoder is missing.
#include "platform/ds/wm/WmProfileManager.h"

#include <gtest/gtest.h>

using namespace ds;
using namespace ds::wm;

namespace {

ComPtr<IWMProfileManager2> manager() {
    ComPtr<IWMProfileManager> m;
    EXPECT_EQ(WMCreateProfileManager(m), S_OK);
    return query<IWMProfileManager2>(m);
}

// A missing or unreadable stream gives GUID_NULL, which equals neither audio nor video, so callers
// can compare the result without checking for errors first.
GUID typeOf(IWMProfile* p, uint16_t number) {
    ComPtr<IWMStreamConfig> s;
    GUID t;
    if (FAILED(p->GetStreamByNumber(number, s)) || FAILED(s->GetStreamType(&t)))
        return GUID_NULL;
    return t;
}

} // namespace

TEST(WmProfileManager, SystemProfilesFollowTheVersion) {
    auto m = manager();
    ASSERT_TRUE(m);
    uint32_t version = 0, count = 0;
    // Read before anything is set: a new manager starts at version 8.
    ASSERT_EQ(m->GetSystemProfileVersion(&version), S_OK);
    EXPECT_EQ(version, WMT_VER_8_0);
    for (const uint32_t v : {WMT_VER_4_0, WMT_VER_7_0, WMT_VER_8_0}) {
        ASSERT_EQ(m->SetSystemProfileVersion(v), S_OK);
        ASSERT_EQ(m->GetSystemProfileCount(&count), S_OK);
        ASSERT_EQ(count, SystemProfiles(v).size());
        for (uint32_t i = 0; i < count; ++i) {
            ComPtr<IWMProfile> p;
            ASSERT_EQ(m->LoadSystemProfile(i, p), S_OK);
            std::string name;
            p->GetName(&name);
            EXPECT_EQ(name, SystemProfiles(v)[i].name);
        }
        ComPtr<IWMProfile> none;
        // The index equal to the count is the first one outside the list, and the refusal leaves
        // the pointer null.
        EXPECT_EQ(m->LoadSystemProfile(count, none), E_INVALIDARG);
        EXPECT_FALSE(none);
    }
    // An unknown version is refused and the one in force stays.
    EXPECT_EQ(m->SetSystemProfileVersion(0x00090000), E_INVALIDARG);
    m->GetSystemProfileVersion(&version);
    EXPECT_EQ(version, WMT_VER_8_0);
}

TEST(WmProfileManager, FixedProfilesAndTheirStreams) {
    auto m = manager();
    ComPtr<IWMProfile> p;
    const GUID high = *GuidFromString("{0B89164A-5490-4686-9E37-5A80884E5146}");
    ASSERT_EQ(m->LoadProfileByID(high, p), S_OK);
    uint32_t count = 0;
    p->GetStreamCount(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(typeOf(p, 1), WMMEDIATYPE_Audio);
    EXPECT_EQ(typeOf(p, 2), WMMEDIATYPE_Video);
    ComPtr<IWMStreamConfig> s;
    // Stream numbers start at 1, so with two streams both 3 and 0 are outside.
    EXPECT_EQ(p->GetStreamByNumber(3, s), NS_E_NO_STREAM);
    EXPECT_EQ(p->GetStreamByNumber(0, s), NS_E_NO_STREAM);

    // What a recording without sound does: every audio stream goes, from the last.
    for (uint16_t n = uint16_t(count); n >= 1; --n)
        if (typeOf(p, n) == WMMEDIATYPE_Audio) {
            ASSERT_EQ(p->RemoveStreamByNumber(n), S_OK);
        }
    p->GetStreamCount(&count);
    ASSERT_EQ(count, 1u);
    // Removal does not renumber: the count is now 1, but video is still stream 2, and number 1 no
    // longer exists. Code that walks the streams must not take the count for the highest number
    // after a removal.
    EXPECT_EQ(typeOf(p, 2), WMMEDIATYPE_Video);
    EXPECT_EQ(p->RemoveStreamByNumber(1), NS_E_NO_STREAM);
    const auto settings = AsfSettingsFromProfile(p);
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->audio);
    EXPECT_TRUE(settings->video);

    // The next load is whole again.
    ComPtr<IWMProfile> again;
    ASSERT_EQ(m->LoadProfileByID(high, again), S_OK);
    again->GetStreamCount(&count);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(m->LoadProfileByID(GUID_NULL, again), NS_E_INVALID_PROFILE);
}

TEST(WmProfileManager, AProfileStandsForTheSettingsOfItsEntry) {
    // Through the streams' media types and back, frame rates such as 15 fps included.
    std::vector<const TWmProfileEntry*> all;
    // Only pointers to the entries are collected, so the tables must outlive these loops.
    for (const uint32_t v : {WMT_VER_4_0, WMT_VER_7_0, WMT_VER_8_0})
        for (const TWmProfileEntry& e : SystemProfiles(v))
            all.push_back(&e);
    for (const TWmProfileEntry& e : FixedProfiles())
        all.push_back(&e);
    for (const TWmProfileEntry* e : all) {
        SCOPED_TRACE(e->name);
        const auto s = AsfSettingsFromProfile(CreateProfile(*e));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->audio, e->settings.audio);
        // Asserted, because the comparisons below read both sides once the first is known to hold
        // video.
        ASSERT_EQ(s->video.has_value(), e->settings.video.has_value());
        if (s->video) {
            EXPECT_EQ(s->video->width, e->settings.video->width);
            EXPECT_EQ(s->video->height, e->settings.video->height);
            // Numerator and denominator must each come back unchanged. A video type stores the
            // time per frame in units of 100 ns, so 15 fps becomes about 666667 and dividing back
            // gives 14.99999; the way back has to find 15/1 again.
            EXPECT_EQ(s->video->frameRateNum, e->settings.video->frameRateNum);
            EXPECT_EQ(s->video->frameRateDen, e->settings.video->frameRateDen);
            EXPECT_EQ(s->video->bitRate, e->settings.video->bitRate);
        }
    }
    EXPECT_FALSE(AsfSettingsFromProfile(nullptr));
}

TEST(WmProfileManager, MissingEncodersGiveNoManager) {
    struct Case {
        const char* missing;
        HRESULT expected;
    };
    for (const Case c : {Case{"wmv2", NS_E_VIDEO_CODEC_NOT_INSTALLED},
                         Case{"wmav2", NS_E_AUDIO_CODEC_NOT_INSTALLED}}) {
        ComPtr<IWMProfileManager> m;
        // The second argument answers whether an encoder is present. It says no to a single name,
        // so each case shows that one missing encoder is enough to fail, with a code that tells
        // which kind it was.
        const HRESULT hr = WMCreateProfileManager(
            m, [&](const char* name) { return std::string(name) != c.missing; });
        EXPECT_EQ(hr, c.expected) << c.missing;
        EXPECT_FALSE(m);
    }
}
