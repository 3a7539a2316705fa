// The alarm compares seconds of the day read from the runtime clock, so a fake clock
// drives it in tests. Midnight brings the time of day back before the alarm, which
// arms the next day's ring.
#include "platform/vcl/RxClock.h"

#include "platform/rtl/DateTime.h"

#include <algorithm>

namespace vcl {

TRxClock::TRxClock(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    timer_.setInterval(RefreshMilliseconds);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
    timer_.start();
    Refresh();
}

void TRxClock::SetAlarmEnabled(bool enabled) {
    alarmEnabled_ = enabled;
    rearm();
}

void TRxClock::SetAlarmTime(int hour, int minute, int second) {
    alarmSeconds_ =
        std::clamp(hour, 0, 23) * 3600 + std::clamp(minute, 0, 59) * 60 + std::clamp(second, 0, 59);
    rearm();
}

void TRxClock::SetDisplayFormat(const std::string& format) {
    format_ = format;
    Refresh();
}

int TRxClock::secondsOfDayNow() const {
    uint16_t h, m, s, ms;
    rtl::DecodeTime(rtl::Now(), h, m, s, ms);
    return h * 3600 + m * 60 + s;
}

void TRxClock::rearm() {
    // Setting the alarm already reached does not ring until the next crossing.
    wasBefore_ = secondsOfDayNow() < alarmSeconds_;
}

void TRxClock::Refresh() {
    const rtl::TDateTime now = rtl::Now();
    setText(QString::fromStdString(rtl::FormatDateTime(format_, now)));
    uint16_t h, m, s, ms;
    rtl::DecodeTime(now, h, m, s, ms);
    const bool before = h * 3600 + m * 60 + s < alarmSeconds_;
    const bool ring = alarmEnabled_ && wasBefore_ && !before;
    wasBefore_ = before;
    if (ring && OnAlarm)
        OnAlarm();
}

} // namespace vcl
