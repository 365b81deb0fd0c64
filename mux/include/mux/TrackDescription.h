// Track descriptions: everything the movie builders need to know about one
// track (kind, format, time scale, picture or audio format, decoder
// configuration, counters, per-fragment sample lists), and the codec-dependent
// atoms of the track: the sample description with its esds, the sample table
// and a fragment's trun.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "mux/FragmentAtoms.h"
#include "mux/MediaIndex.h"
#include "mux/SampleTableAtoms.h"
#include "mux/Standard.h"
#include "win/types.h"

namespace vlx::mp4 {

enum TrackKind : int { kTrackVideo = 1, kTrackSound = 2, kTrackTimecode = 3 };

// ES_Descriptor of ISO/IEC 14496-1 as ISO/IEC 14496-14 carries it. The
// decoder configuration is copied, so the track may replace its own copy
// while a tree that holds this atom is written.
class EsdsAtom : public BaseAtom {
 public:
  EsdsAtom() : BaseAtom("esds") {}
  void SetBufferSize(uint32_t size) { m_bufferSize = size; }
  void SetMaxBitrate(uint32_t rate) { m_maxBitrate = rate; }
  void SetAvgBitrate(uint32_t rate) { m_avgBitrate = rate; }
  void SetDecoderSpecificInfo(const uint8_t* bytes, size_t length);
  // Sets the object type and the stream type bits; computes the body size. Called last.
  void SetObjectType(uint8_t objectType);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint8_t m_objectType = 0;
  uint8_t m_streamType = 1;
  uint32_t m_bufferSize = 0;
  uint32_t m_maxBitrate = 0;
  uint32_t m_avgBitrate = 0;
  std::vector<uint8_t> m_info;
};

class TrackDescription {
 public:
  virtual ~TrackDescription();
  TrackDescription(const TrackDescription&) = delete;
  TrackDescription& operator=(const TrackDescription&) = delete;

  // Sample count of the last built sample table.
  virtual uint64_t GetActualMediaDuration() const;
  virtual uint64_t GetMediaDuration() const;
  virtual void SetupCodec() = 0;
  virtual void Reset() {}
  virtual std::unique_ptr<BaseAtom> CreateExtensionAtom() { return nullptr; }
  // QuickTime form of the sample table and description; the MP4 form where
  // no QuickTime form exists here.
  virtual std::unique_ptr<Stbl> BuildSampleTable() { return BuildMp4SampleTable(); }
  virtual std::unique_ptr<Stbl> BuildMp4SampleTable() = 0;
  virtual std::unique_ptr<Stsd> BuildStsd() { return std::make_unique<Stsd>(); }
  virtual std::unique_ptr<Stsd> BuildMp4Stsd() { return std::make_unique<Stsd>(); }
  virtual std::unique_ptr<Stts> CreateStts() { return std::make_unique<Stts>(); }
  virtual std::unique_ptr<Stsc> CreateStsc() { return std::make_unique<Stsc>(); }
  virtual std::unique_ptr<Stsz> CreateStsz() { return std::make_unique<Stsz>(); }
  virtual std::unique_ptr<Stco> CreateStco() { return std::make_unique<Stco>(); }
  virtual int GetChunkLimit() const = 0;
  virtual int IsSupported() const { return 1; }
  // The trun of the oldest fragment size list, or null when there is none.
  virtual std::unique_ptr<Trun> BuildTrun();
  virtual uint32_t GetDefaultSampleDuration() const { return sampleDuration; }
  // QuickTime media copy: copies the chunk that holds the sample (once) from
  // the media file to the output at position, which moves past it, and points
  // the chunk's offset there. Nothing for timecode.
  virtual HRESULT CopyMediaChunk(uint64_t sample, uint64_t& position);

