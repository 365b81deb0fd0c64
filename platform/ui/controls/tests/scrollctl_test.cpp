// The SCROLLBAR control: SB_CTL state through the scroll calls, a held arrow
// repeating on the clock, thumb drags and page clicks reported to the parent
// with the control's handle, the track coloured by the parent.
#include <gtest/gtest.h>

#include "vlxtest/ui.h"
#include "win/listbox.h"

namespace {

using vlxtest::Pointer;
using vlxtest::RecordingWindow;

// Brush colour the parent returns for WM_CTLCOLORSCROLLBAR, looked for in the track's pixels.
constexpr COLORREF kTrack = RGB(0, 160, 0);

// One WM_VSCROLL or WM_HSCROLL as the parent received it, with HIWORD read as a signed 16-bit
// position.
struct Code {
  UINT msg;
  WORD code;
  int pos;
  bool operator==(const Code&) const = default;
};

// Two SB_CTL scroll bars share one parent handler that records each scroll message and moves the
// bar itself as the code asks.
class ScrollControlTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  RecordingWindow top_{WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 400}};
  HBRUSH track_ = CreateSolidBrush(kTrack);
  std::vector<Code> codes_;
  HWND colouredFor_ = nullptr;
  // Vertical: screen x 110..126, y 110..310; horizontal: x 150..350, y 350..366.
  HWND vert_ = Make(SBS_VERT, RECT{10, 10, 26, 210}, 5);
  HWND horz_ = Make(SBS_HORZ, RECT{50, 250, 250, 266}, 6);

  HWND Make(DWORD style, RECT r, int id) {
    return CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, top_.hwnd(), reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                           nullptr);
  }

  void SetUp() override {
    ASSERT_NE(vert_, nullptr);
    for (HWND h : {vert_, horz_}) {
      // Range 0 to 100 with page 10 caps the position at 100 − 10 + 1 = 91.
      SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 0, 0};
      SetScrollInfo(h, SB_CTL, &si, TRUE);
    }
    // Line down adds 1, page down adds 10, and thumb codes take the reported position. Other codes
    // such as SB_ENDSCROLL leave the position unchanged.
    top_.handler = [this](HWND, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) {
      if (m == WM_CTLCOLORSCROLLBAR) {
        colouredFor_ = reinterpret_cast<HWND>(lp);
        *r = reinterpret_cast<LRESULT>(track_);
        return true;
      }
      if (m != WM_VSCROLL && m != WM_HSCROLL) return false;
      HWND bar = reinterpret_cast<HWND>(lp);
      EXPECT_TRUE(bar == vert_ || bar == horz_);
      codes_.push_back(Code{m, LOWORD(wp), static_cast<short>(HIWORD(wp))});
      int pos = GetScrollPos(bar, SB_CTL);
      if (LOWORD(wp) == SB_LINEDOWN) ++pos;
      if (LOWORD(wp) == SB_PAGEDOWN) pos += 10;
      if (LOWORD(wp) == SB_THUMBTRACK || LOWORD(wp) == SB_THUMBPOSITION) pos = static_cast<short>(HIWORD(wp));
      SetScrollPos(bar, SB_CTL, pos, TRUE);
      return true;
    };
    vlxtest::Pump();
  }
  void TearDown() override { DeleteObject(track_); }
};

TEST_F(ScrollControlTest, ScrollCallsReachTheControlsOwnState) {
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(vert_, SB_CTL, &si));
  EXPECT_EQ(si.nMax, 100);
  EXPECT_EQ(si.nPage, 10u);
  struct Case {
    int pos, expected;
  };
  // 50 is kept, −5 clamps to 0, and 95 clamps to 91.
  for (const Case c : {Case{50, 50}, Case{-5, 0}, Case{95, 91}}) {
    SetScrollPos(vert_, SB_CTL, c.pos, FALSE);
    EXPECT_EQ(GetScrollPos(vert_, SB_CTL), c.expected) << c.pos;
  }
  EXPECT_TRUE(SetScrollRange(vert_, SB_CTL, 10, 20, FALSE));
  int lo = 0, hi = 0;
  EXPECT_TRUE(GetScrollRange(vert_, SB_CTL, &lo, &hi));
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 20);
  // The control's bar is its own: the window's non-client bars are untouched.
  EXPECT_EQ(GetScrollPos(vert_, SB_VERT), 0);
  EXPECT_EQ(SendMessageW(vert_, SBM_GETPOS, 0, 0), GetScrollPos(vert_, SB_CTL));
  // A window of another class has no SB_CTL bar.
  EXPECT_FALSE(GetScrollInfo(top_.hwnd(), SB_CTL, &si));
}

