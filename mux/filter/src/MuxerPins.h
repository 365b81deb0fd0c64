// The muxer's pins: CInPin (one elementary stream, cut into fragments that are
// coalesced straight into buffers of the "MP4 stream" allocator) and COutPin
// ("MP4 stream" and "index stream": byte ranges of the two files, the start
// time of each sample being its file offset).
#pragma once

#include <cstdio>
#include <deque>
#include <memory>

#include "mux/TrackDescription.h"
#include "vlx/SmpteTimecode.h"
#include "win/dshow/streams.h"

class CMuxer;
class CVlxEntry;

// A fragment as the mux thread sees it.
struct FragmentRecord {
  static constexpr DWORD kMaxSamples = 50;
  IMediaSample* buffer = nullptr;  // coalescing buffer; its data length is the coalesced bytes
  DWORD sizes[kMaxSamples] = {};   // per entry (sample number - first sample); 0 when not received
  DWORD sampleCount = 0;           // highest entry received + 1
  LONGLONG firstSample = 0;
  DWORD fragmentNumber = 0;
};

class CInPin : public CBaseInputPin {
 public:
  CInPin(CMuxer* muxer, const wchar_t* name, HRESULT* phr);
  ~CInPin() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Active() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;

  HRESULT InitCurrFrag(LONGLONG sampleNumber);
  HRESULT QueueFragData();
  void LogSmpteTc(const SmpteTimecode* tc);
  void FragmentOfSample(LONGLONG sampleNumber, LONGLONG* fragmentIndex, LONGLONG* fragmentFirst);
  HRESULT FillTimecodeSlots();

  // For the mux thread.
  HANDLE FragmentSemaphore() const { return m_fragSemaphore; }
  FragmentRecord* PeekFragment();
  void PopFragment();
  bool HasPendingFragment();
  DWORD QueuedFragments();
  DWORD PendingFragmentBytes();
  bool IsEndOfStream();
  vlx::mp4::TrackDescription* GetTrackDescription() { return m_track.get(); }
  int Kind() const { return m_track ? m_track->GetKind() : 0; }
  bool IsVideo() const { return Kind() == vlx::mp4::kTrackVideo; }
  bool IsAudio() const { return Kind() == vlx::mp4::kTrackSound; }
  bool IsTimecode() const { return Kind() == vlx::mp4::kTrackTimecode; }
  // Releases every queued record and the open fragment (the mux thread has ended).
  void ReleaseFragments();

  static void ReleaseRecord(FragmentRecord* record);

 private:
  // The track description and fragment length a type stands for; S_OK or the
  // refusal (VFW_E_NO_ACCEPTABLE_TYPES, E_OUTOFMEMORY).
  HRESULT DescribeType(const CMediaType* type, std::unique_ptr<vlx::mp4::TrackDescription>* track,
                       int* samplesPerFragment);
  // Samples of audio fragment n on this pin's grid.
  int AudioFragmentSamples(LONGLONG fragment) const;
  HRESULT CoalesceVideo(IMediaSample* sample, const BYTE* data, DWORD length, LONGLONG tStart);
  std::vector<uint8_t> NotCodedPicture();
  // Receive's steps.
  void TakeDecoderInfo(CVlxEntry& entry, IMediaSample* sample);
  bool FragmentOpenFor(CVlxEntry& entry, LONGLONG tStart);
  void FillMissing(DWORD from, DWORD to, IMediaSample* sample, BYTE* target, DWORD capacity);
  void CloseDump();

  CMuxer* m_muxer;
  CCritSec m_receiveLock;  // Receive and EndOfStream
  CCritSec m_pinLock;      // the base class's object lock (connection queries)
  bool m_endOfStream = false;
  int m_dump = 0;
  FILE* m_dumpFile = nullptr;
  CCritSec m_queueLock;
  HANDLE m_fragSemaphore = nullptr;
  std::deque<FragmentRecord*> m_queue;
  FragmentRecord m_current;
  int m_samplesPerFragment = 0;
  DWORD m_fragmentCounter = 0;
  DWORD m_overrunDrops = 0;
  DWORD m_droppedFragments = 0;
  DWORD m_lastQueuedFragment = 0;
  std::unique_ptr<vlx::mp4::TrackDescription> m_track;
  bool m_isTrack = false;       // joined the movie: the description stays
  bool m_exactAudioGrid = false;  // 25 fps: audio fragments end where video fragments end
  LONGLONG m_nextFirstSample = 0;
  LONGLONG m_lastSampleTime = 0;
  std::vector<uint8_t> m_lastUnit;  // the last audio unit appended, to stand in for lost ones
  bool m_anySample = false;
};

class COutPin : public CBaseOutputPin {
 public:
  COutPin(CMuxer* muxer, int isMp4, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT DeliverEndOfStream() override;

  // Delivers the sample as the bytes [offset, offset + length) of the file.
  HRESULT Write(IMediaSample* sample, ULONGLONG offset, DWORD length);
  // Buffers of the negotiated allocator (0 without one).
  DWORD PoolSize();

 private:
  CMuxer* m_muxer;
  CCritSec m_pinLock;
  int m_isMp4;
};
