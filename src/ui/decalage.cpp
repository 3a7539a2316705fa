// The time-offset dialog and the offset's text, which the overlay panel shows too.
#include "ui/decalage.h"

#include "platform/vcl/Dialogs.h"
#include "settings/Preferences.h"
#include "ui/ChampsInstant.h"

#include <QGroupBox>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdint>

// Turns two instants, each a date and a time of day, into a signed offset in days and its text.
// The caller sets dateOrigine and dateCorrigee before showing the dialog; the show event copies
// them into the fields, and each change of a corrected field then recomputes decalageJours and the
// caption. Those two dates do not follow the user's edits. OK copies the offset into
// pDecalageHoraire, while Cancel leaves that setting alone. Texts and fields both go through
// secondes, so they round alike.
rtl::TDateTime dateOrigine = 0;
rtl::TDateTime dateCorrigee = 0;
double decalageJours = 0;
// Does not own the dialog: lancerProgramme sets it once the dialog exists and clears it before the
// dialog is freed.
TDecalageForm* DecalageForm = nullptr;

namespace {

// The offset in whole seconds. Beyond 2^53 seconds (far past any calendar date) the
// value is held there, so no conversion overflows.
int64_t secondes(double jours) {
    // Rounding absorbs the small error of day fractions: 5399.9999 seconds count as 5400, not
    // 5399. The finite test comes after the product, since a huge but finite number of days can
    // overflow here.
    const double s = std::round(jours * 86400.0);
    if (!std::isfinite(s))
        return std::isnan(s) ? 0 : s > 0 ? INT64_C(1) << 53 : -(INT64_C(1) << 53);
    return static_cast<int64_t>(std::clamp(s, -9007199254740992.0, 9007199254740992.0));
}

} // namespace

std::string texteDecalage(double jours) {
    const int64_t t = secondes(jours);
    // Each unit is cut from the same total: 93784 seconds are 1 day, 26 hours modulo 24 = 2, 1563
    // minutes modulo 60 = 3, and 4 seconds. Division truncates toward zero, so the fields of a
    // negative total still add up to it.
    return std::to_string(t / 86400) + " jours " + std::to_string(t / 3600 % 24) + "h " +
           std::to_string(t / 60 % 60) + "m " + std::to_string(t % 60) + "s";
}

int heuresDecalage(double jours) {
    const int64_t t = secondes(jours);
    // 26 hours give 2 and -25 hours give -1, so the result stays between -23 and 23.
    return static_cast<int>(t / 3600 % 24);
}

TDecalageForm::TDecalageForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DecalageForm");
    setFixedSize(307, 399);
    gbDecalage = vcl::Placer<QGroupBox>(this, 8, 8, 291, 340, "gbDecalage");

    gbDebut = vcl::Placer<QGroupBox>(gbDecalage, 8, 22, 275, 62, "gbDebut");
    const TChampsInstant debut = placerChampsInstant(gbDebut, 10, 24, 110);
    DateEdit1 = debut.date;
    RxSpinEdit1 = debut.heures;
    RxSpinEdit2 = debut.minutes;
    RxSpinEdit3 = debut.secondes;
    // Disabling the group disables its fields too: the origin is shown but cannot be edited, which
    // is why no change handler is attached to it below.
    gbDebut->setEnabled(false);

    NowBtn = vcl::Placer<QToolButton>(gbDecalage, 124, 92, 40, 28, "NowBtn");
    NowBtn->setText(QStringLiteral("="));

    gbFin = vcl::Placer<QGroupBox>(gbDecalage, 8, 128, 275, 62, "gbFin");
    const TChampsInstant fin = placerChampsInstant(gbFin, 10, 24, 110);
    DateEdit2 = fin.date;
    RxSpinEdit4 = fin.heures;
    RxSpinEdit5 = fin.minutes;
    RxSpinEdit6 = fin.secondes;

    LabResultat = vcl::Placer<vcl::TLabel>(gbDecalage, 8, 210, 275, 30, "LabResultat");
    LabResultat->setAlignment(Qt::AlignCenter);
    bbOK = vcl::Placer<QPushButton>(this, 60, 360, 85, 28, "bbOK");
    bbOK->setText(QStringLiteral("OK"));
    bbOK->setDefault(true);
    bbCancel = vcl::Placer<QPushButton>(this, 162, 360, 85, 28, "bbCancel");
    bbCancel->setText(QStringLiteral("Annuler"));

    DateEdit2->OnChange = [this] { calculerDecalage(); };
    for (vcl::TSpinEdit* s : {RxSpinEdit4, RxSpinEdit5, RxSpinEdit6})
        s->OnChange = [this] { calculerDecalage(); };
    connect(NowBtn, &QToolButton::clicked, this, [this] { NowBtnClick(); });
    connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });
    connect(bbCancel, &QPushButton::clicked, this, [this] { bbCancelClick(); });
    FormCreate();
}

