// The pie chart: its geometry as a table, the two pictures split by the
// pie, the sweep hand, the corners, the label band, percentages outside
// 0-100 and its click, in both looks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "infobar_fixture.h"
#include "lumetra/InfoBar.h"
#include "sorvaine/Sorvaine.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::ClientImage;
using vlxtest::kParentBack;
using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Pump;

class PieTest : public TouchTest {
 protected:
  // The look is set before any member asks for it.
  explicit PieTest(const char* look = "touch") : TouchTest(look) {}
  void Make(int width, int height) {
    CRect r(20, 20, 20 + width, 20 + height);
    ASSERT_TRUE(pie.Create(r, PlendarGetFont(IsWorkstationMode() ? 100 : 101), &parent, 66));
    pie.ShowWindow(SW_SHOW);
    Pump();
    parent.notices.clear();
  }
  Image Shot() {
    pie.Invalidate(FALSE);
    Pump();
    return ClientImage(pie);
  }
  // Which picture each pixel of the dial (a disc well inside it) shows:
  // 1 the first, 2 the second, 0 neither.
  static int Source(const Image& shot, const Image& first, const Image& second, int x, int y) {
    const COLORREF c = shot.At(x, y);
    const bool f = c == first.At(x, y), s = c == second.At(x, y);
    return f && !s ? 1 : s && !f ? 2 : 0;
  }
  // Pixels of the dial (centre cx, cy, radius r) showing each picture.
  std::pair<int, int> Split(const Image& shot, double cx, double cy, double r) {
    Image first = Image::Snapshot(pie.m_builtInFirst.m_hObject);
    Image second = Image::Snapshot(pie.m_builtInSecond.m_hObject);
    int ones = 0, twos = 0;
    for (int y = 0; y < first.Height(); ++y)
      for (int x = 0; x < first.Width(); ++x) {
        if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > r) continue;
        int s = Source(shot, first, second, x, y);
        ones += s == 1;
        twos += s == 2;
      }
    return {ones, twos};
  }
  CPieChart pie;
};

