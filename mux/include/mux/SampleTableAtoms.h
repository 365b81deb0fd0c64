// The sample table of a track (stbl): the sample description (stsd with one
// sample entry) and the tables that map samples to times, sizes and file
// offsets. A fragmented movie writes them all empty; the fragments describe
// the samples.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "mux/Atom.h"

namespace vlx::mp4 {

// A container that also carries its builder's values (none is written).
// Counts are 64-bit so nothing wraps on long recordings.
class Stbl : public ContainerBaseAtom {
 public:
  Stbl() : ContainerBaseAtom("stbl") {}
  uint64_t firstSample = 0;
  uint64_t sampleCount = 0;
  uint64_t mediaStart = 0;
  uint64_t movieDuration = 0;
};

// stsd with the common 16-byte header of its single sample entry; subclasses
// add the entry's own fields, children (esds) follow them.
class Stsd : public ContainerBaseAtom {
 public:
  Stsd() : ContainerBaseAtom("stsd") { m_bodySize = 24; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  virtual void SetVersion(uint16_t version) {}
  virtual void SetRevision(uint16_t revision) {}
  void SetFormat(std::string_view format) { m_format = std::string(format); }
  const std::string& GetFormat() const { return m_format; }
  void SetStsdVersion(uint8_t version) { m_stsdVersion = version; }

 protected:
  uint64_t ContentSize() const override { return ContainerBaseAtom::ContentSize() + EntryFieldSize(); }
  virtual uint64_t EntryFieldSize() const { return 0; }
  virtual uint64_t WriteEntryFields(uint64_t position, uint8_t* buffer) { return 0; }

 private:
  std::string m_format;
  uint8_t m_stsdVersion = 0;
};

class VideoStsd : public Stsd {
 public:
  void SetVersion(uint16_t v) override { m_version = v; }
  void SetRevision(uint16_t r) override { m_revision = r; }
  void SetVendor(uint32_t v) { m_vendor = v; }
  void SetTemporalQuality(uint32_t q) { m_temporalQuality = q; }
  void SetSpatialQuality(uint32_t q) { m_spatialQuality = q; }
  void SetWidth(uint16_t w) { m_width = w; }
  void SetHeight(uint16_t h) { m_height = h; }
  void SetHorizontalResolution(uint32_t r) { m_hRes = r; }
  void SetVerticalResolution(uint32_t r) { m_vRes = r; }
  void SetDataSize(uint32_t s) { m_dataSize = s; }
  void SetFrameCount(uint16_t n) { m_frameCount = n; }
  void SetCompressorName(std::wstring_view name) { m_compressorName = Utf8(name); }
  void SetDepth(uint16_t d) { m_depth = d; }
  void SetColorTableId(uint16_t id) { m_colorTableId = id; }

 protected:
  uint64_t EntryFieldSize() const override { return 70; }
  uint64_t WriteEntryFields(uint64_t position, uint8_t* buffer) override;

 private:
  uint16_t m_version = 1;
  uint16_t m_revision = 1;
  uint32_t m_vendor = 0;
  uint32_t m_temporalQuality = 0;
  uint32_t m_spatialQuality = 0;
  uint16_t m_width = 0;
  uint16_t m_height = 0;
  uint32_t m_hRes = 72;
  uint32_t m_vRes = 72;
  uint32_t m_dataSize = 0;
  uint16_t m_frameCount = 1;
  std::string m_compressorName;
  uint16_t m_depth = 24;
  uint16_t m_colorTableId = 0xFFFF;
};

class SoundStsd : public Stsd {
 public:
  // 0 or 1 (QuickTime sound description version 1 adds 16 bytes).
  void SetVersion(uint16_t v) override;
  void SetChannels(uint16_t n);
  void SetSampleSize(uint16_t bits);
  void SetSampleRate(uint32_t hz) { m_sampleRate = hz; }
  // PCM byte order; the QuickTime wave child that carries it is not built here.
  void SetLittleEndian(bool flag) { m_littleEndian = flag; }

 protected:
  uint64_t EntryFieldSize() const override { return m_version == 1 ? 36 : 20; }
  uint64_t WriteEntryFields(uint64_t position, uint8_t* buffer) override;

 private:
  uint16_t m_version = 0;
  uint16_t m_channels = 0;
  uint16_t m_sampleSize = 16;
  uint16_t m_compressionId = 0;
  uint32_t m_sampleRate = 0;
  uint32_t m_samplesPerPacket = 1;
  uint32_t m_bytesPerPacket = 2;
  uint32_t m_bytesPerFrame = 2;
  uint32_t m_bytesPerSample = 2;
  bool m_littleEndian = false;
};

class TimecodeStsd : public Stsd {
 public:
  uint32_t flags = 0;
  uint32_t timeScale = 0;
  uint32_t frameDuration = 0;
  uint8_t numberOfFrames = 0;

