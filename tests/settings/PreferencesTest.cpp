// The catalogue: all 89 settings with their defaults, their registry forms, loading a
// file written before, erasing, and a damaged settings file.
#include "settings/Preferences.h"
#include "platform/win/Notices.h"
#include "platform/win/Registry.h"
#include "support/FakeClock.h"
#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>

using test::TempHome;

namespace {

// Each test starts with a list just built and no setting created yet. The tests call
// creerPreferences themselves, so they can first write a file or change a hook and see what
// loading makes of it.
struct Catalogue : ::testing::Test {
    TempHome home;
    test::FakeClock clock;
    // In the order shown, and not cleared within a test, so counts add up over successive calls:
    // one refused erasure leaves 1 entry, an accepted one after it brings 2 more, 3 in all.
    std::vector<std::pair<std::string, int>> asked; // text and type of each box shown
    // Returned for every box, whether it asks a question or just informs. A test changes it before
    // the call that is to get another reply.
    int answer = 6;                                 // Yes

    void SetUp() override {
        // The default folders of the catalogue come from these entries. The tests expect them with
        // $HOME replaced and a slash added at the end, and the accent in one name kept.
        home.writeUserDirs({{"XDG_DOCUMENTS_DIR", "$HOME/Documents"},
                            {"XDG_PICTURES_DIR", "$HOME/Images"},
                            {"XDG_VIDEOS_DIR", "$HOME/Vidéos"}});
        // Screen width and height, then window width and height. The expected positions follow
        // from them: Top is (1024 - 488) / 2 = 268, Left is (1280 - 706) / 2 = 287.
        definirGeometrieDefauts([] { return TGeometrieDefauts{1280, 1024, 706, 488}; });
        // The handler writes to this fixture through the captured pointer, so it must be taken out
        // again in TearDown, before the fixture is destroyed.
        definirBoiteMessage([this](const std::string& text, int type, unsigned) {
            asked.emplace_back(text, type);
            return answer;
        });
        // The list must exist before creerPreferences runs. Values are read from the file during
        // that call and not here: a file written after this line is still the one loaded.
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        win::TakeUserNotices(); // what earlier tests left for the user is not this test's
    }
    // The list and both hooks are global and would outlive the test. The pointer is cleared after
    // the delete so that a later delete of it, as in restart, does nothing harmful.
    void TearDown() override {
        delete listeParametres;
        listeParametres = nullptr;
        definirGeometrieDefauts(nullptr);
        definirBoiteMessage(nullptr);
    }
    // Reads the file afresh at each call, so a text kept from an earlier call can be compared with
    // what a later save wrote.
    std::string file() const { return TempHome::readFile(home.registryFile()); }
    // Saves nothing first: a value changed in memory but not written is lost, and what the
    // settings hold afterwards comes from the file or from the defaults.
    void restart() { // as at the next start of the program
        delete listeParametres;
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
    }
};

} // namespace

