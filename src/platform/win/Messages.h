// Window messages posted to the main window. Streaming threads post WM_USER+n
// notices; they arrive, in order, on the user-interface thread at the handler given
// with the main window. Posting never blocks and never allocates: messages go through
// a preallocated ring and a wake-up descriptor that the user-interface thread watches.
#pragma once

#include <cstdint>
#include <functional>

class QObject;

namespace win {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HWND = void*;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_DEVICECHANGE = 0x0219;

// How many posted messages may wait for the user-interface thread; a post to a full
// queue fails.
constexpr size_t MessageQueueCapacity = 4096;

// The current main window's handle, nullptr when none is set.
HWND MainWindowHandle();

// Makes w the main window (call on the user-interface thread, which must run a Qt
// event loop): messages posted to its handle reach handler there. nullptr, or the
// destruction of w, removes it; messages still waiting are then dropped.
void SetMainWindow(QObject* w, std::function<void(UINT, WPARAM, LPARAM)> handler);

// Safe from any thread. False, doing nothing, when h is not the current main window or
// the queue is full.
bool PostMessage(HWND h, UINT msg, WPARAM w, LPARAM l);

} // namespace win
