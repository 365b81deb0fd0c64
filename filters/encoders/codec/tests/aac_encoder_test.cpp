// The AAC-LC encoder, checked by decoding its access units with libavcodec.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/aac_encoder.h"
#include "decode_util.h"

using namespace vlx::codec;
using codectest::Bytes;

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = CAacEncoder::kFramesPerAccessUnit;

// Interleaved 16-bit PCM: track t plays `signal(t, n)` (-1..1) at sample n.
template <typename Signal>
std::vector<int16_t> Pcm(int tracks, long firstSample, Signal signal) {
  std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * tracks);
  for (int i = 0; i < kFrames; ++i) {
    for (int t = 0; t < tracks; ++t) {
      pcm[static_cast<size_t>(i) * tracks + t] = static_cast<int16_t>(std::lround(32767 * signal(t, firstSample + i)));
    }
  }
  return pcm;
}

template <typename Signal>
// Encodes `calls` access units of input from a fresh encoder; the units that
// come out (one fewer: the first call only primes the look-ahead).
std::vector<Bytes> EncodeUnits(CAacEncoder& enc, int tracks, int calls, Signal signal) {
  std::vector<Bytes> out;
  for (int u = 0; u < calls; ++u) {
    const std::vector<int16_t> pcm = Pcm(tracks, static_cast<long>(u) * kFrames, signal);
    Bytes au(16384);
    size_t len = 0;
    const CodecStatus expected = u < CAacEncoder::kOutputLagUnits ? CodecStatus::NoOutput : CodecStatus::Ok;
    EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), &len), expected) << "call " << u;
    if (expected != CodecStatus::Ok) continue;
    au.resize(len);
    out.push_back(std::move(au));
  }
  return out;
}

double Sine(double freq, long n, double amp = 0.4) { return amp * std::sin(2 * M_PI * freq * n / kRate); }

Bytes ConfigOf(const CAacEncoder& enc) {
  std::array<uint8_t, 2> asc{};
  EXPECT_EQ(enc.GetAudioSpecificConfig(&asc), CodecStatus::Ok);
  return Bytes(asc.begin(), asc.end());
}

TEST(CodecAacAudioSpecificConfig, BytesForEachTrackCount) {
  struct Case {
    int tracks, rate;
    uint8_t b0, b1;
  } cases[] = {{1, 48000, 0x11, 0x88}, {2, 48000, 0x11, 0x90}, {3, 48000, 0x11, 0x98}, {4, 48000, 0x11, 0xA0},
               {5, 48000, 0x11, 0xA8}, {6, 48000, 0x11, 0xB0}, {7, 48000, 0x11, 0xB8}, {8, 48000, 0x11, 0xB8},
               {2, 44100, 0x12, 0x10}, {1, 96000, 0x10, 0x08}};
  for (const Case& c : cases) {
    std::array<uint8_t, 2> asc{};
    ASSERT_EQ(AacLcAudioSpecificConfig(c.tracks, c.rate, &asc), CodecStatus::Ok) << c.tracks;
    EXPECT_EQ(asc[0], c.b0) << c.tracks << " tracks at " << c.rate;
    EXPECT_EQ(asc[1], c.b1) << c.tracks << " tracks at " << c.rate;
  }
  std::array<uint8_t, 2> asc{};
  EXPECT_EQ(AacLcAudioSpecificConfig(0, 48000, &asc), CodecStatus::InvalidArgument);
  EXPECT_EQ(AacLcAudioSpecificConfig(9, 48000, &asc), CodecStatus::InvalidArgument);
  EXPECT_EQ(AacLcAudioSpecificConfig(2, 47999, &asc), CodecStatus::InvalidArgument);
  EXPECT_EQ(AacLcAudioSpecificConfig(2, 48000, nullptr), CodecStatus::InvalidArgument);
}

