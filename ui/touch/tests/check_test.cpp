// Check box, radio button and scroll button: clicks and their notifications,
// the radio group, the scroll repeat and the polled press and hover state on
// the manual clock, and the workstation look's inner system controls.
#include <gtest/gtest.h>

#include <functional>

#include "lumetra/TouchBtn.h"
#include "lumetra/TouchCheck.h"
#include "lumetra/TouchScrollBtn.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::TouchTest;
using vlxtest::Advance;
using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::Pump;

LPARAM Short(HWND h) { return static_cast<LPARAM>(reinterpret_cast<uintptr_t>(h) & 0xFFFF); }

class CheckTest : public TouchTest {
 protected:
  void ClickOn(CWnd& w) {
    CPoint c = Centre(w);
    Pointer::Click(c.x, c.y);
    Pump();
  }
};

TEST_F(CheckTest, AClickTogglesOnceAndPostsTheCommandByIdWithTheShortHandle) {
  CTouchCheckbox box;
  ASSERT_TRUE(box.Create(L"Loop", WS_CHILD | WS_VISIBLE, CRect(10, 10, 200, 50), &parent, 301));
  Pump();
  ClickOn(box);
  EXPECT_TRUE(box.GetCheck());
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 301u);
  EXPECT_EQ(cmds[0].lParam, Short(box.m_hWnd));
  // The press and release go on to the parent as well.
  EXPECT_EQ(parent.Of(WM_LBUTTONDOWN).size(), 1u);
  EXPECT_EQ(parent.Of(WM_LBUTTONUP).size(), 1u);
  ClickOn(box);
  EXPECT_FALSE(box.GetCheck());
  EXPECT_EQ(parent.Of(WM_COMMAND).size(), 2u);
}

TEST_F(CheckTest, AReadOnlyCheckBoxNeitherTogglesNorNotifies) {
  CTouchCheckbox box;
  ASSERT_TRUE(box.Create(L"Loop", WS_CHILD | WS_VISIBLE, CRect(10, 10, 200, 50), &parent, 301));
  box.SetReadOnly(TRUE);
  Pump();
  ClickOn(box);
  EXPECT_FALSE(box.GetCheck());
  EXPECT_TRUE(parent.Of(WM_COMMAND).empty());
}

// The space bar presses the focused button, seen at the next poll, until it
// is let go or the focus leaves.
TEST_F(CheckTest, TheSpaceBarPressesTheFocusedButtonUntilReleasedOrTheFocusLeaves) {
  CTouchCheckbox check;
  CTouchBtn text;
  ASSERT_TRUE(check.Create(L"Loop", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 150, 40), &parent, 11));
  ASSERT_TRUE(text.Create(L"Play", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, CRect(10, 50, 150, 90), &parent,
                          12));
  Pointer::MoveTo(400, 400);  // off both
  Pump();
  struct Case {
    const char* name;
    CWnd& button;
    std::function<UINT()> state;
  } cases[] = {{"check box", check, [&] { return check.GetState(); }},
               {"text button", text, [&] { return text.GetState(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.button.SetFocus();
    Pump();
    Keys::Down(VK_SPACE);
    Pump();
    Advance(60);
    Pump();
    EXPECT_EQ(c.state(), 1u);
    Keys::Up(VK_SPACE);
    Pump();
    Advance(110);
    Pump();
    EXPECT_EQ(c.state(), 0u);
    Keys::Down(VK_SPACE);
    Pump();
    Advance(60);
    Pump();
    EXPECT_EQ(c.state(), 1u);
    parent.SetFocus();  // the focus leaves with the key still down
    Pump();
    Advance(110);
    Pump();
    EXPECT_EQ(c.state(), 0u);
    Keys::Up(VK_SPACE);
    Pump();
  }
}

class RadioTest : public CheckTest {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    ASSERT_TRUE(a.Create(L"A", WS_CHILD | WS_VISIBLE | WS_GROUP, CRect(10, 10, 200, 50), &parent, 401));
    ASSERT_TRUE(b.Create(L"B", WS_CHILD | WS_VISIBLE, CRect(10, 60, 200, 100), &parent, 402));
    ASSERT_TRUE(plain.Create(L"Plain", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, CRect(10, 110, 200, 150), &parent, 403));
    plain.SetCheck(BST_CHECKED);
    b.SetCheck(TRUE);
    Pump();
  }
  CTouchRadioBtn a, b;
  CButton plain;
};

TEST_F(RadioTest, ClickingOneRadioUnchecksTheOtherWhileAPlainButtonIgnoresTheGroupMessage) {
  ClickOn(a);
  EXPECT_TRUE(a.GetCheck());
  EXPECT_FALSE(b.GetCheck());
  EXPECT_EQ(plain.GetCheck(), BST_CHECKED);
  // The system's own click (full handle, reflected to the radio) and the
  // radio's posted command (short handle, routed by id) once each.
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].lParam, reinterpret_cast<LPARAM>(a.m_hWnd));
  EXPECT_EQ(cmds[1].wParam, 401u);
  EXPECT_EQ(cmds[1].lParam, Short(a.m_hWnd));
}

// Either radio type the caller passes makes an owner-drawn button in the
// touch look (the system would paint any other type itself).
TEST_F(RadioTest, EitherRadioTypeIsCreatedOwnerDrawn) {
  for (DWORD type : {DWORD{BS_RADIOBUTTON}, DWORD{BS_AUTORADIOBUTTON}, DWORD{0}}) {
    SCOPED_TRACE(type);
    CTouchRadioBtn radio;
    ASSERT_TRUE(radio.Create(L"R", WS_CHILD | WS_VISIBLE | type, CRect(210, 10, 380, 50), &parent, 404));
    EXPECT_EQ(radio.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_OWNERDRAW));
  }
}

