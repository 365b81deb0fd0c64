// The BUTTON class: push and default push buttons, check boxes, radio
// buttons, group boxes and owner-drawn buttons, in a plain classic look.
#include <algorithm>
#include <string>

#include "control_kit.h"
#include "default_button.h"

namespace vlx::controls {

namespace {

// Draws the classic button kinds and runs their input from one window procedure. Each window's
// check, pressed, focus, tracking and image state lives in a shared table keyed by handle.
// Messages reach Handle through ButtonProc. Input handlers change state only through SetPushed and
// SetCheck, which redraw through Show. Click turns a finished press into the auto check or radio
// change and then a BN_CLICKED to the parent. Paint chooses a painter by the BS_TYPEMASK type on
// every paint, so BM_SETSTYLE changes the look the next time the button is drawn.
struct ButtonState {
  // Holds BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE once SetCheck has folded the value;
  // BM_GETSTATE ORs it with the pushed and focus bits.
  WPARAM check = BST_UNCHECKED;
  bool pushed = false;    // drawn pressed (BST_PUSHED)
  bool focused = false;
  // Set by a left press and cleared by release, capture loss, disabling or focus loss;
  // WM_MOUSEMOVE and WM_LBUTTONUP do nothing while it is clear.
  bool tracking = false;  // a left press holds the capture
  // Set by a space press made while no mouse press is tracked, so key repeats do not press again
  // and only the matching key-up clicks.
  bool spaceDown = false;
  // Handle from BM_SETIMAGE. Nothing here destroys it, and BM_SETIMAGE hands the replaced one back
  // to the caller.
  HANDLE image = nullptr;
  // Kind of handle in image; BM_GETIMAGE answers only when asked for this same type.
  UINT imageType = IMAGE_ICON;
};

// Function-local static, built on the first call and shared by every button window in the process.
StateTable<ButtonState>& States() {
  static StateTable<ButtonState> t;
  return t;
}

// PaintCheck centres a square of this side vertically and starts the label 4 pixels to its right.
constexpr int kBox = 13;  // check box and radio circle

// BS_TYPEMASK keeps only the type field, so flags such as BS_NOTIFY or BS_MULTILINE never affect
// the type tests below.
DWORD Type(HWND hwnd) { return Style(hwnd) & BS_TYPEMASK; }
// These are the only types that get PaintCheck and the only ones whose check SetCheck changes.
bool IsCheckType(DWORD t) {
  return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE || t == BS_RADIOBUTTON ||
         t == BS_AUTORADIOBUTTON;
}
bool IsRadio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool IsPushType(DWORD t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON; }

// The buffer is sized from GetWindowTextLengthW plus a terminator, then cut to the count
// GetWindowTextW copied, so no trailing zero remains; empty text gives an empty string.
std::wstring Text(HWND hwnd) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size()))));
  return s;
}

// BS_CENTER is BS_LEFT|BS_RIGHT, so the mask gives left, right, both (centre) or neither, and
// neither falls back to defaultAlign. A push button with no alignment bits gets DT_SINGLELINE |
// DT_CENTER | DT_VCENTER.
UINT TextFormat(DWORD style, UINT defaultAlign) {
  UINT f = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
  switch (style & BS_CENTER) {
    case BS_LEFT: f |= DT_LEFT; break;
    case BS_RIGHT: f |= DT_RIGHT; break;
    case BS_CENTER: f |= DT_CENTER; break;
    default: f |= defaultAlign;
  }
  // DT_VCENTER works on one line only; multi-line text stays at the top.
  if (!(style & BS_MULTILINE)) {
    // BS_VCENTER is likewise BS_TOP|BS_BOTTOM: only BS_TOP alone stays at the top, and both bits
    // or neither centre.
    switch (style & BS_VCENTER) {
      case BS_TOP: break;
      case BS_BOTTOM: f |= DT_BOTTOM; break;
      default: f |= DT_VCENTER;
    }
  }
  return f;
}

