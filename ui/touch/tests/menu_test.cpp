// The touch menu: items in order and by command, its rows and scrolling, its
// own loop (driven by the idle script), the choice posted to the owner, and
// the system pop-up menu of the workstation look.
#include <gtest/gtest.h>

#include "lumetra/TouchMenu.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::TouchTest;
using vlxtest::Pointer;
using vlxtest::Pump;

std::vector<std::wstring> Texts(CTouchMenu& m) {
  std::vector<std::wstring> out;
  for (int i = 0; i < m.GetItemCount(); ++i) out.push_back(m.GetItemString(i).GetString());
  return out;
}

void SortedInsertion(CTouchMenu& m) {
  int one = 1, two = 2;
  for (const wchar_t* t : {L"b", L"a", L"c"}) m.InsertItem(-1, CMenuItem::kSorted, 10, t, nullptr);
  EXPECT_EQ(Texts(m), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(m.InsertItem(-1, CMenuItem::kSorted, 20, L"b", &two), 2);  // an equal text goes after
  EXPECT_EQ(m.GetItemData(2), &two);
  EXPECT_EQ(m.InsertItem(0, 0, 30, L"z", &one), 0);  // unsorted: where asked
  EXPECT_EQ(m.GetItemData(-1), nullptr);
  EXPECT_EQ(m.GetItemString(99), CString());
  EXPECT_EQ(m.RemoveAt(99), nullptr);
  EXPECT_EQ(m.GetItemCount(), 5);
  EXPECT_EQ(m.RemoveAt(0), &one);
  EXPECT_EQ(m.GetIndex(CString(L"C")), 3);
}

class MenuTest : public TouchTest {
 protected:
  // Runs the menu's loop with the step, closing it afterwards by a press
  // outside unless the step chooses a row.
  void Track(std::function<void()> step, int x = 150, int y = 120, bool close = true) {
    Pump();  // what the last menu left queued, as the application's loop would
    vlxtest::OnIdle({[&] {
      step();
      if (close) {
        CPoint outside = OnScreen(parent, 390, 290);
        Pointer::Click(outside.x, outside.y);
      }
    }});
    EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTBUTTON, x, y));
    EXPECT_FALSE(menu.IsWindowVisible());
  }
  CTouchMenu menu;
};

TEST_F(MenuTest, SortedInsertionAndRangeChecks) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 210, &parent, 0));
  SortedInsertion(menu);
}

TEST_F(MenuTest, TwoItemsWithOneCommand) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 210, &parent, 0));
  int first = 1, second = 2;
  menu.InsertItem(-1, 0, 7, L"first", &first);
  menu.InsertItem(-1, 0, 7, L"second", &second);
  EXPECT_EQ(menu.GetCmdData(7), &first);
  EXPECT_EQ(menu.GetCmdString(7), CString(L"second"));
  EXPECT_EQ(menu.GetIndex(7u), 0);
  menu.SetCheck(7, TRUE);
  EXPECT_EQ(menu.GetCheck(7), 1);
  EXPECT_EQ(menu.GetCmdData(8), nullptr);
  EXPECT_EQ(menu.GetIndex(8u), -1);
}

TEST_F(MenuTest, TenItemsInFourRowsScrollWithNarrowerRows) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 170, &parent, 0));
  for (int i = 0; i < 10; ++i) menu.InsertItem(-1, 0, 100 + i, std::to_wstring(i).c_str(), nullptr);
  EXPECT_EQ(menu.GetVisibleRows(), 4);
  std::vector<std::wstring> shown;
  bool scrollShown = false;
  int rowWidth = 0;
  Track([&] {
    scrollShown = menu.m_scroll.IsWindowVisible();
    rowWidth = menu.Rows()[0]->m_rect.Width();
    for (int i = 0; i < 3; ++i) menu.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    for (auto& row : menu.Rows()) shown.push_back(row->m_button.GetWindowTextString());
  });
  EXPECT_TRUE(scrollShown);
  EXPECT_EQ(rowWidth, 200 - 36 - 5);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"3", L"4", L"5", L"6"}));
}

