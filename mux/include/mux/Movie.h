// The movie description (movie-wide parameters and the ordered tracks) and
// the movie builders that turn it into atom trees written into caller
// buffers: CQtMovie <- CMpeg4Movie <- CFragMpeg4Movie. The fragmented movie
// writes the file header (ftyp + moov), one fragment header (moof + mdat
// header) per fragment and, at the end, the random-access index (mfra).
// Failures are reported as HRESULTs; nothing is logged here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mux/FragmentAtoms.h"
#include "mux/MovieAtoms.h"
#include "mux/TrackDescription.h"
#include "win/types.h"

namespace vlx::mp4 {

// Seconds since 1904-01-01 00:00:00 UTC, now.
uint64_t SecondsSince1904Now();

class MovieDescription {
 public:
  explicit MovieDescription(std::wstring_view name);

  // Appends the track (not owned); with configure tracks set it gives the
  // track the movie's settings and runs its SetupCodec.
  void AddTrack(TrackDescription* track);
  void SetStandard(bool isNtsc, bool isProgressive, uint32_t scale);
  void ApplyToTracks();
  size_t GetTrackCount() const { return m_tracks.size(); }
  TrackDescription* GetTrack(size_t i) const { return m_tracks[i]; }
  const std::vector<TrackDescription*>& Tracks() const { return m_tracks; }
  // Frames of the first video track (0 without one), and that in movie time units.
  uint64_t GetFrameCount() const;
  uint64_t GetDuration() const { return GetFrameCount() * sampleDuration; }
  const std::wstring& GetName() const { return m_name; }

  uint32_t timeScale = 2997;
  uint32_t sampleDuration = 100;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  bool prerollEnabled = true;
  bool configureTracks = true;
  int standard = kNtscInterlaced;
  bool includeIods = false;

 private:
  void Configure(TrackDescription* track) const;
  std::wstring m_name;
  std::vector<TrackDescription*> m_tracks;
};

class CQtMovie {
 public:
  CQtMovie() = default;
  virtual ~CQtMovie();
  CQtMovie(const CQtMovie&) = delete;
  CQtMovie& operator=(const CQtMovie&) = delete;

  virtual HRESULT Build(MovieDescription* description);
  virtual HRESULT WriteFragmentHeader(uint8_t* buffer, uint64_t length, uint64_t* size) { return E_NOTIMPL; }
  virtual HRESULT WriteMfra(uint8_t* buffer, uint64_t* size) { return E_NOTIMPL; }
  virtual HRESULT BuildFragment(uint32_t sequence, uint64_t mediaSize, uint64_t moofPosition) { return E_NOTIMPL; }
  virtual uint64_t GetFragmentHeaderSize() { return kNotImplemented64; }
  virtual uint64_t GetMfraSize() { return kNotImplemented64; }
  virtual void FragmentDone() {}
  virtual bool IsMpeg4() const { return false; }
  virtual uint64_t GetMehdOffset() const { return 0; }
  virtual uint64_t GetMvhdDurationOffset() const { return m_mvhd != nullptr ? m_mvhd->GetDurationOffset() : 0; }
  virtual std::unique_ptr<BaseAtom> CreateFtyp();
  virtual bool HasUserData() const { return true; }
  virtual std::unique_ptr<Stbl> BuildTrackSampleTable(TrackDescription* track) { return track->BuildSampleTable(); }
  virtual bool HasMdatInHeader() const { return m_description != nullptr && !m_description->configureTracks; }
  virtual uint32_t GetTimecodeTrackFlags() const { return 15; }
  virtual HRESULT BuildFragmented(MovieDescription* description, const wchar_t* metadataText) { return E_NOTIMPL; }

  void BuildTrack(TrackDescription* track);
  void SetNextTrackId();
  HRESULT WriteHeader(uint8_t* buffer, uint64_t length, uint64_t* size);
  HRESULT WriteMoov(uint8_t* buffer, uint64_t length, uint64_t* size);
  uint64_t GetMoovSize() const { return m_moov != nullptr ? m_moov->GetSize() : 0; }
  void SetMdatSize(uint64_t size) { m_mdatSize = size; }
  uint64_t GetMovieDuration() const { return m_description != nullptr ? m_description->GetDuration() : 0; }
  // The 8 bytes of the duration patch: the movie duration, 64-bit big-endian.
  void GetDurationPatch(uint8_t out[8]) const;
  Moov* GetMoov() const { return m_moov; }
  MovieAtom* GetRoot() const { return m_root.get(); }

