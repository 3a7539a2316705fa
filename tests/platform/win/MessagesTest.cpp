// Posted messages: delivered in order on the user-interface thread, from any thread,
// and refused when there is no main window.
#include "platform/win/Messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace win;

namespace {

struct Arrived {
    UINT msg;
    WPARAM w;
    LPARAM l;
    std::thread::id thread;
};

// Spins the event loop until n messages have arrived or a few seconds pass.
void waitFor(const std::vector<Arrived>& got, size_t n) {
    QElapsedTimer t;
    t.start();
    while (got.size() < n && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(Messages, RefusedWithoutAMainWindow) {
    SetMainWindow(nullptr, {});
    EXPECT_EQ(MainWindowHandle(), nullptr);
    EXPECT_FALSE(PostMessage(nullptr, WM_USER + 1, 0, 0));
    int dummy;
    EXPECT_FALSE(PostMessage(&dummy, WM_USER + 1, 0, 0));
}

TEST(Messages, ArriveInOrderOnTheUserInterfaceThread) {
    std::vector<Arrived> got;
    auto window = std::make_unique<QObject>();
    SetMainWindow(window.get(), [&](UINT m, WPARAM w, LPARAM l) {
        got.push_back({m, w, l, std::this_thread::get_id()});
    });
    HWND h = MainWindowHandle();
    ASSERT_EQ(h, window.get());

    // Four streaming threads post at once; each one's messages keep their order.
    constexpr int perThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([h, t] {
            for (int i = 0; i < perThread; ++i)
                while (!PostMessage(h, WM_USER + 1 + t, static_cast<WPARAM>(t), i))
                    std::this_thread::yield(); // the queue is bounded
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(got.empty()); // nothing is delivered outside the event loop
    waitFor(got, 4 * perThread);
    ASSERT_EQ(got.size(), 4u * perThread);
    std::vector<LPARAM> next(4, 0);
    for (const Arrived& a : got) {
        EXPECT_EQ(a.thread, std::this_thread::get_id());
        ASSERT_EQ(a.msg, WM_USER + 1 + a.w);
        EXPECT_EQ(a.l, next[a.w]++);
    }

    // Once the window is gone, posting to its handle fails and nothing more arrives.
    window.reset();
    EXPECT_EQ(MainWindowHandle(), nullptr);
    EXPECT_FALSE(PostMessage(h, WM_USER + 2, 0, 0));
}

TEST(Messages, AFullQueueRefusesRatherThanBlocks) {
    std::vector<Arrived> got;
    QObject window;
    SetMainWindow(&window, [&](UINT m, WPARAM w, LPARAM l) { got.push_back({m, w, l, {}}); });
    size_t accepted = 0;
    for (size_t i = 0; i < MessageQueueCapacity + 10; ++i)
        accepted += PostMessage(&window, WM_USER + 3, 1, static_cast<LPARAM>(i)) ? 1 : 0;
    EXPECT_EQ(accepted, MessageQueueCapacity);
    waitFor(got, MessageQueueCapacity);
    EXPECT_EQ(got.size(), MessageQueueCapacity);
    EXPECT_TRUE(PostMessage(&window, WM_USER + 3, 1, 0)); // room again
    SetMainWindow(nullptr, {});
}

TEST(Messages, AHandlerMayReplaceTheMainWindow) {
    std::vector<Arrived> got;
    auto first = std::make_unique<QObject>();
    QObject second;
    auto toSecond = [&](UINT m, WPARAM w, LPARAM l) { got.push_back({m, w, l, {}}); };
    SetMainWindow(first.get(), [&](UINT m, WPARAM w, LPARAM l) {
        got.push_back({m, w, l, {}});
        SetMainWindow(&second, toSecond); // the window closes while its message is handled
        first.reset();
    });
    ASSERT_TRUE(PostMessage(first.get(), WM_USER + 1, 0, 1));
    waitFor(got, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(MainWindowHandle(), &second);
    ASSERT_TRUE(PostMessage(&second, WM_USER + 2, 0, 2));
    waitFor(got, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].l, 2);
    SetMainWindow(nullptr, {});
}
