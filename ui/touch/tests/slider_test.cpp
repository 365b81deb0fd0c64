// The slider: dragging on the manual pointer, the range and its refusals,
// the thumb's place, degenerate ranges and spans.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "lumetra/TouchSlider.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::Keys;
using vlxtest::TouchTest;
using vlxtest::Pointer;
using vlxtest::Pump;

// What the slider told its parent: a move (its position) or a release (-1).
std::vector<int> Told(const vlxtest::CRecordingParent& parent) {
  std::vector<int> told;
  for (const vlxtest::Notice& n : parent.notices) {
    if (n.msg == WM_HSCROLL) told.push_back(HIWORD(n.wParam));
    if (n.msg == WM_TOUCHSLIDER_RELEASED) told.push_back(-1);
  }
  return told;
}

class CCountingSlider : public CTouchSliderCtl {
 public:
  int paints = 0;
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    ++paints;
    CTouchSliderCtl::DrawItem(dis);
  }
};

class SliderTest : public TouchTest {
 protected:
  explicit SliderTest(const char* look = "touch") : TouchTest(look) {}
  void SetUp() override {
    TouchTest::SetUp();
    thumb.CreateBitmap(20, 20, 1, 1, nullptr);
    mask.CreateBitmap(20, 20, 1, 1, nullptr);
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE, CRect(20, 20, 240, 60), &parent, 51));
    slider.SetBitmaps(nullptr, nullptr, &thumb, &mask);
    Pump();
    parent.notices.clear();
  }
  // Presses at client x, moves to client x2, releases.
  void Drag(int x, int x2) { Drag(slider, CPoint(x, 20), CPoint(x2, 20)); }
  // The same on w from client point `from` to `to`.
  static void Drag(CWnd& w, CPoint from, CPoint to) {
    CPoint a = OnScreen(w, from.x, from.y), b = OnScreen(w, to.x, to.y);
    Pointer::MoveTo(a.x, a.y);
    Pump();
    Pointer::Down();
    Pump();
    Pointer::MoveTo(b.x, b.y);
    Pump();
    Pointer::Up();
    Pump();
  }
  CBitmap thumb, mask;
  CCountingSlider slider;
};

TEST_F(SliderTest, DraggingOverHalfTheSpanPostsFiftyThenOneRelease) {
  Drag(10, 110);  // span = 220 - 20
  EXPECT_EQ(slider.GetPos(), 50);
  auto scrolls = parent.Of(WM_HSCROLL);
  ASSERT_FALSE(scrolls.empty());
  EXPECT_EQ(LOWORD(scrolls.back().wParam), SB_THUMBTRACK);
  EXPECT_EQ(HIWORD(scrolls.back().wParam), 50);
  EXPECT_EQ(parent.Of(WM_TOUCHSLIDER_RELEASED).size(), 1u);
}

// On the thumb, wherever it is (the cursor's position would round to a
// neighbour of most positions), and off it.
TEST_F(SliderTest, APressWithoutMovingKeepsThePosition) {
  for (int pos : {0, 30, 39, 40, 41, 67, 99, 100}) {
    SCOPED_TRACE(pos);
    slider.SetPos(pos);
    const int centre = slider.GetThumbRect().CenterPoint().x;
    for (int x : {centre, 5, 215}) {
      parent.notices.clear();
      Drag(x, x);
      EXPECT_EQ(slider.GetPos(), pos) << x;
      EXPECT_TRUE(parent.Of(WM_HSCROLL).empty()) << x;
      EXPECT_EQ(parent.Of(WM_TOUCHSLIDER_RELEASED).size(), 1u);
    }
  }
}

TEST_F(SliderTest, SetRangeClampsWithoutRepaintingAndRefusesAnInvertedRange) {
  slider.SetPos(50);
  Pump();
  int before = slider.paints;
  slider.SetRange(10, 20);
  Pump();
  EXPECT_EQ(slider.GetPos(), 20);
  EXPECT_EQ(slider.paints, before);
  slider.SetRange(30, 5);
  int lo = 0, hi = 0;
  slider.GetRange(lo, hi);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 20);
  EXPECT_EQ(slider.GetPos(), 20);
}

