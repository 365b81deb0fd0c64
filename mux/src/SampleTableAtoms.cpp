// The sample table: its tables map every sample to a time, a size and a file
// offset, and agree on the sample count.
#include "mux/SampleTableAtoms.h"

#include <algorithm>
#include <cstring>

namespace vlx::mp4 {

namespace {
// A full atom of version 0 whose body is an entry count and the entries.
template <typename List, typename WriteEntry>
uint64_t WriteCountedEntries(uint64_t position, const List& entries, uint8_t* buffer, WriteEntry write) {
  uint64_t p = position;
  p += BaseAtom::WriteVersionFlags(p, 0, 0, buffer);
  p += BaseAtom::WriteUInt(p, entries.size(), 4, buffer);
  for (const auto& e : entries) p += write(p, e);
  return p - position;
}
}  // namespace

uint64_t Stsd::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, m_stsdVersion, 0, buffer);
  p += WriteUInt(p, 1, 4, buffer);  // entry count
  // The sample entry: its size covers the common header, the fields and the children.
  p += WriteUInt(p, ContentSize() - 8, 4, buffer);
  p += WriteFixedText(p, m_format, 4, buffer);
  p += WriteUInt(p, 0, 4, buffer);
  p += WriteUInt(p, 0, 2, buffer);
  p += WriteUInt(p, 1, 2, buffer);  // data reference index
  p += WriteEntryFields(p, buffer);
  return p - position;
}

uint64_t VideoStsd::WriteEntryFields(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteUInt(p, m_version, 2, buffer);
  p += WriteUInt(p, m_revision, 2, buffer);
  p += WriteUInt(p, m_vendor, 4, buffer);
  p += WriteUInt(p, m_temporalQuality, 4, buffer);
  p += WriteUInt(p, m_spatialQuality, 4, buffer);
  p += WriteUInt(p, m_width, 2, buffer);
  p += WriteUInt(p, m_height, 2, buffer);
  p += WriteUInt(p, static_cast<uint64_t>(m_hRes) << 16, 4, buffer);
  p += WriteUInt(p, static_cast<uint64_t>(m_vRes) << 16, 4, buffer);
  p += WriteUInt(p, m_dataSize, 4, buffer);
  p += WriteUInt(p, m_frameCount, 2, buffer);
  p += WriteCountedTextField(p, m_compressorName, 32, buffer);
  p += WriteUInt(p, m_depth, 2, buffer);
  p += WriteUInt(p, m_colorTableId, 2, buffer);
  return p - position;
}

void SoundStsd::SetVersion(uint16_t v) {
  m_version = v == 1 ? 1 : 0;
  m_compressionId = m_version == 1 ? 0xFFFF : 0;
}

void SoundStsd::SetChannels(uint16_t n) {
  m_channels = n;
  m_bytesPerFrame = n * m_bytesPerPacket;
}

void SoundStsd::SetSampleSize(uint16_t bits) {
  m_sampleSize = bits;
  m_bytesPerPacket = bits / 8;
  m_bytesPerSample = bits == 8 ? 1 : 2;
  m_bytesPerFrame = m_channels * m_bytesPerPacket;
}

uint64_t SoundStsd::WriteEntryFields(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteUInt(p, m_version, 2, buffer);
  p += WriteUInt(p, 0, 2, buffer);  // revision
  p += WriteUInt(p, 0, 4, buffer);  // vendor
  p += WriteUInt(p, m_channels, 2, buffer);
  p += WriteUInt(p, std::min<uint16_t>(m_sampleSize, 16), 2, buffer);
  p += WriteUInt(p, m_compressionId, 2, buffer);
  p += WriteUInt(p, 0, 2, buffer);  // packet size
  p += WriteUInt(p, static_cast<uint64_t>(m_sampleRate) << 16, 4, buffer);
  if (m_version == 1) {
    p += WriteUInt(p, m_samplesPerPacket, 4, buffer);
    p += WriteUInt(p, m_bytesPerPacket, 4, buffer);
    p += WriteUInt(p, m_bytesPerFrame, 4, buffer);
    p += WriteUInt(p, m_bytesPerSample, 4, buffer);
  }
  return p - position;
}

uint64_t TimecodeStsd::WriteEntryFields(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteUInt(p, 0, 4, buffer);
  p += WriteUInt(p, flags, 4, buffer);
  p += WriteUInt(p, timeScale, 4, buffer);
  p += WriteUInt(p, frameDuration, 4, buffer);
  p += WriteUInt(p, numberOfFrames, 1, buffer);
  p += WriteUInt(p, 0, 1, buffer);
  return p - position;
}

void Stts::AddEntry(uint32_t count, uint32_t delta) {
  m_entries.emplace_back(count, delta);
  m_bodySize += 8;
}

uint64_t Stts::WriteBody(uint64_t position, uint8_t* buffer) {
  return WriteCountedEntries(position, m_entries, buffer, [buffer](uint64_t p, const auto& e) {
    return WriteUInt(p, e.first, 4, buffer) + WriteUInt(p + 4, e.second, 4, buffer);
  });
}

void Ctts::AddEntry(uint32_t count, int32_t offset) {
  m_entries.emplace_back(count, offset);
  m_bodySize += 8;
}

void Ctts::CloseAnchor() {
  if (!m_anchorPending) return;
  AddEntry(1, static_cast<int32_t>(m_bSinceAnchor * 100));
  if (m_bSinceAnchor > 0) AddEntry(m_bSinceAnchor, -100);
  m_longestRun = std::max(m_longestRun, m_bSinceAnchor);
  m_bSinceAnchor = 0;
  m_anchorPending = false;
}

