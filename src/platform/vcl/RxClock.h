// A clock label with an alarm on a time of day. The clock reads the time every 450 ms;
// the alarm rings at a reading within the alarm's minute, at or past its second, when
// the alarm time was ahead (at the last setting of the alarm time or the last reading
// outside that window). It rings once per passage and does not disable itself.
// User-interface thread only: the refresh and the alarm run there.
#pragma once

#include <QLabel>
#include <QTimer>

#include <functional>
#include <string>

namespace vcl {

class TRxClock : public QLabel {
public:
    static constexpr int RefreshMilliseconds = 450;

    explicit TRxClock(QWidget* parent = nullptr);

    bool AlarmEnabled() const { return alarmEnabled_; }
    void SetAlarmEnabled(bool enabled) { alarmEnabled_ = enabled; }
    int AlarmHour() const { return alarmSeconds_ / 3600; }
    int AlarmMinute() const { return alarmSeconds_ / 60 % 60; }
    int AlarmSecond() const { return alarmSeconds_ % 60; }
    // Fields out of range are brought back into it. Decides again whether the alarm
    // time is ahead.
    void SetAlarmTime(int hour, int minute, int second);

    // The display format of the time, in the runtime's notation.
    void SetDisplayFormat(const std::string& format);

    std::function<void()> OnAlarm;

    // One refresh: the display and the alarm test. The timer calls it; tests may too.
    void Refresh();

private:
    bool aheadAt(int secondsOfDay) const;

    QTimer timer_;
    std::string format_ = "tt";
    bool alarmEnabled_ = false;
    int alarmSeconds_ = 0;
    bool ahead_ = true; // the alarm time is still to come
};

} // namespace vcl
