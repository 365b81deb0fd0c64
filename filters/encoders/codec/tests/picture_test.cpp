// Planar pictures, 4:2:2 to 4:2:0 conversion, resizing and BGR conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/picture.h"
#include "decode_util.h"

using namespace vlx::codec;

namespace {

// Chroma is half the luma size, rounded up: 63 x 47 gives 32 x 24, and 1 x 1 gives 1 x 1.
struct Geometry {
  int width, height, chromaWidth, chromaHeight;
};
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.width << "x" << g.height; }

class CodecPictureGeometry : public ::testing::TestWithParam<Geometry> {};

// Every plane must have its expected size, a pitch at least its width, and a start on a 64-byte
// boundary.
TEST_P(CodecPictureGeometry, PlanesHaveTheirSizesAndDoNotOverlap) {
  const Geometry g = GetParam();
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(g.width, g.height), CodecStatus::Ok);
  EXPECT_EQ(pic.PlaneWidth(0), g.width);
  EXPECT_EQ(pic.PlaneHeight(0), g.height);
  for (int p = 1; p < 3; ++p) {
    EXPECT_EQ(pic.PlaneWidth(p), g.chromaWidth);
    EXPECT_EQ(pic.PlaneHeight(p), g.chromaHeight);
  }
  for (int p = 0; p < 3; ++p) {
    EXPECT_GE(pic.Pitch(p), pic.PlaneWidth(p));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pic.Plane(p)) % 64, 0u) << "plane " << p;
  }
  // Filling each plane with its own value shows the planes do not overlap.
  pic.Fill(16, 128, 128);
  // The values are written only within each plane's width, row by row. Reading them all back
  // intact shows that no plane's rows reach into another plane.
  const uint8_t values[3] = {1, 2, 3};
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < pic.PlaneHeight(p); ++y) std::memset(pic.Plane(p) + y * pic.Pitch(p), values[p], pic.PlaneWidth(p));
  }
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < pic.PlaneHeight(p); ++y) {
      for (int x = 0; x < pic.PlaneWidth(p); ++x) ASSERT_EQ(pic.Plane(p)[y * pic.Pitch(p) + x], values[p]);
    }
  }
  // Plane indexes outside 0 to 2 give nullptr, and index 3 gives width 0.
  EXPECT_EQ(pic.Plane(3), nullptr);
  EXPECT_EQ(pic.Plane(-1), nullptr);
  EXPECT_EQ(pic.PlaneWidth(3), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CodecPictureGeometry,
                         ::testing::Values(Geometry{512, 288, 256, 144}, Geometry{384, 288, 192, 144},
                                           Geometry{320, 240, 160, 120}, Geometry{160, 90, 80, 45},
                                           Geometry{63, 47, 32, 24}, Geometry{1, 1, 1, 1}));

TEST(CodecPlanarPicture, RefusesImpossibleSizesAndKeepsThePreviousPicture) {
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(64, 32), CodecStatus::Ok);
  pic.Fill(50, 60, 70);
  // Zero, negative and one-over-kMaxDimension sizes each fail. The previous 64 x 32 picture, with
  // its Cb fill of 60, must survive them all.
  const int bad[][2] = {{0, 32}, {64, 0}, {-2, 32}, {64, -1}, {CPlanarPicture::kMaxDimension + 1, 32}};
  for (const auto& b : bad) {
    EXPECT_EQ(pic.Init(b[0], b[1]), CodecStatus::InvalidArgument) << b[0] << "x" << b[1];
  }
  EXPECT_EQ(pic.Width(), 64);
  EXPECT_EQ(pic.Height(), 32);
  EXPECT_EQ(pic.Plane(1)[0], 60);
  CPlanarPicture empty;
  // A default-constructed picture has no planes until Init succeeds.
  EXPECT_FALSE(empty.IsAllocated());
  EXPECT_EQ(empty.Plane(0), nullptr);
}

