// Termination signals reach the event loop as calls of the handler, one per signal.
#include "platform/vcl/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <gtest/gtest.h>

// Raises SIGTERM, SIGINT and SIGHUP in turn and checks that the count stays put until events are
// processed, then rises by exactly one, with at most two seconds allowed for each. After removal,
// SIGTERM must be back at its default disposition.
TEST(TerminationSignals, EachSignalRunsTheHandlerInTheEventLoop) {
    int calls = 0;
    vcl::InstallTerminationHandler([&] { ++calls; });
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const int before = calls;
        ASSERT_EQ(std::raise(sig), 0);
        EXPECT_EQ(calls, before) << "the handler waits for the event loop";
        QElapsedTimer t;
        t.start();
        while (calls == before && t.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(calls, before + 1) << sig;
    }
    vcl::RemoveTerminationHandler();
    struct sigaction sa = {};
    ::sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}
