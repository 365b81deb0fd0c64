// The STATIC class: text (left, centred, right; '&' prefixes underlined
// unless SS_NOPREFIX), icons and bitmaps, owner-drawn statics; SS_NOTIFY
// statics tell their parent of clicks.
#include <string>

#include "control_kit.h"

namespace vlx::controls {

namespace {

struct StaticState {
  // imageType decides how the image is sized and drawn, and which of STM_GETICON and STM_GETIMAGE
  // returns it.
  HANDLE image = nullptr;
  UINT imageType = IMAGE_ICON;
};

StateTable<StaticState>& States() {
  static StateTable<StaticState> t;
  return t;
}

DWORD Type(HWND hwnd) { return Style(hwnd) & SS_TYPEMASK; }

// Every type but SS_BITMAP loads and keeps its image as an icon.
UINT ImageTypeOf(DWORD type) { return type == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON; }

// Takes the image; an icon or bitmap static fits its size to it unless it
// centres the image.
HANDLE SetImage(HWND hwnd, StaticState& s, HANDLE image, UINT type) {
  // The previous handle is handed back as the result of STM_SETICON and STM_SETIMAGE.
  const HANDLE old = s.image;
  s.image = image;
  s.imageType = type;
  const DWORD kind = Type(hwnd);
  // Clearing the image, centring it, or a non-image static keeps the window's size.
  if (image && (kind == SS_ICON || kind == SS_BITMAP) && !(Style(hwnd) & SS_CENTERIMAGE)) {
    const SIZE sz = ImageSize(image, type);
    SetWindowPos(hwnd, nullptr, 0, 0, sz.cx, sz.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RepaintNow(hwnd);
  return old;
}

// A dialog item's icon names its resource: "#128", a name, or 0xFFFF and the id.
void LoadNamedImage(HWND hwnd, StaticState& s, const CREATESTRUCTW* cs) {
  if (!cs || !cs->lpszName || !cs->lpszName[0]) return;
  const wchar_t* name = cs->lpszName;
  // The 0xFFFF form carries the id in the next unit. "#128" becomes id 128 by base-10 parsing. Any
  // other text is used as the resource name itself.
  if (name[0] == 0xFFFF) name = MAKEINTRESOURCEW(name[1]);
  else if (name[0] == L'#') name = MAKEINTRESOURCEW(static_cast<int>(wcstol(name + 1, nullptr, 10)));
  const UINT type = ImageTypeOf(Type(hwnd));
  HANDLE image = type == IMAGE_ICON ? static_cast<HANDLE>(LoadIconW(cs->hInstance, name))
                                    : static_cast<HANDLE>(LoadBitmapW(cs->hInstance, name));
  // A failed load leaves the static without an image.
  if (image) SetImage(hwnd, s, image, type);
}

UINT TextFormat(DWORD style) {
  UINT f = DT_EXPANDTABS;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: f |= DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: f |= DT_RIGHT | DT_WORDBREAK; break;
    case SS_LEFTNOWORDWRAP:
    case SS_SIMPLE: f |= DT_LEFT | DT_SINGLELINE; break;
    // The default covers SS_LEFT and any other type that reaches text formatting.
    default: f |= DT_LEFT | DT_WORDBREAK;
  }
  if (style & SS_NOPREFIX) f |= DT_NOPREFIX;
  // SS_CENTERIMAGE turns text into one vertically centred line, dropping word breaking.
  if (style & SS_CENTERIMAGE) f = (f & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  // SS_WORDELLIPSIS must match the whole ellipsis field. Any other non-zero value there gets the
  // end ellipsis.
  if ((style & SS_ELLIPSISMASK) == SS_WORDELLIPSIS) f |= DT_WORD_ELLIPSIS;
  else if (style & SS_ELLIPSISMASK) f |= DT_END_ELLIPSIS;
  return f;
}

void Paint(HWND hwnd, HDC dc, const StaticState& s) {
  RECT client;
  GetClientRect(hwnd, &client);
  // Restored at the end, so the font and colours set here, by AskColours and by the parent's
  // answer do not stay on the caller's DC.
  const int saved = SaveDC(dc);
  SelectObject(dc, ControlFont(hwnd, SYSTEM_FONT));
  const DWORD style = Style(hwnd);
  const DWORD type = Type(hwnd);
  // Asked for every type, so the parent's colours are on dc before any drawing. The brush is used
  // only by the image and text branches.
  HBRUSH back = AskColours(ColourParent(hwnd), hwnd, dc, WM_CTLCOLORSTATIC);
  if (type == SS_OWNERDRAW) {
    if (HWND parent = GetParent(hwnd)) {
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_STATIC;
      dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState = IsWindowEnabled(hwnd) ? 0u : ODS_DISABLED;
      dis.hwndItem = hwnd;
      dis.hDC = dc;
      dis.rcItem = client;
      SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    }
  } else if (type == SS_ICON || type == SS_BITMAP) {
    FillRect(dc, &client, back);
    if (s.image) {
      const SIZE sz = ImageSize(s.image, s.imageType);
      int x = 0, y = 0;
      if (style & SS_CENTERIMAGE) {
        // A larger image gets negative offsets and is cut off evenly on both sides.
        x = (client.right - sz.cx) / 2;
        y = (client.bottom - sz.cy) / 2;
      }
      DrawImage(dc, s.image, s.imageType, x, y);
    }
  } else if (type <= SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
    FillRect(dc, &client, back);
    // One extra unit leaves room for the terminator. The string is then cut to the length actually
    // copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    // Disabled text turns grey even if the parent's answer chose another colour.
    if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    RECT r = client;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFormat(style));
  } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME) {
    RECT r = client;
    // A horizontal etch draws only the top edge, a vertical one only the left edge, and a frame
    // all four.
    DrawEdge(dc, &r, EDGE_ETCHED,
             type == SS_ETCHEDHORZ ? BF_TOP : type == SS_ETCHEDVERT ? BF_LEFT : BF_RECT);
  }
  RestoreDC(dc, saved);
}

LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, StaticState& s) {
  switch (msg) {
    case WM_CREATE: {
      const DWORD type = Type(hwnd);
      // Image statics load the image named by their window text as they are created.
      if (type == SS_ICON || type == SS_BITMAP) LoadNamedImage(hwnd, s, reinterpret_cast<CREATESTRUCTW*>(lParam));
      return 0;
    }
    case WM_NCHITTEST:
      // Plain statics let the pointer through to what lies under them.
      if (!(Style(hwnd) & SS_NOTIFY)) return HTTRANSPARENT;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintMessage(hwnd, [&](HDC dc) { Paint(hwnd, dc, s); });
    case WM_SETTEXT: {
      const DWORD type = Type(hwnd);
      // Image statics answer TRUE but store no text, so their resource name is not replaced.
      if (type == SS_ICON || type == SS_BITMAP) return TRUE;
      const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      RepaintNow(hwnd);
      return r;
    }
    case WM_ENABLE:
      RepaintNow(hwnd);
      // Redraws in the new enabled state. Only SS_NOTIFY statics also tell the parent.
      if (Style(hwnd) & SS_NOTIFY) NotifyParent(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
      return 0;
    case WM_LBUTTONDOWN:
      if (Style(hwnd) & SS_NOTIFY) NotifyParent(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (Style(hwnd) & SS_NOTIFY) NotifyParent(hwnd, STN_DBLCLK);
      return 0;
    case STM_SETICON: return reinterpret_cast<LRESULT>(SetImage(hwnd, s, reinterpret_cast<HANDLE>(wParam), IMAGE_ICON));
    case STM_GETICON: {
      return s.imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(s.image) : 0;
    }
    case STM_SETIMAGE:
      // Any other image type, such as cursors, is refused with 0 and the image stays as it was.
      if (wParam != IMAGE_ICON && wParam != IMAGE_BITMAP) return 0;
      return reinterpret_cast<LRESULT>(SetImage(hwnd, s, reinterpret_cast<HANDLE>(lParam), static_cast<UINT>(wParam)));
    case STM_GETIMAGE: {
      // The asked type must match the stored one, or the result is 0.
      return s.imageType == wParam ? reinterpret_cast<LRESULT>(s.image) : 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return WithState(States(), hwnd, msg, wParam, lParam,
                   [&](StaticState& s) { return Handle(hwnd, msg, wParam, lParam, s); });
}

}  // namespace vlx::controls
