// The COMBOBOX class as a drop-down list: a selection field with its button
// and a pop-up list box (ComboLBox) that holds the items, opened by a press.
// The window's height at creation (or from SetWindowPos) is the dropped
// height; the window itself keeps the selection field's height.
#include <algorithm>
#include <memory>
#include <string>

#include "control_kit.h"
#include "combo_list.h"

namespace vlx::controls {

namespace {

// Drives a drop-down list combo box. The window draws only the selection field and its arrow,
// while a popup list box it owns stores the items and moves its own cursor for keys. Any height
// asked of the window is recorded as droppedHeight and cut back to the field's height in
// WM_WINDOWPOSCHANGING; Drop later sizes the list from that recorded height. Drop and CloseUp show
// and hide the list along with the capture, and the list reports back through ComboListNotify and
// ComboListDone. Handle passes each message to AnswerByFamily with seven family handlers, each
// answering nullopt for messages it does not take. Steps that send messages out look the state up
// again by handle, because a receiver may destroy the combo.
struct Combo {
  // Set at WM_NCCREATE.
  HWND h = nullptr;
  // Created in WM_CREATE as a popup owned by the combo, with the combo handle as its creation
  // parameter, and destroyed in WM_DESTROY.
  HWND list = nullptr;
  // Index shown in the field, or -1 for none. Resync, ComboListNotify and CloseUp copy the list's
  // selection into it.
  int selection = -1;
  int fieldItemHeight = 16;  // CB_GETITEMHEIGHT(-1)
  int droppedHeight = 0;     // the field and the open list together
  bool dropped = false;
  bool focused = false;
  // Lets WM_WINDOWPOSCHANGING tell Resize's own call apart, so the field height is never recorded
  // as the dropped height.
  bool resizing = false;     // our own change of the window's height
};

StateTable<Combo>& States() {
  static StateTable<Combo> t;
  return t;
}

// Null once the window's state has been dropped; callers use this to notice destruction after
// sending messages out.
Combo* Get(HWND h) { return States().Get(h).get(); }

DWORD Style(const Combo* c) { return static_cast<DWORD>(GetWindowLongPtrW(c->h, GWL_STYLE)); }
bool OwnerDraw(const Combo* c) { return Style(c) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE); }
// A field that is not owner-drawn always holds strings; an owner-drawn one holds them only with
// CBS_HASSTRINGS.
bool HasStrings(const Combo* c) { return !OwnerDraw(c) || (Style(c) & CBS_HASSTRINGS); }
int Edge() { return GetSystemMetrics(SM_CYEDGE); }
// With an item height of 16 and SM_CYEDGE 2, this gives 16 + 4 + 2 = 22.
int FieldHeight(const Combo* c) { return c->fieldItemHeight + 2 * Edge() + 2; }
LRESULT ToList(const Combo* c, UINT msg, WPARAM wp, LPARAM lp) { return SendMessageW(c->list, msg, wp, lp); }
int Count(const Combo* c) { return static_cast<int>(ToList(c, LB_GETCOUNT, 0, 0)); }

void Notify(Combo* c, WORD code) { vlx::controls::Notify(GetParent(c->h), c->h, code); }

// Shrinks the window to the field height and keeps its width. The state is looked up again because
// SetWindowPos sends messages during which the window could be destroyed.
void Resize(Combo* c) {
  RECT r;
  GetWindowRect(c->h, &r);
  c->resizing = true;
  SetWindowPos(c->h, nullptr, 0, 0, r.right - r.left, FieldHeight(c), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (Combo* again = Get(c->h)) again->resizing = false;
}

// The arrow area is the client area inset by the edge, at most one scroll bar width wide, at the
// right.
RECT ButtonRect(const Combo* c) {
  RECT r;
  GetClientRect(c->h, &r);
  InflateRect(&r, -Edge(), -Edge());
  r.left = std::max(r.left, r.right - GetSystemMetrics(SM_CXVSCROLL));
  return r;
}

// Draws the sunken frame, the field in the colours the parent gives for a list box, the arrow
// (pushed while dropped), then the selected item, either through the parent's WM_DRAWITEM or as
// text.
void Paint(Combo* c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(c->h, &ps);
  RECT client;
  GetClientRect(c->h, &client);
  HBRUSH brush = AskColours(GetParent(c->h), c->h, dc, WM_CTLCOLORLISTBOX);
  const COLORREF text = GetTextColor(dc);
  RECT frame = client;
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  const RECT button = ButtonRect(c);
  RECT field{client.left + Edge(), client.top + Edge(), button.left, client.bottom - Edge()};
  FillRect(dc, &field, brush);
  RECT arrow = button;
  DrawFrameControl(dc, &arrow, DFC_SCROLL, DFCS_SCROLLDOWN | (c->dropped ? DFCS_PUSHED : 0u));
  const bool enabled = IsWindowEnabled(c->h);
  // The field shows as selected only while the combo is focused and its list is closed.
  const bool highlight = c->focused && !c->dropped;
  RECT item = field;
  InflateRect(&item, -1, -1);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(c->h, DEFAULT_GUI_FONT));
  if (OwnerDraw(c)) {
    // The item id is the selection, with -1 becoming its UINT form; ODS_COMBOBOXEDIT marks the
    // field, and itemData is read from the list.
    const LRESULT data = c->selection >= 0 ? ToList(c, LB_GETITEMDATA, static_cast<WPARAM>(c->selection), 0) : 0;
    DRAWITEMSTRUCT dis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(c->h)), static_cast<UINT>(c->selection),
                       ODA_DRAWENTIRE,
                       ODS_COMBOBOXEDIT | (highlight ? ODS_SELECTED | ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED),
                       c->h, dc, item, static_cast<ULONG_PTR>(data)};
    SendMessageW(GetParent(c->h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
  } else {
    if (highlight) FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
    if (c->selection >= 0) {
      // The length is clamped at 0, so an LB_ERR answer gives an empty buffer instead of a huge
      // size.
      std::wstring s(static_cast<size_t>(std::max<LRESULT>(ToList(c, LB_GETTEXTLEN, static_cast<WPARAM>(c->selection), 0), 0)) + 1, L'\0');
      const LRESULT n = ToList(c, LB_GETTEXT, static_cast<WPARAM>(c->selection), reinterpret_cast<LPARAM>(s.data()));
      s.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
      SetTextColor(dc, !enabled ? GetSysColor(COLOR_GRAYTEXT) : highlight ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
      SetBkMode(dc, TRANSPARENT);
      RECT tr{item.left + 2, item.top, item.right, item.bottom};
      DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (highlight) DrawFocusRect(dc, &item);
  }
  SelectObject(dc, oldFont);
  EndPaint(c->h, &ps);
}

void Drop(Combo* c) {
  // CBN_DROPDOWN goes out first. Its handler may destroy the combo or open it, so both are checked
  // again afterwards.
  if (c->dropped || !IsWindowEnabled(c->h)) return;
  const HWND h = c->h;
  Notify(c, CBN_DROPDOWN);
  if (!(c = Get(h)) || c->dropped) return;
  RECT r;
  GetWindowRect(h, &r);
  // The list takes what the dropped height leaves under the field, no more
  // than its items need and at least one item.
  const int n = Count(c);
  int needed = 2;
  for (int i = 0; i < n; ++i) needed += static_cast<int>(ToList(c, LB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0));
  const int one = static_cast<int>(ToList(c, LB_GETITEMHEIGHT, 0, 0)) + 2;
  // With droppedHeight 200, a 22-high window and three 16-high items, needed is 50, one is 18 and
  // the height is max(18, min(178, 50)) = 50. With 20 items, needed is 322 and the height is 178.
  // A dropped height below the field still gives one item.
  const int height = std::max(one, std::min(c->droppedHeight - (r.bottom - r.top), std::max(needed, one)));
  // The list's cursor is set to the field's selection before the list shows.
  ToList(c, LB_SETCURSEL, static_cast<WPARAM>(c->selection), 0);
  // The list is a popup, so screen coordinates apply: it sits right under the combo's window
  // rectangle and is as wide as it.
  SetWindowPos(c->list, HWND_TOPMOST, r.left, r.bottom, r.right - r.left, height,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  if (!(c = Get(h))) return;
  if (c->selection >= 0) ToList(c, LB_SETCARETINDEX, static_cast<WPARAM>(c->selection), 0);
  c->dropped = true;
  // The list holds the capture while open and ends the drop through ComboListDone: -1 for a press
  // outside, -2 for capture lost.
  SetCapture(c->list);
  InvalidateRect(h, nullptr, FALSE);
}

// Closes the list; chosen >= 0 makes that item the selection.
void CloseUp(Combo* c, int chosen) {
  if (!c->dropped) return;
  const HWND h = c->h;
  // dropped is cleared before hiding and releasing the capture, so any re-entry finds the list
  // closed.
  c->dropped = false;
  ShowWindow(c->list, SW_HIDE);
  if (GetCapture() == c->list) ReleaseCapture();
  if (!(c = Get(h))) return;
  const int before = c->selection;
  // A negative choice keeps the field's selection, and the list's cursor is set back to it.
  if (chosen >= 0) c->selection = chosen;
  ToList(c, LB_SETCURSEL, static_cast<WPARAM>(c->selection), 0);
  InvalidateRect(h, nullptr, FALSE);
  // The order is CBN_SELENDOK or CBN_SELENDCANCEL, then CBN_CLOSEUP, then CBN_SELCHANGE only if
  // the selection differs from before the close; each send is followed by a fresh lookup.
  Notify(c, chosen >= 0 ? CBN_SELENDOK : CBN_SELENDCANCEL);
  if (!(c = Get(h))) return;
  Notify(c, CBN_CLOSEUP);
  if (!(c = Get(h))) return;
  if (c->selection != before) Notify(c, CBN_SELCHANGE);
}

// The list's own selection after a change of its items.
void Resync(Combo* c) {
  // An open list is closed as a cancel before the selection is read back.
  if (c->dropped) CloseUp(c, -1);
  if ((c = Get(c->h))) {
    // The field follows whatever the list now reports as selected, which is -1 if nothing is.
    c->selection = static_cast<int>(ToList(c, LB_GETCURSEL, 0, 0));
    InvalidateRect(c->h, nullptr, FALSE);
  }
}

LRESULT Keys(Combo* c, WPARAM vk) {
  // The high bit of GetKeyState is set while Alt is down.
  const bool alt = GetKeyState(VK_MENU) & 0x8000;
  constexpr WPARAM kF4 = VK_F1 + 3;
  // F4, or Alt with an up or down arrow, toggles the list; closing this way accepts the list's
  // current item.
  if (vk == kF4 || (alt && (vk == VK_DOWN || vk == VK_UP))) {
    c->dropped ? CloseUp(c, static_cast<int>(ToList(c, LB_GETCURSEL, 0, 0))) : Drop(c);
    return 0;
  }
  if (c->dropped && vk == VK_RETURN) {
    CloseUp(c, static_cast<int>(ToList(c, LB_GETCURSEL, 0, 0)));
    return 0;
  }
  if (c->dropped && vk == VK_ESCAPE) {
    CloseUp(c, -1);
    return 0;
  }
  // Arrows and the like move the list's selection; the list reports back.
  ToList(c, WM_KEYDOWN, vk, 0);
  return 0;
}

}  // namespace

void ComboListNotify(HWND combo, WORD code) {
  Combo* c = Get(combo);
  // Only LBN_SELCHANGE is acted on. The field repaints and CBN_SELCHANGE goes out only when the
  // index really changed.
  if (!c || code != LBN_SELCHANGE) return;
  const int now = static_cast<int>(ToList(c, LB_GETCURSEL, 0, 0));
  if (now == c->selection) return;
  c->selection = now;
  InvalidateRect(combo, nullptr, FALSE);
  Notify(c, CBN_SELCHANGE);
}

void ComboListDone(HWND combo, int index) {
  // CloseUp treats any negative index, -1 or -2, as a cancel.
  if (Combo* c = Get(combo)) CloseUp(c, index);
}

namespace {

// ---- Messages, by family ----------------------------------------------------------------------

// WM_CREATE: the field's height (an owner-drawn field is measured as item
// -1), then the pop-up list with the combo's styles turned into its own.
LRESULT Created(HWND h, const CREATESTRUCTW* cs, Combo* c) {
  const DWORD style = static_cast<DWORD>(cs->style);
  c->fieldItemHeight = LineHeight(h, DEFAULT_GUI_FONT);
  if (OwnerDraw(c)) {
    MEASUREITEMSTRUCT mis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(-1),
                          static_cast<UINT>(cs->cx), static_cast<UINT>(c->fieldItemHeight), 0};
    if (cs->hwndParent) SendMessageW(cs->hwndParent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
    // The parent may have destroyed the combo during WM_MEASUREITEM; returning -1 fails the
    // creation.
    if (!(c = Get(h))) return -1;
    // The parent's height is capped at 0x7FFF and raised to at least 1, so a zero answer cannot
    // make the field zero high.
    c->fieldItemHeight = std::max<int>(1, static_cast<int>(std::min<UINT>(mis.itemHeight, 0x7FFF)));
  }
  // The scroll bar style moves to the list, and LBS_NOTIFY lets the list send its selection
  // notifications.
  DWORD listStyle = WS_POPUP | WS_BORDER | (style & WS_VSCROLL) | LBS_COMBOBOX | LBS_NOTIFY;
  if (style & CBS_OWNERDRAWFIXED) listStyle |= LBS_OWNERDRAWFIXED;
  if (style & CBS_OWNERDRAWVARIABLE) listStyle |= LBS_OWNERDRAWVARIABLE;
  if (style & CBS_HASSTRINGS) listStyle |= LBS_HASSTRINGS;
  if (style & CBS_SORT) listStyle |= LBS_SORT;
  // Without integral height, the list takes exactly the height Drop computes.
  listStyle |= LBS_NOINTEGRALHEIGHT;
  // The list is created at the requested size and owned by the combo; Drop moves and sizes it
  // later.
  c->list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, VLX_COMBOLBOX_CLASS, L"", listStyle, 0, 0,
                            std::max(cs->cx, 1), std::max(cs->cy, 1), h, nullptr, nullptr, h);
  if (!(c = Get(h)) || !c->list) return -1;
  // With the field height now known, the window shrinks to it, and droppedHeight keeps the height
  // set at WM_NCCREATE.
  Resize(c);
  return 0;
}

// Creation, destruction, the font and the window's size.
Answer Lifetime(HWND h, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  switch (msg) {
    case WM_NCCREATE: {
      c->h = h;
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // The requested height becomes the dropped height; WM_WINDOWPOSCHANGING later cuts the
      // window down to the field.
      c->droppedHeight = cs->cy;
      // The scroll bar styles are the list's, not the field's.
      SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(static_cast<DWORD>(cs->style) & ~(WS_VSCROLL | WS_HSCROLL)));
      return DefWindowProcW(h, msg, wp, lp);
    }
    case WM_CREATE: return Created(h, reinterpret_cast<const CREATESTRUCTW*>(lp), c);
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOSIZE)) {
        // Each outside size change records a new dropped height, and every size change ends at the
        // field height. SetWindowPos with height 200 records 200 and leaves the window 22 high.
        if (!c->resizing) c->droppedHeight = pos->cy;
        pos->cy = FieldHeight(c);
      }
      return 0;
    }
    case WM_DESTROY:
      // The list goes with the combo. The state is looked up again because DestroyWindow sends
      // messages.
      if (c->list) DestroyWindow(c->list);
      if ((c = Get(h))) c->list = nullptr;
      return DefWindowProcW(h, msg, wp, lp);
    case WM_SETFONT:
      DefWindowProcW(h, msg, wp, lp);
      if (!(c = Get(h))) return 0;
      // The font also goes to the list. Only a field that is not owner-drawn measures its height
      // again, since an owner-drawn field's height came from the parent.
      ToList(c, WM_SETFONT, wp, 0);
      if (!OwnerDraw(c)) {
        c->fieldItemHeight = LineHeight(h, DEFAULT_GUI_FONT);
        Resize(c);
      }
      // The low word of lParam asks for a redraw.
      if (LOWORD(static_cast<DWORD_PTR>(lp))) InvalidateRect(h, nullptr, TRUE);
      return 0;
    default: return std::nullopt;
  }
}