TEST(CodecAacEncoder, TwoTracksComeBackEachInItsOwnChannel) {
  CAacEncoder enc;
  ASSERT_EQ(enc.Init({2, kRate, 2 * 65536}), CodecStatus::Ok);
  const auto units = EncodeUnits(enc, 2, 60, [](int t, long n) { return Sine(t == 0 ? 1000 : 3000, n); });
  const codectest::DecodedAudio dec = codectest::DecodeAac(ConfigOf(enc), units);
  ASSERT_TRUE(dec.opened);
  EXPECT_EQ(dec.errors, 0);
  ASSERT_EQ(dec.channels, 2);
  EXPECT_EQ(dec.sampleRate, kRate);
  const size_t start = 10 * kFrames, count = 40 * kFrames;
  const auto& left = dec.samples[0];
  const auto& right = dec.samples[1];
  const double l1 = codectest::TonePower(left, start, count, 1000, kRate);
  const double l3 = codectest::TonePower(left, start, count, 3000, kRate);
  const double r1 = codectest::TonePower(right, start, count, 1000, kRate);
  const double r3 = codectest::TonePower(right, start, count, 3000, kRate);
  EXPECT_NEAR(l1, 0.04, 0.01);  // (0.4 / 2)^2: the tone at its level
  EXPECT_NEAR(r3, 0.04, 0.01);
  EXPECT_LT(l3, l1 * 1e-4) << "3 kHz leaked into channel 0";
  EXPECT_LT(r1, r3 * 1e-4) << "1 kHz leaked into channel 1";
}

class CodecAacTracks : public ::testing::TestWithParam<int> {};

TEST_P(CodecAacTracks, EveryTrackComesBackInItsDecodedChannelAlone) {
  const int tracks = GetParam();
  AacTrackLayout layout;
  ASSERT_EQ(AacDescribeTracks(tracks, &layout), CodecStatus::Ok);
  // A tone of its own per track; the track coded as the low-frequency
  // element gets one that element can carry.
  auto freq = [&](int t) { return layout.decodedChannelOfTrack[t] == layout.lowFrequencyChannel ? 60.0 : 500.0 + 700.0 * t; };

  CAacEncoder enc;
  ASSERT_EQ(enc.Init({tracks, kRate, tracks * 65536}), CodecStatus::Ok);
  std::array<uint8_t, 2> expected{};
  ASSERT_EQ(AacLcAudioSpecificConfig(tracks, kRate, &expected), CodecStatus::Ok);
  EXPECT_EQ(ConfigOf(enc), Bytes(expected.begin(), expected.end()));

  const auto units = EncodeUnits(enc, tracks, 40, [&](int t, long n) { return Sine(freq(t), n, 0.3); });
  const codectest::DecodedAudio dec = codectest::DecodeAac(ConfigOf(enc), units);
  ASSERT_TRUE(dec.opened);
  EXPECT_EQ(dec.errors, 0);
  ASSERT_EQ(dec.channels, layout.codedChannels);
  const size_t start = 8 * kFrames, count = 28 * kFrames;
  for (int t = 0; t < tracks; ++t) {
    const int ch = layout.decodedChannelOfTrack[t];
    const double own = codectest::TonePower(dec.samples[ch], start, count, freq(t), kRate);
    EXPECT_GT(own, 0.015) << "track " << t << " in channel " << ch;
    for (int o = 0; o < tracks; ++o) {
      if (o == t) continue;
      const double other = codectest::TonePower(dec.samples[ch], start, count, freq(o), kRate);
      EXPECT_LT(other, own * 1e-3) << "track " << o << " leaked into channel " << ch;
    }
  }
  if (tracks == 7) {
    // The padding channel stays silent.
    double energy = 0;
    for (float v : dec.samples[layout.lowFrequencyChannel]) energy += v * v;
    EXPECT_LT(energy, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, CodecAacTracks, ::testing::Range(1, 9));

// Nothing goes ahead of the input: the only delay is the encoder's own
// priming of one access unit, and the units come out one call late.
TEST(CodecAacEncoder, OneAccessUnitPerCallAfterTheFirstWithOnlyThePrimingDelay) {
  CAacEncoder enc;
  ASSERT_EQ(enc.Init({2, kRate, 131072}), CodecStatus::Ok);
  // A chirp burst on track 0 from sample 5000 to 25000; silence elsewhere.
  auto burst = [](int t, long n) {
    if (t != 0 || n < 5000 || n >= 25000) return 0.0;
    const double s = (n - 5000) / static_cast<double>(kRate);
    return 0.4 * std::sin(2 * M_PI * (200 * s + 0.5 * 18000 * s * s));
  };
  const int calls = 40;
  const auto units = EncodeUnits(enc, 2, calls, burst);
  ASSERT_EQ(units.size(), static_cast<size_t>(calls - 1));
  for (const Bytes& u : units) EXPECT_FALSE(u.empty());
  const codectest::DecodedAudio dec = codectest::DecodeAac(ConfigOf(enc), units);
  ASSERT_EQ(dec.samples.size(), 2u);
  ASSERT_EQ(dec.samples[0].size(), static_cast<size_t>(calls - 1) * kFrames);
  EXPECT_EQ(CAacEncoder::kDelayFrames, 1024);

  // The decoded burst lines up with the input at exactly kDelayFrames.
  int bestLag = -1;
  double best = 0;
  for (int lag = 0; lag <= 4096; ++lag) {
    double c = 0;
    for (long n = 5000; n < 25000; n += 3) {
      if (n + lag < static_cast<long>(dec.samples[0].size())) c += burst(0, n) * dec.samples[0][n + lag];
    }
    if (c > best) best = c, bestLag = lag;
  }
  EXPECT_EQ(bestLag, CAacEncoder::kDelayFrames);
}

// At the end of a stream the look-ahead is drained: the units still held come
// out, so the audio of the last call decodes in full, at the stated delay.
TEST(CodecAacEncoder, FlushGivesTheHeldUnitsWithTheLastCallsAudio) {
  CAacEncoder enc;
  ASSERT_EQ(enc.Init({1, kRate, 65536}), CodecStatus::Ok);
  const int calls = 12;
  // Silence, then a tone in the last call only.
  auto lastCallTone = [](int, long n) { return n >= (calls - 1) * kFrames ? Sine(1000, n) : 0.0; };
  std::vector<Bytes> units = EncodeUnits(enc, 1, calls, lastCallTone);
  ASSERT_EQ(units.size(), static_cast<size_t>(calls - CAacEncoder::kOutputLagUnits));
  for (;;) {
    Bytes au(16384);
    size_t len = 0;
    const CodecStatus s = enc.Flush(au.data(), au.size(), &len);
    if (s == CodecStatus::NoOutput) break;
    ASSERT_EQ(s, CodecStatus::Ok);
    ASSERT_LT(units.size(), static_cast<size_t>(calls + 8)) << "the flush never ends";
    au.resize(len);
    units.push_back(std::move(au));
  }
  // Every input sample plus the priming delay, in whole units.
  EXPECT_EQ(units.size(), static_cast<size_t>(calls + CAacEncoder::kOutputLagUnits));
  const std::vector<int16_t> pcm(kFrames, 0);
  Bytes au(16384);
  size_t len = 0;
  EXPECT_NE(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), &len), CodecStatus::Ok)
      << "a flushed stream takes no more input";

  const codectest::DecodedAudio dec = codectest::DecodeAac(ConfigOf(enc), units);
  ASSERT_EQ(dec.samples.size(), 1u);
  const long from = (calls - 1) * kFrames + CAacEncoder::kDelayFrames;
  ASSERT_GE(static_cast<long>(dec.samples[0].size()), from + kFrames);
  double energy = 0;
  double expected = 0;
  for (long n = from + 64; n < from + kFrames - 64; ++n) {
    energy += dec.samples[0][n] * dec.samples[0][n];
    expected += Sine(1000, n - CAacEncoder::kDelayFrames) * Sine(1000, n - CAacEncoder::kDelayFrames);
  }
  EXPECT_GT(energy, 0.5 * expected) << "the last call's tone is missing";
}