TEST_F(Catalogue, WithoutAKeyEverySettingHasItsDefault) {
    creerPreferences();
    // An ASSERT, because the lines below index the list up to 88, its last place.
    ASSERT_EQ(listeParametres->Count(), NombreReglages);
    EXPECT_EQ(listeParametres->Items(0)->Name, "Top");
    EXPECT_EQ(listeParametres->Items(88)->Name, "IncrustFont");
    EXPECT_EQ(pTop->Value, (1024 - 488) / 2);
    EXPECT_EQ(pLeft->Value, (1280 - 706) / 2);
    // The camera windows are placed from the main window: same left edge, and directly below it,
    // at 268 + 488 = 756.
    EXPECT_EQ(pCamform2Left->Value, pLeft->Value);
    EXPECT_EQ(pCamform1Top->Value, pTop->Value + 488);
    EXPECT_EQ(pCaptureFormat->Value, fcDefaut);
    EXPECT_EQ(pVideoInputSelect->Value, -1);
    EXPECT_EQ(pFrequenceDV->Value, fdv48000);
    EXPECT_EQ(pRatioDivx->Value, ar4x3);
    EXPECT_EQ(pFramerate->Value, 18.0);
    EXPECT_EQ(pFormatDatecode2->Value.str(), "hh:nn:ss");
    EXPECT_EQ(pSoundCardEntry->Value.str(), "Line In");
    EXPECT_TRUE(pSauverPreferencesEnQuittant->Value);
    EXPECT_FALSE(pScn->Value);
    EXPECT_EQ(pVideoDirectory->Value.str(), home.home() + "/Vidéos/");
    EXPECT_EQ(pImageDirectory->Value.str(), home.home() + "/Images/");
    EXPECT_EQ(pPluginsDir->Value.str().back(), '/');
    EXPECT_EQ(pKelvo->Value.str(), "");
    // The extra parentheses are needed: the preprocessor would otherwise take the commas inside
    // the braces as separators between the macro's arguments.
    EXPECT_EQ(pIncrustFont->Value, (TFont{"Arial", 21, clWhite, fsBold}));
    EXPECT_EQ(pIncrustFont->Default, policeIncrustDefaut);
    // Comparing addresses shows that the lookup by name gives the very object the global pointer
    // refers to, not a copy whose changes would go unsaved.
    EXPECT_EQ(&reglage<TIntegerParameter>("Border Size"), pBorderSize);
    EXPECT_EQ(&reglage<TBooleanParameter>("Sauver préférences en quittant"),
              pSauverPreferencesEnQuittant);
    EXPECT_FALSE(std::filesystem::exists(home.registryFile())); // loading created nothing
}

TEST_F(Catalogue, EverySettingExistsEvenWhenADefaultCannotBeComputed) {
    // A hook that throws must not stop the creation of the settings. Built-in sizes are used
    // instead, which gives Top (768 - 459) / 2 = 154 in whole numbers.
    definirGeometrieDefauts([]() -> TGeometrieDefauts { throw std::runtime_error("no screen"); });
    unsetenv("HOME"); // no home folder to take the user folders from either
    creerPreferences();
    ASSERT_EQ(listeParametres->Count(), NombreReglages);
    EXPECT_EQ(pTop->Value, (768 - 459) / 2);
    // This setting and Video Input Select are the last two of the list, so finding both shows that
    // creation went on to its end after the failures.
    EXPECT_NE(pIncrustFont, nullptr);
    EXPECT_EQ(pVideoInputSelect->Value, -1);
}

TEST_F(Catalogue, SavesTheRegistryFormsAndLoadsThemBackUnchanged) {
    creerPreferences();
    ecrirePreferences();
    std::string text = file();
    // Each expected text ends with its line break, so a value that merely begins the same way does
    // not match. The -1 of Video Input Select is stored as ffffffff, its 32-bit two's complement
    // form.
    for (const char* line :
         {"[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n",
          "\"Signature\"=\"Strovia 5.2.3 Fr de Edrin Vorsand\"\n",
          "\"Derniere Sauvegarde\"=\"04/03/2007 14:30:00\"\n",
          "\"Capture Format\"=dword:0000000a\n", "\"Video Input Select\"=dword:ffffffff\n",
          "\"Décalage Horaire\"=hex:00,00,00,00,00,00,00,00\n",
          "\"Unités Intervallomètre\"=dword:00000000\n",
          "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia\\IncrustFont]\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    {
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKey(clePreferences(), false));
        // Three values that describe the save (Signature, Derniere Sauvegarde, ExeName) and one
        // for each setting but the font, which has a sub-key of its own.
        EXPECT_EQ(r.GetValueNames().size(), 3u + 88u);
        // Without a leading backslash the name is taken from the key that is open, so this needs
        // the OpenKey above to have succeeded.
        ASSERT_TRUE(r.OpenKey("IncrustFont", false));
        EXPECT_EQ(r.GetValueNames().size(), 7u);
    }

    // A value changed in the file before the next start is loaded and written back.
    std::string edited = text;
    const std::string from = "\"Border Size\"=dword:00000002";
    // The name is also put in capitals: names are matched without regard to case. If the searched
    // text were absent, find would give npos and replace would throw, so the test cannot go on
    // with an unchanged file.
    edited.replace(edited.find(from), from.size(), "\"BORDER SIZE\"=dword:00000003");
    TempHome::writeFile(home.registryFile(), edited);
    restart();
    EXPECT_EQ(pBorderSize->Value, 3);
    ecrirePreferences();
    // The save updates the entry under the spelling the file already had, rather than the
    // catalogue's "Border Size".
    EXPECT_NE(file().find("\"BORDER SIZE\"=dword:00000003\n"), std::string::npos);
}

