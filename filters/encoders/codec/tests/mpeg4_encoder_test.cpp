// The MPEG-4 part 2 encoder, checked by decoding its stream with libavcodec.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codec/mpeg4_encoder.h"
#include "decode_util.h"

using namespace vlx::codec;
using codectest::Bytes;

namespace {

// This is the output capacity given for each VOP. Encode trims every buffer to the reported length
// afterwards.
constexpr size_t kOutCapacity = 102400;

// Sets only the fields these tests vary; all other fields, such as profile, keep
// Mpeg4EncoderParams' defaults. The default bit rate here is 1048576 bits/s.
Mpeg4EncoderParams Params(int w, int h, double fps, int distance, int bitRate = 1048576) {
  Mpeg4EncoderParams p;
  p.width = w;
  p.height = h;
  p.frameRate = fps;
  p.iVopDistance = distance;
  p.bitRate = bitRate;
  return p;
}

// Fetches the stream headers into a 256-byte buffer and trims it to the reported length. A failing
// GetHeaders is recorded by EXPECT, but the buffer is still returned.
Bytes Headers(const CMpeg4Encoder& enc) {
  Bytes h(256);
  size_t len = 0;
  EXPECT_EQ(enc.GetHeaders(h.data(), h.size(), &len), CodecStatus::Ok);
  h.resize(len);
  return h;
}

// Encodes `count` moving pictures; returns the VOPs and the types reported.
struct EncodedRun {
  std::vector<Bytes> vops;
  std::string types;  // 'I' / 'P' / ...
};
// Maps a VopType to a letter, using its integer value as the index into the string.
char TypeChar(VopType t) { return "?IPBS"[static_cast<int>(t)]; }

// Encodes pictures first to first + count - 1, filling pic with the moving pattern at each index.
// Passing the next index to a later call continues the same motion. Each VOP is trimmed to
// info.length, and its type letter is appended in order.
EncodedRun Encode(CMpeg4Encoder& enc, CPlanarPicture& pic, int first, int count) {
  EncodedRun run;
  for (int i = first; i < first + count; ++i) {
    codectest::FillMoving(pic, i);
    Bytes out(kOutCapacity);
    Mpeg4PictureInfo info;
    EXPECT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok) << "picture " << i;
    EXPECT_GT(info.length, 0u);
    out.resize(info.length);
    run.vops.push_back(std::move(out));
    run.types += TypeChar(info.type);
  }
  return run;
}

// Position i is an I-VOP when i + offset is a multiple of distance. For example, count 7 with
// distance 3 gives "IPPIPPI".
std::string ExpectedPattern(int count, int distance, int offset = 0) {
  std::string s;
  for (int i = 0; i < count; ++i) s += ((i + offset) % distance == 0) ? 'I' : 'P';
  return s;
}

// Whole rates map to rate / 1, and rates just below a whole number map to N x 1000 / 1001, for
// example 23.99 to 24000 / 1001. 12.5 becomes 25 / 2. Zero, negative, NaN, infinite and 1001 are
// refused.
TEST(CodecMpeg4TimeBase, FollowsTheFrameRateRules) {
  struct Case {
    double rate;
    int resolution, increment;
  } cases[] = {{25.0, 25, 1},         {30.0, 30, 1},         {24.0, 24, 1},          {50.0, 50, 1},
               {29.97, 30000, 1001},  {29.999, 30000, 1001}, {23.976, 24000, 1001}, {23.99, 24000, 1001},
               {59.94, 60000, 1001},  {12.5, 25, 2}};
  for (const Case& c : cases) {
    Mpeg4TimeBase tb;
    ASSERT_EQ(Mpeg4TimeBaseForFrameRate(c.rate, &tb), CodecStatus::Ok) << c.rate;
    EXPECT_EQ(tb.resolution, c.resolution) << c.rate;
    EXPECT_EQ(tb.increment, c.increment) << c.rate;
  }
  const double bad[] = {0.0, -25.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        1001.0};
  for (double r : bad) {
    Mpeg4TimeBase tb;
    EXPECT_EQ(Mpeg4TimeBaseForFrameRate(r, &tb), CodecStatus::InvalidArgument) << r;
  }
}

