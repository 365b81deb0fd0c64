#include "lumetra/Lumetra.h"

#include <algorithm>

namespace {

// Registered once, when the library loads.
const UINT g_updateMsg = RegisterWindowMessageW(lumetra::kFrameworkUpdateMsgName);

int Channel(COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

}  // namespace

namespace lumetra {

UINT FrameworkUpdateMsg() { return g_updateMsg; }

COLORREF Lighter(COLORREF c) {
  auto up = [](int v) { return v > 234 ? 255 : v + 20; };
  return RGB(up(Channel(c, 0)), up(Channel(c, 8)), up(Channel(c, 16)));
}

COLORREF Darker(COLORREF c, int step) {
  auto down = [step](int v) { return std::max(0, v - step); };
  return RGB(down(Channel(c, 0)), down(Channel(c, 8)), down(Channel(c, 16)));
}

bool PointerOver(HWND self) {
  POINT p{};
  GetCursorPos(&p);
  RECT r{};
  ::GetWindowRect(self, &r);
  return ::WindowFromPoint(p) == self && PtInRect(&r, p);
}

UINT PolledState(HWND self, bool spacePressed, BOOL& buttonDown) {
  if (spacePressed) return 1;
  if (PointerOver(self)) return buttonDown ? 1 : 2;
  buttonDown = FALSE;
  return 0;
}

void RepaintOnChange(HWND self, UINT state, UINT& previous) {
  if (state != previous) {
    ::InvalidateRect(self, nullptr, FALSE);
    ::UpdateWindow(self);
  }
  previous = state;
}

bool FitOffscreen(CBitmap& bitmap, CDC& screen, CSize size) {
  if (size.cx <= 0 || size.cy <= 0) return false;
  BITMAP bm{};
  if (!bitmap.m_hObject || !bitmap.GetBitmap(&bm) || bm.bmWidth != size.cx || bm.bmHeight != size.cy) {
    bitmap.DeleteObject();
    bitmap.CreateCompatibleBitmap(&screen, size.cx, size.cy);
  }
  return bitmap.m_hObject != nullptr;
}

void PostMouseToParent(HWND self, UINT msg, UINT flags, POINT point) {
  HWND parent = ::GetParent(self);
  if (!parent) return;
  ::MapWindowPoints(self, parent, &point, 1);
  ::PostMessageW(parent, msg, flags, MAKELPARAM(point.x, point.y));
}

}  // namespace lumetra