TEST_F(Catalogue, ADamagedFileGivesDefaultsWhereItCannotBeRead) {
    // Good lines stand before, between and after the bad ones, to show that reading resumes after
    // each. The last has no line break and is still whole. The space after \x03 matters: a hex
    // escape takes all the hex digits that follow, and would swallow the "ca" of the next word.
    TempHome::writeFile(home.registryFile(),
                        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n"
                        "\"Volume\"=dword:00000064\n"
                        "\"Border Size\"=dword:\n"
                        "\x01\x02\x03 cassé\n"
                        "\"Video Racine\"=\"Vacances\"\n"
                        "\"Qualité JPeg\"=dword:00000050");
    creerPreferences();
    // 0x64 is 100 and 0x50, below, is 80. Border Size has no digits after "dword:", so it keeps
    // its default, 2, and not 0.
    EXPECT_EQ(pVolume->Value, 100);
    EXPECT_EQ(pBorderSize->Value, 2);
    EXPECT_EQ(pVideoRacine->Value.str(), "Vacances");
    EXPECT_EQ(pQualiteJPeg->Value, 80);
    EXPECT_TRUE(std::filesystem::exists(home.registryFile() + ".bad"));
    std::vector<std::string> told = win::TakeUserNotices();
    // One notice for the whole file, although two of its lines are bad.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(home.registryFile() + ".bad"), std::string::npos) << told[0];
    ecrirePreferences(); // the next save writes a sound file
    restart();
    EXPECT_EQ(pVideoRacine->Value.str(), "Vacances");
    EXPECT_EQ(file().find("cassé"), std::string::npos);
}

TEST_F(Catalogue, ErasingAsksFirstAndLeavesOtherProgramsKeys) {
    creerPreferences();
    ecrirePreferences();
    {
        // The other program's key shares its parent with the settings' key, which is what could go
        // wrong when erasing. The block ends this accessor before effacerPreferences is called.
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", true));
        r.WriteString("Exename", "/opt/kelvo/kelvo");
    }
    answer = 7; // No
    effacerPreferences();
    // A refusal stops at the question: no second box follows.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Voulez-vous vraiment effacer les Préférences de Strovia\r\n"
                              "de votre registre?");
    EXPECT_TRUE(win::TRegistry().KeyExists(clePreferences()));

    answer = 6;
    effacerPreferences();
    // The refused question, the accepted one and the box that reports the result.
    ASSERT_EQ(asked.size(), 3u);
    // The second member is the type passed to the box: 2 for a completed erasure here, 0 further
    // down when there was nothing to erase. The failure test below expects 1.
    EXPECT_EQ(
        asked[2],
        std::make_pair(std::string("Strovia a été complètement effacé de votre registre."), 2));
    win::TRegistry r;
    EXPECT_FALSE(r.KeyExists(clePreferences()));
    EXPECT_TRUE(r.KeyExists("\\Software\\Edrin Vorsand\\Kelvo"));
    EXPECT_EQ(pBorderSize->Value, 2); // the settings in memory stay

    // Without the Kelvo key the maker's key goes too; then there is nothing to erase.
    r.DeleteKey("\\Software\\Edrin Vorsand\\Kelvo");
    // This accessor lives to the end of the test, so its deletion is written out now rather than
    // left pending while the calls below save and erase through accessors of their own.
    r.Flush();
    ecrirePreferences();
    effacerPreferences();
    EXPECT_FALSE(win::TRegistry().KeyExists("\\Software\\Edrin Vorsand"));
    effacerPreferences();
    // Looks at the last box alone, so it does not depend on how many came before it.
    EXPECT_EQ(asked.back(),
              std::make_pair(
                  std::string("Les préférences de Strovia ne figuraient pas au registre."), 0));

    // Saving after erasing writes the whole key again.
    ecrirePreferences();
    win::TRegistry again;
    ASSERT_TRUE(again.OpenKey(clePreferences(), false));
    EXPECT_EQ(again.GetValueNames().size(), 91u);
}

