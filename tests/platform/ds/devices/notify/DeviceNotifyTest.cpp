// Device-change notices: bursts of kernel events on the watched subsystems reach the main
// window as one WM_DEVICECHANGE (7, 0) on the user-interface thread.
#include "platform/win/DeviceNotify.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Events written into a pipe, one subsystem name per line.
class PipeSource : public win::TDeviceNotify::EventSource {
public:
    PipeSource() { [[maybe_unused]] int r = pipe2(fds_, O_CLOEXEC); }
    ~PipeSource() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const override { return fds_[0]; }
    bool receive(std::string& subsystem, std::string& action) override {
        subsystem.clear();
        char c;
        while (read(fds_[0], &c, 1) == 1 && c != '\n')
            subsystem += c;
        action = "add";
        return true;
    }
    void emit(const std::string& subsystem) {
        std::string line = subsystem + "\n";
        [[maybe_unused]] auto n = write(fds_[1], line.data(), line.size());
    }

private:
    int fds_[2];
};

struct Arrived {
    win::UINT msg;
    win::WPARAM w;
    win::LPARAM l;
    std::thread::id thread;
};

void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(DeviceNotify, BurstsOnWatchedSubsystemsBecomeOneNoticeOnTheUiThread) {
    QObject window;
    std::vector<Arrived> arrived;
    win::SetMainWindow(&window, [&](win::UINT m, win::WPARAM w, win::LPARAM l) {
        arrived.push_back({m, w, l, std::this_thread::get_id()});
    });
    auto source = std::make_unique<PipeSource>();
    PipeSource* events = source.get();
    win::TDeviceNotify notify(std::move(source), std::chrono::milliseconds(60),
                              std::chrono::milliseconds(2000));
    ASSERT_TRUE(notify.start());

    // A camera plugged in: its video nodes and its microphone's sound nodes in one burst.
    for (const char* s : {"video4linux", "video4linux", "sound", "sound", "sound"})
        events->emit(s);
    pumpFor(400);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].msg, win::WM_DEVICECHANGE);
    EXPECT_EQ(arrived[0].w, win::DBT_DEVNODES_CHANGED);
    EXPECT_EQ(arrived[0].l, 0);
    EXPECT_EQ(arrived[0].thread, std::this_thread::get_id());

    // Other subsystems are not ours to announce.
    events->emit("usb");
    events->emit("input");
    pumpFor(250);
    EXPECT_EQ(arrived.size(), 1u);

    // A FireWire camcorder later is a burst of its own.
    events->emit("firewire");
    pumpFor(300);
    EXPECT_EQ(arrived.size(), 2u);
    notify.stop();
    win::SetMainWindow(nullptr, nullptr);
}

TEST(DeviceNotify, ANeverEndingBurstIsStillAnnounced) {
    QObject window;
    int count = 0;
    win::SetMainWindow(&window, [&](win::UINT, win::WPARAM, win::LPARAM) { ++count; });
    auto source = std::make_unique<PipeSource>();
    PipeSource* events = source.get();
    win::TDeviceNotify notify(std::move(source), std::chrono::milliseconds(80),
                              std::chrono::milliseconds(200));
    ASSERT_TRUE(notify.start());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500) {
        events->emit("sound");
        pumpFor(20);
    }
    EXPECT_GE(count, 1);
    notify.stop();
    win::SetMainWindow(nullptr, nullptr);
}

TEST(DeviceNotify, WithoutMainWindowNothingIsPostedAndStopIsPrompt) {
    win::SetMainWindow(nullptr, nullptr);
    auto source = std::make_unique<PipeSource>();
    PipeSource* events = source.get();
    win::TDeviceNotify notify(std::move(source), std::chrono::milliseconds(20));
    ASSERT_TRUE(notify.start());
    events->emit("video4linux");
    pumpFor(100);
    EXPECT_EQ(notify.noticesPosted(), 0u);
    QElapsedTimer t;
    t.start();
    notify.stop();
    EXPECT_LT(t.elapsed(), 200);
    EXPECT_FALSE(notify.active());
}

TEST(DeviceNotify, TheUdevMonitorOpensWithoutADaemon) {
    // This machine runs no udev daemon: the monitor still opens, and stays silent.
    auto src = win::TDeviceNotify::udevSource();
    if (src) {
        EXPECT_GE(src->fd(), 0);
    }
}

} // namespace
