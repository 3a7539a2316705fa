// The settings in the controls: a file with a value other than the default for every
// setting the controls show comes back unchanged after a start and a close, whichever
// copying step fails; and the options panel's codecs, bit rate and effects box.
#include "FenetreDeTest.h"

#include "capture/camunit.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/wm/WmProfileManager.h"
#include "platform/win/Registry.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/IncrusterUnit.h"
#include "ui/OptionsUnit.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QToolButton>

#include <variant>

using namespace ds;

namespace {

struct Reglage {
    const char* nom;
    std::variant<int32_t, double, std::string> valeur;
};

// A Windows Media system profile name of version 7 with a video stream.
std::string profilVideo7() {
    // An empty name comes back when the manager cannot be created or when no profile from index 1
    // on has a video stream. tousLesReglages turns that into a test failure.
    ComPtr<wm::IWMProfileManager> m;
    if (wm::WMCreateProfileManager(m) != S_OK)
        return {};
    ComPtr<wm::IWMProfileManager2> m2 = query<wm::IWMProfileManager2>(m);
    // The version selects which system profiles the manager counts and loads, so it is set before
    // GetSystemProfileCount and LoadSystemProfile.
    m2->SetSystemProfileVersion(wm::WMT_VER_7_0);
    uint32_t n = 0;
    m->GetSystemProfileCount(&n);
    // Index 0 is skipped, so the name comes from the second system profile or a later one. That
    // keeps it apart from a selection that merely stayed on the first.
    for (uint32_t i = 1; i < n; ++i) {
        ComPtr<IWMProfile> p;
        uint32_t flux = 0;
        // A profile that does not load, or whose streams cannot be counted, is passed over and the
        // search goes on.
        if (m->LoadSystemProfile(i, p) != S_OK || p->GetStreamCount(&flux) != S_OK)
            continue;
        for (uint32_t k = 0; k < flux; ++k) {
            ComPtr<IWMStreamConfig> s;
            GUID type{};
            // The order of the tests matters: s is used once GetStream has succeeded, and type is
            // compared once GetStreamType has filled it.
            if (p->GetStream(k, s) == S_OK && s->GetStreamType(&type) == S_OK &&
                type == WMMEDIATYPE_Video) {
                std::string nom;
                p->GetName(&nom);
                return nom;
            }
        }
    }
    return {};
}

// Fixture for the settings' round trip. A test writes values with ecrire, opens the window so that
// the controls load them, looks at controls and variables, then may call fermerEtRelire to close
// the window and compare the stored values. ecrire has to come before the window opens, because
// the settings are loaded at the start.
class Reglages : public test::FenetreDeTest {
protected:
    void SetUp() override {
        FenetreDeTest::SetUp();
        // The compressors, the encoder and the two devices are in place before a test opens the
        // window, since its lists and mp3Disponible are tested right after the start.
        RegisterMpeg4Compressors();
        RegisterMp3EncoderFilter();
        fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
        fake::plug(CLSID_AudioInputDeviceCategory, test::micro("mic", "Micro"));
    }
    void TearDown() override {
        // The simulated failures are switched off first, so a test that stopped early at an ASSERT
        // neither disturbs the rest of the teardown nor hands its failure to the next test.
        SetPreferencesStepFailureForTest(0);
        win::SetRegistryWriteFailureForTest(false);
        FenetreDeTest::TearDown();
        // The filters go once the base fixture has finished with the window. SetUp registers them
        // again, which lets a test call TearDown and SetUp by hand for a new pass.
        UnregisterFilter(CLSID_XvidCompressor);
        UnregisterFilter(CLSID_AvMpeg4Compressor);
        UnregisterFilter(CLSID_LAMEAudioEncoder);
    }

