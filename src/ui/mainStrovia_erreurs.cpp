// What goes wrong reaches the user from here: the streaming errors the main graph
// raises (one French message per failure, the capture it ends closed), the failures of
// the window's own steps, and the notices that windowless layers leave for the user.
#include "graph/AVgraph.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Notices.h"
#include "settings/Preferences.h"
#include "ui/mainStrovia.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace ds;

namespace {

// The system error codes that the writers and drivers carry as results.
constexpr HRESULT resultatSysteme(uint32_t code) {
    return MakeHResult(0x80070000u | code);
}
constexpr HRESULT ErreurDisquePlein = resultatSysteme(112);         // ERROR_DISK_FULL
constexpr HRESULT ErreurFinDeDisque = resultatSysteme(39);          // ERROR_HANDLE_DISK_FULL
constexpr HRESULT ErreurEcriture = resultatSysteme(29);             // ERROR_WRITE_FAULT
constexpr HRESULT ErreurPeripheriqueAbsent = resultatSysteme(1167); // ERROR_DEVICE_NOT_CONNECTED
constexpr HRESULT ErreurPeripheriqueRetire = resultatSysteme(55);   // ERROR_DEV_NOT_EXIST
constexpr HRESULT ErreurPeripherique = resultatSysteme(31);         // ERROR_GEN_FAILURE

// Queued behind the errors of a run that failed, in the graph's own event order.
constexpr int32_t EcFinLancementEchoue = EC_USER + 1;

} // namespace

std::string TCaptureForm::texteErreurFlux(HRESULT hr) {
    switch (hr) {
    case STG_E_MEDIUMFULL:
    case ErreurDisquePlein:
    case ErreurFinDeDisque:
        return "Le disque est plein : l'enregistrement a été arrêté.\r\n"
               "Libérez de la place ou choisissez un autre dossier des vidéos.";
    case STG_E_WRITEFAULT:
    case E_ACCESSDENIED:
    case ErreurEcriture:
        return "Le fichier de capture ne peut pas être écrit : l'enregistrement a été "
               "arrêté.\r\nVérifiez le dossier des vidéos et vos droits sur ce dossier.";
    case VFW_E_NO_CAPTURE_HARDWARE:
    case ErreurPeripheriqueAbsent:
    case ErreurPeripheriqueRetire:
    case ErreurPeripherique:
        return "Le périphérique de capture ne répond plus : il a peut-être été débranché "
               "ou éteint.";
    default:
        break;
    }
    return rtl::Format("Le flux vidéo ou audio s'est arrêté sur une erreur (code %.8x).",
                       static_cast<unsigned>(hr));
}

void TCaptureForm::GraphErrorAbort(HRESULT hr) {
    if (lancementEchoue_)
        return;
    // A failure that several filters report (the multiplexer, then its writer, then the
    // source they stopped) ends the capture once and is said once.
    if (etatCapture == ecCapture || etatCapture == ecCaptureProgrammee)
        interrompreCapture();
    signalerErreur(texteErreurFlux(hr));
}

void TCaptureForm::surveillerErreurs(bool attacher) {
    if (!dm)
        return;
    if (attacher) {
        dm->fg.OnGraphErrorAbort = [this](HRESULT hr) { GraphErrorAbort(hr); };
        dm->fg.OnDSEvent = [this](int32_t code, intptr_t, intptr_t) {
            if (code == EcFinLancementEchoue)
                lancementEchoue_ = false;
        };
        // A handler of the graph's events that failed: what it was doing is unfinished.
        dm->fg.OnHandlerFailure = [this](int32_t, const std::string& quoi) {
            signalerErreur("Un événement de la capture n'a pas pu être traité : " + quoi);
        };
    } else {
        dm->fg.OnGraphErrorAbort = nullptr;
        dm->fg.OnDSEvent = nullptr;
        dm->fg.OnHandlerFailure = nullptr;
        lancementEchoue_ = false;
    }
}

void TCaptureForm::signalerErreur(const std::string& texte) {
    // A text already waiting or on screen is not repeated.
    if (texte == erreurAffichee_ || std::find(erreursEnAttente_.begin(), erreursEnAttente_.end(),
                                              texte) != erreursEnAttente_.end())
        return;
    erreursEnAttente_.push_back(texte);
    // Shown from the event loop, never inside the step that failed, which is left to
    // finish with its state whole.
    if (erreursEnAttente_.size() == 1 && erreurAffichee_.empty())
        QTimer::singleShot(0, this, [this] { afficherErreursEnAttente(); });
}

void TCaptureForm::afficherErreursEnAttente() {
    while (!erreursEnAttente_.empty()) {
        erreurAffichee_ = erreursEnAttente_.front();
        erreursEnAttente_.erase(erreursEnAttente_.begin());
        if (closed_)
            std::fprintf(stderr, "%s: %s\n", NomProduit, erreurAffichee_.c_str());
        else
            vcl::MessageDlg(erreurAffichee_, vcl::mtError, vcl::mbOK, 0);
    }
    erreurAffichee_.clear();
}

void TCaptureForm::montrerAvis() {
    for (const std::string& texte : win::TakeUserNotices()) {
        // Once the window is going, a box would have no owner and could hold up a
        // logout: the text goes to the error stream instead.
        if (closed_ || closing_ || !isVisible())
            std::fprintf(stderr, "%s: %s\n", NomProduit, texte.c_str());
        else
            vcl::MessageDlg(texte, vcl::mtWarning, vcl::mbOK, 0);
    }
}

void TCaptureForm::oublierErreursDuLancement() {
    ComPtr<IMediaEventSink> sink = dm ? dm->fg.query<IMediaEventSink>() : nullptr;
    // Without the mark the errors are told: a second message rather than none.
    if (sink && sink->Notify(EcFinLancementEchoue, 0, 0) == S_OK)
        lancementEchoue_ = true;
}

bool TCaptureForm::lancerPreview() {
    // The capture's own commands run the graph with its recording branch; the preview
    // never does.
    if (!dm || brancheEnPlace_)
        return false;
    if (dm->lancerGraphe())
        return true;
    signalerErreur("La prévisualisation n'a pas pu être lancée.");
    return false;
}