TEST_F(ScrollControlTest, HoldingTheDownArrowRepeatsLineDownToTheParent) {
  // The down arrow is the bottom 16 pixels of y 110 to 310. Steps of 399 ms, 1 ms, 100 ms and 100
  // ms give repeats at 400, 500 and 600, which with the press make four SB_LINEDOWN.
  Pointer::MoveTo(118, 302);
  vlxtest::OnIdle({[] { vlxtest::Advance(399); }, [] { vlxtest::Advance(1); }, [] { vlxtest::Advance(100); },
                     [] { vlxtest::Advance(100); }, [] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  const std::vector<Code> expected{{WM_VSCROLL, SB_LINEDOWN, 0}, {WM_VSCROLL, SB_LINEDOWN, 0},
                                   {WM_VSCROLL, SB_LINEDOWN, 0}, {WM_VSCROLL, SB_LINEDOWN, 0},
                                   {WM_VSCROLL, SB_ENDSCROLL, 0}};
  EXPECT_EQ(codes_, expected);
  EXPECT_EQ(GetScrollPos(vert_, SB_CTL), 4);
  // Releasing the button ends the capture taken by the press.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ScrollControlTest, DraggingTheThumbGivesTrackPositions) {
  // The thumb (16 px) lies just below the up arrow at position 0.
  Pointer::MoveTo(118, 110 + 16 + 8);
  vlxtest::OnIdle({[] { Pointer::MoveTo(118, 134 + 76); }, [] { Pointer::MoveTo(118, 134 + 300); },
                     [] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  const std::vector<Code> expected{{WM_VSCROLL, SB_THUMBTRACK, 46}, {WM_VSCROLL, SB_THUMBTRACK, 91},
                                   {WM_VSCROLL, SB_THUMBPOSITION, 91}, {WM_VSCROLL, SB_ENDSCROLL, 0}};
  EXPECT_EQ(codes_, expected);
  vlxtest::Pump();
  const vlxtest::Image s = vlxtest::ScreenImage();
  EXPECT_EQ(colouredFor_, vert_);
  // Y 160 is now in the track above the thumb, while y 285 is in the thumb at position 91.
  EXPECT_EQ(s.At(118, 160), kTrack);
  EXPECT_EQ(s.At(118, 285), GetSysColor(COLOR_BTNFACE));
  s.Save("scroll-control.png");
}

TEST_F(ScrollControlTest, AHorizontalBarSendsHScrollAndPagesUntilTheThumb) {
  Pointer::MoveTo(300, 358);
  vlxtest::OnIdle({[] { vlxtest::Advance(400); }});
  // Twelve repeats are scheduled but only eight pages are expected, so paging stops before
  // release.
  for (int i = 0; i < 12; ++i) vlxtest::OnIdle({[] { vlxtest::Advance(100); }});
  vlxtest::OnIdle({[] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  // Pages of 10 until the thumb (16 px, 152 px of room for 91 positions)
  // covers x 150 of the bar: at position 80 it spans 149..165.
  std::vector<Code> expected(8, Code{WM_HSCROLL, SB_PAGEDOWN, 0});
  expected.push_back(Code{WM_HSCROLL, SB_ENDSCROLL, 0});
  EXPECT_EQ(codes_, expected);
  EXPECT_EQ(GetScrollPos(horz_, SB_CTL), 80);
  // Only the pressed bar moved.
  EXPECT_EQ(GetScrollPos(vert_, SB_CTL), 0);
}

}  // namespace
