// The registered AAC encoder filter with the real encoder: registration, and
// access units that decode (libavcodec) to the tracks that went in, each in
// its own channel, starting where the filter places the first sample.
#include <gtest/gtest.h>

#include <cmath>

#include "RealEncoderRun.h"
#include "vlx/AacTiming.h"
#include "decode_util.h"
#include "vlxtest/com.h"
#include "win/comobj.h"
#include "win/objbase.h"

namespace {

using namespace brivanttest;

class BrivantCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_BRIVANT), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

double Rms(const std::vector<float>& x, size_t start, size_t count) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = start; i < start + count && i < x.size(); ++i, ++n) sum += double{x[i]} * x[i];
  return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

TEST_F(BrivantCodecTest, RegistersAsZqAacEncoder) {
  const auto filters = vlx::com::ListRegisteredFilters();
  auto it = std::find_if(filters.begin(), filters.end(),
                         [](const vlx::com::RegisteredFilter& f) { return f.clsid == CLSID_BrivantFilter; });
  ASSERT_NE(it, filters.end());
  EXPECT_EQ(it->name, L"Zq AAC Encoder");
  EXPECT_EQ(it->merit, 0x200000u);
  ASSERT_EQ(it->pins.size(), 2u);
  EXPECT_EQ(it->pins[0].name, L"Input");
  EXPECT_FALSE(it->pins[0].output);
  EXPECT_FALSE(it->pins[0].rendered);
  ASSERT_EQ(it->pins[0].mediaTypes.size(), 1u);
  EXPECT_EQ(it->pins[0].mediaTypes[0].first, MEDIATYPE_Audio);
  EXPECT_EQ(it->pins[0].mediaTypes[0].second, MEDIASUBTYPE_PCM);
  EXPECT_EQ(it->pins[1].name, L"Audio Output");
  EXPECT_TRUE(it->pins[1].output);
  EXPECT_FALSE(it->pins[1].rendered);
  ASSERT_EQ(it->pins[1].mediaTypes.size(), 1u);
  EXPECT_EQ(it->pins[1].mediaTypes[0].first, MEDIATYPE_Audio);
  EXPECT_EQ(it->pins[1].mediaTypes[0].second, MediaSubtypeFromFourCC(0x000000FF));
}

// Decoded in order from unit 0, the units give audio at their stamps plus the
// stated encoder delay and nothing more: the filter's 2112 frames of silence,
// then the tones.
TEST_F(BrivantCodecTest, TwoTonesDecodeEachInItsOwnChannelAtTheStatedDelay) {
  // Three seconds of 25-Hz packets: 1 kHz on track 0, 3 kHz on track 1.
  const EncodedRun run = EncodeTones({1000.0, 3000.0}, 75, 1920);
  ASSERT_EQ(run.endOfStream, 1);
  ASSERT_EQ(run.format.size(), 20u);
  // Every slot that holds input (the last one padded with silence), and the
  // unit the encoder's look-ahead gives back at the end.
  const size_t input = 75 * 1920;
  const size_t expected = (2112 + input + 1023) / 1024 + 1;
  ASSERT_EQ(run.units.size(), expected);
  // Unit i is stamped i: decoded sample k of the stream belongs at time k.
  for (size_t i = 0; i < run.numbers.size(); ++i) ASSERT_EQ(run.numbers[i], static_cast<LONGLONG>(i));

  const codectest::DecodedAudio audio = codectest::DecodeAac({run.format[18], run.format[19]}, run.units);
  ASSERT_TRUE(audio.opened);
  EXPECT_EQ(audio.errors, 0);
  EXPECT_EQ(audio.sampleRate, 48000);
  ASSERT_EQ(audio.channels, 2);
  const auto& left = audio.samples[0];
  const auto& right = audio.samples[1];
  ASSERT_EQ(left.size(), expected * 1024);

  // The first sample went in at stream sample 2112 (slot 2, sample 64).
  const size_t onset = 2112 + vlx::aac::kEncoderDelaySamples;
  EXPECT_EQ(vlx::aac::kEncoderDelaySamples, 1024);
  EXPECT_GT(Rms(left, onset, 64), 0.02) << "the tone starts at its stated place";
  EXPECT_LT(Rms(left, onset - 256, 200), 0.002) << "and not before it";
  EXPECT_LT(Rms(left, 0, onset - 200), 0.002);
  EXPECT_LT(Rms(right, 0, onset - 200), 0.002);
  EXPECT_GT(Rms(left, onset + 200, 2048), 0.1);
  EXPECT_GT(Rms(right, onset + 200, 2048), 0.1);
  // The clip's last audio is there to its last sample, then silence.
  const size_t last = onset + input;
  EXPECT_GT(Rms(left, last - 2048, 2000), 0.1) << "the end of the clip is missing";
  EXPECT_GT(Rms(right, last - 2048, 2000), 0.1);
  EXPECT_LT(Rms(left, last + 200, 200), 0.01) << "nothing after the clip's end";

  const size_t start = onset + 4800;
  const size_t count = 48000;
  const double l1 = codectest::TonePower(left, start, count, 1000, 48000);
  const double l3 = codectest::TonePower(left, start, count, 3000, 48000);
  const double r1 = codectest::TonePower(right, start, count, 1000, 48000);
  const double r3 = codectest::TonePower(right, start, count, 3000, 48000);
  EXPECT_GT(l1, 0.005);
  EXPECT_GT(r3, 0.005);
  EXPECT_LT(l3, l1 / 1000) << "3 kHz leaks into channel 0";
  EXPECT_LT(r1, r3 / 1000) << "1 kHz leaks into channel 1";
}

TEST_F(BrivantCodecTest, EightTracksDecodeAsEightChannels) {
  std::vector<double> tones(8, 0.0);
  tones[0] = 1000;
  tones[1] = 3000;
  tones[7] = 2000;
  const EncodedRun run = EncodeTones(tones, 30, 1920, 48000);
  ASSERT_EQ(run.format.size(), 20u);
  EXPECT_EQ(run.format[19], 0xB8);
  const codectest::DecodedAudio audio = codectest::DecodeAac({run.format[18], run.format[19]}, run.units);
  ASSERT_TRUE(audio.opened);
  EXPECT_EQ(audio.errors, 0);
  ASSERT_EQ(audio.channels, 8);
  const size_t start = 2112 + vlx::aac::kEncoderDelaySamples + 2400;
  const size_t count = 24000;
  EXPECT_GT(codectest::TonePower(audio.samples[0], start, count, 1000, 48000), 0.005);
  EXPECT_GT(codectest::TonePower(audio.samples[1], start, count, 3000, 48000), 0.005);
  EXPECT_GT(codectest::TonePower(audio.samples[7], start, count, 2000, 48000), 0.005);
  EXPECT_LT(Rms(audio.samples[4], start, count), 0.002);
}

}  // namespace
