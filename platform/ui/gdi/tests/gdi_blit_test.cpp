// Raster operations, depth conversions, masks, colour keys, stretching and
// alpha blending.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "win/gdi.h"

using vlxtest::Image;

namespace {

// Owns a memory DC with a w by h bitmap selected: 32-bit via CreateCompatibleBitmap, or 1-bit via
// CreateBitmap.
struct Dc {
  HDC dc;
  HBITMAP bmp;
  Dc(int w, int h, int depth = 32) : dc(CreateCompatibleDC(nullptr)) {
    bmp = depth == 1 ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(nullptr, w, h);
    SelectObject(dc, bmp);
  }
  ~Dc() {
    // The DC goes first because a bitmap still selected into a DC refuses deletion.
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // Fills r (right and bottom exclusive) with a temporary solid brush.
  void Fill(COLORREF c, RECT r) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  Image Snap() const { return Image::Snapshot(dc); }
};

struct RopCase {
  const char* name;
  DWORD rop;
  // Computes the expected colour from the source, target and pattern colours.
  COLORREF (*expect)(COLORREF s, COLORREF d, COLORREF p);
};

// Lets gtest print a case by its name.
void PrintTo(const RopCase& c, std::ostream* os) { *os << c.name; }

class Rops : public testing::TestWithParam<RopCase> {};

// Each ROP over pairs of source and target pixels, with a pattern brush colour.
TEST_P(Rops, TruthTableOverPixelPairs) {
  const COLORREF colours[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(0x12, 0x34, 0x56), RGB(0xF0, 0x0F, 0xAA)};
  const COLORREF pattern = RGB(0x33, 0xCC, 0x5A);
  Dc src(4, 4), dst(4, 4);
  // Column i holds source colour i and row j holds target colour j, so the 4x4 blit covers all 16
  // pairs.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      SetPixel(src.dc, i, j, colours[i]);
      SetPixel(dst.dc, i, j, colours[j]);
    }
  HBRUSH brush = CreateSolidBrush(pattern);
  SelectObject(dst.dc, brush);
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, GetParam().rop));
  // The brush is deselected first, since a selected object cannot be deleted.
  SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
  Image img = dst.Snap();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(img.At(i, j), GetParam().expect(colours[i], colours[j], pattern))
          << GetParam().name << " source " << i << " target " << j;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rops,
    testing::Values(RopCase{"SRCCOPY", SRCCOPY, [](COLORREF s, COLORREF, COLORREF) { return s; }},
                    RopCase{"SRCAND", SRCAND, [](COLORREF s, COLORREF d, COLORREF) { return s & d; }},
                    RopCase{"SRCPAINT", SRCPAINT, [](COLORREF s, COLORREF d, COLORREF) { return s | d; }},
                    RopCase{"SRCINVERT", SRCINVERT, [](COLORREF s, COLORREF d, COLORREF) { return s ^ d; }},
                    RopCase{"NOTSRCCOPY", NOTSRCCOPY,
                            [](COLORREF s, COLORREF, COLORREF) { return ~s & 0xFFFFFFu; }},
                    RopCase{"PATCOPY", PATCOPY, [](COLORREF, COLORREF, COLORREF p) { return p; }},
                    RopCase{"BLACKNESS", BLACKNESS, [](COLORREF, COLORREF, COLORREF) { return RGB(0, 0, 0); }},
                    RopCase{"WHITENESS", WHITENESS,
                            [](COLORREF, COLORREF, COLORREF) { return RGB(255, 255, 255); }}),
    [](const testing::TestParamInfo<RopCase>& info) { return std::string(info.param.name); });

TEST(Blit, MonoSourceTakesTargetTextAndBackgroundColours) {
  // Two bytes, because a monochrome bitmap's rows are padded to a 16-bit boundary.
  static const BYTE rows[2] = {0x80, 0};  // pixel 0 is 1 (white), pixel 1 is 0 (black)
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, rows);
  HDC src = CreateCompatibleDC(nullptr);
  SelectObject(src, mono);
  Dc dst(2, 1);
  SetTextColor(dst.dc, RGB(200, 0, 0));
  SetBkColor(dst.dc, RGB(0, 0, 200));
  BitBlt(dst.dc, 0, 0, 2, 1, src, 0, 0, SRCCOPY);
  Image img = dst.Snap();
  EXPECT_EQ(img.At(0, 0), RGB(0, 0, 200));  // 1 bit: background colour
  EXPECT_EQ(img.At(1, 0), RGB(200, 0, 0));  // 0 bit: text colour
  DeleteDC(src);
  DeleteObject(mono);
}

