// The controller's ring of frame reports between the reader of the
// frame-report link and the dispatch thread. The media engine reuses each of
// its four DMA slots four frames later, so the reader copies the slot a
// report names (both streams' pictures and audio packets) into the ring as
// the report arrives: the dispatch thread may then fall as far behind as the
// ring is deep, not only four frames, before anything is lost. A full ring is
// not refused: the newest report overwrites the oldest unread one, and the
// dispatch thread learns from the counts that it is a whole ring behind and
// gives up every waiting report.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "FrameReport.h"

namespace tarvex {

// Deep enough for the longest stall of the dispatch thread seen on a loaded
// machine (a parallel build: wake-ups 130 ms late, four frames) three times
// over: 400 ms at 29.97 frames a second, 7.4 MB a channel. No deeper: after a
// stall the dispatch thread hands the waiting frames to the video source at
// once, and the source holds 20 samples (it drops, uncounted by the ring,
// what it has no sample for, which splits a recording).
constexpr size_t kReportRingEntries = 12;

class ReportRing {
 public:
  enum class TakeResult { Taken, GaveUp, Empty };

  explicit ReportRing(size_t entries = kReportRingEntries);

  // Stores a report with a copy of the frame it names in `dma` (the channel's
  // DmaFrameBuffer; none: the report alone); true when it landed on the entry
  // the reader took last while that reader is behind (the queue-full condition).
  bool Put(const FrameReport& report, const uint8_t* dma = nullptr);
  // Takes the next report in order, its frame copied back to its slot's place
  // in `frame` (a buffer laid out as the DmaFrameBuffer) when one is given;
  // with a whole ring or more waiting, gives them all up.
  TakeResult Take(FrameReport* report, uint8_t* frame = nullptr);
  size_t Entries() const { return m_reports.size(); }
  uint64_t ProducedCount() const;
  uint64_t ConsumedCount() const;
  // Reports given up so far.
  uint64_t GivenUpCount() const;

 private:
  mutable std::mutex m_lock;
  std::vector<FrameReport> m_reports;
  std::vector<std::vector<uint8_t>> m_frames;  // per entry: the slot's bytes, packed
  int m_produced = -1;
  int m_consumed = -1;
  uint64_t m_producedCount = 0;
  uint64_t m_consumedCount = 0;
  uint64_t m_givenUp = 0;
};

}  // namespace tarvex