// Painting, and what changes the look: the focus and enabling (either
// closes an open list when it goes).
Answer Look(HWND h, UINT msg, WPARAM wp, LPARAM, Combo* c) {
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(c); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      c->focused = msg == WM_SETFOCUS;
      // Losing focus while the list is open cancels the drop before CBN_KILLFOCUS goes out.
      if (!c->focused && c->dropped) CloseUp(c, -1);
      InvalidateRect(h, nullptr, FALSE);
      Notify(c, msg == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      if (!wp && c->dropped) CloseUp(c, -1);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    default: return std::nullopt;
  }
}

// Keys, the wheel and the mouse.
Answer Input(HWND h, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != h) SetFocus(h);
      if (!(c = Get(h))) return 0;
      // A press opens the list, or cancels it if it is already open.
      c->dropped ? CloseUp(c, -1) : Drop(c);
      return 0;
    // While the list is open, the combo asks for every key, so Enter and Escape reach Keys instead
    // of the dialog.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The only system keys handled are Alt with Up or Down; all others get default processing.
      if (msg == WM_SYSKEYDOWN && wp != VK_DOWN && wp != VK_UP) return DefWindowProcW(h, msg, wp, lp);
      return Keys(c, wp);
    case WM_MOUSEWHEEL:
      if (!c->dropped) {
        // With the list closed, each wheel message moves the cursor by one arrow key in the
        // direction of the delta's sign, whatever its size. With the list open, the message goes
        // to the list.
        const short delta = GET_WHEEL_DELTA_WPARAM(wp);
        ToList(c, WM_KEYDOWN, delta > 0 ? VK_UP : VK_DOWN, 0);
      } else {
        ToList(c, msg, wp, lp);
      }
      return 0;
    default: return std::nullopt;
  }
}