// Chooses the normal or embossed drawing from the window's enable state at the time of painting.
void DrawButtonImage(HDC dc, HWND hwnd, const ButtonState& s, int x, int y) {
  if (IsWindowEnabled(hwnd)) DrawImage(dc, s.image, s.imageType, x, y);
  else DrawImageDisabled(dc, s.image, s.imageType, x, y);
}

// Default buttons get a one-pixel frame and draw inside it. Pressed buttons show a flat shadow
// frame instead of a raised edge. Content sits 3 pixels in and shifts one pixel down and right
// while pressed.
void PaintPush(HWND hwnd, HDC dc, const ButtonState& s, const RECT& client) {
  const DWORD style = Style(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  // The parent is asked, but push buttons keep the system's colours.
  AskColours(ColourParent(hwnd), hwnd, dc, WM_CTLCOLORBTN);
  RECT r = client;
  if (Type(hwnd) == BS_DEFPUSHBUTTON) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (s.pushed) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    RECT e = r;
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  }
  const int offset = s.pushed ? 1 : 0;
  RECT inner = r;
  InflateRect(&inner, -3, -3);
  const std::wstring text = Text(hwnd);
  // The image is drawn alone, centred plus the press offset, when BS_ICON or BS_BITMAP asks for it
  // or the button has no text.
  if (s.image && ((style & (BS_ICON | BS_BITMAP)) || text.empty())) {
    const SIZE sz = ImageSize(s.image, s.imageType);
    DrawButtonImage(dc, hwnd, s, inner.left + (inner.right - inner.left - sz.cx) / 2 + offset,
                    inner.top + (inner.bottom - inner.top - sz.cy) / 2 + offset);
  } else {
    RECT t = inner;
    OffsetRect(&t, offset, offset);
    UINT format = TextFormat(style, DT_CENTER);
    if (s.image) {
      // An image given to a text button goes left of the text, the two centred together.
      const SIZE sz = ImageSize(s.image, s.imageType);
      RECT m = t;
      // DT_CALCRECT only measures into m and draws nothing, which gives the text's width.
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &m, format | DT_CALCRECT);
      // This is the image, a 4-pixel gap and the text, capped at the room available. A 16-wide
      // image, 40-wide text and a 100-wide area give width 60, left = t.left + 20, and text
      // starting at t.left + 40.
      const int width = std::min<int>(sz.cx + 4 + (m.right - m.left), t.right - t.left);
      const int left = t.left + (t.right - t.left - width) / 2;
      DrawButtonImage(dc, hwnd, s, left, t.top + (t.bottom - t.top - sz.cy) / 2);
      t.left = left + sz.cx + 4;
      // The text now starts right after the image, so centring or right alignment would pull it
      // away from the image.
      format = (format & ~(DT_CENTER | DT_RIGHT)) | DT_LEFT;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, format);
  }
  // The focus rectangle sits 3 pixels inside the face and does not shift with the press.
  if (s.focused) {
    RECT f = r;
    InflateRect(&f, -3, -3);
    DrawFocusRect(dc, &f);
  }
}

