// The main window's view and panels: the preview lock over every capture format, the
// 16:9 message under each aspect mode, the video area's two geometries and the reduced
// window, the side panels and the swapped layout, the keys that change the picture, and
// the preview volume.
#include "FenetreDeTest.h"

#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "platform/ds/filters/VideoRenderer.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/VideoWindow.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/HelpUnit.h"
#include "ui/IncrusterUnit.h"
#include "ui/OptionsUnit.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>

using namespace ds;

namespace {

// Compares what the main window shows and stores after each view command, whether it comes from a
// key, an action, a posted message or a direct call. Two globals steer much of it: ratioLibre
// tells whether the user is free to choose the shape, and modeAspect what is imposed otherwise.
// Locking the preview sets both from the capture format, after which a WM_RATIO169 message may
// change pWideScreen and the layout follows. The video area has one geometry for 4:3 and one for
// 16:9, and the reduced and full-screen states must survive a change between them.
class Vue : public test::FenetreDeTest {
protected:
    // A DV camcorder whose sound is not chosen, a capture card and a microphone.
    void demarrerAvecSources(const std::string& reglages = "") {
        fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
        fake::plug(CLSID_VideoInputDeviceCategory, test::carte("tv", "Carte TV"));
        fake::plug(CLSID_AudioInputDeviceCategory, test::micro("mic", "Micro"));
        // The caller's lines are appended to the base ones, so each has to end in CR LF as they
        // do.
        demarrer("\"Source video\"=\"DV Source - Video\"\r\n\"Source Audio\"=\"Micro\"\r\n"
                 "\"Preview Locked\"=dword:00000000\r\n"
                 // The camera's pilot window would open with the DV source and take the keys.
                 "\"Show Video Pilot DV\"=dword:00000000\r\n" +
                 reglages);
        ASSERT_TRUE(sourceVideo);
        ASSERT_TRUE(sourceAudio);
    }
    // A missing source reads as "-", so the tables can name it and a null pointer is not followed.
    std::string video() const { return sourceVideo ? sourceVideo->SourceName : "-"; }
    std::string audio() const { return sourceAudio ? sourceAudio->SourceName : "-"; }
};

} // namespace