    // Every setting that the controls show, none at its default.
    std::vector<Reglage> tousLesReglages() {
        const std::string dossier = home.root() + "/";
        const std::string profil = profilVideo7();
        // An EXPECT, because the fatal ASSERT macros need a function returning void and this one
        // returns the list.
        EXPECT_FALSE(profil.empty());
        // Some values depend on each other. "Default Profil" at 0 has the panel show the named
        // profiles instead of the radio group, and "Want Mp3" at 0 hides the MP3 group. "Profile
        // wmv" is an index, while "Profil wmv favori" and "Profil Windows media" hold a profile
        // name.
        return {
            {"Volume", 3000},
            {"Mute On", 0},
            {"Camform 1 left", 11},
            {"Camform 1 top", 12},
            {"Camform 2 left", 13},
            {"Camform 2 top", 14},
            {"Stopper camera DV 1 en quittant", 0},
            {"Stopper camera DV 2 en quittant", 0},
            {"Show Video Pilot DV", 0},
            {"Show Audio Pilot DV", 0},
            {"Kelvo", dossier + "kelvo"},
            {"Plugins Dir", dossier + "plugins/"},
            {"Video Directory", dossier + "videos/"},
            {"Video Racine", std::string("Film")},
            {"Video Date", 0},
            {"Image Directory", dossier + "images/"},
            {"Image Racine", std::string("Photo")},
            {"Image date", 1},
            {"Framerate", 12.5},
            {"Correction Sync", 7},
            {"Format Datecode1", std::string("dd/mm")},
            {"Format Datecode2", std::string("hh:nn")},
            {"Mode Incruster", 1},
            {"Durée Incruster", 9},
            {"Décalage Horaire", 2.0},
            {"Décalage avancé", 1},
            {"Alignement", 0},
            {"When Incrust", 1},
            {"Taille automatique", 0},
            {"Border Size", 3},
            {"Position X", 500},
            {"position Y", 400},
            {"Qualité JPeg", 80},
            {"Extension des images", 1},
            {"Confirmer Image", 0},
            {"Confirmer Video", 0},
            {"Scn", 1},
            {"Ratio Divx", 2},
            {"Internal Deinterlacer", 0},
            {"No Datecode", std::string("--")},
            {"Standard DV", 1},
            {"FrequenceDV", 1},
            {"RatioDV", 1},
            {"Frequence DV native", 0},
            {"Profile wmv", 3},
            {"Notifier", 0},
            {"Default Profil", 0},
            {"Activer Superposition", 0},
            {"Version wmv", 1},
            {"Profil wmv favori", profil},
            {"Profil Windows media", profil},
            {"Divx favori", std::string(kAvMpeg4CompressorName)},
            {"Want Mp3", 0},
            {"Sources Exclues", std::string("A\r\nB\r\n")},
            {"Valeur Intervallomètre", 42},
            {"Unités Intervallomètre", 2},
            {"Beeps", 1},
        };
    }

    void ecrire(const std::vector<Reglage>& reglages) {
        win::TRegistry r;
        // The key is created if it is absent. A failure here ends this helper but not the calling
        // test, which goes on with nothing written.
        ASSERT_TRUE(r.OpenKey(clePreferences(), true));
        for (const Reglage& g : reglages) {
            // get_if yields null for a type the variant does not hold, so the chain falls through
            // to the one that matches; what is neither an integer nor a double is text.
            if (auto* i = std::get_if<int32_t>(&g.valeur))
                r.WriteInteger(g.nom, *i);
            else if (auto* d = std::get_if<double>(&g.valeur))
                r.WriteFloat(g.nom, *d);
            else
                r.WriteString(g.nom, std::get<std::string>(g.valeur));
        }
        // The values are flushed before the window starts, so that it finds them stored.
        r.Flush();
    }

    // What the file holds once the window has closed and saved.
    void fermerEtRelire(const std::vector<Reglage>& reglages) {
        // The close is what saves the settings. The form is then destroyed, so the comparison
        // below is made with no window left to change anything.
        form->close();
        form.reset();
        win::TRegistry r;
        // Revert comes before the reads, so that the comparison is with the file and not with
        // values still held in memory.
        r.Revert();
        ASSERT_TRUE(r.OpenKeyReadOnly(clePreferences()));
        for (const Reglage& g : reglages) {
            SCOPED_TRACE(g.nom);
            if (auto* i = std::get_if<int32_t>(&g.valeur))
                EXPECT_EQ(r.ReadInteger(g.nom), *i);
            else if (auto* d = std::get_if<double>(&g.valeur))
                EXPECT_EQ(r.ReadFloat(g.nom), *d);
            else
                EXPECT_EQ(r.ReadString(g.nom), std::get<std::string>(g.valeur));
        }
    }
};

} // namespace

