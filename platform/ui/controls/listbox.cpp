// The LISTBOX class (and the pop-up list of a combo box, class ComboLBox):
// items with text and data, single, multiple and extended selection, owner
// drawing with fixed or variable heights, keys, wheel and its vertical bar.
#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "control_kit.h"
#include "combo_list.h"

namespace vlx::controls {

namespace {

// Implements the list box window behind ListBoxProc, for plain lists and for a combo box's pop-up
// list. Each window's ListBox state lives in a shared StateTable. Handle offers every message to a
// table of handler families, and each family returns std::nullopt for messages it leaves alone.
// Items keep text, data, height and a selected flag, while a single-selection list also tracks its
// choice in current. Geometry is worked out by adding item heights from top, and SetTop keeps top
// within 0..MaxTop and refreshes the bar. After any call that can reach other windows, the state
// is looked up again by handle before it is used.
struct Item {
  std::wstring text;
  // The item's data; in a list without strings this is also the value that LB_ADDSTRING stored and
  // that searches compare.
  ULONG_PTR data = 0;
  int height = 0;  // variable-height lists only
  // Paint and LB_GETSEL read this flag only in multiple- and extended-selection lists; a
  // single-selection list is drawn from current.
  bool selected = false;
};

// Per-window state kept in the StateTable. The style flags are read from the window on every
// query, so a style change shows up at the next use.
struct ListBox {
  HWND h = nullptr;
  HWND owner = nullptr;   // gets colours, owner-draw messages and notifications: the parent
  HWND combo = nullptr;   // a combo box's list: the combo (notified, named in owner-draw records)
  UINT ctlType = ODT_LISTBOX;
  std::vector<Item> items;
  // The index of the item drawn at the top of the client area; SetTop and Delete keep it within
  // 0..MaxTop.
  int top = 0;
  int caret = 0;    // the item with the focus rectangle
  int anchor = 0;   // where Shift ranges start
  int current = -1; // the selection of a single-selection list
  // The height of every item in a fixed list, and the first height given to each new item of a
  // variable list.
  int itemHeight = 16;
  int wheel = 0;    // wheel delta not yet turned into lines
  bool focused = false;
  bool hasBar = false;    // made with WS_VSCROLL
  bool tracking = false;  // a press is being dragged over the items
  bool changed = false;   // the selection changed during the press

  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }
  bool OwnerDraw() const { return Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
  bool Variable() const { return Style() & LBS_OWNERDRAWVARIABLE; }
  // A list that is not owner-drawn always keeps text; an owner-drawn one keeps text only with
  // LBS_HASSTRINGS, and otherwise stores an add's lParam as data.
  bool HasStrings() const { return !OwnerDraw() || (Style() & LBS_HASSTRINGS); }
  bool Extended() const { return Style() & LBS_EXTENDEDSEL; }
  // LBS_EXTENDEDSEL wins when both selection styles are set, so Multiple and Extended are never
  // both true.
  bool Multiple() const { return !Extended() && (Style() & LBS_MULTIPLESEL); }
  bool MultiSel() const { return Style() & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL); }
  int Count() const { return static_cast<int>(items.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  // The control named in owner-draw records and notifications.
  HWND Named() const { return combo ? combo : h; }
  // For a combo's list this is the combo's ID, so owner-draw records carry the ID the parent
  // knows.
  UINT CtlId() const { return static_cast<UINT>(GetDlgCtrlID(Named())); }
  // An out-of-range index in a variable list falls back to itemHeight, which lets ItemRect and the
  // empty-list cases ask for index 0 or -1.
  int HeightOf(int i) const { return Variable() && Valid(i) ? items[static_cast<size_t>(i)].height : itemHeight; }
  int ClientHeight() const {
    RECT c;
    GetClientRect(h, &c);
    return c.bottom - c.top;
  }
};

// A single function-local table shared by all list box windows and created on first use.
StateTable<ListBox>& States() {
  static StateTable<ListBox> t;
  return t;
}

// Returns null once the window's state is gone; callers look up again after sending messages out,
// because the receiver may destroy the list.
ListBox* Get(HWND h) { return States().Get(h).get(); }

// Compares character by character through towlower, so L"Apple" matches L"aPPLE", but strings of
// different length never match.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// An empty prefix matches every string, so LB_FINDSTRING with empty text finds the first item it
// checks.
bool StartsWith(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// Case-insensitive order of LBS_SORT.
bool Before(const std::wstring& a, const std::wstring& b) {
  // When one string is a prefix of the other, the shorter sorts first: "ab" comes before "Abc".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(x) < std::towlower(y);
  });
}

// Invalidates the whole client area with erase; the drawing itself happens later, in WM_PAINT.
void Redraw(ListBox* lb) { InvalidateRect(lb->h, nullptr, TRUE); }

// A combo's list hands every code to the combo through ComboListNotify, whatever LBS_NOTIFY says.
void NotifyOwner(ListBox* lb, WORD code) {
  if (lb->combo) {
    ComboListNotify(lb->combo, code);
    return;
  }
  // The focus is reported always, the rest with LBS_NOTIFY.
  if ((lb->Style() & LBS_NOTIFY) || code == LBN_SETFOCUS || code == LBN_KILLFOCUS) Notify(lb->owner, lb->h, code);
}

// Items fully shown from the top index (at least 1).
int PageSize(const ListBox* lb) {
  // Counts only whole items. With a 50-pixel client and 16-pixel items the sums are 16, 32 and 48,
  // then 64 breaks, so the page is 3. An item taller than the view still gives 1.
  const int height = lb->ClientHeight();
  int used = 0, n = 0;
  for (int i = lb->top; i < lb->Count(); ++i) {
    used += lb->HeightOf(i);
    if (used > height) break;
    ++n;
  }
  return std::max(n, 1);
}

// The highest top index: the first from which every later item fits.
int MaxTop(const ListBox* lb) {
  // Adds heights backward from the last item; the item after the one that overflows becomes the
  // top. Example: 10 items of 16 in 50 pixels gives sums 16, 32, 48 at items 9, 8, 7, then 64 at
  // item 6, so MaxTop is 7. If all items fit, or the list is empty, the result is 0.
  const int height = lb->ClientHeight();
  int used = 0;
  for (int i = lb->Count() - 1; i >= 0; --i) {
    used += lb->HeightOf(i);
    if (used > height) return std::min(i + 1, lb->Count() - 1);
  }
  return 0;
}

// hasBar records WS_VSCROLL from creation, because the style bit itself is switched on and off
// here.
void UpdateBar(ListBox* lb) {
  if (!lb->hasBar) return;
  // The bar shows only while some item is out of view (always with
  // LBS_DISABLENOSCROLL).
  const bool want = (lb->Style() & LBS_DISABLENOSCROLL) || lb->top > 0 || MaxTop(lb) > 0;
  // The style changes only when it disagrees with what is wanted. SWP_FRAMECHANGED makes the
  // non-client area recalculate so the bar appears or goes. That can send messages that end the
  // list, hence the fresh lookup.
  if (want != ((lb->Style() & WS_VSCROLL) != 0)) {
    const HWND h = lb->h;
    SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(want ? lb->Style() | WS_VSCROLL : lb->Style() & ~WS_VSCROLL));
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!(lb = Get(h))) return;
  }
  if (!want) return;
  // The bar counts items, not pixels: the range is 0..Count-1, the page is the number of whole
  // items shown, and the position is the top index.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(lb->Count() - 1, 0),
                static_cast<UINT>(PageSize(lb)), lb->top, 0};
  if (lb->Count() == 0) si.nPage = 1;
  SetScrollInfo(lb->h, SB_VERT, &si, TRUE);
}

