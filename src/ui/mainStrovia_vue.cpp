// How the live picture is shown without changing what is recorded: the overlay, flips and
// deinterlacing (each a wish and an applied state), the stretched aspect and the 16:9
// video area, full screen, the reduced window and the preview volume; and the preview
// lock, under which the capture format decides the effects, the aspect and the sources, so
// that the preview looks like the file the format records.
#include "capture/CaptureSources.h"
#include "filters/sv_superposer.h"
#include "graph/AVgraph.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VideoWindow.h"
#include "settings/Preferences.h"
#include "ui/mainStrovia.h"
#include "ui/restext.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

using namespace ds;

// Turns commands and the lock into settings, pushes them to the video window, overlay filter and
// layout, then refreshes the status bar. A command on an effect or the aspect records a wish, and
// the applied value is that wish masked by effetsPermis or ratioLibre, so both flags must be set
// before an apply method runs. The lock picks them and modeAspect from the capture format, then
// brings the applied values into line. In modeAspect, 0 is unstretched with the wished shape, 1
// stretched with the shape reported by the DV picture, 2 stretched at 4:3 and 3 stretched at 16:9.
uint8_t modeAspect = 0;

namespace {

// Asked of the renderer at each use rather than kept. Callers test the result: without a window
// the setting still changes, but nothing is sent.
ComPtr<IVideoWindow> fenetreVideo() {
    return query<IVideoWindow>(renduVideo);
}

} // namespace

void TCaptureForm::acLockPreviewExecute() {
    const bool bloque = !pPreviewLocked->Value;
    pPreviewLocked->Value = bloque;
    acLockPreview->SetChecked(bloque);
    // Locking keeps what is shown now as the wishes; releasing gives the wishes back
    // (the release below switches on each wish the lock held off).
    if (bloque) {
        // This copy must come before appliquerBlocagePreview, which may force the applied values
        // off or to another shape; taken afterwards, the forced values would replace the user's
        // own.
        pWantIncrust->Value = pIncrustationOn->Value.load();
        pWantVertFlip->Value = pVerticalFlip->Value.load();
        pWantHorzFlip->Value = pHorizontalFlip->Value.load();
        pWantDeinter->Value = pDeinterlacerOn->Value.load();
        pWantElargir->Value = pElargir->Value.load();
        pWantWidescreen->Value = pWideScreen->Value.load();
    }
    appliquerBlocagePreview(bloque);
}