TEST_F(SliderTest, AnEmptyRangeKeepsTheThumbAtTheStartAndPostsNothing) {
  slider.Initialize(7, 7, 7, 7);
  EXPECT_EQ(slider.GetThumbRect().left, 0);
  Drag(10, 150);
  EXPECT_EQ(slider.GetPos(), 7);
  EXPECT_TRUE(parent.Of(WM_HSCROLL).empty());
}

TEST_F(SliderTest, AThumbAsWideAsTheSliderHasNoSpanToTrack) {
  CBitmap wide, wideMask;
  wide.CreateBitmap(220, 20, 1, 1, nullptr);
  wideMask.CreateBitmap(220, 20, 1, 1, nullptr);
  slider.SetBitmaps(nullptr, nullptr, &wide, &wideMask);
  Drag(10, 150);
  EXPECT_EQ(slider.GetPos(), 0);
  EXPECT_TRUE(parent.Of(WM_HSCROLL).empty());
}

TEST_F(SliderTest, TheThumbRectangleByOrientationAndPosition) {
  struct Case {
    TouchSliderStyle style;
    int pos;
    CRect expected;
  } cases[] = {
      // Horizontal: left = (220 - 20) x f, top = 40/2 - 10.
      {TouchSliderHorizontal, 0, CRect(0, 10, 20, 30)},
      {TouchSliderHorizontal, 50, CRect(100, 10, 120, 30)},
      {TouchSliderHorizontal, 100, CRect(200, 10, 220, 30)},
      // Vertical, touch: span = 40 - 10 - 6 - 16 = 8; without a track bitmap
      // centred on the groove through the middle: left = 220 / 2 - 20 / 2.
      {TouchSliderVertical, 0, CRect(100, 20, 120, 40)},
      {TouchSliderVertical, 50, CRect(100, 16, 120, 36)},
      {TouchSliderVertical, 100, CRect(100, 12, 120, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    slider.SetStyle(c.style);
    slider.SetPos(c.pos);
    EXPECT_EQ(slider.GetThumbRect(), c.expected);
  }
}

// The touch look's vertical slider with a label at its top (the gallery's
// "Gain"): the thumb at any position leaves every pixel of the label's text.
TEST_F(SliderTest, AVerticalSlidersLabelStaysReadableAtEveryPosition) {
  constexpr COLORREF kLabel = RGB(250, 250, 0);
  CBitmap dark, ones;
  std::vector<BYTE> set(2 * 20, 0xFF);
  dark.CreateBitmap(14, 20, 1, 1, nullptr);
  ones.CreateBitmap(14, 20, 1, 1, set.data());
  CTouchSliderCtl v;
  v.SetStyle(TouchSliderVertical);
  ASSERT_TRUE(v.Create(WS_CHILD | WS_VISIBLE, CRect(260, 20, 300, 260), &parent, 52));
  v.SetBitmaps(nullptr, nullptr, &dark, &ones);
  v.SetLabel(L"Gain");
  v.SetLabelColor(kLabel);
  CRect label = v.m_labelRect;
  v.ClientToScreen(&label);
  std::map<int, int> ink;
  for (int pos : {0, 50, 90, 100}) {
    SCOPED_TRACE(pos);
    v.SetPos(pos);
    Pump();
    const vlxtest::Image shot = vlxtest::ScreenImage();
    if (pos == 100) shot.Save("lumetra-slider-vertical-label.png");
    ink[pos] = shot.Count(label, kLabel, 80);
    CRect overlap;
    EXPECT_FALSE(overlap.IntersectRect(v.GetThumbRect(), v.m_labelRect)) << "the thumb is under the label";
  }
  EXPECT_GT(ink[0], 10);
  for (int pos : {50, 90, 100}) EXPECT_EQ(ink[pos], ink[0]) << pos;
  // Dragged up past the top, it reaches the maximum below the label.
  v.SetPos(0);
  Pump();
  Drag(v, CPoint(20, v.GetThumbRect().CenterPoint().y), CPoint(20, -30));
  EXPECT_EQ(v.GetPos(), 100);
  EXPECT_GE(v.GetThumbRect().top, v.m_labelRect.bottom);
}

TEST_F(SliderTest, ANullTrackDrawsTheGroove) {
  CBitmap empty;
  slider.SetBitmaps(&empty, nullptr, &thumb, &mask);
  slider.Invalidate();
  Pump();
  CPoint mid = OnScreen(slider, 150, 19);
  vlxtest::Image shot = vlxtest::ScreenImage();
  EXPECT_EQ(shot.At(mid.x, mid.y), RGB(0, 0, 0));        // the groove's second line
  EXPECT_EQ(shot.At(mid.x, mid.y - 1), RGB(0x5A, 0x5A, 0x5A));
}

// A key that moves the thumb is a drag of one step: the parent hears the
// new position, then the release, as from the pointer. A key that cannot
// move it tells nothing.
TEST_F(SliderTest, KeysMoveTheThumbAndTellTheParentAsADragDoes) {
  Drag(10, 110);
  ASSERT_EQ(Told(parent).back(), -1);
  EXPECT_EQ(Told(parent)[Told(parent).size() - 2], 50) << "a drag: the move, then the release";
  struct Case {
    int vk, from, to;
  } cases[] = {{VK_PRIOR, 40, 41}, {VK_NEXT, 40, 39}, {VK_RIGHT, 40, 41}, {VK_UP, 40, 41},  {VK_LEFT, 40, 39},
               {VK_DOWN, 40, 39},  {VK_HOME, 40, 0},  {VK_END, 40, 100},  {VK_END, 100, 100}, {VK_HOME, 0, 0},
               {VK_NEXT, 0, 0},    {VK_PRIOR, 100, 100}};
  slider.SetFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.vk << " at " << c.from);
    slider.SetPos(c.from);
    Pump();
    parent.notices.clear();
    Keys::Down(c.vk);
    Keys::Up(c.vk);
    Pump();
    EXPECT_EQ(slider.GetPos(), c.to);
    EXPECT_EQ(Told(parent), c.to == c.from ? std::vector<int>{} : (std::vector<int>{c.to, -1}));
    EXPECT_EQ(slider.m_thumbRect, slider.GetThumbRect()) << "the thumb is where the position says";
  }
  // In a dialog the arrows are the slider's, not the dialog's focus moves.
  EXPECT_TRUE(slider.SendMessage(WM_GETDLGCODE) & DLGC_WANTARROWS);
}

