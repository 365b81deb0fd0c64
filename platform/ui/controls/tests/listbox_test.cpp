// The LISTBOX class: items and their bad indexes, sorting and exact search,
// owner drawing with variable heights (one above 255 pixels), extended
// selection by Ctrl and Shift clicks, keys moving the top index, WM_DELETEITEM
// on reset and destruction, and the parent's colours in the drawing DC.
#include <gtest/gtest.h>

#include <map>

#include "ownerdraw_parent.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;

// Background colour the parent sets in the drawing DC on WM_CTLCOLORLISTBOX; the tests compare it
// with each WM_DRAWITEM's DC and with screen pixels, and kInk is the matching text colour.
constexpr COLORREF kBack = RGB(10, 120, 200);
constexpr COLORREF kInk = RGB(250, 250, 0);

using Deleted = vlxtest::DeletedItem;

// Each test builds one ListBox as a child of top_, whose handler answers WM_CTLCOLORLISTBOX,
// WM_MEASUREITEM, WM_DRAWITEM and WM_DELETEITEM and records them, so assertions read the parent's
// vectors through the reference members below.
class ListBoxTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  vlxtest::OwnerDrawParent top_;
  HBRUSH back_ = CreateSolidBrush(kBack);
  // A text missing from the map is measured at 20 pixels, for example "tall" gives 300 and any
  // other text gives 20.
  std::map<std::wstring, UINT> heights_;  // WM_MEASUREITEM answers by item text
  // Item IDs in the order WM_MEASUREITEM asked for them, one per Add for a variable-height list.
  std::vector<UINT> measured_;
  // These references bind to top_'s vectors, which works only because top_ is declared, and so
  // constructed, before them.
  std::vector<DRAWITEMSTRUCT>& drawn_ = top_.drawn;
  std::vector<COLORREF>& drawnBk_ = top_.drawnBack;
  std::vector<Deleted>& deleted_ = top_.deleted;
  std::vector<WORD>& notes_ = top_.notes;
  // Stays null until Make returns, so the height lambda cannot read item text for messages sent
  // while the list is being created.
  HWND list_ = nullptr;

  void SetUp() override {
    top_.back = kBack;
    top_.ink = kInk;
    top_.brush = back_;
    // Reads the item's text only when its length is under 63, so it fits the 64-character buffer
    // with its terminator, and looks that text up in heights_.
    top_.height = [this](const MEASUREITEMSTRUCT& mis) {
      measured_.push_back(mis.itemID);
      wchar_t text[64] = {};
      if (list_ && SendMessageW(list_, LB_GETTEXTLEN, mis.itemID, 0) < 63)
        SendMessageW(list_, LB_GETTEXT, mis.itemID, reinterpret_cast<LPARAM>(text));
      auto it = heights_.find(text);
      return it != heights_.end() ? it->second : 20u;
    };
  }
  // The list is destroyed before the brush is deleted, because the parent still hands that brush
  // out while the list paints or is torn down.
  void TearDown() override {
    if (IsWindow(list_)) DestroyWindow(list_);
    DeleteObject(back_);
  }

  // Control ID 9 is what WM_DRAWITEM's CtlID must carry, and setting top_.control makes the parent
  // keep only this list's WM_COMMAND notifications.
  HWND Make(DWORD style, int height = 200, int id = 9) {
    list_ = CreateWindowExW(0, L"ListBox", L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 200, height, top_.hwnd(),
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(list_, nullptr);
    top_.control = list_;
    return list_;
  }
  LRESULT Send(UINT m, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(list_, m, wp, lp); }
  LRESULT Add(const wchar_t* s) { return Send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)); }
  std::wstring Text(int i) {
    wchar_t buf[64] = {};
    Send(LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  // LB_GETSELITEMS returns a count or LB_ERR, and clamping to zero turns LB_ERR into an empty
  // vector.
  std::vector<int> SelItems() {
    std::vector<int> v(64);
    v.resize(static_cast<size_t>(std::max<LRESULT>(0, Send(LB_GETSELITEMS, 64, reinterpret_cast<LPARAM>(v.data())))));
    return v;
  }
  // Screen point in the middle of item i (while it is on screen).
  POINT At(int i) {
    RECT r{};
    Send(LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(list_, &p);
    return p;
  }
  // Modifier keys are held down before the click and released after it, so Ctrl and Shift clicks
  // reach the list as extended-selection clicks.
  void ClickItem(int i, std::initializer_list<int> held = {}) {
    for (int vk : held) Keys::Down(vk);
    const POINT p = At(i);
    Pointer::Click(p.x, p.y);
    for (int vk : held) Keys::Up(vk);
    vlxtest::Pump();
    vlxtest::Advance(1000);  // never a double click
  }
  void Press(int vk) {
    Keys::Down(vk);
    Keys::Up(vk);
    vlxtest::Pump();
  }
};

// Sorted adds give Alpha, bravo, charlie, delta. Then inserting zulu at 1 and echo at the end (-1)
// gives the order checked below.
TEST_F(ListBoxTest, ItemsSortedFoundIgnoringCaseAndBadIndexesChangeNothing) {
  Make(LBS_SORT | LBS_NOTIFY | WS_VSCROLL);
  for (const wchar_t* s : {L"delta", L"Alpha", L"charlie", L"bravo"}) Add(s);
  EXPECT_EQ(Send(LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(L"zulu")), 1);  // inserting does not sort
  EXPECT_EQ(Send(LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"echo")), 5);
  const std::vector<std::wstring> order{L"Alpha", L"zulu", L"bravo", L"charlie", L"delta", L"echo"};
  ASSERT_EQ(Send(LB_GETCOUNT), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(i), order[static_cast<size_t>(i)]);
  // Index 3 holds "charlie", seven characters, and the count excludes the terminator.
  EXPECT_EQ(Send(LB_GETTEXTLEN, 3), 7);

  struct Find {
    int start;
    const wchar_t* text;
    LRESULT expected;
  };
  // The search begins after the start index and wraps, so start 3 visits 4, 5, 0, 1, 2 and finally
  // 3. "char" is only a prefix, so the exact search fails.
  for (const Find f : {Find{-1, L"ALPHA", 0}, Find{-1, L"Charlie", 3}, Find{3, L"charlie", 3} /* wraps round */,
                       Find{-1, L"char", LB_ERR}, Find{0, L"ECHO", 5}}) {
    EXPECT_EQ(Send(LB_FINDSTRINGEXACT, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(f.text)), f.expected)
        << f.text;
  }
  // Prefix search ignores case, so "CHAR" matches "charlie" at 3.
  EXPECT_EQ(Send(LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"CHAR")), 3);

  // A selection and item data set beforehand so the bad calls below can be shown to leave them
  // alone.
  Send(LB_SETCURSEL, 2);
  Send(LB_SETITEMDATA, 4, 77);
  // Sentinel contents that a failing call must not overwrite.
  RECT r{1, 2, 3, 4};
  wchar_t buf[8] = L"same";
  struct Bad {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  };
  // With six items, index 6 is one past the end, and inserting at 7 is beyond the append position.
  // LB_SETSEL and LB_GETSELITEMS fail because this list is single-selection.
  for (const Bad b : {Bad{LB_GETTEXT, 6, reinterpret_cast<LPARAM>(buf)}, Bad{LB_GETTEXTLEN, 6, 0},
                      Bad{LB_DELETESTRING, 6, 0}, Bad{LB_DELETESTRING, static_cast<WPARAM>(-1), 0},
                      Bad{LB_INSERTSTRING, 7, reinterpret_cast<LPARAM>(L"x")}, Bad{LB_SETCURSEL, 6, 0},
                      Bad{LB_SETITEMDATA, 6, 5}, Bad{LB_GETITEMDATA, 6, 0}, Bad{LB_SETTOPINDEX, 6, 0},
                      Bad{LB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&r)}, Bad{LB_GETSEL, 6, 0},
                      Bad{LB_SETSEL, TRUE, 1} /* single selection */, Bad{LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(buf)}}) {
    EXPECT_EQ(Send(b.msg, b.wp, b.lp), LB_ERR) << std::hex << b.msg;
  }
  EXPECT_EQ(Send(LB_GETCOUNT), 6);
  EXPECT_EQ(Send(LB_GETCURSEL), 2);
  EXPECT_EQ(Send(LB_GETITEMDATA, 4), 77);
  EXPECT_EQ(std::wstring(buf), L"same");
  EXPECT_EQ(r.left, 1);

  // Deleting before the selection moves it with its item.
  EXPECT_EQ(Send(LB_DELETESTRING, 0), 5);
  EXPECT_EQ(Send(LB_GETCURSEL), 1);
  EXPECT_EQ(Text(1), L"bravo");
  EXPECT_EQ(Send(LB_GETITEMDATA, 3), 77);
  EXPECT_TRUE(notes_.empty());  // calls notify nothing
}