// Clamps into 0..MaxTop, so 12 becomes 7 in the ten-item example. It repaints only on a change but
// always refreshes the bar, which is why a resize or a height change calls SetTop(lb, lb->top).
void SetTop(ListBox* lb, int top) {
  top = std::clamp(top, 0, std::max(0, MaxTop(lb)));
  if (top != lb->top) {
    lb->top = top;
    Redraw(lb);
  }
  UpdateBar(lb);
}

// If i is above the view it becomes the top. Otherwise top moves down one item at a time until
// items top..i fit. Example: top 0, i 5, 16-pixel items in 50 pixels gives sums 96, 80, 64 and
// then 48, so top becomes 3. An item taller than the view stops the loop at i itself.
void EnsureVisible(ListBox* lb, int i) {
  if (!lb->Valid(i)) return;
  if (i < lb->top) {
    SetTop(lb, i);
    return;
  }
  const int height = lb->ClientHeight();
  int top = lb->top;
  for (;;) {
    int bottom = 0;
    for (int k = top; k <= i; ++k) bottom += lb->HeightOf(k);
    if (bottom <= height || top >= i) break;
    ++top;
  }
  SetTop(lb, top);
}

// y is measured from the client top: heights add up for items below top and count negative for
// items above it. With 16-pixel items, top 3 and i 1 give y = -32.
RECT ItemRect(const ListBox* lb, int i) {
  RECT c;
  GetClientRect(lb->h, &c);
  int y = 0;
  if (i >= lb->top)
    for (int k = lb->top; k < i; ++k) y += lb->HeightOf(k);
  else
    for (int k = i; k < lb->top; ++k) y -= lb->HeightOf(k);
  return RECT{0, y, c.right, y + lb->HeightOf(i)};
}

// The item at a client point and whether the point lies outside the items.
int ItemAt(const ListBox* lb, POINT p, bool* outside) {
  RECT c;
  GetClientRect(lb->h, &c);
  *outside = p.x < 0 || p.x >= c.right || p.y < 0 || p.y >= c.bottom;
  if (lb->Count() == 0) {
    *outside = true;
    return 0;
  }
  if (p.y < 0) return std::max(lb->top - 1, 0);
  int y = 0;
  for (int i = lb->top; i < lb->Count(); ++i) {
    y += lb->HeightOf(i);
    if (p.y < y) {
      *outside = *outside || p.y >= c.bottom;
      return i;
    }
  }
  *outside = true;
  return lb->Count() - 1;
}

