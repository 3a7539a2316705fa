// The status bar of the main window: the still-image format and the intervallometer, the
// run state with the view options in force (those lost to the capture in red), the
// streams or the capture's duration, and the free space where the recordings go or the
// capture's frame counts. The capture's figures come from a 100 ms timer whose ticks run
// on the user-interface thread, the only thread that touches these texts.
#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/ComCtrls.h"
#include "settings/DSFunctions.h"
#include "settings/Preferences.h"
#include "ui/ExtraireUnit.h"
#include "ui/NomsFichiers.h"
#include "ui/mainStrovia.h"

#include <QString>

std::string texteIntervallo, texteMode, texteModeRouge, texteFlux, texteDisque;
bool intervalloRouge = false;

std::string texteFluxCourant(const std::string& video, const std::string& audio,
                             TFormatCapture format, bool enCapture);

namespace {

// The free space's figure and words, which stay whole when a long folder is shortened.
std::string enteteDisque;

QString html(const std::string& t) {
    return QString::fromStdString(t).toHtmlEscaped();
}

} // namespace

void TCaptureForm::actualiserBarreEtat() {
    const std::string prefixe = pExtensionDesImages->Value == 0 ? "BMP - " : "JPG - ";
    intervalloRouge = ExtraireFrame1->RxSwitch1->Checked();
    if (intervalloRouge) {
        // The interval the timer runs at is the panel's: the settings take it only when
        // they are saved.
        texteIntervallo =
            prefixe + rtl::Format("toutes les %d %s", ExtraireFrame1->RxSpinEdit7->Value(),
                                  ExtraireFrame1->cbUnites->Text());
    } else {
        texteIntervallo = prefixe + "Intervallomètre désactivé";
    }

    texteMode = "Prévisualisation";
    if (pMuteOn->Value)
        texteMode += " MUTE";
    if (pIncrustationOn->Value)
        texteMode += " IN";
    if (!pElargir->Value)
        texteMode += pWideScreen->Value ? " 16x9" : " 4x3";
    if (pVerticalFlip->Value)
        texteMode += " V";
    texteModeRouge = pHorizontalFlip->Value ? " H" : "";
    if (pDeinterlacerOn->Value)
        texteModeRouge += " DES";

    const std::string flux =
        texteFluxCourant(SourcesFrame->cboxvideo->Text(), SourcesFrame->cboxAudio->Text(),
                         pCaptureFormat->Value, false);
    if (!flux.empty())
        texteFlux = flux;

    // Where the next recording goes may not exist yet: the space is that of the nearest
    // folder that does, which is named.
    const std::string dossier = dossierExistant(pVideoDirectory->Value.str());
    texteDisque = rtl::Format("%d Mo libres sur %s",
                              int(dossier.empty() ? 0 : DiskFreeBytes(dossier) / 1048576), dossier);
    enteteDisque = texteDisque.substr(0, texteDisque.size() - dossier.size());
    dessinerBarreEtat();
}

void TCaptureForm::dessinerBarreEtat() {
    StatusBar1->SetPanelText(0, QString("<span style=\"color:%1\">%2</span>")
                                    .arg(intervalloRouge ? "red" : "black", html(texteIntervallo))
                                    .toStdString());
    StatusBar1->SetPanelText(1, QString("<span style=\"color:black\">%1</span>"
                                        "<span style=\"color:red\">%2</span>")
                                    .arg(html(texteMode), html(texteModeRouge))
                                    .toStdString());
    StatusBar1->SetPanelText(2, texteFlux);
    // A folder too long for the panel loses its middle, never the figure before it.
    StatusBar1->SetPanelText(3, texteDisque,
                             texteDisque.rfind(enteteDisque, 0) == 0 ? enteteDisque.size() : 0);
}

void TCaptureForm::DroppedActionTimer() {
    // The tape's time code, whatever the state.
    afficherTimecodesDV();
    if (etatCapture != ecCapture && etatCapture != ecCaptureProgrammee)
        return;
    // The monotonic clock: a clock step or a change of summer time does not show.
    const int64_t secondes = (rtl::SystemTime100ns() - debutCaptureMonotone_) / 10000000;
    texteFlux = rtl::Format("Durée %d:%.2d :%.2d", int(secondes / 3600 % 24),
                            int(secondes / 60 % 60), int(secondes % 60));
    switch (formatCapture_) {
    case fcImageParImage:
        texteDisque = rtl::Format("Image/Image: %d frames", dm ? dm->imagesAdmises() : 0);
        break;
    case fcWav:
        texteDisque = "Audio Wav";
        break;
    case fcMp3:
        texteDisque = "Audio Mp3";
        break;
    default:
        int32_t perdues = 0, recues = 0;
        if (framesPerdues && ds::SUCCEEDED(framesPerdues->GetNumDropped(&perdues)) &&
            ds::SUCCEEDED(framesPerdues->GetNumNotDropped(&recues))) {
            perdues += cumulPerdues_;
            recues += cumulRecues_;
            texteDisque = rtl::Format("%d frames perdues / %d", perdues, perdues + recues);
        } else {
            texteDisque.clear();
        }
    }
    dessinerBarreEtat();
}