TEST_F(ListBoxTest, VariableHeightsAreMeasuredAndKeptAbove255Pixels) {
  heights_ = {{L"short", 20}, {L"tall", 300}, {L"mid", 30}};
  // LBS_NOINTEGRALHEIGHT keeps the client at the full 400 pixels, so the 20 + 300 + 30 = 350
  // pixels of items all fit.
  Make(LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT, 400);
  for (const wchar_t* s : {L"short", L"tall", L"mid"}) Add(s);
  EXPECT_EQ(measured_, (std::vector<UINT>{0, 1, 2}));
  EXPECT_EQ(Send(LB_GETITEMHEIGHT, 1), 300);
  RECT r{};
  Send(LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  // Item 2 starts after 20 + 300 pixels of earlier items and ends 30 pixels later.
  EXPECT_EQ(r.top, 320);
  EXPECT_EQ(r.bottom, 350);
  // The point 310 lies in the tall item.
  EXPECT_EQ(LOWORD(Send(LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 310))), 1);
  EXPECT_EQ(HIWORD(Send(LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 310))), 0);
  EXPECT_EQ(Send(LB_SETITEMHEIGHT, 0, MAKELPARAM(400, 0)), LB_OKAY);
  EXPECT_EQ(Send(LB_GETITEMHEIGHT, 0), 400);

  drawn_.clear();
  drawnBk_.clear();
  // Restoring 20 keeps the total at 350 so all three items are drawn in the repaint below.
  Send(LB_SETITEMHEIGHT, 0, MAKELPARAM(20, 0));
  Send(LB_SETCURSEL, 1);
  UpdateWindow(list_);
  // One WM_DRAWITEM per item, in index order.
  ASSERT_EQ(drawn_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(drawn_[i].CtlType, static_cast<UINT>(ODT_LISTBOX));
    EXPECT_EQ(drawn_[i].CtlID, 9u);
    EXPECT_EQ(drawn_[i].itemID, i);
    EXPECT_EQ(drawn_[i].hwndItem, list_);
    // The DC carries the colours the parent set in WM_CTLCOLORLISTBOX.
    EXPECT_EQ(drawnBk_[i], kBack);
  }
  EXPECT_EQ(drawn_[1].rcItem.top, 20);
  EXPECT_EQ(drawn_[1].rcItem.bottom, 320);
  EXPECT_TRUE(drawn_[1].itemState & ODS_SELECTED);
  EXPECT_FALSE(drawn_[0].itemState & ODS_SELECTED);
}

