// Posted window messages: a bounded lock-free ring (one sequence number per cell, so
// several threads may post at once) and an eventfd that wakes the user-interface
// thread, where a socket notifier drains the ring into the main window's handler.
#include "platform/win/Messages.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <sys/eventfd.h>
#include <unistd.h>

namespace win {

namespace {

struct Cell {
    std::atomic<size_t> seq;
    UINT msg;
    WPARAM w;
    LPARAM l;
};

class Ring {
public:
    Ring() {
        for (size_t i = 0; i < MessageQueueCapacity; ++i)
            cells_[i].seq.store(i, std::memory_order_relaxed);
    }

    bool push(UINT msg, WPARAM w, LPARAM l) {
        size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells_[pos % MessageQueueCapacity];
            size_t seq = c.seq.load(std::memory_order_acquire);
            intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    c.msg = msg;
                    c.w = w;
                    c.l = l;
                    c.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // Only the user-interface thread pops.
    bool pop(UINT& msg, WPARAM& w, LPARAM& l) {
        size_t pos = head_.load(std::memory_order_relaxed);
        Cell& c = cells_[pos % MessageQueueCapacity];
        size_t seq = c.seq.load(std::memory_order_acquire);
        if (static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1) < 0)
            return false;
        msg = c.msg;
        w = c.w;
        l = c.l;
        head_.store(pos + 1, std::memory_order_relaxed);
        c.seq.store(pos + MessageQueueCapacity, std::memory_order_release);
        return true;
    }

private:
    std::array<Cell, MessageQueueCapacity> cells_;
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) std::atomic<size_t> head_{0};
};

struct Dispatcher {
    Ring ring;
    int fd = -1;
    std::atomic<void*> window{nullptr};
    QPointer<QObject> owner;
    // One notifier for the whole run, owned by the application object: replacing the
    // main window from inside a handler must not delete the notifier that called it.
    QPointer<QSocketNotifier> notifier;
    QMetaObject::Connection destroyed;
    std::function<void(UINT, WPARAM, LPARAM)> handler;

    Dispatcher() { fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

    void drain() {
        uint64_t count;
        while (::read(fd, &count, sizeof count) > 0) {
        }
        UINT msg;
        WPARAM w;
        LPARAM l;
        while (window.load(std::memory_order_acquire) && ring.pop(msg, w, l)) {
            auto h = handler; // the handler may replace the main window
            if (h)
                h(msg, w, l);
        }
    }

    void discard() {
        UINT msg;
        WPARAM w;
        LPARAM l;
        while (ring.pop(msg, w, l)) {
        }
    }
};

Dispatcher& dispatcher() {
    static Dispatcher d;
    return d;
}

} // namespace

HWND MainWindowHandle() {
    return dispatcher().window.load(std::memory_order_acquire);
}

void SetMainWindow(QObject* w, std::function<void(UINT, WPARAM, LPARAM)> handler) {
    Dispatcher& d = dispatcher();
    d.window.store(nullptr, std::memory_order_release);
    if (d.destroyed)
        QObject::disconnect(d.destroyed);
    d.discard();
    d.handler = nullptr;
    d.owner = w;
    if (!w || d.fd < 0)
        return;
    d.handler = std::move(handler);
    if (!d.notifier) {
        d.notifier = new QSocketNotifier(d.fd, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(d.notifier, &QSocketNotifier::activated, [&d] { d.drain(); });
    }
    d.destroyed = QObject::connect(w, &QObject::destroyed, [] { SetMainWindow(nullptr, {}); });
    d.window.store(w, std::memory_order_release);
}

bool PostMessage(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Dispatcher& d = dispatcher();
    if (!h || h != d.window.load(std::memory_order_acquire))
        return false;
    if (!d.ring.push(msg, w, l))
        return false;
    uint64_t one = 1;
    // A full counter only means a wake-up is already pending.
    [[maybe_unused]] ssize_t n = ::write(d.fd, &one, sizeof one);
    return true;
}

} // namespace win
