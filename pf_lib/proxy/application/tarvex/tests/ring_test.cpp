#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace tarvex
