// The window layer's hooks for tests and benchmarks, never for product code
// (the one-way check at configure time refuses it anywhere else): a manual
// clock, what to do when a loop would wait on it, what the offscreen screen
// shows, and input made up without a screen. Tests reach them through the
// test support (vlxtest/ui.h).
#pragma once

#include <functional>
#include <string>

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

// Input in screen coordinates straight into the one input path (capture,
// regions, hit testing, disabled windows, activation, focus), as the window
// core applies what a screen reports. It skips the screen's report queue, so
// it keeps none of its order (a report waiting behind input not taken yet):
// for tests and benchmarks on a screen that reports nothing of its own.
void InjectPointerMove(POINT screen);
void InjectButton(Button b, bool down, POINT screen);
// notches: positive away from the user (WHEEL_DELTA each).
void InjectWheel(int notches, POINT screen);
// text: what the key types (TranslateMessage's WM_CHAR); empty: the usual
// text of the key for the keys held.
void InjectKey(int vk, bool down, const std::wstring& text = {});

// The shape the offscreen screen shows now.
CursorShape ScreenCursor();
// One window as it stands in its back buffer (a new bitmap the caller deletes).
HBITMAP SnapshotWindow(HWND hwnd);

}  // namespace vlx::ui
