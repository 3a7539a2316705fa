// Source and format selection in the main window, from the deferred start-up on: the
// saved sources chosen again, the combos merged with the devices, the chain that excludes
// devices whose source cannot be connected, the formats offered for each pair, the labels.
#include "FenetreDeTest.h"

#include <QLabel>
#include <QLocale>

using namespace ds;
using test::camescope;
using test::carte;
using test::micro;

namespace {

// Checks which sources and format the main window settles on when fake devices come, go or refuse
// to connect. A test plugs its devices first, then calls demarrer with registry lines, because
// start-up lists the devices and applies the saved names; it then compares the globals
// sourceVideo, sourceAudio and pCaptureFormat with the combos. Devices plugged or unplugged
// afterwards count only once the window lists them again, through ActualiserVideoBtnClick,
// WMDeviceChange or GraphDeviceLost. The fixture's French default locale sets the decimal comma
// that the frame-rate tests rely on.
class SourceSelection : public test::FenetreDeTest {
protected:
    void SetUp() override {
        FenetreDeTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    }
    void TearDown() override {
        FenetreDeTest::TearDown();
        QLocale::setDefault(QLocale::c());
    }
    std::vector<std::string> items(vcl::TComboBox* c) { return c->Items(); }
    TSourcesFrame& panneau() { return *form->SourcesFrame; }
};

} // namespace

TEST_F(SourceSelection, StartUpChoosesTheSavedSourcesAndFormatAndRunsThePreview) {
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv"));
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    demarrer("\"Source video\"=\"DV Source - Video\"\r\n\"Source Audio\"=\"Micro\"\r\n"
             "\"Capture Format\"=dword:00000002\r\n");
    ASSERT_TRUE(sourceVideo);
    ASSERT_TRUE(sourceAudio);
    EXPECT_EQ(sourceVideo->SourceName, "DV Source - Video");
    EXPECT_EQ(sourceAudio->SourceName, "Micro");
    EXPECT_EQ(items(panneau().cboxvideo),
              (std::vector<std::string>{"DV Source - Video", "Aucun flux vidéo"}));
    // The camcorder is plugged in the video category alone, yet it brings a sound source too; that
    // source is listed ahead of the microphone, and the no-source item closes the list.
    EXPECT_EQ(items(panneau().cboxAudio),
              (std::vector<std::string>{"DV Source - Audio", "Micro", "Aucun flux Audio"}));
    EXPECT_EQ(panneau().cboxvideo->Text(), "DV Source - Video");
    EXPECT_EQ(panneau().cboxAudio->Text(), "Micro");
    EXPECT_EQ(panneau().cbFormatCapture->Text(), "DV type 2 natif");
    EXPECT_EQ(pCaptureFormat->Value, fcDV2Natif);
    EXPECT_EQ(etatCapture, ecPreview);
    EXPECT_TRUE(form->Panel2->isHidden());
    EXPECT_EQ(panneau().LabVideo->text().toStdString(), "720x576 - 25 fps");
    EXPECT_EQ(panneau().LabAudio->text().toStdString(), "48000 Hz 16 bits 2 channels");
    // The sync correction is offered for native DV type 2 with a sound card's sound.
    EXPECT_FALSE(panneau().rxCorrection->isHidden());
    EXPECT_EQ(dm->fg.State(), State_Running);
    // A running graph does not prove that pictures arrive, so the event loop turns for up to three
    // seconds until the renderer has counted a third frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer->frames > 2; }, 3000));
    // The check list has one entry per device, not per source: camcorder and microphone make two,
    // although they give three sources.
    ASSERT_EQ(form->CheckListBox1.Count(), 2);
    EXPECT_TRUE(form->CheckListBox1.Checked(0));
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(SourceSelection, TheCombosFollowTheDevicesWithOneLastNoSourceItem) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("a", "Carte A"));
    // A saved source that is gone: the first item is taken, and nothing is reported.
    demarrer("\"Source video\"=\"Carte Z\"\r\n");
    EXPECT_EQ(sourceVideo->SourceName, "Carte A");
    EXPECT_TRUE(dialogs.asked().empty());

    fake::plug(CLSID_VideoInputDeviceCategory, carte("b", "Carte B"));
    form->ActualiserVideoBtnClick();
    // The second refresh finds nothing new and must add nothing: a merge that appended blindly
    // would show Carte B or the no-source item twice.
    form->ActualiserVideoBtnClick();
    EXPECT_EQ(items(panneau().cboxvideo),
              (std::vector<std::string>{"Carte A", "Carte B", "Aucun flux vidéo"}));
    EXPECT_EQ(items(panneau().cboxAudio), (std::vector<std::string>{"Aucun flux Audio"}));
    EXPECT_EQ(sourceVideo->SourceName, "Carte A");

    // The current device goes: the first remaining source is taken.
    fake::unplug("a");
    form->ActualiserVideoBtnClick();
    EXPECT_EQ(items(panneau().cboxvideo),
              (std::vector<std::string>{"Carte B", "Aucun flux vidéo"}));
    EXPECT_EQ(sourceVideo->SourceName, "Carte B");

    // Unticking a device in the check list takes its sources out of the combo at once.
    form->CheckListBox1.SetChecked(form->CheckListBox1.IndexOf("carte b"), false);
    // OnClick runs the handler that a user's click would run. The entry was looked up as "carte b"
    // for a device named "Carte B", so the search has to ignore case.
    form->CheckListBox1.OnClick();
    EXPECT_EQ(items(panneau().cboxvideo), (std::vector<std::string>{"Aucun flux vidéo"}));

    // Nothing left: the placeholder covers the video, no format is offered.
    fake::unplugAll();
    form->ActualiserVideoBtnClick();
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_FALSE(form->Panel2->isHidden());
    EXPECT_TRUE(panneau().gbFormatCapture->isHidden());
    EXPECT_EQ(pCaptureFormat->Value, fcDefaut);
}

