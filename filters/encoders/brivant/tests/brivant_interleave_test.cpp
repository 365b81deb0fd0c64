// The input side of the AAC encoder filter, seen through a recording stand-in
// encoder: where the audio lands in the encoded time line, how tracks are
// interleaved, lined up and converted, how gaps are filled, which samples are
// dropped, and how end of stream ends the run.
#include <gtest/gtest.h>

#include "BrivantRig.h"

namespace {

using namespace brivanttest;
using sourcetest::Log;

constexpr int64_t kLead = 2112;  // silent frames before the first input sample

TEST_F(ComTest, TwoSilentUnitsLeadAndAudioStartsAt2112) {
  Rig rig;
  rig.Build({});
  rig.Run();
  // Five 59.94-Hz frame packets: 8010 samples complete 2 + (64 + 8010) / 1024 = 9 slots.
  const size_t sizes[] = {1602, 1602, 1602, 1602, 1602};
  for (uint32_t i = 0; i < 5; ++i) rig.SendSet(i, sizes[i]);
  const auto samples = rig.WaitSamples(9);

  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].mediaStart, static_cast<LONGLONG>(i));
    EXPECT_EQ(samples[i].mediaStop, static_cast<LONGLONG>(i + 1));
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 213333);
    EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 213333);
    EXPECT_EQ(samples[i].data.size(), 100u);
    EXPECT_FALSE(samples[i].sync);
  }
  const auto calls = rig.log->Calls();
  ASSERT_GE(calls.size(), 3u);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(std::count(calls[c].pcm.begin(), calls[c].pcm.end(), 0), 1024) << "unit " << c << " is not silence";
  }
  const auto t = rig.Rebuild(samples);
  for (int64_t f = 0; f < kLead; ++f) ASSERT_EQ(t.At(f, 0), 0) << "frame " << f;
  for (int64_t k = 0; kLead + k < t.Frames(); ++k) ASSERT_EQ(t.At(kLead + k, 0), Rig::Value(0, k)) << "sample " << k;

  const auto inits = rig.log->Inits();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].channels, 1);
  EXPECT_EQ(inits[0].sampleRate, 48000);
  EXPECT_EQ(inits[0].bitsPerSample, 16);
  EXPECT_EQ(inits[0].inputBitRate, 48000 * 16);
  EXPECT_EQ(inits[0].outputBitRate, 65536);
  EXPECT_EQ(inits[0].objectType, 2);
  EXPECT_EQ(inits[0].stereoMode, brivant::StereoMode::Mono);
}

TEST_F(ComTest, TracksInterleaveInTrackOrderAndAreCodedIndependently) {
  Rig rig;
  Rig::Options o;
  o.tracks = 3;
  o.configure = [](IBrivantConfig* c) { EXPECT_EQ(c->ConfigBitRate(96000), S_OK); };
  rig.Build(o);
  rig.Run();
  for (uint32_t i = 0; i < 4; ++i) rig.SendSet(i, 1920);
  const auto samples = rig.WaitSamples(2 + (64 + 4 * 1920) / 1024);
  const auto t = rig.Rebuild(samples);
  for (int64_t k = 0; kLead + k < t.Frames(); ++k) {
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(t.At(kLead + k, ch), Rig::Value(ch, k)) << k << "/" << ch;
  }
  const auto inits = rig.log->Inits();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].channels, 3);
  EXPECT_EQ(inits[0].outputBitRate, 3 * 96000);
  EXPECT_EQ(inits[0].stereoMode, brivant::StereoMode::Independent);
}

