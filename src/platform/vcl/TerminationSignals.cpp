// The self-pipe pattern: the signal handler only writes one byte (write is
// async-signal-safe and the pipe never blocks it); a socket notifier on the read end
// runs the callback in the event loop.
#include "platform/vcl/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace vcl {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct State {
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> callback;
};

State& state() {
    static State s;
    return s;
}

extern "C" void onSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a pending request: losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void drain() {
    unsigned char buf[64];
    ssize_t n;
    int count = 0;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0)
        count += static_cast<int>(n);
    // A copy: the callback may remove the handler.
    const std::function<void()> callback = state().callback;
    for (int i = 0; i < count && callback; ++i)
        callback();
}

} // namespace

void InstallTerminationHandler(std::function<void()> onTerminate) {
    State& s = state();
    s.callback = std::move(onTerminate);
    if (g_pipe[0] < 0) {
        if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
    }
    if (!s.notifier) {
        s.notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
        QObject::connect(s.notifier.get(), &QSocketNotifier::activated, s.notifier.get(),
                         [] { drain(); });
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

void RemoveTerminationHandler() {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGXFSZ, SIG_DFL);
    State& s = state();
    s.notifier.reset();
    s.callback = nullptr;
}

} // namespace vcl