// Works in three steps: the format (or the release) sets the flags and sources, then the aspect is
// applied, then the effects. The applied values change here while the wishes are only read, which
// is what lets a release restore them.
void TCaptureForm::appliquerBlocagePreview(bool Locked) {
    // Acts only on a real change, so that a format with the same aspect does not send the mode to
    // the window again.
    const auto imposerElargir = [this](bool v) {
        if (pElargir->Value != v) {
            pElargir->Value = v;
            appliquerRatio();
        }
    };
    // The same guard matters more here, as appliquerEcranLarge lays out the whole window again.
    const auto imposerLarge = [this](bool v) {
        if (pWideScreen->Value != v) {
            pWideScreen->Value = v;
            appliquerEcranLarge();
        }
    };
    if (Locked) {
        const bool videoDV = sourceVideo && sourceVideo->StreamKind == vskDV;
        // Shape for pictures that carry no DV flag: a setting of 1 gives mode 3 (16:9), any other
        // value mode 2 (4:3).
        const int ratioDV = pRatioDV->Value == 1 ? 3 : 2;
        // The sound of the video device itself, for formats that record the device's
        // own interleaved stream.
        const auto sonDuMemeAppareil = [this] {
            // With no sound selected, none is imposed. If no listed source shares the video's
            // device, the current sound stays.
            if (!sourceVideo || !sourceAudio || sourceAudio->Device == sourceVideo->Device ||
                !listeSourcesAudio)
                return;
            for (int i = 0; i < listeSourcesAudio->Count(); ++i)
                if (listeSourcesAudio->Get(i)->Device == sourceVideo->Device) {
                    choisirSourceAudio(listeSourcesAudio->Get(i)->SourceName);
                    return;
                }
        };
        switch (pCaptureFormat->Value.load()) {
        case fcDV1Natif:
            effetsPermis = false;
            modeAspect = 1;
            sonDuMemeAppareil();
            break;
        case fcDV2Natif:
            effetsPermis = false;
            modeAspect = 1;
            break;
        case fcMpegNatif:
            effetsPermis = false;
            // 720x576 is 1.25 and 720x480 is 1.5 when shown pixel for pixel, so these sizes are
            // stretched to 4:3. Another size, such as 640x480, keeps its own proportions.
            modeAspect = VideoWidth == 720 && (VideoHeight == 576 || VideoHeight == 480) ? 2 : 0;
            sonDuMemeAppareil();
            break;
        case fcAviNatif:
            effetsPermis = false;
            modeAspect = 0;
            break;
        case fcDV2Recomp:
            effetsPermis = true;
            // A DV source brings its own shape flag (mode 1); otherwise the DV ratio setting
            // decides.
            modeAspect = videoDV ? 1 : ratioDV;
            break;
        case fcWmv:
            effetsPermis = true;
            modeAspect = 0;
            break;
        case fcImageParImage:
            // Effects are refused for a DV source only. The sound is dropped in both cases, as
            // this format takes none.
            effetsPermis = !videoDV;
            modeAspect = videoDV ? 1 : ratioDV;
            if (sourceAudio)
                choisirSourceAudio(restext::rsAucunFluxAudio);
            break;
        case fcDivx:
            effetsPermis = true;
            // A ratio outside these three leaves modeAspect as the previous format set it.
            switch (pRatioDivx->Value.load()) {
            case arNatif:
                modeAspect = 0;
                break;
            case ar4x3:
                modeAspect = 2;
                break;
            case ar16x9:
                modeAspect = 3;
                break;
            default:
                break;
            }
            break;
        case fcWav:
        case fcMp3:
            // Sound-only formats drop the picture. modeAspect is not touched, so the switch below
            // applies the value already there.
            if (sourceVideo) {
                effetsPermis = false;
                choisirSourceVideo(restext::rsAucunFluxVideo);
            }
            break;
        default: // no format, or the default one: nothing is imposed
            break;
        }
        // Must be false before the DV picture reports its shape, since WMAspectChanged ignores
        // reports while the ratio is free.
        ratioLibre = false;
        switch (modeAspect) {
        case 0:
            imposerElargir(false);
            imposerLarge(pWantWidescreen->Value);
            acWideScreen->SetEnabled(true);
            break;
        case 1:
            // The 16:9 area then follows the DV picture's own flag.
            imposerElargir(true);
            acWideScreen->SetEnabled(false);
            break;
        case 2:
            imposerElargir(true);
            imposerLarge(false);
            acWideScreen->SetEnabled(false);
            break;
        default:
            imposerElargir(true);
            imposerLarge(true);
            acWideScreen->SetEnabled(false);
            break;
        }
    } else {
        // Freed first, so that a DV shape report arriving from here on no longer overrides the
        // user's choice.
        ratioLibre = true;
        acWideScreen->SetEnabled(true);
        choisirSourceVideo(pWantVideoSource->Value.str());
        choisirSourceAudio(pWantAudioSource->Value.str());
        listerFormatsCapture(texteVersFormatCapture(pWantFormatCapture->Value.str()));
        // Has to be true before the effects below, because their apply methods mask the wish with
        // it and would otherwise leave them off.
        effetsPermis = true;
        pElargir->Value = pWantElargir->Value.load();
        appliquerRatio();
        pWideScreen->Value = pWantWidescreen->Value.load();
        appliquerEcranLarge();
    }

    // The picture effects in line with what is allowed; the wishes and the check marks
    // stay as they are.
    if (effetsPermis) {
        // A difference between wish and applied state means one call is due. For example, a
        // vertical flip wished but held off by a native format comes back here when a format that
        // allows effects is chosen.
        if (pWantIncrust->Value != pIncrustationOn->Value)
            appliquerIncrustation();
        if (pWantVertFlip->Value != pVerticalFlip->Value)
            appliquerMiroirVertical();
        if (pWantHorzFlip->Value != pHorizontalFlip->Value)
            appliquerMiroirHorizontal();
        if (pWantDeinter->Value != pDeinterlacerOn->Value)
            appliquerDesentrelacement();
    } else {
        // With effetsPermis false, the flip and deinterlacing methods compute false whatever the
        // wish, so calling them switches the effect off. The overlay is stopped through its own
        // action instead.
        if (pIncrustationOn->Value)
            acStopIncruster->Execute();
        if (pVerticalFlip->Value)
            appliquerMiroirVertical();
        if (pHorizontalFlip->Value)
            appliquerMiroirHorizontal();
        if (pDeinterlacerOn->Value)
            appliquerDesentrelacement();
    }
    for (vcl::TAction* a : {acIncruster, acVertFlip, acHorzFlip, acDesentrelacer})
        a->SetEnabled(effetsPermis);
    acElargir->SetEnabled(ratioLibre);
}