TEST_F(Catalogue, WithoutAnAnswerNothingIsErased) {
    creerPreferences();
    ecrirePreferences();
    // With no handler, no box can be shown and no reply comes. The erasure must take that as a
    // refusal.
    definirBoiteMessage(nullptr);
    effacerPreferences();
    EXPECT_TRUE(win::TRegistry().KeyExists(clePreferences()));
}

namespace {

// The cast also accepts classes derived from P, so a match means "P or a kind of P". Each instance
// has the same plain signature, which lets the table below hold it as a function pointer. A null
// pointer gives false.
template <class P>
bool is(const TParameter* p) {
    return dynamic_cast<const P*>(p) != nullptr;
}

// The values of one key in a saved file, in file order: name and stored form.
std::vector<std::pair<std::string, std::string>> valuesOf(const std::string& text,
                                                          const std::string& key) {
    std::vector<std::pair<std::string, std::string>> values;
    // The closing bracket and the line break are part of the search, so the header of a sub-key is
    // not taken for that of its parent. A key that is absent gives an empty list.
    size_t pos = text.find("[HKEY_CURRENT_USER" + key + "]\n");
    if (pos == std::string::npos)
        return values;
    pos = text.find('\n', pos) + 1;
    // The values of a key follow its header without a gap, so the first line that does not open
    // with a quote, blank or another header, ends them.
    while (pos < text.size() && text[pos] == '"') {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        // For "Top"=dword:0000010c, eq is 4: the name is the 3 characters from place 1, and the
        // stored form starts at place 6. The form keeps its type prefix or its quotes, so the
        // table can compare both kind and value.
        size_t eq = line.find("\"=");
        values.emplace_back(line.substr(1, eq - 1), line.substr(eq + 2));
        pos = end + 1;
    }
    return values;
}

} // namespace

