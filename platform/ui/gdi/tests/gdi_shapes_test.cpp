// GDI's pixel rules for shapes, as a table of small fixtures.
#include <gtest/gtest.h>

#include "win/gdi.h"
#include "vlxtest/image.h"

using vlxtest::Image;

namespace {

// Colours the probes compare against; these must be exact, since the canvas is a 32 bpp
// screen-compatible bitmap.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0),
                   kBlue = RGB(0, 0, 255);

// A 32 x 32 white memory DC with a red 1-pixel pen and a blue brush.
struct Canvas {
  // Members are created in declaration order; the constructor body then selects bmp, pen and
  // brush.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 32, 32);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HBRUSH brush = CreateSolidBrush(kBlue);
  Canvas() {
    // The bitmap is selected first so the white fill lands on it.
    SelectObject(dc, bmp);
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, pen);
    SelectObject(dc, brush);
  }
  ~Canvas() {
    // The DC is deleted first, so the bitmap, pen and brush are no longer selected when each is
    // deleted.
    DeleteDC(dc);
    DeleteObject(bmp);
    DeleteObject(pen);
    DeleteObject(brush);
  }
  Image Snap() const { return Image::Snapshot(dc); }
};

// One pixel to check and the exact colour it must have.
struct Probe {
  int x, y;
  COLORREF colour;
};

