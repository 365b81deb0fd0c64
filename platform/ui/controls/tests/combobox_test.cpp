// The COMBOBOX class as a drop-down list: a press opens the pop-up list, a
// click there chooses and notifies, a press elsewhere closes it unchanged;
// owner-drawn items and field; the dropped height from the window height;
// bad indexes change nothing.
#include <gtest/gtest.h>

#include "ownerdraw_parent.h"

namespace {

using vlxtest::Pointer;

class ComboBoxTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  vlxtest::OwnerDrawParent top_;
  std::vector<WORD>& notes_ = top_.notes;
  std::vector<MEASUREITEMSTRUCT>& measured_ = top_.measured;
  std::vector<DRAWITEMSTRUCT>& drawn_ = top_.drawn;
  std::vector<COLORREF>& drawnBk_ = top_.drawnBack;
  HWND combo_ = nullptr;

  void SetUp() override {
    top_.back = RGB(1, 2, 3);
    top_.height = [](const MEASUREITEMSTRUCT& mis) { return mis.itemID == static_cast<UINT>(-1) ? 30u : 24u; };
  }
  void TearDown() override {
    if (IsWindow(combo_)) DestroyWindow(combo_);
  }
  void Make(DWORD style, int height = 200) {
    combo_ = CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | style, 10, 10, 150, height,
                             top_.hwnd(), reinterpret_cast<HMENU>(static_cast<intptr_t>(12)), nullptr, nullptr);
    ASSERT_NE(combo_, nullptr);
    top_.control = combo_;
    for (const wchar_t* s : {L"red", L"green", L"blue", L"cyan"}) Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    vlxtest::Pump();
  }
  LRESULT Send(UINT m, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(combo_, m, wp, lp); }
  // The open list: the visible top-level other than the test's window.
  HWND OpenList() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND h, LPARAM p) {
          wchar_t cls[32] = {};
          GetClassNameW(h, cls, 32);
          if (IsWindowVisible(h) && std::wstring(cls) == L"ComboLBox") *reinterpret_cast<HWND*>(p) = h;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  void ClickAt(POINT p) {
    Pointer::Click(p.x, p.y);
    vlxtest::Pump();
    vlxtest::Advance(1000);
  }
  POINT Field() {
    RECT r;
    GetWindowRect(combo_, &r);
    return POINT{r.left + 20, (r.top + r.bottom) / 2};
  }
};

