// Menus: the data calls, TrackPopupMenu driven by the idle script, and the
// system menu.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::RecordingWindow;

// Each menu test gets its own vlxtest::UiScreen for its whole run; TrackTest builds on this, and
// the system-menu tests create their windows on that screen.
class MenuTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
};

TEST_F(MenuTest, ItemsByCommandAndByPositionWithStatesStringsAndData) {
  HMENU m = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 30, L"Inner");
  ASSERT_TRUE(AppendMenuW(m, MF_STRING, 10, L"Ten"));
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING | MF_CHECKED, 20, L"Twenty");
  InsertMenuW(m, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, 5, L"Five");
  InsertMenuW(m, 20, MF_BYCOMMAND | MF_STRING, 15, L"Fifteen");  // before the item with id 20
  AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"More");
  EXPECT_EQ(GetMenuItemCount(m), 6);
  // The order after the inserts is: 5 at position 0, then 10, then the separator (id 0), then 15
  // placed just before 20, then 20, then the pop-up "More", whose id reads as -1.
  const UINT ids[] = {5, 10, 0, 15, 20, static_cast<UINT>(-1)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(GetMenuItemID(m, i), ids[i]) << i;
  struct Case {
    UINT which, flags, state;
  };
  // For a pop-up item, GetMenuState puts the sub-menu's item count from bit 8 up, so 1 << 8 is its
  // one item "Inner". Position 5 is "More", and command 30 is found only by searching inside the
  // sub-menu.
  const Case states[] = {{5, MF_BYCOMMAND, MF_GRAYED},       {20, MF_BYCOMMAND, MF_CHECKED},
                         {2, MF_BYPOSITION, MF_SEPARATOR},    {30, MF_BYCOMMAND, 0},
                         {5, MF_BYPOSITION, MF_POPUP | (1 << 8)}};
  for (const Case& c : states) EXPECT_EQ(GetMenuState(m, c.which, c.flags), c.state) << c.which;
  // CheckMenuItem returns the state the item had before the change, so the earlier check shows up
  // here.
  EXPECT_EQ(CheckMenuItem(m, 20, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(GetMenuState(m, 20, MF_BYCOMMAND), 0u);
  EnableMenuItem(m, 5, MF_BYCOMMAND | MF_ENABLED);
  EXPECT_EQ(GetMenuState(m, 5, MF_BYCOMMAND), 0u);
  wchar_t text[16];
  // The count excludes the terminator: "Fifteen" gives 7 and "Inner" gives 5, and both fit the
  // 16-character buffer.
  EXPECT_EQ(GetMenuStringW(m, 3, text, 16, MF_BYPOSITION), 7);
  EXPECT_STREQ(text, L"Fifteen");
  EXPECT_EQ(GetMenuStringW(m, 30, text, 16, MF_BYCOMMAND), 5);  // found inside the sub-menu

  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_DATA | MIIM_ID | MIIM_STRING | MIIM_STATE;
  info.wID = 40;
  info.dwItemData = 0xBEEF;
  info.fState = MFS_CHECKED;
  info.dwTypeData = const_cast<LPWSTR>(L"Forty");
  // TRUE means by position, so "Forty" lands between "Five" and "Ten" and shifts the later items
  // down one.
  ASSERT_TRUE(InsertMenuItemW(m, 1, TRUE, &info));
  EXPECT_EQ(GetMenuItemID(m, 1), 40u);
  MENUITEMINFOW back{};
  back.cbSize = sizeof back;
  back.fMask = MIIM_DATA | MIIM_STRING | MIIM_STATE;
  back.dwTypeData = text;
  back.cch = 16;
  // FALSE means by command, so id 40 is found wherever it sits; cch tells the call how much room
  // `text` has.
  ASSERT_TRUE(GetMenuItemInfoW(m, 40, FALSE, &back));
  EXPECT_EQ(back.dwItemData, 0xBEEFu);
  EXPECT_EQ(back.fState, MFS_CHECKED);
  EXPECT_STREQ(text, L"Forty");

  // Once 40 is removed, the positions are again 5, 10, separator, 15, 20, "More", so position 5
  // below is the pop-up. DeleteMenu also destroys that sub-menu, leaving 5 items.
  EXPECT_TRUE(RemoveMenu(m, 40, MF_BYCOMMAND));
  EXPECT_TRUE(DeleteMenu(m, 5, MF_BYPOSITION));  // the sub-menu goes with it
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_EQ(GetMenuItemCount(m), 5);
  EXPECT_TRUE(DestroyMenu(m));
  // A destroyed handle is refused: the count is -1 and the last error names the bad handle.
  EXPECT_EQ(GetMenuItemCount(m), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
}

// Every tracking test uses a 600x600 owner and the items First (101), a separator, a greyed Grey
// (102) and Third (103). SetUp pumps and clears, so each test records only its own messages.
class TrackTest : public MenuTest {
 protected:
  RecordingWindow owner_{WS_POPUP | WS_VISIBLE, RECT{0, 0, 600, 600}};
  HMENU menu_ = CreatePopupMenu();
  void SetUp() override {
    AppendMenuW(menu_, MF_STRING, 101, L"First");
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu_, MF_STRING | MF_GRAYED, 102, L"Grey");
    AppendMenuW(menu_, MF_STRING, 103, L"Third");
    vlxtest::Pump();
    owner_.Clear();
  }
  void TearDown() override { DestroyMenu(menu_); }
  // Screen centre of item i when the menu opens at (100, 100): 3-pixel margin,
  // 18-pixel items, 8-pixel separators.
  static POINT Item(int i) {
    // Tops follow the 3-pixel margin: First at 3, the separator at 21 (18 later), Grey at 29 (8
    // later), Third at 47. For example, Item(3) is (130, 100 + 47 + 9) = (130, 156).
    const int tops[] = {3, 21, 29, 47};
    return POINT{130, 100 + tops[i] + 9};
  }
  // Collects the WM_COMMAND wParams in the order the owner got them.
  std::vector<WPARAM> Commands() const {
    std::vector<WPARAM> v;
    for (const auto& r : owner_.messages)
      if (r.msg == WM_COMMAND) v.push_back(r.wParam);
    return v;
  }
};

TEST_F(TrackTest, WhatEndsTheMenuAndWhatTheOwnerGets) {
  struct Case {
    const char* name;
    std::vector<vlxtest::Step> steps;
    std::vector<WPARAM> commands;
  };
  // Clicking Grey does not end the menu, so Escape is needed. In the arrows case, the first Down
  // lands on First, the second skips the separator and Grey to Third, and Return picks 103.
  const Case cases[] = {
      {"click", {[] { Pointer::MoveTo(Item(3).x, Item(3).y); }, [] { Pointer::Down(); }, [] { Pointer::Up(); }}, {103}},
      {"grey item, then escape",
       {[] { Pointer::Click(Item(2).x, Item(2).y); }, [] { Keys::Down(VK_ESCAPE); }}, {}},
      {"escape", {[] { Keys::Down(VK_ESCAPE); }}, {}},
      {"press outside", {[] { Pointer::Click(500, 500); }}, {}},
      {"arrows skip separator and grey", {[] { Keys::Down(VK_DOWN); }, [] { Keys::Down(VK_DOWN); },
                                          [] { Keys::Down(VK_RETURN); }}, {103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    // Each step is queued as a separate idle step, and the menu's modal loop runs them while
    // TrackPopupMenu is still inside. No steps left afterwards means the menu consumed them all
    // before returning.
    for (const auto& s : c.steps) vlxtest::OnIdle({s});
    EXPECT_TRUE(TrackPopupMenu(menu_, TPM_LEFTBUTTON, 100, 100, 0, owner_.hwnd(), nullptr)) << c.name;
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u) << c.name;
    vlxtest::Pump();
    EXPECT_EQ(Commands(), c.commands) << c.name;
    // The press outside is not passed on to the window under it.
    EXPECT_TRUE(owner_.Only({WM_LBUTTONDOWN}).empty()) << c.name;
  }
  // The idle steps ran inside a loop recorded as "TrackPopupMenu".
  EXPECT_EQ(vlxtest::IdleLoops().front(), "TrackPopupMenu");
}

TEST_F(TrackTest, ReturnCmdGivesTheIdAndTheMenuIsDrawnWhileOpen) {
  bool drawn = false;
  // The first idle step samples the screen while the menu is open, using the same rows as Item:
  // First's text at 103 to 121 and Grey's greyed text at 129 to 147.
  vlxtest::OnIdle({[&] {
                       const vlxtest::Image s = vlxtest::ScreenImage();
                       drawn = s.Has(RECT{100, 100, 200, 180}, GetSysColor(COLOR_MENU), 0, 500) &&
                               s.InkIn(RECT{110, 103, 200, 121}, GetSysColor(COLOR_MENU)) &&
                               s.Has(RECT{110, 129, 200, 147}, GetSysColor(COLOR_GRAYTEXT), 60, 3);
                     },
                     [] { Pointer::Click(Item(0).x, Item(0).y); }});
  // With TPM_RETURNCMD the chosen id is the return value, which is why no WM_COMMAND reaches the
  // owner afterwards.
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 100, 100, 0, owner_.hwnd(), nullptr), 101);
  EXPECT_TRUE(drawn);
  vlxtest::Pump();
  EXPECT_TRUE(Commands().empty());
}

// A letter key picks the item that underlines it ("&About"): the only one is
// chosen at once, of several the next becomes hot for Return; "&&" underlines
// nothing, a grey item is not picked, a letter no item has does nothing.
TEST_F(MenuTest, TheUnderlinedLetterPicksItsItem) {
  RecordingWindow owner(WS_POPUP | WS_VISIBLE, RECT{0, 0, 600, 600});
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, 1, L"&Open");
  AppendMenuW(m, MF_STRING, 2, L"Save &As...");
  AppendMenuW(m, MF_STRING | MF_GRAYED, 3, L"&Grey");
  AppendMenuW(m, MF_STRING, 4, L"Fish && &Chips");
  AppendMenuW(m, MF_STRING, 5, L"&Stop");
  AppendMenuW(m, MF_STRING, 6, L"&Start");
  AppendMenuW(m, MF_STRING, 7, L"E&xit\tAlt+F4");
  // "&&" is a literal ampersand, so 'F' matches nothing and 'C' picks item 4. Two items share S:
  // one 'S' highlights Stop and a second moves on to Start, and only Return picks. Escape returns
  // 0.
  struct Case {
    const char* name;
    std::vector<WPARAM> keys;
    UINT_PTR chosen;
  } cases[] = {
      {"a", {'A'}, 2},          {"x", {'X'}, 7},         {"c after &&", {'F', 'C'}, 4},
      {"grey, then escape", {'G', VK_ESCAPE}, 0},     {"two with s: the second", {'S', 'S', VK_RETURN}, 6},
      {"two with s: the first", {'S', VK_RETURN}, 5}, {"a digit no item has", {'1', VK_ESCAPE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One idle step per key, run in order by the menu's loop.
    for (WPARAM k : c.keys) vlxtest::OnIdle({[k] { Keys::Down(static_cast<int>(k)); }});
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 100, 100, 0, owner.hwnd(), nullptr), static_cast<BOOL>(c.chosen));
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
    vlxtest::Pump();
  }
  DestroyMenu(m);
  // The system menu's own items underline theirs: Alt+Space, C closes.
  RecordingWindow w(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{100, 100, 400, 300});
  SetActiveWindow(w.hwnd());
  vlxtest::OnIdle({[] { Keys::Down('C'); }});
  // SC_KEYMENU with a space opens the system menu, and the queued 'C' picks its underlined Close.
  SendMessageW(w.hwnd(), WM_SYSCOMMAND, SC_KEYMENU, L' ');
  vlxtest::Pump();
  EXPECT_EQ(w.Only({WM_CLOSE}).size(), 1u);
}

