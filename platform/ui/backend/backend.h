// The window layer's backend: where top-level windows' back buffers are shown
// and where input comes from. The offscreen backend composes a virtual screen
// in memory; a display backend shows each top-level as a surface of its own.
//
// The two sides meet in plain values only. Outbound, the window core hands a
// display backend what it shows of every top-level (a ScreenState, built
// before the UI thread waits and before a present), so no program code runs
// inside a screen's calls. Inbound, a screen reports what happened on it
// through one door, Report(ScreenEvent): the core queues the reports and
// applies them in order, holding the next one back while input made before
// it is not taken yet, for every screen alike.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlx/ui.h"
#include "win/user.h"

namespace vlx::gdi {
struct Surface;
}

namespace vlx::ui {

// What a top-level is to a screen: a window of its own, a dialog over its
// owner, or a pop-up (menu, drop-down list) placed at an absolute point
// that no window manager moves or decorates.
enum class Role { Normal, Dialog, Popup };

// A top-level's icon as a screen shows it: kIconSize square, rows top to
// bottom, non-premultiplied ARGB.
constexpr int kIconSize = 32;
struct IconPixels {
  std::vector<uint32_t> argb;
};

// One top-level as the window core sees it.
struct TopLevelState {
  HWND hwnd = nullptr;
  RECT rect{};  // on screen
  bool visible = false;
  Role role = Role::Normal;
  bool modal = false;            // a dialog while its owner is disabled
  HWND owner = nullptr;          // the owner's top-level; null: none
  std::wstring title;
  HICON icon = nullptr;          // null: none
  std::shared_ptr<const IconPixels> iconPixels;  // with icon
  bool shaped = false;           // a window region applies...
  std::vector<cairo_rectangle_int_t> shape;      // ...its rectangles, window units
  // How many moves this screen reported for the window the core has taken
  // (see ScreenEvent::Moved); a screen keeps its own idea of the place until
  // the core has caught up.
  uint32_t movesTaken = 0;
};

// Every top-level, topmost first, and what the pointer and keyboard follow.
struct ScreenState {
  std::vector<TopLevelState> tops;
  HWND active = nullptr;
  bool activePopup = false;  // the active window is a pop-up of a loop of its own (a menu)
  HWND captureTop = nullptr;  // the top-level of the window with the capture
  bool buttonHeld = false;
  const TopLevelState* Find(HWND h) const {
    for (const TopLevelState& t : tops)
      if (t.hwnd == h) return &t;
    return nullptr;
  }
};

// What a screen reports. Pointer points are on screen.
struct ScreenEvent {
  enum class Kind {
    PointerMove,   // point; moves in a row count as the last one
    PointerEnter,  // point: came over one of this process's windows
    PointerLeave,  // point: left for another program's window
    Button,        // button, down, point
    Wheel,         // notches (away from the user: positive), point
    Key,           // vk (0: none), down, text (the characters it types)
    PressOutside,  // pressed outside every window while a pop-up of ours held the pointer
    Close,         // window: the user asked to close it (a window manager's close)
    Gone,          // window: destroyed from outside
    Moved,         // window, rect: moved or sized by someone else
    FocusIn,       // window: given the keyboard (by a window manager)
    FocusOut,      // another program took the keyboard
    Shown,         // window: the screen shows it now (it can take the keyboard)
    Resized,       // size, rect: the screen's size or its work area changed
    Lost,          // the screen is gone: the program ends
  };
  Kind kind = Kind::PointerMove;
  HWND window = nullptr;
  POINT point{};
  Button button = Button::Left;
  bool down = false;
  int vk = 0;
  int notches = 0;
  std::wstring text;
  RECT rect{};
  SIZE size{};
};
// The one door: the window core queues it (UI thread only).
void Report(ScreenEvent e);

class Backend {
 public:
  virtual ~Backend() = default;
  // False when no window can be shown (no display): the first top-level
  // fails. The backend has said why, once.
  virtual bool Usable() { return true; }
  // A back buffer for a top-level, made by the screen where it can show it
  // without copying (memory the display shares); null: the core makes one.
  virtual std::shared_ptr<vlx::gdi::Surface> NewBuffer(HWND, int /*width*/, int /*height*/) { return nullptr; }
  // Whether it shows top-levels itself: only then does the core build the
  // states below for it.
  virtual bool ShowsWindows() const { return false; }
  // A top-level's back buffer changed in damage (buffer units; null: all);
  // state is the screen as it is now (it holds top).
  virtual void Present(const ScreenState& /*state*/, HWND /*top*/, const vlx::gdi::Surface& /*buffer*/,
                       const cairo_region_t* /*damage*/) {}
  // Brings the screen in line with the window tree; called before the UI
  // thread waits.
  virtual void Sync(const ScreenState&) {}
  // Reads what the screen sent and reports it (Report) without blocking.
  virtual void Dispatch() {}
  // A descriptor that is readable when Dispatch has something to read; -1
  // for none.
  virtual int Descriptor() { return -1; }
  // The screen's size and the part of it windows may use, as they are when
  // the screen starts (changes are reported: ScreenEvent::Resized).
  virtual SIZE Screen() = 0;
  virtual RECT WorkArea() = 0;
  // The pointer's shape over this process's windows changed (None: hidden).
  virtual void SetCursorShape(CursorShape) {}
  // The shared clipboard: this process's text is on it now (taken by the
  // process)...
  virtual void OfferClipboardText(const std::u16string&) {}
  // ...and what another program holds there, in two steps so the UI thread
  // keeps answering while that program takes its time: AskSharedClipboardText
  // asks (false: there is no shared clipboard, or this process holds it and
  // its own store answers); Dispatch reads the answer, which
  // SharedClipboardAnswer then gives once (nullopt until it came): an empty
  // text when nothing (or nothing readable) is there. After
  // DropSharedClipboardAsk (the asker gave up) a late answer is thrown away.
  virtual bool AskSharedClipboardText() { return false; }
  virtual std::optional<std::u16string> SharedClipboardAnswer() { return std::nullopt; }
  virtual void DropSharedClipboardAsk() {}
};

// The backend chosen by VLX_UI_BACKEND ("offscreen" or "x11"); without it,
// x11 when DISPLAY is set, else none: the first top-level window then ends
// the program (exit code 1) with a line on stderr saying how to run it.
Backend& CurrentBackend();
// The backend once chosen (by the first top-level), else null: a program
// without windows never reaches a display.
Backend* ChosenBackend();

// A program that could not show its windows, or lost the screen they were
// on, never ends with success however its own code ends: an exit code of 0
// becomes 1 (others stay).
void NeverEndWithSuccess();

Backend* MakeOffscreen();
// Null when no display can be reached (with the reason in *why).
Backend* MakeX11(std::string* why);

}  // namespace vlx::ui
