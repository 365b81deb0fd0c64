// Non-client scroll bars: state, auto-repeat of a held arrow, thumb drags and
// the track coloured through WM_CTLCOLORSCROLLBAR.
#include <gtest/gtest.h>

#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Pointer;
using vlxtest::RecordingWindow;

constexpr COLORREF kTrack = RGB(0, 160, 0);

class ScrollBarTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  RecordingWindow top_{WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 400}};
  // Client 0..184 x 0..200; the bar at x 184..200 (screen 284..300), y 100..300.
  RecordingWindow list_{WS_CHILD | WS_VISIBLE | WS_VSCROLL, RECT{0, 0, 200, 200}, top_.hwnd(), 7};
  HBRUSH track_ = CreateSolidBrush(kTrack);
  std::vector<std::pair<WORD, int>> codes_;

  void SetUp() override {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 0, 0};
    SetScrollInfo(list_.hwnd(), SB_VERT, &si, TRUE);
    list_.handler = [this](HWND h, UINT m, WPARAM wp, LPARAM, LRESULT* r) {
      if (m == WM_CTLCOLORSCROLLBAR) {
        *r = reinterpret_cast<LRESULT>(track_);
        return true;
      }
      if (m != WM_VSCROLL) return false;
      codes_.emplace_back(LOWORD(wp), static_cast<short>(HIWORD(wp)));
      int pos = GetScrollPos(h, SB_VERT);
      if (LOWORD(wp) == SB_LINEDOWN) ++pos;
      if (LOWORD(wp) == SB_PAGEDOWN) pos += 10;
      if (LOWORD(wp) == SB_THUMBTRACK || LOWORD(wp) == SB_THUMBPOSITION) pos = static_cast<short>(HIWORD(wp));
      SetScrollPos(h, SB_VERT, pos, TRUE);
      return true;
    };
    vlxtest::Pump();
  }
  void TearDown() override { DeleteObject(track_); }
  std::vector<WORD> Codes() const {
    std::vector<WORD> v;
    for (auto& c : codes_) v.push_back(c.first);
    return v;
  }
};

TEST_F(ScrollBarTest, StateIsKeptWithinTheRange) {
  struct Case {
    int pos, expected;
  };
  for (const Case c : {Case{50, 50}, Case{-5, 0}, Case{95, 91}, Case{91, 91}}) {
    SetScrollPos(list_.hwnd(), SB_VERT, c.pos, FALSE);
    EXPECT_EQ(GetScrollPos(list_.hwnd(), SB_VERT), c.expected) << c.pos;
  }
  int lo, hi;
  EXPECT_TRUE(GetScrollRange(list_.hwnd(), SB_VERT, &lo, &hi));
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(SendMessageW(top_.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(290, 200)), HTCLIENT);
  EXPECT_EQ(SendMessageW(list_.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(290, 200)), HTVSCROLL);
}

TEST_F(ScrollBarTest, HoldingTheDownArrowRepeatsLineDown) {
  Pointer::MoveTo(292, 292);
  vlxtest::OnIdle({[] { vlxtest::Advance(399); }, [] { vlxtest::Advance(1); }, [] { vlxtest::Advance(100); },
                     [] { vlxtest::Advance(100); }, [] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  EXPECT_EQ(Codes(), (std::vector<WORD>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));
  EXPECT_EQ(GetScrollPos(list_.hwnd(), SB_VERT), 4);
  EXPECT_EQ(vlxtest::IdleLoops().front(), "scroll bar");
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ScrollBarTest, DraggingTheThumbGivesTrackPositionsThenThePosition) {
  // The thumb: 16 pixels below the up arrow at pos 0.
  Pointer::MoveTo(292, 100 + 16 + 8);
  vlxtest::OnIdle({[] { Pointer::MoveTo(292, 124 + 76); }, [] { Pointer::MoveTo(292, 124 + 300); },
                     [] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  const std::vector<std::pair<WORD, int>> expected{
      {SB_THUMBTRACK, 46}, {SB_THUMBTRACK, 91}, {SB_THUMBPOSITION, 91}, {SB_ENDSCROLL, 0}};
  EXPECT_EQ(codes_, expected);
  vlxtest::Pump();
  // Drawn: the thumb at the bottom of the track, the track in the window's colour.
  const vlxtest::Image s = vlxtest::ScreenImage();
  EXPECT_EQ(s.At(292, 150), kTrack);
  EXPECT_EQ(s.At(292, 275), GetSysColor(COLOR_BTNFACE));
  EXPECT_NE(s.At(292, 150), GetSysColor(COLOR_BTNFACE));
}

TEST_F(ScrollBarTest, APageClickRepeatsUntilTheThumbReachesThePointer) {
  Pointer::MoveTo(292, 180);
  vlxtest::OnIdle({[] { vlxtest::Advance(400); }, [] { vlxtest::Advance(100); }, [] { vlxtest::Advance(100); },
                     [] { vlxtest::Advance(100); }, [] { vlxtest::Advance(100); }, [] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  // Pages of 10: at position 30 the thumb (16 px, 152 px of room for 91
  // positions) covers y 80 of the bar, under the pointer; no more pages.
  EXPECT_EQ(Codes(), (std::vector<WORD>{SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_ENDSCROLL}));
  EXPECT_EQ(GetScrollPos(list_.hwnd(), SB_VERT), 30);
}

}  // namespace
