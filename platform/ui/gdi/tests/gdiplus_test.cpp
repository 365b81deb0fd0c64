// The GDI+ subset: smoothing, arcs and their directions, fills and strokes.
#include "win/gdiplus.h"

#include <gtest/gtest.h>

#include "vlxtest/image.h"

using namespace Gdiplus;
using vlxtest::Image;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0);

struct Canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp;
  explicit Canvas(int w = 40, int h = 40) {
    bmp = CreateCompatibleBitmap(nullptr, w, h);
    SelectObject(dc, bmp);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  Image Snap() const { return Image::Snapshot(dc); }
};

class GdiplusTest : public testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
};

TEST_F(GdiplusTest, AntiAliasedCircleHasExactCentreAndSoftEdgeOnlyWhenSmoothing) {
  for (SmoothingMode mode : {SmoothingModeAntiAlias, SmoothingModeHighQuality, SmoothingModeNone}) {
    Canvas c;
    Graphics g(c.dc);
    g.SetSmoothingMode(mode);
    SolidBrush red(Color(255, 255, 0, 0));
    ASSERT_EQ(g.FillEllipse(&red, 5, 5, 30, 30), Ok);
    Image img = c.Snap();
    EXPECT_EQ(img.At(20, 20), kRed);
    int between = img.Between({0, 0, 40, 40}, kRed, kWhite);
    if (mode == SmoothingModeNone) EXPECT_EQ(between, 0) << mode;
    else EXPECT_GT(between, 20) << mode;
    EXPECT_EQ(img.At(1, 1), kWhite);
  }
}

TEST_F(GdiplusTest, NegativeSweepArcClosedWithLinesCoversTheLeftHalf) {
  Canvas c(24, 24);
  Graphics g(c.dc);
  GraphicsPath path;
  ASSERT_EQ(path.AddArc(0, 0, 20, 20, 270, -180), Ok);
  path.CloseFigure();
  SolidBrush red(Color(255, 0, 0));
  ASSERT_EQ(g.FillPath(&red, &path), Ok);
  Image img = c.Snap();
  img.Save("gdiplus-half-arc.png");
  EXPECT_EQ(img.At(4, 10), kRed);
  EXPECT_EQ(img.At(8, 3), kRed);
  EXPECT_EQ(img.At(15, 10), kWhite);
  EXPECT_EQ(img.At(14, 4), kWhite);
  RectF b;
  path.GetBounds(&b);
  EXPECT_NEAR(b.X, 0, 0.01);
  EXPECT_NEAR(b.Width, 10, 0.01);
  EXPECT_NEAR(b.Height, 20, 0.01);
}

TEST_F(GdiplusTest, FillCoversTheInsideWhileAStrokeCoversItsWidth) {
  struct Case {
    REAL width;
    int minInk, maxInk;  // rows of ink across the bottom edge at x = 20
  } cases[] = {{1, 1, 2}, {2, 2, 3}, {4, 4, 5}};
  for (const Case& k : cases) {
    Canvas c;
    Graphics g(c.dc);
    GraphicsPath path;
    path.AddRectangle(Rect(5, 5, 30, 20));
    Pen pen(Color(255, 0, 0), k.width);
    ASSERT_EQ(g.DrawPath(&pen, &path), Ok);
    Image img = c.Snap();
    EXPECT_EQ(img.At(20, 15), kWhite) << "stroke only: the inside stays";
    int rows = 0;
    for (int y = 15; y < 40; ++y) rows += img.At(20, y) != kWhite;
    EXPECT_GE(rows, k.minInk) << k.width;
    EXPECT_LE(rows, k.maxInk) << k.width;
  }
  Canvas c;
  Graphics g(c.dc);
  GraphicsPath path;
  path.AddRectangle(Rect(5, 5, 30, 20));
  SolidBrush red(Color(255, 0, 0));
  g.FillPath(&red, &path);
  EXPECT_TRUE(c.Snap().Uniform({6, 6, 34, 24}, kRed));
}

TEST_F(GdiplusTest, BadRectanglesDrawNothing) {
  Canvas c;
  Graphics g(c.dc);
  SolidBrush red(Color(255, 0, 0));
  Pen pen(Color(255, 0, 0), 2);
  EXPECT_EQ(g.FillRectangle(&red, 10, 10, -5, 5), InvalidParameter);
  EXPECT_EQ(g.DrawEllipse(&pen, 10, 10, 5, -5), InvalidParameter);
  EXPECT_EQ(g.FillEllipse(static_cast<Brush*>(nullptr), 1, 1, 5, 5), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), Ok);
  GraphicsPath p;
  EXPECT_EQ(p.AddRectangle(RectF(0, 0, -1, 3)), InvalidParameter);
  EXPECT_TRUE(c.Snap().Uniform({0, 0, 40, 40}, kWhite));
  Graphics stale(reinterpret_cast<HDC>(uintptr_t{0x4000002}));
  EXPECT_NE(stale.FillRectangle(&red, 0, 0, 5, 5), Ok);
}

TEST_F(GdiplusTest, DrawsThroughTheDcOriginAndClipWithAlpha) {
  Canvas c;
  SetViewportOrgEx(c.dc, 10, 10, nullptr);
  IntersectClipRect(c.dc, 0, 0, 10, 40);
  Graphics g(c.dc);
  SolidBrush half(Color(128, 0, 0, 255));
  g.FillRectangle(&half, 0, 0, 20, 20);
  Image img = c.Snap();
  EXPECT_TRUE(vlxtest::Near(img.At(12, 12), RGB(127, 127, 255), 2));
  EXPECT_EQ(img.At(5, 12), kWhite);   // before the origin
  EXPECT_EQ(img.At(25, 12), kWhite);  // beyond the clip
  Color col;
  col.SetFromCOLORREF(RGB(1, 2, 3));
  EXPECT_EQ(col.GetValue(), 0xFF010203u);
  EXPECT_EQ(col.ToCOLORREF(), RGB(1, 2, 3));
}

}  // namespace
