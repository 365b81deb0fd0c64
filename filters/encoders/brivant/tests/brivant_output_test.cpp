// The output side of the AAC encoder filter with a recording stand-in
// encoder: the raw AAC media type, the encoder's settings and its reset after
// tiny units, units dropped for want of a buffer, a slow encoder, slots still
// waiting to be encoded at end of stream, an encoder that cannot start, and
// bit-rate configuration.
#include <gtest/gtest.h>

#include <map>

#include <array>
#include <atomic>
#include <thread>

#include "BrivantRig.h"

namespace {

using namespace brivanttest;
using sourcetest::Log;

struct TypeCase {
  int tracks;
  int bitRate;
  std::array<uint8_t, 20> format;
};

class MediaTypeTest : public ComTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MediaTypeTest, FormatBlockBytes) {
  const TypeCase c = GetParam();
  Rig rig;
  Rig::Options o;
  o.tracks = c.tracks;
  o.configure = [&](IBrivantConfig* cfg) { EXPECT_EQ(cfg->ConfigBitRate(c.bitRate), S_OK); };
  Log log;
  rig.Build(o);
  // Every connected track adds a spare input pin, up to eight inputs.
  EXPECT_EQ(rig.filter->GetPinCount(), std::min(c.tracks + 1, 8) + 1);
  const CMediaType type = rig.sink->ConnectionType();
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MediaSubtypeFromFourCC(0x000000FF));
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  EXPECT_TRUE(type.bFixedSizeSamples);
  EXPECT_EQ(type.lSampleSize, 1u);
  ASSERT_EQ(type.cbFormat, 20u);
  const std::vector<uint8_t> got(type.pbFormat, type.pbFormat + 20);
  EXPECT_EQ(got, std::vector<uint8_t>(c.format.begin(), c.format.end()));
  EXPECT_EQ(log.Count(L"GetMediaType: The bitrate per track from Configuration is 0Kbits, default back to 64KBits") > 0,
            c.bitRate == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, MediaTypeTest,
    ::testing::Values(
        // wFormatTag nChannels  nSamplesPerSec          nAvgBytesPerSec          align    bits     cbSize   ASC
        TypeCase{1, 65536, {0xFF, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x00, 0x20, 0, 0, 1, 0, 16, 0, 2, 0, 0x11, 0x88}},
        TypeCase{2, 65536, {0xFF, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0x40, 0, 0, 1, 0, 16, 0, 2, 0, 0x11, 0x90}},
        TypeCase{8, 96000, {0xFF, 0, 8, 0, 0x80, 0xBB, 0, 0, 0x00, 0x77, 1, 0, 1, 0, 16, 0, 2, 0, 0x11, 0xB8}},
        // A rate of 0 counts as 65536 per track.
        TypeCase{2, 0, {0xFF, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0x40, 0, 0, 1, 0, 16, 0, 2, 0, 0x11, 0x90}}));

TEST_F(ComTest, ZeroBitRateFallsBackTo64KbitPerTrack) {
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  o.configure = [](IBrivantConfig* c) {
    EXPECT_EQ(c->ConfigBitRate(-1), E_INVALIDARG);
    EXPECT_EQ(c->ConfigBitRate(0), S_OK);
  };
  rig.Build(o);
  Log log;
  rig.Run();
  rig.WaitSamples(2);
  const auto inits = rig.log->Inits();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].outputBitRate, 2 * 65536);
  EXPECT_EQ(
      log.Count(L"C0 S0: AACEncoder: The bitrate per track from Configuration is 0Kbits, default back to 64KBits", 4),
      1u);
}

TEST_F(ComTest, BitRateChangeWhileRunningKeepsTheRunningEncoder) {
  Rig rig;
  Rig::Options o;
  o.configure = [](IBrivantConfig* c) {
    c->ConfigChanInfo(3, 1);
    c->ConfigBitRate(96000);
  };
  rig.Build(o);
  Log log;
  rig.Run();
  rig.WaitSamples(2);
  EXPECT_EQ(rig.config->ConfigBitRate(96000), S_OK);  // no change
  rig.SendSet(0, 1920);
  rig.WaitSamples(3);
  EXPECT_EQ(log.Count(L"Encoder configuration changed"), 0u);
  EXPECT_EQ(rig.config->ConfigBitRate(128000), S_OK);
  rig.SendSet(1, 1920);
  rig.SendSet(2, 1920);
  rig.WaitSamples(2 + (64 + 3 * 1920) / 1024);
  // (The message is long enough to be written in two chunks.)
  EXPECT_EQ(log.Count(L"C3 S1: AACEncoder: Encoder configuration changed. new bitrate: 128000. But at this point"), 1u)
      << log.Dump();
  const auto inits = rig.log->Inits();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].outputBitRate, 96000);
}