TEST_F(MenuTest, AChoicePostsTheCommandsLow16BitsToTheOwner) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 210, &parent, 0));
  menu.InsertItem(-1, 0, 0x12345, L"one", nullptr);
  menu.InsertItem(-1, CMenuItem::kSeparator, 0x2, L"two", nullptr);
  bool separatorShown = false;
  Track([&] {
    separatorShown = menu.Rows()[1]->m_separator.IsWindowVisible();
    CPoint c = Centre(menu.Rows()[0]->m_button);
    Pointer::Click(c.x, c.y);
  }, 150, 120, false);
  Pump();
  EXPECT_TRUE(separatorShown);
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 0x2345u);
  EXPECT_EQ(cmds[0].lParam, 0);
}

void Key(int vk) {
  vlxtest::Keys::Down(vk);
  vlxtest::Keys::Up(vk);
}

// Up and Down move one row (scrolling the menu to it) and show it as the
// pointer's row would be; Enter chooses it; Escape closes without a choice.
TEST_F(MenuTest, KeysMoveThroughTheRowsChooseAndClose) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 170, &parent, 0));
  for (int i = 0; i < 10; ++i) menu.InsertItem(-1, 0, 100 + i, std::to_wstring(i).c_str(), nullptr);
  int first = -1;
  UINT shownState = 0;
  // The keys go through the menu's own loop: one step queues them, the next
  // looks.
  Pump();
  vlxtest::OnIdle({[&] {
                       for (int i = 0; i < 7; ++i) Key(VK_DOWN);
                       Key(VK_UP);  // item 5
                     },
                     [&] {
                       first = menu.GetFirstVisible();
                       const size_t row = static_cast<size_t>(5 - first);
                       if (row < menu.Rows().size()) shownState = menu.Rows()[row]->m_button.GetState();
                       Key(VK_RETURN);
                     }});
  EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTBUTTON, 150, 120));
  EXPECT_FALSE(menu.IsWindowVisible());
  Pump();
  EXPECT_EQ(first, 3);
  EXPECT_EQ(shownState, 2u);
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 105u);

  parent.notices.clear();
  Pump();
  vlxtest::OnIdle({[&] {
    Key(VK_DOWN);
    Key(VK_ESCAPE);
  }});
  EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTBUTTON, 150, 120));
  EXPECT_FALSE(menu.IsWindowVisible());
  Pump();
  EXPECT_TRUE(parent.Of(WM_COMMAND).empty());
}

// The press on the control that opened the menu only closes it: the
// control does not see it, so it does not open the menu again.
TEST_F(MenuTest, APressOnTheOpenerClosesTheMenuOnly) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 210, &parent, 0));
  menu.InsertItem(-1, 0, 1, L"one", nullptr);
  CTouchBtn opener;
  ASSERT_TRUE(opener.Create(L"open", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 110, 60), &parent, 77));
  const CPoint at = Centre(opener);
  Pointer::MoveTo(at.x, at.y);
  Pump();
  Track([&] { Pointer::Click(at.x, at.y); }, 250, 200, false);
  Pump();
  EXPECT_TRUE(parent.Of(WM_COMMAND).empty());
}

TEST_F(MenuTest, ZeroRowHeightAndTooLittleRoomStillGiveOneReachableRow) {
  for (int rowHeight : {0, -5, 40}) {
    CTouchMenu m;
    ASSERT_TRUE(m.Create(0, 200, rowHeight, 20, &parent, 0));
    EXPECT_GE(m.GetVisibleRows(), 1);
    m.SetMenuSize(200, 0, 0);
    EXPECT_GE(m.GetVisibleRows(), 1);
  }
}