  int GetKind() const { return m_kind; }
  void SetType(std::string_view type) { m_type = std::string(type); }
  const std::string& GetType() const { return m_type; }
  const std::string& GetCompressorType() const { return compressorType; }
  void SetConstantSize(bool v) { constantSize = v; }
  void SetBitRate(uint32_t bitsPerSecond, uint32_t bufferSize);
  void SetDecoderSpecificInfo(const uint8_t* bytes, size_t length);
  void GetDecoderSpecificInfo(const uint8_t** bytes, size_t* length) const;
  // Samples received, in frames; kept in the track's counting (fields when interlaced).
  void SetEndCount(uint64_t samples);
  uint64_t GetEndCount() const { return endCount; }
  void SetFragmentFirstSample(int64_t first) { m_fragmentFirstSample = first; }
  int64_t GetFragmentFirstSample() const { return m_fragmentFirstSample; }
  uint32_t GetTrackId() const { return m_trackId; }
  void SetTrackId(uint32_t id) { m_trackId = id; }
  uint64_t FrameCount() const;
  bool IsValid() const { return !m_type.empty() && standard != kStandardUnset && m_kind != 0; }
  bool IsInterlaced() const { return standard != kStandardUnset && standard != kNtscProgressive && standard != kPalProgressive; }
  void SetMediaTimeScale(uint32_t scale) { mediaTimeScale = scale; }
  const std::wstring& GetName() const { return m_name; }
  void AddFragmentSizes(std::vector<uint32_t> sizes) { m_fragmentSizes.push_back(std::move(sizes)); }
  // The media index of this track's media (name with '.' -> '_' and ".idx").
  std::wstring GetIndexPath() const { return MediaIndexPath(m_name); }
  // Opens the media file for the media copy into outputFd (not owned).
  HRESULT OpenMediaCopy(int outputFd);
  void CloseMediaCopy();
  // Copies every chunk not copied yet, in chunk order.
  HRESULT CopyRemainingChunks(uint64_t& position);
  // Why the last QuickTime table or media copy failed (empty when none did).
  const std::string& GetMediaError() const { return m_mediaError; }

  // Members the muxer and the movie set directly.
  int standard = kStandardUnset;
  uint32_t sampleDuration = 100;
  uint32_t bytesPerSample = 0;
  uint32_t timeScale = 0;
  std::string compressorType;
  uint32_t mediaTimeScale = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  std::wstring compressorName;
  bool prerollEnabled = false;
  uint32_t prerollFrames = 120;
  bool configureTracks = true;
  float rateFactor = 0;
  uint32_t dataRate = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  // Media time (in the media time scale) of the recording's first sample: what
  // the encoder put ahead of it (an AAC encoder's lead). An MP4 movie skips it
  // with an edit list, so that players start the track with the recording.
  uint64_t leadingMediaTime = 0;
  std::vector<uint32_t> samplesPerChunk;
  std::vector<uint64_t> chunkOffsets;
  bool constantSize = false;
  uint32_t bitRate = 0;
  uint32_t bufferSize = 0;
  // Tables of the last built sample table (owned by that table).
  Stsc* stsc = nullptr;
  Stsz* stsz = nullptr;
  Stco* stco = nullptr;
  // QuickTime media: the data reference points at this movie's own file.
  bool selfReference = false;
  uint64_t chunkCount = 0;
  uint64_t lastChunkSize = 0;

 protected:
  TrackDescription(std::wstring_view name, int kind);
  // The esds shared by the three kinds.
  std::unique_ptr<EsdsAtom> MakeEsds(uint32_t bufferSize, uint32_t bitRate, uint8_t objectType) const;
  // stbl with stsd, stts, stsc, stsz, co64 (tables kept), chunk entries added.
  std::unique_ptr<Stbl> StartTable(std::unique_ptr<Stsd> stsd, Stts** stts);

