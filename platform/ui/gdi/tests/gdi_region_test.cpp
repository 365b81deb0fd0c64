// Regions: shapes rasterised as the shapes drawn, set operations, hit tests
// and clipping.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "win/gdi.h"

using vlxtest::Image;

namespace {

// Point tests against rounded, elliptic and polygon regions and against the four combinations of
// two overlapping squares, all driven by one table.
TEST(Region, PointTestsOverATable) {
  HRGN round = CreateRoundRectRgn(0, 0, 20, 20, 10, 10);
  HRGN ellipse = CreateEllipticRgn(0, 0, 20, 10);
  POINT tri[] = {{0, 0}, {10, 0}, {0, 10}};
  HRGN poly = CreatePolygonRgn(tri, 3, ALTERNATE);
  // a covers pixels 0..9 and b covers 5..14, because right and bottom edges are exclusive, so they
  // overlap in 5..9.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15);
  // Empty regions that only act as destinations, since CombineRgn writes into a region that
  // already exists.
  HRGN uni = CreateRectRgn(0, 0, 0, 0), diff = CreateRectRgn(0, 0, 0, 0), inter = CreateRectRgn(0, 0, 0, 0),
       xr = CreateRectRgn(0, 0, 0, 0);
  // Union, difference and xor are not rectangles, so they report COMPLEXREGION; the intersection
  // is the single square 5..9, so it reports SIMPLEREGION.
  EXPECT_EQ(CombineRgn(uni, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(CombineRgn(diff, a, b, RGN_DIFF), COMPLEXREGION);
  EXPECT_EQ(CombineRgn(inter, a, b, RGN_AND), SIMPLEREGION);
  EXPECT_EQ(CombineRgn(xr, a, b, RGN_XOR), COMPLEXREGION);
  struct Case {
    HRGN r;
    const char* name;
    int x, y;
    bool in;
  } cases[] = {
      {round, "round corner", 0, 0, false}, {round, "round edge", 0, 10, true}, {round, "round right", 20, 10, false},
      {round, "round last", 19, 10, true},  {ellipse, "ellipse corner", 1, 1, false},
      {ellipse, "ellipse centre", 10, 5, true}, {poly, "triangle in", 2, 2, true}, {poly, "triangle out", 8, 8, false},
      {uni, "union a", 1, 1, true},          {uni, "union b", 14, 14, true},   {uni, "union outside", 14, 1, false},
      {diff, "difference a", 1, 1, true},    {diff, "difference overlap", 6, 6, false},
      {inter, "intersection", 6, 6, true},   {inter, "intersection a only", 1, 1, false},
      {xr, "xor overlap", 6, 6, false},      {xr, "xor b only", 12, 12, true},
  };
  // Comparing against FALSE turns the BOOL into a bool that can be matched with c.in; the case
  // name goes into any failure message.
  for (const Case& c : cases) EXPECT_EQ(PtInRegion(c.r, c.x, c.y) != FALSE, c.in) << c.name;
  RECT box{};
  // The union's bounding box is 0, 0, 15, 15; left and bottom are checked.
  EXPECT_EQ(GetRgnBox(uni, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.bottom, 15);
  // Columns 12..13 and rows 0..1 lie in the corner that neither a nor b covers.
  RECT probe{12, 0, 14, 2};
  EXPECT_FALSE(RectInRegion(uni, &probe));
  // 8..19 only partly overlaps the union, yet RectInRegion must still report TRUE.
  probe = {8, 8, 20, 20};
  EXPECT_TRUE(RectInRegion(uni, &probe));
  // Moving the intersection 5..10 by -5 gives 0..5, the same area as five.
  OffsetRgn(inter, -5, -5);
  HRGN five = CreateRectRgn(0, 0, 5, 5);
  EXPECT_TRUE(EqualRgn(inter, five));
  // Every DeleteObject must succeed, which shows that no region was used up by CombineRgn or
  // OffsetRgn.
  for (HRGN r : {round, ellipse, poly, a, b, uni, diff, inter, xr, five}) EXPECT_TRUE(DeleteObject(r));
}

// A region and the shape drawn on the same box agree at every pixel.
TEST(Region, RoundAndEllipticRegionsMatchTheirShapes) {
  // make and draw are plain function pointers, which captureless lambdas convert to.
  struct Case {
    const char* name;
    HRGN (*make)();
    void (*draw)(HDC);
  } cases[] = {
      {"roundrect", [] { return CreateRoundRectRgn(3, 3, 27, 21, 9, 7); },
       [](HDC dc) { RoundRect(dc, 3, 3, 27, 21, 9, 7); }},
      {"ellipse", [] { return CreateEllipticRgn(2, 4, 29, 25); }, [](HDC dc) { Ellipse(dc, 2, 4, 29, 25); }},
  };
  for (const Case& c : cases) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(nullptr, 32, 32);
    SelectObject(dc, bmp);
    // A new DC's default pen is black, so with a black brush both outline and fill come out black,
    // which lets black stand for "drawn".
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    RECT all{0, 0, 32, 32};
    // FillRect uses the brush passed to it, so the selected black brush is still in place for
    // c.draw.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    c.draw(dc);
    Image img = Image::Snapshot(dc);
    HRGN r = c.make();
    // Checks all 1024 pixels: a pixel must be inside the region exactly when the shape drawn on
    // the same box turned it black.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        EXPECT_EQ(PtInRegion(r, x, y) != FALSE, img.At(x, y) == RGB(0, 0, 0)) << c.name << " " << x << "," << y;
    DeleteObject(r);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
}

TEST(Region, FillFrameAndClip) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 40, 20);
  SelectObject(dc, bmp);
  RECT all{0, 0, 40, 20};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HRGN r = CreateRectRgn(2, 2, 12, 12);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // A 1 by 1 frame paints a one-pixel border just inside the region's 2..11 box and leaves its
  // inside white.
  FrameRgn(dc, r, red, 1, 1);
  Image img = Image::Snapshot(dc);
  EXPECT_EQ(img.At(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(img.At(11, 11), RGB(255, 0, 0));
  EXPECT_EQ(img.At(5, 5), RGB(255, 255, 255));
  // A clip region stops drawing at its edge.
  HRGN clip = CreateRectRgn(20, 0, 30, 20);
  SelectClipRgn(dc, clip);
  RECT clipBox{};
  // The clip box is the clip rectangle 20, 0, 30, 20; its left edge is checked.
  EXPECT_EQ(GetClipBox(dc, &clipBox), SIMPLEREGION);
  EXPECT_EQ(clipBox.left, 20);
  // Fills the whole bitmap, but only columns 20..29 may change.
  FillRect(dc, &all, red);
  img = Image::Snapshot(dc);
  EXPECT_TRUE(img.Uniform({20, 0, 30, 20}, RGB(255, 0, 0)));
  EXPECT_EQ(img.At(19, 15), RGB(255, 255, 255));
  EXPECT_EQ(img.At(30, 15), RGB(255, 255, 255));
  // Cutting out 24..25 and then keeping rows 5..9 leaves two clip pieces: columns 20..23 and
  // 26..29, in rows 5..9 only.
  ExcludeClipRect(dc, 24, 0, 26, 20);
  IntersectClipRect(dc, 0, 5, 40, 10);
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  img = Image::Snapshot(dc);
  // (21, 6) is inside a piece and turns black; (25, 6) is in the cut-out strip and (21, 12) is
  // below the row band, so both keep the red from the earlier fill.
  EXPECT_EQ(img.At(21, 6), RGB(0, 0, 0));
  EXPECT_EQ(img.At(25, 6), RGB(255, 0, 0));
  EXPECT_EQ(img.At(21, 12), RGB(255, 0, 0));
  // Removing the clip lets PaintRgn cover the whole region again.
  SelectClipRgn(dc, nullptr);
  PaintRgn(dc, r);  // the DC's brush: white
  // (2, 2) was part of the red frame, so white here shows that PaintRgn filled the region out to
  // its border.
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));
  DeleteObject(clip);
  DeleteObject(r);
  DeleteObject(red);
  DeleteDC(dc);
  DeleteObject(bmp);
}

}  // namespace
