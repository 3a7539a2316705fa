// What goes wrong reaches the user: streaming errors raised from a streaming thread come
// to the window once, as one French message, and end the capture; a source that fails
// downstream of its device is not excluded; the settings store's notices are shown once,
// and never as a box once the window is going.
#include "FenetreDeTest.h"

#include "platform/ds/core/BaseClasses.h"
#include "platform/win/Notices.h"

#include <stdexcept>
#include <thread>

using namespace ds;

namespace {

// A filter without pins that reports errors from a thread of its own, as a writer's
// streaming thread does.
class FiltreEnErreur : public TBCBaseFilter {
public:
    FiltreEnErreur() : TBCBaseFilter("erreur", CLSID{}) {}
    int GetPinCount() override { return 0; }
    TBCBasePin* GetPin(int) override { return nullptr; }
};

bool contient(const std::string& texte, const char* mot) {
    return texte.find(mot) != std::string::npos;
}

class Erreurs : public test::FenetreDeTest {
protected:
    void SetUp() override {
        FenetreDeTest::SetUp();
        win::TakeUserNotices();
    }
    // The boxes whose message contains mot.
    int boites(const char* mot) const {
        int n = 0;
        for (const vcl::MessageDlgRequest& r : dialogs.asked())
            n += contient(r.text, mot);
        return n;
    }
};

} // namespace

TEST_F(Erreurs, EachStreamingErrorNamesWhatFailed) {
    struct Cas {
        HRESULT hr;
        const char* mot;
    };
    const Cas cas[] = {
        {STG_E_MEDIUMFULL, "disque est plein"},
        {MakeHResult(0x80070070), "disque est plein"}, // disk full, as a system code
        {STG_E_WRITEFAULT, "ne peut pas être écrit"},
        {E_ACCESSDENIED, "ne peut pas être écrit"},
        {E_FAIL, "code 80004005"}, // a compressor's failure as much as a writer's
        {VFW_E_NO_CAPTURE_HARDWARE, "périphérique de capture ne répond plus"},
        {MakeHResult(0x8007048F), "périphérique de capture ne répond plus"},
        {E_UNEXPECTED, "code 8000FFFF"},
    };
    for (const Cas& c : cas)
        EXPECT_TRUE(contient(TCaptureForm::texteErreurFlux(c.hr), c.mot))
            << std::hex << c.hr << ": " << TCaptureForm::texteErreurFlux(c.hr);
}

// An event handler that fails is said too, with what it was about.
TEST_F(Erreurs, AnEventHandlerThatFailsIsSaid) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("a", "Carte A"));
    demarrer("\"Source video\"=\"Carte A\"\r\n");
    ComPtr<FiltreEnErreur> filtre(new FiltreEnErreur());
    ASSERT_TRUE(SUCCEEDED(dm->fg.Graph()->AddFilter(filtre.get(), "erreur")));
    dm->fg.OnGraphErrorAbort = [](HRESULT) { throw std::runtime_error("100% perdu"); };
    dialogs.answer(vcl::mrOk);
    filtre->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.asked().empty(); }, 2000));
    EXPECT_TRUE(contient(dialogs.asked()[0].text, "n'a pas pu être traité : 100% perdu"));
    dm->fg.Stop();
    dm->fg.Graph()->RemoveFilter(filtre.get());
}

TEST_F(Erreurs, AFailureReportedByThreeFiltersEndsTheCaptureAndIsSaidOnce) {
    fake::plug(CLSID_VideoInputDeviceCategory, test::carte("a", "Carte A"));
    demarrer("\"Source video\"=\"Carte A\"\r\n");
    ComPtr<FiltreEnErreur> filtre(new FiltreEnErreur());
    ASSERT_TRUE(SUCCEEDED(dm->fg.Graph()->AddFilter(filtre.get(), "erreur")));
    etatCapture = ecCapture;
    dialogs.answer(vcl::mrOk);
    // The multiplexer, its writer and the source they stopped, from streaming threads.
    std::thread flux([&] {
        for (HRESULT hr : {STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, STG_E_MEDIUMFULL})
            filtre->NotifyEvent(EC_ERRORABORT, hr, 0);
    });
    flux.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.asked().empty(); }, 2000));
    QTest::qWait(50);
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].type, vcl::mtError);
    EXPECT_TRUE(contient(dialogs.asked()[0].text, "disque est plein"));
    EXPECT_EQ(etatCapture, ecPreview) << "the capture it ended is closed";

    // A failure of a later run is said again.
    dm->fg.Stop();
    ASSERT_TRUE(dm->lancerGraphe());
    dialogs.answer(vcl::mrOk);
    filtre->NotifyEvent(EC_ERRORABORT, STG_E_MEDIUMFULL, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.asked().size() == 2; }, 2000));
    dm->fg.Stop();
    dm->fg.Graph()->RemoveFilter(filtre.get());
}