  std::wstring m_name;
  int m_kind;
  std::string m_type;
  uint64_t endCount = 0;
  uint32_t m_trackId = 0;
  std::vector<uint8_t> m_decoderSpecificInfo;
  std::deque<std::vector<uint32_t>> m_fragmentSizes;
  int64_t m_fragmentFirstSample = -1;
  // QuickTime media copy state.
  int m_mediaFd = -1;
  int m_outputFd = -1;
  uint64_t m_mediaFileSize = 0;
  std::vector<uint8_t> m_copyBuffer;
  int64_t m_lastCopiedChunk = -1;
  std::string m_mediaError;
  // The chunk that holds a sample, in the units of the stsc.
  virtual uint64_t CopySampleIndex(uint64_t sample) const { return sample; }
  // Size of the media file (0 when unknown); tables must not point past it.
  uint64_t MediaFileSize() const;
  bool Fail(std::string text);
  HRESULT CopyChunk(size_t chunk, uint64_t& position);
  // Bytes of a chunk: as the table noted it, else from its samples' sizes.
  virtual uint64_t ChunkBytes(size_t chunk) const;
  // Checks a table's chunks against the media file: inside it and not empty.
  bool CheckChunks();
  std::vector<bool> m_copied;
};

class VideoTrackDescription : public TrackDescription {
 public:
  explicit VideoTrackDescription(std::wstring_view name);
  void SetupCodec() override;
  std::unique_ptr<Stbl> BuildMp4SampleTable() override;
  std::unique_ptr<Stsd> BuildMp4Stsd() override;
  int GetChunkLimit() const override { return 15; }
  std::unique_ptr<Trun> BuildTrun() override;
  std::unique_ptr<BaseAtom> CreateExtensionAtom() override;
  std::unique_ptr<Stbl> BuildSampleTable() override;
  std::unique_ptr<Stsd> BuildStsd() override;

  void SetAspect(std::wstring_view aspect) { m_aspect = std::wstring(aspect); }
  bool IsWidescreen() const { return m_aspect == L"9x16"; }
  const std::wstring& GetAspect() const { return m_aspect; }

  uint32_t codedWidth = 0;
  uint32_t gopLength = 1;
  uint32_t bFramesPerGop = 0;
  uint32_t pFramesPerGop = 0;
  uint32_t maxBRun = 0;
  // A media index: sample sizes with picture types (1 I, 2 P, 3 B).
  std::vector<uint32_t> sampleSizes;
  std::vector<int> pictureTypes;
  // Broadcast formats: essence bit rate (bits per second), IMX frame size,
  // MPEG family ("D10", "IMX"), chroma, GOP mode; I pictures as sync samples.
  uint32_t essenceBitRate = 0;
  uint32_t imxFrameSize = 0;
  std::string mpegFamily;
  std::string chroma = "4_2_2";
  std::string gopMode = "GopClosedEnd";
  bool iPicturesAreSync = false;

 private:
  std::unique_ptr<Stbl> BuildConstantSizeTable();
  std::unique_ptr<Stbl> BuildListTable();
  std::unique_ptr<Stbl> BuildIndexTable();
  std::wstring m_aspect = L"3x4";
};

class AudioTrackDescription : public TrackDescription {
 public:
  explicit AudioTrackDescription(std::wstring_view name);
  uint64_t GetActualMediaDuration() const override;
  uint64_t GetMediaDuration() const override;
  void SetupCodec() override;
  std::unique_ptr<Stbl> BuildMp4SampleTable() override;
  std::unique_ptr<Stsd> BuildMp4Stsd() override;
  int GetChunkLimit() const override { return constantSize ? 2 : 24; }
  uint32_t GetDefaultSampleDuration() const override { return samplesPerFrame; }
  void SetSamplesPerFrame(uint32_t n) { samplesPerFrame = n; }
  std::unique_ptr<Stbl> BuildSampleTable() override;
  std::unique_ptr<Stsd> BuildStsd() override;

  uint32_t bitsPerSample = 16;
  uint32_t channels = 1;
  uint32_t samplesPerFrame = 1;
  std::vector<uint32_t> sampleSizes;

 protected:
  uint64_t CopySampleIndex(uint64_t sample) const override;
  uint64_t ChunkBytes(size_t chunk) const override;
};

class TimecodeTrackDescription : public TrackDescription {
 public:
  TimecodeTrackDescription(std::wstring_view name, bool mp4Form);
  void SetupCodec() override;
  std::unique_ptr<Stbl> BuildMp4SampleTable() override;
  std::unique_ptr<Stsd> BuildStsd() override;
  std::unique_ptr<Stbl> BuildSampleTable() override;
  int GetChunkLimit() const override { return 2147483647; }
  HRESULT CopyMediaChunk(uint64_t sample, uint64_t& position) override { return S_OK; }
  void Reset() override { startFrame = 0; }
  bool IsMp4Form() const { return m_mp4Form; }
  // QuickTime form: drop-frame counting and the start-frame counter.
  int dropFrame = 0;
  uint64_t startFrame = 0;

 private:
  bool m_mp4Form;
};

}  // namespace vlx::mp4
