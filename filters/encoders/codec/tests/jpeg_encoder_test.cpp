// Baseline JPEG thumbnails, checked by decoding them with libjpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/jpeg_encoder.h"
#include "codec/picture.h"
#include "decode_util.h"

using namespace vlx::codec;
using codectest::Bytes;

namespace {

// Fills a tightly packed BGR24 buffer (stride w x 3) with one colour, in B, G, R order per pixel,
// so a test that reads decoded RGB must swap the first and third values.
Bytes SolidBgr(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = b, px[i + 1] = g, px[i + 2] = r;
  return px;
}

// Each byte advances a 32-bit linear congruential generator and keeps its top 8 bits. The same
// seed always gives the same busy content, which compresses poorly next to a flat colour.
Bytes NoiseBgr(int w, int h, uint32_t seed) {
  Bytes px(static_cast<size_t>(w) * h * 3);
  for (auto& v : px) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  return px;
}

// Looks at the first `length` bytes for an 0xFF byte followed by `marker`. The loop stops at
// length - 1 so that reading the pair never passes the end.
bool HasMarker(const Bytes& jpeg, size_t length, uint8_t marker) {
  for (size_t i = 0; i + 1 < length; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
  }
  return false;
}

struct Size {
  int w, h;
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.w << "x" << s.h; }

class CodecJpegSizes : public ::testing::TestWithParam<Size> {};

// For each size, the test checks the start and end markers, a baseline frame header and no
// progressive one. It then checks the decoded size, three components, and every pixel within 6 of
// the source colour.
TEST_P(CodecJpegSizes, DecodesAsBaselineJpegOfTheSameSizeAndColour) {
  const Size s = GetParam();
  CJpegEncoder enc;
  const Bytes px = SolidBgr(s.w, s.h, 40, 160, 220);
  Bytes jpeg;
  ASSERT_EQ(enc.EncodeBgr24(px.data(), px.size(), s.w, s.h, s.w * 3, &jpeg), CodecStatus::Ok);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  EXPECT_TRUE(HasMarker(jpeg, jpeg.size(), 0xC0)) << "baseline frame header";
  EXPECT_FALSE(HasMarker(jpeg, jpeg.size(), 0xC2)) << "not progressive";

  const codectest::DecodedJpeg dec = codectest::DecodeJpeg(jpeg.data(), jpeg.size());
  ASSERT_TRUE(dec.ok);
  EXPECT_EQ(dec.width, s.w);
  EXPECT_EQ(dec.height, s.h);
  EXPECT_EQ(dec.components, 3);
  // The decoder returns RGB while the source was BGR, so index 0 is checked against red 220 and
  // index 2 against blue 40.
  for (size_t i = 0; i < dec.rgb.size(); i += 3) {
    ASSERT_NEAR(dec.rgb[i], 220, 6);
    ASSERT_NEAR(dec.rgb[i + 1], 160, 6);
    ASSERT_NEAR(dec.rgb[i + 2], 40, 6);
  }
}

// Sizes include dimensions that are not multiples of 16, down to 17 x 9 and 1 x 1, so partial
// blocks at the right and bottom edges are encoded too.
INSTANTIATE_TEST_SUITE_P(Thumbnails, CodecJpegSizes,
                         ::testing::Values(Size{160, 90}, Size{120, 98}, Size{120, 90}, Size{17, 9}, Size{1, 1}));

TEST(CodecJpegEncoder, EncodesAConvertedPlanarPicture) {
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(160, 90), CodecStatus::Ok);
  codectest::FillMoving(pic, 3);
  Bytes bgr(160 * 90 * 3);
  // The BGR buffer made here is both the encoder input and the reference the decoded JPEG is
  // compared with.
  ASSERT_EQ(ConvertPlanar420ToBgr24(pic, bgr.data(), bgr.size(), 160 * 3), CodecStatus::Ok);
  CJpegEncoder enc;
  Bytes out(294912);
  size_t len = 0;
  // With the caller-buffer overload, the length comes back in len, and only out[0, len) is handed
  // to the decoder.
  ASSERT_EQ(enc.EncodeBgr24(bgr.data(), bgr.size(), 160, 90, 160 * 3, out.data(), out.size(), &len), CodecStatus::Ok);
  const codectest::DecodedJpeg dec = codectest::DecodeJpeg(out.data(), len);
  ASSERT_TRUE(dec.ok);
  EXPECT_EQ(dec.width, 160);
  EXPECT_EQ(dec.height, 90);
  // The picture survives: the decoded green channel is close to the source's.
  double err = 0;
  // Index 1 is green in both BGR and RGB, so the channel order does not matter here. The mean
  // absolute difference over 14400 pixels must stay below 12.
  for (size_t i = 0; i < bgr.size(); i += 3) err += std::abs(static_cast<int>(dec.rgb[i + 1]) - bgr[i + 1]);
  EXPECT_LT(err / (160 * 90), 12.0);
}