// A 4:2:2 picture whose every sample is known: Y = 20 + 10 x row + column,
// Cb = 60 + 7 x row + pair, Cr = 200 - 5 x row - pair.
struct Packed {
  int width, height;
  size_t step;
  std::vector<uint8_t> bytes;
};
// The uint8_t cast wraps large sums, for example Y(0, 300) = 320 becomes 64. Expected averages are
// computed from the wrapped values.
uint8_t Y(int row, int col) { return static_cast<uint8_t>(20 + 10 * row + col); }
uint8_t Cb(int row, int pair) { return static_cast<uint8_t>(60 + 7 * row + pair); }
uint8_t Cr(int row, int pair) { return static_cast<uint8_t>(200 - 5 * row - pair); }

// Every row starts as 0xEE, so padding past width x 2 bytes keeps that value. Each 4-byte group
// holds two luma samples and one Cb/Cr pair, ordered Cb Y Cr Y for Uyvy and Y Cb Y Cr otherwise.
Packed MakePacked(int width, int height, size_t step, PackedYuvOrder order) {
  Packed p{width, height, step, std::vector<uint8_t>(step * height, 0xEE)};
  for (int r = 0; r < height; ++r) {
    for (int i = 0; i < width / 2; ++i) {
      uint8_t* q = p.bytes.data() + r * step + 4 * i;
      if (order == PackedYuvOrder::Uyvy) {
        q[0] = Cb(r, i), q[1] = Y(r, 2 * i), q[2] = Cr(r, i), q[3] = Y(r, 2 * i + 1);
      } else {
        q[0] = Y(r, 2 * i), q[1] = Cb(r, i), q[2] = Y(r, 2 * i + 1), q[3] = Cr(r, i);
      }
    }
  }
  return p;
}

struct ConvertCase {
  PackedYuvOrder order;
  int width, height;
  size_t padding;  // bytes after each row
};
void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << (c.order == PackedYuvOrder::Uyvy ? "UYVY_" : "YUY2_") << c.width << "x" << c.height << "_pad" << c.padding;
}

class CodecPackedConversion : public ::testing::TestWithParam<ConvertCase> {};

// Luma must be copied exactly. Chroma row r averages source rows 2r and 2r + 1, rounding half up,
// for example Cb 60 and 67 give (60 + 67 + 1) / 2 = 64.
TEST_P(CodecPackedConversion, CopiesLumaAndAveragesChromaOfRowPairs) {
  const ConvertCase c = GetParam();
  const Packed src = MakePacked(c.width, c.height, c.width * 2 + c.padding, c.order);
  CPlanarPicture dst;
  ASSERT_EQ(dst.Init(c.width, c.height), CodecStatus::Ok);
  ASSERT_EQ(ConvertPacked422ToPlanar420(src.bytes.data(), src.bytes.size(), src.step, c.order, dst), CodecStatus::Ok);
  for (int r = 0; r < c.height; ++r) {
    for (int x = 0; x < c.width; ++x) ASSERT_EQ(dst.Plane(0)[r * dst.Pitch(0) + x], Y(r, x)) << r << "," << x;
  }
  for (int r = 0; r < (c.height + 1) / 2; ++r) {
    const int top = 2 * r;
    const int bottom = top + 1 < c.height ? top + 1 : top;  // odd height: last row alone
    for (int i = 0; i < c.width / 2; ++i) {
      EXPECT_EQ(dst.Plane(1)[r * dst.Pitch(1) + i], (Cb(top, i) + Cb(bottom, i) + 1) / 2) << r << "," << i;
      EXPECT_EQ(dst.Plane(2)[r * dst.Pitch(2) + i], (Cr(top, i) + Cr(bottom, i) + 1) / 2) << r << "," << i;
    }
  }
}

// The cases cover both orders, odd heights 5, 3 and 1, and rows padded by 2, 8 or 12 bytes.
INSTANTIATE_TEST_SUITE_P(Patterns, CodecPackedConversion,
                         ::testing::Values(ConvertCase{PackedYuvOrder::Uyvy, 8, 4, 0},
                                           ConvertCase{PackedYuvOrder::Yuy2, 8, 4, 0},
                                           ConvertCase{PackedYuvOrder::Uyvy, 6, 5, 12},
                                           ConvertCase{PackedYuvOrder::Yuy2, 10, 3, 2},
                                           ConvertCase{PackedYuvOrder::Uyvy, 2, 1, 0},
                                           // Wide rows: the vectorised loops, their remainders
                                           // and samples that wrap past 255.
                                           ConvertCase{PackedYuvOrder::Uyvy, 512, 5, 8},
                                           ConvertCase{PackedYuvOrder::Yuy2, 70, 4, 0}));