void PaintCheck(HWND hwnd, HDC dc, const ButtonState& s, const RECT& client) {
  const DWORD style = Style(hwnd);
  const DWORD type = Type(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  // The brush answered for WM_CTLCOLORSTATIC fills the whole client area, so check boxes and radio
  // buttons show the parent's background.
  HBRUSH back = AskColours(ColourParent(hwnd), hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, back);
  // A client area 20 high gives top = (20 - 13) / 2 = 3, so the box covers rows 3 to 16.
  const int top = client.top + (client.bottom - client.top - kBox) / 2;
  const RECT box{client.left, top, client.left + kBox, top + kBox};
  // The well takes the face colour while pressed or disabled, and the window colour otherwise.
  const int well = (s.pushed || !enabled) ? COLOR_BTNFACE : COLOR_WINDOW;
  const COLORREF mark = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  if (IsRadio(type)) {
    HGDIOBJ oldPen = SelectObject(dc, CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW)));
    HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(well));
    Ellipse(dc, box.left, box.top, box.right - 1, box.bottom - 1);
    // SelectObject returns the pen created above while putting the old pen back, so that pen is
    // deleted here.
    DeleteObject(SelectObject(dc, oldPen));
    if (s.check == BST_CHECKED) {
      HBRUSH dot = CreateSolidBrush(mark);
      SelectObject(dc, dot);
      SelectObject(dc, GetStockObject(NULL_PEN));
      // The dot is inset 3 pixels from the circle and is drawn with no outline.
      Ellipse(dc, box.left + 3, box.top + 3, box.right - 3, box.bottom - 3);
      SelectObject(dc, GetStockObject(BLACK_PEN));
      DeleteObject(dot);
    }
    SelectObject(dc, oldBrush);
  } else {
    FillRect(dc, &box, GetSysColorBrush(well));
    RECT e = box;
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
    // BST_INDETERMINATE also draws the tick, in the shadow colour instead of the mark colour.
    if (s.check != BST_UNCHECKED) {
      // A tick of three strokes, grey for the indeterminate state.
      HGDIOBJ old = SelectObject(dc, CreatePen(PS_SOLID, 1, s.check == BST_CHECKED ? mark : GetSysColor(COLOR_BTNSHADOW)));
      // Three one-pixel passes, each a row lower, thicken the tick. Relative to the box it runs
      // down from (3,5) to (5,7), then up to (10,2).
      for (int d = 0; d < 3; ++d) {
        MoveToEx(dc, box.left + 3, box.top + 5 + d, nullptr);
        LineTo(dc, box.left + 5, box.top + 7 + d);
        LineTo(dc, box.left + 10, box.top + 2 + d);
      }
      DeleteObject(SelectObject(dc, old));
    }
  }
  RECT t{box.right + 4, client.top, client.right, client.bottom};
  const std::wstring text = Text(hwnd);
  // No text colour is set here while enabled, so the label keeps whatever colour the DC already
  // has.
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  const UINT format = TextFormat(style, DT_LEFT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, format);
  // The focus rectangle hugs only the label, so a button with no text never shows it.
  if (s.focused && !text.empty()) {
    RECT m = t;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &m, format | DT_CALCRECT);
    // The measured box keeps the left edge; place it where the text went.
    const int h = m.bottom - m.top;
    // A measured height of 13 in a t that is 20 high gives m.top = t.top + 3.
    m.top = t.top + (t.bottom - t.top - h) / 2;
    m.bottom = m.top + h;
    // The rectangle grows one pixel around the text and is clipped to the client area so it never
    // draws outside the control.
    InflateRect(&m, 1, 1);
    IntersectRect(&m, &m, &client);
    DrawFocusRect(dc, &m);
  }
}

// Draws an etched frame whose top runs through the middle of the caption line. The caption sits 8
// pixels in, over a patch of background that hides the frame line behind it.
void PaintGroup(HWND hwnd, HDC dc, const RECT& client) {
  HBRUSH back = AskColours(ColourParent(hwnd), hwnd, dc, WM_CTLCOLORSTATIC);
  const std::wstring text = Text(hwnd);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT frame = client;
  // With tmHeight 16, the frame's top edge is 8 pixels down.
  frame.top += tm.tmHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  if (text.empty()) return;
  RECT t{client.left + 8, client.top, client.right - 8, client.top + tm.tmHeight};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_LEFT | DT_CALCRECT);
  // The patch is 2 pixels wider than the text on each side, which leaves a gap between the frame
  // line and the caption.
  InflateRect(&t, 2, 0);
  FillRect(dc, &t, back);
  InflateRect(&t, -2, 0);
  if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_LEFT);
}