// Asks the owner for the height of item i through WM_MEASUREITEM, starting from itemHeight. A
// variable list stores the answer on that item, while a fixed list makes it every item's height. A
// list that is not owner-drawn keeps the font's line height.
void Measure(ListBox* lb, int i) {
  if (!lb->OwnerDraw()) return;
  RECT c;
  GetClientRect(lb->h, &c);
  MEASUREITEMSTRUCT mis{lb->ctlType, lb->CtlId(), static_cast<UINT>(i), static_cast<UINT>(c.right),
                        static_cast<UINT>(lb->itemHeight), lb->Valid(i) ? lb->items[static_cast<size_t>(i)].data : 0};
  if (lb->owner) SendMessageW(lb->owner, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
  // Heights above 255 pixels are kept.
  const int height = std::max<int>(1, static_cast<int>(std::min<UINT>(mis.itemHeight, 0x7FFF)));
  if (lb->Variable() && lb->Valid(i))
    lb->items[static_cast<size_t>(i)].height = height;
  else if (!lb->Variable())
    lb->itemHeight = height;
}

// Sent while the item still exists. An owner-drawn list always sends it, while other lists send it
// only for items with nonzero data. The record names the combo for a combo's list, and an owner
// that is no longer a window is skipped.
void DeleteItem(ListBox* lb, int i) {
  const Item& it = lb->items[static_cast<size_t>(i)];
  if (!lb->OwnerDraw() && !it.data) return;
  DELETEITEMSTRUCT dis{lb->ctlType, lb->CtlId(), static_cast<UINT>(i), lb->Named(), it.data};
  if (lb->owner && IsWindow(lb->owner)) SendMessageW(lb->owner, WM_DELETEITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// ---- Selection --------------------------------------------------------------------------------

std::vector<bool> Snapshot(const ListBox* lb) {
  // A copy of every selected flag, compared before and after a change to decide whether
  // LBN_SELCHANGE is due.
  std::vector<bool> v;
  for (auto& it : lb->items) v.push_back(it.selected);
  return v;
}

// Clears every flag except i's, and i = -1 clears them all. current changes only in a
// single-selection list, where an invalid i means no selection.
void SelectOnly(ListBox* lb, int i) {
  for (int k = 0; k < lb->Count(); ++k) lb->items[static_cast<size_t>(k)].selected = k == i;
  lb->current = lb->MultiSel() ? lb->current : (lb->Valid(i) ? i : -1);
}

// The range is inclusive and may come in either order: anchor 5 and i 2 cover items 2..5.
// clearOthers deselects everything outside the range, which is how Shift without Ctrl replaces an
// extended selection.
void SelectRange(ListBox* lb, int a, int b, bool on, bool clearOthers) {
  if (a > b) std::swap(a, b);
  for (int k = 0; k < lb->Count(); ++k) {
    auto& s = lb->items[static_cast<size_t>(k)].selected;
    if (k >= a && k <= b)
      s = on;
    else if (clearOthers)
      s = false;
  }
}

// A press, or a drag to item i, with the keys held (MK_SHIFT, MK_CONTROL).
void Press(ListBox* lb, int i, WPARAM keys, bool drag) {
  if (!lb->Valid(i)) return;
  const bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
  // A single list selects i. LBS_MULTIPLESEL toggles on a press and ignores drags. In an extended
  // list, Shift or a drag extends from the anchor (keeping the other items only with Ctrl), Ctrl
  // toggles i and moves the anchor there, and a plain press selects only i.
  if (!lb->MultiSel()) {
    SelectOnly(lb, i);
  } else if (lb->Multiple()) {
    if (!drag) lb->items[static_cast<size_t>(i)].selected = !lb->items[static_cast<size_t>(i)].selected;
  } else if (shift || drag) {
    SelectRange(lb, lb->anchor, i, true, !ctrl);
  } else if (ctrl) {
    lb->items[static_cast<size_t>(i)].selected = !lb->items[static_cast<size_t>(i)].selected;
    lb->anchor = i;
  } else {
    SelectOnly(lb, i);
    lb->anchor = i;
  }
  lb->caret = i;
  // A single list's anchor follows every press. In multi lists the anchor moves only in the cases
  // above, so a drag keeps extending from where the press began.
  if (!lb->MultiSel()) lb->anchor = i;
  EnsureVisible(lb, i);
  Redraw(lb);
}

// A key that moves the caret to i.
void MoveCaret(ListBox* lb, int i, bool shift, bool ctrl) {
  // Targets beyond either end are clamped, so Up on item 0 stays at 0 and Page Down near the end
  // lands on the last item.
  if (lb->Count() == 0) return;
  i = std::clamp(i, 0, lb->Count() - 1);
  const auto before = Snapshot(lb);
  // A single list selects the new item. An extended list selects only that item, unless Shift
  // extends from the anchor or Ctrl moves just the caret. A LBS_MULTIPLESEL list only moves the
  // caret; its selection changes come from Space.
  if (!lb->MultiSel()) {
    SelectOnly(lb, i);
    lb->anchor = i;
  } else if (lb->Extended()) {
    if (shift)
      SelectRange(lb, lb->anchor, i, true, !ctrl);
    else if (!ctrl) {
      SelectOnly(lb, i);
      lb->anchor = i;
    }
  }
  lb->caret = i;
  EnsureVisible(lb, i);
  Redraw(lb);
  // Notifies only when some flag really changed, so pressing Home while the first item is already
  // the only selection sends nothing.
  if (Snapshot(lb) != before) NotifyOwner(lb, LBN_SELCHANGE);
}

// ---- Painting ---------------------------------------------------------------------------------

void Paint(ListBox* lb) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(lb->h, &ps);
  RECT c;
  GetClientRect(lb->h, &c);
  // The brush from AskColours fills the whole client. The text colour, background colour and mode
  // then in the DC are saved as the starting point for every item.
  HBRUSH brush = AskColours(lb->owner, lb->h, dc, WM_CTLCOLORLISTBOX);
  FillRect(dc, &c, brush);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(lb->Named(), DEFAULT_GUI_FONT));
  const COLORREF text = GetTextColor(dc), back = GetBkColor(dc);
  const int mode = GetBkMode(dc);
  const bool enabled = IsWindowEnabled(lb->Named());
  // A combo's pop-up list never draws a focus rectangle; its choice is shown by the highlight of
  // current.
  const bool focusShown = lb->focused && !lb->combo;
  // Before each WM_DRAWITEM the DC goes back to the saved colours and mode, so what the owner
  // leaves after one item does not carry into the next.
  auto Draw = [&](int i, RECT r, UINT action, UINT state) {
    SetTextColor(dc, text);
    SetBkColor(dc, back);
    SetBkMode(dc, mode);
    DRAWITEMSTRUCT dis{lb->ctlType, lb->CtlId(), static_cast<UINT>(i), action, state, lb->Named(), dc, r,
                       lb->Valid(i) ? lb->items[static_cast<size_t>(i)].data : 0};
    SendMessageW(lb->owner, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
  };
  // An empty, focused list still shows where the caret would be: a rectangle one item high at the
  // top, or an ODA_FOCUS request for item -1 when owner-drawn.
  if (lb->Count() == 0 && focusShown) {
    RECT r{0, 0, c.right, lb->itemHeight};
    if (lb->OwnerDraw())
      Draw(-1, r, ODA_FOCUS, ODS_FOCUS);
    else
      DrawFocusRect(dc, &r);
  }
  int y = 0;
  // The loop stops at the first item that starts below the client, so a partly shown last row is
  // still drawn.
  for (int i = lb->top; i < lb->Count() && y < c.bottom; ++i) {
    const RECT r{0, y, c.right, y + lb->HeightOf(i)};
    y = r.bottom;
    const Item& it = lb->items[static_cast<size_t>(i)];
    const bool selected = lb->MultiSel() ? it.selected : i == lb->current;
    const bool focus = focusShown && i == lb->caret;
    if (lb->OwnerDraw()) {
      UINT state = (selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      Draw(i, r, ODA_DRAWENTIRE, state);
      continue;
    }
    if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    // A disabled list draws grey text even on a selected row, whose highlight fill has already
    // been drawn.
    SetTextColor(dc, !enabled ? GetSysColor(COLOR_GRAYTEXT) : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    SetBkMode(dc, TRANSPARENT);
    RECT tr{r.left + 2, r.top, r.right - 2, r.bottom};
    DrawTextW(dc, it.text.c_str(), static_cast<int>(it.text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (focus) {
      RECT fr = r;
      DrawFocusRect(dc, &fr);
    }
  }
  SelectObject(dc, oldFont);
  EndPaint(lb->h, &ps);
}

// ---- Items -----------------------------------------------------------------------------------

LRESULT Insert(ListBox* lb, int index, LPARAM lp, bool sorted) {
  // With strings, a null lParam adds empty text; without strings, lParam itself becomes the data.
  Item it;
  if (lb->HasStrings())
    it.text = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
  else
    it.data = static_cast<ULONG_PTR>(lp);
  // Only LB_ADDSTRING sorts, and only in a LBS_SORT list with strings. upper_bound places the new
  // item after every equal text, so equal texts keep the order they were added in.
  if (sorted && lb->HasStrings() && (lb->Style() & LBS_SORT)) {
    index = static_cast<int>(std::upper_bound(lb->items.begin(), lb->items.end(), it,
                                              [](const Item& a, const Item& b) { return Before(a.text, b.text); }) -
                             lb->items.begin());
  } else if (index == -1) {
    index = lb->Count();
  } else if (index < 0 || index > lb->Count()) {
    return LB_ERR;
  }
  lb->items.insert(lb->items.begin() + index, std::move(it));
  // Indices at or after the new position move down by one. caret and anchor stay put when the list
  // was empty, so the first item gets them at 0. A current of -1 never moves.
  if (lb->current >= index) ++lb->current;
  if (lb->Count() > 1 && lb->caret >= index) ++lb->caret;
  if (lb->Count() > 1 && lb->anchor >= index) ++lb->anchor;
  // A new variable item starts at itemHeight, and Measure then lets the owner replace that height.
  if (lb->Variable()) {
    lb->items[static_cast<size_t>(index)].height = lb->itemHeight;
    Measure(lb, index);
  }
  UpdateBar(lb);
  Redraw(lb);
  return index;
}

// WM_DELETEITEM goes out first. The owner may change the list or destroy it while handling it, so
// both the state and the index are checked again before erasing.
LRESULT Delete(ListBox* lb, int i) {
  if (!lb->Valid(i)) return LB_ERR;
  DeleteItem(lb, i);
  lb = Get(lb->h);
  if (!lb || !lb->Valid(i)) return LB_ERR;
  lb->items.erase(lb->items.begin() + i);
  // An index that named the removed item becomes its fallback: -1 for current, and for caret and
  // anchor the same position clamped to the new last item. Example: deleting item 4 of 5 while the
  // caret is on 4 leaves the caret at 3. Indices above the removed item move up by one.
  auto Shift = [&](int& v, int none) {
    if (v == i)
      v = none;
    else if (v > i)
      --v;
  };
  Shift(lb->current, -1);
  Shift(lb->caret, std::min(i, std::max(lb->Count() - 1, 0)));
  Shift(lb->anchor, std::min(i, std::max(lb->Count() - 1, 0)));
  // Removing items near the end can leave top past MaxTop; clamping pulls the view back.
  lb->top = std::clamp(lb->top, 0, std::max(0, MaxTop(lb)));
  UpdateBar(lb);
  Redraw(lb);
  // LB_DELETESTRING answers with the number of items left.
  return lb->Count();
}

// Sends WM_DELETEITEM for each item from first to last before clearing everything, and stops if
// the list is destroyed along the way.
void Reset(ListBox* lb) {
  const HWND h = lb->h;
  for (int i = 0; i < lb->Count(); ++i) {
    DeleteItem(lb, i);
    if (!(lb = Get(h))) return;
  }
  lb->items.clear();
  lb->top = 0;
  lb->caret = lb->anchor = 0;
  lb->current = -1;
  UpdateBar(lb);
  Redraw(lb);
}

// Searches circularly from the item after start, checking each item once. A start of -1, or one
// out of range, begins at 0, and 5 items with start 3 are checked in the order 4, 0, 1, 2, 3. A
// list without strings compares data with lParam. Otherwise exact compares whole texts and the
// other form compares prefixes, both ignoring case.
LRESULT Find(const ListBox* lb, int start, LPARAM lp, bool exact) {
  const int n = lb->Count();
  if (n == 0) return LB_ERR;
  const std::wstring s = lb->HasStrings() && lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
  const int from = (start < -1 || start >= n) ? 0 : start + 1;
  for (int k = 0; k < n; ++k) {
    const int i = (from + k) % n;
    const Item& it = lb->items[static_cast<size_t>(i)];
    const bool hit = !lb->HasStrings() ? it.data == static_cast<ULONG_PTR>(lp)
                     : exact           ? SameText(it.text, s)
                                       : StartsWith(it.text, s);
    if (hit) return i;
  }
  return LB_ERR;
}

// Without LBS_NOINTEGRALHEIGHT a list of fixed-height items shows whole items only.
void Integral(ListBox* lb, WINDOWPOS* wp) {
  if ((wp->flags & SWP_NOSIZE) || (lb->Style() & LBS_NOINTEGRALHEIGHT) || lb->Variable()) return;
  RECT wr, c;
  GetWindowRect(lb->h, &wr);
  GetClientRect(lb->h, &c);
  // frame is the window's height minus its client height. Example: a requested height of 90 with a
  // 4-pixel frame and 16-pixel items gives 86/16 = 5 rows, so the height becomes 84. At least one
  // row is always kept.
  const int frame = (wr.bottom - wr.top) - (c.bottom - c.top);
  const int rows = std::max(1, (wp->cy - frame) / std::max(lb->itemHeight, 1));
  wp->cy = frame + rows * lb->itemHeight;
}

LRESULT Keys(ListBox* lb, WPARAM vk) {
  // Shift and Ctrl are read from the key state when the message is handled.
  const bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
  // Page keys move one less than the whole items shown, and at least 1, so 3 visible rows move 2.
  const int page = std::max(PageSize(lb) - 1, 1);
  // A single list moves from current when something is selected, and from the caret otherwise.
  const int at = lb->MultiSel() || lb->current < 0 ? lb->caret : lb->current;
  switch (vk) {
    case VK_UP: MoveCaret(lb, at - 1, shift, ctrl); break;
    // Down in a single list with nothing selected picks item 0 instead of caret + 1.
    case VK_DOWN: MoveCaret(lb, lb->current < 0 && !lb->MultiSel() ? 0 : at + 1, shift, ctrl); break;
    case VK_PRIOR: MoveCaret(lb, at - page, shift, ctrl); break;
    case VK_NEXT: MoveCaret(lb, at + page, shift, ctrl); break;
    case VK_HOME: MoveCaret(lb, 0, shift, ctrl); break;
    case VK_END: MoveCaret(lb, lb->Count() - 1, shift, ctrl); break;
    case VK_SPACE:
      // Space toggles the caret item in a LBS_MULTIPLESEL list, and in an extended list only with
      // Ctrl held; the toggled item becomes the anchor.
      if (lb->MultiSel() && lb->Valid(lb->caret) && (lb->Multiple() || ctrl)) {
        auto& s = lb->items[static_cast<size_t>(lb->caret)].selected;
        s = !s;
        lb->anchor = lb->caret;
        Redraw(lb);
        NotifyOwner(lb, LBN_SELCHANGE);
      }
      break;
    default: break;
  }
  return 0;
}

// Scroll units are items, because the bar's range is the item count. SB_BOTTOM asks for Count and
// lets SetTop clamp it to MaxTop.
void Scroll(ListBox* lb, WORD code, int thumb) {
  const int page = std::max(PageSize(lb) - 1, 1);
  switch (code) {
    case SB_LINEUP: SetTop(lb, lb->top - 1); break;
    case SB_LINEDOWN: SetTop(lb, lb->top + 1); break;
    case SB_PAGEUP: SetTop(lb, lb->top - page); break;
    case SB_PAGEDOWN: SetTop(lb, lb->top + page); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: SetTop(lb, thumb); break;
    case SB_TOP: SetTop(lb, 0); break;
    case SB_BOTTOM: SetTop(lb, lb->Count()); break;
    default: break;
  }
}

LRESULT Mouse(ListBox* lb, UINT msg, WPARAM wp, LPARAM lp) {
  const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  bool outside = false;
  const int i = ItemAt(lb, p, &outside);
  if (lb->combo) {
    // The pop-up list of a combo box holds the capture while it is open.
    if (msg == WM_MOUSEMOVE && !outside && i != lb->current) {
      lb->current = lb->caret = i;
      Redraw(lb);
    } else if (msg == WM_LBUTTONDOWN && outside) {
      ComboListDone(lb->combo, -1);
    } else if (msg == WM_LBUTTONUP && !outside) {
      ComboListDone(lb->combo, i);
    }
    return 0;
  }
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const HWND h = lb->h;
      // Taking the focus reaches other windows and the owner, which may destroy the list, hence
      // the lookup again.
      if (GetFocus() != h) SetFocus(h);
      if (!(lb = Get(h))) return 0;
      if (outside && lb->Count() && p.y >= 0) {
        // Below the last item: nothing to choose.
        RECT last = ItemRect(lb, lb->Count() - 1);
        if (p.y >= last.bottom) return 0;
      }
      const auto before = Snapshot(lb);
      const int current = lb->current;
      // A double click repeats Press only in single lists, so in multi lists the selection made by
      // the first click of the pair stands.
      if (msg == WM_LBUTTONDOWN || !lb->MultiSel()) Press(lb, i, wp, false);
      // changed records whether LBN_SELCHANGE is owed; it is sent once, on release.
      lb->changed = Snapshot(lb) != before || current != lb->current;
      lb->tracking = true;
      SetCapture(h);
      if (msg == WM_LBUTTONDBLCLK) NotifyOwner(lb, LBN_DBLCLK);
      return 0;
    }
    case WM_MOUSEMOVE:
      // Dragging extends the selection in single and extended lists; LBS_MULTIPLESEL lists ignore
      // drags.
      if (lb->tracking && (wp & MK_LBUTTON) && !lb->Multiple()) {
        const auto before = Snapshot(lb);
        const int current = lb->current;
        Press(lb, i, wp, true);
        // changed keeps adding up across the whole drag, so dragging back to the starting item
        // still notifies at release.
        lb->changed = lb->changed || Snapshot(lb) != before || current != lb->current;
      }
      return 0;
    case WM_LBUTTONUP:
      // If the capture was lost first, WM_CAPTURECHANGED has already cleared tracking, and the
      // release sends no notification.
      if (lb->tracking) {
        lb->tracking = false;
        if (GetCapture() == lb->h) ReleaseCapture();
        if (lb->changed) {
          lb->changed = false;
          NotifyOwner(lb, LBN_SELCHANGE);
        }
      }
      return 0;
    default: return 0;
  }
}

// ---- Messages, by family ----------------------------------------------------------------------

// WM_NCCREATE: the list's owner, and whether it is a combo box's.
void Attach(HWND h, const CREATESTRUCTW* cs, ListBox* lb) {
  lb->h = h;
  lb->hasBar = cs->style & WS_VSCROLL;
  // For LBS_COMBOBOX the create parameter must be a live window. It becomes combo, and the combo's
  // parent becomes the owner of colours and owner-draw messages.
  if ((cs->style & LBS_COMBOBOX) && cs->lpCreateParams && IsWindow(static_cast<HWND>(cs->lpCreateParams))) {
    lb->combo = static_cast<HWND>(cs->lpCreateParams);
    lb->owner = GetParent(lb->combo);
    lb->ctlType = ODT_COMBOBOX;
  } else {
    lb->owner = cs->hwndParent;
  }
}

// WM_CREATE: the item height, then the window's height in whole items.
LRESULT Created(HWND h, ListBox* lb) {
  // The font's line height is the starting item height. An owner-drawn fixed list then asks
  // WM_MEASUREITEM for item 0 before any item exists.
  lb->itemHeight = LineHeight(lb->Named(), DEFAULT_GUI_FONT);
  if (lb->OwnerDraw() && !lb->Variable()) Measure(lb, 0);
  if (!(lb = Get(h))) return -1;
  if (!(lb->Style() & LBS_NOINTEGRALHEIGHT) && !lb->Variable()) {
    RECT wr;
    GetWindowRect(h, &wr);
    // Re-applying the current size goes through WM_WINDOWPOSCHANGING, where Integral trims the
    // height to whole items.
    SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if ((lb = Get(h))) UpdateBar(lb);
  return 0;
}

// Creation, destruction, the font and the window's size.
Answer Lifetime(HWND h, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  switch (msg) {
    case WM_NCCREATE:
      Attach(h, reinterpret_cast<const CREATESTRUCTW*>(lp), lb);
      return DefWindowProcW(h, msg, wp, lp);
    case WM_CREATE: return Created(h, lb);
    // Emptying the list through Reset gives the owner a WM_DELETEITEM for each item.
    case WM_DESTROY: Reset(lb); return DefWindowProcW(h, msg, wp, lp);
    case WM_SETFONT:
      DefWindowProcW(h, msg, wp, lp);
      // Owner-drawn lists keep the heights the owner measured; other lists take the new font's
      // line height. The low word of lParam asks for a repaint.
      if ((lb = Get(h)) && !lb->OwnerDraw()) {
        lb->itemHeight = LineHeight(h, DEFAULT_GUI_FONT);
        UpdateBar(lb);
      }
      if (LOWORD(static_cast<DWORD_PTR>(lp))) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_WINDOWPOSCHANGING: Integral(lb, reinterpret_cast<WINDOWPOS*>(lp)); return 0;
    case WM_SIZE:
      // A resize changes MaxTop and the page, so the top is clamped again and the bar updated.
      SetTop(lb, lb->top);
      Redraw(lb);
      return 0;
    default: return std::nullopt;
  }
}

// Painting, and what changes the look: the focus and enabling.
Answer Look(HWND, UINT msg, WPARAM, LPARAM, ListBox* lb) {
  switch (msg) {
    // Erasing is reported as done, because Paint fills the whole client itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(lb); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      lb->focused = msg == WM_SETFOCUS;
      Redraw(lb);
      NotifyOwner(lb, msg == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case WM_ENABLE: Redraw(lb); return 0;
    default: return std::nullopt;
  }
}

// Deltas add up until a whole WHEEL_DELTA notch, and each notch scrolls three items, upward for
// positive deltas. Two events of +60 make 120, one notch, so top moves up 3. A lone -60 gives 0
// notches and stays stored.
void Wheel(ListBox* lb, WPARAM wp) {
  lb->wheel += GET_WHEEL_DELTA_WPARAM(wp);
  const int notches = lb->wheel / WHEEL_DELTA;
  lb->wheel -= notches * WHEEL_DELTA;
  if (notches) SetTop(lb, lb->top - notches * 3);
}

// Keys, the wheel, the bar and the mouse.
Answer Input(HWND h, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  switch (msg) {
    // Asking for arrows and characters makes the dialog manager deliver arrow keys here instead of
    // moving the dialog focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: return Keys(lb, wp);
    case WM_MOUSEWHEEL: Wheel(lb, wp); return 0;
    // The thumb position is the signed high word of wParam.
    case WM_VSCROLL: Scroll(lb, LOWORD(wp), static_cast<short>(HIWORD(wp))); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE: return Mouse(lb, msg, wp, lp);
    case WM_MOUSEACTIVATE:
      // A combo box's list never takes the activation (nor the focus) from the combo.
      if (lb->combo) return MA_NOACTIVATE;
      return DefWindowProcW(h, msg, wp, lp);
    case WM_CAPTURECHANGED:
      lb->tracking = false;
      // Losing the capture to another window reports -2 to ComboListDone, apart from the -1 of a
      // click outside.
      if (lb->combo && reinterpret_cast<HWND>(lp) != h) ComboListDone(lb->combo, -2);
      return 0;
    default: return std::nullopt;
  }
}

// LB_GETTEXT: the text, or the data of a list without strings.
LRESULT GetText(const ListBox* lb, int i, LPARAM lp) {
  // No buffer size is passed, so the caller's buffer must hold LB_GETTEXTLEN + 1 characters for
  // the text and its terminator. Without strings, the data is written and the size of a pointer is
  // returned.
  if (!lb->Valid(i) || !lp) return LB_ERR;
  const Item& it = lb->items[static_cast<size_t>(i)];
  if (!lb->HasStrings()) {
    *reinterpret_cast<ULONG_PTR*>(lp) = it.data;
    return sizeof(ULONG_PTR);
  }
  auto* out = reinterpret_cast<wchar_t*>(lp);
  std::copy(it.text.begin(), it.text.end(), out);
  out[it.text.size()] = 0;
  return static_cast<LRESULT>(it.text.size());
}

// The items: adding, removing, their text and data, finding.
Answer ItemMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  const int i = static_cast<int>(wp);
  switch (msg) {
    case LB_ADDSTRING: return Insert(lb, -1, lp, true);
    case LB_INSERTSTRING: return Insert(lb, i, lp, false);
    case LB_DELETESTRING: return Delete(lb, i);
    case LB_RESETCONTENT: Reset(lb); return 0;
    case LB_GETCOUNT: return lb->Count();
    case LB_GETTEXT: return GetText(lb, i, lp);
    case LB_GETTEXTLEN:
      if (!lb->Valid(i)) return LB_ERR;
      // The length does not count the terminator.
      return lb->HasStrings() ? static_cast<LRESULT>(lb->items[static_cast<size_t>(i)].text.size())
                              : static_cast<LRESULT>(sizeof(ULONG_PTR));
    case LB_FINDSTRING: return Find(lb, i, lp, false);
    case LB_FINDSTRINGEXACT: return Find(lb, i, lp, true);
    case LB_GETITEMDATA: return lb->Valid(i) ? static_cast<LRESULT>(lb->items[static_cast<size_t>(i)].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (!lb->Valid(i)) return LB_ERR;
      lb->items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    default: return std::nullopt;
  }
}

// A zero or negative height is refused. Since MaxTop depends on the heights, SetTop clamps the top
// again.
LRESULT SetItemHeight(ListBox* lb, int i, int height) {
  if (height <= 0) return LB_ERR;
  if (lb->Variable()) {
    if (!lb->Valid(i)) return LB_ERR;
    lb->items[static_cast<size_t>(i)].height = height;
  } else {
    lb->itemHeight = height;
  }
  SetTop(lb, lb->top);
  Redraw(lb);
  return LB_OKAY;
}

// The view: the top index, the items' heights and places.
Answer ViewMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  const int i = static_cast<int>(wp);
  switch (msg) {
    case LB_GETTOPINDEX: return lb->top;
    case LB_SETTOPINDEX:
      if (!lb->Valid(i)) return LB_ERR;
      SetTop(lb, i);
      return LB_OKAY;
    case LB_GETITEMHEIGHT:
      // A variable list with no items answers index 0 with the default height, and other invalid
      // indices fail. A fixed list answers any index with itemHeight.
      if (lb->Variable() && !lb->Valid(i)) return lb->Count() == 0 && i == 0 ? lb->itemHeight : LB_ERR;
      return lb->HeightOf(i);
    case LB_SETITEMHEIGHT: return SetItemHeight(lb, i, LOWORD(static_cast<DWORD_PTR>(lp)));
    case LB_GETITEMRECT:
      // Index 0 of an empty list has a rectangle one default item high at the top.
      if (!lp || !(lb->Valid(i) || (i == 0 && lb->Count() == 0))) return LB_ERR;
      *reinterpret_cast<RECT*>(lp) = ItemRect(lb, i);
      return LB_OKAY;
    case LB_ITEMFROMPOINT: {
      bool outside = false;
      const int at = ItemAt(lb, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      // The index goes in the low word, and the high word is 1 when the point lies outside the
      // items.
      return MAKELONG(static_cast<WORD>(at), outside ? 1 : 0);
    }
    default: return std::nullopt;
  }
}

// A single-selection list's one selected item, shown and with the caret.
LRESULT SetSingle(ListBox* lb, int i) {
  // i = -1 clears the selection and returns LB_ERR, leaving caret and anchor where they were.
  SelectOnly(lb, i);
  if (i >= 0) {
    lb->caret = lb->anchor = i;
    EnsureVisible(lb, i);
  }
  Redraw(lb);
  return i >= 0 ? i : LB_ERR;
}

// The selection of a single-selection list (and LB_GETSEL of either kind).
Answer SingleSelectionMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  const int i = static_cast<int>(wp);
  switch (msg) {
    case LB_SELECTSTRING: {
      const LRESULT found = Find(lb, i, lp, false);
      // The search starts after wParam, as LB_FINDSTRING does, and multi-selection lists refuse
      // the message.
      if (found == LB_ERR || lb->MultiSel()) return LB_ERR;
      return SetSingle(lb, static_cast<int>(found));
    }
    case LB_SETCURSEL:
      if (lb->MultiSel() || (i != -1 && !lb->Valid(i))) return LB_ERR;
      return SetSingle(lb, i);
    case LB_GETCURSEL:
      // A multi list answers with the caret, whether or not that item is selected.
      if (lb->MultiSel()) return lb->Count() ? lb->caret : LB_ERR;
      return lb->current >= 0 ? lb->current : LB_ERR;
    case LB_GETSEL:
      if (!lb->Valid(i)) return LB_ERR;
      return lb->MultiSel() ? lb->items[static_cast<size_t>(i)].selected : i == lb->current;
    default: return std::nullopt;
  }
}

// LB_SELITEMRANGE (a flag and a packed range) and LB_SELITEMRANGEEX (a
// range whose backward order deselects).
LRESULT SelectItemRange(ListBox* lb, UINT msg, WPARAM wp, LPARAM lp) {
  int first, last;
  bool on = true;
  // The range is packed into the 16-bit halves of lParam, so MAKELPARAM(2, 5) covers items 2
  // through 5, and wParam chooses on or off.
  if (msg == LB_SELITEMRANGE) {
    first = LOWORD(static_cast<DWORD_PTR>(lp));
    last = HIWORD(static_cast<DWORD_PTR>(lp));
    on = wp != 0;
  } else {
    first = static_cast<int>(wp);
    last = static_cast<int>(lp);
    // In the EX form, a backward range deselects: (5, 2) clears items 2..5.
    if (first > last) {
      std::swap(first, last);
      on = false;
    }
  }
  // Both ends must be valid items, or nothing changes; no notification is sent either way.
  if (!lb->MultiSel() || !lb->Valid(first) || !lb->Valid(last)) return LB_ERR;
  SelectRange(lb, first, last, on, false);
  Redraw(lb);
  return LB_OKAY;
}

// The selection of a multiple- or extended-selection list.
Answer MultiSelectionMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  switch (msg) {
    case LB_SETSEL: {
      const int i = static_cast<int>(lp);
      // lParam -1 sets or clears every item and leaves caret and anchor alone; a single index also
      // moves the caret and anchor there.
      if (!lb->MultiSel() || (i != -1 && !lb->Valid(i))) return LB_ERR;
      if (i == -1)
        SelectRange(lb, 0, lb->Count() - 1, wp != 0, false);
      else {
        lb->items[static_cast<size_t>(i)].selected = wp != 0;
        lb->caret = lb->anchor = i;
      }
      Redraw(lb);
      return LB_OKAY;
    }
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX: return SelectItemRange(lb, msg, wp, lp);
    case LB_GETSELCOUNT:
      if (!lb->MultiSel()) return LB_ERR;
      return std::count_if(lb->items.begin(), lb->items.end(), [](const Item& it) { return it.selected; });
    case LB_GETSELITEMS: {
      // A null buffer is allowed only with a count of zero. At most wParam indices are written, in
      // ascending order, and the number written is returned.
      if (!lb->MultiSel() || (!lp && wp)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lp);
      int n = 0;
      for (int i = 0; i < lb->Count() && n < static_cast<int>(wp); ++i)
        if (lb->items[static_cast<size_t>(i)].selected) out[n++] = i;
      return n;
    }
    default: return std::nullopt;
  }
}

// The caret (the focus rectangle) and the anchor of Shift ranges.
Answer CaretMessage(HWND, UINT msg, WPARAM wp, LPARAM, ListBox* lb) {
  const int i = static_cast<int>(wp);
  switch (msg) {
    // An empty list has no caret to report.
    case LB_GETCARETINDEX: return lb->Count() ? lb->caret : LB_ERR;
    case LB_SETCARETINDEX:
      if (!lb->Valid(i)) return LB_ERR;
      lb->caret = i;
      EnsureVisible(lb, i);
      Redraw(lb);
      return LB_OKAY;
    case LB_GETANCHORINDEX: return lb->Count() ? lb->anchor : LB_ERR;
    case LB_SETANCHORINDEX:
      if (!lb->Valid(i)) return LB_ERR;
      // Only the anchor moves; nothing is repainted, since Paint never draws the anchor.
      lb->anchor = i;
      return LB_OKAY;
    default: return std::nullopt;
  }
}

// Each family returns std::nullopt for messages outside it, and AnswerByFamily receives the table
// in this order.
LRESULT Handle(HWND h, UINT msg, WPARAM wp, LPARAM lp, ListBox* lb) {
  static constexpr MessageFamily<ListBox> kFamilies[] = {
      Lifetime, Look, Input, ItemMessage, ViewMessage, SingleSelectionMessage, MultiSelectionMessage, CaretMessage};
  return AnswerByFamily(kFamilies, h, msg, wp, lp, lb);
}

}  // namespace

// WithState supplies the ListBox held for h in the shared table, and Handle answers the message
// with it.
LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return WithState(States(), h, msg, wp, lp, [&](ListBox& held) { return Handle(h, msg, wp, lp, &held); });
}

}  // namespace vlx::controls
