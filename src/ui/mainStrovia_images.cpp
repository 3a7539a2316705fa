// Still images of the main window: the grab key asks the overlay filter for a snapshot,
// the interval timer has it take them at a fixed interval, and each snapshot message
// takes a slot of the ring over, deinterlaces it when asked, shows it on the still-image
// panel and saves it as BMP or JPEG under the next image name. During an image-by-image
// capture a snapshot admits one frame into the recording instead.
//
// Threads: user-interface thread only. The streaming thread only fills a free slot, sets
// its full flag and posts WM_IMAGEPRETE; the slot is handed back by clearing the flag.
#include "filters/deinter.h"
#include "filters/sv_Controlunit.h"
#include "filters/sv_superposer.h"
#include "graph/AVgraph.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ImageFiles.h"
#include "platform/vcl/VideoWindow.h"
#include "settings/DSFunctions.h"
#include "settings/Preferences.h"
#include "ui/ExtraireUnit.h"
#include "ui/NomsFichiers.h"
#include "ui/mainStrovia.h"

#include <QEvent>
#include <QMouseEvent>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// A left click on the video window grabs, as the grab key does.
class TClicEcran : public QObject {
public:
    TClicEcran(QObject* parent, std::function<void()> clic)
        : QObject(parent), clic_(std::move(clic)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            clic_();
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> clic_;
};

vcl::TPixelRows24 lignes(const deinter::TBitmap& b) {
    return {b.Width(), b.Height(), b.Row(0), b.Height() > 1 ? b.Row(1) - b.Row(0) : 0};
}

} // namespace

void TCaptureForm::lierImages() {
    acGrab->OnExecute = [this](vcl::TAction&) { acGrabExecute(); };
    vwEcran->installEventFilter(new TClicEcran(vwEcran, [this] { vwEcranClick(); }));
    ExtraireFrame1->RxSwitch1->OnClick = [this] { ExtraireFrame1RxSwitch1Click(); };
}

void TCaptureForm::creerImages() {
    if (!bitmapBrut)
        bitmapBrut = std::make_unique<deinter::TBitmap>();
    if (!bitmapTraite)
        bitmapTraite = std::make_unique<deinter::TBitmap>();
    if (!bitmapFinal)
        bitmapFinal = std::make_unique<deinter::TBitmap>();
    if (!imageJpeg)
        imageJpeg = std::make_unique<vcl::TJPEGImage>();
}

void TCaptureForm::acGrabExecute() {
    if (pPanneauActif->Value != frExtraire)
        acExtraireFrame->Execute();
    demanderImage();
    ExtraireFrame1->Bevel3->hide();
}

void TCaptureForm::vwEcranClick() {
    if (acGrab->Enabled())
        acGrabExecute();
}

void TCaptureForm::demanderImage() {
    if (superposeur)
        superposeur->RequestGrab();
}

void TCaptureForm::WMFrameGrabbed(win::WPARAM, win::LPARAM lParam) {
    // Only a slot the filter has filled and handed over is read.
    if (!superposeur || lParam < 0 || lParam >= Tsv_Superposer::SnapshotSlots ||
        !superposeur->SnapshotFull[size_t(lParam)].load(std::memory_order_acquire))
        return;
    // The overwrite question and an error box are modal: snapshots that arrive while one
    // is open stay in their slots and are handled in order once it is answered.
    imagesEnAttente_.push_back(int(lParam));
    if (imageEnCours_)
        return;
    imageEnCours_ = true;
    while (!imagesEnAttente_.empty()) {
        const int slot = imagesEnAttente_.front();
        imagesEnAttente_.pop_front();
        traiterImage(slot);
    }
    imageEnCours_ = false;
}

void TCaptureForm::traiterImage(int slot) {
    // The slot goes back to the filter whatever happens below.
    struct Rendre {
        int slot;
        ~Rendre() {
            if (superposeur)
                superposeur->SnapshotFull[size_t(slot)].store(false, std::memory_order_release);
        }
    } rendre{slot};
    if (modeImageParImage) {
        if (controlFiltre)
            controlFiltre->Armed = true;
        return;
    }
    creerImages();
    bitmapBrut->Assign(superposeur->SnapshotBitmaps[size_t(slot)]);
    if (!pDeinterlacerOn->Value && pInternalDeinterlacer->Value)
        deinter::Deinterlace(*bitmapBrut, *bitmapTraite);
    else
        bitmapTraite->Assign(*bitmapBrut);
    const int mode = !pElargir->Value ? 0 : pWideScreen->Value ? 2 : 1;
    ExtraireFrame1->afficherImageSaisie(mode, *bitmapTraite, *bitmapFinal);
    sauverImage();
}