TEST_F(Catalogue, EverySettingIsSavedWithItsNameKindAndDefaultInOrder) {
    creerPreferences();
    ecrirePreferences();
    // Taken from the setting itself, so for this folder the table checks that the saved text
    // agrees with memory, not which folder it is.
    const std::string plugins = pPluginsDir->Value.str();
    const std::string videos = home.home() + "/Vidéos/", images = home.home() + "/Images/";
    // A real number is stored as the eight bytes of a double, lowest byte first. This is 0.0; 18.0
    // is 0x4032000000000000 and so ends in 32,40.
    const std::string zero = "hex:00,00,00,00,00,00,00,00";
    // One row per setting, in the order of the catalogue, which is also the order in the file. A
    // setting added, moved or given another default needs its row changed here.
    const struct Row {
        bool (*kind)(const TParameter*);
        const char* name;
        std::string saved;
    } table[] = {
        {is<TIntegerParameter>, "Top", "dword:0000010c"},  // (1024 - 488) / 2
        {is<TIntegerParameter>, "Left", "dword:0000011f"}, // (1280 - 706) / 2
        {is<TIntegerParameter>, "Volume", "dword:00001388"},
        {is<TIntegerParameter>, "Camform 1 left", "dword:0000011f"},
        {is<TIntegerParameter>, "Camform 2 left", "dword:0000011f"},
        {is<TIntegerParameter>, "Camform 1 top", "dword:000002f4"}, // Top + 488
        {is<TIntegerParameter>, "Camform 2 top", "dword:000002f4"},
        {is<TTVstandardParameter>, "Standard DV", "dword:00000000"},
        {is<TIntegerParameter>, "Profile wmv", "dword:00000001"},
        {is<TFrequenceDVParameter>, "FrequenceDV", "dword:00000003"},
        {is<TIntegerParameter>, "RatioDV", "dword:00000000"},
        {is<TIntegerParameter>, "Correction Sync", "dword:00000000"},
        {is<TRealParameter>, "Framerate", "hex:00,00,00,00,00,00,32,40"}, // 18.0
        {is<TIntegerParameter>, "Mode Incruster", "dword:00000000"},
        {is<TIntegerParameter>, "Durée Incruster", "dword:00000005"},
        {is<TIntegerParameter>, "What Incrust", "dword:00000000"},
        {is<TIntegerParameter>, "When Incrust", "dword:00000002"},
        {is<TStringParameter>, "No Datecode", "\"N/A\""},
        {is<TRealParameter>, "Décalage Horaire", zero},
        {is<TBooleanParameter>, "Décalage avancé", "dword:00000000"},
        {is<TIntegerParameter>, "Alignement", "dword:00000002"},
        {is<TIntegerParameter>, "Position X", "dword:000003a2"},
        {is<TIntegerParameter>, "position Y", "dword:00000046"},
        {is<TIntegerParameter>, "Border Size", "dword:00000002"},
        {is<TIntegerParameter>, "Extension des images", "dword:00000000"},
        {is<TIntegerParameter>, "Qualité JPeg", "dword:00000032"},
        {is<TIntegerParameter>, "Version wmv", "dword:00000002"},
        {is<TIntegerParameter>, "Valeur Intervallomètre", "dword:0000000a"},
        {is<TIntegerParameter>, "Unités Intervallomètre", "dword:00000000"},
        {is<TframeNumberParameter>, "Panneau Actif", "dword:00000000"},
        {is<TAspectRatioParameter>, "Aspect ratio", "dword:00000000"},
        {is<TBooleanParameter>, "WideScreen", "dword:00000000"},
        {is<TStringParameter>, "Plugins Dir", '"' + plugins + '"'},
        {is<TStringParameter>, "Video Directory", '"' + videos + '"'},
        {is<TStringParameter>, "Video Racine", "\"Video\""},
        {is<TStringParameter>, "Image Directory", '"' + images + '"'},
        {is<TStringParameter>, "Image Racine", "\"Image\""},
        {is<TStringParameter>, "Kelvo", "\"\""},
        {is<TStringParameter>, "Source video", "\"N/A\""},
        {is<TStringParameter>, "Source Audio", "\"N/A\""},
        {is<TFormatCaptureParameter>, "Capture Format", "dword:0000000a"},
        {is<TStringParameter>, "Audio Type", "\"\""},
        {is<TStringParameter>, "Sound Card Entry", "\"Line In\""},
        {is<TStringParameter>, "Format Datecode1", "\"ddddd\""},
        {is<TStringParameter>, "Format Datecode2", "\"hh:nn:ss\""},
        {is<TStringParameter>, "Profil Windows media", "\"N/A\""},
        {is<TStringParameter>, "Profil wmv favori", "\"\""},
        {is<TBooleanParameter>, "Default Profil", "dword:00000001"},
        {is<TStringParameter>, "Divx favori", "\"\""},
        {is<TBooleanParameter>, "Want Mp3", "dword:00000001"},
        {is<TAspectRatioParameter>, "Ratio Divx", "dword:00000001"},
        {is<TBooleanParameter>, "Frequence DV native", "dword:00000001"},
        {is<TBooleanParameter>, "Notifier", "dword:00000001"},
        {is<TBooleanParameter>, "Internal Deinterlacer", "dword:00000001"},
        {is<TBooleanParameter>, "EcranGauche", "dword:00000001"},
        {is<TBooleanParameter>, "Preview Locked", "dword:00000001"},
        {is<TBooleanParameter>, "Activer Superposition", "dword:00000001"},
        {is<TBooleanParameter>, "Want Incrust", "dword:00000000"},
        {is<TBooleanParameter>, "Want vert Flip", "dword:00000000"},
        {is<TBooleanParameter>, "Want Horz flip", "dword:00000000"},
        {is<TBooleanParameter>, "Want Deinter", "dword:00000000"},
        {is<TBooleanParameter>, "Want Elargir", "dword:00000000"},
        {is<TBooleanParameter>, "Want Widescreen", "dword:00000000"},
        {is<TStringParameter>, "Want video source", "\"\""},
        {is<TStringParameter>, "Want audio source", "\"\""},
        {is<TStringParameter>, "Want Format capture", "\"\""},
        {is<TBooleanParameter>, "Fullscreen On", "dword:00000000"},
        {is<TBooleanParameter>, "Reduced on", "dword:00000000"},
        {is<TBooleanParameter>, "Mute On", "dword:00000001"},
        {is<TBooleanParameter>, "Incrustation On", "dword:00000000"},
        {is<TBooleanParameter>, "Elargir", "dword:00000000"},
        {is<TBooleanParameter>, "Deinterlacer On", "dword:00000000"},
        {is<TBooleanParameter>, "Vertical Flip", "dword:00000000"},
        {is<TBooleanParameter>, "Horizontal Flip", "dword:00000000"},
        {is<TBooleanParameter>, "Stopper camera DV 1 en quittant", "dword:00000001"},
        {is<TBooleanParameter>, "Stopper camera DV 2 en quittant", "dword:00000001"},
        {is<TBooleanParameter>, "Video Date", "dword:00000001"},
        {is<TBooleanParameter>, "Image date", "dword:00000000"},
        {is<TBooleanParameter>, "Show Video Pilot DV", "dword:00000001"},
        {is<TBooleanParameter>, "Show Audio Pilot DV", "dword:00000001"},
        {is<TBooleanParameter>, "Taille automatique", "dword:00000001"},
        {is<TBooleanParameter>, "Sauver préférences en quittant", "dword:00000001"},
        {is<TBooleanParameter>, "Confirmer Image", "dword:00000001"},
        {is<TBooleanParameter>, "Confirmer Video", "dword:00000001"},
        {is<TBooleanParameter>, "Scn", "dword:00000000"},
        {is<TBooleanParameter>, "Beeps", "dword:00000000"},
        {is<TStringParameter>, "Sources Exclues", "\"\""},
        {is<TIntegerParameter>, "Video Input Select", "dword:ffffffff"},
        {is<TFontParameter>, "IncrustFont", ""}, // its sub-key, below
    };
    // Both sizes are checked before the loop, which uses one index for the table, the list and,
    // shifted by 3, the saved values.
    ASSERT_EQ(std::size(table), static_cast<size_t>(NombreReglages));
    ASSERT_EQ(listeParametres->Count(), NombreReglages);

    const std::string text = file();
    auto saved = valuesOf(text, clePreferences());
    ASSERT_EQ(saved.size(), 3u + 88u) << text;
    EXPECT_EQ(saved[0].first, "Signature");
    EXPECT_EQ(saved[1].first, "Derniere Sauvegarde");
    EXPECT_EQ(saved[2], std::make_pair(std::string("ExeName"), '"' + cheminProgramme() + '"'));
    for (size_t i = 0; i < std::size(table); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + row.name);
        const TParameter* p = listeParametres->Items(static_cast<int>(i));
        EXPECT_EQ(p->Name, row.name);
        EXPECT_TRUE(row.kind(p));
        // The font is the row at 88. It has no value in the main key, and saved[3 + 88] would lie
        // past the end of the 91 entries.
        if (i < 88) {
            EXPECT_EQ(saved[3 + i], std::make_pair(std::string(row.name), row.saved));
        }
    }
    // Size 0x15 is 21 and the colour is white. The style is spread over four values, of which the
    // default sets Bold alone.
    const std::vector<std::pair<std::string, std::string>> font = {
        {"Size", "dword:00000015"},      {"Color", "dword:00ffffff"},
        {"Name", "\"Arial\""},           {"Bold", "dword:00000001"},
        {"Italic", "dword:00000000"},    {"Underline", "dword:00000000"},
        {"StrikeOut", "dword:00000000"},
    };
    // Comparing whole lists checks the order and the absence of further values as well as each
    // stored form.
    EXPECT_EQ(valuesOf(text, clePreferences() + "\\IncrustFont"), font);
}

