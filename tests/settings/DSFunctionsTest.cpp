// DirectX version text, free disk space and the beeps.
#include "settings/DSFunctions.h"
#include "platform/ds/core/ds.h"
#include "platform/win/Registry.h"
#include "support/TempHome.h"

#include <chrono>
#include <gtest/gtest.h>

// Checks the DirectX version text made from a registry value, the free space of a volume, two
// beeps that must return at once, and the search for registered video compressors. The version
// tests go from the plain conversion to the value of the running system, which an override
// replaces until a null pointer takes it away. The compressor tests work on the filter registry of
// ds, so their fixture registers filters under fixed identifiers and withdraws them after the
// test.
TEST(DSFunctions, DirectXVersionFromTheRegistryValue) {
    struct Case {
        const char* value;
        const char* text;
    } cases[] = {
        {"4.09.00.0904", "9.0c"}, {"4.09.00.0900", "9.0 "}, {"4.08.01.0881", "8.1a"},
        {"4.09.00.0902", "9.0b"}, {"4.08.01.0810", "8.1 "}, {"4.09.00.0903", "9.0c"},
        {"4.07.00.0700", "7.0 "}, {"4.09", "Erreur"},       {"4.x.00.0904", "Erreur"},
        {"", "Erreur"},           {"4.09..0904", "Erreur"}, {"4.09.00.090z", "9.0 "},
    };
    // The second and third groups give the number and the last digit gives the letter:
    // 4.08.01.0881 becomes 8, 1 and "a". Both 3 and 4 give "c". A final 0 or a letter gives a
    // blank, so the text still has four characters, but a missing or non-numeric earlier group
    // gives "Erreur".
    for (auto c : cases)
        EXPECT_EQ(DirectXVersionFromValue(c.value), c.text) << c.value;
}

TEST(DSFunctions, DirectXVersionOfThisSystemAndWithoutIt) {
    EXPECT_EQ(DirectXVersionText(), "9.0c");
    EXPECT_EQ(DirectXMajorVersion(), 9);
    // An empty value gives major version 0, where the text form gives "Erreur".
    const std::string values[] = {"", "4.08.01.0810"};
    const int majors[] = {0, 8};
    for (int i = 0; i < 2; ++i) {
        win::SetDirectXVersionForTest(&values[i]);
        EXPECT_EQ(DirectXMajorVersion(), majors[i]) << values[i];
    }
    // Relies on the loop having left its last value, 4.08.01.0810, in force.
    EXPECT_EQ(DirectXVersionText(), "8.1 ");
    win::SetDirectXVersionForTest(&values[0]);
    EXPECT_EQ(DirectXVersionText(), "Erreur");
    // Null ends the override, so that later tests see the system's own version again.
    win::SetDirectXVersionForTest(nullptr);
}

TEST(DSFunctions, DiskFreeBytes) {
    test::TempHome home;
    int64_t free = DiskFreeBytes(home.home());
    EXPECT_GT(free, 0);
    // A folder not made yet is measured on the volume it will be on. Other programs
    // write meanwhile: the same volume is within a gigabyte of itself.
    constexpr double Gio = 1 << 30;
    EXPECT_NEAR(double(DiskFreeBytes(home.home() + "/Vidéos/pas encore")), double(free), Gio);
    EXPECT_NEAR(double(DiskFreeBytes("")), double(DiskFreeBytes(".")), Gio);
}

TEST(DSFunctions, BeepsNeverWait) {
    auto start = std::chrono::steady_clock::now();
    // Twenty beeps in under 100 ms leave 5 ms for each on average, so one that waited for its
    // sound to end would fail.
    for (int i = 0; i < 10; ++i) {
        PlayBeep0();
        PlayBeep1();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

namespace {

// Two compressors of the same name (different case) and a third; unregistered at the end.
struct Compressors : ::testing::Test {
    const ds::CLSID a{0x11111111, 0x1, 0x1, {1, 1, 1, 1, 1, 1, 1, 1}};
    const ds::CLSID b{0x22222222, 0x2, 0x2, {2, 2, 2, 2, 2, 2, 2, 2}};
    const ds::CLSID c{0x33333333, 0x3, 0x3, {3, 3, 3, 3, 3, 3, 3, 3}};
    // The factory hands out a null filter, so what the tests find comes from the registration
    // alone: identifier, name and category.
    void add(const ds::CLSID& id, const std::string& name) {
        ds::FilterRegistration r;
        r.clsid = id;
        r.friendlyName = name;
        r.categories = {ds::CLSID_VideoCompressorCategory};
        r.create = [] { return ds::ComPtr<ds::IBaseFilter>(); };
        ds::RegisterFilter(r);
    }
    // Registrations outlive the fixture object, so they are withdrawn here, even after an
    // assertion that ended the test early.
    void TearDown() override {
        for (const auto& id : {a, b, c})
            ds::UnregisterFilter(id);
    }
};

} // namespace

TEST_F(Compressors, ListedAndFoundByNameOrClassIdentifier) {
    // The leftover entry shows that the list is emptied before it is filled. Finding no compressor
    // still counts as success.
    std::vector<std::string> names{"reste"};
    EXPECT_TRUE(FillVideoCompressors(names));
    EXPECT_TRUE(names.empty());

    add(a, "Xvid MPEG-4 Codec");
    add(b, "XVID mpeg-4 codec");
    add(c, "DivX Pro");
    EXPECT_TRUE(FillVideoCompressors(names));
    EXPECT_EQ(names,
              (std::vector<std::string>{"Xvid MPEG-4 Codec", "XVID mpeg-4 codec", "DivX Pro"}));

    ds::TFilter filter("Compresseur");
    ASSERT_TRUE(SelectFilterByName(ds::CLSID_VideoCompressorCategory, "xvid MPEG-4 CODEC", filter));
    EXPECT_EQ(ds::ClsidOf(filter.Moniker()), b); // the later of the two
    ASSERT_TRUE(SelectFilterByCLSID(ds::CLSID_VideoCompressorCategory, c, filter));
    EXPECT_EQ(ds::FriendlyNameOf(filter.Moniker()), "DivX Pro");
    EXPECT_FALSE(SelectFilterByName(ds::CLSID_VideoCompressorCategory, "Absent", filter));
    // The identifier is registered, but as a compressor: the search stays within the category it
    // is given.
    EXPECT_FALSE(SelectFilterByCLSID(ds::CLSID_VideoInputDeviceCategory, c, filter));
}