TEST_F(Reglages, EverySettingShownAtStartIsSavedBackUnchanged) {
    const std::vector<Reglage> reglages = tousLesReglages();
    ecrire(reglages);
    ouvrir();
    // Lets queued events and short timers run before the controls are examined.
    QTest::qWait(20);

    TOptionsFrame& o = *OptionsFrame;
    TIncrusterFrame& f = *form->IncrusterFrame1;
    TDossiersFrame& d = *form->DossiersFrame1;
    EXPECT_EQ(form->tb->Position(), 3000);
    EXPECT_FALSE(form->acMute->Checked());
    EXPECT_FALSE(pMuteOn->Value);
    // Both coordinates come from the settings: "Camform 1 left" is 11 and "Camform 1 top" is 12.
    EXPECT_EQ(camForm(CamForm1)->pos(), QPoint(11, 12));
    EXPECT_FALSE(camForm(CamForm2)->cbStopQuittant->Checked());
    EXPECT_FALSE(camForm(CamForm1)->ShowPilot);
    EXPECT_EQ(d.VideoRacineEdit->Text(), "Film");
    EXPECT_TRUE(d.cbImageDate->Checked());
    EXPECT_EQ(d.dePlugin->Text(), home.root() + "/plugins/");
    // The field shows the rate in the current locale, so the expected text is built the same way:
    // 12,5 or 12.5 according to its decimal separator.
    EXPECT_EQ(form->SourcesFrame->leFramerate->Text(), QLocale().toString(12.5).toStdString());
    EXPECT_EQ(form->SourcesFrame->rxCorrection->Value(), 7);
    EXPECT_EQ(f.edFormat1->Text(), "dd/mm");
    EXPECT_EQ(f.rgMode->ItemIndex(), 1);
    EXPECT_EQ(f.RxSpinEdit1->Value(), 9);
    EXPECT_EQ(f.RxBordure->Value(), 3);
    EXPECT_FALSE(f.cbAutoFontSize->Checked());
    EXPECT_EQ(form->Xslider->Position(), 500);
    EXPECT_EQ(form->Yslider->Position(), 400);
    // Two settings have another form in memory: days, and the rate's code.
    EXPECT_EQ(f.RxDecalage->Value(), 2);
    // The field and the file count hours while the variable counts days: 2 hours are 2.0 / 24,
    // about 0.083 of a day.
    EXPECT_DOUBLE_EQ(pDecalageHoraire->Value, 2.0 / 24);
    EXPECT_EQ(o.rgFrequenceDV->ItemIndex(), 1);
    // The file and the radio group hold the position 1, the variable holds the code fdv44100.
    EXPECT_EQ(pFrequenceDV->Value, fdv44100);
    EXPECT_EQ(o.TrackBar1->Position(), 80);
    EXPECT_EQ(o.rgExtension->ItemIndex(), 1);
    EXPECT_FALSE(o.cbConfirmerImage->Checked());
    EXPECT_TRUE(o.cbScn->Checked());
    EXPECT_EQ(o.rgRatio->ItemIndex(), 2);
    EXPECT_EQ(o.leNoDatecode->Text(), "--");
    EXPECT_EQ(o.rgStandard->ItemIndex(), 1);
    EXPECT_EQ(o.rgImageRatio->ItemIndex(), 1);
    EXPECT_EQ(o.rgProfiles->ItemIndex(), 3);
    EXPECT_FALSE(o.cbNotifier->Checked());
    EXPECT_FALSE(o.cbDefaultProfile->Checked());
    // With the default profile unticked, the radio group gives way to the group with the list of
    // named profiles.
    EXPECT_TRUE(o.rgProfiles->isHidden());
    EXPECT_FALSE(o.gbProfiles->isHidden());
    EXPECT_EQ(o.rgversion->ItemIndex(), 1);
    EXPECT_EQ(o.cboxMedia->Text(), profilVideo7());
    EXPECT_EQ(o.cboxdivx->Text(), kAvMpeg4CompressorName);
    EXPECT_FALSE(o.cbMp3->Checked());
    EXPECT_TRUE(o.gbMp3->isHidden());
    EXPECT_FALSE(o.cbActiverSuperposition->Checked());
    EXPECT_FALSE(form->acIncruster->Visible());
    EXPECT_EQ(form->ExtraireFrame1->RxSpinEdit7->Value(), 42);
    EXPECT_EQ(form->ExtraireFrame1->cbUnites->ItemIndex(), 2);
    EXPECT_TRUE(form->ExtraireFrame1->cbBeeps->Checked());
    // Each line of "Sources Exclues" is one name, and an excluded name stays in the list,
    // unticked. The ASSERT keeps Checked from being asked about index -1.
    ASSERT_GE(form->CheckListBox1.IndexOf("A"), 0);
    EXPECT_FALSE(form->CheckListBox1.Checked(form->CheckListBox1.IndexOf("A")));

    fermerEtRelire(reglages);
    // Saving writes 2.0 hours, but the conversion must not be made in the variable itself: it
    // would then hold 2 days for whatever reads it after a save.
    EXPECT_DOUBLE_EQ(pDecalageHoraire->Value, 2.0 / 24) << "memory keeps its days";
    EXPECT_EQ(pFrequenceDV->Value, fdv44100) << "and its code";
}