// The saved Mauvaise A fails to connect, so its device is excluded and the next source is tried;
// Mauvaise B fails the same way and Bonne is kept. The excluded names leave the combo and are
// listed one per line, each ended by CR LF, in the order of the failures.
TEST_F(SourceSelection, DevicesWhoseSourceCannotConnectAreExcludedOneAfterTheOther) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("m1", "Mauvaise A", MEDIASUBTYPE_MJPG));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("m2", "Mauvaise B", MEDIASUBTYPE_MJPG));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("ok", "Bonne"));
    demarrer("\"Source video\"=\"Mauvaise A\"\r\n");
    ASSERT_TRUE(sourceVideo);
    EXPECT_EQ(sourceVideo->SourceName, "Bonne");
    EXPECT_EQ(items(panneau().cboxvideo), (std::vector<std::string>{"Bonne", "Aucun flux vidéo"}));
    EXPECT_EQ(form->CheckListBox1.SourcesExclues(), "Mauvaise A\r\nMauvaise B\r\n");
    // The exclusions are what the settings keep.
    form->close();
    const std::string fichier = test::TempHome::readFile(home.registryFile());
    EXPECT_NE(fichier.find("Sources Exclues"), std::string::npos) << fichier;
    EXPECT_NE(fichier.find("Mauvaise B"), std::string::npos) << fichier;
}