TEST_F(ComTest, TwentyFourBitSamplesKeepTheirUpperSixteenBits) {
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  o.bits = 24;
  rig.Build(o);
  Log log;
  rig.Run();
  // Track 0: the bytes 0x12 0x34 0x56 in memory (sample 0x563412) -> 0x5634.
  // Track 1: 16-bit from the second packet on, announced by the sample's type.
  const size_t frames = 1920;
  std::vector<BYTE> t0;
  for (size_t i = 0; i < frames; ++i) t0.insert(t0.end(), {0x12, 0x34, 0x56});
  std::vector<BYTE> t1a;
  for (size_t i = 0; i < frames; ++i) t1a.insert(t1a.end(), {0xFF, static_cast<BYTE>(i & 0xFF), 0x80});
  CPcmTestSource::Packet p;
  for (uint32_t idx = 0; idx < 3; ++idx) {
    p.mediaIndex = idx;
    p.times = std::make_pair(REFERENCE_TIME{idx} * 400000, REFERENCE_TIME{idx + 1} * 400000);
    p.bytes = t0;
    p.attachBits = 0;
    ASSERT_EQ(rig.source->Send(0, p), S_OK);
    if (idx == 0) {
      p.bytes = t1a;
    } else {
      p.bytes = Pcm16Constant(-1234, frames);
      p.attachBits = idx == 1 ? 16 : 0;
    }
    ASSERT_EQ(rig.source->Send(1, p), S_OK);
  }
  const auto samples = rig.WaitSamples(2 + (64 + 3 * frames) / 1024);
  const auto t = rig.Rebuild(samples);
  for (int64_t k = 0; kLead + k < t.Frames(); ++k) {
    ASSERT_EQ(static_cast<uint16_t>(t.At(kLead + k, 0)), 0x5634u) << k;
    const uint16_t expected1 = k < static_cast<int64_t>(frames)
                                   ? static_cast<uint16_t>(0x8000u | ((static_cast<unsigned>(k) & 0xFF)))
                                   : static_cast<uint16_t>(-1234);
    ASSERT_EQ(static_cast<uint16_t>(t.At(kLead + k, 1)), expected1) << k;
  }
  EXPECT_EQ(log.Count(L"Input audio format changed. Old bitsPerSample=24, new bitsPerSample=16"), 1u) << log.Dump();
}

// Gap of 7 indices between the first and second packet, in every family of
// packet sizes: the silence stands for the missing packets exactly.
struct GapCase {
  bool standard60;
  size_t packetFrames;
  int64_t silent;
};

