// The threaded timer: ticks run on the user-interface thread, a busy thread does not
// pile them up, and a disabled or destroyed timer delivers nothing more.
#include "platform/vcl/ThreadedTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace vcl;

namespace {

// Runs the event loop for about ms milliseconds.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(ThreadedTimer, TicksOnTheUserInterfaceThread) {
    TThreadedTimer timer;
    int ticks = 0;
    bool offThread = false;
    const auto ui = std::this_thread::get_id();
    timer.OnTimer = [&] {
        ++ticks;
        offThread |= std::this_thread::get_id() != ui;
    };
    timer.SetInterval(20);
    spin(80);
    EXPECT_EQ(ticks, 0) << "a timer starts disabled";
    timer.SetEnabled(true);
    QElapsedTimer t;
    t.start();
    while (ticks < 3 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(ticks, 3);
    EXPECT_GE(t.elapsed(), 40);
    EXPECT_FALSE(offThread);

    timer.SetEnabled(false);
    spin(10);
    const int stopped = ticks;
    spin(100);
    EXPECT_EQ(ticks, stopped);
}

TEST(ThreadedTimer, BusyUserInterfaceGetsOneTickNotABacklog) {
    TThreadedTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(5);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the loop does not run
    QCoreApplication::processEvents();
    EXPECT_LE(ticks, 1);
}

TEST(ThreadedTimer, DestroyedWithATickWaitingDeliversNothing) {
    int ticks = 0;
    {
        auto timer = std::make_unique<TThreadedTimer>();
        timer->OnTimer = [&] { ++ticks; };
        timer->SetInterval(1);
        timer->SetEnabled(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    spin(20);
    EXPECT_EQ(ticks, 0);
}