TEST_F(RadioTest, AGroupWalkThatNeverComesBackEnds) {
  // A hidden radio is skipped by the group walk, which so never returns to it.
  a.ShowWindow(SW_HIDE);
  a.NotifyGroup();
  Pump();
  EXPECT_FALSE(b.GetCheck());
}

class ScrollBtnTest : public CheckTest {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    ASSERT_TRUE(scroll.Create(L"VScroll", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 40, 78), &parent, 0));
    Pump();
  }
  // The times (ms after the press) of the scroll messages while held.
  std::vector<ULONGLONG> Hold(int x, int y, int ms) {
    CPoint p = OnScreen(scroll, x, y);
    Pointer::MoveTo(p.x, p.y);
    Pump();
    parent.notices.clear();
    Pointer::Down();
    Pump();
    std::vector<ULONGLONG> times;
    size_t seen = 0;
    for (int t = 0; t <= ms; t += 5) {
      if (t) Advance(5);
      Pump();
      for (; seen < parent.Of(WM_VSCROLL).size(); ++seen) times.push_back(t);
    }
    Pointer::Up();
    Pump();
    return times;
  }
  CTouchScrollBtn scroll;
};

TEST_F(ScrollBtnTest, HoldingPostsAtOnceThenWithAnAcceleratingRepeat) {
  auto times = Hold(15, 10, 1100);
  std::vector<ULONGLONG> expected{0, 400, 600, 700, 800, 900, 950, 1000, 1050, 1100};
  EXPECT_EQ(times, expected);
  auto msgs = parent.Of(WM_VSCROLL);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].wParam, static_cast<WPARAM>(SB_LINEUP));
  EXPECT_EQ(msgs[0].lParam, reinterpret_cast<LPARAM>(scroll.m_hWnd));
  // Released: the repeat stops.
  Advance(500);
  Pump();
  EXPECT_EQ(parent.Of(WM_VSCROLL).size(), msgs.size());
}

TEST_F(ScrollBtnTest, TheSecondHalfScrollsDownAndPageModeByPages) {
  scroll.ScrollByPage(TRUE);
  auto times = Hold(15, 60, 0);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(parent.Of(WM_VSCROLL)[0].wParam, static_cast<WPARAM>(SB_PAGEDOWN));
}

// Each half is a part of its own: hovered 3 or 4, pressed 1 or 2; off the
// button 0, and a press there is forgotten.
TEST_F(ScrollBtnTest, EachHalfShowsItsOwnHoverAndPress) {
  struct Case {
    int x, y;
    UINT hovered, pressed;
  } cases[] = {{15, 10, 3, 1}, {15, 60, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    CPoint p = OnScreen(scroll, c.x, c.y);
    Pointer::MoveTo(p.x, p.y);
    Pump();
    EXPECT_EQ(scroll.GetHitPart(), c.hovered);
    Pointer::Down();
    Pump();
    EXPECT_EQ(scroll.GetHitPart(), c.pressed);
    Pointer::MoveTo(2, 2);  // off it: the next poll sees it
    Advance(110);
    Pump();
    EXPECT_EQ(scroll.GetHitPart(), 0u);
    Pointer::MoveTo(p.x, p.y);
    Pump();
    EXPECT_EQ(scroll.GetHitPart(), c.hovered);  // back, no longer pressed
    Pointer::Up();
    Pump();
  }
}

TEST_F(ScrollBtnTest, ADisabledDirectionPostsNothingAndArmsNothing) {
  EXPECT_TRUE(scroll.EnableScrolling(0, FALSE));
  EXPECT_FALSE(scroll.EnableScrolling(0, FALSE));
  EXPECT_FALSE(scroll.EnableScrolling(2, TRUE));
  EXPECT_TRUE(Hold(15, 10, 1000).empty());
}

// On a black face (the touch look's combo drop-down) the system's black
// arrows would vanish: they are drawn in white.
TEST_F(ScrollBtnTest, ArrowsShowOnADarkFace) {
  scroll.SetColor(RGB(0, 0, 0), RGB(0, 0, 0));
  Pump();
  const vlxtest::Image shot = vlxtest::ScreenImage();
  CRect r;
  scroll.GetWindowRect(&r);
  int light = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) light += GetGValue(shot.At(x, y)) > 200;
  EXPECT_GT(light, 8);
}

class WorkstationCheckTest : public CheckTest {
 protected:
  WorkstationCheckTest() : look_("workstation") {}
  vlxtest::LookSetter look_;
};

TEST_F(WorkstationCheckTest, TheCheckBoxForwardsToItsInnerSystemControl) {
  CTouchCheckbox box;
  ASSERT_TRUE(box.Create(L"Loop", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 200, 30), &parent, 301));
  EXPECT_EQ(box.m_hWnd, nullptr);
  ASSERT_NE(box.Inner().m_hWnd, nullptr);
  EXPECT_EQ(box.Inner().GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
  box.SetCheck(TRUE);
  EXPECT_EQ(box.Inner().GetCheck(), BST_CHECKED);
  EXPECT_TRUE(box.GetCheck());
  box.EnableWindow(FALSE);
  EXPECT_FALSE(box.Inner().IsWindowEnabled());
  CFont font;
  font.CreatePointFont(120, L"DejaVu Sans");
  box.SetFont(&font);
  EXPECT_EQ(box.Inner().GetFont()->m_hObject, font.m_hObject);

  CTouchRadioBtn radio;
  ASSERT_TRUE(radio.Create(L"R", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 40, 200, 60), &parent, 302));
  EXPECT_EQ(radio.Inner().GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_AUTORADIOBUTTON));
  ClickOn(radio.Inner());
  EXPECT_TRUE(radio.GetCheck());
}

}  // namespace
