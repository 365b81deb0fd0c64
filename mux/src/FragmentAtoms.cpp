// Movie fragment atoms and the random-access index: a trun's counts and offsets
// are those of the mdat it describes.
#include "mux/FragmentAtoms.h"

namespace vlx::mp4 {

uint64_t Mfhd::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 0, 0, buffer);
  WriteUInt(position + 4, m_sequence, 4, buffer);
  return 8;
}

void Tfhd::SetBaseDataOffset(uint64_t offset) {
  if ((m_flags & kBaseDataOffset) == 0) m_bodySize += 8;
  m_flags |= kBaseDataOffset;
  m_baseDataOffset = offset;
}

uint64_t Tfhd::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, m_flags, buffer);
  p += WriteUInt(p, m_trackId, 4, buffer);
  if (m_flags & kBaseDataOffset) p += WriteUInt(p, m_baseDataOffset, 8, buffer);
  return p - position;
}

uint64_t Tfdt::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 1, 0, buffer);
  WriteUInt(position + 4, m_time, 8, buffer);
  return 12;
}

Trun::Trun(bool withSizes) : BaseAtom("trun"), m_flags(withSizes ? kSampleSizes : 0) { UpdateBodySize(); }

void Trun::UpdateBodySize() {
  const uint64_t perSample = ((m_flags & kSampleSizes) ? 4 : 0) + ((m_flags & kSampleFlags) ? 4 : 0);
  m_bodySize = 8 + ((m_flags & kDataOffset) ? 4 : 0) + ((m_flags & kFirstSampleFlags) ? 4 : 0) +
               perSample * m_count;
}

void Trun::AddSample(uint32_t size, bool withSize) {
  ++m_count;
  m_sizes.push_back(withSize ? size : 0);
  if (m_sampleFlags.size() < m_count && (m_flags & kSampleFlags)) m_sampleFlags.push_back(kSampleIsNonSync);
  UpdateBodySize();
}

void Trun::SetDataOffset(int32_t offset) {
  m_flags |= kDataOffset;
  m_dataOffset = offset;
  UpdateBodySize();
}

void Trun::SetFirstSampleFlags(uint32_t flags) {
  if (m_flags & kSampleFlags) return;
  m_flags |= kFirstSampleFlags;
  m_firstSampleFlags = flags;
  UpdateBodySize();
}

void Trun::SetSampleFlags(std::vector<uint32_t> flags) {
  m_flags &= ~kFirstSampleFlags;
  m_flags |= kSampleFlags;
  m_sampleFlags = std::move(flags);
  m_sampleFlags.resize(m_count, kSampleIsNonSync);
  UpdateBodySize();
}

uint64_t Trun::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, m_flags, buffer);
  p += WriteUInt(p, m_count, 4, buffer);
  if (m_flags & kDataOffset) p += WriteUInt(p, static_cast<uint32_t>(m_dataOffset), 4, buffer);
  if (m_flags & kFirstSampleFlags) p += WriteUInt(p, m_firstSampleFlags, 4, buffer);
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_flags & kSampleSizes) p += WriteUInt(p, m_sizes[i], 4, buffer);
    if (m_flags & kSampleFlags) p += WriteUInt(p, m_sampleFlags[i], 4, buffer);
  }
  return p - position;
}

void Tfra::AddEntry(uint64_t time, uint64_t moofOffset, uint8_t trafNumber) {
  m_entries.push_back({time, moofOffset, trafNumber});
  m_bodySize += 20;
}

uint64_t Tfra::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 1, 0, buffer);
  p += WriteUInt(p, m_trackId, 4, buffer);
  p += WriteUInt(p, 0x00000001, 4, buffer);  // 1-byte traf and trun numbers, 2-byte sample number
  p += WriteUInt(p, m_entries.size(), 4, buffer);
  for (const Entry& e : m_entries) {
    p += WriteUInt(p, e.time, 8, buffer);
    p += WriteUInt(p, e.moofOffset, 8, buffer);
    p += WriteUInt(p, e.trafNumber, 1, buffer);
    p += WriteUInt(p, 1, 1, buffer);  // trun number
    p += WriteUInt(p, 1, 2, buffer);  // sample number
  }
  return p - position;
}

uint64_t Mfro::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 1, 0, buffer);
  WriteUInt(position + 4, m_size, 4, buffer);
  return 8;
}

}  // namespace vlx::mp4