void Ctts::AddAnchor() {
  CloseAnchor();
  m_anchorPending = true;
}

void Ctts::Flush() { CloseAnchor(); }

uint64_t Ctts::WriteBody(uint64_t position, uint8_t* buffer) {
  return WriteCountedEntries(position, m_entries, buffer, [buffer](uint64_t p, const auto& e) {
    return WriteUInt(p, e.first, 4, buffer) + WriteUInt(p + 4, static_cast<uint32_t>(e.second), 4, buffer);
  });
}

void Stsc::AddEntry(uint32_t firstChunk, uint32_t samples, uint32_t descriptionIndex) {
  m_entries.push_back({firstChunk, samples, descriptionIndex});
  m_bodySize += 12;
}

int64_t Stsc::GetChunkForSample(uint64_t sample) const {
  if (m_entries.empty()) return -1;
  uint64_t firstSample = 0;  // first sample of the entry's first chunk
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    const uint64_t firstChunk = e.firstChunk > 0 ? e.firstChunk - 1 : 0;
    if (e.samples == 0) continue;
    if (i + 1 < m_entries.size()) {
      const uint64_t nextFirst = m_entries[i + 1].firstChunk > 0 ? m_entries[i + 1].firstChunk - 1 : 0;
      const uint64_t chunks = nextFirst > firstChunk ? nextFirst - firstChunk : 0;
      if (sample < firstSample + chunks * e.samples) return static_cast<int64_t>(firstChunk + (sample - firstSample) / e.samples);
      firstSample += chunks * e.samples;
    } else {
      return static_cast<int64_t>(firstChunk + (sample - firstSample) / e.samples);
    }
  }
  return -1;
}

bool Stsc::GetChunkSamples(uint64_t chunk, uint64_t* first, uint64_t* count) const {
  uint64_t sample = 0;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const uint64_t firstChunk = m_entries[i].firstChunk > 0 ? m_entries[i].firstChunk - 1 : 0;
    const bool last = i + 1 == m_entries.size();
    const uint64_t nextFirst = last ? UINT64_MAX : (m_entries[i + 1].firstChunk > 0 ? m_entries[i + 1].firstChunk - 1 : 0);
    if (chunk < firstChunk) return false;
    if (chunk < nextFirst) {
      *first = sample + (chunk - firstChunk) * m_entries[i].samples;
      *count = m_entries[i].samples;
      return true;
    }
    sample += (nextFirst - firstChunk) * m_entries[i].samples;
  }
  return false;
}

uint64_t Stsc::WriteBody(uint64_t position, uint8_t* buffer) {
  return WriteCountedEntries(position, m_entries, buffer, [buffer](uint64_t p, const Entry& e) {
    return WriteUInt(p, e.firstChunk, 4, buffer) + WriteUInt(p + 4, e.samples, 4, buffer) +
           WriteUInt(p + 8, e.index, 4, buffer);
  });
}

void Stsz::AddSample(uint32_t size) {
  m_sizes.push_back(size);
  ++m_sampleCount;
  m_bodySize += 4;
}

uint64_t Stsz::BytesOf(uint64_t first, uint64_t count) const {
  if (m_sampleSize != 0) return count * m_sampleSize;
  uint64_t bytes = 0;
  for (uint64_t i = first; i < first + count && i < m_sizes.size(); ++i) bytes += m_sizes[i];
  return bytes;
}

uint64_t Stsz::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteUInt(p, m_sampleSize, 4, buffer);
  p += WriteUInt(p, m_sampleCount, 4, buffer);
  for (uint32_t s : m_sizes) p += WriteUInt(p, s, 4, buffer);
  return p - position;
}

void Stco::AddChunkOffset(uint64_t offset, uint64_t chunkSize) {
  m_chunks.emplace_back(offset, chunkSize);
  m_bodySize += 8;
}

void Stco::Relocate(int64_t delta) {
  for (auto& chunk : m_chunks) chunk.first += static_cast<uint64_t>(delta);
}

uint64_t Stco::WriteBody(uint64_t position, uint8_t* buffer) {
  return WriteCountedEntries(position, m_chunks, buffer,
                             [buffer](uint64_t p, const auto& chunk) { return WriteUInt(p, chunk.first, 8, buffer); });
}

void SyncSamples::AddIPicture(uint64_t index, bool everyIIsSync) {
  const auto number = static_cast<uint32_t>(index + 1);
  if (index == 0 || everyIIsSync) {
    stss->AddSample(number);
  } else if (index >= nextForcedSync) {
    // A full sync point now and then lets players seek in long files.
    stss->AddSample(number);
    nextForcedSync += 2000;
  } else {
    stps->AddSample(number);
  }
}

void Stss::AddSample(uint32_t number) {
  m_numbers.push_back(number);
  m_bodySize += 4;
}

uint64_t Stss::WriteBody(uint64_t position, uint8_t* buffer) {
  return WriteCountedEntries(position, m_numbers, buffer, [buffer](uint64_t p, uint32_t n) { return WriteUInt(p, n, 4, buffer); });
}

void Sdtp::AddSample(uint8_t flags) {
  m_bytes.push_back(flags);
  m_bodySize += 1;
}

uint64_t Sdtp::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  if (!m_bytes.empty()) std::memcpy(buffer + p, m_bytes.data(), m_bytes.size());
  return 4 + m_bytes.size();
}

uint64_t Cslg::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  for (int32_t v : {shift, leastDelta, greatestDelta, startTime, endTime}) {
    p += WriteUInt(p, static_cast<uint32_t>(v), 4, buffer);
  }
  return p - position;
}

}  // namespace vlx::mp4