// name labels the test, the saved PNG and failure messages; draw is a plain function pointer, so
// each case's lambda must not capture.
struct ShapeCase {
  const char* name;
  void (*draw)(HDC);
  std::vector<Probe> probes;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeRules : public testing::TestWithParam<ShapeCase> {};

// Every case draws on a fresh white canvas, saves the result and then checks each of its probes.
TEST_P(ShapeRules, PixelsAreWhereTheOriginalPutsThem) {
  Canvas c;
  GetParam().draw(c.dc);
  Image img = c.Snap();
  // Saved before the probes are checked, so a failing case still leaves its image behind to look
  // at.
  img.Save(std::string("shape-") + GetParam().name + ".png");
  for (const Probe& p : GetParam().probes)
    EXPECT_EQ(img.At(p.x, p.y), p.colour) << GetParam().name << " at " << p.x << "," << p.y;
}

// Each case pairs a drawing with probes; the last argument turns case names into valid test names.
INSTANTIATE_TEST_SUITE_P(
    Table, ShapeRules,
    testing::Values(
        // A 1-pixel pen covers x and y 2..5; the brush fills 3..4.
        ShapeCase{"rectangle", [](HDC dc) { Rectangle(dc, 2, 2, 6, 6); },
                  {{2, 2, kRed}, {5, 5, kRed}, {5, 2, kRed}, {6, 6, kWhite}, {6, 3, kWhite}, {3, 3, kBlue},
                   {4, 4, kBlue}, {1, 1, kWhite}}},
        // Inverted corners are normalised.
        ShapeCase{"rectangle-inverted", [](HDC dc) { Rectangle(dc, 6, 6, 2, 2); },
                  {{2, 2, kRed}, {5, 5, kRed}, {6, 6, kWhite}, {3, 3, kBlue}}},
        // Without a pen the shape is one pixel smaller to the right and bottom.
        ShapeCase{"rectangle-null-pen",
                  [](HDC dc) {
                    // NULL_PEN stays selected until the canvas is destroyed, which is safe because
                    // each case gets its own canvas.
                    SelectObject(dc, GetStockObject(NULL_PEN));
                    Rectangle(dc, 2, 2, 6, 6);
                  },
                  {{2, 2, kBlue}, {4, 4, kBlue}, {5, 5, kWhite}, {5, 2, kWhite}}},
        // LineTo leaves out its end point.
        ShapeCase{"lineto",
                  [](HDC dc) {
                    MoveToEx(dc, 2, 3, nullptr);
                    LineTo(dc, 10, 3);
                  },
                  {{2, 3, kRed}, {9, 3, kRed}, {10, 3, kWhite}, {1, 3, kWhite}}},
        ShapeCase{"lineto-diagonal",
                  [](HDC dc) {
                    MoveToEx(dc, 0, 0, nullptr);
                    // Pixels (0, 0) through (4, 4) are drawn; the end point (5, 5) is left out.
                    LineTo(dc, 5, 5);
                  },
                  {{0, 0, kRed}, {4, 4, kRed}, {5, 5, kWhite}}},
        // FillRect excludes the right and bottom edges.
        ShapeCase{"fillrect",
                  [](HDC dc) {
                    RECT r{2, 2, 6, 6};
                    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                  },
                  {{2, 2, kBlack}, {5, 5, kBlack}, {6, 5, kWhite}, {5, 6, kWhite}}},
        // An empty rectangle draws nothing.
        ShapeCase{"fillrect-empty",
                  [](HDC dc) {
                    RECT r{6, 6, 2, 2};
                    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                  },
                  {{2, 2, kWhite}, {4, 4, kWhite}, {6, 6, kWhite}}},
        // Ellipse: corners of the box stay out, edge middles are pen, centre is brush.
        ShapeCase{"ellipse", [](HDC dc) { Ellipse(dc, 2, 2, 22, 22); },
                  {{2, 2, kWhite}, {21, 21, kWhite}, {3, 3, kWhite}, {2, 12, kRed}, {21, 12, kRed}, {12, 2, kRed},
                   {12, 21, kRed}, {12, 12, kBlue}, {22, 12, kWhite}}},
        // RoundRect: the corner pixel is out, the edge middle is in.
        ShapeCase{"roundrect", [](HDC dc) { RoundRect(dc, 2, 2, 22, 22, 8, 8); },
                  {{2, 2, kWhite}, {21, 2, kWhite}, {2, 21, kWhite}, {21, 21, kWhite}, {12, 2, kRed},
                   {2, 12, kRed}, {12, 12, kBlue}, {4, 4, kBlue}}},
        // Pie from 3 o'clock counter-clockwise to 12 o'clock: the top-right quarter.
        ShapeCase{"pie-quarter", [](HDC dc) { Pie(dc, 2, 2, 22, 22, 22, 12, 12, 2); },
                  {{16, 8, kBlue}, {8, 8, kWhite}, {8, 16, kWhite}, {16, 16, kWhite}}},
        // Coinciding radials draw the whole ellipse.
        ShapeCase{"pie-equal-radials", [](HDC dc) { Pie(dc, 2, 2, 22, 22, 12, 2, 12, 2); },
                  {{16, 8, kBlue}, {8, 8, kBlue}, {8, 16, kBlue}, {16, 16, kBlue}, {2, 12, kRed}}},
        // Chord from 3 o'clock to 12 o'clock: only the cap beyond the chord.
        ShapeCase{"chord", [](HDC dc) { Chord(dc, 2, 2, 22, 22, 22, 12, 12, 2); },
                  {{19, 7, kBlue}, {13, 11, kWhite}, {8, 8, kWhite}}},
        // A 2-pixel pen covers two pixels across the outline.
        ShapeCase{"rectangle-pen2",
                  [](HDC dc) {
                    // The pen is restored and deleted inside the lambda, because the canvas
                    // deletes only its own pen.
                    HPEN p = CreatePen(PS_SOLID, 2, kBlack);
                    HGDIOBJ old = SelectObject(dc, p);
                    Rectangle(dc, 4, 4, 14, 14);
                    SelectObject(dc, old);
                    DeleteObject(p);
                  },
                  {{4, 4, kBlack}, {5, 5, kBlack}, {6, 6, kBlue}, {14, 8, kBlack}, {13, 8, kBlack},
                   {12, 8, kBlue}, {3, 8, kWhite}, {15, 8, kWhite}}},
        ShapeCase{"line-pen2",
                  [](HDC dc) {
                    HPEN p = CreatePen(PS_SOLID, 2, kBlack);
                    HGDIOBJ old = SelectObject(dc, p);
                    MoveToEx(dc, 4, 10, nullptr);
                    LineTo(dc, 20, 10);
                    SelectObject(dc, old);
                    DeleteObject(p);
                  },
                  {{10, 10, kBlack}, {10, 9, kBlack}, {10, 11, kWhite}, {10, 8, kWhite}}},
        // Polygon fill modes: the middle of a doubled star.
        ShapeCase{"polygon-alternate",
                  [](HDC dc) {
                    SelectObject(dc, GetStockObject(NULL_PEN));
                    // The five points make a self-crossing star whose centre (16, 16) is enclosed
                    // twice: ALTERNATE leaves it empty while the points stay filled, and WINDING
                    // fills it.
                    POINT star[] = {{16, 1}, {26, 30}, {1, 11}, {31, 11}, {6, 30}};
                    Polygon(dc, star, 5);
                  },
                  {{16, 16, kWhite}, {16, 5, kBlue}, {4, 12, kBlue}}},
        ShapeCase{"polygon-winding",
                  [](HDC dc) {
                    SelectObject(dc, GetStockObject(NULL_PEN));
                    SetPolyFillMode(dc, WINDING);
                    POINT star[] = {{16, 1}, {26, 30}, {1, 11}, {31, 11}, {6, 30}};
                    Polygon(dc, star, 5);
                  },
                  {{16, 16, kBlue}, {16, 5, kBlue}}},
        // Window and viewport origins move drawing.
        ShapeCase{"origins",
                  [](HDC dc) {
                    // Device = logical - window origin + viewport origin, so (10, 10) lands at (2,
                    // 0) and (20, 20) at (12, 10), while device (10, 10) stays white.
                    SetWindowOrgEx(dc, 10, 10, nullptr);
                    SetViewportOrgEx(dc, 2, 0, nullptr);
                    SetPixel(dc, 10, 10, kBlack);
                    SetPixel(dc, 20, 20, kRed);
                  },
                  {{2, 0, kBlack}, {12, 10, kRed}, {10, 10, kWhite}}},
        ShapeCase{"pattern-brush",
                  [](HDC dc) {
                    // Checkerboard of 1 bits: 0 bits take the text colour, 1 bits the background colour.
                    static const BYTE rows[16] = {0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0,
                                                  0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0};
                    HBITMAP pat = CreateBitmap(8, 8, 1, 1, rows);
                    HBRUSH b = CreatePatternBrush(pat);
                    // A monochrome pattern brush takes its colours from the DC at the time it
                    // fills, so both are set before FillRect.
                    SetTextColor(dc, kRed);
                    SetBkColor(dc, kBlue);
                    RECT r{0, 0, 8, 8};
                    FillRect(dc, &r, b);
                    DeleteObject(b);
                    DeleteObject(pat);
                  },
                  {{0, 0, kBlue}, {1, 0, kRed}, {0, 1, kRed}, {1, 1, kBlue}}}),
    [](const testing::TestParamInfo<ShapeCase>& info) {
      // gtest names allow only letters, digits and underscores, so each '-' becomes '_'.
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// Along row 5, x 0..19, a dotted pen must leave more than 5 black and more than 5 white pixels.
TEST(Shapes, DottedPenLeavesGaps) {
  Canvas c;
  HPEN dot = CreatePen(PS_DOT, 1, kBlack);
  SelectObject(c.dc, dot);
  MoveToEx(c.dc, 0, 5, nullptr);
  LineTo(c.dc, 20, 5);
  Image img = c.Snap();
  EXPECT_GT(img.Count({0, 5, 20, 6}, kBlack), 5);
  EXPECT_GT(img.Count({0, 5, 20, 6}, kWhite), 5);
  // The stock pen is selected first so the dotted pen is not deleted while the DC still holds it.
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(dot);
}

TEST(Shapes, InvertRectAndFocusRectUndoThemselves) {
  Canvas c;
  RECT r{4, 4, 12, 12};
  // Inverting white gives black; the second InvertRect turns the rectangle back to white before
  // the focus rect is drawn.
  InvertRect(c.dc, &r);
  EXPECT_EQ(c.Snap().At(5, 5), kBlack);
  InvertRect(c.dc, &r);
  DrawFocusRect(c.dc, &r);
  Image once = c.Snap();
  EXPECT_EQ(once.At(4, 4), kBlack);
  EXPECT_EQ(once.At(5, 4), kWhite);  // every other pixel
  // DrawFocusRect works by XOR, so a second identical call must restore the whole canvas to white.
  DrawFocusRect(c.dc, &r);
  EXPECT_TRUE(c.Snap().Uniform({0, 0, 32, 32}, kWhite));
}

TEST(Shapes, DrawEdgeRaisedIsLightTopLeftDarkBottomRight) {
  Canvas c;
  RECT r{2, 2, 20, 20};
  // BF_ADJUST shrinks r by the edge's width of 2 on each side, so left 2 becomes 4 and bottom 20
  // becomes 18.
  DrawEdge(c.dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
  Image img = c.Snap();
  // The outermost top row (y 2) is light, the outermost bottom row (y 19) is the dark shadow, and
  // the middle is the face colour.
  EXPECT_EQ(img.At(10, 2), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(img.At(10, 19), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(img.At(10, 10), GetSysColor(COLOR_3DFACE));
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.bottom, 18);
}

// A scroll arrow on a 16 x 16 button at (4, 4): the triangle's tip (one
// pixel) and its base (seven) face the arrow's way.
struct ArrowCase {
  // name labels the case; state gives the DFCS_ arrow flags; the three points lie on the arrow
  // tip, just beside the tip and at one end of the base.
  const char* name;
  UINT state;
  POINT tip, besideTip, baseEnd;
};

void PrintTo(const ArrowCase& c, std::ostream* os) { *os << c.name; }

class ScrollArrows : public testing::TestWithParam<ArrowCase> {};

TEST_P(ScrollArrows, PointTheirWayOnARaisedFace) {
  Canvas c;
  RECT r{4, 4, 20, 20};
  // The button is 4..20, so row 4 is its top edge and row 19 its bottom edge.
  ASSERT_TRUE(DrawFrameControl(c.dc, &r, DFC_SCROLL, GetParam().state));
  Image img = c.Snap();
  img.Save(std::string("scroll-arrow-") + GetParam().name + ".png");
  // Colours are read from the system at run time, so the probes follow whatever scheme is active.
  const COLORREF text = GetSysColor(COLOR_BTNTEXT), face = GetSysColor(COLOR_BTNFACE);
  const ArrowCase& a = GetParam();
  EXPECT_EQ(img.At(a.tip.x, a.tip.y), text);
  EXPECT_EQ(img.At(a.besideTip.x, a.besideTip.y), face);
  EXPECT_EQ(img.At(a.baseEnd.x, a.baseEnd.y), text);
  // (6, 6) lies inside the border but away from the arrow, so it must show the face colour.
  EXPECT_EQ(img.At(6, 6), face);
  EXPECT_EQ(img.At(10, 4), GetSysColor(COLOR_3DLIGHT));     // raised: light above
  EXPECT_EQ(img.At(10, 19), GetSysColor(COLOR_3DDKSHADOW));  // dark below
  EXPECT_EQ(img.At(3, 3), kWhite);                           // nothing outside
}

INSTANTIATE_TEST_SUITE_P(Directions, ScrollArrows,
                         testing::Values(ArrowCase{"up", DFCS_SCROLLUP, {12, 10}, {11, 10}, {9, 13}},
                                         ArrowCase{"down", DFCS_SCROLLDOWN, {12, 13}, {11, 13}, {9, 10}},
                                         ArrowCase{"left", DFCS_SCROLLLEFT, {10, 12}, {10, 11}, {13, 9}},
                                         ArrowCase{"right", DFCS_SCROLLRIGHT, {13, 12}, {13, 11}, {10, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shapes, PushedScrollArrowIsSunkenAndOtherFrameControlsAreRefused) {
  Canvas c;
  RECT r{4, 4, 20, 20};
  ASSERT_TRUE(DrawFrameControl(c.dc, &r, DFC_SCROLL, DFCS_SCROLLDOWN | DFCS_PUSHED));
  Image pushed = c.Snap();
  // A pushed button swaps the raised edges: shadow along the top and highlight along the bottom.
  EXPECT_EQ(pushed.At(10, 4), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(pushed.At(10, 19), GetSysColor(COLOR_3DHILIGHT));
  // A second, untouched canvas, so any pixel drawn by the refused calls would show up against
  // plain white.
  Canvas other;
  // Cleared so the error check sees only what the refused call sets.
  SetLastError(0);
  EXPECT_FALSE(DrawFrameControl(other.dc, &r, 1 /* a caption button */, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DrawFrameControl(other.dc, nullptr, DFC_SCROLL, DFCS_SCROLLUP));
  // Neither refused call may have drawn anything.
  EXPECT_TRUE(other.Snap().Uniform({0, 0, 32, 32}, kWhite));
}

TEST(Shapes, GetPixelOutsideTheBitmapIsInvalid) {
  Canvas c;
  // (40, 40) lies outside the 32 by 32 bitmap, so GetPixel must return CLR_INVALID, while a pixel
  // inside returns the white fill.
  EXPECT_EQ(GetPixel(c.dc, 40, 40), CLR_INVALID);
  EXPECT_EQ(GetPixel(c.dc, 1, 1), kWhite);
}

}  // namespace
