// The scheduling panel's fields, its texts and its date-and-time alarm.
#include "ui/ProgrammerUnit.h"

#include "capture/AVgraph_menus.h"
#include "platform/rtl/Format.h"
#include "settings/Preferences.h"
#include "ui/ChampsInstant.h"

#include <QGroupBox>
#include <QToolButton>

#include <cmath>

namespace {

// A field being typed into holds its text apart from its value until the edit is
// finished: what it shows is what the instant is made of.
rtl::TDateTime dateEtHeure(vcl::TDateEdit* d, vcl::TSpinEdit* h, vcl::TSpinEdit* m,
                           vcl::TSpinEdit* s) {
    for (QAbstractSpinBox* champ : std::initializer_list<QAbstractSpinBox*>{d, h, m, s})
        champ->interpretText();
    return d->Date() + rtl::EncodeTime(h->Value(), m->Value(), s->Value(), 0);
}

// The literals are UTF-8 with CR LF line ends; each pair becomes the single line feed that Qt
// breaks lines on.
QString qs(const char* s) {
    QString t = QString::fromUtf8(s);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

// Works on a copy of the widget's own font, so its size stays; the weight is set either way, and a
// call without gras also clears bold.
void police(QWidget* w, const char* famille, bool gras = false) {
    QFont f = w->font();
    f.setFamily(famille);
    f.setBold(gras);
    w->setFont(f);
}

} // namespace

TProgrammerFrame::TProgrammerFrame(QWidget* parent) : TPanneauFrame(parent, "ProgrammerFrame1") {
    gbProgrammer = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400, "gbProgrammer");
    RxClock2 = vcl::Placer<vcl::TRxClock>(gbProgrammer, 60, 22, 154, 30, "RxClock2");
    gbDebut = vcl::Placer<QGroupBox>(gbProgrammer, 6, 60, 262, 56, "gbDebut");
    const char* const debut[] = {"DateEdit1", "RxSpinEdit1", "RxSpinEdit2", "RxSpinEdit3"};
    const TChampsInstant d = placerChampsInstant(gbDebut, 8, 22, 100, debut);
    DateEdit1 = d.date;
    RxSpinEdit1 = d.heures;
    RxSpinEdit2 = d.minutes;
    RxSpinEdit3 = d.secondes;
    gbFin = vcl::Placer<QGroupBox>(gbProgrammer, 6, 150, 262, 56, "gbFin");
    const char* const fin[] = {"DateEdit2", "RxSpinEdit4", "RxSpinEdit5", "RxSpinEdit6"};
    const TChampsInstant f = placerChampsInstant(gbFin, 8, 22, 100, fin);
    DateEdit2 = f.date;
    RxSpinEdit4 = f.heures;
    RxSpinEdit5 = f.minutes;
    RxSpinEdit6 = f.secondes;
    // An armed time is checked against the clock at each change: a time being typed
    // changes once, when its edit is finished (Enter, or the field left), not at each
    // digit, through which it passes times that are not wanted. The arrows change it
    // at once.
    for (QAbstractSpinBox* champ :
         std::initializer_list<QAbstractSpinBox*>{DateEdit1, RxSpinEdit1, RxSpinEdit2, RxSpinEdit3,
                                                  DateEdit2, RxSpinEdit4, RxSpinEdit5, RxSpinEdit6})
        champ->setKeyboardTracking(false);
    // Between the two groups, under the start's seconds.
    NowBtn = vcl::Placer<QToolButton>(gbProgrammer, 236, 120, 26, 26, "NowBtn");
    NowBtn->setText(QStringLiteral("="));
    QObject::connect(NowBtn, &QToolButton::clicked, this, [this] { NowBtnClick(); });
    ProgBtn = vcl::Placer<QToolButton>(gbProgrammer, 87, 218, 100, 30, "ProgBtn");
    ProgBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    verification_.setInterval(IntervalleVerification);
    QObject::connect(&verification_, &QTimer::timeout, this, [this] { VerifierAlarme(); });
}

void TProgrammerFrame::initialiserTextes() {
    gbProgrammer->setTitle(qs("Programmer (Alt+P)"));
    RxClock2->setToolTip(qs("heure actuelle sur l'ordinateur"));
    police(RxClock2, "Rockwell", true);
    gbDebut->setTitle(qs("Début"));
    gbDebut->setToolTip(qs("Date et heure du début de l'enregistrement"));
    gbFin->setTitle(qs("Fin"));
    gbFin->setToolTip(qs("Date et heure de fin d'enregistrement"));
    NowBtn->setToolTip(qs("Met la date et l'heure de fin égale à celle de début.\r\n"
                          "Permet alors d'ajouter facilement 2heures etc..."));
    for (QWidget* w : std::initializer_list<QWidget*>{gbDebut, gbFin, DateEdit1, DateEdit2,
                                                      RxSpinEdit1, RxSpinEdit2, RxSpinEdit3,
                                                      RxSpinEdit4, RxSpinEdit5, RxSpinEdit6})
        police(w, "Arial");
}