// Before a successful Init, every call tried here except IsOpen returns NotInitialized.
TEST(CodecMpeg4Encoder, RefusesBadParametersAndUseBeforeInit) {
  CMpeg4Encoder enc;
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(64, 48), CodecStatus::Ok);
  Bytes out(1000);
  size_t len = 0;
  Mpeg4PictureInfo info;
  Mpeg4EncoderParams got;
  EXPECT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::NotInitialized);
  EXPECT_EQ(enc.GetHeaders(out.data(), out.size(), &len), CodecStatus::NotInitialized);
  EXPECT_EQ(enc.GetParams(&got), CodecStatus::NotInitialized);
  EXPECT_EQ(enc.Reset(), CodecStatus::NotInitialized);
  EXPECT_EQ(enc.SetParams(Params(64, 48, 25, 25)), CodecStatus::NotInitialized);

  // Each entry breaks one limit: zero width, zero height, width 8192, zero frame rate, I-VOP
  // distance 0 or 601, bit rate 0, or a negative frame rate. Profile 16 is tried separately.
  Mpeg4EncoderParams bad[] = {Params(0, 48, 25, 25),      Params(64, 0, 25, 25),     Params(8192, 48, 25, 25),
                              Params(64, 48, 0.0, 25),    Params(64, 48, 25, 0),     Params(64, 48, 25, 601),
                              Params(64, 48, 25, 25, 0),  Params(64, 48, -1.0, 25)};
  for (const auto& p : bad) EXPECT_EQ(enc.Init(p), CodecStatus::InvalidArgument);
  Mpeg4EncoderParams badProfile = Params(64, 48, 25, 25);
  badProfile.profile = 16;
  EXPECT_EQ(enc.Init(badProfile), CodecStatus::InvalidArgument);
  EXPECT_FALSE(enc.IsOpen());

  // A failed re-initialisation leaves the open encoder as it was.
  ASSERT_EQ(enc.Init(Params(64, 48, 25, 25)), CodecStatus::Ok);
  // Distance 0 is refused while the encoder is open. GetParams then still reports the distance 25
  // from the successful Init.
  EXPECT_EQ(enc.Init(Params(64, 48, 25, 0)), CodecStatus::InvalidArgument);
  ASSERT_EQ(enc.GetParams(&got), CodecStatus::Ok);
  EXPECT_EQ(got.iVopDistance, 25);

  // A picture of another size is refused and does not count.
  CPlanarPicture other;
  ASSERT_EQ(other.Init(64, 32), CodecStatus::Ok);
  // A 64 x 32 picture against a 64 x 48 encoder fails, as does a null info pointer. Neither
  // counts, so the next good picture is still the first and comes out as an I-VOP.
  EXPECT_EQ(enc.EncodePicture(other, out.data(), out.size(), &info), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodePicture(pic, out.data(), out.size(), nullptr), CodecStatus::InvalidArgument);
  ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
  EXPECT_EQ(info.type, VopType::I);
}

// Each case gives a picture size, frame rate and I-VOP distance, plus the time resolution the
// encoder must derive from that frame rate.
struct StreamCase {
  int width, height;
  double fps;
  int distance;
  int resolution;
};
void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << "_" << c.fps << "fps_every" << c.distance;
}

