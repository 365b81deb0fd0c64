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

// Deep enough for about a second of frames (32 reports: 1.07 s at 29.97
// frames a second, 1.28 s at 25), twice the longest the dispatch thread was
// seen held on a loaded machine (a burst of 20-28 reports piling up in 200 ms
// at a channel's start, wake-ups 130-160 ms late, 400 ms from report to
// encoded frame with four channels and a disk writer). 19.6 MB a channel,
// allocated when the ring is made so that nothing is allocated on the road.
// After a stall the dispatch thread hands the waiting frames to the video
// source only as the source has buffers for them (HandOver.h), so a deep ring
// no longer floods a source that holds 20.
constexpr size_t kReportRingEntries = 32;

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
  // Reports put and not yet taken.
  uint64_t Waiting() const;
  // The most reports that ever waited at once.
  uint64_t DeepestWait() const;

 private:
  mutable std::mutex m_lock;
  std::vector<FrameReport> m_reports;
  std::vector<std::vector<uint8_t>> m_frames;  // per entry: the slot's bytes, packed
  std::vector<bool> m_copied = std::vector<bool>(m_reports.size(), false);  // per entry: m_frames holds its frame
  int m_produced = -1;
  int m_consumed = -1;
  uint64_t m_producedCount = 0;
  uint64_t m_consumedCount = 0;
  uint64_t m_givenUp = 0;
  uint64_t m_deepest = 0;
};

}  // namespace tarvex