TEST_F(Reglages, AFailingLoadStepLeavesEverySettingAsStored) {
    // The camera windows, the overlay panel, the options panel, the excluded sources.
    for (int panne : {6, 10, 12, 102}) {
        SCOPED_TRACE(panne);
        // Built again in each pass, because the paths contain the home root and SetUp runs between
        // passes.
        const std::vector<Reglage> reglages = tousLesReglages();
        ecrire(reglages);
        SetPreferencesStepFailureForTest(panne);
        // The answer is queued before the window opens, since the box appears during the start.
        dialogs.answer(vcl::mrOk); // the failure is told
        ouvrir();
        QTest::qWait(20);
        // The steps after the failing one still show their settings.
        EXPECT_EQ(OptionsFrame->TrackBar1->Position(), panne == 12 ? 50 : 80);
        EXPECT_EQ(form->Xslider->Position(), 500);
        EXPECT_EQ(OptionsFrame->cboxMedia->Text(), profilVideo7());
        fermerEtRelire(reglages);
        SetPreferencesStepFailureForTest(0);
        // One test makes four starts, so the fixture is taken down and set up by hand. After the
        // last pass the fresh SetUp is matched by the TearDown that the test framework calls.
        TearDown();
        SetUp();
    }
}

TEST_F(Reglages, OptionsPanelCodecsBitRateAndEffects) {
    ecrire({{"Divx favori", std::string(kAvMpeg4CompressorName)}});
    {
        win::TRegistry r;
        // The bit rate lives under the encoder's own key, apart from the preferences. The block
        // closes this registry object before the window opens.
        ASSERT_TRUE(r.OpenKey(kMp3EncoderKey, true));
        r.WriteInteger(kMp3BitrateValue, 96);
        r.Flush();
    }
    ouvrir();
    TOptionsFrame& o = *OptionsFrame;
    // Both MPEG-4 compressors, the favourite selected and bound.
    const std::vector<std::string> liste = o.cboxdivx->Items();
    EXPECT_NE(std::find(liste.begin(), liste.end(), kXvidCompressorName), liste.end());
    EXPECT_NE(std::find(liste.begin(), liste.end(), kAvMpeg4CompressorName), liste.end());
    EXPECT_EQ(o.cboxdivx->Text(), kAvMpeg4CompressorName);
    // The selected text alone would not prove the choice took effect; the name is also read from
    // the device that the data module has bound.
    EXPECT_EQ(FriendlyNameOf(dm->divx.Moniker()), kAvMpeg4CompressorName);
    EXPECT_TRUE(o.pageDivxVisible());

    // MP3 is offered and its bit rate is the encoder's own, both ways.
    EXPECT_TRUE(mp3Disponible);
    EXPECT_GE(form->SourcesFrame->cbFormatCapture->findText(
                  QString::fromStdString(formatCaptureVersTexte(fcMp3))),
              0);
    EXPECT_EQ(o.cboxBitratemp3->Text(), "96");
    o.cboxBitratemp3->SetText("160");
    // The change handler is called by hand after the text has been set by code.
    o.cboxmp3Change();
    EXPECT_EQ(TMp3EncoderFilter::StoredBitrate(), 160);
    // A write that fails shows what the encoder keeps.
    win::SetRegistryWriteFailureForTest(true);
    o.cboxBitratemp3->SetText("320");
    o.cboxmp3Change();
    win::SetRegistryWriteFailureForTest(false);
    EXPECT_EQ(o.cboxBitratemp3->Text(), "160");
    EXPECT_EQ(TMp3EncoderFilter::StoredBitrate(), 160);
    dialogs.answer(vcl::mrOk);
    // The failed write is told as a notice that montrerAvis displays, so the answer has to be
    // queued first. The list of boxes is checked for being non-empty before back() is used.
    form->montrerAvis();
    ASSERT_FALSE(dialogs.asked().empty());
    EXPECT_NE(dialogs.asked().back().text.find("bitrate mp3"), std::string::npos);

    // Nothing is taken out of a running capture; the schedule that waits changes nothing.
    ASSERT_TRUE(form->passerEnCapture());
    // A capture in progress disables the three codec groups, since changing a codec would alter
    // the graph in use.
    EXPECT_FALSE(o.gbdivx->isEnabled());
    EXPECT_FALSE(o.gbMp3->isEnabled());
    EXPECT_FALSE(o.gbProfiles->isEnabled());
    // Text can still be set by code in a disabled group, so the handler itself has to refuse: the
    // bound compressor stays the favourite.
    o.cboxdivx->SetText(kXvidCompressorName);
    o.cboxdivxChange();
    EXPECT_EQ(FriendlyNameOf(dm->divx.Moniker()), kAvMpeg4CompressorName);
    // The waiting schedule's state, announced while the capture runs, must not enable the groups
    // again.
    o.fixerEtatCapture(ecProgrammation);
    EXPECT_FALSE(o.gbdivx->isEnabled());
    ASSERT_TRUE(form->passerEnPreview());
    EXPECT_TRUE(o.gbdivx->isEnabled());
    // The box still holds the Xvid name set during the capture. The same handler now accepts it,
    // binds that compressor and records it as the favourite.
    o.cboxdivxChange();
    EXPECT_EQ(FriendlyNameOf(dm->divx.Moniker()), kXvidCompressorName);
    EXPECT_EQ(pDivxFavori->Value.str(), kXvidCompressorName);

    // Unticking the effects box hides the overlay, both flips and the deinterlacer.
    vcl::TAction* effets[] = {form->acIncruster, form->acVertFlip, form->acHorzFlip,
                              form->acDesentrelacer};
    // All four are visible first, so the hiding tested below is a real change.
    for (vcl::TAction* a : effets)
        EXPECT_TRUE(a->Visible());
    // Ticking by code is enough to run the box's handler, which updates the setting and the four
    // actions.
    o.cbActiverSuperposition->SetChecked(false);
    EXPECT_FALSE(pActiverSuperposition->Value);
    for (vcl::TAction* a : effets)
        EXPECT_FALSE(a->Visible()) << a->Name();
}

