// A clock label with an alarm on a time of day. The clock refreshes every 450 ms;
// at each refresh the alarm rings when the time of day has reached the alarm time
// after having been before it. It rings once per crossing and stays armed.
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
    void SetAlarmEnabled(bool enabled);
    int AlarmHour() const { return alarmSeconds_ / 3600; }
    int AlarmMinute() const { return alarmSeconds_ / 60 % 60; }
    int AlarmSecond() const { return alarmSeconds_ % 60; }
    // Fields out of range are brought back into it.
    void SetAlarmTime(int hour, int minute, int second);

    // The display format of the time, in the runtime's notation.
    void SetDisplayFormat(const std::string& format);

    std::function<void()> OnAlarm;

    // One refresh: the display and the alarm test. The timer calls it; tests may too.
    void Refresh();

private:
    int secondsOfDayNow() const;
    void rearm();

    QTimer timer_;
    std::string format_ = "tt";
    bool alarmEnabled_ = false;
    int alarmSeconds_ = 0;
    bool wasBefore_ = false;
};

} // namespace vcl