// The clicks select {5}, then {2,5}, then {2,5,7}. A Ctrl click on 5 drops it, a Shift click on 8
// selects 5 through 8 from that anchor, and a plain click on 3 leaves only 3.
TEST_F(ListBoxTest, CtrlClicksGiveSelectedItemsInIndexOrder) {
  Make(LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT);
  for (int i = 0; i < 10; ++i) Add((L"item " + std::to_wstring(i)).c_str());
  vlxtest::Pump();
  ClickItem(5);
  ClickItem(2, {VK_CONTROL});
  ClickItem(7, {VK_CONTROL});
  EXPECT_EQ(SelItems(), (std::vector<int>{2, 5, 7}));
  EXPECT_EQ(Send(LB_GETSELCOUNT), 3);
  ClickItem(5, {VK_CONTROL});  // toggles off, and becomes the anchor
  EXPECT_EQ(SelItems(), (std::vector<int>{2, 7}));
  ClickItem(8, {VK_SHIFT});  // the range from the anchor replaces the rest
  EXPECT_EQ(SelItems(), (std::vector<int>{5, 6, 7, 8}));
  ClickItem(3);
  EXPECT_EQ(SelItems(), (std::vector<int>{3}));
  // Six clicks give six LBN_SELCHANGE, and LBN_SETFOCUS comes before them.
  std::vector<WORD> expected(7, LBN_SELCHANGE);
  expected[0] = LBN_SETFOCUS;  // the first press takes the focus
  EXPECT_EQ(notes_, expected);
  EXPECT_EQ(GetFocus(), list_);

  // Ranges by message; a backward LB_SELITEMRANGEEX clears.
  EXPECT_EQ(Send(LB_SELITEMRANGEEX, 0, 4), LB_OKAY);
  EXPECT_EQ(Send(LB_SELITEMRANGEEX, 3, 1), LB_OKAY);
  EXPECT_EQ(SelItems(), (std::vector<int>{0, 4}));
  // The range 8 to 12 runs past the last index, 9, so the call fails and selects nothing.
  EXPECT_EQ(Send(LB_SELITEMRANGE, TRUE, MAKELPARAM(8, 12)), LB_ERR);
  EXPECT_EQ(SelItems(), (std::vector<int>{0, 4}));
  // Index -1 applies the selection to every item.
  EXPECT_EQ(Send(LB_SETSEL, TRUE, -1), LB_OKAY);
  EXPECT_EQ(Send(LB_GETSELCOUNT), 10);
}

