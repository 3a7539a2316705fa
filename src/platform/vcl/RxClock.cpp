// The alarm compares seconds of the day read from the runtime clock, so a fake clock
// drives it in tests. Midnight brings the time of day back before the alarm, which
// prepares the next day's ring.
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

void TRxClock::SetAlarmTime(int hour, int minute, int second) {
    alarmSeconds_ =
        std::clamp(hour, 0, 23) * 3600 + std::clamp(minute, 0, 59) * 60 + std::clamp(second, 0, 59);
    uint16_t h, m, s, ms;
    rtl::DecodeTime(rtl::Now(), h, m, s, ms);
    ahead_ = aheadAt(h * 3600 + m * 60 + s);
}

void TRxClock::SetDisplayFormat(const std::string& format) {
    format_ = format;
    Refresh();
}

bool TRxClock::aheadAt(int secondsOfDay) const {
    // Midnight is ahead of every time of day.
    return alarmSeconds_ == 0 || secondsOfDay < alarmSeconds_;
}

void TRxClock::Refresh() {
    const rtl::TDateTime now = rtl::Now();
    setText(QString::fromStdString(rtl::FormatDateTime(format_, now)));
    uint16_t h, m, s, ms;
    rtl::DecodeTime(now, h, m, s, ms);
    const int t = h * 3600 + m * 60 + s;
    const bool inWindow = t >= alarmSeconds_ && t / 60 == alarmSeconds_ / 60;
    if (!inWindow) {
        ahead_ = aheadAt(t);
        return;
    }
    if (alarmEnabled_ && ahead_) {
        ahead_ = false;
        // A copy: the scheduler points the handler elsewhere from inside it.
        if (const std::function<void()> handler = OnAlarm)
            handler();
    }
}

} // namespace vcl