struct TinyCase {
  const char* name;
  bool silentInput;
  size_t unitBytes;
  bool reset;
};

class TinyUnitTest : public ComTest, public ::testing::WithParamInterface<TinyCase> {};

TEST_P(TinyUnitTest, TenTinyUnitsFromSoundResetTheEncoder) {
  const TinyCase c = GetParam();
  Rig rig;
  rig.log->unitSize = [&](size_t, const std::vector<int16_t>&) { return c.unitBytes; };
  rig.Build({});
  Log log;
  rig.Run();
  // 8 packets of 1920: 17 units, 15 of them from the packets.
  for (uint32_t i = 0; i < 8; ++i) {
    if (c.silentInput) {
      ASSERT_EQ(rig.source->SendIndexed(0, i, Pcm16Constant(0, 1920)), S_OK);
    } else {
      rig.SendSet(i, 1920);
    }
  }
  rig.WaitSamples(17);
  const auto calls = rig.log->Calls();
  if (c.reset) {
    // Units 2..11 came tiny from sound; the encoder is made anew before unit 12.
    EXPECT_EQ(rig.log->Events(), (std::vector<std::string>{"I0", "C0", "I1"}));
    EXPECT_EQ(calls[11].encoder, 0);
    EXPECT_EQ(calls[12].encoder, 1);
    EXPECT_EQ(log.Count(L"AACEnc core needs to be reset"), 1u);
    const auto inits = rig.log->Inits();
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[1].channels, inits[0].channels);
    EXPECT_EQ(inits[1].outputBitRate, inits[0].outputBitRate);
  } else {
    EXPECT_EQ(rig.log->Events(), (std::vector<std::string>{"I0"}));
    EXPECT_EQ(log.Count(L"needs to be reset"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TinyUnitTest,
                         ::testing::Values(TinyCase{"TinyFromSound", false, 10, true},
                                           TinyCase{"TinyFromSilence", true, 10, false},
                                           TinyCase{"NormalUnits", false, 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An encoder whose units come one call late and decode to the audio of the
// call before (as every AAC encoder primes its stream): each unit is stamped
// one access unit after the slot whose audio it carries, also across a gap
// whose whole units of silence were skipped, so decoded audio lags its stamps
// by exactly the encoder's delay.
TEST_F(ComTest, UnitsOfALaggingEncoderAreStampedOneUnitAfterTheirAudio) {
  std::map<uint32_t, LONGLONG> stampOfCall[2];
  for (int lag : {0, 1}) {
    SCOPED_TRACE(lag);
    Rig rig;
    rig.log->lag = lag;
    rig.Build({});
    rig.Run();
    for (uint32_t i = 0; i < 3; ++i) rig.SendSet(i, 1602);
    rig.SendSet(10, 1602);  // 7 packets missing: whole units are skipped
    for (uint32_t i = 11; i < 14; ++i) rig.SendSet(i, 1602);
    // Every completed slot is fed to the encoder (the skipped units are not).
    size_t slots = 0;
    for (int quiet = 0; quiet < 40; ++quiet) {
      const size_t now = rig.log->CallCount();
      if (now != slots) quiet = 0;
      slots = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(slots, 10u);
    const auto samples = rig.WaitSamples(slots - static_cast<size_t>(lag));
    ASSERT_EQ(samples.size(), slots - static_cast<size_t>(lag));
    for (const auto& s : samples) stampOfCall[lag][CallOf(s)] = s.mediaStart;
    EXPECT_EQ(samples.front().mediaStart, 0);
  }
  // The lagging run: the priming unit first, at the first slot's number.
  ASSERT_TRUE(stampOfCall[1].count(FakeEncoderLog::kPrimingTag));
  EXPECT_EQ(stampOfCall[1][FakeEncoderLog::kPrimingTag], 0);
  stampOfCall[1].erase(FakeEncoderLog::kPrimingTag);
  ASSERT_EQ(stampOfCall[1].size() + 2, stampOfCall[0].size());
  bool gapSeen = false;
  for (const auto& [call, stamp] : stampOfCall[1]) {
    ASSERT_TRUE(stampOfCall[0].count(call)) << call;
    EXPECT_EQ(stamp, stampOfCall[0][call] + 1) << "call " << call;
    if (call > 0 && stampOfCall[0].count(call - 1) && stampOfCall[0][call] - stampOfCall[0][call - 1] > 1) {
      gapSeen = true;
    }
  }
  EXPECT_TRUE(gapSeen) << "the gap skipped no whole unit";
}

TEST_F(ComTest, NoFreeBufferDropsTheSlotAndLaterUnitsKeepTheirNumbers) {
  Rig rig;
  rig.Build({});
  Log log;
  rig.sink->SetHold(true);  // keeps every delivered buffer out of the allocator
  rig.Run();
  // Packets of 1024 samples, packet p holding the value p + 1: slot N then
  // holds packet N - 2 from frame 64 on.
  auto send = [&](uint32_t p) {
    ASSERT_EQ(rig.source->SendIndexed(0, p, Pcm16Constant(static_cast<int16_t>(p + 1), 1024)), S_OK);
  };
  for (uint32_t p = 0; p < 60; ++p) send(p);
  ASSERT_TRUE(rig.sink->WaitForCount(30));
  ASSERT_TRUE(WaitUntil([&] { return log.Count(L"Starts dropping AU at #30") == 1; })) << log.Dump();
  rig.sink->SetHold(false);
  rig.sink->ReleaseHeld();
  for (uint32_t p = 60; p < 80; ++p) send(p);
  ASSERT_TRUE(WaitUntil([&] {
    const auto s = rig.sink->Samples();
    return !s.empty() && s.back().mediaStart == 81;
  })) << rig.sink->Count();
  const auto samples = rig.sink->Samples();
  const auto calls = rig.log->Calls();
  bool jumped = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    const LONGLONG n = samples[i].mediaStart;
    EXPECT_EQ(samples[i].start, n * 213333);
    if (i > 0) {
      ASSERT_GT(n, samples[i - 1].mediaStart);
      jumped = jumped || n > samples[i - 1].mediaStart + 1;
    }
    const auto& pcm = calls.at(CallOf(samples[i])).pcm;
    if (n >= 2) {
      EXPECT_EQ(pcm[64], static_cast<int16_t>(n - 1)) << "unit " << n << " carries another slot's audio";
    }
  }
  EXPECT_TRUE(jumped);
  EXPECT_LT(samples.size(), 82u);
  EXPECT_EQ(log.Count(L"AACEncoder GetDeliveryBuffer is fine starting AU #"), 1u) << log.Dump();
}

TEST_F(ComTest, SlowEncoderNeverLosesOrRepeatsSlots) {
  Rig rig;
  // Far slower than the packets arrive: the ring of 50 slots fills up.
  rig.log->unitSize = [](size_t, const std::vector<int16_t>&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return size_t{100};
  };
  Rig::Options o;
  o.sourceBuffers = 200;
  rig.Build(o);
  rig.Run();
  for (uint32_t i = 0; i < 70; ++i) rig.SendSet(i, 1920);  // 131 slots
  const size_t expected = 2 + (64 + 70 * 1920) / 1024;
  const auto samples = rig.WaitSamples(expected);
  ASSERT_EQ(samples.size(), expected);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].mediaStart, static_cast<LONGLONG>(i));
  const auto t = rig.Rebuild(samples);
  for (int64_t k = 0; 2112 + k < t.Frames(); ++k) ASSERT_EQ(t.At(2112 + k, 0), Rig::Value(0, k)) << k;
}

// Slots completed before end of stream but not yet encoded when it arrives:
// each is still encoded and delivered in order (or dropped for want of a
// buffer, as always), then the partly filled last slot, padded with silence,
// and end of stream follows the last unit, once.
struct DrainCase {
  const char* name;
  uint32_t sets;          // packets of 1920 samples on both tracks
  bool holdBuffers;       // the sink keeps every buffer: 30 units, then drops
  size_t delivered;       // units delivered, numbered 0 ..
};

class EndOfStreamDrainTest : public ComTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(EndOfStreamDrainTest, CompletedSlotsAreEncodedBeforeTheEnd) {
  const DrainCase c = GetParam();
  // Two silent slots, then the packets from frame 64 of the third slot; the
  // last, partly filled slot is completed with silence at the end.
  const int64_t input = int64_t{c.sets} * 1920;
  const size_t completed = 2 + (64 + static_cast<size_t>(input) + 1023) / 1024;
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  o.sourceBuffers = 4;
  rig.Build(o);
  Log log;
  if (c.holdBuffers) rig.sink->SetHold(true);
  // The encoder is held back from its first call on: every slot piles up.
  rig.log->SetGate(false);
  rig.Run();
  ASSERT_TRUE(WaitUntil([&] { return rig.log->Waiting() == 1; }));
  for (uint32_t i = 0; i < c.sets; ++i) rig.SendSet(i, 1920);
  // Track 1 runs ahead until all four of its buffers wait in the filter.
  // They come back only when the interleaver meets track 0's end and ends
  // the stream, so a fifth packet returns only once that has happened.
  for (uint32_t i = c.sets; i < c.sets + 4; ++i) rig.SendRamp(1, i, 0, 1920);
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  std::atomic<bool> sent{false};
  std::thread extra([&] {
    rig.source->SendIndexed(1, c.sets + 4, Pcm16Constant(1, 1920));
    sent = true;
  });
  const bool ended = WaitUntil([&] { return sent.load(); });
  const size_t callsBeforeEnd = rig.log->CallCount();
  rig.log->SetGate(true);
  if (!ended) rig.Stop();  // lets the blocked packet go
  extra.join();
  ASSERT_TRUE(ended) << "the interleaver never ended the stream";
  EXPECT_EQ(callsBeforeEnd, 0u) << "the encoder ran before the end was signalled";

  ASSERT_TRUE(rig.sink->WaitForEndOfStream(1));
  const auto samples = rig.sink->Samples();
  EXPECT_EQ(rig.sink->CountAtEndOfStream(), static_cast<long>(c.delivered));
  ASSERT_EQ(samples.size(), c.delivered);
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].mediaStart, static_cast<LONGLONG>(i));
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 213333);
    EXPECT_EQ(CallOf(samples[i]), i);
  }
  // Dropped slots are not encoded.
  EXPECT_EQ(rig.log->CallCount(), c.delivered);
  const auto t = rig.Rebuild(samples);
  ASSERT_EQ(t.Frames(), static_cast<int64_t>(c.delivered) * 1024);
  for (int64_t k = 0; 2112 + k < t.Frames(); ++k) {
    for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(t.At(2112 + k, ch), k < input ? Rig::Value(ch, k) : 0) << k;
  }
  EXPECT_EQ(log.Count(L"Starts dropping AU at #30"), c.delivered < completed ? 1u : 0u) << log.Dump();

  rig.sink->SetHold(false);
  rig.sink->ReleaseHeld();
  rig.Stop();
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig.sink->Count(), c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Slots, EndOfStreamDrainTest,
                         ::testing::Values(
                             // 21 slots (the last padded), all delivered.
                             DrainCase{"AllDelivered", 10, false, 21},
                             // 41 slots, 30 buffers: the last 11 are dropped.
                             DrainCase{"NoBufferDrops", 21, true, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The end of a clip: the audio of its last packets sits in the partly filled
// slot and, with a lagging encoder, in the encoder's look-ahead. Both reach
// the output before end of stream: the slot padded with silence, then the
// units the encoder still holds, stamped on from the others, so the last unit
// carries the last packet and the stream ends with its input.
TEST_F(ComTest, TheLastPacketsAudioIsDeliveredBeforeTheEnd) {
  for (int lag : {0, 1}) {
    SCOPED_TRACE(lag);
    Rig rig;
    rig.log->lag = lag;
    Rig::Options o;
    o.tracks = 2;
    rig.Build(o);
    rig.Run();
    const uint32_t sets = 10;
    const int64_t input = int64_t{sets} * 1920;
    for (uint32_t i = 0; i < sets; ++i) rig.SendSet(i, 1920);
    for (int t = 0; t < 2; ++t) ASSERT_EQ(rig.source->SendEndOfStream(t), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(1));
    // Every slot that holds input is encoded, the last one padded.
    const size_t slots = static_cast<size_t>((2112 + input + 1023) / 1024);
    const auto calls = rig.log->Calls();
    ASSERT_EQ(calls.size(), slots);
    const int64_t last = 2112 + input - 1;  // the last input frame in the stream
    const auto& tail = calls.back().pcm;
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(tail[static_cast<size_t>(last % 1024) * 2 + ch], Rig::Value(ch, input - 1));
    }
    for (size_t i = static_cast<size_t>(last % 1024 + 1) * 2; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0) << i;

    // One unit per slot and the encoder's lag on top, numbered without a gap;
    // the last one carries the last slot, one lag after it.
    const auto samples = rig.sink->Samples();
    ASSERT_EQ(samples.size(), slots + static_cast<size_t>(lag));
    EXPECT_EQ(rig.sink->CountAtEndOfStream(), static_cast<long>(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].mediaStart, static_cast<LONGLONG>(i));
    EXPECT_EQ(CallOf(samples.back()), slots - 1);
    EXPECT_EQ(samples.back().mediaStart, static_cast<LONGLONG>(slots - 1 + static_cast<size_t>(lag)));
    rig.Stop();
  }
}

TEST_F(ComTest, EncoderThatCannotStartDeliversNothingAndNeverBlocks) {
  Rig rig;
  rig.log->failInit = true;
  rig.Build({});
  Log log;
  rig.Run();
  // Far more than the ring holds: nothing reads it, and nothing waits for it.
  for (uint32_t i = 0; i < 60; ++i) rig.SendSet(i, 1920);
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return log.Count(L"C0 S0: Init AAC Encoder with parameters failed", 4) == 1; }))
      << log.Dump();
  EXPECT_EQ(rig.sink->Count(), 0u);
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 0);
  rig.Stop();
}

}  // namespace