void TDecalageForm::FormCreate() {
    initialiserTextes();
}

void TDecalageForm::initialiserTextes() {
    setWindowTitle(vcl::ToQText("Corriger un décalage horaire"));
    vcl::SetFontFamily(this, "MS Sans Serif");
    gbDecalage->setTitle(vcl::ToQText("Calculer le décalage entre deux instants"));
    NowBtn->setToolTip(
        vcl::ToQText("Met la date et l'heure corrigées égales à celles d'origine.\r\n"
                     "Permet alors d'ajouter facilement un décalage."));
    bbCancel->setToolTip(vcl::ToQText("Fermer cette fenêtre sans modifications"));
    bbOK->setToolTip(vcl::ToQText("Appliquer les modifications et fermer cette fenêtre"));
    LabResultat->SetCaption("LabResultat");
    vcl::SetFontFamily(LabResultat, "Arial");
    LabResultat->setToolTip(vcl::ToQText("Différence entre l'instant corrigé et celui d'origine"));
    gbDebut->setToolTip(vcl::ToQText("Date et heure sur la bande DV"));
    gbDebut->setTitle(vcl::ToQText("Origine"));
    vcl::SetFontFamily(gbDebut, "Arial");
    gbFin->setToolTip(vcl::ToQText("Date et heure corrigés"));
    gbFin->setTitle(vcl::ToQText("Corrigé"));
    vcl::SetFontFamily(gbFin, "Arial");
    for (QWidget* w :
         std::initializer_list<QWidget*>{DateEdit1, RxSpinEdit1, RxSpinEdit2, RxSpinEdit3,
                                         DateEdit2, RxSpinEdit4, RxSpinEdit5, RxSpinEdit6})
        vcl::SetFontFamily(w, "Arial");
}

void TDecalageForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored;
    // only a show made by the program refills the fields.
    if (!event->spontaneous())
        FormActivate();
}

void TDecalageForm::FormActivate() {
    // The day and the time of day of one instant, to the nearest second, both counted
    // from the same floor: an instant before the day 0 (an origin of 0, shifted back) is
    // the day before at 22:30, not that day at 01:30, so the fields add up to it again.
    const auto remplir = [](rtl::TDateTime dt, vcl::TDateEdit* date, vcl::TSpinEdit* h,
                            vcl::TSpinEdit* m, vcl::TSpinEdit* s) {
        const int64_t t = secondes(dt);
        // Rounds down for negative totals: -86400 is day -1 at 00:00:00, and -1 is day -1 with
        // 86399 seconds left, 23:59:59. Since the whole instant was rounded first, 23:59:59.6
        // becomes the next day at 00:00:00 and never a 60th second.
        const int64_t jour = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
        const int64_t duJour = t - jour * 86400;
        h->SetValue(int(duJour / 3600));
        m->SetValue(int(duJour / 60 % 60));
        s->SetValue(int(duJour % 60));
        date->SetDate(double(jour));
    };
    remplir(dateOrigine, DateEdit1, RxSpinEdit1, RxSpinEdit2, RxSpinEdit3);
    remplir(dateCorrigee, DateEdit2, RxSpinEdit4, RxSpinEdit5, RxSpinEdit6);
    // Needed because the origin's fields have no handler, and a handler run during the filling
    // would have seen fields only partly set.
    calculerDecalage();
}

void TDecalageForm::calculerDecalage() {
    const double origine = DateEdit1->Date() + RxSpinEdit1->Value() / 24.0 +
                           RxSpinEdit2->Value() / 1440.0 + RxSpinEdit3->Value() / 86400.0;
    const double corrige = DateEdit2->Date() + RxSpinEdit4->Value() / 24.0 +
                           RxSpinEdit5->Value() / 1440.0 + RxSpinEdit6->Value() / 86400.0;
    // Stored at each calculation, before any OK, so after a cancel it holds the last difference
    // shown and not the setting's value.
    decalageJours = corrige - origine;
    LabResultat->SetCaption(texteDecalage(decalageJours));
}

void TDecalageForm::NowBtnClick() {
    // Whatever was typed in the corrected fields is lost: both groups are refilled from the origin
    // and the offset becomes zero.
    dateCorrigee = dateOrigine;
    FormActivate();
}

void TDecalageForm::bbOKClick() {
    // Written before the dialog ends, so the setting is already in place when ShowModal returns to
    // its caller.
    pDecalageHoraire->Value = decalageJours;
    done(vcl::mrOk);
}

void TDecalageForm::bbCancelClick() {
    done(vcl::mrCancel);
}

int TDecalageForm::ShowModal() {
    // A named local, so that it lives until exec returns; an unnamed temporary would be destroyed
    // before the dialog opened.
    const vcl::TKeyboardBack clavier(parentWidget());
    return exec();
}
