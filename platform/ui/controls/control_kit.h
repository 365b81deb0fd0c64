// Internal: what every system control shares: the class procedures, the
// per-window state and the one wrapper that makes and drops it, the
// notification to the parent, the colour question, the control's font and
// image drawing. Built on the public window and drawing interface only.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "win/commctrl.h"
#include "win/listbox.h"
#include "win/user.h"

namespace vlx::controls {

// Registers the classes below as system classes; the window core's class
// table calls it once, at its first use.
void RegisterClasses();

// Each class's procedure, registered once per process (control_kit.cpp).
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT RichEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT MonthCalProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Each window's state of one control class. The procedure holds a reference
// for the whole message, so a notification whose receiver destroys the
// control leaves the state alive until the handler returns; Get then finds
// none, which is how a handler learns that its window went.
template <class T>
class StateTable {
 public:
  std::shared_ptr<T> Get(HWND h) const {
    auto it = map_.find(h);
    return it == map_.end() ? nullptr : it->second;
  }
  // The state for one message: made at WM_NCCREATE, dropped at WM_NCDESTROY
  // (null then, and for a message before WM_NCCREATE).
  std::shared_ptr<T> For(HWND h, UINT msg) {
    if (msg == WM_NCCREATE) return map_[h] = std::make_shared<T>();
    if (msg == WM_NCDESTROY) {
      map_.erase(h);
      return nullptr;
    }
    return Get(h);
  }

 private:
  std::map<HWND, std::shared_ptr<T>> map_;
};

// The create/destroy wrapper of every control's procedure: handle(state)
// answers each message from WM_NCCREATE on, with the state held; without a
// state (WM_NCDESTROY, or a message before WM_NCCREATE) the default
// procedure answers.
template <class T, class Handler>
LRESULT WithState(StateTable<T>& table, HWND h, UINT msg, WPARAM wp, LPARAM lp, Handler&& handle) {
  const std::shared_ptr<T> state = table.For(h, msg);
  return state ? handle(*state) : DefWindowProcW(h, msg, wp, lp);
}

// A procedure in families of messages: each family answers its own messages
// and nothing for the rest; what no family answers goes to DefWindowProcW.
using Answer = std::optional<LRESULT>;
template <class T>
using MessageFamily = Answer (*)(HWND h, UINT msg, WPARAM wp, LPARAM lp, T* state);

template <class T, size_t N>
LRESULT AnswerByFamily(const MessageFamily<T> (&families)[N], HWND h, UINT msg, WPARAM wp, LPARAM lp, T* state) {
  for (MessageFamily<T> family : families)
    if (Answer answer = family(h, msg, wp, lp, state)) return *answer;
  return DefWindowProcW(h, msg, wp, lp);
}

// WM_PAINT: paint(dc) on the BeginPaint DC (nothing without one).
template <class Painter>
LRESULT PaintMessage(HWND h, Painter&& paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) paint(dc);
  EndPaint(h, &ps);
  return 0;
}

DWORD Style(HWND hwnd);

// WM_COMMAND with the control's id and code to `to` (nothing when null).
void Notify(HWND to, HWND control, WORD code);
// The same to the control's parent; nothing for a top-level.
void NotifyParent(HWND control, WORD code);

// The parent asked for a control's colours; null for a top-level.
HWND ColourParent(HWND control);
// Asks `ask` (null: the control itself) for the control's colours with msg
// (WM_CTLCOLORBTN, WM_CTLCOLORLISTBOX, ...): dc first gets the default
// procedure's colours for msg, opaque, and the answer may change them;
// returns the answer's brush, or the default brush when it gives none.
HBRUSH AskColours(HWND ask, HWND control, HDC dc, UINT msg);

// The control's font (WM_SETFONT), else the stock font its class shows
// (SYSTEM_FONT for buttons, statics and edits; DEFAULT_GUI_FONT for lists,
// combo boxes and the month calendar).
HFONT ControlFont(HWND h, int stockFont);
// Height of a line of text in that font.
int LineHeight(HWND h, int stockFont);

// An icon's or bitmap's size, and the image drawn at (x, y) in it.
SIZE ImageSize(HANDLE image, UINT type);
void DrawImage(HDC dc, HANDLE image, UINT type, int x, int y);
// The image as DrawState draws it disabled: its shape embossed in the
// highlight and shadow colours.
void DrawImageDisabled(HDC dc, HANDLE image, UINT type, int x, int y);
// Paints at once: invalidate, then paint before returning.
void RepaintNow(HWND hwnd);

}  // namespace vlx::controls
