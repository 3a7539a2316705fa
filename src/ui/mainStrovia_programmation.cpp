// The recording scheduler of the main window: arming the start and the end of a
// scheduled capture with their checks, disarming, and the live edits of an armed time.
// Every check compares whole dates and times: an end at or before its start, or already
// past, is refused wherever it is set. User-interface thread only.
#include "platform/rtl/DateTime.h"
#include "platform/vcl/Dialogs.h"
#include "settings/Preferences.h"
#include "ui/ProgrammerUnit.h"
#include "ui/mainStrovia.h"

#include <QSignalBlocker>

#include <filesystem>

namespace {

const char* const FinDepassee =
    "On ne peut pas programmer la fin d'une capture pour une date déjà dépassée";
const char* const DebutDepasse =
    "On ne peut pas programmer le début d'une capture pour une date déjà dépassée";
const char* const FinAvantDebut = "La fin d'une capture programmée doit suivre son début.";

// The fields of one time, set back to t without running their handlers.
void remettre(vcl::TDateEdit* d, vcl::TSpinEdit* h, vcl::TSpinEdit* m, vcl::TSpinEdit* s,
              rtl::TDateTime t) {
    // Each field set here would otherwise run its change handler on a mix of old and new values.
    const QSignalBlocker b0(d), b1(h), b2(m), b3(s);
    uint16_t hh, mm, ss, ms;
    // Times count in days, so 0.5 / 86400 is half a second. A time stored a hair under 12:00:00
    // would decode as 11:59:59; the half second brings it to 12:00:00. The date gets the same
    // shift, so that it agrees near midnight.
    rtl::DecodeTime(t + 0.5 / 86400.0, hh, mm, ss, ms);
    d->SetDate(t + 0.5 / 86400.0);
    h->SetValue(hh);
    m->SetValue(mm);
    s->SetValue(ss);
}

} // namespace

// Settles the file and its folder first, then the times, and arms the start alarm last. True means
// that the alarm is armed; false covers every refusal and also the immediate capture.
bool TCaptureForm::armerDebutProgrammation() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path cible(nomFichierVideo);
    const std::string dossier = cible.has_parent_path() ? cible.parent_path().string() + "/" : "";
    // With the error code given, a failed lookup does not throw and counts as "does not exist".
    // Any answer but Yes gives up.
    if (pConfirmerVideo->Value && fs::exists(cible, ec) &&
        vcl::MessageDlg("Le fichier " + nomFichierVideo + " existe déjà. Voulez-vous l'écraser?",
                        vcl::mtWarning, vcl::mbYes | vcl::mbNo, 0) != vcl::mrYes)
        return false;
    if (pConfirmerVideo->Value && !dossier.empty() && !fs::exists(dossier, ec) &&
        vcl::MessageDlg("Le dossier " + dossier + " n'existe pas.\r\nVoulez-vous le créer?",
                        vcl::mtError, vcl::mbYes | vcl::mbNo, 0) != vcl::mrYes)
        return false;
    // Without pConfirmerVideo the folder is created unasked. The test is on the folder itself,
    // because create_directories also returns false when it already exists. A bare file name has
    // no folder and skips this.
    if (!dossier.empty()) {
        fs::create_directories(dossier, ec);
        if (!fs::is_directory(dossier, ec)) {
            vcl::MessageDlg("Le dossier " + dossier + " ne peut pas être créé.", vcl::mtError,
                            vcl::mbOK, 0);
            return false;
        }
    }
    nomFichierCapture = nomFichierVideo;

    const TProgrammerFrame& p = *ProgrammerFrame1;
    const rtl::TDateTime debut = p.Debut();
    const rtl::TDateTime fin = p.Fin();
    const rtl::TDateTime maintenant = rtl::Now();
    // The order decides the message. At 14:00, a start at 13:00 with an end at 13:30 is refused as
    // past, while an end at 15:00 passes both end checks and leads to the offer to capture at
    // once.
    if (maintenant >= fin) {
        vcl::MessageDlg(FinDepassee, vcl::mtError, vcl::mbOK, 0);
        return false;
    }
    if (fin <= debut) {
        vcl::MessageDlg(FinAvantDebut, vcl::mtError, vcl::mbOK, 0);
        return false;
    }
    if (maintenant > debut) {
        if (vcl::MessageDlg(std::string(DebutDepasse) + "\r\nVoulez-vous capturer immédiatement?",
                            vcl::mtError, vcl::mbYes | vcl::mbNo, 0) == vcl::mrYes) {
            // The state is set before the start is run, and the method still returns false, since
            // no alarm waits for a start.
            etatCapture = ecProgrammation;
            demarrerProgrammee();
        }
        return false;
    }
    ProgrammerFrame1->ArmerAlarme(debut, [this] { return lancerEnregistrement(); });
    return true;
}

// Refuses without a message, unlike the start; an end equal to the present moment is already too
// late.
bool TCaptureForm::armerFinProgrammation() {
    const rtl::TDateTime fin = ProgrammerFrame1->Fin();
    if (rtl::Now() >= fin)
        return false;
    ProgrammerFrame1->ArmerAlarme(fin, [this] { return stopperEnregistrement(); });
    return true;
}

bool TCaptureForm::desarmerProgrammation() {
    ProgrammerFrame1->DesarmerAlarme();
    return true;
}

// Edits count here only while the start is awaited; in other states the fields are simply read at
// the next arming.
void TCaptureForm::ProgrammerFrame1DebutChange() {
    if (etatCapture != ecProgrammation)
        return;
    TProgrammerFrame& p = *ProgrammerFrame1;
    const rtl::TDateTime debut = p.Debut();
    // A start equal to now is still accepted, but an end equal to the start is not.
    const char* refus = rtl::Now() > debut ? DebutDepasse
                        : p.Fin() <= debut ? FinAvantDebut
                                           : nullptr;
    if (refus) {
        // The armed start stays, and its fields show it again.
        remettre(p.DateEdit1, p.RxSpinEdit1, p.RxSpinEdit2, p.RxSpinEdit3, p.Alarme());
        signalerErreur(refus);
        return;
    }
    // Arms again with the new time, and the status text is then taken from the alarm, not from the
    // fields.
    p.ArmerAlarme(debut, [this] { return lancerEnregistrement(); });
    texteDisque = "Début à " + p.TexteAlarme();
    dessinerBarreEtat();
}

// The counterpart for the end, live only in ecCaptureProgrammee. It compares the end with the
// present alone, not with the start fields.
void TCaptureForm::ProgrammerFrame1FinChange() {
    if (etatCapture != ecCaptureProgrammee)
        return;
    TProgrammerFrame& p = *ProgrammerFrame1;
    const rtl::TDateTime fin = p.Fin();
    if (rtl::Now() >= fin) {
        // Alarme() still holds the time armed before this edit, so the end fields return to it and
        // the capture keeps its former end.
        remettre(p.DateEdit2, p.RxSpinEdit4, p.RxSpinEdit5, p.RxSpinEdit6, p.Alarme());
        signalerErreur(FinDepassee);
        return;
    }
    p.ArmerAlarme(fin, [this] { return stopperEnregistrement(); });
    texteMode = "Capture jusqu'à " + p.TexteAlarme();
    texteModeRouge.clear();
    dessinerBarreEtat();
}