// The focused slider shows a dotted frame round itself, gone with the focus.
class SliderFocusTest : public SliderTest, public testing::WithParamInterface<const char*> {
 protected:
  SliderFocusTest() : SliderTest(GetParam()) {}
};

TEST_P(SliderFocusTest, AFocusedSliderShowsADottedFrame) {
  slider.SetPos(50);
  CRect r;
  slider.GetWindowRect(&r);
  const auto shot = [] {
    Pump();
    return vlxtest::ScreenImage();
  };
  // Of each side of the slider (top, bottom, left, right), the pixels that
  // differ between two pictures.
  const auto changed = [&](const vlxtest::Image& a, const vlxtest::Image& b) {
    const CRect sides[] = {{r.left, r.top, r.right, r.top + 1},
                           {r.left, r.bottom - 1, r.right, r.bottom},
                           {r.left, r.top, r.left + 1, r.bottom},
                           {r.right - 1, r.top, r.right, r.bottom}};
    std::vector<int> n;
    for (const CRect& side : sides) {
      int count = 0;
      for (int y = side.top; y < side.bottom; ++y)
        for (int x = side.left; x < side.right; ++x) count += a.At(x, y) != b.At(x, y);
      n.push_back(count);
    }
    return n;
  };
  const vlxtest::Image plain = shot();
  slider.SetFocus();
  const vlxtest::Image focused = shot();
  focused.Save(std::string("lumetra-slider-focused-") + GetParam() + ".png");
  // Every other pixel of each side (a corner may count on two sides).
  const std::vector<int> frame = changed(plain, focused);
  const int half[] = {r.Width() / 2, r.Width() / 2, r.Height() / 2, r.Height() / 2};
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_NEAR(frame[i], half[i], 1) << "side " << i;
  parent.SetFocus();
  EXPECT_EQ(changed(plain, shot()), (std::vector<int>{0, 0, 0, 0})) << "the frame goes with the focus";
}

INSTANTIATE_TEST_SUITE_P(Looks, SliderFocusTest, testing::Values("touch", "workstation"));

}  // namespace
