// The scheduling panel: the start and end of a scheduled recording, each a date and a
// time of day, the computer's clock, the button that copies the start into the end and
// the schedule button. Its alarm holds a whole date and time: it rings once, at the first
// check that finds the clock at or past it, so a suspend, a step of the clock or a busy
// window delays a ring but never skips it, and a start tomorrow never rings today.
// User-interface thread only: the checks run on a timer of that thread.
#pragma once

#include "platform/rtl/DateTime.h"
#include "platform/vcl/RxClock.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/ToolEdit.h"
#include "ui/Panneau.h"

#include <QTimer>

#include <functional>
#include <string>

class QGroupBox;
class QToolButton;

class TProgrammerFrame : public TPanneauFrame {
public:
    explicit TProgrammerFrame(QWidget* parent = nullptr);

    // Outside a schedule, the start is prefilled one minute ahead and the end 31 minutes
    // ahead, on the minute; an armed or running schedule keeps its fields.
    void Afficher() override;
    void initialiserTextes() override;

    // The start and the end as the fields give them.
    rtl::TDateTime Debut() const;
    rtl::TDateTime Fin() const;
    // The start fields copied into the end fields.
    void NowBtnClick();

    // --- the alarm
    void ArmerAlarme(rtl::TDateTime quand, std::function<bool()> handler);
    void DesarmerAlarme();
    bool AlarmeArmee() const { return armee_; }
    rtl::TDateTime Alarme() const { return alarme_; }
    // The alarm's time of day, "hh:nn:ss".
    std::string TexteAlarme() const;
    // One check of the alarm against the clock: rings when armed and due. A handler that
    // answers false could not act now (a command was under way): the alarm stays armed
    // and rings again at the next check. The timer calls it; tests may too.
    void VerifierAlarme();

    QGroupBox* gbProgrammer;
    vcl::TRxClock* RxClock2;
    QGroupBox* gbDebut;
    vcl::TDateEdit* DateEdit1;
    vcl::TSpinEdit* RxSpinEdit1; // hour
    vcl::TSpinEdit* RxSpinEdit2; // minute
    vcl::TSpinEdit* RxSpinEdit3; // second
    QGroupBox* gbFin;
    vcl::TDateEdit* DateEdit2;
    vcl::TSpinEdit* RxSpinEdit4;
    vcl::TSpinEdit* RxSpinEdit5;
    vcl::TSpinEdit* RxSpinEdit6;
    QToolButton* NowBtn;
    QToolButton* ProgBtn;

    static constexpr int IntervalleVerification = vcl::TRxClock::RefreshMilliseconds;

private:
    QTimer verification_;
    bool armee_ = false;
    rtl::TDateTime alarme_ = 0;
    std::function<bool()> surAlarme_;
};