TEST_F(Reglages, AnEncoderFoundWithoutItsKeyGetsItAt128) {
    ouvrir();
    EXPECT_TRUE(mp3Disponible);
    EXPECT_EQ(OptionsFrame->cboxBitratemp3->Text(), "128");
    win::TRegistry r;
    // Opened read-only, so this test does not create the key itself; finding it shows that the
    // start did.
    ASSERT_TRUE(r.OpenKeyReadOnly(kMp3EncoderKey));
    EXPECT_EQ(r.ReadInteger(kMp3BitrateValue), 128);
}

TEST_F(Reglages, SavedFormsAndTheFrameRateField) {
    // 9 is beyond the three positions 0 to 2, and 25.0 differs from the rate of 18.0 that replaces
    // a refused one.
    ecrire({{"FrequenceDV", 9}, {"Framerate", 25.0}});
    ouvrir();
    // A position past the list is its last item, 48000.
    EXPECT_EQ(OptionsFrame->rgFrequenceDV->ItemIndex(), 2);
    EXPECT_EQ(pFrequenceDV->Value, fdv48000);
    OptionsFrame->rgFrequenceDV->SetItemIndex(0);
    EXPECT_EQ(pFrequenceDV->Value, fdv32000);
    form->IncrusterFrame1->RxDecalage->SetValue(-5);
    // Rates an AVI header cannot hold are no rate at all.
    for (const char* texte : {"abc", "0", "-3", "inf", "nan", "1001", "0,0005"}) {
        SCOPED_TRACE(texte);
        form->SourcesFrame->leFramerate->SetText(texte);
        // Saving reads the field as well, so a refused text cannot leave an old rate behind: from
        // 25.0 the variable goes to 18.0.
        form->OptionsFramesbSaveprefsClick();
        EXPECT_EQ(pFramerate->Value, 18.0);
    }
    // 1000 is the highest rate accepted, where 1001 was refused above.
    form->SourcesFrame->leFramerate->SetText(texteFramerate(1000.0));
    form->acSauverPrefsExecute();
    EXPECT_EQ(pFramerate->Value, 1000.0);
    // An explicit save unticks the save at close for this session, while the stored value stays
    // true so that the next start has it on again.
    EXPECT_FALSE(OptionsFrame->cbPrefsQuittant->Checked()) << "not saved again at the close";
    EXPECT_FALSE(pSauverPreferencesEnQuittant->Value);
    win::TRegistry r;
    r.Revert();
    ASSERT_TRUE(r.OpenKeyReadOnly(clePreferences()));
    // The file receives the saved forms, position 0 and -5.0 hours, while memory keeps the code
    // fdv32000 and -5.0 / 24 of a day.
    EXPECT_EQ(r.ReadInteger("FrequenceDV"), 0);
    EXPECT_EQ(r.ReadFloat("Décalage Horaire"), -5.0);
    EXPECT_TRUE(r.ReadBool("Sauver préférences en quittant"));
    EXPECT_DOUBLE_EQ(pDecalageHoraire->Value, -5.0 / 24);
    EXPECT_EQ(pFrequenceDV->Value, fdv32000);
}