// WM_DRAWITEM to the parent, with the DC prepared by WM_CTLCOLORBTN.
void DrawOwner(HWND hwnd, HDC dc, const ButtonState& s, UINT action) {
  HWND parent = GetParent(hwnd);
  // With no parent, nothing draws the owner-drawn button at all.
  if (!parent) return;
  DRAWITEMSTRUCT dis{};
  dis.CtlType = ODT_BUTTON;
  dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
  dis.itemAction = action;
  // Only pushed, focused and disabled are reported; the check value never reaches itemState.
  dis.itemState = (s.pushed ? ODS_SELECTED : 0u) | (s.focused ? ODS_FOCUS : 0u) |
                  (IsWindowEnabled(hwnd) ? 0u : ODS_DISABLED);
  dis.hwndItem = hwnd;
  dis.hDC = dc;
  GetClientRect(hwnd, &dis.rcItem);
  SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// Every painter runs between SaveDC and RestoreDC, so the font, colours, pens and modes they
// select are undone before the DC is released.
void Paint(HWND hwnd, HDC dc, const ButtonState& s, UINT action) {
  RECT client;
  GetClientRect(hwnd, &client);
  const int saved = SaveDC(dc);
  SelectObject(dc, ControlFont(hwnd, SYSTEM_FONT));
  const DWORD type = Type(hwnd);
  // Any type that is not owner-draw, group box or a check type, including unknown values, paints
  // as a push button.
  if (type == BS_OWNERDRAW) {
    AskColours(ColourParent(hwnd), hwnd, dc, WM_CTLCOLORBTN);
    DrawOwner(hwnd, dc, s, action);
  } else if (type == BS_GROUPBOX) {
    PaintGroup(hwnd, dc, client);
  } else if (IsCheckType(type)) {
    PaintCheck(hwnd, dc, s, client);
  } else {
    PaintPush(hwnd, dc, s, client);
  }
  RestoreDC(dc, saved);
}

// A change of state shows at once; an owner-drawn button is told what changed.
void Show(HWND hwnd, UINT action) {
  // A hidden button is not drawn; the state has still changed and shows at the next WM_PAINT.
  if (!IsWindowVisible(hwnd)) return;
  // Other types repaint whole. Only an owner-drawn button is drawn directly, with the action code,
  // so its parent sees ODA_SELECT or ODA_FOCUS instead of ODA_DRAWENTIRE.
  if (Type(hwnd) != BS_OWNERDRAW) {
    RepaintNow(hwnd);
    return;
  }
  // The state is looked up again here, and the shared_ptr keeps it alive through the parent's
  // WM_DRAWITEM.
  auto s = States().Get(hwnd);
  if (!s) return;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  Paint(hwnd, dc, *s, action);
  ReleaseDC(hwnd, dc);
}

void SetPushed(HWND hwnd, ButtonState& s, bool pushed) {
  // Unchanged values do not redraw, so mouse moves inside the button repaint only when the pointer
  // crosses its edge.
  if (s.pushed == pushed) return;
  s.pushed = pushed;
  Show(hwnd, ODA_SELECT);
}

// Non-check types ignore this. Values above BST_INDETERMINATE, and indeterminate on a two-state
// type, fold to checked: BM_SETCHECK with 2 on an auto check box stores BST_CHECKED.
void SetCheck(HWND hwnd, ButtonState& s, WPARAM check) {
  const DWORD type = Type(hwnd);
  if (!IsCheckType(type)) return;
  if (check > BST_INDETERMINATE || (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE))
    check = check ? BST_CHECKED : BST_UNCHECKED;
  // A checked radio button is the one Tab reaches in its group.
  if (IsRadio(type)) {
    // WS_TABSTOP is updated even when the check value does not change.
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    SetWindowLongPtrW(hwnd, GWL_STYLE, check ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP)));
  }
  if (s.check == check) return;
  s.check = check;
  Show(hwnd, ODA_DRAWENTIRE);
}

