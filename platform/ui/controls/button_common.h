// Internal: what the BUTTON, STATIC, EDIT and rich edit classes share: their
// procedures, the parent's colours, notifications, fonts and per-window state.
#pragma once

#include <map>
#include <memory>

#include "win/user.h"

namespace vlx::controls {

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT RichEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

DWORD Style(HWND hwnd);
// WM_COMMAND (id, code) sent to the parent; nothing for a top-level.
void Notify(HWND hwnd, WORD code);
// Asks the parent with msg (WM_CTLCOLORBTN, ...) for the DC's colours and
// the brush; the default procedure's answer when the parent gives no brush.
HBRUSH ParentColours(HWND hwnd, HDC dc, UINT msg);
// Selects the control's font (WM_GETFONT, else the system font) into dc.
void SelectControlFont(HWND hwnd, HDC dc);
// An icon's or bitmap's size, and the image drawn at (x, y) in it.
SIZE ImageSize(HANDLE image, UINT type);
void DrawImage(HDC dc, HANDLE image, UINT type, int x, int y);
// The image as DrawState draws it disabled: its shape embossed in the
// highlight and shadow colours.
void DrawImageDisabled(HDC dc, HANDLE image, UINT type, int x, int y);
// Paints at once: invalidate, then paint before returning.
void RepaintNow(HWND hwnd);

// Each window's state, made at WM_NCCREATE and dropped at WM_NCDESTROY.
// Handlers hold a reference, so a notification whose receiver destroys the
// control leaves the state alive until the handler returns.
template <class T>
class StateTable {
 public:
  std::shared_ptr<T> Get(HWND h) {
    auto it = map_.find(h);
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Ensure(HWND h) {
    auto& p = map_[h];
    if (!p) p = std::make_shared<T>();
    return p;
  }
  void Drop(HWND h) { map_.erase(h); }

 private:
  std::map<HWND, std::shared_ptr<T>> map_;
};

}  // namespace vlx::controls
