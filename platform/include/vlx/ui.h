// The window layer's own calls beside its Win32-shaped interface (win/user.h):
// the clock of timers, nested loops, the cursor's shape, pictures of the
// screen and of the X display, and the desktop bus client. Hooks only tests
// and benchmarks use (input made up without a screen among them) are in
// vlx/ui_testing.h, which product code never includes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/user.h"

namespace vlx::ui {

// The clock of timers, message times and GetTickCount: the real monotonic
// tick count, or a manual one that tests move (vlx/ui_testing.h).
ULONGLONG Now();

// TRUE while the innermost window procedure call was made by
// DispatchMessage (a posted message), FALSE for a sent one.
bool InPostedMessage();

// Runs a nested loop on the UI thread until done() is true or WM_QUIT
// arrives; a WM_QUIT taken is posted again before returning false, so the
// outer loop ends too. filter (when set) sees every message first and
// returns true when it handled it.
bool RunNestedLoop(const char* name, const std::function<bool()>& done,
                   const std::function<bool(MSG&)>& filter = {});

// Size of the screen: the display's, or offscreen VLX_UI_SCREEN
// ("WIDTHxHEIGHT", default 1280x1024).
SIZE ScreenSize();

// The pointer's buttons, as a screen reports them.
enum class Button { Left, Right, Middle };

// The cursor's shape as a backend shows it (None: hidden by ShowCursor).
enum class CursorShape {
  None, Arrow, IBeam, Wait, Cross, UpArrow, SizeNWSE, SizeNESW, SizeWE, SizeNS, SizeAll, No, Hand, AppStarting
};

// The whole screen composed from the visible top-levels (a new bitmap the
// caller deletes).
HBITMAP SnapshotScreen();
// The X display's root window as it is now (DISPLAY, whatever the backend):
// rows of 0x00RRGGBB pixels; false with *why when it cannot be reached.
bool GrabDisplay(int* width, int* height, std::vector<uint32_t>* pixels, std::string* why);

// Asks UI process pid of this machine folder over its desktop bus socket:
// "tree" (its windows, one a line) or "snap" (a PNG of its top-levels).
// False with *error when it cannot be reached, is another user's (not of
// the machine group), refuses or does not answer in time.
bool AskUiProcess(DWORD pid, const std::string& request, std::string* answer, std::string* error,
                  DWORD timeoutMs = 5000);

}  // namespace vlx::ui