TEST_F(Vue, ThePreviewLockFollowsEachCaptureFormatAndItsReleaseGivesTheWishesBack) {
    demarrerAvecSources("\"Ratio Divx\"=dword:00000001\r\n");
    // The release restores from these three wishes, not from what was current before the lock:
    // each round ends on the camcorder, the microphone and Wmv, whatever format its row had set.
    pWantVideoSource->Value = "DV Source - Video";
    pWantAudioSource->Value = "Micro";
    pWantFormatCapture->Value = "Wmv";
    struct Cas {
        TFormatCapture format;
        bool effets;
        // 0 leaves the 16:9 choice to the user, 1 takes it from the DV picture's message, 2 fixes
        // 4:3 and 3 fixes 16:9.
        uint8_t mode;
        const char* video; // the sources the lock leaves current
        const char* audio;
    };
    // Native formats, image by image and the sound-only formats forbid the effects. The lock also
    // changes the sources where a format demands it: from camcorder and microphone, native DV type
    // 1 goes to the camcorder's own sound, image by image drops the sound, and Wav and Mp3 drop
    // the picture.
    const Cas cas[] = {
        {fcAucun, true, 0, "DV Source - Video", "Micro"},
        {fcDV1Natif, false, 1, "DV Source - Video", "DV Source - Audio"},
        {fcDV2Natif, false, 1, "DV Source - Video", "Micro"},
        {fcMpegNatif, false, 2, "DV Source - Video", "DV Source - Audio"}, // 720x576
        {fcCode4, true, 0, "DV Source - Video", "Micro"},
        {fcAviNatif, false, 0, "DV Source - Video", "Micro"},
        {fcDV2Recomp, true, 1, "DV Source - Video", "Micro"},
        {fcWmv, true, 0, "DV Source - Video", "Micro"},
        {fcImageParImage, false, 1, "DV Source - Video", "-"},
        {fcDivx, true, 2, "DV Source - Video", "Micro"},
        {fcDefaut, true, 0, "DV Source - Video", "Micro"},
        {fcWav, false, 0, "-", "Micro"},
        {fcMp3, false, 0, "-", "Micro"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(formatCaptureVersTexte(c.format));
        form->choisirSourceVideo("DV Source - Video");
        form->choisirSourceAudio("Micro");
        effetsPermis = true;
        modeAspect = 0;
        pCaptureFormat->Value = c.format;
        form->appliquerBlocagePreview(true);
        EXPECT_EQ(effetsPermis, c.effets);
        EXPECT_EQ(int(modeAspect), int(c.mode));
        EXPECT_FALSE(ratioLibre);
        EXPECT_EQ(video(), c.video);
        EXPECT_EQ(audio(), c.audio);
        for (vcl::TAction* a : {form->acVertFlip, form->acHorzFlip, form->acDesentrelacer})
            EXPECT_EQ(a->Enabled(), c.effets) << a->Name();
        // Under the lock the stretch action is disabled in each row, and the stretch setting
        // follows the mode: on for 1 and 2, off for 0.
        EXPECT_FALSE(form->acElargir->Enabled());
        EXPECT_EQ(form->acWideScreen->Enabled(), c.mode == 0);
        EXPECT_EQ(pElargir->Value.load(), c.mode != 0);
        if (c.mode >= 2) {
            EXPECT_EQ(pWideScreen->Value.load(), c.mode == 3);
        }

        form->appliquerBlocagePreview(false);
        EXPECT_TRUE(effetsPermis);
        EXPECT_TRUE(ratioLibre);
        EXPECT_EQ(video(), "DV Source - Video");
        EXPECT_EQ(audio(), "Micro");
        EXPECT_EQ(pCaptureFormat->Value, fcWmv);
        EXPECT_TRUE(form->acElargir->Enabled());
        EXPECT_TRUE(form->acWideScreen->Enabled());
    }
}

TEST_F(Vue, LockingHoldsTheEffectsOffAndReleasingSwitchesTheWishesOnAgain) {
    demarrerAvecSources("\"Want vert Flip\"=dword:00000001\r\n\"Want Deinter\"=dword:00000001\r\n"
                        "\"Capture Format\"=dword:00000002\r\n");
    // The saved wishes were applied through their actions at start.
    EXPECT_TRUE(pVerticalFlip->Value);
    EXPECT_TRUE(superposeur->FlipVertical);
    EXPECT_TRUE(pDeinterlacerOn->Value);
    EXPECT_TRUE(form->acVertFlip->Checked());

    form->acLockPreview->Execute(); // native DV type 2: no effects
    EXPECT_TRUE(pPreviewLocked->Value);
    EXPECT_TRUE(form->acLockPreview->Checked());
    // pVerticalFlip is what is in force and pWantVertFlip what the user asked for. The lock clears
    // the first and leaves the second, which is how the release can put the flip back; the
    // action's mark shows the wish, so it stays ticked while the picture is upright.
    EXPECT_FALSE(pVerticalFlip->Value);
    EXPECT_FALSE(superposeur->FlipVertical);
    EXPECT_FALSE(pDeinterlacerOn->Value) << "the overlay reads the setting at its next frame";
    EXPECT_TRUE(pWantVertFlip->Value);
    EXPECT_TRUE(form->acVertFlip->Checked()) << "the wish and its mark stay";

    form->acLockPreview->Execute();
    EXPECT_TRUE(pVerticalFlip->Value);
    EXPECT_TRUE(superposeur->FlipVertical);
    EXPECT_TRUE(pDeinterlacerOn->Value);
}

TEST_F(Vue, TheDVPictureShapeMessageCountsOnlyWhenTheLockFollowsTheDVFlag) {
    demarrerAvecSources();
    for (bool libre : {true, false})
        for (uint8_t mode : {0, 1, 2, 3}) {
            ratioLibre = libre;
            modeAspect = mode;
            // Of the eight pairs only ratioLibre false with mode 1 obeys the message. The setting
            // is cleared in each round so that a 16:9 left by that pair cannot be mistaken for the
            // effect of the next message.
            pWideScreen->Value = false;
            form->WMAspectChanged(0, 1); // not the 16:9 message's wParam
            EXPECT_FALSE(pWideScreen->Value);
            form->WMAspectChanged(1, 1);
            EXPECT_EQ(pWideScreen->Value.load(), !libre && mode == 1) << libre << int(mode);
        }
    // Through the message loop, as the scene detector posts it.
    ratioLibre = false;
    modeAspect = 1;
    // Start from 16:9 with the layout brought in line, so that the height of 288 at the end can
    // only come from the message.
    pWideScreen->Value = true;
    form->appliquerEcranLarge();
    // Posted, not called: nothing happens until qWaitFor turns the event loop. The last argument,
    // 0, means 4:3.
    ASSERT_TRUE(win::PostMessage(win::MainWindowHandle(), WM_RATIO169, 1, 0));
    EXPECT_TRUE(QTest::qWaitFor([] { return !pWideScreen->Value; }, 1000));
    EXPECT_EQ(form->vwEcran->height(), 288);
}

TEST_F(Vue, TheVideoAreaTakesItsTwoShapesAndTheReducedWindowItsOwnCaption) {
    demarrerAvecSources();
    struct Geometrie {
        bool large;
        int panelTop, panelHeight, video, shape, yslider, image, slogan;
    };
    // The width stays 384: 16:9 gives 384 x 9 / 16 = 216 and 4:3 gives 384 x 3 / 4 = 288. The 72
    // pixels of difference go into the panel's height, 249 against 321, and half of them, 36, into
    // its top, 76 against 40, so its middle stays in place.
    for (const Geometrie& g : {Geometrie{true, 76, 249, 216, 226, 214, 8, 112},
                               Geometrie{false, 40, 321, 288, 298, 286, 47, 151}}) {
        form->disposerEcran(g.large);
        EXPECT_EQ(form->Panel1->y(), g.panelTop) << g.large;
        EXPECT_EQ(form->Panel1->height(), g.panelHeight);
        EXPECT_EQ(form->vwEcran->size(), QSize(384, g.video));
        EXPECT_EQ(form->Panel2->size(), QSize(384, g.video));
        EXPECT_EQ(form->Shape1->y(), g.shape);
        EXPECT_EQ(form->Xslider->y(), g.shape);
        EXPECT_EQ(form->Yslider->height(), g.yslider);
        EXPECT_EQ(form->Image1->y(), g.image);
        EXPECT_EQ(form->LabSlogan->y(), g.slogan);
    }

    form->acReduire->Execute();
    EXPECT_TRUE(form->acReduire->Checked());
    EXPECT_EQ(form->acReduire->Caption(), "Restaurer");
    EXPECT_EQ(form->windowTitle().toStdString(), "DV Source - Video");
    EXPECT_EQ(form->size(), form->Panel1->size());
    EXPECT_EQ(form->Panel1->pos(), QPoint(0, 0));
    // 16:9 while reduced: the reduced layout follows, its mark unchanged.
    form->acWideScreen->Execute();
    EXPECT_TRUE(form->acReduire->Checked());
    EXPECT_EQ(form->size(), QSize(form->Panel1->width(), 249));
    // 16:9 is switched off before restoring, so Panel1 returns to its 4:3 place, top 40 and not
    // 76.
    form->acWideScreen->Execute();
    form->acReduire->Execute();
    EXPECT_EQ(form->size(), QSize(700, 459));
    EXPECT_EQ(form->acReduire->Caption(), "Réduire");
    EXPECT_EQ(form->windowTitle().toStdString(), "Strovia 5.2.3 de Edrin Vorsand");
    EXPECT_EQ(form->Panel1->pos(), QPoint(10, 40));
}

TEST_F(Vue, PanelsSwitchSwapSidesAndWrapAfterTheLast) {
    // A stored panel past the last shows the first, and F6 goes on from there.
    demarrer("\"Panneau Actif\"=dword:00000009\r\n\"Want vert Flip\"=dword:00000001\r\n"
             "\"Preview Locked\"=dword:00000000\r\n");
    // Without a picture the flip cannot be applied at start; the wish waits for the next.
    EXPECT_TRUE(pWantVertFlip->Value);
    EXPECT_FALSE(pVerticalFlip->Value);
    EXPECT_EQ(pPanneauActif->Value, frSources);
    EXPECT_TRUE(form->SourcesFrame->isVisible());
    EXPECT_TRUE(form->acSourcesFrame->Checked());
    QTest::keyClick(form.get(), Qt::Key_F6);
    EXPECT_EQ(pPanneauActif->Value, frDossiers);
    EXPECT_TRUE(form->DossiersFrame1->isVisible());
    EXPECT_FALSE(form->SourcesFrame->isVisible());
    EXPECT_FALSE(form->acSourcesFrame->Checked());
    EXPECT_TRUE(form->acDossiersFrame->Checked());
    form->afficherPanneau(frOptions);
    ASSERT_NE(OptionsFrame, nullptr);
    EXPECT_TRUE(OptionsFrame->isVisible()) << "the options panel fills panel 5's place";
    form->afficherPanneau(frApropos);
    EXPECT_TRUE(form->AproposFrame1->isVisible());
    form->acNextPanneau->Execute();
    EXPECT_EQ(pPanneauActif->Value, frSources);
    form->afficherPanneau(TframeNumber(8));
    EXPECT_EQ(pPanneauActif->Value, frSources) << "nothing above 7";
    // The name labels lead to the panels that make the names.
    form->SourcesFrame->LabelVideo->OnClick();
    // The clicks make a round trip, each on a label of the panel just opened: Sources, Dossiers,
    // Extraire, Dossiers, Sources.
    EXPECT_EQ(pPanneauActif->Value, frDossiers);
    form->DossiersFrame1->LabelImage->OnClick();
    EXPECT_EQ(pPanneauActif->Value, frExtraire);
    form->ExtraireFrame1->destlabel->OnClick();
    EXPECT_EQ(pPanneauActif->Value, frDossiers);
    form->DossiersFrame1->LabelVideo->OnClick();
    EXPECT_EQ(pPanneauActif->Value, frSources);

    EXPECT_EQ(form->TbGeneral->x(), 608);
    struct Disposition {
        int panneaux, panel1, tbPanneaux, tbActions;
    };
    // The first Alt+W puts the panels at the left edge and the video at 276; the second gives back
    // the starting layout, with the panels at 426 and the video at 10.
    for (const Disposition& d : {Disposition{0, 276, 60, 316}, Disposition{426, 10, 434, 80}}) {
        QTest::keyClick(form.get(), Qt::Key_W, Qt::AltModifier);
        EXPECT_EQ(xPanneaux, d.panneaux);
        // All the panels are moved, hidden ones included, so that a later switch does not show one
        // on the old side.
        for (int n = frSources; n <= frApropos; ++n)
            EXPECT_EQ(form->panneau(n)->x(), d.panneaux) << n;
        EXPECT_EQ(form->Panel1->x(), d.panel1);
        EXPECT_EQ(form->tbPanneaux->x(), d.tbPanneaux);
        EXPECT_EQ(form->tbActions->x(), d.tbActions);
        EXPECT_EQ(form->CaptureBtn->x(), d.panel1 + 54);
    }
    // While reduced only the setting changes; the layout follows at the next placing.
    form->acReduire->Execute();
    form->acBasculerPanneau->Execute();
    EXPECT_FALSE(pEcranGauche->Value);
    EXPECT_EQ(xPanneaux, 426);
    // Restoring is that next placing: the panels go from 426 to 0 and Panel1 to 276, as in the
    // table's first row.
    form->acReduire->Execute();
    EXPECT_EQ(xPanneaux, 0);
    EXPECT_EQ(form->Panel1->x(), 276);
}

TEST_F(Vue, TheViewKeysChangeThePicture) {
    demarrerAvecSources();
    ComPtr<IVideoWindow> fenetre = query<IVideoWindow>(renduVideo);
    struct Touche {
        int key;
        Qt::KeyboardModifiers mods;
        std::function<bool()> effet;
    };
    const Touche touches[] = {
        {Qt::Key_F3, Qt::NoModifier, [] { return pElargir->Value.load(); }},
        {Qt::Key_F4, Qt::NoModifier, [] { return superposeur->FlipVertical.load(); }},
        {Qt::Key_F4, Qt::ShiftModifier, [] { return superposeur->Mirror.load(); }},
        {Qt::Key_D, Qt::ControlModifier, [] { return pDeinterlacerOn->Value.load(); }},
        {Qt::Key_F3, Qt::ControlModifier, [] { return pWideScreen->Value.load(); }},
    };
    // Each key toggles: off, on, off again. A row thus leaves the picture as it found it, and the
    // next row's first check holds. F3 and F4 return with a modifier and must then reach another
    // setting.
    for (const Touche& t : touches) {
        EXPECT_FALSE(t.effet()) << t.key;
        QTest::keyClick(form.get(), Qt::Key(t.key), t.mods);
        EXPECT_TRUE(t.effet()) << t.key;
        QTest::keyClick(form.get(), Qt::Key(t.key), t.mods);
        EXPECT_FALSE(t.effet()) << t.key;
    }
    QTest::keyClick(form.get(), Qt::Key_F3);
    // The caption names what the next press will do: back to the native ratio while stretched, to
    // 4x3 otherwise.
    EXPECT_EQ(form->acElargir->Caption(), "Ratio natif");
    QTest::keyClick(form.get(), Qt::Key_F3);
    EXPECT_EQ(form->acElargir->Caption(), "Ratio 4x3");
    // Without a picture the picture keys do nothing.
    form->choisirSourceVideo("Aucun flux vidéo");
    QTest::keyClick(form.get(), Qt::Key_F4);
    EXPECT_FALSE(pWantVertFlip->Value);
}

TEST_F(Vue, TheVolumeStaysWithinItsRangeAndMutingKeepsIt) {
    demarrerAvecSources("\"Volume\"=dword:00002508\r\n\"Mute On\"=dword:00000000\r\n");
    EXPECT_EQ(form->tb->Position(), 9480);
    EXPECT_EQ(dm->fg.Volume(), 9480);
    QTest::keyClick(form.get(), Qt::Key_Plus, Qt::KeypadModifier);
    // The stored 0x2508 is 9480, so one step up reaches the limit; the value stops at exactly
    // 10000 and a further step leaves it there.
    EXPECT_EQ(pVolume->Value, 10000);
    form->acIncVolume->Execute();
    EXPECT_EQ(pVolume->Value, 10000);
    EXPECT_EQ(form->tb->Position(), 10000);
    EXPECT_EQ(form->gaugeVolume->Progress(), 100);
    // Twelve steps down are enough to cross the whole range from 10000, and the value must end at
    // 0, not below.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(form.get(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(pVolume->Value, 0);
    form->tb->SetPosition(4200);
    EXPECT_EQ(pVolume->Value, 4200);
    EXPECT_EQ(dm->fg.Volume(), 4200);

    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(pMuteOn->Value);
    // Muting silences the graph alone: pVolume keeps 4200, and unmuting takes the graph's volume
    // back from it.
    EXPECT_EQ(dm->fg.Volume(), 0);
    EXPECT_EQ(pVolume->Value, 4200);
    // The gauge is in percent of 10000, so 4200 shows as 42; it follows the kept volume, not the
    // silent graph.
    EXPECT_EQ(form->gaugeVolume->Progress(), 42);
    EXPECT_EQ(form->acMute->Caption(), "Remettre le son");
    form->acMute->Execute();
    EXPECT_FALSE(pMuteOn->Value);
    EXPECT_EQ(dm->fg.Volume(), 4200);
    EXPECT_EQ(form->acMute->Caption(), "Couper le son");
}

TEST_F(Vue, EveryActionHasItsCategoryCaptionAndKeys) {
    demarrer();
    struct Attendu {
        const char* name;
        const char* category;
        const char* caption;
        const char* keys; // main key, then the second one
    };
    const Attendu attendus[] = {
        {"acGrab", "action", "Grab!", "F5 Ctrl+G"},
        {"acfullscreen", "action", "Basculer plein écran", "Alt+Entrée F11"},
        {"acOptionsFrame", "frame", "Panneau Options", "F10 Alt+O"},
        {"acQuitter", "general", "Quitter", "Alt+F4 Ctrl+Q"},
        {"acNextPanneau", "frame", "Panneau Suivant", "F6 Alt+N"},
        {"acSourcesFrame", "frame", "Panneau Sources", "F2 Alt+S"},
        {"acReduire", "frame", "Réduire", "Alt+BkSp"},
        {"camReculeRapide", "camera", "Recule Rapide", "Ctrl+Down"},
        {"acCapturerBascule", "action", "Capturer", "Espace"},
        {"acJpgOption", "Options", "Jpg", "Ctrl+J"},
        {"acIncVolume", "action", "Augmenter le volume", "Num +"},
        {"acExitFullScreen", "action", "acExitFullScreen", "Echap"},
    };
    EXPECT_EQ(form->al.Actions().size(), 45u);
    for (const Attendu& a : attendus) {
        const vcl::TAction* action = form->al.Find(a.name);
        ASSERT_NE(action, nullptr) << a.name;
        EXPECT_EQ(action->Category(), a.category) << a.name;
        EXPECT_EQ(action->Caption(), a.caption) << a.name;
        // Builds the text of the table's last column, such as "F5 Ctrl+G". The second keys are
        // stored as text; turning them into a shortcut and back gives them the same spelling as
        // the main one.
        std::string touches = vcl::ShortCutToText(action->ShortCut());
        for (const std::string& k : action->SecondaryShortCuts())
            touches += " " + vcl::ShortCutToText(vcl::TextToShortCut(k));
        EXPECT_EQ(touches, a.keys) << a.name;
    }
    EXPECT_EQ(form->acMute->Hint(),
              "Couper ou remettre le son.\r\nSans effet sur ce qui est enregistré.");
    EXPECT_FALSE(form->acStartIncruster->Visible());
}

TEST_F(Vue, LabelsShowNamesAsTheyAre) {
    demarrer();
    // Qt labels detect rich text by default: this name would then appear in bold and italics
    // without its tags. Plain text shows it letter for letter.
    const std::string nom = "<b>Carte</b> & <i>co</i>";
    for (vcl::TLabel* l : {form->SourcesFrame->LabVideo, form->SourcesFrame->LabelVideo,
                           form->DossiersFrame1->LabelVideo, form->DossiersFrame1->LabelImage,
                           form->ExtraireFrame1->destlabel}) {
        l->SetCaption(nom);
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        EXPECT_EQ(l->Caption(), nom);
    }
}

TEST_F(Vue, FullScreenLastsThroughShapeChangesAndComesBackInTheShapeInForce) {
    // Native DV type 2 under the lock: the video area follows the DV picture's own flag.
    demarrerAvecSources("\"Capture Format\"=dword:00000002\r\n");
    form->acLockPreview->Execute();
    // The rest depends on mode 1: in any other the shape messages below would be ignored.
    ASSERT_EQ(int(modeAspect), 1);
    form->WMAspectChanged(1, 0);
    // The program's own renderer, which hands the full-screen mode to the video window.
    renduVideo = new TVideoRenderer();
    form->vwEcran->Attach(renduVideo.get());

    QTest::keyClick(form.get(), Qt::Key_F11);
    ASSERT_TRUE(form->acfullscreen->Checked());
    ASSERT_TRUE(form->vwEcran->isFullScreen());
    // The camcorder's picture turns 16:9, then the user goes back to the window.
    ASSERT_TRUE(win::PostMessage(win::MainWindowHandle(), WM_RATIO169, 1, 1));
    ASSERT_TRUE(QTest::qWaitFor([] { return pWideScreen->Value.load(); }, 1000));
    // Full screen takes the video out of Panel1 and makes it a window of its own; the change of
    // shape must leave it there while Panel1 underneath already takes the 16:9 geometry.
    EXPECT_TRUE(form->vwEcran->isWindow());
    EXPECT_TRUE(form->vwEcran->isFullScreen());
    EXPECT_TRUE(form->acfullscreen->Checked());
    EXPECT_EQ(form->Panel1->geometry(), QRect(10, 76, 410, 249));

    QTest::keyClick(form->vwEcran, Qt::Key_Escape);
    EXPECT_FALSE(form->acfullscreen->Checked());
    EXPECT_FALSE(form->vwEcran->isWindow());
    EXPECT_EQ(form->vwEcran->parentWidget(), form->Panel1);
    // The video comes back at 216 high, the shape now in force, and not at the 288 it had before
    // F11.
    EXPECT_EQ(form->vwEcran->geometry(), QRect(0, 0, 384, 216));

    // And back to 4:3 the same way, from the key this time.
    QTest::keyClick(form.get(), Qt::Key_F11);
    form->WMAspectChanged(1, 0);
    EXPECT_TRUE(form->vwEcran->isFullScreen());
    form->acfullscreen->Execute();
    EXPECT_EQ(form->vwEcran->geometry(), QRect(0, 0, 384, 288));
    EXPECT_EQ(form->Panel1->geometry(), QRect(10, 40, 410, 321));
}

TEST_F(Vue, TheDVPictureShapeKeepsTheReducedWindowInItsCorner) {
    demarrerAvecSources("\"Capture Format\"=dword:00000002\r\n");
    form->acLockPreview->Execute();
    ASSERT_EQ(int(modeAspect), 1);
    form->WMAspectChanged(1, 0);
    QTest::keyClick(form.get(), Qt::Key_Backspace, Qt::AltModifier);
    ASSERT_TRUE(form->acReduire->Checked());
    // The window starts in 4:3, so each value differs from the shape in force and the wait below
    // cannot end before its message is handled.
    for (int large : {1, 0, 1}) {
        SCOPED_TRACE(large);
        ASSERT_TRUE(win::PostMessage(win::MainWindowHandle(), WM_RATIO169, 1, large));
        ASSERT_TRUE(QTest::qWaitFor([large] { return pWideScreen->Value == bool(large); }, 1000));
        // The normal layout would put Panel1 at 10, 76 or 10, 40; while reduced it has to stay in
        // the corner and only its height changes, with the window following it.
        EXPECT_EQ(form->Panel1->pos(), QPoint(0, 0));
        EXPECT_EQ(form->Panel1->height(), large ? 249 : 321);
        EXPECT_EQ(form->size(), form->Panel1->size());
        EXPECT_TRUE(form->acReduire->Checked());
        EXPECT_EQ(form->acReduire->Caption(), "Restaurer");
    }
}