// Without modifiers, each click toggles its item, so 1, 3, 1 leaves {3}.
TEST_F(ListBoxTest, MultipleSelectionTogglesAndDoubleClickNotifies) {
  Make(LBS_MULTIPLESEL | LBS_NOTIFY);
  for (int i = 0; i < 4; ++i) Add((L"item " + std::to_wstring(i)).c_str());
  vlxtest::Pump();
  ClickItem(1);
  ClickItem(3);
  ClickItem(1);
  EXPECT_EQ(SelItems(), (std::vector<int>{3}));
  // Destroying the list and clearing notes_ leaves only the new single-selection list's
  // notifications, and Make retargets top_.control to it.
  DestroyWindow(list_);
  notes_.clear();
  Make(LBS_NOTIFY);
  Add(L"one");
  Add(L"two");
  vlxtest::Pump();
  const POINT p = At(1);
  Pointer::DoubleClick(p.x, p.y);
  vlxtest::Pump();
  EXPECT_EQ(notes_, (std::vector<WORD>{LBN_SETFOCUS, LBN_SELCHANGE, LBN_DBLCLK}));
  EXPECT_EQ(Send(LB_GETCURSEL), 1);
}

TEST_F(ListBoxTest, WithoutNotifyOnlyTheFocusIsReported) {
  Make(LBS_NOINTEGRALHEIGHT);
  Add(L"one");
  Add(L"two");
  vlxtest::Pump();
  ClickItem(1);
  EXPECT_EQ(Send(LB_GETCURSEL), 1);
  EXPECT_EQ(notes_, (std::vector<WORD>{LBN_SETFOCUS}));
}