// WM_GETTEXT and WM_GETTEXTLENGTH: the selected item's text.
Answer FieldText(HWND, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  if (msg != WM_GETTEXT && msg != WM_GETTEXTLENGTH) return std::nullopt;
  std::wstring s;
  // An owner-drawn field without strings has no text, so its length is 0.
  if (c->selection >= 0 && HasStrings(c)) {
    s.resize(static_cast<size_t>(ToList(c, LB_GETTEXTLEN, static_cast<WPARAM>(c->selection), 0)) + 1);
    s.resize(static_cast<size_t>(ToList(c, LB_GETTEXT, static_cast<WPARAM>(c->selection), reinterpret_cast<LPARAM>(s.data()))));
  }
  if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(s.size());
  auto* out = reinterpret_cast<LPWSTR>(lp);
  if (!out || wp == 0) return 0;
  // At most wp - 1 characters are copied, then a terminator: wp 4 with text "Apple" writes "App"
  // and returns 3.
  const size_t n = std::min(s.size(), static_cast<size_t>(wp) - 1);
  std::copy(s.begin(), s.begin() + static_cast<long>(n), out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

// The items, kept by the list: a change of them reads the selection back.
Answer ItemMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  // Runs after the forwarded message and passes its result through, once the field has been
  // resynced with the list.
  auto changed = [&](LRESULT r) {
    if ((c = Get(h))) Resync(c);
    return r;
  };
  switch (msg) {
    case CB_ADDSTRING: return changed(ToList(c, LB_ADDSTRING, 0, lp));
    case CB_INSERTSTRING: return changed(ToList(c, LB_INSERTSTRING, wp, lp));
    case CB_DELETESTRING: return changed(ToList(c, LB_DELETESTRING, wp, 0));
    case CB_RESETCONTENT:
      ToList(c, LB_RESETCONTENT, 0, 0);
      // The list's reply is not used; CB_RESETCONTENT always answers CB_OKAY.
      return changed(CB_OKAY);
    case CB_GETCOUNT: return Count(c);
    case CB_FINDSTRING: return ToList(c, LB_FINDSTRING, wp, lp);
    case CB_FINDSTRINGEXACT: return ToList(c, LB_FINDSTRINGEXACT, wp, lp);
    case CB_GETLBTEXT: return ToList(c, LB_GETTEXT, wp, lp);
    case CB_GETLBTEXTLEN: return ToList(c, LB_GETTEXTLEN, wp, lp);
    case CB_GETITEMDATA: return ToList(c, LB_GETITEMDATA, wp, lp);
    case CB_SETITEMDATA: return ToList(c, LB_SETITEMDATA, wp, lp);
    default: return std::nullopt;
  }
}

// The selection, which the field shows.
Answer SelectionMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  switch (msg) {
    case CB_SETCURSEL: {
      const int i = static_cast<int>(wp);
      // -1 clears the selection, and any other index out of range fails; clearing also returns
      // CB_ERR.
      if (i != -1 && (i < 0 || i >= Count(c))) return CB_ERR;
      // An open list is closed as a cancel, and CB_SETCURSEL itself sends no CBN_SELCHANGE.
      if (c->dropped) CloseUp(c, -1);
      if (!(c = Get(h))) return CB_ERR;
      c->selection = i;
      ToList(c, LB_SETCURSEL, wp, 0);
      InvalidateRect(h, nullptr, FALSE);
      return i >= 0 ? i : CB_ERR;
    }
    case CB_GETCURSEL: return c->selection >= 0 ? c->selection : CB_ERR;
    case CB_SELECTSTRING: {
      // The list does the prefix search starting after index wp. The result goes through
      // CB_SETCURSEL, so any subclass sees it.
      const LRESULT i = ToList(c, LB_FINDSTRING, wp, lp);
      if (i == LB_ERR) return CB_ERR;
      return SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
    default: return std::nullopt;
  }
}

LRESULT SetItemHeight(HWND h, WPARAM wp, LPARAM lp, Combo* c) {
  // The height is the low word of lParam, so a height of 0 fails. wp -1 sets the field's height
  // and resizes the window; any other index goes to the list.
  const int height = LOWORD(static_cast<DWORD_PTR>(lp));
  if (height <= 0) return CB_ERR;
  if (static_cast<int>(wp) != -1) return ToList(c, LB_SETITEMHEIGHT, wp, lp);
  c->fieldItemHeight = height;
  Resize(c);
  InvalidateRect(h, nullptr, TRUE);
  return CB_OKAY;
}

// The drop-down list and the geometry: opening and closing it, its place,
// the items' heights and the top index.
Answer DropMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  switch (msg) {
    case CB_SHOWDROPDOWN:
      wp ? Drop(c) : CloseUp(c, -1);
      // Answers TRUE whether the list opened, closed or stayed as it was.
      return TRUE;
    case CB_GETDROPPEDSTATE: return c->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!lp) return CB_ERR;
      RECT r;
      GetWindowRect(h, &r);
      // The rectangle is in screen coordinates, runs from the window's top for the dropped height,
      // and is never shorter than the window.
      r.bottom = r.top + std::max<int>(c->droppedHeight, r.bottom - r.top);
      *reinterpret_cast<RECT*>(lp) = r;
      return TRUE;
    }
    case CB_GETITEMHEIGHT:
      // The field's height for -1; any other index is the list's item height.
      if (static_cast<int>(wp) == -1) return c->fieldItemHeight;
      return ToList(c, LB_GETITEMHEIGHT, wp, 0);
    case CB_SETITEMHEIGHT: return SetItemHeight(h, wp, lp, c);
    case CB_GETTOPINDEX: return ToList(c, LB_GETTOPINDEX, wp, lp);
    case CB_SETTOPINDEX: return ToList(c, LB_SETTOPINDEX, wp, lp) == LB_ERR ? CB_ERR : CB_OKAY;
    default: return std::nullopt;
  }
}

LRESULT Handle(HWND h, UINT msg, WPARAM wp, LPARAM lp, Combo* c) {
  static constexpr MessageFamily<Combo> kFamilies[] = {Lifetime,    Look,         FieldText, Input,
                                                        ItemMessage, SelectionMessage, DropMessage};
  return AnswerByFamily(kFamilies, h, msg, wp, lp, c);
}

}  // namespace

// Every message runs with this window's Combo from the table, through WithState.
LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return WithState(States(), h, msg, wp, lp, [&](Combo& held) { return Handle(h, msg, wp, lp, &held); });
}

}  // namespace vlx::controls
