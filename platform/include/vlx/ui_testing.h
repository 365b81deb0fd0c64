// The window layer's hooks for tests, which reach them through the test
// support (vlxtest/ui.h): a manual clock, what to do when a loop would wait
// on it, and what the offscreen screen shows.
#pragma once

#include <functional>

#include "vlx/ui.h"

namespace vlx::ui {

// From UseManualClock on, only Advance moves the clock (Now); UseRealClock
// goes back to the monotonic tick count.
void UseManualClock(ULONGLONG start);
void UseRealClock();
bool ManualClock();
// Moves the manual clock on; timers come due on the next look at the queue.
void Advance(ULONGLONG ms);

// Called when a loop on the UI thread would wait while the manual clock
// runs; loop names the waiting loop ("GetMessage", "WaitMessage",
// "MsgWaitForMultipleObjects", or a nested loop's own name). Returns false
// when it has nothing left to do: the wait then fails through the stall
// handler (by default: a message naming the loop on stderr and abort).
void SetIdleHandler(std::function<bool(const char* loop)> handler);
void SetStallHandler(std::function<void(const char* loop)> handler);

// The shape the offscreen screen shows now.
CursorShape ScreenCursor();
// One window as it stands in its back buffer (a new bitmap the caller deletes).
HBITMAP SnapshotWindow(HWND hwnd);

}  // namespace vlx::ui