class CodecMpeg4RoundTrip : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CodecMpeg4RoundTrip, DecodesToTheSamePicturesWithTheConfiguredIVopPattern) {
  const StreamCase c = GetParam();
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(c.width, c.height, c.fps, c.distance)), CodecStatus::Ok);
  Mpeg4EncoderParams got;
  ASSERT_EQ(enc.GetParams(&got), CodecStatus::Ok);
  EXPECT_EQ(got.timeBase.resolution, c.resolution);

  const Bytes headers = Headers(enc);
  ASSERT_GE(headers.size(), 5u);
  // visual_object_sequence_start_code, then profile_and_level_indication.
  EXPECT_EQ(headers[0], 0x00);
  EXPECT_EQ(headers[1], 0x00);
  EXPECT_EQ(headers[2], 0x01);
  EXPECT_EQ(headers[3], 0xB0);
  // The fifth byte is the profile and level indication that the default parameters produce.
  EXPECT_EQ(headers[4], 0x94);
  const std::string h(headers.begin(), headers.end());
  EXPECT_NE(h.find(std::string("\x00\x00\x01\xB5", 4)), std::string::npos) << "visual object";
  EXPECT_NE(h.find(std::string("\x00\x00\x01\x20", 4)), std::string::npos) << "video object layer";
  EXPECT_EQ(h.find(std::string("\x00\x00\x01\xB2", 4)), std::string::npos) << "no user data";

  const int count = 2 * c.distance + 5;
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(c.width, c.height), CodecStatus::Ok);
  const EncodedRun run = Encode(enc, pic, 0, count);
  EXPECT_EQ(run.types, ExpectedPattern(count, c.distance));
  for (const Bytes& v : run.vops) {
    // Only VOPs (and a group-of-VOP header before I-VOPs): the stream headers
    // are never repeated.
    const std::string s(v.begin(), v.end());
    EXPECT_EQ(s.find(std::string("\x00\x00\x01\xB0", 4)), std::string::npos);
    EXPECT_EQ(s.find(std::string("\x00\x00\x01\x20", 4)), std::string::npos);
  }

  // The headers go to the decoder as extradata, and each VOP goes as its own packet.
  const codectest::DecodedVideo dec = codectest::DecodeMpeg4(headers, run.vops);
  ASSERT_TRUE(dec.opened);
  EXPECT_EQ(dec.errors, 0);
  ASSERT_EQ(dec.pictures.size(), static_cast<size_t>(count));  // one out per one in, none held back
  std::string decodedTypes;
  for (const auto& p : dec.pictures) {
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    decodedTypes += p.type;
  }
  // The type the decoder saw for each picture must match what EncodePicture reported.
  EXPECT_EQ(decodedTypes, run.types);
  EXPECT_EQ(dec.sarNum, 1) << "square pixels";
  EXPECT_EQ(dec.sarDen, 1) << "square pixels";
  // The decoder takes this value from the VOL, so the check confirms the header carries the
  // resolution GetParams reported.
  EXPECT_EQ(dec.timeResolution, c.resolution);

  // The last picture decodes close to what went in, plane by plane.
  codectest::FillMoving(pic, count - 1);
  // Refilling pic with the last index recreates the source of the final picture for comparison.
  const auto& last = dec.pictures.back();
  const Bytes* planes[3] = {&last.y, &last.cb, &last.cr};
  for (int p = 0; p < 3; ++p) {
    // Decoded planes are tightly packed, so their pitch is the plane width. Each plane must exceed
    // 28 dB.
    EXPECT_GT(codectest::Psnr(pic.Plane(p), pic.Pitch(p), planes[p]->data(), pic.PlaneWidth(p), pic.PlaneWidth(p),
                              pic.PlaneHeight(p)),
              28.0)
        << "plane " << p;
  }
}

// 63 x 47 is not a multiple of 16 in either direction. It is paired with a short distance of 7.
INSTANTIATE_TEST_SUITE_P(Streams, CodecMpeg4RoundTrip,
                         ::testing::Values(StreamCase{384, 288, 25.0, 25, 25}, StreamCase{384, 288, 29.97, 30, 30000},
                                           StreamCase{320, 240, 29.97, 30, 30000}, StreamCase{512, 288, 25.0, 25, 25},
                                           StreamCase{63, 47, 25.0, 7, 25}));

// Two encoders with equal parameters, fed equal pictures, must give identical headers and 12
// identical VOPs.
TEST(CodecMpeg4Encoder, SameParametersAndPicturesGiveTheSameBytes) {
  CMpeg4Encoder a, b;
  ASSERT_EQ(a.Init(Params(384, 288, 29.97, 30)), CodecStatus::Ok);
  ASSERT_EQ(b.Init(Params(384, 288, 29.97, 30)), CodecStatus::Ok);
  EXPECT_EQ(Headers(a), Headers(b));
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  EXPECT_EQ(Encode(a, pic, 0, 12).vops, Encode(b, pic, 0, 12).vops);
}

TEST(CodecMpeg4Encoder, HeadersThatDoNotFitAreRefused) {
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(384, 288, 25, 25)), CodecStatus::Ok);
  const Bytes headers = Headers(enc);
  // One byte short: the call fails, reports the needed length, and writes nothing. A buffer of
  // exactly that size then succeeds with the same bytes.
  Bytes small(headers.size() - 1, 0xCC);
  size_t len = 0;
  EXPECT_EQ(enc.GetHeaders(small.data(), small.size(), &len), CodecStatus::OutputTooSmall);
  EXPECT_EQ(len, headers.size());
  for (uint8_t b : small) ASSERT_EQ(b, 0xCC);
  Bytes exact(headers.size());
  EXPECT_EQ(enc.GetHeaders(exact.data(), exact.size(), &len), CodecStatus::Ok);
  EXPECT_EQ(exact, headers);
}

TEST(CodecMpeg4Encoder, APictureThatDoesNotFitIsRefusedButKeepsThePattern) {
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(384, 288, 25, 5)), CodecStatus::Ok);
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  Encode(enc, pic, 0, 2);

  codectest::FillMoving(pic, 2);
  Bytes out(64 + 16, 0x77);
  Mpeg4PictureInfo info;
  // Only 64 of the 80 bytes are offered, so the 16 extra 0x77 bytes show any write past the stated
  // size. Picture 2 is refused but counted, so pictures 3 to 10 come out as PPIPPPPI, with I-VOPs
  // at 5 and 10.
  EXPECT_EQ(enc.EncodePicture(pic, out.data(), 64, &info), CodecStatus::OutputTooSmall);
  EXPECT_GT(info.length, 64u);  // the size it needed
  EXPECT_EQ(info.type, VopType::P);
  for (uint8_t b : out) ASSERT_EQ(b, 0x77) << "nothing written";

  // The refused picture still counted: the I-VOP comes at picture 5.
  EXPECT_EQ(Encode(enc, pic, 3, 8).types, "PPIPPPPI");
}