TEST_F(Reglages, APluginFolderMessageKeepsTheFolderNameAsItIs) {
    ouvrir();
    dialogs.answer(vcl::mrOk);
    // The name holds printf conversions on purpose. If it were used as a format, %s and %d would
    // take arguments that do not exist or change the name.
    const std::string dossier = home.root() + "/100%s %d";
    // Setting the text updates the setting and raises the single message, with no further call.
    form->DossiersFrame1->dePlugin->SetText(dossier);
    EXPECT_EQ(pPluginsDir->Value.str(), dossier);
    ASSERT_EQ(dialogs.asked().size(), 1u);
    // The line break after the name shows that nothing was cut from its end or added to it.
    EXPECT_NE(dialogs.asked()[0].text.find("dans le dossier " + dossier + "\r\n"),
              std::string::npos);
}

TEST_F(Reglages, LongTextSettingsAreShownAndSavedWholeWithoutABox) {
    // Far past the line edit's own limit of 32767 characters.
    const std::string long_ = home.root() + "/" + std::string(40000, 'd') + "/";
    // The lengths start at 32768, one character past the limit, and go beyond 40000 for the paths.
    const std::vector<Reglage> reglages = {
        {"Plugins Dir", long_ + "plugins/"},           {"Kelvo", long_ + "kelvo"},
        {"Video Directory", long_ + "videos"},         {"Image Racine", std::string(40000, 'p')},
        {"Format Datecode1", std::string(33000, 'h')}, {"No Datecode", std::string(32768, '-')},
    };
    ecrire(reglages);
    ouvrir(); // a box at start would be one the user did not cause
    EXPECT_TRUE(dialogs.asked().empty());
    TDossiersFrame& d = *form->DossiersFrame1;
    EXPECT_EQ(d.dePlugin->Text(), long_ + "plugins/");
    EXPECT_EQ(d.feKelvo->Text(), long_ + "kelvo");
    EXPECT_EQ(d.VideoDirEdit->Text(), long_ + "videos");
    EXPECT_EQ(d.ImageRacineEdit->Text(), std::string(40000, 'p'));
    EXPECT_EQ(form->IncrusterFrame1->edFormat1->Text(), std::string(33000, 'h'));
    EXPECT_EQ(OptionsFrame->leNoDatecode->Text(), std::string(32768, '-'));
    EXPECT_EQ(pPluginsDir->Value.str(), long_ + "plugins/");
    // Keys typed at the end of a long root go in too.
    d.ImageRacineEdit->setFocus();
    // Moves the cursor to the end without selecting, so the keys add to the text instead of
    // replacing it.
    d.ImageRacineEdit->end(false);
    // Typed keys go through the edit's own input handling, which applies its length limit, so this
    // covers a path that setting the text does not.
    QTest::keyClicks(d.ImageRacineEdit, "xy");
    EXPECT_EQ(d.ImageRacineEdit->Text(), std::string(40000, 'p') + "xy");
    EXPECT_TRUE(dialogs.asked().empty());

    std::vector<Reglage> enregistres = reglages;
    // Index 3 is "Image Racine" in the list above; reordering that list means changing this index.
    enregistres[3].valeur = std::string(40000, 'p') + "xy";
    fermerEtRelire(enregistres);
}

