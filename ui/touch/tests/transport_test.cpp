// The transport strip: what a press, a drag and a release post to the
// window that owns the strip's parent, the looks it copies from its pictures,
// the host's calls, and narrow strips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "lumetra/Transport.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

namespace {

using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;
using vlxtest::RecordingWindow;

struct Update {
  WPARAM code;
  LPARAM value;
  bool operator==(const Update& o) const { return code == o.code && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Update& u) { return os << "(" << u.code << ", " << u.value << ")"; }

// A main window (the grandparent), a pane in it and the strip along the
// pane's bottom: 574 wide, so the cue bar runs from x 169 to 400.
class TransportTest : public ::testing::Test {
 protected:
  explicit TransportTest(const char* look = "touch") : look_(look) {}
  void SetUp() override {
    main = std::make_unique<RecordingWindow>(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, RECT{40, 40, 680, 200});
    pane = std::make_unique<RecordingWindow>(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, RECT{10, 10, 610, 110},
                                             main->hwnd(), 100);
    ASSERT_TRUE(strip.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 60, 574, 88),
                             CWnd::FromHandle(pane->hwnd()), 101));
    Pump();
    main->Clear();
    pane->Clear();
  }
  // The updates the main window got, each checked to have been posted; the
  // pane gets none.
  std::vector<Update> Updates() const {
    std::vector<Update> out;
    for (const auto& m : main->messages) {
      if (m.msg != lumetra::FrameworkUpdateMsg()) continue;
      EXPECT_TRUE(m.posted) << m.wParam;
      out.push_back({m.wParam, m.lParam});
    }
    for (const auto& m : pane->messages) EXPECT_NE(m.msg, lumetra::FrameworkUpdateMsg());
    return out;
  }
  CPoint Screen(int x, int y) const {
    CPoint p(x, y);
    strip.ClientToScreen(&p);
    return p;
  }
  void MoveTo(int x, int y) {
    const CPoint p = Screen(x, y);
    Pointer::MoveTo(p.x, p.y);
    Pump();
  }
  void Press(int x, int y) {
    MoveTo(x, y);
    Pointer::Down();
    Pump();
  }
  void Release() {
    Pointer::Up();
    Pump();
  }
  void Click(int x, int y) {
    Press(x, y);
    Release();
  }
  CPoint Centre(int button) const { return strip.ButtonRect(strip.m_buttons[button]).CenterPoint(); }
  // Whether the button's area on the screen shows the same area of picture `id`.
  ::testing::AssertionResult Shows(int button, UINT id) const {
    CBitmap picture;
    if (!picture.LoadBitmap(id)) return ::testing::AssertionFailure() << "no picture " << id;
    const Image source = Image::Snapshot(picture.m_hObject), shot = vlxtest::ScreenImage();
    const CButtonInfo& b = strip.m_buttons[button];
    const CRect at = strip.ButtonRect(b);
    for (int y = 0; y < b.m_rect.Height(); ++y) {
      for (int x = 0; x < b.m_rect.Width(); ++x) {
        const CPoint p = Screen(at.left + x, at.top + y);
        if (shot.At(p.x, p.y) != source.At(b.m_rect.left + x, b.m_rect.top + y))
          return ::testing::AssertionFailure() << "button " << button + 1 << " differs from " << id << " at " << x
                                               << "," << y;
      }
    }
    return ::testing::AssertionSuccess();
  }
  bool UpdatePending() const {
    RECT r{};
    return ::GetUpdateRect(strip.m_hWnd, &r, FALSE);
  }
  void Resize(int width) {
    strip.SetWindowPos(nullptr, 0, 60, width, 28, SWP_NOZORDER);
    Pump();
  }

  vlxtest::LookSetter look_;
  vlxtest::UiScreen screen;
  std::unique_ptr<RecordingWindow> main, pane;
  CTransportWnd strip;
};

