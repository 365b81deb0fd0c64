// The information bar: setters that repaint only on a change, the counter's
// arrow, the corners and outlines, the clipped message, the menu buttons and
// the commands that reach the parent, in both looks.
#include <gtest/gtest.h>

#include <functional>

#include "infobar_fixture.h"
#include "lumetra/InfoBar.h"
#include "sorvaine/Sorvaine.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::ClientImage;
using vlxtest::PaintCounter;
using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;

constexpr UINT kBarId = 77;
constexpr int kWidth = 800;

class InfoBarTest : public TouchTest {
 protected:
  // The look is set before any member asks for it.
  explicit InfoBarTest(const char* look = "touch") : TouchTest(look) {}
  void SetUp() override {
    TouchTest::SetUp();
    parent.SetWindowPos(nullptr, 0, 0, 900, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    H = PlendarGetMetrics(lumetra::kMetricInfoHeight);
    S = PlendarGetMetrics(lumetra::kMetricSideInset);
    V = PlendarGetMetrics(lumetra::kMetricVerticalInset);
    back = PlendarGetColor(lumetra::kColourInfoBack);
    text = PlendarGetColor(lumetra::kColourInfoText);
    ASSERT_TRUE(bar.Create(CRect(0, 0, kWidth, H), &parent, kBarId));
    Pump();
    parent.notices.clear();
  }
  // A child's rectangle in the bar.
  CRect Place(CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    bar.ScreenToClient(&r);
    return r;
  }
  Image Shot() {
    bar.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    return ClientImage(bar);
  }
  CAppInfoWnd bar;
  int H = 0, S = 0, V = 0;
  COLORREF back = 0, text = 0;
};

TEST_F(InfoBarTest, EachSetterRepaintsOnlyOnAChange) {
  struct Case {
    const char* name;
    std::function<void()> same, changed;
    std::function<HWND()> painted;
  } cases[] = {
      {"channel name", [&] { bar.SetChannelName(L""); }, [&] { bar.SetChannelName(L"CH 1"); },
       [&] { return bar.m_name.m_hWnd; }},
      {"time", [&] { bar.SetCurTime(L"00:00:00:00"); }, [&] { bar.SetCurTime(L"10:00:00:00"); },
       [&] { return bar.m_time.m_hWnd; }},
      {"counter", [&] { bar.SetCounter(L"00:00:00:00"); }, [&] { bar.SetCounter(L"00:00:09:12"); },
       [&] { return bar.m_counter.m_hWnd; }},
      {"time colour", [&] { bar.SetCurTimeColor(text); }, [&] { bar.SetCurTimeColor(RGB(0, 255, 0)); },
       [&] { return bar.m_counter.m_hWnd; }},
      {"message", [&] { bar.SetMessage(L""); }, [&] { bar.SetMessage(L"Cue"); }, [&] { return bar.m_hWnd; }},
      {"counter shown", [&] { bar.ShowCounter(TRUE); }, [&] { bar.ShowCounter(FALSE); },
       [&] { return bar.m_hWnd; }},
      {"pane", [&] { bar.SetCurrentControlPane(FALSE); }, [&] { bar.SetCurrentControlPane(TRUE); },
       [&] { return bar.m_hWnd; }},
      {"colours", [&] { bar.SetAppInfoColor(back, bar.m_accent); },
       [&] { bar.SetAppInfoColor(RGB(0, 0, 90), bar.m_accent); }, [&] { return bar.m_hWnd; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintCounter counter({c.painted()});
    c.same();
    Pump();
    EXPECT_EQ(counter.Paints(c.painted()), 0);
    c.changed();
    Pump();
    EXPECT_GE(counter.Paints(c.painted()), 1);
  }
  // The children's own setters repaint at once, before the queue runs.
  PaintCounter counter({bar.m_time.m_hWnd});
  bar.SetCurTime(L"11:00:00:00");
  EXPECT_EQ(counter.Paints(bar.m_time.m_hWnd), 1);
}

TEST_F(InfoBarTest, TheCounterArrowPointsDownAt13AndUpAt9) {
  const int x = kWidth - S - 110;
  const RECT around{x - 3, 3, x + 10, H};
  Image down = Shot();
  EXPECT_EQ(CRect(down.InkBox(around, back)), CRect(x, 13, x + 7, 19));
  EXPECT_EQ(down.At(x, 15), text);      // the widest row of the head
  EXPECT_EQ(down.At(x + 3, 18), text);  // the point at the bottom
  EXPECT_EQ(down.At(x, 13), back);

  bar.SetCountdown(FALSE);
  Image up = Shot();
  EXPECT_EQ(CRect(up.InkBox(around, back)), CRect(x, 9, x + 7, 15));
  EXPECT_EQ(up.At(x + 3, 9), text);  // the point at the top
  EXPECT_EQ(up.At(x, 12), text);
  EXPECT_EQ(up.At(x, 14), back);

  // The arrow follows the time colour; hidden with the counter.
  bar.SetCurTimeColor(RGB(0, 255, 0));
  Pump();
  EXPECT_EQ(ClientImage(bar).At(x + 3, 9), RGB(0, 255, 0));
  bar.ShowCounter(FALSE);
  Image hidden = Shot();
  EXPECT_EQ(CRect(hidden.InkBox(around, back)), CRect(0, 0, 0, 0));
  EXPECT_FALSE(bar.m_counter.IsWindowVisible());
}

TEST_F(InfoBarTest, TopCornersAreBlackOutsideAndTheOutlineFollowsThePane) {
  Image plain = Shot();
  for (POINT p : {POINT{0, 0}, POINT{1, 0}, POINT{0, 1}, POINT{1, 1}, POINT{kWidth - 1, 0}, POINT{kWidth - 2, 0},
                  POINT{kWidth - 1, 1}, POINT{kWidth - 2, 1}, POINT{kWidth / 2, 0}})
    EXPECT_EQ(plain.At(p.x, p.y), RGB(0, 0, 0)) << p.x << "," << p.y;
  EXPECT_EQ(plain.At(0, 12), back);
  EXPECT_EQ(plain.At(kWidth - 1, 12), back);
  EXPECT_EQ(plain.At(kWidth / 2, 5), back);
  // A translucent grey line, neither the pane colour nor the background.
  const COLORREF grey = plain.At(kWidth / 2, 1);
  EXPECT_NE(grey, back);
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  plain.Save("infobar-touch.png");

  const COLORREF pane = PlendarGetColor(lumetra::kColourCurrentPane);
  bar.SetCurrentControlPane(TRUE);
  Image current = Shot();
  EXPECT_EQ(current.At(kWidth / 2, 1), pane);
  EXPECT_EQ(current.At(kWidth / 2, 2), back);  // one pixel wide
  // Round the corners too.
  EXPECT_GE(current.Count(RECT{0, 2, 6, 8}, pane, 60), 3);
  EXPECT_GE(current.Count(RECT{kWidth - 6, 2, kWidth, 8}, pane, 60), 3);
  current.Save("infobar-touch-current.png");
}

TEST_F(InfoBarTest, TheOutlinesGreyDarkensToBlackAndStaysThere) {
  // Left to right the segments darken: light at the left corner, never
  // lighter than the background once they reach black at the right.
  Image shot = Shot();
  const int light = std::max({0, (int)GetRValue(shot.At(1, 6)), (int)GetRValue(shot.At(2, 5)),
                              (int)GetRValue(shot.At(2, 4)), (int)GetRValue(shot.At(3, 3))});
  EXPECT_GT(light, GetRValue(back) + 20);
  for (int y = 1; y < 10; ++y)
    for (int x = kWidth - 7; x < kWidth; ++x)
      EXPECT_LE(GetRValue(shot.At(x, y)), GetRValue(back)) << x << "," << y;
}

TEST_F(InfoBarTest, AMessageIsClippedToItsRectangle) {
  bar.SetMessage(L"A message far too long for the room the bar gives it");
  Image shot = Shot();
  // Right of the time (which covers the rectangle's start in this look).
  const RECT right{256, 3, 480, H};  // short of the menu button
  RECT ink = shot.InkBox(right, back);
  EXPECT_LE(ink.left, 260);
  // The rectangle's width from where the time ends, short of the counter.
  EXPECT_LE(ink.right, 370);
  EXPECT_GE(ink.right, 345);
  EXPECT_GE(ink.top, 4);
  EXPECT_LE(ink.bottom, 24);
  EXPECT_TRUE(shot.Has(right, text, 0, 10));
  shot.Save("infobar-touch-message.png");
}

// The time covers the start of the message's rectangle in this look: the
// message starts where the time ends, whole.
TEST_F(InfoBarTest, AMessageStartsWhereTheTimeEnds) {
  bar.SetMessage(L"Cue");
  Image shot = Shot();
  CClientDC dc(&bar);
  CFont* old = dc.SelectObject(PlendarGetFont(lumetra::kFontInfoTime));
  const int width = dc.GetTextExtent(L"Cue", 3).cx;
  dc.SelectObject(old);
  const RECT ink = shot.InkBox(RECT{255, 3, 480, H}, back);
  EXPECT_GE(ink.left, 255);
  EXPECT_LE(ink.left, 258);
  EXPECT_GE(ink.right - ink.left, width - 3) << "part of the message is under the time";
}

// A cue message reads whole: the time's width taken from the rectangle's
// start is given back at its end.
TEST_F(InfoBarTest, ACueMessageReadsWhole) {
  bar.SetMessage(L"Cue at 00:59");
  Image shot = Shot();
  CClientDC dc(&bar);
  CFont* old = dc.SelectObject(PlendarGetFont(lumetra::kFontInfoTime));
  const int width = dc.GetTextExtent(L"Cue at 00:59", 12).cx;
  dc.SelectObject(old);
  const RECT ink = shot.InkBox(RECT{255, 3, 369, H}, back);
  EXPECT_GE(ink.right - ink.left, width - 3) << "the message is cut";
  shot.Save("infobar-touch-cue.png");
}

TEST_F(InfoBarTest, ChildrenTheirPlacesAndTheCounterFollowingTheWidth) {
  EXPECT_EQ(bar.GetDlgItem(0xFFFF), &bar.m_name);
  EXPECT_EQ(bar.GetDlgItem(22051), &bar.m_time);
  CString t;
  bar.m_time.GetWindowTextW(t);
  EXPECT_EQ(t, CString(L"00:00:00:00"));
  EXPECT_EQ(Place(bar.m_name), CRect(8, V + 1, 78, H));
  EXPECT_EQ(Place(bar.m_time), CRect(112, 0, 255, H));
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(bar.m_menuBtns[i], nullptr);
    EXPECT_EQ(bar.GetDlgItem(lumetra::kInfoMenuBtnIds[i]), bar.m_menuBtns[i].get());
  }
  // Every width, narrower than the player's too: the counter follows the
  // right edge and ends at the side inset; the menu buttons keep their place
  // while there is room, else end before the counter's arrow; the counter's
  // text and the shown button's face are all on the bar.
  const COLORREF accent = PlendarGetColor(lumetra::kColourInfoAccent);
  for (int width : {kWidth, 600, 494}) {
    SCOPED_TRACE(width);
    bar.SetWindowPos(nullptr, 0, 0, width, H, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Place(bar.m_counter), CRect(width - S - 100, V + 1, width - S, V + 1 + H - 4));
    const int glyph = width - S - 110;
    for (int i = 0; i < 2; ++i) {
      const CRect menu = Place(*bar.m_menuBtns[i]);
      EXPECT_EQ(menu.Size(), CSize(48, H));
      EXPECT_EQ(menu.left, std::min(487, glyph - 2 - 48));
    }
    bar.SetCounter(L"88:88:88:88");
    Image shot = Shot();
    if (width == 494) shot.Save("infobar-touch-narrow.png");
    EXPECT_TRUE(shot.Has(Place(*bar.m_menuBtns[0]), accent, 30, 200)) << "the menu button's face";
    const RECT counterInk = shot.InkBox(RECT{glyph + 8, 8, width, H - 1}, back);
    EXPECT_LT(counterInk.right, width - S + 1);
    EXPECT_GT(counterInk.right - counterInk.left, 60) << "the counter's text";
  }
}

TEST_F(InfoBarTest, OnlyTwoMenusAndOneButtonShownAtATime) {
  EXPECT_TRUE(bar.m_menuBtns[0]->IsWindowVisible());
  EXPECT_FALSE(bar.m_menuBtns[1]->IsWindowVisible());
  EXPECT_TRUE(bar.SetActiveMenu(1));
  EXPECT_EQ(bar.GetActiveMenu(), 1);
  EXPECT_FALSE(bar.m_menuBtns[0]->IsWindowVisible());
  EXPECT_TRUE(bar.m_menuBtns[1]->IsWindowVisible());
  for (int bad : {2, -1, 1000}) {
    EXPECT_FALSE(bar.SetActiveMenu(bad));
    EXPECT_EQ(bar.GetActiveMenu(), 1);
    EXPECT_TRUE(bar.m_menuBtns[1]->IsWindowVisible());
  }
  // The menu calls reach the active button's menu only.
  int data = 5;
  EXPECT_EQ(bar.InsertMenuItemW(-1, CMenuItem::kCheckable, 1200, L"Loop", &data), 0);
  bar.SetCheck(1200, TRUE);
  EXPECT_EQ(bar.GetCheck(1200), 1);
  EXPECT_EQ(bar.m_menuBtns[1]->m_menu.GetItemCount(), 1);
  EXPECT_EQ(bar.m_menuBtns[0]->m_menu.GetItemCount(), 0);
  EXPECT_EQ(bar.RemoveAt(0), &data);
  EXPECT_EQ(bar.RemoveAt(0), nullptr);
  bar.InsertMenuItemW(-1, 0, 1, L"One", nullptr);
  bar.RemoveAll();
  EXPECT_EQ(bar.m_menuBtns[1]->m_menu.GetItemCount(), 0);
}

TEST_F(InfoBarTest, MenuChoicesUpTo5500ReachTheParent) {
  bar.InsertMenuItemW(-1, 0, 5500, L"Last", nullptr);
  bar.InsertMenuItemW(-1, 0, 5501, L"Beyond", nullptr);
  CTouchMenuBtn& btn = *bar.m_menuBtns[0];
  for (int row : {0, 1}) {
    vlxtest::OnIdle({[&, row] {
      ASSERT_TRUE(btn.m_menu.IsWindowVisible());
      CPoint c = Centre(btn.m_menu.Rows()[row]->m_button);
      Pointer::Click(c.x, c.y);
    }});
    CPoint b = Centre(btn);
    Pointer::Click(b.x, b.y);
    Pump();
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
    EXPECT_FALSE(btn.m_menu.IsWindowVisible());
  }
  std::vector<WPARAM> got;
  for (const auto& n : parent.Of(WM_COMMAND)) got.push_back(n.wParam);
  EXPECT_EQ(got, (std::vector<WPARAM>{5500}));
  EXPECT_EQ(parent.Of(WM_COMMAND)[0].lParam, 0);
}

TEST_F(InfoBarTest, AClickOnTheTimePostsTheBarsOwnIdOnce) {
  CPoint c = Centre(bar.m_time);
  Pointer::Click(c.x, c.y);
  Pump();
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, kBarId);
  EXPECT_EQ(cmds[0].lParam, lumetra::ShortHandle(bar.m_hWnd));
  // The counter (id 0) is no menu: its click reaches nobody.
  c = Centre(bar.m_counter);
  Pointer::Click(c.x, c.y);
  Pump();
  EXPECT_EQ(parent.Of(WM_COMMAND).size(), 1u);
}

TEST_F(InfoBarTest, ADegenerateBarDrawsNothingAndSurvives) {
  bar.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER);
  bar.SetMessage(L"x");
  Pump();
  bar.SetWindowPos(nullptr, 0, 0, 5, 3, SWP_NOMOVE | SWP_NOZORDER);
  bar.SetCurrentControlPane(TRUE);
  Pump();
  EXPECT_EQ(ClientImage(bar).At(0, 0), RGB(0, 0, 0));
}