TEST(CodecAacEncoder, RefusesBadSettingsAndInput) {
  CAacEncoder enc;
  const std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * 2);
  Bytes au(16384);
  size_t len = 7;
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), &len), CodecStatus::NotInitialized);
  EXPECT_EQ(len, 0u);
  AacEncoderSettings got;
  EXPECT_EQ(enc.GetSettings(&got), CodecStatus::NotInitialized);

  const AacEncoderSettings bad[] = {{0, kRate, 65536},  {9, kRate, 65536},      {2, 47999, 131072},
                                    {2, kRate, 0},      {2, kRate, 2 * 288001}, {1, kRate, -5}};
  for (const auto& s : bad) EXPECT_EQ(enc.Init(s), CodecStatus::InvalidArgument) << s.channels << " " << s.bitRate;
  EXPECT_FALSE(enc.IsOpen());

  ASSERT_EQ(enc.Init({2, kRate, 131072}), CodecStatus::Ok);
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames - 1, au.data(), au.size(), &len), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeAccessUnit(nullptr, kFrames, au.data(), au.size(), &len), CodecStatus::InvalidArgument);
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), nullptr), CodecStatus::InvalidArgument);

  // A unit larger than the buffer: refused, its size reported, nothing written.
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), &len), CodecStatus::NoOutput);
  EXPECT_EQ(len, 0u);
  Bytes tiny(2, 0x3C);
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, tiny.data(), tiny.size(), &len), CodecStatus::OutputTooSmall);
  EXPECT_GT(len, tiny.size());
  EXPECT_EQ(tiny[0], 0x3C);
  EXPECT_EQ(tiny[1], 0x3C);
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), &len), CodecStatus::Ok);
}