TEST_F(SourceSelection, TheFormatsOfferedFollowThePairOfSources) {
    fake::plug(CLSID_VideoInputDeviceCategory, camescope("dv"));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("tv", "Carte TV"));
    fake::plug(CLSID_AudioInputDeviceCategory, micro("mic", "Micro"));
    demarrer(
        "\"Source video\"=\"DV Source - Video\"\r\n\"Source Audio\"=\"DV Source - Audio\"\r\n");
    // The codec search at start found no MP3 encoder in this test program: one is assumed.
    mp3Disponible = true;
    struct Cas {
        std::string video, audio;
        std::vector<std::string> offre;
    };
    // The rows show the rules: DV type 1 needs the camcorder's picture with its own sound, native
    // DV type 2 also takes the microphone, Wav and Mp3 need a sound source, and the video formats
    // need a picture. With neither source the list is empty.
    const std::vector<Cas> cas = {
        {"DV Source - Video",
         "DV Source - Audio",
         {"DV type 1 natif", "DV type 2 natif", "DV type 2 (recomp)", "Divx", "Wmv", "Image/image",
          "Wav", "Mp3"}},
        {"DV Source - Video",
         "Micro",
         {"DV type 2 natif", "DV type 2 (recomp)", "Divx", "Wmv", "Image/image", "Wav", "Mp3"}},
        {"Carte TV",
         "Aucun flux Audio",
         {"Avi natif", "DV type 2 (recomp)", "Divx", "Wmv", "Image/image"}},
        {"Aucun flux vidéo", "Micro", {"Wav", "Mp3"}},
        {"Aucun flux vidéo", "Aucun flux Audio", {}},
    };
    for (const Cas& c : cas) {
        form->choisirSourceVideo(c.video);
        form->choisirSourceAudio(c.audio);
        form->listerFormatsCapture(fcWav);
        EXPECT_EQ(items(panneau().cbFormatCapture), c.offre) << c.video << " + " << c.audio;
        EXPECT_EQ(panneau().gbFormatCapture->isHidden(), c.offre.empty());
        // The wanted format when offered, else the first one offered.
        const bool wav = std::find(c.offre.begin(), c.offre.end(), "Wav") != c.offre.end();
        // Wav is asked for in each round. Carte TV without sound does not offer it, so the first
        // entry, Avi natif, is chosen; the last row offers nothing and gives fcDefaut.
        EXPECT_EQ(int(pCaptureFormat->Value), int(c.offre.empty() ? fcDefaut
                                                  : wav           ? fcWav
                                                        : texteVersFormatCapture(c.offre[0])));
    }
    // The flag is global and outlives the window, so it is put back for the tests that follow.
    mp3Disponible = false;
}

TEST_F(SourceSelection, AFormatThatADeviceReportsAsNativeAndAsItsOwnIsOfferedOnce) {
    fake::PinSpec v{fake::PinSpec::Video};
    fake::plug(CLSID_VideoInputDeviceCategory,
               {"Carte", "c", {v, {fake::PinSpec::Audio, GUID_NULL}}});
    demarrer();
    ASSERT_TRUE(sourceVideo);
    ASSERT_TRUE(sourceAudio);
    ASSERT_EQ(sourceVideo->Device, sourceAudio->Device);
    // As a capture plug-in reports the stream it records by itself.
    sourceVideo->Device->MuxFormat = sourceVideo->Device->NativeFormat;
    // The same format now comes from two fields of one device, NativeFormat and MuxFormat, and
    // must still give a single Avi natif entry.
    form->listerFormatsCapture(fcAviNatif);
    EXPECT_EQ(items(panneau().cbFormatCapture),
              (std::vector<std::string>{"Avi natif", "DV type 2 (recomp)", "Divx", "Wmv",
                                        "Image/image", "Wav"}));
    EXPECT_EQ(pCaptureFormat->Value, fcAviNatif);
}

TEST_F(SourceSelection, ChoosingTheCurrentSourceDoesNothing) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("a", "Carte A"));
    demarrer("\"Source video\"=\"Carte A\"\r\n");
    auto avant = sourceVideo;
    // The graph is stopped by hand as a marker: a selection that rebuilt it would start it again,
    // as the last step of this test shows, so a graph still stopped means nothing was done.
    dm->fg.Stop();
    EXPECT_TRUE(form->choisirSourceVideo("Carte A"));
    EXPECT_EQ(sourceVideo, avant);
    EXPECT_EQ(dm->fg.State(), State_Stopped);
    EXPECT_TRUE(form->choisirSourceAudio("Aucun flux Audio"));
    EXPECT_EQ(dm->fg.State(), State_Stopped);
    // Another choice runs the graph again.
    EXPECT_TRUE(form->choisirSourceVideo("Aucun flux vidéo"));
    EXPECT_EQ(sourceVideo, nullptr);
    EXPECT_EQ(dm->fg.State(), State_Running);
}