// Takes the DV picture's shape report, used only while the lock is on in mode 1. An lParam of 1
// means wide. The wish is left alone, so releasing the lock returns to the user's shape.
void TCaptureForm::WMAspectChanged(win::WPARAM wParam, win::LPARAM lParam) {
    if (wParam != 1 || ratioLibre || modeAspect != 1)
        return;
    pWideScreen->Value = lParam == 1;
    appliquerEcranLarge();
}

void TCaptureForm::appliquerDesentrelacement() {
    // The overlay filter reads the setting itself, from its next frame on.
    pDeinterlacerOn->Value = pWantDeinter->Value && effetsPermis;
    actualiserBarreEtat();
}

void TCaptureForm::appliquerMiroirVertical() {
    // A wish of true with effects refused gives false here, and the wish survives for later.
    // Without an overlay filter only the setting changes.
    pVerticalFlip->Value = pWantVertFlip->Value && effetsPermis;
    if (superposeur)
        superposeur->SetFlipVertical(pVerticalFlip->Value);
    actualiserBarreEtat();
}

void TCaptureForm::appliquerMiroirHorizontal() {
    pHorizontalFlip->Value = pWantHorzFlip->Value && effetsPermis;
    if (superposeur)
        superposeur->SetMirror(pHorizontalFlip->Value);
    actualiserBarreEtat();
}

// Reads the check mark without toggling it, unlike acDesentrelacerExecute: it must already hold
// the new state on entry.
void TCaptureForm::acVertFlipExecute() {
    pWantVertFlip->Value = acVertFlip->Checked();
    appliquerMiroirVertical();
}

void TCaptureForm::acHorzFlipExecute() {
    pWantHorzFlip->Value = acHorzFlip->Checked();
    appliquerMiroirHorizontal();
}

void TCaptureForm::acDesentrelacerExecute() {
    acDesentrelacer->SetChecked(!acDesentrelacer->Checked());
    pWantDeinter->Value = acDesentrelacer->Checked();
    appliquerDesentrelacement();
}

void TCaptureForm::acElargirExecute() {
    if (acElargir->Checked()) {
        acElargir->SetChecked(false);
        pWantElargir->Value = false;
        acElargir->SetCaption(restext::rsRatio4x3Caption);
    } else {
        acElargir->SetChecked(true);
        pWantElargir->Value = true;
        acElargir->SetCaption(restext::rsRatioNatif);
    }
    pElargir->Value = pWantElargir->Value && ratioLibre;
    appliquerRatio();
}

void TCaptureForm::appliquerRatio() {
    // Stretching fills the video area whatever the picture's proportions; letterboxing keeps them
    // and adds bands.
    if (ComPtr<IVideoWindow> f = fenetreVideo())
        f->put_AspectMode(pElargir->Value ? vamStretch : vamLetterBox);
    actualiserBarreEtat();
}

void TCaptureForm::acWideScreenExecute() {
    const bool large = !acWideScreen->Checked();
    acWideScreen->SetChecked(large);
    pWantWidescreen->Value = large;
    acWideScreen->SetCaption(large ? restext::rs4x3 : "WideScreen");
    acWideScreen->SetImageIndex(large ? 44 : 45);
    acWideScreen->SetHint(
        std::string(large ? "Mettre la fenêtre vidéo en 4x3" : "Mettre la fenêtre vidéo en 16x9") +
        "\r\nSans effet sur ce qui est enregistré.");
    pWideScreen->Value = pWantWidescreen->Value && ratioLibre;
    appliquerEcranLarge();
}

void TCaptureForm::appliquerEcranLarge() {
    // Sizes come first: in reduced mode acReduireExecute fixes the window to Panel1's size, and
    // would otherwise take the old height.
    disposerEcran(pWideScreen->Value);
    // The window's layout again for the new height, its reduced state unchanged: whether
    // the key, the lock or the DV picture's own flag changed the shape.
    acReduireExecute();
    actualiserBarreEtat();
}