TEST_F(MenuTest, TheLoopPassesTheApplicationsQuitOn) {
  ASSERT_TRUE(menu.Create(0, 200, 40, 210, &parent, 0));
  menu.InsertItem(-1, 0, 1, L"one", nullptr);
  vlxtest::OnIdle({[] { PostQuitMessage(3); }});
  menu.TrackPopupMenu(TPM_LEFTBUTTON, 150, 120);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MenuTest, AMenuTooWideForTheRightStaysOnTheScreen) {
  const int screenW = GetSystemMetrics(SM_CXMAXIMIZED);
  ASSERT_TRUE(menu.Create(0, screenW - 100, 40, 210, &parent, 0));
  menu.InsertItem(-1, 0, 1, L"one", nullptr);
  CRect r;
  Track([&] { menu.GetWindowRect(&r); }, 200, 120);
  EXPECT_EQ(r.left, 0);
  // Fitting: shown at the point; not fitting on the right: moved left by its width.
  Track([&] { menu.GetWindowRect(&r); }, 60, 120);
  EXPECT_EQ(r.left, 60);
  Track([&] { menu.GetWindowRect(&r); }, screenW - 20, 120);
  EXPECT_EQ(r.left, screenW - 20 - (screenW - 100));
}

// A separator shown where something else was drawn (the page shown before
// its page) paints all its area: the parent's colour round its two lines,
// nothing of what was there.
TEST_F(MenuTest, ASeparatorRepaintsAllItsArea) {
  constexpr COLORREF kOld = RGB(255, 0, 0);
  const CRect places[] = {CRect(20, 100, 300, 106), CRect(320, 20, 326, 200)};
  for (const CRect& place : places) {
    SCOPED_TRACE(place.Width());
    {
      CClientDC dc(&parent);
      dc.FillSolidRect(&place, kOld);
    }
    CSeparator sep;
    ASSERT_TRUE(sep.Create(L"", WS_CHILD | WS_VISIBLE, place, &parent, 0xFFFF));
    Pump();
    CRect screen = place;
    parent.ClientToScreen(&screen);
    const vlxtest::Image shot = vlxtest::ScreenImage();
    EXPECT_EQ(shot.Count(screen, kOld, 60), 0);
    // Round the two lines in the middle, the parent's colour.
    const bool tall = place.Height() > place.Width();
    CRect edge = screen;
    if (tall) edge.right = edge.left + place.Width() / 2 - 1;
    else edge.bottom = edge.top + place.Height() / 2 - 1;
    EXPECT_TRUE(shot.Uniform(edge, vlxtest::kParentBack));
    CRect line = screen;
    if (tall) line.left += place.Width() / 2 - 1, line.right = line.left + 1;
    else line.top += place.Height() / 2 - 1, line.bottom = line.top + 1;
    EXPECT_TRUE(shot.Uniform(line, GetSysColor(COLOR_BTNSHADOW)));
  }
}

class WorkstationMenuTest : public MenuTest {
 protected:
  WorkstationMenuTest() : look_("workstation") {}
  vlxtest::LookSetter look_;
};

TEST_F(WorkstationMenuTest, ASystemPopupMenuWithTheSameOrder) {
  ASSERT_TRUE(menu.Create(0, 150, 24, 210, &parent, 0));
  EXPECT_EQ(menu.m_hWnd, nullptr);
  ASSERT_NE(menu.m_menu.m_hMenu, nullptr);
  SortedInsertion(menu);
}

// A command the menu does not hold: not checked, no index (not the
// separator's, whose text is as empty as a missing command's).
TEST_F(WorkstationMenuTest, AMissingCommandIsNeitherCheckedNorFound) {
  ASSERT_TRUE(menu.Create(0, 150, 24, 210, &parent, 0));
  menu.InsertItem(-1, CMenuItem::kSeparator, 5, L"five", nullptr);
  menu.InsertItem(-1, CMenuItem::kCheckable | CMenuItem::kChecked, 6, L"six", nullptr);
  EXPECT_EQ(menu.GetCheck(6), 1);
  EXPECT_EQ(menu.GetCheck(99), 0);
  EXPECT_EQ(menu.GetIndex(6u), 2);
  EXPECT_EQ(menu.GetIndex(99u), -1);
}

}  // namespace