TEST_F(Reglages, AWindowStoredOffEveryScreenComesBackOnTheNearest) {
    const QRect ecran = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected places are computed from the primary screen, so they hold with that screen
    // alone.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    struct Cas {
        const char* nom;
        int left, top; // stored
        int x, y;      // where the window is; -1: the screen's far edge, as far as it fits
    } cas[] = {
        {"on the screen", ecran.left() + 40, ecran.top() + 30, ecran.left() + 40, ecran.top() + 30},
        // Its title bar still within reach: left where the user put it.
        {"mostly off to the right", ecran.right() - 100, ecran.top() + 30, ecran.right() - 100,
         ecran.top() + 30},
        // On a second screen that is gone: to the right, below, far above and to the left.
        {"right of the screen", ecran.right() + 1600, ecran.top() + 30, -1, ecran.top() + 30},
        {"below the screen", ecran.left() + 40, ecran.bottom() + 5, ecran.left() + 40, -1},
        {"above and left", ecran.left() - 5000, ecran.top() - 3000, ecran.left(), ecran.top()},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // A dword is written as eight hexadecimal digits, and a negative position as its two's
        // complement: 40 becomes 00000028 and -5000 becomes ffffec78.
        demarrer("\"Left\"=dword:" +
                 QString::number(uint32_t(c.left), 16).rightJustified(8, '0').toStdString() +
                 "\r\n\"Top\"=dword:" +
                 QString::number(uint32_t(c.top), 16).rightJustified(8, '0').toStdString() +
                 "\r\n");
        const QSize taille = form->frameGeometry().size();
        // QRect::right() is left + width - 1, hence the + 1. On a screen from 0 to 1919, a window
        // 800 wide placed at the far edge has x = 1920 - 800 = 1120.
        EXPECT_EQ(form->x(), c.x < 0 ? ecran.right() + 1 - taille.width() : c.x);
        EXPECT_EQ(form->y(), c.y < 0 ? ecran.bottom() + 1 - taille.height() : c.y);
        EXPECT_TRUE(ecran.intersects(form->frameGeometry()));
        form->close(); // saves the place it is shown at
        form.reset();
        // The module goes too, so the next case makes a complete new start with its own position.
        module.reset();
    }
}

