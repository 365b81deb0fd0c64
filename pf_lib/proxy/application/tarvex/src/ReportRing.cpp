// The ring between the link's reader and the dispatch: a report and its frame
// are copied in together, under the ring's lock.
#include "ReportRing.h"

#include <cstring>

namespace tarvex {

namespace {

// The parts of the DmaFrameBuffer one slot owns: each stream's picture and
// its two tracks' audio packets, in this order when packed.
struct Part {
  size_t offset;
  size_t bytes;
};

std::vector<Part> SlotParts(uint32_t slot) {
  const int i = static_cast<int>(slot);
  return {{VideoOffset(0, i), kVideoSlotBytes},       {VideoOffset(1, i), kVideoSlotBytes},
          {AudioOffset(0, 0, i), kAudioPacketBytes}, {AudioOffset(0, 1, i), kAudioPacketBytes},
          {AudioOffset(1, 0, i), kAudioPacketBytes}, {AudioOffset(1, 1, i), kAudioPacketBytes}};
}

constexpr size_t kPackedBytes = 2 * kVideoSlotBytes + 4 * kAudioPacketBytes;

}  // namespace

ReportRing::ReportRing(size_t entries) : m_reports(entries < 1 ? 1 : entries), m_frames(m_reports.size()) {
  // Every entry's memory is taken (and touched) now: a page fault on the
  // reader's path, under the ring's lock, would hold the dispatch thread too.
  for (std::vector<uint8_t>& frame : m_frames) frame.assign(kPackedBytes, 0);
}

bool ReportRing::Put(const FrameReport& report, const uint8_t* dma) {
  std::lock_guard<std::mutex> guard(m_lock);
  const int entries = static_cast<int>(m_reports.size());
  const int slot = (m_produced + 1) % entries;
  m_reports[static_cast<size_t>(slot)] = report;
  std::vector<uint8_t>& frame = m_frames[static_cast<size_t>(slot)];
  // A report naming no slot of the buffer is refused later; nothing is read for it.
  m_copied[static_cast<size_t>(slot)] = dma != nullptr && report.slot < kSlotCount;
  if (m_copied[static_cast<size_t>(slot)]) {
    size_t at = 0;
    for (const Part& p : SlotParts(report.slot)) {
      std::memcpy(frame.data() + at, dma + p.offset, p.bytes);
      at += p.bytes;
    }
  }
  m_produced = slot;
  ++m_producedCount;
  if (m_producedCount - m_consumedCount > m_deepest) m_deepest = m_producedCount - m_consumedCount;
  return m_produced == m_consumed && m_consumedCount < m_producedCount;
}

ReportRing::TakeResult ReportRing::Take(FrameReport* report, uint8_t* frame) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t entries = m_reports.size();
  if (m_producedCount - m_consumedCount >= entries && m_producedCount >= m_consumedCount) {
    m_givenUp += m_producedCount - m_consumedCount;
    m_consumed = m_produced;
    m_consumedCount = m_producedCount;
    return TakeResult::GaveUp;
  }
  if (m_consumedCount >= m_producedCount) return TakeResult::Empty;
  m_consumed = (m_consumed + 1) % static_cast<int>(entries);
  ++m_consumedCount;
  *report = m_reports[static_cast<size_t>(m_consumed)];
  const std::vector<uint8_t>& copy = m_frames[static_cast<size_t>(m_consumed)];
  if (frame != nullptr && m_copied[static_cast<size_t>(m_consumed)]) {
    size_t at = 0;
    for (const Part& p : SlotParts(report->slot)) {
      std::memcpy(frame + p.offset, copy.data() + at, p.bytes);
      at += p.bytes;
    }
  }
  return TakeResult::Taken;
}

uint64_t ReportRing::ProducedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_producedCount;
}

uint64_t ReportRing::GivenUpCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_givenUp;
}

uint64_t ReportRing::Waiting() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_producedCount - m_consumedCount;
}

uint64_t ReportRing::DeepestWait() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_deepest;
}

uint64_t ReportRing::ConsumedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_consumedCount;
}

}  // namespace tarvex