 protected:
  uint64_t EntryFieldSize() const override { return 18; }
  uint64_t WriteEntryFields(uint64_t position, uint8_t* buffer) override;
};

class Stts : public BaseAtom {
 public:
  Stts() : BaseAtom("stts") { m_bodySize = 8; }
  void AddEntry(uint32_t count, uint32_t delta);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  uint32_t defaultDelta = 1;  // kept for the builder, not written
  size_t EntryCount() const { return m_entries.size(); }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> m_entries;
};

class Ctts : public BaseAtom {
 public:
  Ctts() : BaseAtom("ctts") { m_bodySize = 8; }
  void AddEntry(uint32_t count, int32_t offset);
  // Long-GOP composition offsets: an anchor (I or P) waits for the next one.
  void AddAnchor();
  void AddBFrame() {
    ++m_bRun;
    ++m_bSinceAnchor;
  }
  void Flush();
  uint32_t LongestBRun() const { return m_longestRun; }
  uint32_t CurrentBRun() const { return m_bRun; }
  void ResetBRun() { m_bRun = 0; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  const std::vector<std::pair<uint32_t, int32_t>>& Entries() const { return m_entries; }

 private:
  void CloseAnchor();
  std::vector<std::pair<uint32_t, int32_t>> m_entries;
  bool m_anchorPending = false;
  uint32_t m_bRun = 0;
  uint32_t m_bSinceAnchor = 0;
  uint32_t m_longestRun = 0;
};

class Stsc : public BaseAtom {
 public:
  Stsc() : BaseAtom("stsc") { m_bodySize = 8; }
  void AddEntry(uint32_t firstChunk, uint32_t samples, uint32_t descriptionIndex);
  // The 0-based chunk that holds a 0-based sample: an entry's samples per
  // chunk hold for every chunk up to the next entry's first chunk, and the
  // last entry's for every chunk after it. -1 without entries.
  int64_t GetChunkForSample(uint64_t sample) const;
  size_t EntryCount() const { return m_entries.size(); }
  // The first sample and the sample count of a 0-based chunk.
  bool GetChunkSamples(uint64_t chunk, uint64_t* first, uint64_t* count) const;
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  struct Entry {
    uint32_t firstChunk, samples, index;
  };
  std::vector<Entry> m_entries;
};

class Stsz : public BaseAtom {
 public:
  Stsz() : BaseAtom("stsz") { m_bodySize = 12; }
  void AddSample(uint32_t size);
  void SetSampleSize(uint32_t s) { m_sampleSize = s; }
  void SetSampleCount(uint32_t n) { m_sampleCount = n; }
  uint32_t GetSampleCount() const { return m_sampleCount; }
  // Bytes of count samples from first (the constant size or the listed sizes).
  uint64_t BytesOf(uint64_t first, uint64_t count) const;
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_sampleSize = 0;
  uint32_t m_sampleCount = 0;
  std::vector<uint32_t> m_sizes;
};

// The chunk-offset table, always in its 64-bit form "co64".
class Stco : public BaseAtom {
 public:
  Stco() : BaseAtom("co64") { m_bodySize = 8; }
  void AddChunkOffset(uint64_t offset, uint64_t chunkSize);
  size_t ChunkCount() const { return m_chunks.size(); }
  uint64_t GetChunkOffset(size_t i) const { return m_chunks[i].first; }
  uint64_t GetChunkSize(size_t i) const { return m_chunks[i].second; }
  void SetChunkOffset(size_t i, uint64_t offset) { m_chunks[i].first = offset; }
  void Relocate(int64_t delta) override;
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> m_chunks;  // offset, size (size not written)
};

class Stss : public BaseAtom {
 public:
  Stss() : Stss("stss") {}
  void AddSample(uint32_t number);
  const std::vector<uint32_t>& Numbers() const { return m_numbers; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 protected:
  explicit Stss(std::string_view type) : BaseAtom(type) { m_bodySize = 8; }

 private:
  std::vector<uint32_t> m_numbers;
};

class Stps : public Stss {
 public:
  Stps() : Stss("stps") {}
};

// The sync-sample tables of a long-GOP track: the first picture and, every
// 2000 frames, the next I picture are full sync samples (stss); the other I
// pictures are partial sync samples (stps). everyIIsSync makes every I
// picture a sync sample (formats whose I pictures stand alone).
struct SyncSamples {
  std::unique_ptr<Stss> stss = std::make_unique<Stss>();
  std::unique_ptr<Stps> stps = std::make_unique<Stps>();
  uint64_t nextForcedSync = 2000;
  void AddIPicture(uint64_t index, bool everyIIsSync);
};

class Sdtp : public BaseAtom {
 public:
  Sdtp() : BaseAtom("sdtp") { m_bodySize = 4; }
  void AddSample(uint8_t flags);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

class Cslg : public BaseAtom {
 public:
  Cslg() : BaseAtom("cslg") { m_bodySize = 24; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;
  int32_t shift = 0;
  int32_t leastDelta = 0;
  int32_t greatestDelta = 0;
  int32_t startTime = 0;
  int32_t endTime = 0;
};

class CslgInterlaced : public Cslg {
 public:
  CslgInterlaced() {
    shift = 100;
    leastDelta = -100;
    greatestDelta = 200;
  }
};

}  // namespace vlx::mp4