TEST_F(PieTest, GeometryOfPercentsOnTheRimAndTheSweepRectangle) {
  // Touch look: image 80 wide, dial 64 high, sweep rectangle 9, 2 - 69, 62;
  // client 80 wide. Truncation, not rounding or flooring, of negatives.
  struct Case {
    int percent;
    POINT rim, sweep;
  } cases[] = {
      {0, {40, 0}, {39, 2}},     {25, {80, 32}, {69, 32}},  {50, {40, 64}, {39, 62}},
      {75, {0, 32}, {9, 32}},    {10, {63, 7}, {56, 8}},    {60, {17, 57}, {22, 56}},
      {-25, {0, 32}, {9, 32}},   {125, {80, 32}, {69, 32}}, {100, {40, 0}, {39, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(CPieChart::RimPoint(c.percent, 80, 80), CPoint(c.rim));
    EXPECT_EQ(CPieChart::SweepPoint(c.percent, 80), CPoint(c.sweep));
  }
  // Other widths move the centre by half the client and scale by the image.
  EXPECT_EQ(CPieChart::RimPoint(25, 60, 100), CPoint(80, 32));
  EXPECT_EQ(CPieChart::SweepPoint(75, 100), CPoint(19, 32));
  // Far outside the range: a point of the circle still.
  for (int p : {INT_MAX, INT_MIN, 1000001}) {
    CPoint rim = CPieChart::RimPoint(p, 80, 80), sweep = CPieChart::SweepPoint(p, 80);
    EXPECT_TRUE(rim.x >= 0 && rim.x <= 80 && rim.y >= 0 && rim.y <= 64) << p;
    EXPECT_TRUE(sweep.x >= 9 && sweep.x <= 69 && sweep.y >= 2 && sweep.y <= 62) << p;
  }
}

TEST_F(PieTest, TheSettersStoreTheirPoints) {
  Make(80, 90);
  EXPECT_EQ(pie.GetWindowTextString(), L"PieChart");
  EXPECT_EQ(pie.GetStyle() & (SS_NOTIFY | SS_TYPEMASK), static_cast<DWORD>(SS_NOTIFY | SS_OWNERDRAW));
  EXPECT_EQ(pie.m_originPoint, CPoint(40, 0));
  pie.SetOriginPercent(25);
  pie.SetPercent(60);
  pie.SetSweepPercent(10, TRUE);
  EXPECT_EQ(pie.m_originPoint, CPoint(80, 32));
  EXPECT_EQ(pie.m_percentPoint, CPoint(17, 57));
  EXPECT_EQ(pie.m_sweepPoint, CPoint(56, 8));
  // Full only for 100 from the origin 0.
  EXPECT_FALSE(pie.m_full);
  pie.SetPercent(100);
  EXPECT_FALSE(pie.m_full);
  pie.SetOriginPercent(0);
  pie.SetPercent(99);
  pie.SetPercent(100);
  EXPECT_TRUE(pie.m_full);
  // The show flag is kept even when the percent does not change.
  pie.SetSweepPercent(10, FALSE);
  EXPECT_FALSE(pie.m_showSweep);
}

TEST_F(PieTest, AFullPieShowsTheSecondPictureAndAnEmptyOneTheFirst) {
  Make(80, 90);
  const double cx = 39.5, cy = 33.5, r = 29;  // well inside the dial
  pie.SetPercent(100);
  auto full = Split(Shot(), cx, cy, r);
  EXPECT_EQ(full.first, 0);
  EXPECT_GT(full.second, 2000);
  pie.SetPercent(0);
  auto empty = Split(Shot(), cx, cy, r);
  EXPECT_GT(empty.first, 2000);
  EXPECT_EQ(empty.second, 0);

  // A quarter: the swept part from twelve to three o'clock shows the second.
  pie.SetPercent(25);
  Image quarter = Shot();
  Image first = Image::Snapshot(pie.m_builtInFirst.m_hObject);
  Image second = Image::Snapshot(pie.m_builtInSecond.m_hObject);
  EXPECT_EQ(Source(quarter, first, second, 55, 18), 2);  // upper right
  EXPECT_EQ(Source(quarter, first, second, 24, 18), 1);  // upper left
  EXPECT_EQ(Source(quarter, first, second, 55, 49), 1);  // lower right
  auto q = Split(quarter, cx, cy, r);
  EXPECT_NEAR(q.second * 3.0 / q.first, 1.0, 0.15);  // the pie's edges belong to it
  quarter.Save("pie-touch-25.png");

  // Percentages outside 0-100 are drawn by their angles.
  pie.SetPercent(125);
  Image beyond = Shot();
  for (int y = 0; y < 67; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(beyond.At(x, y), quarter.At(x, y)) << x << "," << y;
  pie.SetOriginPercent(INT_MIN);
  pie.SetPercent(INT_MAX);
  pie.SetSweepPercent(INT_MIN, TRUE);
  Shot();
}

TEST_F(PieTest, TheHandEndsHalfTheSweepWidthRightOfTheCentreAtItsMiddle) {
  Make(80, 90);
  const COLORREF hand = RGB(255, 0, 255);
  pie.SetSweepColor(hand);
  pie.SetSweepPercent(25, TRUE);
  Image shot = Shot();
  const int endX = 80 / 2 - 1 + 60 / 2, endY = 2 + 60 / 2;
  EXPECT_EQ(shot.At(endX, endY), hand);
  EXPECT_NE(shot.At(endX + 1, endY), hand);
  EXPECT_EQ(shot.At(80 / 2 - 1, 67 / 2), hand);  // from the dial's centre
  EXPECT_EQ(shot.Count(RECT{0, 0, 80, 67}, hand), 31);
  shot.Save("pie-touch-hand.png");
  pie.SetSweepPercent(30, FALSE);
  EXPECT_EQ(Shot().Count(RECT{0, 0, 80, 67}, hand), 0);
}

TEST_F(PieTest, CornersTakeTheBackgroundAndTheLabelBandIsFilled) {
  Make(80, 90);
  Image shot = Shot();
  // Touch look: three pixels at each corner.
  for (POINT p : {POINT{0, 0}, POINT{1, 0}, POINT{0, 1}, POINT{79, 0}, POINT{78, 0}, POINT{79, 1}, POINT{0, 66},
                  POINT{1, 66}, POINT{0, 65}, POINT{79, 66}, POINT{78, 66}, POINT{79, 65}})
    EXPECT_EQ(shot.At(p.x, p.y), kParentBack) << p.x << "," << p.y;
  EXPECT_NE(shot.At(2, 0), kParentBack);
  EXPECT_NE(shot.At(1, 1), kParentBack);
  // The band from 65 to 83, whatever the picture had there.
  EXPECT_TRUE(shot.Uniform(RECT{0, 65, 80, 83}, kParentBack));

  pie.SetLabel(L"Recording");
  Image labelled = Shot();
  RECT ink = labelled.InkBox(RECT{0, 65, 80, 83}, kParentBack);
  EXPECT_GT(ink.bottom - ink.top, 8);
  EXPECT_NEAR((ink.left + ink.right) / 2.0, 40, 2);
  EXPECT_TRUE(labelled.Has(RECT{0, 65, 80, 83}, lumetra::kPieLabelColour, 10, 10));
  labelled.Save("pie-touch-label.png");
}

TEST_F(PieTest, ALabelRepaintsOnlyTheBandAndOnlyWhenItChanges) {
  Make(80, 90);
  pie.SetLabel(L"Live");
  Pump();
  pie.SetLabel(L"Live");
  EXPECT_FALSE(GetUpdateRect(pie.m_hWnd, nullptr, FALSE));
  pie.SetLabel(L"Done");
  CRect update;
  ASSERT_TRUE(::GetUpdateRect(pie.m_hWnd, &update, FALSE));
  EXPECT_EQ(update, CRect(0, 67, 80, 90));
}

TEST_F(PieTest, OwnPicturesAndAnOverlayThroughItsMask) {
  Make(80, 90);
  CBitmap first, second, overlay, mask;
  CClientDC dc(&pie);
  for (auto* b : {&first, &second}) b->CreateCompatibleBitmap(&dc, 80, 67);
  overlay.CreateCompatibleBitmap(&dc, 10, 10);
  mask.CreateBitmap(10, 10, 1, 1, nullptr);
  CDC mem;
  mem.CreateCompatibleDC(&dc);
  CBitmap* old = mem.SelectObject(&first);
  mem.FillSolidRect(0, 0, 80, 67, RGB(0, 0, 200));
  mem.SelectObject(&second);
  mem.FillSolidRect(0, 0, 80, 67, RGB(0, 200, 0));
  mem.SelectObject(&overlay);
  mem.FillSolidRect(0, 0, 10, 10, RGB(200, 0, 0));
  mem.SelectObject(&mask);
  mem.PatBlt(0, 0, 10, 10, BLACKNESS);
  mem.FillSolidRect(0, 0, 5, 10, RGB(255, 255, 255));  // the left half copies
  mem.SelectObject(old);

  pie.SetBitmaps(&first, &second, &overlay, nullptr);  // no mask: no overlay
  Image noOverlay = Shot();
  EXPECT_EQ(noOverlay.At(40, 33), RGB(0, 0, 200));
  EXPECT_EQ(noOverlay.At(40, 5), RGB(0, 0, 200));  // nothing swept yet
  pie.SetPercent(100);
  pie.SetBitmaps(&first, &second, &overlay, &mask);
  Image withOverlay = Shot();
  EXPECT_EQ(withOverlay.At(36, 30), RGB(200, 0, 0));  // left half of the centred overlay
  EXPECT_EQ(withOverlay.At(42, 30), RGB(0, 200, 0));  // right half: the picture under it
  pie.SetBitmaps(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(pie.m_first, &pie.m_builtInFirst);
  EXPECT_EQ(pie.m_second, &pie.m_builtInSecond);
  EXPECT_EQ(pie.m_overlay, nullptr);
}

TEST_F(PieTest, AReleasePostsTheIdWithTheShortHandle) {
  Make(80, 90);
  CPoint c = Centre(pie);
  vlxtest::Pointer::Click(c.x, c.y);
  Pump();
  bool own = false;
  for (const auto& n : parent.Of(WM_COMMAND))
    own = own || (n.wParam == 66u && n.lParam == lumetra::ShortHandle(pie.m_hWnd));
  EXPECT_TRUE(own);
}

// An empty dial paints nothing at all and a 3 x 2 one nothing outside its
// own pixels: the screen around them is as it was before they came.
TEST_F(PieTest, DegenerateSizesDrawNothing) {
  Pump();
  const Image before = vlxtest::ScreenImage();
  Make(0, 0);
  pie.SetPercent(30);
  pie.SetSweepPercent(30, TRUE);
  pie.SetLabel(L"x");
  Pump();
  CPieChart narrow;
  CRect r(200, 20, 203, 22);
  ASSERT_TRUE(narrow.Create(r, nullptr, &parent, 0));
  narrow.ShowWindow(SW_SHOW);
  narrow.SetPercent(50);
  narrow.SetSweepPercent(50, TRUE);
  narrow.Invalidate();
  Pump();
  const Image after = vlxtest::ScreenImage();
  const CPoint empty = OnScreen(parent, 20, 20);
  CRect narrowOnScreen = r;
  parent.ClientToScreen(&narrowOnScreen);
  int changed = 0;
  for (const CPoint at : {empty, narrowOnScreen.TopLeft()})
    for (int y = at.y - 10; y < at.y + 12; ++y)
      for (int x = at.x - 10; x < at.x + 13; ++x)
        if (!narrowOnScreen.PtInRect(CPoint(x, y)) && after.At(x, y) != before.At(x, y)) ++changed;
  EXPECT_EQ(changed, 0);
}

// A panel as light as the label colour: the label is drawn in black on it.
class CLightPanel : public CWnd {
 protected:
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd*, UINT) {
    dc->SetBkColor(lumetra::kPieLabelColour);
    return brush_;
  }
  DECLARE_MESSAGE_MAP()

 private:
  CBrush brush_{lumetra::kPieLabelColour};
};

BEGIN_MESSAGE_MAP(CLightPanel, CWnd)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST_F(PieTest, TheLabelShowsOnAPanelOfItsOwnColour) {
  CLightPanel panel;
  ASSERT_TRUE(panel.Create(nullptr, L"panel", WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), &parent, 9));
  CRect r(20, 20, 100, 110);
  ASSERT_TRUE(pie.Create(r, PlendarGetFont(101), &panel, 66));
  pie.ShowWindow(SW_SHOW);
  pie.SetLabel(L"Progress");
  const Image shot = Shot();
  const RECT band = lumetra::kPieLabelTouch;
  int dark = 0;
  for (int y = band.top; y < band.bottom && y < shot.Height(); ++y)
    for (int x = 0; x < shot.Width(); ++x) dark += shot.At(x, y) == RGB(0, 0, 0);
  EXPECT_GT(dark, 10);
}

// ------------------------------------------------------------- workstation

class WorkstationPieTest : public PieTest {
 protected:
  WorkstationPieTest() : PieTest("workstation") {}
};

TEST_F(WorkstationPieTest, SmallerDialFourCornersAndItsBand) {
  Make(60, 64);
  EXPECT_EQ(CPieChart::RimPoint(25, 60, 60), CPoint(60, 23));
  EXPECT_EQ(CPieChart::SweepPoint(25, 60), CPoint(52, 23));
  EXPECT_EQ(CPieChart::SweepPoint(0, 60), CPoint(29, 2));
  pie.SetSweepColor(RGB(255, 0, 255));
  pie.SetSweepPercent(25, TRUE);
  pie.SetPercent(50);
  pie.SetLabel(L"50 %");
  Image shot = Shot();
  for (POINT p : {POINT{0, 0}, POINT{59, 0}, POINT{0, 47}, POINT{59, 47}})
    EXPECT_EQ(shot.At(p.x, p.y), kParentBack) << p.x << "," << p.y;
  EXPECT_NE(shot.At(1, 0), kParentBack);
  EXPECT_EQ(shot.At(52, 23), RGB(255, 0, 255));
  // The radials are centred on the client, the pie's square a pixel left of it.
  auto half = Split(shot, 30.5, 24, 19);
  EXPECT_NEAR(half.first * 1.0 / half.second, 1.0, 0.15);
  EXPECT_EQ(Source(shot, Image::Snapshot(pie.m_builtInFirst.m_hObject),
                   Image::Snapshot(pie.m_builtInSecond.m_hObject), 40, 30), 2);  // right: swept
  EXPECT_TRUE(shot.Has(RECT{0, 48, 60, 60}, lumetra::kPieLabelColour, 40, 5));
  EXPECT_EQ(shot.At(1, 48), kParentBack);
  shot.Save("pie-workstation.png");
}

}  // namespace
