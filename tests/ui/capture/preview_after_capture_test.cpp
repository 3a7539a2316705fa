// What the preview shows once a command is over: after every stop, split and failed start
// the live picture is back in the video window at its full size, a device notice that
// comes while one of the command's questions is open waits for the command, and the
// settings button gives the source back to the preview when its menu closes.
#include "CaptureFixture.h"

#include "graph/ecrire_scnUnit.h"
#include "platform/vcl/ActnList.h"
#include "ui/SourcesUnit.h"

#include <QMenu>
#include <QToolButton>

#include <algorithm>

using namespace capture_test;
namespace fs = std::filesystem;

namespace {

// Dropped-frame counts of a capture that lost some.
class Perdues : public ds::IAMDroppedFrames {
public:
    ds::HRESULT GetNumDropped(int32_t* n) override { return *n = 3, ds::S_OK; }
    ds::HRESULT GetNumNotDropped(int32_t* n) override { return *n = 40, ds::S_OK; }
    ds::HRESULT GetDroppedInfo(int32_t, int32_t*, int32_t*) override { return ds::E_NOTIMPL; }
    ds::HRESULT GetAverageFrameSize(int32_t*) override { return ds::E_NOTIMPL; }
};

} // namespace

class PreviewAfterCapture : public CaptureWindow {
protected:
    // The renderer shows its window, the window is on screen, and new frames reach it.
    ::testing::AssertionResult imageVivante() {
        bool visible = false;
        if (ds::ComPtr<ds::IVideoWindow> w = ds::query<ds::IVideoWindow>(renduVideo))
            w->get_Visible(&visible);
        if (!visible)
            return ::testing::AssertionFailure() << "the renderer's window is hidden";
        if (!form->vwEcran->isVisible())
            return ::testing::AssertionFailure() << "the video window is not on screen";
        if (!images(5))
            return ::testing::AssertionFailure() << "no new frame reaches the window";
        return ::testing::AssertionSuccess();
    }
    std::string tailleAffichee() const { return form->SourcesFrame->LabVideo->Caption(); }
};

TEST_F(PreviewAfterCapture, EveryStopAndSplitGivesTheLivePictureBackForEachFormatAndSource) {
    struct Source {
        const char* video;
        const char* audio;
        std::vector<TFormatCapture> formats;
    };
    const Source sources[] = {
        {"DV Source - Video",
         "DV Source - Audio",
         {fcDivx, fcDV1Natif, fcDV2Natif, fcDV2Recomp, fcWmv, fcImageParImage, fcWav, fcMp3,
          fcDivx}},
        {"Strovia Virtual Video - Video",
         "Strovia Virtual Video - Audio",
         {fcDivx, fcAviNatif, fcDV2Recomp, fcWmv, fcImageParImage, fcWav, fcMp3, fcDivx}},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.video);
        demarrer(fcDivx, "", s.video, s.audio);
        ASSERT_EQ(form->SourcesFrame->cboxvideo->Text(), s.video);
        const std::string pleineTaille = tailleAffichee();
        const bool dv = sourceVideo->StreamKind == vskDV;
        for (TFormatCapture f : s.formats) {
            SCOPED_TRACE(formatCaptureVersTexte(f));
            form->listerFormatsCapture(f);
            ASSERT_EQ(pCaptureFormat->Value.load(), f);
            const auto avant = filtres();
            form->acCapturerBascule->Execute();
            ASSERT_EQ(etatCapture, ecCapture);
            EXPECT_TRUE(imageVivante()) << "while it records";
            if (f == fcDivx && dv) {
                EXPECT_EQ(tailleAffichee(), "360x288 - 25 fps");
            }
            form->acCouper->Execute();
            ASSERT_EQ(etatCapture, ecCapture);
            EXPECT_TRUE(imageVivante()) << "after the split";
            form->acCapturerBascule->Execute();
            ASSERT_EQ(etatCapture, ecPreview);
            EXPECT_EQ(filtres(), avant);
            EXPECT_FALSE(DVHalfResolution);
            EXPECT_EQ(tailleAffichee(), pleineTaille);
            EXPECT_TRUE(imageVivante()) << "after the stop";
        }
        EXPECT_TRUE(dialogs.asked().empty());
        form.reset();
        module.reset();
    }
}

