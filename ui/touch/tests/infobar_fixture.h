// Helpers of the information bar's tests: a window's client area as an
// image, and a count of the paints a window gets.
#pragma once

#include <map>

#include "touch_fixture.h"
#include "vlxtest/image.h"

namespace vlxtest {

// The client area of a window as it is on the screen now.
inline vlxtest::Image ClientImage(CWnd& w) {
  vlxtest::Image shot = vlxtest::ScreenImage();
  CRect r;
  w.GetClientRect(&r);
  CPoint o(0, 0);
  w.ClientToScreen(&o);
  std::vector<uint32_t> px;
  for (int y = 0; y < r.Height(); ++y)
    for (int x = 0; x < r.Width(); ++x) {
      COLORREF c = shot.At(o.x + x, o.y + y);
      px.push_back(0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    }
  return vlxtest::Image(r.Width(), r.Height(), px);
}

// Counts WM_PAINT of the windows it watches, by replacing their procedures.
class PaintCounter {
 public:
  explicit PaintCounter(std::initializer_list<HWND> windows) {
    for (HWND h : windows) {
      Watched()[h] = {reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC)), 0};
      SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
    }
  }
  ~PaintCounter() {
    for (auto& [h, w] : Watched())
      if (IsWindow(h)) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(w.old));
    Watched().clear();
  }
  int Paints(HWND h) const { return Watched()[h].paints; }

 private:
  struct Watch {
    WNDPROC old;
    int paints;
  };
  static std::map<HWND, Watch>& Watched() {
    static std::map<HWND, Watch> m;
    return m;
  }
  static LRESULT Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    Watch& w = Watched()[h];
    if (msg == WM_PAINT) ++w.paints;
    return CallWindowProcW(w.old, h, msg, wParam, lParam);
  }
};

}  // namespace vlxtest
