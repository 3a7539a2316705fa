// The catalogue: all 89 settings with their defaults, their registry forms, loading a
// file written before, erasing, and a damaged settings file.
#include "settings/Preferences.h"
#include "platform/win/Registry.h"
#include "support/FakeClock.h"
#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>

using test::TempHome;

namespace {

struct Catalogue : ::testing::Test {
    TempHome home;
    test::FakeClock clock;
    std::vector<std::pair<std::string, int>> asked; // text and type of each box shown
    int answer = 6;                                 // Yes

    void SetUp() override {
        home.writeUserDirs({{"XDG_DOCUMENTS_DIR", "$HOME/Documents"},
                            {"XDG_PICTURES_DIR", "$HOME/Images"},
                            {"XDG_VIDEOS_DIR", "$HOME/Vidéos"}});
        definirGeometrieDefauts([] { return TGeometrieDefauts{1280, 1024, 706, 488}; });
        definirBoiteMessage([this](const std::string& text, int type, unsigned) {
            asked.emplace_back(text, type);
            return answer;
        });
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
    }
    void TearDown() override {
        delete listeParametres;
        listeParametres = nullptr;
        definirGeometrieDefauts(nullptr);
        definirBoiteMessage(nullptr);
    }
    std::string file() const { return TempHome::readFile(home.registryFile()); }
    void restart() { // as at the next start of the program
        delete listeParametres;
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
    }
};

} // namespace

TEST_F(Catalogue, WithoutAKeyEverySettingHasItsDefault) {
    creerPreferences();
    ASSERT_EQ(listeParametres->Count(), NombreReglages);
    EXPECT_EQ(listeParametres->Items(0)->Name, "Top");
    EXPECT_EQ(listeParametres->Items(88)->Name, "IncrustFont");
    EXPECT_EQ(pTop->Value, (1024 - 488) / 2);
    EXPECT_EQ(pLeft->Value, (1280 - 706) / 2);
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
    EXPECT_EQ(pIncrustFont->Value, (TFont{"Arial", 21, clWhite, fsBold}));
    EXPECT_EQ(pIncrustFont->Default, policeIncrustDefaut);
    EXPECT_EQ(&reglage<TIntegerParameter>("Border Size"), pBorderSize);
    EXPECT_EQ(&reglage<TBooleanParameter>("Sauver préférences en quittant"),
              pSauverPreferencesEnQuittant);
    EXPECT_FALSE(std::filesystem::exists(home.registryFile())); // loading created nothing
}

TEST_F(Catalogue, EverySettingExistsEvenWhenADefaultCannotBeComputed) {
    definirGeometrieDefauts([]() -> TGeometrieDefauts { throw std::runtime_error("no screen"); });
    unsetenv("HOME"); // no home folder to take the user folders from either
    creerPreferences();
    ASSERT_EQ(listeParametres->Count(), NombreReglages);
    EXPECT_EQ(pTop->Value, (768 - 459) / 2);
    EXPECT_NE(pIncrustFont, nullptr);
    EXPECT_EQ(pVideoInputSelect->Value, -1);
}

TEST_F(Catalogue, SavesTheRegistryFormsAndLoadsThemBackUnchanged) {
    creerPreferences();
    ecrirePreferences();
    std::string text = file();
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
        EXPECT_EQ(r.GetValueNames().size(), 3u + 88u);
        ASSERT_TRUE(r.OpenKey("IncrustFont", false));
        EXPECT_EQ(r.GetValueNames().size(), 7u);
    }

    // A value changed in the file before the next start is loaded and written back.
    std::string edited = text;
    const std::string from = "\"Border Size\"=dword:00000002";
    edited.replace(edited.find(from), from.size(), "\"BORDER SIZE\"=dword:00000005");
    TempHome::writeFile(home.registryFile(), edited);
    restart();
    EXPECT_EQ(pBorderSize->Value, 5);
    ecrirePreferences();
    EXPECT_NE(file().find("\"BORDER SIZE\"=dword:00000005\n"), std::string::npos);
}

TEST_F(Catalogue, ADamagedFileGivesDefaultsWhereItCannotBeRead) {
    TempHome::writeFile(home.registryFile(),
                        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\n"
                        "\"Volume\"=dword:00000064\n"
                        "\"Border Size\"=dword:\n"
                        "\x01\x02\x03 cassé\n"
                        "\"Video Racine\"=\"Vacances\"\n"
                        "\"Qualité JPeg\"=dword:00000050");
    creerPreferences();
    EXPECT_EQ(pVolume->Value, 100);
    EXPECT_EQ(pBorderSize->Value, 2);
    EXPECT_EQ(pVideoRacine->Value.str(), "Vacances");
    EXPECT_EQ(pQualiteJPeg->Value, 80);
    EXPECT_TRUE(std::filesystem::exists(home.registryFile() + ".bad"));
    ecrirePreferences(); // the next save writes a sound file
    restart();
    EXPECT_EQ(pVideoRacine->Value.str(), "Vacances");
    EXPECT_EQ(file().find("cassé"), std::string::npos);
}

TEST_F(Catalogue, ErasingAsksFirstAndLeavesOtherProgramsKeys) {
    creerPreferences();
    ecrirePreferences();
    {
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKey("\\Software\\Edrin Vorsand\\Kelvo", true));
        r.WriteString("Exename", "/opt/kelvo/kelvo");
    }
    answer = 7; // No
    effacerPreferences();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Voulez-vous vraiment effacer les Préférences de Strovia\r\n"
                              "de votre registre?");
    EXPECT_TRUE(win::TRegistry().KeyExists(clePreferences()));

    answer = 6;
    effacerPreferences();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(
        asked[2],
        std::make_pair(std::string("Strovia a été complètement effacé de votre registre."), 2));
    win::TRegistry r;
    EXPECT_FALSE(r.KeyExists(clePreferences()));
    EXPECT_TRUE(r.KeyExists("\\Software\\Edrin Vorsand\\Kelvo"));
    EXPECT_EQ(pBorderSize->Value, 2); // the settings in memory stay

    // Without the Kelvo key the maker's key goes too; then there is nothing to erase.
    r.DeleteKey("\\Software\\Edrin Vorsand\\Kelvo");
    r.Flush();
    ecrirePreferences();
    effacerPreferences();
    EXPECT_FALSE(win::TRegistry().KeyExists("\\Software\\Edrin Vorsand"));
    effacerPreferences();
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
    definirBoiteMessage(nullptr);
    effacerPreferences();
    EXPECT_TRUE(win::TRegistry().KeyExists(clePreferences()));
}