TEST_F(TransportTest, TheCueBarsEndZonesAndPercentages) {
  ASSERT_EQ(strip.m_cueRect, CRect(169, 8, 400, 19));
  // Can-play off: the bar is not drawn, but a press on it still counts.
  struct Case {
    int x;
    Update expected;
  } cases[] = {
      {170, {315, 0}}, {175, {315, 0}}, {176, {354, 1}},  // (176 - 173) / 223
      {300, {354, 56}}, {392, {354, 98}}, {393, {316, 0}}, {396, {316, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    main->Clear();
    Click(c.x, 12);
    EXPECT_EQ(Updates(), (std::vector<Update>{c.expected}));
  }
  // Clamped into the bar's margins.
  for (auto [x, percent] : {std::pair{0, 0}, {173, 0}, {174, 0}, {395, 99}, {396, 100}, {5000, 100}})
    EXPECT_EQ(strip.GetCuePercentage(x), percent) << x;
}

TEST_F(TransportTest, AThumbDragScrubsOnChangeAtMostEveryTenthOfASecond) {
  strip.CanPlay(TRUE);
  strip.SetPercentComplete(0.5f);
  Pump();
  // Thumb: (170 + (229 - 15) x 0.5, 9) and 16 wide.
  ASSERT_EQ(strip.m_thumbRect, CRect(277, 9, 293, 19));
  vlxtest::ScreenImage().Save("transport-strip.png");
  Press(285, 14);
  MoveTo(290, 14);  // 52: the first scrub goes at once
  MoveTo(300, 14);  // 56, too soon
  vlxtest::Advance(60);
  MoveTo(310, 14);  // 61, still too soon
  vlxtest::Advance(40);
  MoveTo(311, 14);  // 61, 100 ms after the first: goes
  vlxtest::Advance(150);
  MoveTo(310, 14);  // 61 again: unchanged, nothing
  vlxtest::Advance(5);
  MoveTo(320, 14);  // 65
  Release();        // the final place even though it equals the last scrub
  EXPECT_EQ(Updates(), (std::vector<Update>{{360, 52}, {360, 61}, {360, 65}, {354, 65}}));
  DWORD last = 0;
  for (const auto& m : main->messages) {
    if (m.msg != lumetra::FrameworkUpdateMsg() || m.wParam != 360) continue;
    if (last) {
      EXPECT_GE(m.time - last, CTransportWnd::kMinScrubUpdateTime);
    }
    last = m.time;
  }
  // The release forgot the last scrub: the same place scrubs again.
  main->Clear();
  Press(285, 14);
  vlxtest::Advance(100);
  MoveTo(320, 14);
  Release();
  EXPECT_EQ(Updates(), (std::vector<Update>{{360, 65}, {354, 65}}));
}

TEST_F(TransportTest, AReleaseOverAButtonPostsItsCommandThenItsSecond) {
  strip.CanPlay(TRUE);
  const std::vector<Update> expected[] = {
      {{337, 0}}, {{306, 0}, {325, 0}}, {{336, 0}}, {{300, 0}, {319, 0}}, {{301, 0}},
      {{315, 0}}, {{317, 0}},           {{318, 0}}, {{316, 0}},           {{358, 0}},
  };
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i + 1);
    main->Clear();
    Click(Centre(i).x, Centre(i).y);
    EXPECT_EQ(Updates(), expected[i]);
  }
  // A press dragged off its button and released over none posts nothing.
  main->Clear();
  Press(Centre(7).x, Centre(7).y);
  MoveTo(Centre(7).x, 27);
  Release();
  EXPECT_TRUE(Updates().empty());
  EXPECT_TRUE(Shows(7, lumetra::kTransportRightHot.id));  // hot until the pointer moves on
}

TEST_F(TransportTest, WithoutCanPlayARightButtonHasNoPressedLookButStillPosts) {
  const CPoint c = Centre(6);
  Press(c.x, c.y);
  EXPECT_TRUE(Shows(6, lumetra::kTransportRightHot.id));
  Release();
  EXPECT_EQ(Updates(), (std::vector<Update>{{317, 0}}));
  strip.CanPlay(TRUE);
  Press(c.x, c.y);
  EXPECT_TRUE(Shows(6, lumetra::kTransportRightPressed.id));
  Release();
  EXPECT_TRUE(Shows(6, lumetra::kTransportRightHot.id));
}