TEST(CodecPackedConversion, RefusesWhatItCannotConvertAndWritesNothing) {
  const Packed src = MakePacked(8, 4, 16, PackedYuvOrder::Uyvy);
  CPlanarPicture dst;
  ASSERT_EQ(dst.Init(8, 4), CodecStatus::Ok);
  dst.Fill(1, 2, 3);
  const size_t exact = src.bytes.size();
  // A null source, step 15 below 8 x 2, and a size one byte short each fail, and dst keeps its
  // fill of 1 and 2.
  EXPECT_EQ(ConvertPacked422ToPlanar420(nullptr, exact, 16, PackedYuvOrder::Uyvy, dst), CodecStatus::InvalidArgument);
  EXPECT_EQ(ConvertPacked422ToPlanar420(src.bytes.data(), exact, 15, PackedYuvOrder::Uyvy, dst),
            CodecStatus::InvalidArgument);
  EXPECT_EQ(ConvertPacked422ToPlanar420(src.bytes.data(), exact - 1, 16, PackedYuvOrder::Uyvy, dst),
            CodecStatus::InvalidArgument);
  EXPECT_EQ(dst.Plane(0)[0], 1);
  EXPECT_EQ(dst.Plane(1)[0], 2);

  CPlanarPicture odd;
  ASSERT_EQ(odd.Init(7, 4), CodecStatus::Ok);
  // An odd destination width of 7 and a never-initialised destination are also refused.
  EXPECT_EQ(ConvertPacked422ToPlanar420(src.bytes.data(), exact, 16, PackedYuvOrder::Uyvy, odd),
            CodecStatus::InvalidArgument);
  CPlanarPicture none;
  EXPECT_EQ(ConvertPacked422ToPlanar420(src.bytes.data(), exact, 16, PackedYuvOrder::Uyvy, none),
            CodecStatus::InvalidArgument);

  // The last row needs only width x 2 bytes, not a whole step.
  const Packed padded = MakePacked(8, 4, 20, PackedYuvOrder::Yuy2);
  // 3 x 20 + 16 = 76 bytes: three full steps plus width x 2 for the last row.
  EXPECT_EQ(ConvertPacked422ToPlanar420(padded.bytes.data(), 3 * 20 + 16, 20, PackedYuvOrder::Yuy2, dst),
            CodecStatus::Ok);
}

struct ResizeCase {
  int sw, sh, dw, dh;
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.sw << "x" << c.sh << "_to_" << c.dw << "x" << c.dh; }

class CodecResizing : public ::testing::TestWithParam<ResizeCase> {};