int TCaptureForm::qualiteJpeg() const {
    return pQualiteJPeg->Value;
}

bool TCaptureForm::sauverImage() {
    if (modeImageParImage)
        return false;
    std::error_code ec;
    if (pConfirmerImage->Value && std::filesystem::exists(nomFichierImage, ec)) {
        const int reponse = vcl::MessageDlg(
            "L'image " + partieFichier(nomFichierImage) +
                " existe déjà. Voulez-vous la remplacer?\r\nSi vous cliquez sur \"Tous\", alors "
                "plus aucune confirmation ne sera demandée",
            vcl::mtWarning, vcl::mbYes | vcl::mbNo | vcl::mbAll);
        if (reponse == vcl::mrAll)
            pConfirmerImage->Value = false;
        else if (reponse != vcl::mrYes)
            return false;
    }
    std::string erreur;
    bool ok = false;
    switch (pExtensionDesImages->Value) {
    case 0:
        ok = vcl::SaveBitmap24(nomFichierImage, lignes(*bitmapFinal), erreur);
        break;
    case 1:
        creerImages();
        imageJpeg->Assign(lignes(*bitmapFinal));
        imageJpeg->SetCompressionQuality(qualiteJpeg());
        ok = imageJpeg->Compress(erreur) && imageJpeg->SaveToFile(nomFichierImage, erreur);
        break;
    default:
        ok = true;
        break;
    }
    if (!ok) {
        // The name is kept: the next image tries the same file again.
        vcl::MessageDlg("L'image " + nomFichierImage + " n'a pas pu être enregistrée :\r\n" +
                            erreur,
                        vcl::mtError, vcl::mbOK);
        return false;
    }
    nomFichierImage = nomImageSuivant();
    return true;
}

bool TCaptureForm::intervalleGrab(int64_t valeur, int unite, double fps, uint32_t& ticks) {
    int64_t parUnite = 0;
    switch (unite) {
    case 0:
        parUnite = 10000;
        break;
    case 1:
        // A rate that is not known yet counts as 25 frames a second; halves to even.
        parUnite = int64_t(std::nearbyint(10000.0 / (fps > 0 && std::isfinite(fps) ? fps : 25.0)));
        break;
    case 2:
        parUnite = 600000;
        break;
    case 3:
        parUnite = 36000000;
        break;
    default:
        return false;
    }
    // In 64 bits: 999999 hours is far beyond what the filter's 32-bit interval holds.
    if (valeur <= 0 || parUnite <= 0 ||
        valeur > int64_t(std::numeric_limits<uint32_t>::max()) / parUnite)
        return false;
    ticks = uint32_t(valeur * parUnite);
    return true;
}

void TCaptureForm::ExtraireFrame1RxSwitch1Click() {
    TExtraireFrame& f = *ExtraireFrame1;
    f.chronoLab->hide();
    if (f.RxSwitch1->Checked()) {
        uint32_t ticks = 0;
        if (!intervalleGrab(f.RxSpinEdit7->Value(), f.cbUnites->ItemIndex(), VideoFrameRate,
                            ticks)) {
            // An interval the filter cannot keep turns the switch back off.
            f.RxSwitch1->SetChecked(false);
            vcl::MessageDlg("L'intervalle choisi n'est pas valable : il doit être supérieur à "
                            "zéro et inférieur à 119 heures.",
                            vcl::mtError, vcl::mbOK);
            return;
        }
        if (superposeur)
            superposeur->SetGrabInterval(ticks);
        f.chronoLab->SetCaption("");
        f.chronoLab->show();
        f.RxSpinEdit7->setEnabled(false);
        f.cbUnites->setEnabled(false);
    } else {
        if (superposeur)
            superposeur->IntervalTimerOn = false;
        f.RxSpinEdit7->setEnabled(true);
        f.cbUnites->setEnabled(true);
    }
    actualiserBarreEtat();
}

void TCaptureForm::WMIntervalCountdown(win::WPARAM wParam, win::LPARAM) {
    ExtraireFrame1->chronoLab->SetCaption(std::to_string(wParam));
    if (!pBeeps->Value)
        return;
    if (wParam == 0)
        PlayBeep0();
    else if (wParam <= 4)
        PlayBeep1();
}