// A DivX start from the camcorder that fails after the half-size reconnection: in the
// builder (a compressor that cannot be made) or when the graph runs (a file that cannot be
// opened). Either way the camcorder is back at full size in the window and the panel, and
// what is recorded next has that size.
TEST_F(PreviewAfterCapture, AFailedDivxStartFromTheCamcorderGivesTheFullSizeBack) {
    struct Cas {
        const char* nom;
        bool compresseur; // the compressor is missing; else the file cannot be opened
    };
    demarrer(fcDivx);
    const std::string pleineTaille = tailleAffichee();
    ASSERT_EQ(pleineTaille, "720x576 - 25 fps");
    for (const Cas c : {Cas{"builder", true}, Cas{"run", false}}) {
        SCOPED_TRACE(c.nom);
        form->listerFormatsCapture(fcDivx);
        const size_t boites = dialogs.asked().size();
        ds::ComPtr<ds::IMoniker> liaison = dm->divx.Moniker();
        if (c.compresseur)
            dm->divx.Unbind();
        else
            form->DossiersFrame1->VideoDirEdit->SetText("/proc");
        dialogs.answer(vcl::mrOk);
        form->acCapturerBascule->Execute();
        if (c.compresseur)
            dm->divx.BindMoniker(liaison);
        else
            form->DossiersFrame1->VideoDirEdit->SetText(videos);
        EXPECT_EQ(etatCapture, ecPreview);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 3000));
        EXPECT_TRUE(contient(dialogs.asked().back().text, "La capture n'a pas pu démarrer"));
        EXPECT_FALSE(DVHalfResolution);
        EXPECT_EQ(VideoWidth, 720);
        EXPECT_EQ(tailleAffichee(), pleineTaille);
        EXPECT_TRUE(imageVivante());

        form->listerFormatsCapture(fcDV2Recomp);
        form->acCapturerBascule->Execute();
        ASSERT_EQ(etatCapture, ecCapture);
        ASSERT_TRUE(images(10));
        form->acCapturerBascule->Execute();
        EXPECT_EQ(probe(nomFichierCapture, "v:0", "width"), "720");
        QTest::qWait(300);
        EXPECT_EQ(dialogs.asked().size(), boites + 1) << "one failure, one message";
    }
}

// The dropped-frames question of the stop and of the split is open when the graph tells
// of a lost device: the notice waits for the command, and the file just finished keeps
// every frame.
TEST_F(PreviewAfterCapture, ADeviceNoticeDuringAQuestionOfTheStopOrSplitWaitsForIt) {
    struct Cas {
        const char* nom;
        bool couper;
    };
    for (const Cas c : {Cas{"stop", false}, Cas{"split", true}}) {
        SCOPED_TRACE(c.nom);
        demarrer(fcDV2Natif, "\"Scn\"=dword:00000001\r\n");
        const auto avant = filtres();
        form->acCapturerBascule->Execute();
        ASSERT_EQ(etatCapture, ecCapture);
        ASSERT_TRUE(images(25));
        framesPerdues = ds::ComPtr<ds::IAMDroppedFrames>(new Perdues());
        const std::string fichier = nomFichierVideo;
        uintmax_t taille = 0;
        int questions = 0;
        const vcl::MessageDlgHandler precedent =
            vcl::SetMessageDlgHandler([&](const vcl::MessageDlgRequest& q) {
                if (++questions == 1 && contient(q.text, "frames ont été perdues")) {
                    taille = fs::file_size(fichier);
                    // The device's notice comes through the question's own event loop.
                    ds::ComPtr<ds::IMediaEventSink> sink =
                        ds::query<ds::IMediaEventSink>(dm->fg.Graph());
                    sink->Notify(
                        ds::EC_DEVICE_LOST,
                        reinterpret_cast<intptr_t>(sourceVideo->Device->SourceFilter->Filter()), 0);
                    QTest::qWait(300);
                }
                return int(vcl::mrNo);
            });
        if (c.couper)
            form->acCouper->Execute();
        else
            form->acCapturerBascule->Execute();
        EXPECT_EQ(etatCapture, c.couper ? ecCapture : ecPreview) << "the command ran to its end";
        // The notice, handled now, ends a capture that still runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return etatCapture == ecPreview; }, 5000));
        QTest::qWait(300);
        vcl::SetMessageDlgHandler(precedent);
        ASSERT_GE(questions, 1);
        EXPECT_GT(taille, 0u);
        EXPECT_EQ(fs::file_size(fichier), taille) << "the finished file was written again";
        EXPECT_GE(frames(fichier), 20);
        EXPECT_EQ(filtres(), avant) << "no recording branch left in the preview";
        EXPECT_FALSE(fichierScnOuvert());
        EXPECT_TRUE(imageVivante());
        form.reset();
        module.reset();
        framesPerdues = nullptr;
    }
}