// With no items and the focus held, the list still sends one WM_DRAWITEM so the parent can draw a
// focus rectangle one item high.
TEST_F(ListBoxTest, AnEmptyOwnerDrawnListDrawsOnlyItsFocus) {
  Make(LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
  SetFocus(list_);
  vlxtest::Pump();
  drawn_.clear();
  // The drawn_ vector was cleared, so this forced repaint is the only source of the entry checked.
  InvalidateRect(list_, nullptr, TRUE);
  UpdateWindow(list_);
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_EQ(drawn_[0].itemID, static_cast<UINT>(-1));
  EXPECT_EQ(drawn_[0].itemAction, static_cast<UINT>(ODA_FOCUS));
  EXPECT_TRUE(drawn_[0].itemState & ODS_FOCUS);
  EXPECT_EQ(drawn_[0].rcItem.bottom - drawn_[0].rcItem.top, Send(LB_GETITEMHEIGHT, 0));
}

TEST_F(ListBoxTest, KeysMoveTheSelectionAndTheTopIndex) {
  Make(LBS_NOTIFY | WS_VSCROLL, 100);
  for (int i = 0; i < 20; ++i) Add((L"item " + std::to_wstring(i)).c_str());
  const int item = static_cast<int>(Send(LB_GETITEMHEIGHT, 0));
  RECT c;
  GetClientRect(list_, &c);
  // Whole items only without LBS_NOINTEGRALHEIGHT.
  EXPECT_EQ(c.bottom % item, 0);
  // The steps are traced here with rows = 5. Down selects 0. End selects 19 with top 15. Next
  // selects 4, the last visible row, and a second Next selects 8 with top 4. Up selects 7. Prior
  // selects 3 and scrolls it to the top.
  const int rows = c.bottom / item;
  ASSERT_GT(rows, 1);
  SetFocus(list_);
  vlxtest::Pump();
  notes_.clear();
  struct Step {
    int vk;
    int selection, top;
  };
  const Step steps[] = {
      {VK_DOWN, 0, 0},
      {VK_END, 19, 20 - rows},
      {VK_HOME, 0, 0},
      {VK_NEXT, rows - 1, 0},
      {VK_NEXT, 2 * (rows - 1), 2 * (rows - 1) - rows + 1},
      {VK_UP, 2 * (rows - 1) - 1, 2 * (rows - 1) - rows + 1},
      {VK_PRIOR, rows - 2, rows - 2},
  };
  for (const Step& s : steps) {
    Press(s.vk);
    EXPECT_EQ(Send(LB_GETCURSEL), s.selection) << s.vk;
    EXPECT_EQ(Send(LB_GETTOPINDEX), s.top) << s.vk;
    // The vertical scroll bar's position follows the top index.
    EXPECT_EQ(GetScrollPos(list_, SB_VERT), s.top) << s.vk;
  }
  EXPECT_EQ(notes_, std::vector<WORD>(std::size(steps), LBN_SELCHANGE));
  // The wheel scrolls three items a notch; the top index stops at the last page.
  Send(LB_SETTOPINDEX, 0);
  Pointer::Wheel(-1);
  vlxtest::Pump();
  EXPECT_EQ(Send(LB_GETTOPINDEX), 3);
  // A top index of 19 is clamped so the last page stays full.
  EXPECT_EQ(Send(LB_SETTOPINDEX, 19), LB_OKAY);
  EXPECT_EQ(Send(LB_GETTOPINDEX), 20 - rows);
  // DLGC_WANTARROWS tells a dialog to pass arrow keys to the list.
  EXPECT_TRUE(Send(WM_GETDLGCODE) & DLGC_WANTARROWS);
}

TEST_F(ListBoxTest, EveryItemIsDeletedWithItsDataOnResetAndDestruction) {
  Make(LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
  // Add returns the new index, which receives data 11, 22 and 33, and the reset reports them in
  // index order.
  for (int i = 0; i < 3; ++i) Send(LB_SETITEMDATA, static_cast<WPARAM>(Add(L"x")), 11 * (i + 1));
  Send(LB_RESETCONTENT);
  EXPECT_EQ(deleted_, (std::vector<Deleted>{{0, 11}, {1, 22}, {2, 33}}));
  EXPECT_EQ(Send(LB_GETCOUNT), 0);
  deleted_.clear();
  Add(L"a");
  Add(L"b");
  Send(LB_SETITEMDATA, 1, 99);
  // Deleting a reports its data 0, b moves to index 0, and c is then added at 1.
  Send(LB_DELETESTRING, 0);
  EXPECT_EQ(deleted_, (std::vector<Deleted>{{0, 0}}));
  deleted_.clear();
  Add(L"c");
  DestroyWindow(list_);
  EXPECT_EQ(deleted_, (std::vector<Deleted>{{0, 99}, {1, 0}}));
}

TEST_F(ListBoxTest, PlainItemsPaintOnTheParentsBrushWithTheSelectionHighlighted) {
  // The list is 200 wide with a border and a bar, so rows are sampled only 150 pixels wide to stay
  // left of the scroll bar.
  Make(WS_BORDER | LBS_NOINTEGRALHEIGHT | WS_VSCROLL, 120);
  for (int i = 0; i < 12; ++i) Add((L"item " + std::to_wstring(i)).c_str());
  Send(LB_SETCURSEL, 1);
  vlxtest::Pump();
  const int item = static_cast<int>(Send(LB_GETITEMHEIGHT, 0));
  const vlxtest::Image s = vlxtest::ScreenImage();
  s.Save("list-box.png");
  // Client at screen (101, 101): item 0 on the parent's brush with its ink,
  // item 1 highlighted, the empty right part of each row in the brush.
  const RECT row0{101, 101, 101 + 150, 101 + item};
  const RECT row1{101, 101 + item, 101 + 150, 101 + 2 * item};
  EXPECT_TRUE(s.Mostly(row0, kBack, 0, 0.6));
  EXPECT_TRUE(s.Has(row0, kInk, 40, 5));
  EXPECT_TRUE(s.Mostly(row1, GetSysColor(COLOR_HIGHLIGHT), 0, 0.6));
  EXPECT_TRUE(s.Has(row1, GetSysColor(COLOR_HIGHLIGHTTEXT), 40, 5));
  // Its bar, with a thumb: twelve items do not fit.
  EXPECT_EQ(s.At(101 + 200 - 2 - 8, 101 + 16 + 4), GetSysColor(COLOR_BTNFACE));
}

}  // namespace