TEST_F(Catalogue, ValuesEditedOutOfTheirRangeAreBroughtIntoIt) {
    // Stored numbers are read as signed 32-bit integers, so ffffffff is -1 and ffffffec is -20.
    // Most entries lie outside their range, and two are there to come through unchanged.
    TempHome::writeFile(
        home.registryFile(),
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n"
        "\"Framerate\"=hex:00,00,00,00,00,00,f8,7f\n"        // NaN
        "\"Décalage Horaire\"=hex:00,00,00,00,00,00,f0,7f\n" // infinity
        "\"Qualité JPeg\"=dword:fffffffb\n"                  // -5
        "\"Border Size\"=dword:7fffffff\n"
        "\"Profile wmv\"=dword:00000009\n"
        "\"Unités Intervallomètre\"=dword:ffffffff\n"
        "\"Valeur Intervallomètre\"=dword:00000007\n" // in range: unchanged
        "\"Volume\"=dword:00989680\n"
        "\"Video Input Select\"=dword:00000063\n" // no range: the crossbar checks it
        "\n[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia\\IncrustFont]\n"
        "\"Size\"=dword:ffffffec\n");
    creerPreferences();
    // NaN is neither above nor below a bound, so it gives the default. Infinity does have a
    // nearest bound, and Décalage Horaire below becomes 23.
    EXPECT_EQ(pFramerate->Value, 18.0);
    EXPECT_EQ(pDecalageHoraire->Value, 23.0);
    EXPECT_EQ(pQualiteJPeg->Value, 1);
    EXPECT_EQ(pBorderSize->Value, 4);
    EXPECT_EQ(pProfileWmv->Value, 3);
    EXPECT_EQ(pUnitesIntervallometre->Value, 0);
    EXPECT_EQ(pValeurIntervallometre->Value, 7);
    // 0x989680 is 10000000, brought down to the upper bound.
    EXPECT_EQ(pVolume->Value, 10000);
    EXPECT_EQ(pVideoInputSelect->Value, 99);
    EXPECT_EQ(pIncrustFont->Value.Size, 1);

    // Nor does a value that memory holds out of range reach the file.
    pBorderSize->Value = -7;
    // The negative side this time: the saved value must be -23, where the loaded infinity gave 23.
    pDecalageHoraire->Value = -std::numeric_limits<double>::infinity();
    ecrirePreferences();
    win::TRegistry r;
    ASSERT_TRUE(r.OpenKey(clePreferences(), false));
    EXPECT_EQ(r.ReadInteger("Border Size"), 0);
    EXPECT_EQ(r.ReadFloat("Décalage Horaire"), -23.0);
    // Replaced when loaded and not touched since: the save writes the corrected value over the NaN
    // that the file held.
    EXPECT_EQ(r.ReadFloat("Framerate"), 18.0);
    EXPECT_EQ(r.ReadInteger("Qualité JPeg"), 1);
}

