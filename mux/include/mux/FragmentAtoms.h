// The atoms of a movie fragment (moof: mfhd, traf: tfhd, tfdt, trun), the
// media-data header (mdat) and the fragment random-access index (mfra: tfra,
// mfro).
#pragma once

#include <vector>

#include "mux/Atom.h"

namespace vlx::mp4 {

// Sample flags of ISO/IEC 14496-12: a sample that is not a sync sample.
constexpr uint32_t kSampleIsNonSync = 0x00010000;
// Bytes of one timecode sample (the trex default; its truns carry no sizes).
constexpr uint32_t kTimecodeSampleSize = 8;

class Mfhd : public BaseAtom {
 public:
  explicit Mfhd(uint32_t sequence = 0) : BaseAtom("mfhd"), m_sequence(sequence) { m_bodySize = 8; }
  void SetSequenceNumber(uint32_t n) { m_sequence = n; }
  uint32_t GetSequenceNumber() const { return m_sequence; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_sequence;
};

class Tfhd : public BaseAtom {
 public:
  static constexpr uint32_t kBaseDataOffset = 0x000001;

  explicit Tfhd(uint32_t trackId) : BaseAtom("tfhd"), m_trackId(trackId) { m_bodySize = 8; }
  void SetBaseDataOffset(uint64_t offset);
  uint32_t GetFlags() const { return m_flags; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_trackId;
  uint32_t m_flags = 0;
  uint64_t m_baseDataOffset = 0;
};

// Decode time of the fragment's first sample in the track's media time scale
// (version 1, 64-bit), so a gap or a dropped fragment keeps later samples in place.
class Tfdt : public BaseAtom {
 public:
  explicit Tfdt(uint64_t decodeTime) : BaseAtom("tfdt"), m_time(decodeTime) { m_bodySize = 12; }
  uint64_t GetDecodeTime() const { return m_time; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint64_t m_time;
};

class Trun : public BaseAtom {
 public:
  static constexpr uint32_t kDataOffset = 0x000001;
  static constexpr uint32_t kFirstSampleFlags = 0x000004;
  static constexpr uint32_t kSampleSizes = 0x000200;
  static constexpr uint32_t kSampleFlags = 0x000400;

  // withSizes: one size per sample (flag 0x000200).
  explicit Trun(bool withSizes);
  void AddSample(uint32_t size, bool withSize);
  // Each adds its field once.
  void SetDataOffset(int32_t offset);
  void SetFirstSampleFlags(uint32_t flags);
  // Per-sample flags (0x000400), one per sample in order; replaces the
  // first-sample flags, which may not stand beside them.
  void SetSampleFlags(std::vector<uint32_t> flags);
  uint32_t GetFlags() const { return m_flags; }
  uint32_t GetSampleCount() const { return m_count; }
  uint32_t GetSampleSize(uint32_t i) const { return i < m_sizes.size() ? m_sizes[i] : 0; }
  int32_t GetDataOffset() const { return m_dataOffset; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  void UpdateBodySize();
  uint32_t m_flags;
  uint32_t m_count = 0;
  int32_t m_dataOffset = 0;
  uint32_t m_firstSampleFlags = 0;
  std::vector<uint32_t> m_sizes;
  std::vector<uint32_t> m_sampleFlags;
};

// Media data: only the header is written; its size declares the payload that
// the caller writes after it.
class Mdat : public BaseAtom {
 public:
  explicit Mdat(uint64_t mediaSize = 0) : BaseAtom("mdat") { m_bodySize = mediaSize; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return m_bodySize; }
};

class Tfra : public BaseAtom {
 public:
  struct Entry {
    uint64_t time;
    uint64_t moofOffset;
    uint8_t trafNumber;
  };
  explicit Tfra(uint32_t trackId) : BaseAtom("tfra"), m_trackId(trackId) { m_bodySize = 16; }
  uint32_t GetTrackId() const { return m_trackId; }
  void AddEntry(uint64_t time, uint64_t moofOffset, uint8_t trafNumber);
  const std::vector<Entry>& Entries() const { return m_entries; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_trackId;
  std::vector<Entry> m_entries;
};

class Mfro : public BaseAtom {
 public:
  Mfro() : BaseAtom("mfro") { m_bodySize = 8; }
  void SetMfraSize(uint32_t size) { m_size = size; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_size = 0;
};

}  // namespace vlx::mp4