// After Reset the headers are unchanged, and the pattern restarts from the next picture. The 7
// VOPs before and 32 after decode as one stream with no errors.
TEST(CodecMpeg4Encoder, ResetMakesTheNextPictureAnIVopAndRestartsThePattern) {
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(384, 288, 29.97, 30)), CodecStatus::Ok);
  const Bytes headers = Headers(enc);
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  // Seven pictures stop mid-period, so an I-VOP right after Reset can only come from the restart.
  EncodedRun before = Encode(enc, pic, 0, 7);
  ASSERT_EQ(enc.Reset(), CodecStatus::Ok);
  EXPECT_EQ(Headers(enc), headers);
  // The 32 pictures from index 7 onward must follow ExpectedPattern(32, 30), with I-VOPs at 0 and
  // 30 of the new count.
  EncodedRun after = Encode(enc, pic, 7, 32);
  EXPECT_EQ(after.types, ExpectedPattern(32, 30));

  // Before and after the reset decode as one stream.
  std::vector<Bytes> all = before.vops;
  all.insert(all.end(), after.vops.begin(), after.vops.end());
  const codectest::DecodedVideo dec = codectest::DecodeMpeg4(headers, all);
  EXPECT_EQ(dec.errors, 0);
  EXPECT_EQ(dec.pictures.size(), all.size());
}

TEST(CodecMpeg4Encoder, AForcedIntraPictureLeavesTheRegularPatternInPlace) {
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(384, 288, 25, 25)), CodecStatus::Ok);
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  std::string types = Encode(enc, pic, 0, 10).types;
  // Only position 10 turns to I. The regular I-VOPs at 25 and 50 still arrive, so a forced I-VOP
  // does not restart the period.
  enc.ForceIntraNext();
  types += Encode(enc, pic, 10, 41).types;
  std::string expected = ExpectedPattern(51, 25);
  expected[10] = 'I';
  EXPECT_EQ(types, expected);
}

TEST(CodecMpeg4Encoder, SetParamsAppliesANewBitRateOrFrameRateOnly) {
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(384, 288, 29.97, 30, 1048576)), CodecStatus::Ok);
  const Bytes headers2997 = Headers(enc);
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  Encode(enc, pic, 0, 4);

  // Neither changed (a new size alone is not applied): failure.
  EXPECT_EQ(enc.SetParams(Params(512, 288, 29.97, 30, 1048576)), CodecStatus::NothingChanged);
  Mpeg4EncoderParams got;
  ASSERT_EQ(enc.GetParams(&got), CodecStatus::Ok);
  EXPECT_EQ(got.width, 384);
  EXPECT_EQ(Encode(enc, pic, 4, 1).types, "P");

  // A new bit rate is applied with unchanged headers. As the expected "IP" shows, the next picture
  // becomes an I-VOP.
  ASSERT_EQ(enc.SetParams(Params(384, 288, 29.97, 30, 2000000)), CodecStatus::Ok);
  ASSERT_EQ(enc.GetParams(&got), CodecStatus::Ok);
  EXPECT_EQ(got.bitRate, 2000000);
  EXPECT_EQ(Headers(enc), headers2997);  // the bit rate is not in the headers
  EXPECT_EQ(Encode(enc, pic, 5, 2).types, "IP");

  // A new frame rate changes the time base to resolution 25 and so changes the headers. The
  // following VOPs decode without errors with the new headers.
  ASSERT_EQ(enc.SetParams(Params(384, 288, 25.0, 30, 2000000)), CodecStatus::Ok);
  ASSERT_EQ(enc.GetParams(&got), CodecStatus::Ok);
  EXPECT_EQ(got.timeBase.resolution, 25);
  const Bytes headers25 = Headers(enc);
  EXPECT_NE(headers25, headers2997);
  const EncodedRun run = Encode(enc, pic, 7, 3);
  const codectest::DecodedVideo dec = codectest::DecodeMpeg4(headers25, run.vops);
  EXPECT_EQ(dec.errors, 0);
  EXPECT_EQ(dec.timeResolution, 25);

  // A negative frame rate is refused, and the previous rate of 25 is kept.
  EXPECT_EQ(enc.SetParams(Params(384, 288, -1.0, 30, 2000000)), CodecStatus::InvalidArgument);
  ASSERT_EQ(enc.GetParams(&got), CodecStatus::Ok);
  EXPECT_EQ(got.frameRate, 25.0);
}

