// What every system control shares, and the registration of their classes
// as system classes (by the class table's first use).
#include "control_kit.h"

#include <vector>

#include "combo_list.h"
#include "default_button.h"

namespace vlx::controls {

namespace {

void Register(const wchar_t* name, WNDPROC proc, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

// The scroll bar control is the window core's own (its bar is the core's).
void RegisterClasses() {
  Register(WC_BUTTONW, ButtonProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
  Register(WC_STATICW, StaticProc, CS_DBLCLKS);
  Register(WC_EDITW, EditProc, CS_DBLCLKS);
  Register(RICHEDIT_CLASSW, RichEditProc, CS_DBLCLKS);
  Register(WC_LISTBOXW, ListBoxProc, CS_DBLCLKS);
  Register(VLX_COMBOLBOX_CLASS, ListBoxProc, CS_DBLCLKS | CS_SAVEBITS);
  Register(WC_COMBOBOXW, ComboBoxProc, CS_DBLCLKS);
  Register(MONTHCAL_CLASSW, MonthCalProc, 0);
}

namespace {
DefaultFollowsFocusFn g_defaultFollowsFocus = nullptr;
}  // namespace

void LendDefaultFollowsFocus(DefaultFollowsFocusFn follow) { g_defaultFollowsFocus = follow; }

void DefaultFollowsFocus(HWND button, HWND focus) {
  if (g_defaultFollowsFocus) g_defaultFollowsFocus(button, focus);
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

void Notify(HWND to, HWND control, WORD code) {
  if (to)
    SendMessageW(to, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
}

void NotifyParent(HWND control, WORD code) { Notify(ColourParent(control), control, code); }

HWND ColourParent(HWND control) { return (Style(control) & WS_CHILD) ? GetParent(control) : nullptr; }

HBRUSH AskColours(HWND ask, HWND control, HDC dc, UINT msg) {
  if (!ask) ask = control;
  const auto dcArg = reinterpret_cast<WPARAM>(dc);
  const auto controlArg = reinterpret_cast<LPARAM>(control);
  SetBkMode(dc, OPAQUE);
  auto fallback = reinterpret_cast<HBRUSH>(DefWindowProcW(ask, msg, dcArg, controlArg));
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(ask, msg, dcArg, controlArg));
  return brush && GetObjectType(brush) == OBJ_BRUSH ? brush : fallback;
}

HFONT ControlFont(HWND h, int stockFont) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  return font ? font : static_cast<HFONT>(GetStockObject(stockFont));
}

int LineHeight(HWND h, int stockFont) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h, stockFont));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return tm.tmHeight > 0 ? tm.tmHeight : 16;
}

SIZE ImageSize(HANDLE image, UINT type) {
  SIZE s{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  BITMAP bm{};
  if (type == IMAGE_BITMAP) {
    if (GetObjectW(static_cast<HGDIOBJ>(image), sizeof bm, &bm)) s = SIZE{bm.bmWidth, bm.bmHeight};
    return s;
  }
  ICONINFO ii{};
  if (GetIconInfo(static_cast<HICON>(image), &ii)) {
    if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof bm, &bm)) s = SIZE{bm.bmWidth, bm.bmHeight};
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
  }
  return s;
}

void DrawImage(HDC dc, HANDLE image, UINT type, int x, int y) {
  const SIZE sz = ImageSize(image, type);
  if (type == IMAGE_ICON) {
    DrawIconEx(dc, x, y, static_cast<HICON>(image), sz.cx, sz.cy, 0, nullptr, DI_NORMAL);
    return;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, static_cast<HGDIOBJ>(image));
  BitBlt(dc, x, y, sz.cx, sz.cy, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

void DrawImageDisabled(HDC dc, HANDLE image, UINT type, int x, int y) {
  // The disabled look of DrawState: the image's shape (every pixel that is
  // not white once drawn on white), embossed: once in the highlight colour
  // one pixel down and right, then in the shadow colour in place.
  const SIZE sz = ImageSize(image, type);
  if (sz.cx <= 0 || sz.cy <= 0) return;
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP canvas = CreateCompatibleBitmap(dc, sz.cx, sz.cy);
  HGDIOBJ old = SelectObject(mem, canvas);
  const RECT all{0, 0, sz.cx, sz.cy};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawImage(mem, image, type, 0, 0);
  std::vector<POINT> shape;
  for (int py = 0; py < sz.cy; ++py)
    for (int px = 0; px < sz.cx; ++px)
      if (GetPixel(mem, px, py) != RGB(255, 255, 255)) shape.push_back(POINT{px, py});
  SelectObject(mem, old);
  DeleteObject(canvas);
  DeleteDC(mem);
  for (const POINT& p : shape) SetPixel(dc, x + p.x + 1, y + p.y + 1, GetSysColor(COLOR_3DHILIGHT));
  for (const POINT& p : shape) SetPixel(dc, x + p.x, y + p.y, GetSysColor(COLOR_3DSHADOW));
}

void RepaintNow(HWND hwnd) {
  if (!IsWindowVisible(hwnd)) return;
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
}

}  // namespace vlx::controls