TEST_F(TransportTest, HotLookFollowsThePointerAndLeavesWithIt) {
  MoveTo(Centre(8).x, Centre(8).y);
  EXPECT_TRUE(Shows(8, lumetra::kTransportRightHot.id));
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeft.id));
  MoveTo(Centre(1).x, Centre(1).y);
  EXPECT_TRUE(Shows(8, lumetra::kTransportRight.id));
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeftHot.id));
  const CPoint outside = Screen(300, -20);
  Pointer::MoveTo(outside.x, outside.y);
  Pump();
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeft.id));
}

TEST_F(TransportTest, ALatchedButtonKeepsItsLookThroughLaterPresses) {
  Click(Centre(0).x, Centre(0).y);
  EXPECT_TRUE(Shows(0, lumetra::kTransportLeftDown.id));
  // A press on button 3 dragged off it and back: only button 3 follows.
  Press(Centre(2).x, Centre(2).y);
  MoveTo(Centre(2).x, 27);
  EXPECT_TRUE(Shows(2, lumetra::kTransportLeftHot.id));
  EXPECT_TRUE(Shows(0, lumetra::kTransportLeftDown.id));
  MoveTo(Centre(2).x, Centre(2).y);
  Release();
  EXPECT_TRUE(Shows(0, lumetra::kTransportLeftDown.id));
  EXPECT_TRUE(Shows(2, lumetra::kTransportLeftDown.id));
  for (const CButtonInfo& b : strip.m_buttons) EXPECT_EQ(b.m_latchedTracking, 0);
}

TEST_F(TransportTest, ThePercentCompleteRefusesNaNAndIsDrawnInsideTheBar) {
  strip.CanPlay(TRUE);
  strip.SetPercentComplete(0.25f);
  Pump();
  strip.SetPercentComplete(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(UpdatePending());
  EXPECT_FLOAT_EQ(strip.m_percentComplete, 0.25f);
  strip.SetPercentComplete(0.25f);
  EXPECT_FALSE(UpdatePending());

  const CRect cue = strip.m_cueRect;
  for (float f : {-3.0f, 1.7f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(f);
    strip.SetPercentComplete(f);
    EXPECT_TRUE(UpdatePending());
    Pump();
    const Image shot = vlxtest::ScreenImage();
    const CPoint tl = Screen(0, 0), br = Screen(574, 28);
    const CPoint cueTl = Screen(cue.left, cue.top), cueBr = Screen(cue.right, cue.bottom);
    const int all = shot.Count(RECT{tl.x, tl.y, br.x, br.y}, lumetra::kTransportThumbColour);
    EXPECT_EQ(all, 16 * 10);
    EXPECT_EQ(shot.Count(RECT{cueTl.x, cueTl.y, cueBr.x, cueBr.y}, lumetra::kTransportThumbColour), all);
    EXPECT_EQ(strip.m_thumbRect.left, f < 0 ? cue.left + 1 : cue.right - 16);
  }
}

TEST_F(TransportTest, UpdateStateDoesNothingInTheTouchLook) {
  strip.UpdateState(440, TRUE);
  EXPECT_FALSE(UpdatePending());
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeft.id));
  EXPECT_EQ(strip.m_buttons[1].m_down, 0);
}