class GapTest : public ComTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapTest, MissingPacketsBecomeTheirSilence) {
  const GapCase c = GetParam();
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  o.configure = [&](IBrivantConfig* cfg) { EXPECT_EQ(cfg->ConfigStandard(c.standard60 ? TRUE : FALSE), S_OK); };
  rig.Build(o);
  Log log;
  rig.Run();
  const size_t n = c.packetFrames;
  rig.SendRamp(0, 0, 0, n);
  rig.SendRamp(1, 0, 0, n);
  // Index 8 after index 0; its audio continues the ramp at stream sample n.
  for (uint32_t idx = 8; idx < 8 + 12; ++idx) {
    const int64_t first = static_cast<int64_t>(n) * (idx - 7);
    rig.SendRamp(0, idx, first, n);
    rig.SendRamp(1, idx, first, n);
  }
  const int64_t total = kLead + 13 * static_cast<int64_t>(n) + c.silent;
  ASSERT_TRUE(WaitUntil([&] {
    const auto s = rig.sink->Samples();
    return !s.empty() && s.back().mediaStart == total / 1024 - 1;
  }));
  const auto t = rig.Rebuild(rig.sink->Samples());
  for (int ch = 0; ch < 2; ++ch) {
    for (int64_t k = 0; k < static_cast<int64_t>(n); ++k) ASSERT_EQ(t.At(kLead + k, ch), Rig::Value(ch, k));
    for (int64_t s = 0; s < c.silent; ++s) ASSERT_EQ(t.At(kLead + n + s, ch), 0) << "silent sample " << s;
    const int64_t resume = kLead + static_cast<int64_t>(n) + c.silent;
    for (int64_t k = 0; resume + k < t.Frames(); ++k) {
      ASSERT_EQ(t.At(resume + k, ch), Rig::Value(ch, static_cast<int64_t>(n) + k)) << "after the gap, " << k;
    }
  }
  // Whole units of silence are not encoded: their numbers are skipped.
  int64_t absent = 0;
  for (bool p : t.present) absent += p ? 0 : 1;
  EXPECT_GE(absent, c.silent / 1024 - 1);
  EXPECT_EQ(log.Count(L"AACEnc Hole happened"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, GapTest,
                         ::testing::Values(GapCase{true, 1602, 8008 + 2 * 1602}, GapCase{true, 800, 4004 + 1600},
                                           GapCase{false, 1920, 13440}, GapCase{false, 960, 6720}));

TEST_F(ComTest, HoursLongGapKeepsExactTimesIn64Bits) {
  Rig rig;
  Rig::Options o;
  o.configure = [](IBrivantConfig* c) { c->ConfigStandard(FALSE); };
  rig.Build(o);
  rig.Run();
  // 3,000,000 missing 25-Hz packets: 5.76e9 samples, past 32 bits.
  const uint32_t resume = 3000001;
  rig.SendRamp(0, 0, 0, 1920);
  for (uint32_t i = 0; i < 3; ++i) rig.SendRamp(0, resume + i, 1920 + 1920 * i, 1920);
  const int64_t silent = int64_t{3000000} * 1920;
  const int64_t resumeFrame = kLead + 1920 + silent;
  const int64_t lastUnit = (resumeFrame + 3 * 1920) / 1024 - 1;
  ASSERT_TRUE(
      WaitUntil([&] { return !rig.sink->Samples().empty() && rig.sink->Samples().back().mediaStart == lastUnit; }));
  const auto samples = rig.sink->Samples();
  const auto calls = rig.log->Calls();
  const ReceivedSample& last = samples.back();
  EXPECT_EQ(last.start, lastUnit * 213333);
  EXPECT_EQ(last.stop, (lastUnit + 1) * 213333);
  // The unit holding the first resumed sample has it at the right frame.
  const int64_t unit = resumeFrame / 1024;
  auto it = std::find_if(samples.begin(), samples.end(), [&](const ReceivedSample& s) { return s.mediaStart == unit; });
  ASSERT_NE(it, samples.end());
  EXPECT_EQ(it->start, unit * 213333);
  const auto& pcm = calls.at(CallOf(*it)).pcm;
  const int64_t f = resumeFrame % 1024;
  if (f > 0) {
    EXPECT_EQ(pcm[static_cast<size_t>(f - 1)], 0);
  }
  EXPECT_EQ(pcm[static_cast<size_t>(f)], Rig::Value(0, 1920));
}

TEST_F(ComTest, IndexGoingBackwardsIsLoggedAndCountsAsNoGap) {
  Rig rig;
  rig.Build({});
  Log log;
  rig.Run();
  rig.SendRamp(0, 10, 0, 1920);
  rig.SendRamp(0, 5, 1920, 1920);  // backwards
  rig.SendRamp(0, 6, 3840, 1920);
  const auto samples = rig.WaitSamples(2 + (64 + 3 * 1920) / 1024);
  const auto t = rig.Rebuild(samples);
  for (int64_t k = 0; kLead + k < t.Frames(); ++k) ASSERT_EQ(t.At(kLead + k, 0), Rig::Value(0, k)) << k;
  EXPECT_EQ(log.Count(L"Audio gap happened, but the gap is a negative value, reset it to 0"), 1u) << log.Dump();
}

TEST_F(ComTest, TracksStartingAtDifferentIndicesAreLinedUp) {
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  rig.Build(o);
  Log log;
  rig.Run();
  // Track 0 has indices 10, 11, 12; track 1 starts at 11. Packet 10 of
  // track 0 is older than track 1's first packet and goes.
  rig.SendRamp(0, 10, -1000000, 1920);
  rig.SendRamp(0, 11, 0, 1920);
  rig.SendRamp(0, 12, 1920, 1920);
  rig.SendRamp(1, 11, 0, 1920);
  rig.SendRamp(1, 12, 1920, 1920);
  const auto samples = rig.WaitSamples(2 + (64 + 2 * 1920) / 1024);
  const auto t = rig.Rebuild(samples);
  for (int64_t k = 0; kLead + k < t.Frames(); ++k) {
    ASSERT_EQ(t.At(kLead + k, 0), Rig::Value(0, k)) << k;
    ASSERT_EQ(t.At(kLead + k, 1), Rig::Value(1, k)) << k;
  }
  EXPECT_EQ(log.Count(L"Hole happened"), 0u);
}

TEST_F(ComTest, RepeatedAndTimelessSamplesAreDropped) {
  Rig rig;
  rig.Build({});
  Log log;
  rig.Run();
  auto packet = [](int16_t value, std::optional<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times, LONGLONG index) {
    CPcmTestSource::Packet p;
    p.bytes = Pcm16Constant(value, 1920);
    p.times = times;
    p.mediaIndex = index;
    return p;
  };
  const auto t0 = std::make_pair(REFERENCE_TIME{0}, REFERENCE_TIME{400000});
  const auto t1 = std::make_pair(REFERENCE_TIME{400000}, REFERENCE_TIME{800000});
  // Times (0, 0) equal the pin's initial last times: a repeat.
  ASSERT_EQ(rig.source->Send(0, packet(901, std::make_pair(REFERENCE_TIME{0}, REFERENCE_TIME{0}), 0)), S_OK);
  ASSERT_EQ(rig.source->Send(0, packet(902, std::nullopt, 0)), S_OK);  // no times
  ASSERT_EQ(rig.source->Send(0, packet(100, t0, 0)), S_OK);
  ASSERT_EQ(rig.source->Send(0, packet(903, t0, 1)), S_OK);  // repeat
  ASSERT_EQ(rig.source->Send(0, packet(904, t0, 1)), S_OK);  // repeat
  ASSERT_EQ(rig.source->Send(0, packet(200, t1, 1)), S_OK);
  ASSERT_EQ(rig.source->Send(0, packet(300, std::make_pair(REFERENCE_TIME{800000}, REFERENCE_TIME{1200000}), 2)), S_OK);
  const auto samples = rig.WaitSamples(2 + (64 + 3 * 1920) / 1024);
  const auto t = rig.Rebuild(samples);
  for (int64_t k = 0; kLead + k < t.Frames(); ++k) {
    const int16_t expected = k < 1920 ? 100 : k < 3840 ? 200 : 300;
    ASSERT_EQ(t.At(kLead + k, 0), expected) << k;
  }
  EXPECT_EQ(log.Count(L"GetTime failed"), 1u);
  EXPECT_EQ(log.Count(L"Two samples have the same start/end time"), 2u) << log.Dump();
  EXPECT_EQ(log.Count(L"Timestamp changed. Started Moving again"), 2u);
  EXPECT_EQ(log.Count(L"Hole happened"), 0u);
}

TEST_F(ComTest, PoolExhaustionDropsTheSampleButNotTheEndOfStream) {
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  o.sourceBuffers = 600;
  o.sourceBufferBytes = 64;
  rig.Build(o);
  Log log;
  rig.Run();
  rig.WaitSamples(2);
  // Track 1 stays silent: the interleaver waits, and track 0's packets take
  // pool entries until all 480 are in use.
  for (uint32_t i = 0; i < 480; ++i) {
    CPcmTestSource::Packet p;
    p.bytes = Pcm16Constant(1, 16);
    p.times = std::make_pair(REFERENCE_TIME{i} * 10, REFERENCE_TIME{i} * 10 + 10);
    p.mediaIndex = i;
    ASSERT_EQ(rig.source->Send(0, p), S_OK);
  }
  EXPECT_EQ(log.Count(L"Can not create new SampleEntry"), 0u);
  CPcmTestSource::Packet p;
  p.bytes = Pcm16Constant(1, 16);
  p.times = std::make_pair(REFERENCE_TIME{4800}, REFERENCE_TIME{4810});
  p.mediaIndex = 480;
  ASSERT_EQ(rig.source->Send(0, p), S_OK);
  EXPECT_EQ(log.Count(L"C0 S0: Receive() Can not create new SampleEntry Object...Sample dropped", 2), 1u) << log.Dump();
  // The end of stream still gets through a full pool, on both tracks: the
  // run ends, once, and the last end of stream returns when it has.
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  ASSERT_EQ(rig.source->SendEndOfStream(1), S_OK);
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 1);
  EXPECT_EQ(log.Count(L"is quitting before Process thread quits"), 0u);
  EXPECT_EQ(rig.sink->Count(), 2u);  // the two silent units only
}

TEST_F(ComTest, EndOfStreamOnOneTrackEndsTheRunOnce) {
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  rig.Build(o);
  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendSet(i, 1920);
  const size_t before = 2 + (64 + 3 * 1920) / 1024;
  rig.WaitSamples(before);
  // Track 1 runs ahead; track 0 ends: track 1's packets are discarded.
  for (uint32_t i = 3; i < 6; ++i) rig.SendRamp(1, i, 0, 1920);
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(1));
  // The partly filled slot of the sets interleaved, padded with silence.
  const size_t after = before + 1;
  EXPECT_EQ(rig.sink->Count(), after);
  // The second track's end reaches a filter that has finished: nothing more.
  ASSERT_EQ(rig.source->SendEndOfStream(1), S_OK);
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  rig.Stop();
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig.sink->Count(), after);
}

TEST_F(ComTest, EndOfStreamOnEveryTrackReturnsOnceTheEncoderHasFinished) {
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  rig.Build(o);
  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendSet(i, 1920);
  rig.WaitSamples(2 + (64 + 3 * 1920) / 1024);
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  ASSERT_EQ(rig.source->SendEndOfStream(1), S_OK);
  // The last end of stream waited for the encoding thread, which delivered
  // end of stream downstream before it ended.
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 1);
}

}  // namespace
