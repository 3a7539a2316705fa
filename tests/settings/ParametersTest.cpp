// The settings store: each kind's registry form, reading what is missing or wrong as
// the default, the font's sub-key, and a save that is all or nothing.
#include "settings/Parameters.h"
#include "platform/rtl/Format.h"
#include "platform/win/Registry.h"
#include "support/FakeClock.h"
#include "support/TempHome.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using test::TempHome;
using win::TRegistry;

namespace {

// The leading backslash makes this a full path for OpenKey, and it also joins the text to
// HKEY_CURRENT_USER in the section headers written below.
const std::string Key = "\\Software\\Edrin Vorsand\\Strovia";

// One parameter of every kind, with a setting after the font.
struct Store : ::testing::Test {
    // Declared first, so that the temporary home is in place before the list and its parameters
    // are built, and goes away after them.
    TempHome home;
    test::FakeClock clock;
    // The font parameter is given this object's address as its default, so it must be declared
    // before the parameter and outlive it.
    TFont bold{"Arial", 21, clWhite, fsBold};
    // Must come before the parameters: each one enters itself in the list from its constructor,
    // and their order here is the order in which they are saved.
    TparameterList list{Key, "Strovia 5.2.3 Fr de Edrin Vorsand"};
    TIntegerParameter border{"Border Size", &list, 2};
    TRealParameter framerate{"Framerate", &list, 18.0};
    TStringParameter noDate{"No Datecode", &list, "N/A"};
    TBooleanParameter notifier{"Notifier", &list, true};
    TFormatCaptureParameter format{"Capture Format", &list, fcDefaut};
    TFrequenceDVParameter frequence{"FrequenceDV", &list, fdv48000};
    TFontParameter font{"IncrustFont", &list, &bold};
    // Placed after the font on purpose: its value belongs in the main key, so it would be missed
    // if the font left the accessor in its sub-key.
    TIntegerParameter afterFont{"Video Input Select", &list, -1};

    // Replaces the whole file. The body starts inside the main key and may open further sections,
    // such as that of the font.
    void write(const std::string& body) {
        TempHome::writeFile(home.registryFile(),
                            "REGEDIT4\n\n[HKEY_CURRENT_USER" + Key + "]\n" + body);
    }
};

} // namespace

TEST_F(Store, WithoutTheKeyEverythingKeepsItsDefaultAndNothingIsCreated) {
    border.Value = 7;
    list.LoadAll();
    EXPECT_EQ(border.Value, 7); // not even reset: nothing was read
    EXPECT_EQ(noDate.Value.str(), "N/A");
    EXPECT_EQ(font.Value, bold);
    EXPECT_FALSE(std::filesystem::exists(home.registryFile()));
    TRegistry r;
    EXPECT_FALSE(r.KeyExists(Key));
}

TEST_F(Store, WhatCannotBeReadTakesTheDefault) {
    write("\"Border Size\"=\"5\"\n"             // a text where a DWORD belongs
          "\"Framerate\"=hex:00,00,c8,41\n"     // 4 bytes where 8 belong
          "\"No Datecode\"=\"\"\n"              // an empty text
          "\"Notifier\"=dword:00000002\n"       // any non-zero value is true
          "\"Capture Format\"=dword:0000012c\n" // 300: its low byte, unchecked
          "\"FrequenceDV\"=hex:01\n"            // binary where a DWORD belongs
          "\"Video Input Select\"=dword:00000003\n");
    // Both values differ from their defaults, so a setting that was merely left alone would not
    // pass for one that was reset.
    border.Value = 9;
    notifier.Value = false;
    list.LoadAll();
    EXPECT_EQ(border.Value, 2);
    EXPECT_EQ(framerate.Value, 18.0);
    EXPECT_EQ(noDate.Value.str(), "N/A");
    EXPECT_TRUE(notifier.Value);
    // 300 is 0x12c, and its low byte 0x2c is 44, which is kept as it is.
    EXPECT_EQ(format.Value, 44);
    EXPECT_EQ(frequence.Value, fdv48000);
    EXPECT_EQ(afterFont.Value, 3); // read from the main key, after the font's sub-key
}

TEST_F(Store, TheFontReadsEachValueOnItsOwn) {
    struct Case {
        const char* subKey; // body of the font's sub-key, or null for none
        TFont expected;
    } cases[] = {
        {nullptr, bold},
        {"\"Size\"=dword:0000000c\n\"Color\"=dword:000000ff\n\"Bold\"=dword:00000000\n"
         "\"Italic\"=dword:00000001\n\"Underline\"=dword:00000000\n\"StrikeOut\"=dword:00000001\n",
         {"Arial", 12, 0xFF, fsItalic | fsStrikeOut}}, // no "Name": the default face
        {"\"Name\"=\"Verdana\"\n\"Size\"=\"grand\"\n\"Bold\"=dword:00000000\n",
         {"Verdana", 21, clWhite, 0}},
    };
    for (const Case& c : cases) {
        std::string body = "\"Video Input Select\"=dword:00000004\n";
        if (c.subKey)
            body += "\n[HKEY_CURRENT_USER" + Key + "\\IncrustFont]\n" + c.subKey;
        write(body);
        // Unlike both the default and the stored fonts, so a field that was not loaded would show.
        // In the third case the face comes from the file, the size falls back to 21 because
        // "grand" is not a number, and the stored 0 takes away the default's bold.
        font.Value = TFont{"Times", 8, 0, fsUnderline};
        list.LoadAll();
        EXPECT_EQ(font.Value, c.expected) << (c.subKey ? c.subKey : "(none)");
        // The main key must be current again whether or not the font's sub-key was there.
        EXPECT_EQ(afterFont.Value, 4);
    }
    EXPECT_EQ(bold, (TFont{"Arial", 21, clWhite, fsBold})); // the default is never changed
}