// ------------------------------------------------------------- workstation

class WorkstationInfoBarTest : public InfoBarTest {
 protected:
  WorkstationInfoBarTest() : InfoBarTest("workstation") {}
};

TEST_F(WorkstationInfoBarTest, NoMenuButtonsSoMenuCallsDoNothing) {
  EXPECT_EQ(bar.m_menuBtns[0], nullptr);
  EXPECT_EQ(bar.GetDlgItem(22037), nullptr);
  EXPECT_EQ(bar.GetDlgItem(22052), nullptr);
  EXPECT_TRUE(bar.SetActiveMenu(1));
  EXPECT_EQ(bar.GetActiveMenu(), 1);
  EXPECT_EQ(bar.GetDlgItem(22052), nullptr);
  EXPECT_FALSE(bar.SetActiveMenu(2));
  EXPECT_EQ(bar.GetActiveMenu(), 1);
  int data = 1;
  EXPECT_EQ(bar.InsertMenuItemW(-1, 0, 10, L"One", &data), -1);
  EXPECT_EQ(bar.GetCheck(10), 0);
  bar.SetCheck(10, TRUE);
  EXPECT_EQ(bar.RemoveAt(0), nullptr);
  bar.RemoveAll();
}

TEST_F(WorkstationInfoBarTest, ChildrenAtTheirPlacesAndTheArrowAndMessageDrawn) {
  EXPECT_EQ(Place(bar.m_time), CRect(78, V + 1, 180, H));
  EXPECT_EQ(Place(bar.m_counter), CRect(kWidth - S - 100, V + 1, kWidth - S - 7, H));
  bar.SetChannelName(L"CH 2");
  bar.SetMessage(L"A message far too long for the room the bar gives it");
  Image shot = Shot();
  const int x = kWidth - S - 110;
  EXPECT_EQ(CRect(shot.InkBox(RECT{x - 3, 3, x + 10, H}, back)), CRect(x, 13, x + 7, 19));
  RECT ink = shot.InkBox(RECT{181, 3, x - 5, H}, back);
  EXPECT_GE(ink.left, 240);
  EXPECT_LE(ink.left, 242);
  EXPECT_LE(ink.right, 340);
  EXPECT_TRUE(shot.InkIn(RECT{8, 0, 78, H}, back));  // the channel name
  shot.Save("infobar-workstation.png");
}

}  // namespace
