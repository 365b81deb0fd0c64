// The helpers every control shares: colour arithmetic, hover polling, the
// off-screen bitmap and the framework update message's id.
#include "lumetra/Lumetra.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Picks one 8-bit channel out of a COLORREF, which holds red in bits 0-7, green in bits 8-15 and
// blue in bits 16-23, so shifts 0, 8 and 16 give red, green and blue.
int Channel(COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

}  // namespace

namespace lumetra {

// Registered at the first call, so that loading the library touches nothing
// of the machine (the message table is a file of the machine folder).
UINT FrameworkUpdateMsg() {
  // The static local is set once, on the first call, and reused after that. The same name yields
  // the same id in every process, so windows elsewhere that register the name receive a matching
  // message.
  static const UINT id = RegisterWindowMessageW(kFrameworkUpdateMsgName);
  return id;
}

COLORREF Lighter(COLORREF c) {
  // Adds 20 to each channel and saturates anything above 234 at 255, so the result never leaves
  // the byte. For example, 100 becomes 120 and 240 becomes 255.
  auto up = [](int v) { return v > 234 ? 255 : v + 20; };
  return RGB(up(Channel(c, 0)), up(Channel(c, 8)), up(Channel(c, 16)));
}

COLORREF Darker(COLORREF c, int step) {
  // Subtracts step from each channel and stops at 0. For example, with step 30 a channel of 20
  // becomes 0.
  auto down = [step](int v) { return std::max(0, v - step); };
  return RGB(down(Channel(c, 0)), down(Channel(c, 8)), down(Channel(c, 16)));
}

bool Shows(COLORREF colour, COLORREF under) {
  int most = 0;
  // Keeps the largest absolute difference over the three channels. (200,200,200) on (170,170,170)
  // differs by only 30, so it does not count as showing.
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(Channel(colour, shift) - Channel(under, shift)));
  return most >= 48;
}

COLORREF Legible(COLORREF wanted, COLORREF under, COLORREF instead) {
  if (Shows(wanted, under)) return wanted;
  if (Shows(instead, under)) return instead;
  // Rough brightness of the background, weighted 3:6:1 for red, green and blue. The maximum is
  // 2550, so 1280 sits just above half. White scores 2550 and gets black text; black scores 0 and
  // gets white text.
  const int light = Channel(under, 0) * 3 + Channel(under, 8) * 6 + Channel(under, 16);
  return light > 1280 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

double ContrastRatio(COLORREF a, COLORREF b) {
  auto luminance = [](COLORREF c) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double v = Channel(c, 8 * i) / 255.0;
      // Linearises the channel with the sRGB curve before weighting it. Index i uses shift 8*i, so
      // the weights apply to red, green and blue in that order.
      sum += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a), lb = luminance(b);
  // The ratio does not depend on argument order and runs from 1 for equal colours to 21 for black
  // against white: (1 + 0.05) / (0 + 0.05).
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

COLORREF Mix(COLORREF a, COLORREF b) {
  // Averages each channel with integer division, so 255 and 0 give 127.
  auto half = [&](int shift) { return (Channel(a, shift) + Channel(b, shift)) / 2; };
  return RGB(half(0), half(8), half(16));
}

bool PointerOver(HWND self) {
  POINT p{};
  GetCursorPos(&p);
  RECT r{};
  ::GetWindowRect(self, &r);
  // WindowFromPoint returns the topmost window under the cursor, so a child or an overlapping
  // window makes this false even when the point lies inside self's rectangle.
  return ::WindowFromPoint(p) == self && PtInRect(&r, p);
}

void RepaintOnChange(HWND self, UINT state, UINT& previous) {
  if (state != previous) {
    ::InvalidateRect(self, nullptr, FALSE);
    ::UpdateWindow(self);
  }
  // The stored state is updated on every call, so the next call compares against it. UpdateWindow
  // makes the repaint happen before this returns.
  previous = state;
}

bool FitOffscreen(CBitmap& bitmap, CDC& screen, CSize size) {
  // An empty or negative size leaves the bitmap untouched and reports failure.
  if (size.cx <= 0 || size.cy <= 0) return false;
  BITMAP bm{};
  // The existing bitmap is reused when its size already matches. Otherwise it is replaced by one
  // compatible with the screen DC. The return value reports whether a bitmap exists afterwards,
  // since creation can fail.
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