TEST_F(SourceSelection, TheFormatLabelsUseTheSystemsDecimalSeparator) {
    struct Cas {
        int w, h;
        uint32_t duree;
        std::string texte;
    };
    const std::vector<Cas> cas = {{720, 576, 400000, "720x576 - 25 fps"},
                                  {640, 480, 333667, "640x480 - 29,97 fps"},
                                  {320, 240, 800000, "320x240 - 12,5 fps"},
                                  {720, 576, 0, "720x576"}};
    for (const Cas& c : cas) {
        VideoWidth = c.w;
        VideoHeight = c.h;
        FrameDuration = c.duree;
        // FrameDuration counts units of 100 ns: 10000000 / 333667 is about 29.97 and 10000000 /
        // 800000 is 12.5. Zero stands for no known rate; it must not reach the division, and the
        // label then shows the size alone.
        VideoFrameRate = c.duree ? 10000000.0 / c.duree : 0;
        EXPECT_EQ(TCaptureForm::texteFormatVideo(), c.texte);
    }
    AudioSampleRate = 32000;
    AudioBitsPerSample = 16;
    AudioChannels = 2;
    EXPECT_EQ(TCaptureForm::texteFormatAudio(), "32000 Hz 16 bits 2 channels");
}

TEST_F(SourceSelection, TheFrameRateEditTakesADecimalWithTheSystemsSeparator) {
    demarrer();
    panneau().leFramerate->SetText("12,5");
    form->SourcesFrameleFramerateExit();
    EXPECT_DOUBLE_EQ(pFramerate->Value, 12.5);
    // The reply is queued before the exit handler runs, because the handler asks its question at
    // once: with the comma as separator, 25.5 is not a number.
    dialogs.answer(vcl::mrOk);
    panneau().leFramerate->SetText("25.5");
    form->SourcesFrameleFramerateExit();
    ASSERT_EQ(dialogs.asked().size(), 1u);
    // A refused text gives 18, not the 12,5 accepted just before, and the edit shows it with one
    // decimal.
    EXPECT_EQ(panneau().leFramerate->Text(), "18,0");
    EXPECT_DOUBLE_EQ(pFramerate->Value, 18.0);
}

TEST_F(SourceSelection, ADeviceChangeNoticeSelectsAgainWhenNoticesAreOn) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("a", "Carte A"));
    fake::plug(CLSID_VideoInputDeviceCategory, carte("b", "Carte B"));
    demarrer("\"Source video\"=\"Carte B\"\r\n");
    EXPECT_FALSE(dm->fg.OnGraphDeviceLost) << "notices on: the device-lost handler waits";
    fake::unplug("b");
    // Only the devices-changed notice with no data counts.
    form->WMDeviceChange(7, 1);
    // The notice above is the right one but carries data; this one carries none but is another
    // notice. Neither lists the devices, so the unplugged Carte B stays current.
    form->WMDeviceChange(3, 0);
    EXPECT_EQ(sourceVideo->SourceName, "Carte B");
    form->WMDeviceChange(7, 0);
    EXPECT_EQ(sourceVideo->SourceName, "Carte A");
    EXPECT_EQ(items(panneau().cboxvideo),
              (std::vector<std::string>{"Carte A", "Aucun flux vidéo"}));

    // With notices off, nothing but the device-lost event selects again.
    pNotifier->Value = false;
    fake::plug(CLSID_VideoInputDeviceCategory, carte("b", "Carte B"));
    form->WMDeviceChange(7, 0);
    EXPECT_EQ(items(panneau().cboxvideo).size(), 2u);
    // The device-lost event selects again whatever the setting.
    form->GraphDeviceLost();
    EXPECT_EQ(items(panneau().cboxvideo).size(), 3u);
}

TEST_F(SourceSelection, WithNoticesOffTheStartUpAttachesTheDeviceLostHandler) {
    fake::plug(CLSID_VideoInputDeviceCategory, carte("a", "Carte A"));
    demarrer("\"Notifier\"=dword:00000000\r\n");
    // The stored zero is read before start-up decides on the handler; without that line, as in the
    // test above, the handler stays empty.
    EXPECT_TRUE(dm->fg.OnGraphDeviceLost);
}