// For each size, three flat colours must come out within 1 of their value in every plane of the
// destination.
TEST_P(CodecResizing, KeepsFlatPlanesFlatAndPlanesApart) {
  const ResizeCase c = GetParam();
  CPictureResizer resizer;
  ASSERT_EQ(resizer.Init(c.sw, c.sh, c.dw, c.dh), CodecStatus::Ok);
  CPlanarPicture src, dst;
  ASSERT_EQ(src.Init(c.sw, c.sh), CodecStatus::Ok);
  ASSERT_EQ(dst.Init(c.dw, c.dh), CodecStatus::Ok);
  const uint8_t flat[][3] = {{16, 128, 128}, {235, 16, 240}, {81, 90, 240}};
  for (const auto& v : flat) {
    src.Fill(v[0], v[1], v[2]);
    dst.Fill(0, 0, 0);
    int failed = -1;
    ASSERT_EQ(resizer.Resize(src, dst, &failed), CodecStatus::Ok);
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < dst.PlaneHeight(p); ++y) {
        for (int x = 0; x < dst.PlaneWidth(p); ++x) {
          ASSERT_NEAR(dst.Plane(p)[y * dst.Pitch(p) + x], v[p], 1) << "plane " << p << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_P(CodecResizing, FollowsAHorizontalRamp) {
  const ResizeCase c = GetParam();
  CPictureResizer resizer;
  ASSERT_EQ(resizer.Init(c.sw, c.sh, c.dw, c.dh), CodecStatus::Ok);
  CPlanarPicture src, dst;
  ASSERT_EQ(src.Init(c.sw, c.sh), CodecStatus::Ok);
  ASSERT_EQ(dst.Init(c.dw, c.dh), CodecStatus::Ok);
  for (int y = 0; y < c.sh; ++y) {
    // Luma ramps from 16 at column 0 to 216 at the last column on every row. Only plane 0 is
    // resized.
    for (int x = 0; x < c.sw; ++x) src.Plane(0)[y * src.Pitch(0) + x] = static_cast<uint8_t>(16 + 200 * x / (c.sw - 1));
  }
  ASSERT_EQ(resizer.ResizePlane(src, dst, 0), CodecStatus::Ok);
  // A ramp scales to a ramp: each output pixel close to the value at its
  // centre, mapped back to the source.
  for (int y = 0; y < c.dh; ++y) {
    for (int x = 1; x < c.dw - 1; ++x) {
      // The output pixel centre is mapped back to the source. For 512 to 160, x = 10 gives sx =
      // 10.5 x 3.2 - 0.5 = 33.1 and an expected value of about 28.95. The loop skips the first and
      // last columns.
      const double sx = (x + 0.5) * c.sw / c.dw - 0.5;
      const double expect = 16 + 200 * sx / (c.sw - 1);
      ASSERT_NEAR(dst.Plane(0)[y * dst.Pitch(0) + x], expect, 3.0) << x << "," << y;
    }
  }
}

// The sizes shrink by several ratios, change only the width, or double both dimensions for 100 x
// 50.
INSTANTIATE_TEST_SUITE_P(Sizes, CodecResizing,
                         ::testing::Values(ResizeCase{512, 288, 384, 288}, ResizeCase{512, 240, 320, 240},
                                           ResizeCase{512, 288, 160, 90}, ResizeCase{512, 288, 120, 98},
                                           ResizeCase{63, 47, 17, 9}, ResizeCase{100, 50, 200, 100}));

TEST(CodecResizing, RefusesPicturesOfOtherSizesAndUnpreparedUse) {
  CPictureResizer resizer;
  CPlanarPicture src, dst, wrong;
  ASSERT_EQ(src.Init(512, 240), CodecStatus::Ok);
  ASSERT_EQ(dst.Init(320, 240), CodecStatus::Ok);
  ASSERT_EQ(wrong.Init(320, 288), CodecStatus::Ok);
  // Resize before Init gives NotInitialized, and Init refuses zero or negative dimensions.
  EXPECT_EQ(resizer.Resize(src, dst), CodecStatus::NotInitialized);
  EXPECT_EQ(resizer.Init(0, 240, 320, 240), CodecStatus::InvalidArgument);
  EXPECT_EQ(resizer.Init(512, 240, 320, -1), CodecStatus::InvalidArgument);
  ASSERT_EQ(resizer.Init(512, 240, 320, 240), CodecStatus::Ok);
  int failed = -1;
  // After Init, sizes must match exactly: a 320 x 288 destination fails with failed set to 0, and
  // plane index 3 is refused.
  EXPECT_EQ(resizer.Resize(src, wrong, &failed), CodecStatus::InvalidArgument);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(resizer.Resize(dst, dst), CodecStatus::InvalidArgument);
  EXPECT_EQ(resizer.ResizePlane(src, dst, 3), CodecStatus::InvalidArgument);
  EXPECT_EQ(resizer.Resize(src, dst), CodecStatus::Ok);
}

struct Colour {
  const char* name;
  uint8_t y, cb, cr;
  int b, g, r;
};

TEST(CodecBgrConversion, StudioRangeColoursComeOutAsTheirRgb) {
  // Studio-range input: Y 16 gives black and 235 white, while 0 and 255 must clamp to 0 and 255.
  // Every channel is allowed within 3.
  const Colour colours[] = {
      {"black", 16, 128, 128, 0, 0, 0},     {"white", 235, 128, 128, 255, 255, 255},
      {"grey", 126, 128, 128, 128, 128, 128}, {"red", 81, 90, 240, 0, 0, 255},
      {"green", 145, 54, 34, 0, 255, 0},    {"blue", 41, 240, 110, 255, 0, 0},
      {"below black", 0, 128, 128, 0, 0, 0}, {"above white", 255, 128, 128, 255, 255, 255},
  };
  for (const Colour& c : colours) {
    CPlanarPicture pic;
    ASSERT_EQ(pic.Init(4, 2), CodecStatus::Ok);
    pic.Fill(c.y, c.cb, c.cr);
    std::vector<uint8_t> bgr(4 * 2 * 3);
    ASSERT_EQ(ConvertPlanar420ToBgr24(pic, bgr.data(), bgr.size(), 12), CodecStatus::Ok);
    for (size_t i = 0; i < bgr.size(); i += 3) {
      EXPECT_NEAR(bgr[i], c.b, 3) << c.name;
      EXPECT_NEAR(bgr[i + 1], c.g, 3) << c.name;
      EXPECT_NEAR(bgr[i + 2], c.r, 3) << c.name;
    }
  }
}

TEST(CodecBgrConversion, EachChromaSampleServesItsTwoByTwoBlockAndRowPaddingIsLeftAlone) {
  // 5 x 3: chroma 3 x 2; left chroma column red, middle blue, right green.
  CPlanarPicture pic;
  // A 5 x 3 picture has 3 x 2 chroma. Luma columns 0-1, 2-3 and 4 take their colour from chroma
  // columns 0, 1 and 2, and luma row 2 uses chroma row 1.
  ASSERT_EQ(pic.Init(5, 3), CodecStatus::Ok);
  const uint8_t ys[3] = {81, 41, 145}, cbs[3] = {90, 240, 54}, crs[3] = {240, 110, 34};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) pic.Plane(0)[y * pic.Pitch(0) + x] = ys[x / 2];
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      pic.Plane(1)[y * pic.Pitch(1) + x] = cbs[x];
      pic.Plane(2)[y * pic.Pitch(2) + x] = crs[x];
    }
  }
  // Each row is 15 pixel bytes plus 4 padding bytes set to 0xAB, which must stay untouched.
  const size_t step = 5 * 3 + 4;
  std::vector<uint8_t> bgr(step * 3, 0xAB);
  ASSERT_EQ(ConvertPlanar420ToBgr24(pic, bgr.data(), bgr.size(), step), CodecStatus::Ok);
  // These are indexes into a BGR pixel: red is at 2, blue at 0 and green at 1.
  const int dominant[3] = {2, 0, 1};  // red in R, blue in B, green in G
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint8_t* px = &bgr[y * step + 3 * x];
      EXPECT_GT(px[dominant[x / 2]], 240) << x << "," << y;
    }
    for (size_t pad = 15; pad < step; ++pad) EXPECT_EQ(bgr[y * step + pad], 0xAB);
  }
}

TEST(CodecBgrConversion, RefusesAShortBufferWithoutWriting) {
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(4, 4), CodecStatus::Ok);
  std::vector<uint8_t> bgr(4 * 4 * 3, 0x5A);
  // One byte short gives OutputTooSmall, while stride 11 below 4 x 3 and a null buffer give
  // InvalidArgument. In none of these cases is a byte written.
  EXPECT_EQ(ConvertPlanar420ToBgr24(pic, bgr.data(), bgr.size() - 1, 12), CodecStatus::OutputTooSmall);
  EXPECT_EQ(ConvertPlanar420ToBgr24(pic, bgr.data(), bgr.size(), 11), CodecStatus::InvalidArgument);
  EXPECT_EQ(ConvertPlanar420ToBgr24(pic, nullptr, bgr.size(), 12), CodecStatus::InvalidArgument);
  for (uint8_t b : bgr) ASSERT_EQ(b, 0x5A);
  CPlanarPicture none;
  // A picture that was never initialised is refused.
  EXPECT_EQ(ConvertPlanar420ToBgr24(none, bgr.data(), bgr.size(), 12), CodecStatus::InvalidArgument);
}

}  // namespace
