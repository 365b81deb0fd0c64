#include "ReportRing.h"

namespace tarvex {

bool ReportRing::Put(const FrameReport& report) {
  std::lock_guard<std::mutex> guard(m_lock);
  const int slot = (m_produced + 1) % static_cast<int>(kSlotCount);
  m_entries[slot] = report;
  m_produced = slot;
  ++m_producedCount;
  return m_produced == m_consumed && m_consumedCount < m_producedCount;
}

ReportRing::TakeResult ReportRing::Take(FrameReport* report) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_producedCount - m_consumedCount >= kSlotCount && m_producedCount >= m_consumedCount) {
    m_givenUp += m_producedCount - m_consumedCount;
    m_consumed = m_produced;
    m_consumedCount = m_producedCount;
    return TakeResult::GaveUp;
  }
  if (m_consumedCount >= m_producedCount) return TakeResult::Empty;
  m_consumed = (m_consumed + 1) % static_cast<int>(kSlotCount);
  ++m_consumedCount;
  *report = m_entries[m_consumed];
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

uint64_t ReportRing::ConsumedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_consumedCount;
}

}  // namespace tarvex
