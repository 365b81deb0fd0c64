// Window-layer test helpers: the offscreen screen on a manual clock, an idle
// script that drives nested loops, pumping, and a window that records every
// message it gets.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "vlx/ui_testing.h"
#include "vlxtest/image.h"
#include "win/user.h"

namespace vlxtest {

// One test's screen: the manual clock (starting at startTick), the idle
// script and a stall handler that fails the test naming the waiting loop
// (and throws, so the loop never hangs).
class UiScreen {
 public:
  explicit UiScreen(ULONGLONG startTick = 1000000);
  ~UiScreen();
  UiScreen(const UiScreen&) = delete;
  UiScreen& operator=(const UiScreen&) = delete;
};

// Thrown out of a UI loop that waits with nothing left to do.
struct UiStall {
  std::string loop;
};

using Step = std::function<void()>;
// Queues steps, each run when the UI thread would otherwise wait.
void OnIdle(std::initializer_list<Step> steps);
size_t IdleStepsLeft();
// The loops that ran idle steps, in order (the loop's name per step).
const std::vector<std::string>& IdleLoops();

// A picture of the whole virtual screen now.
Image ScreenImage();

// Moves the manual clock on.
void Advance(ULONGLONG ms);
// Dispatches what the queue holds now (posted, paint, due timers) until it is
// empty; returns how many messages were dispatched.
int Pump();

// The pointer and the keyboard, injected into the input path as a backend
// would deliver them (screen coordinates). They queue messages; Pump or a
// loop takes them.
class Pointer {
 public:
  static void MoveTo(int x, int y);
  static void Down(vlx::ui::Button b = vlx::ui::Button::Left);
  static void Up(vlx::ui::Button b = vlx::ui::Button::Left);
  static void Click(int x, int y, vlx::ui::Button b = vlx::ui::Button::Left);
  static void DoubleClick(int x, int y);
  static void Wheel(int notches);
};

class Keys {
 public:
  static void Down(int vk);
  static void Up(int vk);
  // Each character as a key press and release with that text.
  static void Type(const std::wstring& text);
};

// A window class whose windows keep every message they get.
struct Recorded {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool posted;  // came through DispatchMessage
  DWORD time;   // GetMessageTime for posted messages
};

class RecordingWindow {
 public:
  // A top-level (parent null) or a child with the given id.
  RecordingWindow(DWORD style, const RECT& r, HWND parent = nullptr, int id = 0, DWORD exStyle = 0,
                  UINT classStyle = 0);
  ~RecordingWindow();
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  std::vector<Recorded> messages;
  // Only these ids (all when empty).
  std::vector<UINT> Ids() const;
  std::vector<UINT> Only(std::initializer_list<UINT> which) const;
  void Clear() { messages.clear(); }
  // Answers a message before (in place of) the default procedure; returns
  // true when it answered, with *result.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;
  // Fills the client area with this colour in WM_PAINT (CLR_INVALID: leaves it).
  COLORREF paintColour = CLR_INVALID;

 private:
  static LRESULT Proc(HWND, UINT, WPARAM, LPARAM);
  HWND hwnd_ = nullptr;
};

}  // namespace vlxtest