TEST_F(MenuTest, AnItemAppendedToTheSystemMenuComesAsSysCommand) {
  RecordingWindow w(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{100, 100, 400, 300});
  SetActiveWindow(w.hwnd());
  HMENU sys = GetSystemMenu(w.hwnd(), FALSE);
  ASSERT_NE(sys, nullptr);
  // The three default items are Move, a separator and Close. The appended separator and "About"
  // make positions 3 and 4.
  EXPECT_EQ(GetMenuItemCount(sys), 3);  // Move, a separator, Close
  AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(sys, MF_STRING, 0x100, L"About");
  vlxtest::Pump();
  w.Clear();
  // Alt+Space opens it; three steps down reach "About".
  vlxtest::OnIdle({[] { Keys::Down(VK_DOWN); }, [] { Keys::Down(VK_DOWN); }, [] { Keys::Down(VK_DOWN); },
                     [] { Keys::Down(VK_RETURN); }});
  Keys::Down(VK_MENU);
  Keys::Down(VK_SPACE);
  Keys::Up(VK_SPACE);
  Keys::Up(VK_MENU);
  vlxtest::Pump();
  std::vector<WPARAM> sysCommands;
  for (const auto& r : w.messages)
    if (r.msg == WM_SYSCOMMAND) sysCommands.push_back(r.wParam & 0xFFF0);
  EXPECT_EQ(sysCommands, (std::vector<WPARAM>{SC_KEYMENU, 0x100}));
  // Close from the menu gives WM_CLOSE.
  vlxtest::OnIdle({[] { Keys::Down(VK_UP); }, [] { Keys::Down(VK_UP); }, [] { Keys::Down(VK_RETURN); }});
  SendMessageW(w.hwnd(), WM_SYSCOMMAND, SC_KEYMENU, L' ');
  vlxtest::Pump();
  EXPECT_EQ(w.Only({WM_CLOSE}).size(), 1u);
  EXPECT_FALSE(IsWindow(w.hwnd()));
}

}  // namespace

// A sub-menu destroyed while its item still names it: the item is a pop-up
// of no items and its commands are gone, nothing reads the freed menu.
TEST_F(MenuTest, AnItemWhoseSubMenuWasDestroyedCountsNoItems) {
  HMENU m = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 30, L"Inner");
  AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"More");
  ASSERT_EQ(GetMenuState(m, 0, MF_BYPOSITION), static_cast<UINT>(MF_POPUP | (1 << 8)));
  ASSERT_TRUE(DestroyMenu(sub));
  // The item keeps MF_POPUP but now counts no items, and command 30, which lived only in the
  // sub-menu, is no longer found.
  EXPECT_EQ(GetMenuState(m, 0, MF_BYPOSITION), static_cast<UINT>(MF_POPUP));
  EXPECT_EQ(GetMenuState(m, 30, MF_BYCOMMAND), static_cast<UINT>(-1));
  DestroyMenu(m);
}