// The area is 384 wide, so 216 high for 16:9 and 288 for 4:3. The 72 pixels of difference recur in
// the panel (321 to 249) and the sliders (298 to 226, 286 to 214). The panel's top moves by half,
// 40 to 76, which keeps its centre in place. Change these figures together.
void TCaptureForm::disposerEcran(bool Large) {
    Panel1->setGeometry(Panel1->x(), Large ? 76 : 40, Panel1->width(), Large ? 249 : 321);
    const int hauteur = Large ? 216 : 288;
    // Full screen, the video window keeps the screen: it comes back at the new size.
    if (vwEcran->isWindow())
        placeEcran_.setSize(QSize(384, hauteur));
    else
        vwEcran->setGeometry(vwEcran->x(), vwEcran->y(), 384, hauteur);
    Shape1->move(Shape1->x(), Large ? 226 : 298);
    Xslider->move(Xslider->x(), Large ? 226 : 298);
    Yslider->setGeometry(Yslider->x(), Yslider->y(), Yslider->width(), Large ? 214 : 286);
    Panel2->setGeometry(Panel2->x(), Panel2->y(), 384, hauteur);
    Image1->move(Image1->x(), Large ? 8 : 47);
    LabSlogan->move(LabSlogan->x(), Large ? 112 : 151);
}

void TCaptureForm::acfullscreenExecute() {
    const bool plein = !acfullscreen->Checked();
    if (ComPtr<IVideoWindow> f = fenetreVideo())
        f->put_FullScreenMode(plein);
    acfullscreen->SetChecked(plein);
    acfullscreen->SetCaption(plein ? restext::rsQuitterPleinEcran : restext::rsAfficherPleinEcran);
}

void TCaptureForm::acExitFullScreenExecute() {
    // The action toggles, so running it when not in full screen would enter it.
    if (acfullscreen->Checked())
        acfullscreen->Execute();
}

// Lays the window out from the check mark without changing it, which is why appliquerEcranLarge
// can call it just to refresh.
void TCaptureForm::acReduireExecute() {
    if (acReduire->Checked()) {
        Panel1->move(0, 0);
        setFixedSize(Panel1->size());
        Panel1->raise();
        acReduire->SetCaption("Restaurer");
        setWindowTitle(SourcesFrame->cboxvideo->currentText());
        return;
    }
    placerPanneaux();
    // The same tops as in disposerEcran, set again because the reduced layout moved the panel to
    // 0, 0.
    Panel1->move(xVideo + 10, pWideScreen->Value ? 76 : 40);
    setFixedSize(ClientWidth, ClientHeight);
    acReduire->SetCaption("Réduire");
    setWindowTitle(
        QString::fromStdString(rtl::Format("%s %s de %s", NomProduit, VersionProduit, NomAuteur)));
}

// Muting sends 0 but keeps pVolume, so the gauge still shows the level that will return. The 0 to
// 10000 scale is divided by 100: 7000 shows as 70.
void TCaptureForm::appliquerVolume() {
    if (dm)
        dm->fg.SetVolume(pMuteOn->Value ? 0 : pVolume->Value.load());
    gaugeVolume->SetProgress(pVolume->Value / 100);
}

void TCaptureForm::tbChange() {
    pVolume->Value = tb->Position();
    appliquerVolume();
}

void TCaptureForm::acIncVolumeExecute() {
    // The clamp stops at the ends of the scale: 9500 plus 1000 gives 10000, not 10500.
    pVolume->Value = std::clamp(pVolume->Value + 1000, 0, 10000);
    tb->SetPosition(pVolume->Value);
    appliquerVolume();
}

void TCaptureForm::acDecVolumeExecute() {
    pVolume->Value = std::clamp(pVolume->Value - 1000, 0, 10000);
    tb->SetPosition(pVolume->Value);
    appliquerVolume();
}

void TCaptureForm::acMuteExecute() {
    const bool muet = !pMuteOn->Value;
    // Uses the new state directly, as pMuteOn is only updated afterwards; appliquerVolume would
    // still read the old one here.
    if (dm)
        dm->fg.SetVolume(muet ? 0 : pVolume->Value.load());
    pMuteOn->Value = muet;
    acMute->SetImageIndex(muet ? 23 : 24);
    acMute->SetChecked(muet);
    acMute->SetCaption(muet ? "Remettre le son" : "Couper le son");
    actualiserBarreEtat();
}
