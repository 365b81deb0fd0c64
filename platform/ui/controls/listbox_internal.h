// Internal: what the list box, combo box, scroll bar control and month
// calendar share, and their registration as system classes.
#pragma once

#include <memory>

#include "../user/user_internal.h"
#include "win/commctrl.h"
#include "win/listbox.h"

namespace vlx::controls {

// Each class's procedure, registered once per process.
LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT ScrollBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT MonthCalProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// The class of a combo box's pop-up list.
#define VLX_COMBOLBOX_CLASS L"ComboLBox"

// A combo box's pop-up list tells its combo: a notification of the list
// (LBN_SELCHANGE from keys), and the end of a drop: the item chosen, or -1
// (a press outside) or -2 (the capture went elsewhere) for none.
void ComboListNotify(HWND combo, WORD code);
void ComboListDone(HWND combo, int index);

// Asks ask (a control's parent) for the control's colours with msg
// (WM_CTLCOLORLISTBOX, ...): dc first gets the plain defaults (window text on
// the window colour), the answer may change them; returns its brush, or the
// window colour's brush when there is none.
HBRUSH AskColours(HWND ask, HWND control, HDC dc, UINT msg);

// WM_COMMAND with the control's id and notification code to to.
void Notify(HWND to, HWND control, WORD code);

// The control's font (WM_SETFONT), or the system's default GUI font.
HFONT ControlFont(HWND h);
// Height of a line of text in that font.
int LineHeight(HWND h);

// The state a control keeps behind its window (in its first extra bytes):
// attached in WM_NCCREATE, freed in WM_NCDESTROY.
template <class T>
T* State(HWND h) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(h, 0));
}
template <class T>
void AttachState(HWND h, std::unique_ptr<T> state) {
  SetWindowLongPtrW(h, 0, reinterpret_cast<LONG_PTR>(state.release()));
}
template <class T>
void FreeState(HWND h) {
  std::unique_ptr<T> doomed(State<T>(h));
  SetWindowLongPtrW(h, 0, 0);
}

}  // namespace vlx::controls