TEST(CodecJpegEncoder, AShorterJpegCarriesOnlyItsOwnBytes) {
  CJpegEncoder enc;
  const Bytes busy = NoiseBgr(160, 90, 1);
  const Bytes flat = SolidBgr(160, 90, 128, 128, 128);

  Bytes vec;
  ASSERT_EQ(enc.EncodeBgr24(busy.data(), busy.size(), 160, 90, 480, &vec), CodecStatus::Ok);
  const size_t busyLength = vec.size();
  // Reusing the vector for a smaller JPEG must shrink it to the new length, and the end marker at
  // its end confirms the vector stops where the JPEG does.
  ASSERT_EQ(enc.EncodeBgr24(flat.data(), flat.size(), 160, 90, 480, &vec), CodecStatus::Ok);
  ASSERT_LT(vec.size(), busyLength);
  EXPECT_EQ(vec[vec.size() - 2], 0xFF);
  EXPECT_EQ(vec[vec.size() - 1], 0xD9);

  // Into one reused caller buffer: the second length is the second JPEG only,
  // and it decodes on its own.
  Bytes buffer(294912, 0xEE);
  size_t first = 0, second = 0;
  // Both encodes go into one buffer prefilled with 0xEE. Each reported length must equal what the
  // vector overload produced for the same input.
  ASSERT_EQ(enc.EncodeBgr24(busy.data(), busy.size(), 160, 90, 480, buffer.data(), buffer.size(), &first),
            CodecStatus::Ok);
  ASSERT_EQ(enc.EncodeBgr24(flat.data(), flat.size(), 160, 90, 480, buffer.data(), buffer.size(), &second),
            CodecStatus::Ok);
  EXPECT_EQ(first, busyLength);
  EXPECT_EQ(second, vec.size());
  EXPECT_TRUE(std::equal(vec.begin(), vec.end(), buffer.begin()));
  EXPECT_EQ(buffer[second - 1], 0xD9);
  // Only the first `second` bytes are decoded, so the busy JPEG's leftover tail beyond them is
  // ignored.
  EXPECT_TRUE(codectest::DecodeJpeg(buffer.data(), second).ok);
}

TEST(CodecJpegEncoder, RefusesBadInputAndShortOutputWithoutWriting) {
  CJpegEncoder enc;
  const Bytes px = NoiseBgr(32, 16, 9);
  // 64 bytes cannot hold this 32 x 16 JPEG. The call fails, reports a larger needed size in len,
  // and leaves every 0x11 byte untouched.
  Bytes out(64, 0x11);
  size_t len = 0;
  EXPECT_EQ(enc.EncodeBgr24(px.data(), px.size(), 32, 16, 96, out.data(), out.size(), &len),
            CodecStatus::OutputTooSmall);
  EXPECT_GT(len, out.size());
  for (uint8_t b : out) ASSERT_EQ(b, 0x11);

  Bytes vec;
  // Each call breaks one rule: data one byte short, stride 95 below 32 x 3, zero width, zero
  // height, null pixels, or a null output vector. None may grow vec.
  EXPECT_EQ(enc.EncodeBgr24(px.data(), px.size() - 1, 32, 16, 96, &vec), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeBgr24(px.data(), px.size(), 32, 16, 95, &vec), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeBgr24(px.data(), px.size(), 0, 16, 96, &vec), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeBgr24(px.data(), px.size(), 32, 0, 96, &vec), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeBgr24(nullptr, px.size(), 32, 16, 96, &vec), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeBgr24(px.data(), px.size(), 32, 16, 96, nullptr), CodecStatus::InvalidArgument);
  EXPECT_TRUE(vec.empty());
  // A padded last row is not needed: width x 3 bytes suffice for it.
  const Bytes padded(100 * 15 + 96, 0x40);
  // The buffer holds 15 strides of 100 plus 96 bytes, 1596 in all, fewer than 16 x 100 = 1600, and
  // is still accepted.
  EXPECT_EQ(enc.EncodeBgr24(padded.data(), padded.size(), 32, 16, 100, &vec), CodecStatus::Ok);

  EXPECT_EQ(enc.SetQuality(0), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.SetQuality(101), CodecStatus::InvalidArgument);
}

TEST(CodecJpegEncoder, QualityChangesTheSize) {
  CJpegEncoder enc;
  const Bytes px = NoiseBgr(160, 90, 5);
  Bytes normal, high, low;
  // The first encode uses the encoder's default quality, whose output size must fall between those
  // of quality 30 and 95.
  ASSERT_EQ(enc.EncodeBgr24(px.data(), px.size(), 160, 90, 480, &normal), CodecStatus::Ok);
  ASSERT_EQ(enc.SetQuality(95), CodecStatus::Ok);
  ASSERT_EQ(enc.EncodeBgr24(px.data(), px.size(), 160, 90, 480, &high), CodecStatus::Ok);
  ASSERT_EQ(enc.SetQuality(30), CodecStatus::Ok);
  ASSERT_EQ(enc.EncodeBgr24(px.data(), px.size(), 160, 90, 480, &low), CodecStatus::Ok);
  EXPECT_GT(high.size(), normal.size());
  EXPECT_GT(normal.size(), low.size());
}

}  // namespace