TEST_F(ComboBoxTest, APressOpensTheListAndAClickThereChooses) {
  Make(CBS_DROPDOWNLIST);
  RECT field;
  GetWindowRect(combo_, &field);
  const int item = static_cast<int>(Send(CB_GETITEMHEIGHT, 0));
  // The window keeps the selection field's height.
  EXPECT_EQ(field.bottom - field.top, Send(CB_GETITEMHEIGHT, static_cast<WPARAM>(-1)) + 2 * GetSystemMetrics(SM_CYEDGE) + 2);
  EXPECT_EQ(Send(CB_GETCURSEL), CB_ERR);

  ClickAt(Field());
  EXPECT_TRUE(Send(CB_GETDROPPEDSTATE));
  HWND list = OpenList();
  ASSERT_NE(list, nullptr);
  RECT lr;
  GetWindowRect(list, &lr);
  EXPECT_EQ(lr.top, field.bottom);
  EXPECT_EQ(lr.left, field.left);
  // Four items need less than the dropped height leaves.
  EXPECT_EQ(lr.bottom - lr.top, 4 * item + 2);
  EXPECT_FALSE(GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);  // no bar while everything shows
  EXPECT_FALSE(GetWindowLongPtrW(combo_, GWL_STYLE) & WS_VSCROLL);  // the field has none
  EXPECT_EQ(notes_, (std::vector<WORD>{CBN_SETFOCUS, CBN_DROPDOWN}));
  const vlxtest::Image open = vlxtest::ScreenImage();
  open.Save("combo-box-open.png");

  notes_.clear();
  ClickAt(POINT{lr.left + 30, lr.top + 1 + item * 2 + item / 2});
  EXPECT_FALSE(Send(CB_GETDROPPEDSTATE));
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(Send(CB_GETCURSEL), 2);
  EXPECT_EQ(notes_, (std::vector<WORD>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  wchar_t text[16] = {};
  EXPECT_EQ(Send(CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 4);
  EXPECT_EQ(std::wstring(text), L"blue");
  GetWindowTextW(combo_, text, 16);
  EXPECT_EQ(std::wstring(text), L"blue");

  // A press outside closes the list and changes nothing.
  ClickAt(Field());
  notes_.clear();
  ClickAt(POINT{450, 650});
  EXPECT_FALSE(Send(CB_GETDROPPEDSTATE));
  EXPECT_EQ(Send(CB_GETCURSEL), 2);
  EXPECT_EQ(notes_, (std::vector<WORD>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(ComboBoxTest, KeysChangeTheSelectionAndOpenAndCloseTheList) {
  Make(CBS_DROPDOWNLIST);
  SetFocus(combo_);
  vlxtest::Pump();
  notes_.clear();
  auto Press = [](int vk) {
    vlxtest::Keys::Down(vk);
    vlxtest::Keys::Up(vk);
    vlxtest::Pump();
  };
  Press(VK_DOWN);
  Press(VK_DOWN);
  EXPECT_EQ(Send(CB_GETCURSEL), 1);
  Press(VK_END);
  EXPECT_EQ(Send(CB_GETCURSEL), 3);
  EXPECT_EQ(notes_, std::vector<WORD>(3, CBN_SELCHANGE));
  notes_.clear();
  Press(VK_F1 + 3);  // F4 opens
  ASSERT_TRUE(Send(CB_GETDROPPEDSTATE));
  Press(VK_UP);  // moves the selection in the open list
  Press(VK_RETURN);
  EXPECT_FALSE(Send(CB_GETDROPPEDSTATE));
  EXPECT_EQ(Send(CB_GETCURSEL), 2);
  EXPECT_EQ(notes_, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
}

TEST_F(ComboBoxTest, TheDroppedHeightComesFromTheWindowHeight) {
  Make(CBS_DROPDOWNLIST, 80);
  for (int i = 0; i < 10; ++i) Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"more"));
  RECT field;
  GetWindowRect(combo_, &field);
  RECT dropped;
  Send(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_EQ(dropped.bottom - dropped.top, 80);
  Send(CB_SHOWDROPDOWN, TRUE);
  RECT lr;
  GetWindowRect(OpenList(), &lr);
  EXPECT_EQ(lr.bottom - lr.top, 80 - (field.bottom - field.top));
  EXPECT_TRUE(GetWindowLongPtrW(OpenList(), GWL_STYLE) & WS_VSCROLL);
  Send(CB_SHOWDROPDOWN, FALSE);
  // A new window height is a new dropped height; the field stays.
  SetWindowPos(combo_, nullptr, 0, 0, 150, 300, SWP_NOMOVE | SWP_NOZORDER);
  RECT now;
  GetWindowRect(combo_, &now);
  EXPECT_EQ(now.bottom - now.top, field.bottom - field.top);
  Send(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_EQ(dropped.bottom - dropped.top, 300);
  // The field's item height, rows of items and four edges open exactly those rows.
  const int fieldItem = static_cast<int>(Send(CB_GETITEMHEIGHT, static_cast<WPARAM>(-1)));
  const int item = static_cast<int>(Send(CB_GETITEMHEIGHT, 0));
  SetWindowPos(combo_, nullptr, 0, 0, 150, fieldItem + 5 * item + 4 * GetSystemMetrics(SM_CYEDGE), SWP_NOMOVE | SWP_NOZORDER);
  Send(CB_SHOWDROPDOWN, TRUE);
  RECT client;
  GetClientRect(OpenList(), &client);
  EXPECT_EQ(client.bottom, 5 * item);
}

TEST_F(ComboBoxTest, OwnerDrawnItemsAndFieldAreDrawnByTheParent) {
  Make(CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
  ASSERT_EQ(measured_.size(), 2u);
  EXPECT_EQ(measured_[0].itemID, static_cast<UINT>(-1));
  EXPECT_EQ(measured_[1].itemID, 0u);
  EXPECT_EQ(measured_[0].CtlType, static_cast<UINT>(ODT_COMBOBOX));
  EXPECT_EQ(Send(CB_GETITEMHEIGHT, static_cast<WPARAM>(-1)), 30);
  EXPECT_EQ(Send(CB_GETITEMHEIGHT, 0), 24);
  EXPECT_EQ(Send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"GREEN")), 1);
  Send(CB_SETCURSEL, 1);
  Send(CB_SETITEMDATA, 1, 500);
  drawn_.clear();
  UpdateWindow(combo_);
  ASSERT_EQ(drawn_.size(), 1u);
  EXPECT_TRUE(drawn_[0].itemState & ODS_COMBOBOXEDIT);
  EXPECT_EQ(drawn_[0].itemID, 1u);
  EXPECT_EQ(drawn_[0].itemData, 500u);
  EXPECT_EQ(drawn_[0].hwndItem, combo_);
  EXPECT_EQ(drawnBk_[0], RGB(1, 2, 3));

  drawn_.clear();
  drawnBk_.clear();
  ClickAt(Field());
  ASSERT_TRUE(Send(CB_GETDROPPEDSTATE));
  vlxtest::Pump();
  std::vector<UINT> items;
  for (auto& d : drawn_)
    if (!(d.itemState & ODS_COMBOBOXEDIT)) {
      items.push_back(d.itemID);
      EXPECT_EQ(d.CtlType, static_cast<UINT>(ODT_COMBOBOX));
      EXPECT_EQ(d.CtlID, 12u);
      EXPECT_EQ(d.hwndItem, combo_);
      EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 24);
      EXPECT_EQ((d.itemState & ODS_SELECTED) != 0, d.itemID == 1u);
    }
  EXPECT_EQ(items, (std::vector<UINT>{0, 1, 2, 3}));
  for (COLORREF c : drawnBk_) EXPECT_EQ(c, RGB(1, 2, 3));
  Send(CB_SHOWDROPDOWN, FALSE);
  DestroyWindow(combo_);
  EXPECT_EQ(top_.deleted, (std::vector<vlxtest::DeletedItem>{{0, 0}, {1, 500}, {2, 0}, {3, 0}}));
}

TEST_F(ComboBoxTest, BadIndexesChangeNothing) {
  Make(CBS_DROPDOWNLIST);
  Send(CB_SETCURSEL, 1);
  wchar_t buf[8] = L"same";
  struct Bad {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  };
  for (const Bad b : {Bad{CB_SETCURSEL, 4, 0}, Bad{CB_GETLBTEXT, 4, reinterpret_cast<LPARAM>(buf)},
                      Bad{CB_GETLBTEXTLEN, 9, 0}, Bad{CB_DELETESTRING, 4, 0}, Bad{CB_SETITEMDATA, 7, 1},
                      Bad{CB_GETITEMDATA, 7, 0}, Bad{CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(L"x")},
                      Bad{CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"gre")}}) {
    EXPECT_EQ(Send(b.msg, b.wp, b.lp), CB_ERR) << std::hex << b.msg;
  }
  EXPECT_EQ(Send(CB_GETCOUNT), 4);
  EXPECT_EQ(Send(CB_GETCURSEL), 1);
  EXPECT_EQ(std::wstring(buf), L"same");
  // Deleting the selected item leaves no selection; deleting before it moves it.
  Send(CB_DELETESTRING, 0);
  EXPECT_EQ(Send(CB_GETCURSEL), 0);
  Send(CB_DELETESTRING, 0);
  EXPECT_EQ(Send(CB_GETCURSEL), CB_ERR);
  Send(CB_RESETCONTENT);
  EXPECT_EQ(Send(CB_GETCOUNT), 0);
  EXPECT_TRUE(notes_.empty());
}

}  // namespace
