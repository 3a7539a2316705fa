// File names and the status bar's texts: the name forms, a root that cannot leave its
// folder, the extension that follows the format without using a number, and the texts of
// the status bar by setting and during a capture on the monotonic clock.
#include "CaptureFixture.h"

#include "platform/vcl/ComCtrls.h"
#include "support/FakeClock.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/NomsFichiers.h"

#include <QLabel>

#include <filesystem>

using namespace capture_test;

TEST(Noms, FormsOfVideoAndImageNames) {
    const rtl::TDateTime quand = rtl::EncodeDate(2026, 12, 21) + rtl::EncodeTime(9, 5, 7, 0);
    struct Cas {
        const char* dossier;
        const char* racine;
        bool date;
        const char* numero;
        const char* ext;
        const char* nom;
    };
    const Cas cas[] = {
        {"/data/Clips", "Video", true, "3", ".wmv", "/data/Clips/Video_211226_090507_3.wmv"},
        {"/data/Photos/", "Image", false, "00012", ".jpg", "/data/Photos/Image_00012.jpg"},
        {"/data/Clips", "a_b", false, "0", ".avi", "/data/Clips/a_b_0.avi"},
        // The root is text inside a path: it can neither climb nor name another folder.
        {"/data/Clips", "../../etc/x", false, "0", ".avi", "/data/Clips/____etc_x_0.avi"},
        {"/data/Clips", "/abs", false, "1", ".avi", "/data/Clips/_abs_1.avi"},
        {"/data/Clips",
         "a\nb\x01"
         "c",
         false, "1", ".avi", "/data/Clips/a_b_c_1.avi"},
        {"", "Video", false, "0", ".avi", "Video_0.avi"},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(composerNom(c.dossier, c.racine, c.date, quand, c.numero, c.ext), c.nom);
    EXPECT_EQ(racineSure(std::string("x\0y", 3)), "x_y");

    EXPECT_EQ(remplacerExtension("/a.b/Video_4.wmv", ".avi"), "/a.b/Video_4.avi");
    EXPECT_EQ(remplacerExtension("/a.b/Video_4", ".avi"), "/a.b/Video_4.avi");
    const std::pair<TFormatCapture, const char*> ext[] = {
        {fcMpegNatif, ".mpg"}, {fcWmv, ".wmv"},  {fcWav, ".wav"},
        {fcMp3, ".mp3"},       {fcDivx, ".avi"}, {fcDV1Natif, ".avi"}};
    for (const auto& [f, e] : ext)
        EXPECT_EQ(extensionFormat(f), e);
}

TEST(Noms, TheNearestExistingFolderOfAPath) {
    test::TempHome home;
    EXPECT_EQ(dossierExistant(home.home() + "/pas/encore/la"), home.home());
    EXPECT_EQ(dossierExistant(home.home()), home.home());
}

TEST_F(CaptureWindow, ChangingTheInputsRebuildsTheNameWithoutUsingANumber) {
    demarrer(fcWmv);
    ASSERT_EQ(nomFichierVideo, clip(0, ".wmv"));
    EXPECT_EQ(form->DossiersFrame1->LabelVideo->Caption(), "Video_0.wmv");
    EXPECT_EQ(form->SourcesFrame->LabelVideo->Caption(), "Video_0.wmv");
    form->DossiersFrame1->VideoRacineEdit->SetText("Mariage");
    form->DossiersFrame1VideoRacineEditExit();
    form->DossiersFrame1VideoRacineEditExit();
    EXPECT_EQ(nomFichierVideo, videos + "/Mariage_0.wmv");
    form->listerFormatsCapture(fcDV2Natif);
    EXPECT_EQ(nomFichierVideo, videos + "/Mariage_0.avi");
    form->DossiersFrame1->VideoDirEdit->SetText(home.home() + "/Autres");
    EXPECT_EQ(nomFichierVideo, home.home() + "/Autres/Mariage_0.avi");
    EXPECT_EQ(pVideoDirectory->Value.str(), home.home() + "/Autres");
    // A root that would leave the folder is shown as the name carries it.
    form->DossiersFrame1->VideoRacineEdit->SetText("../x");
    form->DossiersFrame1VideoRacineEditExit();
    EXPECT_EQ(form->DossiersFrame1->VideoRacineEdit->Text(), "__x");
    EXPECT_EQ(nomFichierVideo, home.home() + "/Autres/__x_0.avi");
    EXPECT_EQ(partieFichier(nomFichierImage), "Image_00000.bmp");
}

// The status bar on a window without devices: its texts come from the settings, and
// during a capture from the monotonic clock and the capture filter's counts.
class BarreEtat : public ::testing::Test {
protected:
    void SetUp() override {
        test::TempHome::writeFile(home.registryFile(), std::string("REGEDIT4\r\n\r\n") + kKey +
                                                           "\r\n\"Video Directory\"=\"" +
                                                           home.home() + "/pas/encore\"\r\n");
        form = std::make_unique<TCaptureForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        framesPerdues = nullptr;
        etatCapture = ecPreview;
        form.reset();
    }
    test::TempHome home;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TCaptureForm> form;
};

namespace {

class Comptes : public ds::IAMDroppedFrames {
public:
    int32_t perdues = 0, recues = 0;
    ds::HRESULT GetNumDropped(int32_t* n) override { return *n = perdues, ds::S_OK; }
    ds::HRESULT GetNumNotDropped(int32_t* n) override { return *n = recues, ds::S_OK; }
    ds::HRESULT GetDroppedInfo(int32_t, int32_t*, int32_t*) override { return ds::E_NOTIMPL; }
    ds::HRESULT GetAverageFrameSize(int32_t*) override { return ds::E_NOTIMPL; }
};

} // namespace

TEST_F(BarreEtat, ThePreviewTextsFollowTheSettings) {
    pExtensionDesImages->Value = 1;
    pValeurIntervallometre->Value = 10;
    pUnitesIntervallometre->Value = 0;
    form->ExtraireFrame1->RxSwitch1->SetChecked(true);
    pMuteOn->Value = true;
    pHorizontalFlip->Value = true;
    pDeinterlacerOn->Value = true;
    form->actualiserBarreEtat();
    EXPECT_EQ(texteIntervallo, "JPG - toutes les 10 secondes");
    EXPECT_TRUE(intervalloRouge);
    EXPECT_EQ(texteMode, "Prévisualisation MUTE 4x3");
    EXPECT_EQ(texteModeRouge, " H DES");
    // The video folder does not exist yet: the space of the nearest folder that does,
    // named.
    EXPECT_EQ(texteDisque.substr(texteDisque.find(" Mo libres sur ")),
              " Mo libres sur " + home.home());
    form->ExtraireFrame1->RxSwitch1->SetChecked(false);
    pExtensionDesImages->Value = 0;
    form->actualiserBarreEtat();
    EXPECT_EQ(texteIntervallo, "BMP - Intervallomètre désactivé");
    EXPECT_FALSE(intervalloRouge);

    // The panels: the mode in colours, the folder as it is named, marks and all.
    const std::string dossier = home.home() + "/<b>Vidéos & co";
    ASSERT_TRUE(std::filesystem::create_directory(dossier));
    pVideoDirectory->Value = dossier;
    form->actualiserBarreEtat();
    vcl::TStatusBar& barre = *form->StatusBar1;
    EXPECT_EQ(barre.Panel(1)->textFormat(), Qt::RichText);
    EXPECT_NE(barre.PanelText(1).find("<span style=\"color:red\"> H DES</span>"),
              std::string::npos);
    EXPECT_EQ(barre.Panel(3)->textFormat(), Qt::PlainText);
    EXPECT_EQ(barre.PanelText(3), texteDisque);
    EXPECT_EQ(texteDisque.substr(texteDisque.find(" Mo libres sur ")), " Mo libres sur " + dossier);
}

TEST_F(BarreEtat, TheIntervalShownIsTheOneThePanelRunsNotTheOneLastSaved) {
    // The settings keep the interval of the last save, 10 seconds; the user types another
    // into the panel and switches the intervallometer on.
    TExtraireFrame& f = *form->ExtraireFrame1;
    form->afficherPanneau(frExtraire);
    ASSERT_EQ(pValeurIntervallometre->Value, 10);
    ASSERT_EQ(pUnitesIntervallometre->Value, 0);
    struct Cas {
        const char* tape;
        int basDepuisLePremier; // presses of the down key from the unit list's first item
        const char* texte;
    } cas[] = {
        {"2", 0, "BMP - toutes les 2 secondes"},
        {"7", 3, "BMP - toutes les 7 heures"},
        {"150", 1, "BMP - toutes les 150 frames"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.texte);
        QTest::keyClick(f.RxSpinEdit7, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.RxSpinEdit7, c.tape);
        QTest::keyClick(f.RxSpinEdit7, Qt::Key_Return);
        QTest::keyClick(f.cbUnites, Qt::Key_Home);
        for (int k = 0; k < c.basDepuisLePremier; ++k)
            QTest::keyClick(f.cbUnites, Qt::Key_Down);
        QTest::mouseClick(f.RxSwitch1, Qt::LeftButton);
        ASSERT_TRUE(f.RxSwitch1->Checked());
        EXPECT_EQ(texteIntervallo, c.texte);
        EXPECT_TRUE(intervalloRouge);
        EXPECT_NE(form->StatusBar1->PanelText(0).find(c.texte), std::string::npos);
        QTest::mouseClick(f.RxSwitch1, Qt::LeftButton);
        ASSERT_FALSE(f.RxSwitch1->Checked());
        EXPECT_EQ(texteIntervallo, "BMP - Intervallomètre désactivé");
    }
    EXPECT_EQ(pValeurIntervallometre->Value, 10) << "taken from the panel only at a save";
}

TEST_F(BarreEtat, ACaptureShowsItsDurationOnTheMonotonicClockAndItsDroppedFrames) {
    test::FakeClock horloge;
    // The capture starts now; the wall clock then steps back an hour, which the
    // duration does not see.
    etatCapture = ecCapture;
    ds::ComPtr<Comptes> comptes(new Comptes());
    framesPerdues = comptes;
    form->DroppedActionTimer();
    EXPECT_EQ(texteFlux, "Durée 0:00 :00");
    EXPECT_EQ(texteDisque, "0 frames perdues / 0");
    horloge.advance100ns(int64_t(25 * 3600 + 3 * 60) * 10000000);
    horloge.set(horloge.now() - 1.0 / 24);
    comptes->perdues = 3;
    comptes->recues = 500;
    form->DroppedActionTimer();
    EXPECT_EQ(texteFlux, "Durée 1:03 :00");
    EXPECT_EQ(texteDisque, "3 frames perdues / 503");
    framesPerdues = nullptr;
    form->DroppedActionTimer();
    EXPECT_EQ(texteDisque, "");
    // Outside a capture the timer writes nothing.
    etatCapture = ecPreview;
    texteFlux = "x";
    form->DroppedActionTimer();
    EXPECT_EQ(texteFlux, "x");
}

TEST_F(CaptureWindow, TheClipBrowserGetsEachAviOfTheSeriesAsItsOwnArgument) {
    videos = home.home() + "/Mes clips d'été $HOME";
    std::filesystem::create_directories(videos);
    demarrer(fcDV2Natif);
    const std::string liste = home.home() + "/arguments";
    const std::string programme = home.home() + "/navigateur";
    test::TempHome::writeFile(programme, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                             liste + ".tmp\"\nmv \"" + liste + ".tmp\" \"" + liste +
                                             "\"\n");
    std::filesystem::permissions(programme, std::filesystem::perms::owner_all);
    for (const char* f : {"/Video_0.avi", "/Video_2.avi", "/Video_1.wmv"})
        test::TempHome::writeFile(videos + f, "x");
    compteurVideo = 4; // numbers 0 to 2 were given
    nomFichierVideo = clip(3);
    form->DossiersFrame1->feKelvo->SetText(programme);
    EXPECT_EQ(pKelvo->Value.str(), programme);
    form->acKelvo->Execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(liste); }, 5000));
    EXPECT_EQ(test::TempHome::readFile(liste), clip(0) + "\n" + clip(2) + "\n");

    // A browser that is not there says so and launches nothing.
    form->DossiersFrame1->feKelvo->SetText(home.home() + "/absent");
    dialogs.answer(vcl::mrOk);
    form->acKelvo->Execute();
    ASSERT_EQ(dialogs.asked().size(), 1u) << dialogs.asked()[0].text;
    EXPECT_NE(dialogs.asked()[0].text.find("n'a pas été trouvé"), std::string::npos);
}
