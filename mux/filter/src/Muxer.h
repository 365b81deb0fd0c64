// CMuxer: the MP4 muxer filter "Marquent MP4 Muxer". Up to five elementary
// streams come in on its input pins (plus one free pin); its mux thread writes
// the fragmented MP4 proxy file through "MP4 stream" and the index file
// through "index stream", both as positioned writes to file-writer filters.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MuxerPins.h"
#include "entrypoint/EntryPoint.h"
#include "mux/Movie.h"
#include "vlx/IProxyMeta.h"
#include "win/dshow/streams.h"

class CMuxer : public CBaseFilter, public IProxyMeta {
 public:
  static constexpr int kMaxTracks = 5;
  static constexpr size_t kMaxNameChars = 260;  // with the terminator
  static constexpr DWORD kEosWaitMs = 10000;
  static constexpr DWORD kMuxWaitMs = 2500;
  static constexpr DWORD kIndexBlockBytes = 4096;
  static constexpr DWORD kIndexVersion = 100;

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IProxyMeta
  STDMETHODIMP SetMetadataXml(const wchar_t* xml) override;

  // For the pins.
  HRESULT AddInputPin();
  HRESULT AddTrack(CInPin* pin);
  IMediaSample* GetFragBuffer();
  bool OkToAddTrackFrag(DWORD fragmentNumber);
  HRESULT RegisterDiscontinuity(DWORD lastQueuedFragment, DWORD newFragment);
  void SetProxyDirty();
  HRESULT DribbleEos();
  void SetProxyName(const wchar_t* name);
  std::wstring ProxyName();
  DWORD DebugFlags() const { return m_debugFlags; }
  int TrackCount() const { return static_cast<int>(m_movieDescription->GetTrackCount()); }
  bool Debug() const { return m_debugFlags != 0; }
  // 25 fps movie: the audio pins cut their fragments on the exact video grid.
  bool IsPalMovie() const { return m_movieDescription && m_movieDescription->timeScale == 2500; }
  // Guards the track descriptions' decoder configurations and end counts
  // between the streaming threads and the mux thread.
  std::mutex& DescriptionLock() { return m_descriptionLock; }

 private:
  CMuxer(IUnknown* outer, HRESULT* phr);
  ~CMuxer() override;

  HRESULT CreateOutputPins();
  void Cleanup();
  void QueueEndRequest();

  // The mux thread.
  static DWORD MuxThread(void* self);
  HRESULT Mux();
  HRESULT InsertMoovHdr();
  HRESULT GenerateFragment(BOOL final);
  // GenerateFragment's steps.
  bool PeekHeads(FragmentRecord** heads, bool final, DWORD* number);
  HRESULT CheckAlignment(CVlxEntry& entry, FragmentRecord* const* heads, const bool* chosen, DWORD number);
  void AddTrackFragments(CVlxEntry& entry, FragmentRecord* const* heads, const bool* chosen);
  void IndexWholeFragment(FragmentRecord* indexed, const bool* chosen, ULONGLONG moofAt, uint64_t header);
  // Writes the set's track data after its moof (final: the lowest pending
  // fragment number, with the tracks that have it).
  HRESULT InsertTrackData(int track, FragmentRecord* record);
  HRESULT HandleMuxTimeout() { return S_OK; }
  HRESULT HandleMuxDone();
  HRESULT TossAllPendingFragments();
  HRESULT HandleEndOfStream();
  HRESULT UpdateDurations();
  HRESULT DeliverEndOfStreamDownstream();
  bool AnyPendingFragment();
  // Gives back the semaphore count the wait took for a track whose head stays queued.
  void RestoreCount(int track);
  // Pops the heads of the chosen tracks and releases their buffers.
  void TossHeads(const bool* chosen, const wchar_t* why);
  // A write of the proxy file failed: nothing more is appended, the file ends
  // with its last whole fragment. The `stored` bytes that reached the file from
  // `start` on (an unfinished fragment or mfra) become a free box, written
  // through `buffer`, so that readers skip them.
  void StopWriting(ULONGLONG start, ULONGLONG stored, IMediaSample* buffer);
  // Pops the head of track i and releases it.
  void DropHead(int track);
  // A delivery buffer of the MP4 pin; at the end of the file it waits.
  HRESULT GetMp4Buffer(IMediaSample** sample, bool wait);
  // Drops the mfra entries added from `counts` on (a fragment that was not written).
  void TrimRandomAccess(const std::vector<size_t>& counts);
  std::vector<size_t> RandomAccessCounts();

  // The index file.
  HRESULT GenerateIdxFileHdr();
  HRESULT FlushIdxBlock();
  void IndexTrackFragment(int track, const FragmentRecord* record);
  void IndexFragment(DWORD fragment, ULONGLONG moofOffset, DWORD headerSize);
  void IndexAddTrackBytes(DWORD length);
  void SetIndexField(DWORD offset, DWORD value);
  DWORD IndexField(DWORD offset) const;

  std::vector<CInPin*> m_inputs;
  COutPin* m_mp4Pin = nullptr;
  COutPin* m_indexPin = nullptr;
  CCritSec m_filterLock;
  DWORD m_debugFlags = 0;
  std::mutex m_threadLock;  // guards the thread handle
  HANDLE m_muxThread = nullptr;
  std::atomic<bool> m_eosRequested{false};
  std::atomic<bool> m_endHandled{false};  // the mux thread delivered end of stream downstream
  std::mutex m_nameLock;
  std::wstring m_proxyName = L"MP4 stream";
  std::atomic<bool> m_dirtySent{false};
  IMediaSample* m_indexHeaderSample = nullptr;
  IMediaSample* m_indexBlockSample = nullptr;
  BYTE* m_indexHeader = nullptr;
  BYTE* m_indexBlock = nullptr;
  DWORD m_indexSlot = 0;
  DWORD m_indexBlockNumber = 0;
  std::unique_ptr<vlx::mp4::MovieDescription> m_movieDescription;
  std::unique_ptr<vlx::mp4::CFragMpeg4Movie> m_movie;
  std::mutex m_descriptionLock;
  ULONGLONG m_filePosition = 0;
  uint64_t m_ftypSize = 20;
  DWORD m_fragmentCounter = 0;
  std::mutex m_metadataLock;
  std::wstring m_metadata;
  CCritSec m_discontinuityLock;
  bool m_breakActive = false;
  DWORD m_breakStart = 0xFFFFFFFF;
  DWORD m_breakEnd = 0xFFFFFFFF;
  DWORD m_moofOverruns = 0;
  bool m_writeFailed = false;      // see StopWriting
  DWORD m_unwrittenFragments = 0;  // sets dropped after the failed write
  int m_trackCount = 0;  // tracks the mux thread works with
};