TEST_F(TransportTest, ANarrowStripNeitherCrashesNorLeavesZeroToHundred) {
  strip.CanPlay(TRUE);
  strip.SetPercentComplete(0.5f);
  for (int width : {0, 120, 300, 343, 351, 352, 360}) {
    SCOPED_TRACE(width);
    Resize(width);
    main->Clear();
    // A zero width is no layout: the last one stays.
    const int cueWidth = strip.m_cueRect.Width();
    EXPECT_EQ(cueWidth, width > 0 ? width - 343 : 231);
    for (int x : {-50, 0, 160, 169, 172, 175, 178, 185, 200, 400, 5000}) {
      const int percent = strip.GetCuePercentage(x);
      EXPECT_GE(percent, 0) << x;
      EXPECT_LE(percent, 100) << x;
      if (cueWidth < 9) {
        EXPECT_EQ(percent, 0) << x;
      }
    }
    // No bar and no thumb below 9 pixels of bar.
    const Image shot = vlxtest::ScreenImage();
    const CPoint tl = Screen(0, 0), br = Screen(std::max(width, 1), 28);
    const int thumb = shot.Count(RECT{tl.x, tl.y, br.x, br.y}, lumetra::kTransportThumbColour);
    if (width > 0) {
      EXPECT_EQ(thumb > 0, cueWidth >= 9) << thumb;
    }
    // Presses and drags over the bar.
    for (int x : {170, 173, 176, 180}) {
      Press(x, 14);
      vlxtest::Advance(200);
      MoveTo(x + 30, 14);
      vlxtest::Advance(200);
      MoveTo(x - 30, 14);
      Release();
    }
    for (const Update& u : Updates()) {
      EXPECT_GE(u.value, 0) << u;
      EXPECT_LE(u.value, 100) << u;
    }
  }
}

TEST_F(TransportTest, WithoutAGrandparentTheParentIsTold) {
  // The strip straight on a top-level window.
  CTransportWnd direct;
  ASSERT_TRUE(direct.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 120, 574, 148),
                            CWnd::FromHandle(main->hwnd()), 102));
  Pump();
  main->Clear();
  CPoint p(direct.ButtonRect(direct.m_buttons[1]).CenterPoint());
  direct.ClientToScreen(&p);
  Pointer::Click(p.x, p.y);
  Pump();
  EXPECT_EQ(Updates(), (std::vector<Update>{{306, 0}, {325, 0}}));

  // A top-level strip has nobody to tell: nothing happens.
  CTransportWnd alone;
  ASSERT_TRUE(alone.CreateEx(0, nullptr, L"", WS_POPUP | WS_VISIBLE, 40, 400, 574, 28, nullptr, nullptr));
  Pump();
  main->Clear();
  Pointer::Click(40 + 50, 400 + 14);
  Pump();
  MSG msg{};
  EXPECT_FALSE(::PeekMessageW(&msg, nullptr, lumetra::FrameworkUpdateMsg(), lumetra::FrameworkUpdateMsg(), PM_REMOVE));
  EXPECT_TRUE(Updates().empty());
}

class WorkstationTransportTest : public TransportTest {
 protected:
  WorkstationTransportTest() : TransportTest("workstation") {}
};

TEST_F(WorkstationTransportTest, UpdateStateDrawsTheButtonDownAtOnce) {
  strip.UpdateState(440, TRUE);
  // Painted already, without a turn of the queue.
  EXPECT_FALSE(UpdatePending());
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeftDown.id));
  EXPECT_TRUE(Shows(0, lumetra::kTransportLeft.id));
  strip.UpdateState(440, TRUE);
  EXPECT_FALSE(UpdatePending());
  for (WORD other : {WORD{438}, WORD{444}, WORD{0}}) strip.UpdateState(other, TRUE);
  EXPECT_FALSE(UpdatePending());
  for (size_t i = 0; i < strip.m_buttons.size(); ++i) EXPECT_EQ(strip.m_buttons[i].m_down, i == 1 ? 1 : 0);
  strip.UpdateState(440, FALSE);
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeft.id));
}

TEST_F(WorkstationTransportTest, ALaterPressKeepsTheLookTheHostSet) {
  // Play pressed; the host shows it playing.
  Click(Centre(1).x, Centre(1).y);
  strip.UpdateState(440, TRUE);
  // A press on stop, dragged off it and back: play keeps the host's look.
  Press(Centre(3).x, Centre(3).y);
  MoveTo(Centre(3).x, 27);
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeftDown.id));
  MoveTo(Centre(3).x, Centre(3).y);
  Release();
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeftDown.id));
  EXPECT_TRUE(Shows(3, lumetra::kTransportLeftDown.id));
  // The host acts on stop.
  strip.UpdateState(440, FALSE);
  EXPECT_TRUE(Shows(1, lumetra::kTransportLeft.id));
}

}  // namespace