TEST_F(Erreurs, ASourceThatFailsDownstreamOfItsDeviceStaysOffered) {
    fake::plug(CLSID_VideoInputDeviceCategory, {"Camescope DV", "dv", {{fake::PinSpec::DV}}, true});
    fake::plug(
        CLSID_VideoInputDeviceCategory,
        {"Carte RGB", "rgb", {{fake::PinSpec::Video, PIN_CATEGORY_CAPTURE, MEDIASUBTYPE_RGB24}}});
    demarrer("\"Source video\"=\"DV Source - Video\"\r\n\"Source Audio\"=\"Aucun flux Audio\"\r\n");
    ASSERT_TRUE(sourceVideo);
    const int dv = form->CheckListBox1.IndexOf("Camescope DV");
    const int rgb = form->CheckListBox1.IndexOf("Carte RGB");

    // The picture of a card with no video renderer to end its chain: the failure lies
    // past the device's own part.
    const ComPtr<IBaseFilter> ecran = renduVideo;
    renduVideo = nullptr;
    dialogs.answer(vcl::mrOk);
    EXPECT_FALSE(form->choisirSourceVideo("Carte RGB"));
    QTest::qWait(20);
    renduVideo = ecran;
    EXPECT_TRUE(form->CheckListBox1.Checked(rgb));
    EXPECT_EQ(boites("Carte RGB"), 1);
    EXPECT_EQ(form->SourcesFrame->cboxvideo->Items().size(), 3u);

    // The sound of the camcorder whose picture plays: neither its fault nor a reason to
    // lose the picture.
    ASSERT_TRUE(form->choisirSourceVideo("DV Source - Video"));
    const ComPtr<IBaseFilter> son = renduAudio;
    renduAudio = nullptr; // no sound renderer: the sound chain cannot end
    dialogs.answer(vcl::mrOk);
    EXPECT_FALSE(form->choisirSourceAudio("DV Source - Audio"));
    QTest::qWait(20);
    EXPECT_TRUE(form->CheckListBox1.Checked(dv));
    ASSERT_TRUE(sourceVideo);
    EXPECT_EQ(sourceVideo->SourceName, "DV Source - Video");
    EXPECT_EQ(sourceAudio, nullptr);
    EXPECT_EQ(form->SourcesFrame->cboxAudio->Text(), "Aucun flux Audio");
    form->choisirSourceAudio("Aucun flux Audio");
    EXPECT_EQ(boites("DV Source - Audio"), 1);
    renduAudio = son;
    EXPECT_EQ(dialogs.pending(), 0u);
}

TEST_F(Erreurs, NoticesAreShownOnceAtTheFirstShowingAndAfterASave) {
    win::NotifyUser("Réglages remis à zéro");
    dialogs.answer(vcl::mrOk);
    demarrer();
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].type, vcl::mtWarning);
    EXPECT_EQ(dialogs.asked()[0].text, "Réglages remis à zéro");

    // The store had something to say while saving.
    win::NotifyUser("Sauvegarde impossible");
    dialogs.answer(vcl::mrOk);
    form->sauverPreferences();
    ASSERT_EQ(dialogs.asked().size(), 2u);
    EXPECT_EQ(dialogs.asked()[1].text, "Sauvegarde impossible");
    form->sauverPreferences();
    EXPECT_EQ(dialogs.asked().size(), 2u) << "each notice once";

    // Once the window is going, notices go to the error stream.
    win::NotifyUser("Trop tard");
    testing::internal::CaptureStderr();
    form.reset();
    const std::string erreurs = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialogs.asked().size(), 2u);
    EXPECT_TRUE(contient(erreurs, "Trop tard")) << erreurs;
}
