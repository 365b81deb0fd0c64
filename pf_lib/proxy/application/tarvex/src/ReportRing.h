// The controller's four-entry ring of frame reports between the reader of the
// frame-report link and the dispatch thread. A full ring is not refused: the
// newest report overwrites the oldest unread one, and the reader learns from
// the counts that it is four or more behind and gives up every waiting report.
#pragma once

#include <cstdint>
#include <mutex>

#include "FrameReport.h"

namespace tarvex {

class ReportRing {
 public:
  enum class TakeResult { Taken, GaveUp, Empty };

  // Stores a report; true when it landed on the entry the reader took last
  // while that reader is behind (the queue-full condition).
  bool Put(const FrameReport& report);
  // Takes the next report in order; with four or more waiting, gives them all up.
  TakeResult Take(FrameReport* report);
  uint64_t ProducedCount() const;
  uint64_t ConsumedCount() const;
  // Reports given up so far.
  uint64_t GivenUpCount() const;

 private:
  mutable std::mutex m_lock;
  FrameReport m_entries[kSlotCount] = {};
  int m_produced = -1;
  int m_consumed = -1;
  uint64_t m_producedCount = 0;
  uint64_t m_consumedCount = 0;
  uint64_t m_givenUp = 0;
};

}  // namespace tarvex