  // QuickTime layout: free, wide and the mdat header after moov, so that the
  // media data starts at a multiple of 512 KiB (configure tracks clear).
  void AddMediaLayout();
  // The media-data start for a header of this size: the smallest multiple of
  // 512 KiB that leaves room for the free, wide and mdat headers.
  static uint64_t MediaDataStartFor(uint64_t headerSize);
  std::unique_ptr<BaseAtom> BuildUserData();
  uint64_t GetMediaDataStart() const { return m_mediaStart; }
  uint64_t GetLayoutHeaderSize() const { return m_layoutSize; }
  // A self-contained movie (built with configure tracks clear): copies every
  // track's media chunks behind the header, then writes the header at the
  // start of the file: a new file beside path, renamed over it once whole.
  HRESULT WriteSelfContained(const std::string& path);
  // Why the last Build or WriteSelfContained failed, in words.
  const std::string& GetError() const { return m_error; }

  // E_NOTIMPL sign-extended to 64 bits.
  static constexpr uint64_t kNotImplemented64 = static_cast<uint64_t>(static_cast<int64_t>(E_NOTIMPL));

 protected:
  MovieDescription* m_description = nullptr;
  std::unique_ptr<MovieAtom> m_root;
  Moov* m_moov = nullptr;
  Mvhd* m_mvhd = nullptr;
  uint32_t m_nextTrackId = 0;
  std::wstring m_name;
  uint64_t m_mdatSize = 0;
  uint64_t m_layoutSize = 0;
  uint64_t m_mediaStart = 0;
  int m_outputFd = -1;  // while WriteSelfContained writes
  std::string m_error;
};

class CMpeg4Movie : public CQtMovie {
 public:
  bool IsMpeg4() const override { return true; }
  std::unique_ptr<BaseAtom> CreateFtyp() override { return std::make_unique<Mpeg4Ftyp>(); }
  bool HasUserData() const override { return false; }
  std::unique_ptr<Stbl> BuildTrackSampleTable(TrackDescription* track) override { return track->BuildMp4SampleTable(); }
  uint32_t GetTimecodeTrackFlags() const override { return 0; }
};

class CFragMpeg4Movie : public CMpeg4Movie {
 public:
  HRESULT BuildFragmented(MovieDescription* description, const wchar_t* metadataText) override;
  // The whole fragment from each track's oldest fragment size list (BuildTrun).
  HRESULT BuildFragment(uint32_t sequence, uint64_t mediaSize, uint64_t moofPosition) override;
  HRESULT WriteFragmentHeader(uint8_t* buffer, uint64_t length, uint64_t* size) override;
  HRESULT WriteMfra(uint8_t* buffer, uint64_t* size) override;
  uint64_t GetFragmentHeaderSize() override;
  uint64_t GetMfraSize() override;
  void FragmentDone() override {}
  uint64_t GetMehdOffset() const override { return m_mehd != nullptr ? m_mehd->GetDurationOffset() : 0; }
  bool HasMdatInHeader() const override { return false; }

  HRESULT BeginFragment(uint32_t sequence);
  // One call per track in track order, also for a track without samples in
  // the fragment. syncFlags (optional, one per sample, nonzero = sync sample)
  // marks the video samples the encoder coded as I pictures; without it the
  // first sample is the only sync sample.
  HRESULT AddTrackFragment(TrackDescription* track, const uint32_t* sizes, uint32_t count, uint64_t moofPosition,
                           Trun** trun, Tfhd** tfhd, const uint8_t* syncFlags = nullptr);
  // Every track fragment with samples gets the moof as its base and its own
  // data offset: readers that skip a track they do not know (a timecode
  // track) still find the data of the tracks after it.
  HRESULT FinishFragment(uint64_t moofPosition, uint64_t mediaSize, Trun* firstTrun, Tfhd* firstTfhd);
  HRESULT SetSequenceNumber(uint32_t sequence);
  Moof* GetMoof() const { return m_moof; }
  Mfra* GetMfra() const { return m_mfra.get(); }

 private:
  Moof* m_moof = nullptr;
  Mehd* m_mehd = nullptr;
  Mdat* m_mdat = nullptr;
  std::unique_ptr<MovieAtom> m_fragment;
  std::unique_ptr<Mfra> m_mfra;
  uint8_t m_trafCount = 0;
  // The current fragment's track fragments with samples, in track order,
  // with the bytes each puts into the mdat.
  struct TrafData {
    Tfhd* tfhd;
    Trun* trun;
    uint64_t bytes;
  };
  std::vector<TrafData> m_trafData;
};

}  // namespace vlx::mp4