TEST_F(PreviewAfterCapture, TheVideoSettingsMenuClosedWithoutAPageGivesTheSourceBack) {
    demarrer(fcDV2Natif);
    QToolButton* bouton = form->SourcesFrame->sbVideoSettings;
    ASSERT_TRUE(bouton->isVisible());
    QTest::mouseClick(bouton, Qt::LeftButton);
    QMenu* menu = form->VideoSettingsMenu;
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sourceVideo && sourceVideo->Connected; }, 3000))
        << "the source is back in the preview";
    EXPECT_TRUE(imageVivante());
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(images(10));
    form->acCapturerBascule->Execute();
    EXPECT_GE(frames(clip(0)), 8);
    EXPECT_TRUE(dialogs.asked().empty());
}

TEST_F(PreviewAfterCapture, AStartWithoutAConnectedSourceSaysWhatToDo) {
    struct Cas {
        TFormatCapture format;
        bool video; // the source that is let go
        const char* mot;
    };
    for (const Cas c : {Cas{fcDivx, true, "source vidéo"}, Cas{fcWav, false, "source audio"}}) {
        SCOPED_TRACE(formatCaptureVersTexte(c.format));
        demarrer(fcDV2Natif);
        form->listerFormatsCapture(c.format);
        ASSERT_EQ(pCaptureFormat->Value.load(), c.format);
        if (c.video)
            sourceVideo->DisconnectSource(false);
        else
            sourceAudio->DisconnectSource(false);
        dialogs.answer(vcl::mrOk);
        form->acCapturerBascule->Execute();
        EXPECT_EQ(etatCapture, ecPreview);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 3000));
        const std::string texte = dialogs.asked().back().text;
        EXPECT_TRUE(contient(texte, c.mot)) << texte;
        EXPECT_TRUE(contient(texte, "panneau des sources")) << texte;
        EXPECT_FALSE(contient(texte, "branche d'enregistrement")) << texte;
        form.reset();
        module.reset();
    }
}

TEST_F(PreviewAfterCapture, ASplitIntoARemovedFolderSaysSoOnce) {
    videos = home.home() + "/Clips/Cassette 3";
    fs::create_directories(videos);
    demarrer(fcDV2Natif);
    form->acCapturerBascule->Execute();
    ASSERT_EQ(etatCapture, ecCapture);
    ASSERT_TRUE(images(10));
    fs::remove_all(videos);
    dialogs.answer(vcl::mrOk);
    form->acCouper->Execute();
    EXPECT_EQ(etatCapture, ecPreview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.pending() == 0; }, 3000));
    // Whatever the filters of the failed run still report comes now.
    QTest::qWait(1000);
    ASSERT_EQ(dialogs.asked().size(), 1u) << dialogs.asked().back().text;
    EXPECT_TRUE(contient(dialogs.asked()[0].text, "La capture a été arrêtée"));
    EXPECT_TRUE(imageVivante());
}