// Returns the total bytes of 100 moving 384 x 288 pictures at 25 per second with distance 25,
// using a fresh encoder on each call.
size_t TotalBytes(int bitRate) {
  CMpeg4Encoder enc;
  EXPECT_EQ(enc.Init(Params(384, 288, 25, 25, bitRate)), CodecStatus::Ok);
  CPlanarPicture pic;
  EXPECT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  size_t total = 0;
  for (const Bytes& v : Encode(enc, pic, 0, 100).vops) total += v.size();
  return total;
}

TEST(CodecMpeg4Encoder, RateControlFollowsTheBitRate) {
  // 100 pictures at 25 per second: 4 seconds.
  const size_t low = TotalBytes(450000);
  const size_t high = TotalBytes(900000);
  // Doubling the bit rate must give more than 1.6 times the bytes. Each total x 8 / 4 seconds must
  // fall within 20% of its target, for example 360000 to 540000 bits/s for 450000.
  EXPECT_GT(high, low * 16 / 10);
  EXPECT_NEAR(static_cast<double>(low) * 8 / 4, 450000, 450000 * 0.2);
  EXPECT_NEAR(static_cast<double>(high) * 8 / 4, 900000, 900000 * 0.2);
}

TEST(CodecMpeg4Encoder, SceneChangeQueryCountsIntraMacroblocksOfTheLastPVop) {
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(384, 288, 25, 25)), CodecStatus::Ok);
  // 384 / 16 x 288 / 16 = 24 x 18 = 432 macroblocks, and the I-VOP codes all 432 as intra.
  EXPECT_EQ(enc.MacroblocksPerPicture(), 24 * 18);
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  Bytes out(kOutCapacity);
  Mpeg4PictureInfo info;

  codectest::FillMoving(pic, 0);
  ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
  EXPECT_EQ(info.type, VopType::I);
  EXPECT_EQ(info.intraMacroblocks, 432);
  EXPECT_FALSE(enc.IsSceneChange()) << "an I-VOP does not answer the query";

  // Smoothly moving content predicts well, so none of the P-VOPs for pictures 1 to 9 reports a
  // scene change.
  for (int i = 1; i < 10; ++i) {
    codectest::FillMoving(pic, i);
    ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
    ASSERT_EQ(info.type, VopType::P);
    EXPECT_FALSE(enc.IsSceneChange()) << "picture " << i << ": " << info.intraMacroblocks;
  }

  // A cut to unrelated content: most macroblocks cannot be predicted.
  codectest::FillNoise(pic, 1);
  ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
  ASSERT_EQ(info.type, VopType::P) << "the encoder does not insert I-VOPs on its own";
  // The cut must exceed kSceneChangeIntraMacroblocks, and LastPredictedIntraMacroblocks must hold
  // the same count EncodePicture returned.
  EXPECT_GT(info.intraMacroblocks, CMpeg4Encoder::kSceneChangeIntraMacroblocks);
  EXPECT_EQ(enc.LastPredictedIntraMacroblocks(), info.intraMacroblocks);
  EXPECT_TRUE(enc.IsSceneChange());

  // The same content again predicts well: the scene has settled.
  ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
  EXPECT_FALSE(enc.IsSceneChange()) << info.intraMacroblocks;

  // Reset clears the stored intra count to 0.
  ASSERT_EQ(enc.Reset(), CodecStatus::Ok);
  EXPECT_EQ(enc.LastPredictedIntraMacroblocks(), 0);
}

TEST(CodecMpeg4Encoder, SceneChangeThresholdIsAnAbsoluteCount) {
  // 64 x 48 has 12 macroblocks: even a complete cut stays below 76.
  CMpeg4Encoder enc;
  ASSERT_EQ(enc.Init(Params(64, 48, 25, 25)), CodecStatus::Ok);
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(64, 48), CodecStatus::Ok);
  Encode(enc, pic, 0, 3);
  codectest::FillNoise(pic, 7);
  Bytes out(kOutCapacity);
  Mpeg4PictureInfo info;
  ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
  EXPECT_EQ(info.type, VopType::P);
  // The intra count lies between 1 and all 12 macroblocks, yet no scene change is reported.
  EXPECT_GT(info.intraMacroblocks, 0);
  EXPECT_LE(info.intraMacroblocks, 12);
  EXPECT_FALSE(enc.IsSceneChange());
}

}  // namespace
