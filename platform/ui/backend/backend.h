// The window layer's backend: where top-level windows' back buffers are shown
// and where input comes from. The offscreen backend composes a virtual screen
// in memory; a display backend shows each top-level as a surface of its own.
//
// A display backend reads what it shows from the windows themselves (place,
// size, visibility, z-order, shape, title, icon, role, the active window and
// the capture) whenever the UI thread is about to wait (Sync) and before it
// presents, so the window core needs no call per change.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>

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
// Decided by the window core (user/roles.cpp).
Role RoleOf(HWND top);
// A dialog while its owner is disabled (DialogBox, DoModal).
bool IsModal(HWND top);

class Backend {
 public:
  virtual ~Backend() = default;
  // False when no window can be shown (no display): the first top-level
  // fails. The backend has said why, once.
  virtual bool Usable() { return true; }
  // A back buffer for a top-level, made by the screen where it can show it
  // without copying (memory the display shares); null: the core makes one.
  virtual std::shared_ptr<vlx::gdi::Surface> NewBuffer(HWND, int /*width*/, int /*height*/) { return nullptr; }
  // A top-level's back buffer changed in damage (buffer units; null: all).
  virtual void Present(HWND top, const cairo_region_t* damage) = 0;
  // Brings the screen in line with the window tree; called before the UI
  // thread waits.
  virtual void Sync() {}
  // Reads what the screen sent (input, exposure, moves by others, requests
  // for the clipboard) into the input path without blocking.
  virtual void Dispatch() {}
  // A descriptor that is readable when Dispatch has something to read; -1
  // for none.
  virtual int Descriptor() { return -1; }
  // The screen's size and the part of it windows may use.
  virtual SIZE Screen() = 0;
  virtual RECT WorkArea() = 0;
  // The pointer's shape over this process's windows changed (None: hidden).
  virtual void SetCursorShape(CursorShape) {}
  // The shared clipboard: this process's text is on it now (taken by the
  // process)...
  virtual void OfferClipboardText(const std::u16string&) {}
  // ...and what another program holds there: nullopt when there is no
  // shared clipboard or this process holds it (its own store answers), an
  // empty text when nothing (or nothing readable) is there.
  virtual std::optional<std::u16string> SharedClipboardText() { return std::nullopt; }
};

// The backend chosen by VLX_UI_BACKEND ("offscreen" or "x11"); without it,
// x11 when DISPLAY is set, else none: the first top-level window then ends
// the program (exit code 1) with a line on stderr saying how to run it.
Backend& CurrentBackend();
// The backend once chosen (by the first top-level), else null: a program
// without windows never reaches a display.
Backend* ChosenBackend();

Backend* MakeOffscreen();
// Null when no display can be reached (with the reason in *why).
Backend* MakeX11(std::string* why);

}  // namespace vlx::ui