// The siblings of hwnd's WS_GROUP group, in dialog order.
std::vector<HWND> Group(HWND hwnd) {
  // Walks back to the nearest earlier sibling with WS_GROUP, or to the first sibling if none has
  // it, then forward until the next WS_GROUP. With siblings A (WS_GROUP), B, C and D (WS_GROUP),
  // the group of C is A, B and C.
  HWND first = hwnd;
  while (!(Style(first) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    if (!prev) break;
    first = prev;
  }
  std::vector<HWND> group{first};
  for (HWND h = GetWindow(first, GW_HWNDNEXT); h && !(Style(h) & WS_GROUP); h = GetWindow(h, GW_HWNDNEXT))
    group.push_back(h);
  return group;
}

// Auto types update their own check first, then BN_CLICKED goes to the parent; manual check boxes
// and radio buttons only notify.
void Click(HWND hwnd) {
  auto s = States().Get(hwnd);
  if (!s) return;
  switch (Type(hwnd)) {
    case BS_AUTOCHECKBOX: SetCheck(hwnd, *s, s->check ? BST_UNCHECKED : BST_CHECKED); break;
    // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
    case BS_AUTO3STATE: SetCheck(hwnd, *s, (s->check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
      // Only a child window has siblings to clear. Each sibling that answers DLGC_RADIOBUTTON is
      // unchecked through its own procedure.
      if (Style(hwnd) & WS_CHILD) {
        for (HWND h : Group(hwnd))
          if (h != hwnd && (SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      // This button is checked only after its siblings were cleared.
      SetCheck(hwnd, *s, BST_CHECKED);
      break;
    default: break;
  }
  NotifyParent(hwnd, BN_CLICKED);
}

void EndTracking(HWND hwnd, ButtonState& s) {
  // tracking is cleared before ReleaseCapture, so the WM_CAPTURECHANGED that follows finds it
  // false and does nothing.
  s.tracking = false;
  if (GetCapture() == hwnd) ReleaseCapture();
}

// Push buttons report whether they are the default, radio buttons carry DLGC_RADIOBUTTON (which
// Click looks for in siblings), and group boxes answer as static.
LRESULT DlgCode(DWORD type) {
  switch (type) {
    case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX: return DLGC_STATIC;
    default: return DLGC_BUTTON;
  }
}

LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ButtonState& s) {
  switch (msg) {
    case WM_NCHITTEST:
      // A group box passes hit tests through, so clicks reach the controls drawn inside its frame.
      if (Type(hwnd) == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_GETDLGCODE: return DlgCode(Type(hwnd));
    // Erasing is reported as done and left to the painters.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintMessage(hwnd, [&](HDC dc) { Paint(hwnd, dc, s, ODA_DRAWENTIRE); });
    case WM_SETTEXT:
    case WM_ENABLE: {
      // Default processing runs first, so the redraw sees the new text.
      const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      // Disabling cancels a press in progress, by mouse or by space, without a click.
      if (msg == WM_ENABLE && !wParam) {
        s.pushed = s.spaceDown = false;
        EndTracking(hwnd, s);
      }
      Show(hwnd, ODA_DRAWENTIRE);
      // WM_SETTEXT passes default processing's result through; WM_ENABLE answers 0.
      return msg == WM_SETTEXT ? r : 0;
    }
    case WM_SETFOCUS: {
      s.focused = true;
      // Only push and default push buttons take part in DefaultFollowsFocus.
      if (IsPushType(Type(hwnd))) DefaultFollowsFocus(hwnd, hwnd);
      Show(hwnd, ODA_FOCUS);
      if (Style(hwnd) & BS_NOTIFY) NotifyParent(hwnd, BN_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      s.focused = false;
      s.spaceDown = false;
      // Losing focus ends a mouse or space press without a click.
      if (s.tracking) EndTracking(hwnd, s);
      s.pushed = false;
      // For WM_KILLFOCUS, wParam is the window gaining the focus.
      if (IsPushType(Type(hwnd))) DefaultFollowsFocus(hwnd, reinterpret_cast<HWND>(wParam));
      Show(hwnd, ODA_FOCUS);
      if (Style(hwnd) & BS_NOTIFY) NotifyParent(hwnd, BN_KILLFOCUS);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const DWORD type = Type(hwnd);
      // Radio, owner-drawn and BS_NOTIFY buttons report the double click, which then acts as a
      // press. The IsWindow test stops here if the parent destroyed the button.
      if (IsRadio(type) || type == BS_OWNERDRAW || (Style(hwnd) & BS_NOTIFY)) NotifyParent(hwnd, BN_DOUBLECLICKED);
      if (!IsWindow(hwnd)) return 0;
      [[fallthrough]];
    }
    case WM_LBUTTONDOWN: {
      if (Type(hwnd) == BS_GROUPBOX) return 0;
      // The capture comes first so a release outside still arrives here. SetFocus runs other
      // handlers that can take the capture or destroy the window, so the button is pressed only if
      // it exists and tracking survived.
      SetCapture(hwnd);
      s.tracking = true;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      if (IsWindow(hwnd) && s.tracking) SetPushed(hwnd, s, true);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!s.tracking) return 0;
      RECT c;
      GetClientRect(hwnd, &c);
      // While tracking, the pressed look follows the pointer: leaving the client area unpresses,
      // and coming back presses again.
      SetPushed(hwnd, s, PtInRect(&c, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!s.tracking) return 0;
      RECT c;
      GetClientRect(hwnd, &c);
      const bool inside = PtInRect(&c, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      EndTracking(hwnd, s);
      // Capture and the pressed look are reset before Click, so BN_CLICKED handlers see an
      // unpressed button.
      SetPushed(hwnd, s, false);
      if (inside && IsWindow(hwnd)) Click(hwnd);
      return 0;
    }
    case WM_CAPTURECHANGED: {
      // If another window takes the capture during a press, the press ends without a click.
      if (s.tracking) {
        s.tracking = false;
        SetPushed(hwnd, s, false);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && Type(hwnd) != BS_GROUPBOX) {
        // Auto-repeated key downs are ignored while spaceDown is set, and space does nothing
        // during a mouse press.
        if (!s.spaceDown && !s.tracking) {
          s.spaceDown = true;
          SetPushed(hwnd, s, true);
        }
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_KEYUP:
      if (wParam == VK_SPACE) {
        // Only a key-up that follows a space press seen here clicks; a space held down before the
        // focus arrived does not.
        if (s.spaceDown) {
          s.spaceDown = false;
          SetPushed(hwnd, s, false);
          if (IsWindow(hwnd)) Click(hwnd);
        }
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case BM_GETCHECK: return static_cast<LRESULT>(s.check);
    case BM_SETCHECK: SetCheck(hwnd, s, wParam); return 0;
    case BM_GETSTATE: {
      // BST_PUSHED and BST_FOCUS sit above the check bits, so checked and focused gives 1 | 8 = 9.
      return static_cast<LRESULT>(s.check | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0));
    }
    // Only the look changes; no click and no notification follow.
    case BM_SETSTATE: SetPushed(hwnd, s, wParam != 0); return 0;
    case BM_SETSTYLE: {
      // The type bits change; the other style bits stay.
      const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
      SetWindowLongPtrW(hwnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | (wParam & BS_TYPEMASK));
      // A nonzero low word of lParam redraws now; otherwise the new type shows at the next paint.
      if (LOWORD(static_cast<DWORD_PTR>(lParam))) RepaintNow(hwnd);
      return 0;
    }
    case BM_CLICK: {
      if (!IsWindowEnabled(hwnd)) return 0;
      // Through the procedure in place, so a subclass sees the press and release.
      SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
      // The release carries point (0,0), which lies inside any non-empty client area, so the press
      // completes as a click.
      if (IsWindow(hwnd)) SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    }
    case BM_GETIMAGE: {
      // Asking for the other image type returns 0.
      return wParam == s.imageType ? reinterpret_cast<LRESULT>(s.image) : 0;
    }
    case BM_SETIMAGE: {
      if (wParam != IMAGE_ICON && wParam != IMAGE_BITMAP) return 0;
      // The previous handle is returned only if it was of the same type, so switching from an icon
      // to a bitmap returns 0.
      const HANDLE old = s.imageType == wParam ? s.image : nullptr;
      s.image = reinterpret_cast<HANDLE>(lParam);
      s.imageType = static_cast<UINT>(wParam);
      Show(hwnd, ODA_DRAWENTIRE);
      return reinterpret_cast<LRESULT>(old);
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

// Each message runs with this window's state from the shared table, through WithState.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return WithState(States(), hwnd, msg, wParam, lParam,
                   [&](ButtonState& s) { return Handle(hwnd, msg, wParam, lParam, s); });
}

}  // namespace vlx::controls