TEST_F(Reglages, ErasingTheSettingsLeavesNothingForTheCloseToWrite) {
    demarrer();
    // The answers are used in the order of the boxes: first the question, then the confirmation.
    dialogs.answer(vcl::mrYes); // erase?
    dialogs.answer(vcl::mrOk);  // erased
    form->OptionsframeDeletePrefsClick();
    // The unticked box is what keeps the close from saving. Otherwise the key just erased would be
    // created again, and the last check would fail.
    EXPECT_FALSE(OptionsFrame->cbPrefsQuittant->Checked());
    form->close();
    form.reset();
    win::TRegistry r;
    r.Revert();
    EXPECT_FALSE(r.KeyExists(clePreferences()));
}

TEST_F(Reglages, TheCodecButtonsWithoutADialogSayWhatTheEncoderIsSetTo) {
    ecrire({{"Divx favori", std::string(kAvMpeg4CompressorName)}, {"Want Mp3", 1}});
    {
        win::TRegistry r;
        ASSERT_TRUE(r.OpenKey(kMp3EncoderKey, true));
        r.WriteInteger(kMp3BitrateValue, 192);
        r.Flush();
    }
    ouvrir();
    TOptionsFrame& o = *OptionsFrame;
    // click() does nothing on a disabled button, so the group must be enabled for the MP3 case to
    // mean anything.
    ASSERT_TRUE(o.gbMp3->isEnabled());
    struct Cas {
        QToolButton* bouton;
        std::vector<std::string> dits; // parts of the box's text
    };
    const Cas cas[] = {
        {o.sbVersionDivx, {kAvMpeg4CompressorName, "Version de la bibliothèque : libavcodec "}},
        {o.sbPropDivx,
         {kAvMpeg4CompressorName, "n'a pas de boîte de réglages",
          "une image clé toutes les 250 images", "le débit qu'il choisit lui-même"}},
        {o.sbPropMp3, {"n'a pas de réglages fins", "192 kbit/s"}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.bouton->objectName().toStdString());
        // The count before the click shows that exactly one box was added and makes back() that
        // box.
        const size_t avant = dialogs.asked().size();
        dialogs.answer(vcl::mrOk);
        c.bouton->click();
        ASSERT_EQ(dialogs.asked().size(), avant + 1);
        const vcl::MessageDlgRequest& boite = dialogs.asked().back();
        EXPECT_EQ(boite.type, vcl::mtInformation);
        EXPECT_EQ(boite.buttons, unsigned(vcl::mbOK));
        for (const std::string& d : c.dits)
            EXPECT_NE(boite.text.find(d), std::string::npos) << boite.text << " / " << d;
    }
    // The compressor left in the graph it had.
    EXPECT_EQ(dm->divx.FilterGraph(), nullptr);
}

TEST_F(Reglages, AFirstStartShowsANamedWindowsMediaProfile) {
    // No favourite profile is stored, so the list has to choose its selection by itself.
    ecrire({{"Default Profil", 0}});
    ouvrir();
    TOptionsFrame& o = *OptionsFrame;
    ASSERT_GT(o.cboxMedia->count(), 1);
    // A precondition of the test: the last entry has no name, so a selection that landed there
    // would show an empty box. Index 0 is a different entry because the list holds more than one.
    ASSERT_EQ(o.cboxMedia->itemText(o.cboxMedia->count() - 1), QString())
        << "the list ends on a profile without video";
    EXPECT_FALSE(o.gbProfiles->isHidden());
    EXPECT_EQ(o.cboxMedia->ItemIndex(), 0);
    EXPECT_FALSE(o.cboxMedia->Text().empty());
}