TEST_F(Store, SavesEveryKindAndTheThreeInformationValues) {
    border.Value = 3;
    framerate.Value = 25.0;
    noDate.Value = "Pas de date";
    notifier.Value = false;
    format.Value = fcWav;
    font.Value = TFont{"Verdana", 14, 0x00FF8040, fsItalic};
    afterFont.Value = -1;
    list.SaveAll();
    std::string text = TempHome::readFile(home.registryFile());
    // Each text is a run of neighbouring lines, so the order is checked too: the information
    // values come first, then the settings as declared, with the font in a section of its own. The
    // frequency was never assigned and is written with its default, 3.
    for (const std::string& line :
         {"[HKEY_CURRENT_USER" + Key +
              "]\n"
              "\"Signature\"=\"Strovia 5.2.3 Fr de Edrin Vorsand\"\n"
              "\"Derniere Sauvegarde\"=\"04/03/2007 14:30:00\"\n",
          std::string("\"Border Size\"=dword:00000003\n"
                      "\"Framerate\"=hex:00,00,00,00,00,00,39,40\n"
                      "\"No Datecode\"=\"Pas de date\"\n"
                      "\"Notifier\"=dword:00000000\n"
                      "\"Capture Format\"=dword:0000000b\n"
                      "\"FrequenceDV\"=dword:00000003\n"
                      "\"Video Input Select\"=dword:ffffffff\n"),
          "[HKEY_CURRENT_USER" + Key +
              "\\IncrustFont]\n"
              "\"Size\"=dword:0000000e\n\"Color\"=dword:00ff8040\n\"Name\"=\"Verdana\"\n"
              "\"Bold\"=dword:00000000\n\"Italic\"=dword:00000001\n"
              "\"Underline\"=dword:00000000\n\"StrikeOut\"=dword:00000000\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    // Checked apart from the rest because the path depends on where the test program lies.
    EXPECT_NE(text.find("\"ExeName\"=\"" + cheminProgramme() + "\""), std::string::npos);

    // A second save overwrites them all; loading gives back what was saved.
    clock.advanceSeconds(3600);
    border.Value = 4;
    list.SaveAll();
    text = TempHome::readFile(home.registryFile());
    // 14:30 plus 3600 seconds: the date is taken anew at each save.
    EXPECT_NE(text.find("\"Derniere Sauvegarde\"=\"04/03/2007 15:30:00\""), std::string::npos);
    // Moves memory away from what was saved, so the equalities below can come only from the file.
    border.Value = 0;
    font.Value = bold;
    list.LoadAll();
    EXPECT_EQ(border.Value, 4);
    EXPECT_EQ(font.Value, (TFont{"Verdana", 14, 0x00FF8040, fsItalic}));
    EXPECT_EQ(noDate.Value.str(), "Pas de date");
}

TEST_F(Store, AFailedSaveReachesTheCallerAndLeavesTheFileWhole) {
    list.SaveAll();
    const std::string before = TempHome::readFile(home.registryFile());
    border.Value = 99;
    win::SetRegistryWriteFailureForTest(true);
    EXPECT_THROW(list.SaveAll(), win::ERegistryException);
    // The switch is set by a free function and not held by the fixture, so it has to be turned off
    // here or later saves would fail too.
    win::SetRegistryWriteFailureForTest(false);
    EXPECT_EQ(TempHome::readFile(home.registryFile()), before);
    EXPECT_EQ(list.Registry, nullptr); // the accessor is gone after the error too
}

TEST_F(Store, ParametersAreFoundByTheirRegistryName) {
    EXPECT_EQ(list.Count(), 8);
    EXPECT_EQ(list.Find("capture FORMAT"), &format);
    EXPECT_EQ(&list.Get<TIntegerParameter>("Border Size"), &border);
    // The parameter exists but holds a text: Get checks the kind as well as the name and throws,
    // whereas Find returns null for an unknown name.
    EXPECT_THROW(list.Get<TIntegerParameter>("No Datecode"), std::out_of_range);
    EXPECT_EQ(list.Find("Absent"), nullptr);
}

TEST(StringValue, ASnapshotOutlivesLaterAssignments) {
    TStringValue v("N/A");
    // Assigning may not alter a text already handed out, so this must still read "N/A" after the
    // next line.
    auto snap = v.snapshot();
    v = "Pas de date";
    EXPECT_EQ(*snap, "N/A");
    EXPECT_TRUE(v == "Pas de date");
    EXPECT_EQ(v + "!", "Pas de date!");
    EXPECT_EQ(rtl::Format("[%s]", v), "[Pas de date]");

    // A streaming thread reads while the user-interface thread assigns.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto s = v.snapshot();
            // A snapshot must be one whole text, never a mixture of two. "Pas de date" is allowed
            // because it is the value until the loop below first assigns. A failed ASSERT merely
            // returns from this lambda, so the join still completes.
            ASSERT_TRUE(*s == "un texte assez long pour ne pas tenir en place" || *s == "N/A" ||
                        *s == "Pas de date");
        }
    });
    for (int i = 0; i < 20000; ++i)
        v = i % 2 ? "un texte assez long pour ne pas tenir en place" : "N/A";
    // The reader uses the flag and the value by reference, so it must have ended before they go
    // out of scope.
    stop = true;
    reader.join();
}