TEST(Blit, ColourSourceIntoMonoGivesOneWhereItEqualsSourceBackground) {
  // The target is 1-bit: source pixels equal to the source DC's background colour become 1, all
  // others 0.
  Dc src(3, 1), dst(3, 1, 1);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 255));
  SetPixel(src.dc, 1, 0, RGB(10, 20, 30));
  SetPixel(src.dc, 2, 0, RGB(255, 255, 255));
  SetBkColor(src.dc, RGB(255, 0, 255));
  BitBlt(dst.dc, 0, 0, 3, 1, src.dc, 0, 0, SRCCOPY);
  Image img = dst.Snap();
  EXPECT_EQ(img.At(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(img.At(1, 0), RGB(0, 0, 0));
  EXPECT_EQ(img.At(2, 0), RGB(0, 0, 0));  // white, but not the background colour
  BITMAP bm{};
  ASSERT_EQ(GetObject(dst.bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
}

TEST(Blit, MaskBltKeepsTheTargetWhereTheMaskSaysSo) {
  Dc src(4, 1), dst(4, 1);
  src.Fill(RGB(255, 0, 0), {0, 0, 4, 1});
  dst.Fill(RGB(0, 255, 0), {0, 0, 4, 1});
  // The top four bits, 1010, cover the four pixels left to right.
  static const BYTE rows[2] = {0xA0, 0};  // 1 0 1 0
  HBITMAP mask = CreateBitmap(4, 1, 1, 1, rows);
  // Where the mask is 1 copy the source; where 0 keep the target.
  ASSERT_TRUE(MaskBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
  Image img = dst.Snap();
  EXPECT_EQ(img.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(img.At(1, 0), RGB(0, 255, 0));
  EXPECT_EQ(img.At(2, 0), RGB(255, 0, 0));
  EXPECT_EQ(img.At(3, 0), RGB(0, 255, 0));
  DeleteObject(mask);
}

TEST(Blit, TransparentBltLeavesKeyPixels) {
  // The 4x4 source is stretched to 8x8, so each source pixel covers 2x2.
  Dc src(4, 4), dst(8, 8);
  src.Fill(RGB(255, 255, 255), {0, 0, 4, 4});
  src.Fill(RGB(0, 0, 255), {1, 1, 3, 3});
  dst.Fill(RGB(0, 128, 0), {0, 0, 8, 8});
  ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 8, 8, src.dc, 0, 0, 4, 4, RGB(255, 255, 255)));
  Image img = dst.Snap();
  EXPECT_EQ(img.At(0, 0), RGB(0, 128, 0));
  EXPECT_EQ(img.At(7, 7), RGB(0, 128, 0));
  // The blue centre, source 1..3, lands on target 2..6; the white key border leaves the green.
  EXPECT_TRUE(img.Uniform({2, 2, 6, 6}, RGB(0, 0, 255)));
}

TEST(Blit, HalftoneGivesIntermediateColoursWhereColorOnColorGivesNone) {
  Dc src(2, 1);
  SetPixel(src.dc, 0, 0, RGB(0, 0, 0));
  SetPixel(src.dc, 1, 0, RGB(255, 255, 255));
  for (int mode : {COLORONCOLOR, HALFTONE}) {
    // A fresh target per mode keeps the two results independent.
    Dc dst(32, 4);
    SetStretchBltMode(dst.dc, mode);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 32, 4, src.dc, 0, 0, 2, 1, SRCCOPY));
    Image img = dst.Snap();
    int between = img.Between({0, 0, 32, 4}, RGB(0, 0, 0), RGB(255, 255, 255));
    if (mode == COLORONCOLOR) {
      // COLORONCOLOR only repeats source pixels, so the left half is pure black.
      EXPECT_EQ(between, 0);
      EXPECT_TRUE(img.Uniform({0, 0, 16, 4}, RGB(0, 0, 0)));
    } else {
      // Halftone must produce more than 8 pixels strictly between black and white.
      EXPECT_GT(between, 8);
    }
    // In both modes the outer ends keep the source's exact colours.
    EXPECT_EQ(img.At(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(img.At(31, 0), RGB(255, 255, 255));
  }
}

TEST(Blit, AlphaBlendConstantAndPerPixel) {
  Dc dst(2, 1);
  dst.Fill(RGB(0, 0, 0), {0, 0, 2, 1});
  // A 32-bit source: pixel 0 opaque white, pixel 1 white at half alpha (premultiplied).
  BITMAPINFO bi{};
  // A negative height makes the DIB top-down: one row of two pixels.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  auto* px = static_cast<uint32_t*>(bits);
  px[0] = 0xFFFFFFFFu;
  // Alpha 0x80, with each channel already multiplied by it.
  px[1] = 0x80808080u;
  HDC src = CreateCompatibleDC(nullptr);
  SelectObject(src, dib);
  // Per-pixel alpha with constant alpha 255: opaque white covers the target, and half-alpha white
  // over black gives about 128.
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src, 0, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  Image img = dst.Snap();
  EXPECT_EQ(img.At(0, 0), RGB(255, 255, 255));
  EXPECT_TRUE(vlxtest::Near(img.At(1, 0), RGB(128, 128, 128), 1));
  dst.Fill(RGB(0, 0, 0), {0, 0, 2, 1});
  // Constant alpha 64 without per-pixel alpha: white at 64/255 over black gives about 64.
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src, 0, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 64, 0}));
  EXPECT_TRUE(vlxtest::Near(dst.Snap().At(0, 0), RGB(64, 64, 64), 1));
  DeleteDC(src);
  DeleteObject(dib);
}

TEST(Blit, ClipRegionStopsABlitAtItsEdge) {
  Dc src(8, 8), dst(8, 8);
  src.Fill(RGB(255, 0, 0), {0, 0, 8, 8});
  dst.Fill(RGB(255, 255, 255), {0, 0, 8, 8});
  HRGN clip = CreateRectRgn(2, 2, 5, 5);
  SelectClipRgn(dst.dc, clip);
  BitBlt(dst.dc, 0, 0, 8, 8, src.dc, 0, 0, SRCCOPY);
  Image img = dst.Snap();
  EXPECT_TRUE(img.Uniform({2, 2, 5, 5}, RGB(255, 0, 0)));
  // The clip rectangle 2..5 has exclusive far edges, so exactly 3x3 = 9 pixels change.
  EXPECT_EQ(img.Count({0, 0, 8, 8}, RGB(255, 0, 0)), 9);
  DeleteObject(clip);
}

}  // namespace