void TProgrammerFrame::Afficher() {
    // In these two states the fields describe the schedule in force, and Debut and Fin would
    // return other times if they were refilled.
    if (etatCapture != ecProgrammation && etatCapture != ecCaptureProgrammee) {
        // The clock is read once, so both prefilled times come from the same instant and lie
        // exactly 30 minutes apart.
        const rtl::TDateTime maintenant = rtl::Now();
        // The sum carries over midnight: at 23:45:20 the start becomes 23:46:00 today and the end
        // 00:16:00 tomorrow, each date being taken from its own sum.
        const rtl::TDateTime debut = maintenant + rtl::EncodeTime(0, 1, 0, 0);
        const rtl::TDateTime fin = maintenant + rtl::EncodeTime(0, 31, 0, 0);
        uint16_t h, m, s, ms;
        DateEdit1->SetDate(debut);
        rtl::DecodeTime(debut, h, m, s, ms);
        RxSpinEdit1->SetValue(h);
        RxSpinEdit2->SetValue(m);
        // The seconds are dropped, not rounded, so the start lies at most one minute ahead: 40
        // seconds in the example above.
        RxSpinEdit3->SetValue(0);
        DateEdit2->SetDate(fin);
        rtl::DecodeTime(fin, h, m, s, ms);
        RxSpinEdit4->SetValue(h);
        RxSpinEdit5->SetValue(m);
        RxSpinEdit6->SetValue(0);
    }
    TPanneauFrame::Afficher();
}

rtl::TDateTime TProgrammerFrame::Debut() const {
    return dateEtHeure(DateEdit1, RxSpinEdit1, RxSpinEdit2, RxSpinEdit3);
}

rtl::TDateTime TProgrammerFrame::Fin() const {
    return dateEtHeure(DateEdit2, RxSpinEdit4, RxSpinEdit5, RxSpinEdit6);
}

void TProgrammerFrame::NowBtnClick() {
    DateEdit2->SetDate(DateEdit1->Date());
    RxSpinEdit4->SetValue(RxSpinEdit1->Value());
    RxSpinEdit5->SetValue(RxSpinEdit2->Value());
    RxSpinEdit6->SetValue(RxSpinEdit3->Value());
}

// There is a single alarm: arming again replaces the time and handler of the previous one. A time
// already past is accepted and rings at the next timer tick, not inside this call.
void TProgrammerFrame::ArmerAlarme(rtl::TDateTime quand, std::function<bool()> handler) {
    alarme_ = quand;
    surAlarme_ = std::move(handler);
    armee_ = true;
    verification_.start();
}

// Releases the handler with whatever it captured, but leaves alarme_ alone, so Alarme and
// TexteAlarme still give the last time.
void TProgrammerFrame::DesarmerAlarme() {
    armee_ = false;
    surAlarme_ = nullptr;
    verification_.stop();
}

// A sum stored just under 20:00:00 would decode as 19:59:59; with half a second added it decodes
// as 20:00:00.
std::string TProgrammerFrame::TexteAlarme() const {
    uint16_t h, m, s, ms;
    // To the nearest second: a date-time sum may fall a hair before its second.
    rtl::DecodeTime(alarme_ + 0.5 / 86400.0, h, m, s, ms);
    return rtl::Format("%.2d:%.2d:%.2d", int(h), int(m), int(s));
}

// Both early returns leave the alarm armed and the timer running, so a ring is put off to a later
// tick, not lost. The handler must be moved out before DesarmerAlarme, which clears it.
void TProgrammerFrame::VerifierAlarme() {
    // Half a millisecond of tolerance for the rounding of date-time sums.
    if (!armee_ || rtl::Now() + 0.0005 / 86400.0 < alarme_ || !surAlarme_)
        return;
    // Under an open device settings page the devices are the page's: the alarm rings at
    // the first check after it has closed.
    if (reglagesOuverts())
        return;
    // Disarmed before the handler runs: it may arm the next alarm, or open a box whose
    // event loop comes back here.
    std::function<bool()> handler = std::move(surAlarme_);
    // Kept aside because the handler may arm another alarm and overwrite alarme_.
    const rtl::TDateTime quand = alarme_;
    DesarmerAlarme();
    // On false the old time is armed again; being past, it rings at the next tick. This would
    // replace an alarm the handler had armed itself, so a handler that arms one must answer true.
    if (!handler())
        ArmerAlarme(quand, std::move(handler));
}