TEST(CodecAacEncoder, CloseAndRecreate) {
  CAacEncoder enc;
  ASSERT_EQ(enc.Init({2, kRate, 131072}), CodecStatus::Ok);
  EncodeUnits(enc, 2, 5, [](int, long n) { return Sine(440, n); });
  EXPECT_EQ(enc.Close(), CodecStatus::Ok);
  EXPECT_FALSE(enc.IsOpen());
  const std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * 2);
  Bytes au(16384);
  size_t len = 0;
  EXPECT_EQ(enc.EncodeAccessUnit(pcm.data(), kFrames, au.data(), au.size(), &len), CodecStatus::NotInitialized);

  // Re-created, with other settings, it starts a stream of its own.
  ASSERT_EQ(enc.Init({1, kRate, 65536}), CodecStatus::Ok);
  AacEncoderSettings got;
  ASSERT_EQ(enc.GetSettings(&got), CodecStatus::Ok);
  EXPECT_EQ(got.channels, 1);
  const auto units = EncodeUnits(enc, 1, 20, [](int, long n) { return Sine(2000, n); });
  const codectest::DecodedAudio dec = codectest::DecodeAac(ConfigOf(enc), units);
  EXPECT_EQ(dec.errors, 0);
  ASSERT_EQ(dec.channels, 1);
  EXPECT_GT(codectest::TonePower(dec.samples[0], 6 * kFrames, 12 * kFrames, 2000, kRate), 0.03);

  // Re-initialising an open encoder replaces it the same way.
  ASSERT_EQ(enc.Init({2, kRate, 131072}), CodecStatus::Ok);
  const std::vector<int16_t> stereo(kFrames * 2);
  EXPECT_EQ(enc.EncodeAccessUnit(stereo.data(), kFrames, au.data(), au.size(), &len), CodecStatus::NoOutput);
  EXPECT_EQ(enc.EncodeAccessUnit(stereo.data(), kFrames, au.data(), au.size(), &len), CodecStatus::Ok);
  EXPECT_GT(len, 0u);
}

TEST(CodecAacEncoder, TwoEncodersStayIndependent) {
  CAacEncoder a, b;
  ASSERT_EQ(a.Init({1, kRate, 65536}), CodecStatus::Ok);
  ASSERT_EQ(b.Init({1, kRate, 65536}), CodecStatus::Ok);
  std::vector<Bytes> ua, ub;
  for (int u = 0; u < 20; ++u) {
    auto pa = Pcm(1, u * static_cast<long>(kFrames), [](int, long n) { return Sine(1000, n); });
    auto pb = Pcm(1, u * static_cast<long>(kFrames), [](int, long n) { return Sine(3000, n); });
    Bytes x(16384), y(16384);
    size_t lx = 0, ly = 0;
    const CodecStatus expected = u == 0 ? CodecStatus::NoOutput : CodecStatus::Ok;
    ASSERT_EQ(a.EncodeAccessUnit(pa.data(), kFrames, x.data(), x.size(), &lx), expected);
    ASSERT_EQ(b.EncodeAccessUnit(pb.data(), kFrames, y.data(), y.size(), &ly), expected);
    if (u == 0) continue;
    x.resize(lx), y.resize(ly);
    ua.push_back(x), ub.push_back(y);
  }
  const auto da = codectest::DecodeAac(ConfigOf(a), ua);
  const auto db = codectest::DecodeAac(ConfigOf(b), ub);
  ASSERT_EQ(da.channels, 1);
  ASSERT_EQ(db.channels, 1);
  const double a1 = codectest::TonePower(da.samples[0], 6 * kFrames, 12 * kFrames, 1000, kRate);
  const double a3 = codectest::TonePower(da.samples[0], 6 * kFrames, 12 * kFrames, 3000, kRate);
  const double b3 = codectest::TonePower(db.samples[0], 6 * kFrames, 12 * kFrames, 3000, kRate);
  EXPECT_GT(a1, 0.03);
  EXPECT_GT(b3, 0.03);
  EXPECT_LT(a3, a1 * 1e-4);
}

}  // namespace
