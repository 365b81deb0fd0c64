// The frame-report ring and its hand-over: reports are taken in order, a reader
// that falls a whole ring behind gives up what it missed, and counts add up.
#include <gtest/gtest.h>

#include <vector>

#include "HandOver.h"
#include "ReportCheck.h"
#include "ReportRing.h"

namespace tarvex {
namespace {

FrameReport Numbered(uint32_t n) {
  FrameReport r{};
  r.frameIndex = n;
  return r;
}

TEST(ReportRing, TakesInOrderAndGivesUpAWholeRingWaiting) {
  ReportRing ring(4);
  FrameReport got{};
  EXPECT_EQ(ring.Take(&got), ReportRing::TakeResult::Empty);
  for (uint32_t n = 1; n <= 3; ++n) ring.Put(Numbered(n));
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(ring.Take(&got), ReportRing::TakeResult::Taken);
    EXPECT_EQ(got.frameIndex, n);
  }
  for (uint32_t n = 4; n <= 8; ++n) ring.Put(Numbered(n));  // five waiting
  EXPECT_EQ(ring.Take(&got), ReportRing::TakeResult::GaveUp);
  EXPECT_EQ(ring.Take(&got), ReportRing::TakeResult::Empty);  // later wake-ups find nothing
  ring.Put(Numbered(9));
  ASSERT_EQ(ring.Take(&got), ReportRing::TakeResult::Taken);
  EXPECT_EQ(got.frameIndex, 9u);
  EXPECT_EQ(ring.ProducedCount(), 9u);
  EXPECT_EQ(ring.ConsumedCount(), 9u);
  EXPECT_EQ(ring.GivenUpCount(), 5u);
}

TEST(ReportRing, FullOnlyWhenOverwritingTheEntryTheReaderTookLast) {
  ReportRing ring(4);
  for (uint32_t n = 1; n <= 8; ++n) EXPECT_FALSE(ring.Put(Numbered(n))) << n;  // nothing read yet
  FrameReport got{};
  EXPECT_EQ(ring.Take(&got), ReportRing::TakeResult::GaveUp);
  ring.Put(Numbered(9));
  ASSERT_EQ(ring.Take(&got), ReportRing::TakeResult::Taken);  // reader at slot k
  std::vector<bool> full;
  for (uint32_t n = 10; n <= 17; ++n) full.push_back(ring.Put(Numbered(n)));
  EXPECT_EQ(full, (std::vector<bool>{false, false, false, true, false, false, false, true}));
}

// The engine reuses each DMA slot four frames later. A dispatch thread that
// stalls for many frames (a loaded machine holds it 100 ms and more) must
// still get every frame as it was when its report came, not the bytes that
// replaced it in the slot, and must give none up while the ring holds them.
TEST(ReportRing, KeepsEachFrameAsItsReportFoundItThroughALongStall) {
  std::vector<uint8_t> dma(kDmaBufferBytes, 0);
  ReportRing ring;
  const uint32_t stalled = 10;  // reports that come while the dispatch thread is held: 333 ms
  ASSERT_GT(ring.Entries(), stalled);
  // Each frame's bytes carry its number: first and last byte of both
  // pictures and of all four audio packets.
  auto marks = [](uint32_t slot) {
    const int i = static_cast<int>(slot);
    return std::vector<size_t>{VideoOffset(0, i),         VideoOffset(0, i) + kVideoSlotBytes - 1,
                               VideoOffset(1, i),         VideoOffset(1, i) + kVideoSlotBytes - 1,
                               AudioOffset(0, 0, i),      AudioOffset(0, 1, i) + kAudioPacketBytes - 1,
                               AudioOffset(1, 0, i),      AudioOffset(1, 1, i) + kAudioPacketBytes - 1};
  };
  for (uint32_t n = 1; n <= stalled; ++n) {
    FrameReport r = Numbered(n);
    r.slot = n % kSlotCount;
    for (size_t at : marks(r.slot)) dma[at] = static_cast<uint8_t>(n);  // the engine fills the slot, then reports
    EXPECT_FALSE(ring.Put(r, dma.data())) << n;
  }
  std::vector<uint8_t> frame(kDmaBufferBytes, 0);
  for (uint32_t n = 1; n <= stalled; ++n) {
    FrameReport got{};
    ASSERT_EQ(ring.Take(&got, frame.data()), ReportRing::TakeResult::Taken) << n;
    ASSERT_EQ(got.frameIndex, n);
    for (size_t at : marks(got.slot)) EXPECT_EQ(frame[at], static_cast<uint8_t>(n)) << "frame " << n << " byte " << at;
  }
  EXPECT_EQ(ring.GivenUpCount(), 0u);
  // A report that names no slot of the buffer copies nothing (and is refused later).
  FrameReport bad = Numbered(99);
  bad.slot = 7;
  ring.Put(bad, dma.data());
  FrameReport got{};
  EXPECT_EQ(ring.Take(&got, frame.data()), ReportRing::TakeResult::Taken);
  EXPECT_EQ(got.slot, 7u);
}

TEST(ReportCheck, RefusesPicturesAndDropsAudioThatLeaveTheBuffer) {
  const int bps[2] = {2, 2};
  auto report = [](uint32_t flags, uint32_t w, uint32_t h, uint32_t slot) {
    FrameReport r{};
    r.flags = flags;
    r.size = w | (h << 16);
    r.slot = slot;
    return r;
  };
  using P = ReportProblem;
  struct Row {
    FrameReport r;
    P picture, audio0, audio1;
  } rows[] = {
      {report((1602u << 16) | (2u << 8), 512, 288, 3), P::None, P::None, P::None},
      {report(0, 512, 288, 4), P::Slot, P::None, P::None},
      {report(0, 0xFFFF, 0xFFFF, 0), P::PictureSize, P::None, P::None},  // overflows 32 bits
      {report(0, 513, 288, 0), P::PictureSize, P::None, P::None},
      {report(0, 0, 288, 0), P::PictureSize, P::None, P::None},
      // A bad audio field costs the audio only: the picture stays good.
      {report((1u << 8), 512, 288, 0), P::None, P::BytesPerSample, P::None},
      {report((1924u << 16) | (3u << 8), 512, 288, 0), P::None, P::None, P::None},  // 5,772 bytes exactly
      {report((1925u << 16) | (3u << 8), 512, 288, 0), P::None, P::AudioLength, P::None},
      {report((0xFFFFu << 16), 512, 288, 0), P::None, P::AudioLength, P::None},
      {report((0xFFFFu << 16), 512, 288, 9), P::Slot, P::AudioLength, P::None},
      // Stream 1's depth is checked only when the report carries two streams.
      {report((1602u << 16) | (1u << 11), 512, 288, 0), P::None, P::None, P::None},
      {report((1602u << 16) | (1u << 4) | (1u << 11), 512, 288, 0), P::None, P::None, P::BytesPerSample},
      {report((1925u << 16) | (1u << 4) | (3u << 11), 512, 288, 0), P::None, P::None, P::AudioLength},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const ReportVerdict v = CheckReport(rows[i].r, bps);
    EXPECT_EQ(v.picture, rows[i].picture) << "row " << i;
    EXPECT_EQ(v.audio[0], rows[i].audio0) << "row " << i;
    EXPECT_EQ(v.audio[1], rows[i].audio1) << "row " << i;
  }
}

// A one-stream report says nothing checked about stream 1: a depth of 1 there
// must not become stream 1's depth for the two-stream reports that follow.
TEST(ReportCheck, OnlyARealDepthIsTakenAsTheLastOne) {
  int bps[2] = {2, 2};
  FrameReport one{};
  one.flags = (1602u << 16) | (3u << 8) | (1u << 11);
  one.size = 512u | (288u << 16);
  TakeBytesPerSample(one, CheckReport(one, bps), bps);
  EXPECT_EQ(bps[0], 3);
  EXPECT_EQ(bps[1], 2);
  FrameReport two = one;
  two.flags = (1602u << 16) | (1u << 4);  // both depths left at 0: the last ones hold
  EXPECT_EQ(CheckReport(two, bps).audio[1], ReportProblem::None);
}

TEST(ReportCheck, ReadsTheKindOfEachMessage) {
  FrameReportMessage m{};
  m.tag = kFrameReportTag;
  m.command = kCmdFrame;
  m.payload[24] = 7;  // frame index
  FrameReportMessage got{};
  FrameReport report{};
  EXPECT_EQ(InterpretMessage(&m, sizeof m, &got, &report), MessageKind::Frame);
  EXPECT_EQ(report.frameIndex, 7u);
  EXPECT_EQ(InterpretMessage(&m, 1, &got, &report), MessageKind::Short);
  EXPECT_EQ(InterpretMessage(&m, 71, &got, &report), MessageKind::Short);
  EXPECT_EQ(InterpretMessage(&m, 0, &got, &report), MessageKind::Short);
  m.command = kCmdStop;
  EXPECT_EQ(InterpretMessage(&m, sizeof m, &got, &report), MessageKind::StopAck);
  m.command = 9;
  EXPECT_EQ(InterpretMessage(&m, sizeof m, &got, &report), MessageKind::Other);
  m.tag = 0x12345678;
  EXPECT_EQ(InterpretMessage(&m, sizeof m, &got, &report), MessageKind::BadTag);
}

// The dispatch thread of a loaded machine is held for a second while the
// engine goes on sending (the whole host process can be starved at once, its
// encoders with it). Then it hands the waiting frames to a video source that,
// like the real one, holds 20 buffers and drops a frame it has none for,
// while the encoder frees one buffer per frame it finishes. Time is virtual,
// in steps of 1 ms; a waiting hand-over sleeps until the engine sends a
// report, the encoder frees a buffer or the stop comes (the engine sends
// nothing after the stop).
struct RoadRun {
  uint64_t received = 0, handedOver = 0, droppedAtSource = 0, givenUp = 0, leftInRing = 0, wakeUps = 0;
  HandOverResult last = HandOverResult::Ready;
  bool inOrder = true;
};

constexpr uint64_t kTotalReports = 150;

RoadRun RunStall(int stallMs, int encodeMs, int stopAfterMs = -1) {
  constexpr int kPeriodMs = 33;  // 29.97 frames a second
  ReportRing ring;
  int free = 20;          // the source's buffers
  int queued = 0;         // frames the encoder has still to do
  int clock = 0, nextReport = 0, encodeDone = -1;
  uint32_t sent = 0;
  RoadRun run;
  constexpr int kWorldEndsMs = 60000;
  auto stopDue = [&] { return (stopAfterMs >= 0 && clock >= stallMs + stopAfterMs) || clock >= kWorldEndsMs; };
  // One step of the world; true when something the hand-over waits for happened.
  auto step = [&] {
    bool changed = false;
    if (clock >= nextReport && sent < kTotalReports && !stopDue()) {
      ring.Put(Numbered(++sent));
      nextReport += kPeriodMs;
      changed = true;
    }
    if (encodeMs > 0 && queued > 0) {
      if (encodeDone < 0) encodeDone = clock + encodeMs;
      if (clock >= encodeDone) {
        --queued, ++free;
        encodeDone = -1;
        changed = true;
      }
    }
    ++clock;
    return changed;
  };
  for (int t = 0; t < stallMs; ++t) step();  // the stall: reports pile up, the encoder finishes what it had
  uint32_t expected = 1;
  HandOverGate gate;
  gate.sourcesHaveBuffer = [&] { return free > 0; };
  gate.ringNearlyFull = [&] { return ring.Waiting() + 1 >= ring.Entries(); };
  gate.nowMs = [&] { return static_cast<ULONGLONG>(clock); };
  gate.waitForChange = [&](DWORD ms) {
    ++run.wakeUps;
    const bool stopBefore = stopDue();
    for (DWORD waited = 0; ms == INFINITE || waited < ms; ++waited) {
      if (step() || stopDue() != stopBefore) break;
    }
    return stopDue();
  };
  bool stopped = false;
  while (!stopped && ring.ConsumedCount() < kTotalReports && clock < kWorldEndsMs) {
    FrameReport got{};
    const ReportRing::TakeResult taken = ring.Take(&got);
    if (taken != ReportRing::TakeResult::Taken) {
      step();
      continue;
    }
    run.inOrder = run.inOrder && got.frameIndex == expected;
    expected = got.frameIndex + 1;
    stopped = stopDue();
    run.last = AwaitSourceBuffers(gate, &stopped);
    ++run.handedOver;
    if (free > 0) {
      --free, ++queued;
    } else {
      ++run.droppedAtSource;
    }
  }
  run.givenUp = ring.GivenUpCount();
  run.leftInRing = ring.Waiting();
  run.received = sent;
  return run;
}

// Every report the ring received is handed over (the source queues or drops
// it), given up by the ring, or still waits in the ring.
void ExpectEveryReportCounted(const RoadRun& run) {
  EXPECT_EQ(run.handedOver + run.givenUp + run.leftInRing, run.received);
}

TEST(HandOver, AStallOfASecondCostsNoFrameAndTheSourceIsFedAsItHasRoom) {
  struct Case {
    const char* name;
    int stallMs, encodeMs;
  } cases[] = {
      {"short stall, quick encoder", 200, 4},
      {"a second's stall, quick encoder", 1000, 4},
      {"a second's stall, encoder at three quarters of a period", 1000, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RoadRun run = RunStall(c.stallMs, c.encodeMs);
    EXPECT_EQ(run.givenUp, 0u);
    EXPECT_EQ(run.droppedAtSource, 0u);
    EXPECT_EQ(run.handedOver, kTotalReports);
    EXPECT_TRUE(run.inOrder);
    // Woken only by what it waits for: at most once per report and freed buffer.
    EXPECT_LE(run.wakeUps, 2 * kTotalReports);
  }
  // After a second's stall 30 frames wait, more than the source's 20 buffers:
  // the hand-over must have waited for the encoder.
  EXPECT_GT(RunStall(1000, 25).wakeUps, 0u);
}

// An encoder that never frees a buffer: frames wait in the ring until it is
// about to give everything up, then go on one by one as reports come (the
// source drops and counts each) rather than the ring giving a whole ring up.
// At the end the stop lets the last waiting frame go on too.
TEST(HandOver, AStuckSourceCostsFramesOneByOneNotAWholeRing) {
  const RoadRun run = RunStall(0, 0);
  EXPECT_EQ(run.givenUp, 0u);
  const uint64_t held = kReportRingEntries - 1;  // what waits in the ring when the reports end
  EXPECT_EQ(run.leftInRing, held - 1);
  EXPECT_EQ(run.handedOver, kTotalReports - held + 1);
  EXPECT_EQ(run.droppedAtSource, kTotalReports - held + 1 - 20u);
  EXPECT_EQ(run.last, HandOverResult::StopDue) << "the last frame waits until the stop";
  EXPECT_TRUE(run.inOrder);
  ExpectEveryReportCounted(run);
}

// A stop while a frame waits for a source buffer does not abandon the frame:
// it takes the next buffer the encoder frees, or, when none comes in time,
// goes on regardless (and the source drops it, counted).
TEST(HandOver, AStopHandsTheWaitingFrameOver) {
  struct Case {
    const char* name;
    int encodeMs;
    HandOverResult last;
    uint64_t droppedAtSource;
  } cases[] = {
      {"the encoder frees a buffer soon", 1000, HandOverResult::Ready, 0},
      {"the encoder is stuck", 0, HandOverResult::StopDue, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RoadRun run = RunStall(0, c.encodeMs, 800);
    EXPECT_EQ(run.last, c.last);
    EXPECT_EQ(run.droppedAtSource, c.droppedAtSource);
    EXPECT_EQ(run.handedOver, 21u) << "the ring was still far from full";
    ExpectEveryReportCounted(run);
  }
}

}  // namespace
}  // namespace tarvex