namespace {
// A parameter that cannot be saved. Added after the fixture's eight, it throws once they have
// already given their values to the accessor, which makes the failure fall in the middle of a
// save.
struct Refusing final : TParameter {
    using TParameter::TParameter;
    void Load() override {}
    void Save() override { throw win::ERegistryException("écriture refusée"); }
};
} // namespace

TEST_F(Store, ASaveThatFailsHalfWayWritesNothing) {
    Refusing refusing("Refus", &list);
    EXPECT_THROW(list.SaveAll(), win::ERegistryException);
    {
        TRegistry r; // its end would save whatever the failed save left pending
    }
    EXPECT_FALSE(std::filesystem::exists(home.registryFile()));

    // Without it the same list saves normally, which gives the file that the second failure is
    // compared with.
    list.Remove(&refusing);
    list.SaveAll();
    const std::string before = TempHome::readFile(home.registryFile());
    border.Value = 77;
    list.Add(&refusing);
    EXPECT_THROW(list.SaveAll(), win::ERegistryException);
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, false));
    // 2 and not 77: the border was handed over before the exception, so the failed save had to
    // take it back.
    EXPECT_EQ(r.ReadInteger("Border Size"), 2);
    // Saves whatever is still pending; an unchanged file shows that nothing was.
    r.Flush();
    EXPECT_EQ(TempHome::readFile(home.registryFile()), before);
    // The list outlives this local parameter and must not keep a pointer to it.
    list.Remove(&refusing);
}

TEST_F(Store, ARangeBringsWhatIsLoadedAndWhatIsSavedIntoIt) {
    // Ranges are applied when loading and when saving, not on assignment, so memory can hold a
    // value outside them in between.
    border.Range = {0, 4};
    framerate.Range = {0.001, 1000000.0};
    font.SizeRange = {1, 1000};
    struct Case {
        const char* border;    // stored forms
        const char* framerate; // the 8 bytes of a double, least significant first
        const char* size;
        int32_t expectedBorder;
        double expectedFramerate;
        int expectedSize;
    } cases[] = {
        {"dword:00000003", "00,00,00,00,00,00,39,40", "dword:0000000e", 3, 25.0, 14}, // in range
        {"dword:fffffffb", "00,00,00,00,00,00,f8,7f", "dword:fffffffd", 0, 18.0, 1},  // -5, NaN, -3
        {"dword:7fffffff", "00,00,00,00,00,00,f0,7f", "dword:7fffffff", 4, 1000000.0, 1000}, // inf
        {"dword:00100000", "00,00,00,00,00,00,f0,ff", "dword:00000000", 4, 0.001, 1},        // -inf
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.border);
        write(std::string("\"Border Size\"=") + c.border + "\n\"Framerate\"=hex:" + c.framerate +
              "\n\n[HKEY_CURRENT_USER" + Key + "\\IncrustFont]\n\"Size\"=" + c.size + "\n");
        // Stored integers are read as signed: fffffffb is -5 and rises to 0, while 00100000 is
        // 1048576 and falls to 4. An infinity goes to the limit on its side, but NaN is nearer to
        // neither limit and takes the default, 18.0.
        list.LoadAll();
        EXPECT_EQ(border.Value, c.expectedBorder);
        EXPECT_EQ(framerate.Value, c.expectedFramerate);
        EXPECT_EQ(font.Value.Size, c.expectedSize);
    }

    // What a save writes is in range too, whatever memory holds.
    border.Value = 1000000;
    framerate.Value = std::numeric_limits<double>::quiet_NaN();
    font.Value.Size = -40;
    list.SaveAll();
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(Key, false));
    EXPECT_EQ(r.ReadInteger("Border Size"), 4);
    EXPECT_EQ(r.ReadFloat("Framerate"), 18.0);
    // Without a leading backslash the name is looked up below the key opened just before.
    ASSERT_TRUE(r.OpenKey("IncrustFont", false));
    EXPECT_EQ(r.ReadInteger("Size"), 1);
}