TEST_F(Catalogue, AFailedSaveOrEraseIsToldAndNotCarriedOutLater) {
    creerPreferences();
    ecrirePreferences();
    // Empties the list of notices, so that the count below concerns the failing save alone.
    win::TakeUserNotices();
    const std::string before = file();

    // The switch stays on for all registry writes until it is turned off below. That must come
    // before the accessor that writes the other program's key, whose save has to succeed.
    win::SetRegistryWriteFailureForTest(true);
    pBorderSize->Value = 3;
    ecrirePreferences();
    std::vector<std::string> told = win::TakeUserNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("n'ont pas pu être enregistrés"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("le disque est plein"), std::string::npos) << told[0];

    answer = 6; // Yes
    effacerPreferences();
    // An ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().second, 1); // the error box, and no notice besides it
    EXPECT_TRUE(win::TakeUserNotices().empty());
    win::SetRegistryWriteFailureForTest(false);

    // The next accessor that saves carries out neither the failed save nor the erasure.
    {
        // Writing an unrelated key makes a real save take place. Had the failed changes been kept
        // pending, they would reach the file with it.
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", true));
        r.WriteString("Exename", "/opt/kelvo/kelvo");
    }
    EXPECT_TRUE(win::TRegistry().KeyExists(clePreferences()));
    // Memory still holds the 3 that was not saved. Starting again drops it and shows what the file
    // has.
    restart();
    EXPECT_EQ(pBorderSize->Value, 2);
    // 2 is also the default, so the check above would pass on an erased file too. This line shows
    // that the 2 was stored before the failure, and the KeyExists check that the key is still
    // there.
    EXPECT_NE(before.find("\"Border Size\"=dword:00000002"), std::string::npos);
}
