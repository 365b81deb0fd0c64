// CSourcePin: a video output of the compressed video source. Frame numbers
// queued by the filter (0 for the first frame of a recording) are taken by the
// pin's delivery thread, which finds ring frame number + 1 in the proxy frame
// ring and delivers a sample pointing straight at the record's payload. A frame
// not yet written is retried once per arriving request (10 tries); a frame the
// writer already overwrote goes out as an empty sample, so the timeline keeps
// one sample per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "entrypoint/EntryPoint.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/ProxyRing.h"
#include "vlx/jobq.h"
#include "win/dshow/streams.h"

class CFrameSource;
class CFrameAllocator;
class CSourceThumbPin;

class CSourcePin : public CBaseOutputPin {
 public:
  static constexpr LONG kSampleCount = 300;

  // What the ring search found for a wanted frame. Kept apart from HRESULTs,
  // so that no answer of the receiver can be taken for one of them.
  enum class FrameSearch {
    Found,     // the record, taken
    Gone,      // a later frame stands where it was: it went out empty
    Lost,      // its record was refused: passed over, it goes out empty
    NotReady,  // not in the ring yet: tried again on the next request
  };

  CSourcePin(CFrameSource* filter, LPCWSTR name, const EsInfo* info, int esIndex, HRESULT* phr);
  ~CSourcePin() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT InitAllocator(IMemAllocator** allocator) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  // Ends the delivery thread (after what it can still deliver) and passes end
  // of stream downstream.
  HRESULT DeliverEndOfStream() override;

  HRESULT DeliverFrameRequest(unsigned int n);
  HRESULT Flush();

  int EsType() const { return m_esType; }
  int EsIndex() const { return m_esIndex; }
  const CMediaType& MediaType() const { return m_builtType; }
  unsigned int FramesDelivered() const { return m_framesDelivered.load(); }
  // One past the last frame delivered; frames given up (never in the ring); frames queued.
  unsigned int FramesThrough() const { return m_framesThrough.load(); }
  unsigned int FramesGivenUp() const { return m_framesGivenUp.load(); }
  unsigned int FramesAsked() const { return m_framesAsked.load(); }

  // Ring search (delivery thread only); *out gets the record when Found.
  FrameSearch GetCompressedFrame(unsigned int wanted, vlx::proxyring::RecordView* out);
  // Delivers frame n (found, or empty when gone or lost) and returns the
  // delivery's result; *notReady tells a frame not in the ring yet, which
  // was not delivered.
  HRESULT DeliverFrameDownstream(unsigned int n, bool* notReady);

 private:
  HRESULT EsInfo2MediaType(const EsInfo* info);
  HRESULT ResetMediaType();
  static unsigned ThreadMain(void* pin);
  // One pass of the delivery thread; false ends it with *exitCode.
  bool DeliverFrame(DWORD* exitCode);
  // Logs a record whose words do not hold; its data is never used.
  void RefuseRecord(CVlxEntry& entry, unsigned int wanted, uint32_t position);
  // A refused record at *pos is released and passed over: by its lengths when
  // they fit the ring, else by a search for the record behind it. True when it
  // stood for a frame before `wanted` (the search goes on), false when it
  // stands for `wanted`, which is then lost.
  bool PassRefused(CVlxEntry& entry, unsigned int wanted, const vlx::proxyring::RecordView& rec, uint32_t* pos);
  // After a refused record whose lengths do not fit: looks from m_resyncFrom
  // (then, when the writer wrapped, from the ring start) for the next record
  // with sound marks, words and a frame number after the last one taken, and
  // moves the read position there. False while there is none yet.
  bool Resync();
  bool Late() const { return m_retryCount > 5; }

  CFrameSource* m_filter;
  CCritSec m_pinLock;
  CMediaType m_builtType;
  int m_esType = 0;
  int m_esIndex = 0;
  std::mutex m_threadLock;
  HANDLE m_thread = nullptr;
  HANDLE m_haltEvent = nullptr;
  CJobQueue<unsigned int> m_queue;
  CSourceThumbPin* m_thumbPin = nullptr;
  std::atomic<unsigned int> m_framesDelivered{0};
  std::atomic<unsigned int> m_framesThrough{0};
  std::atomic<unsigned int> m_framesGivenUp{0};
  std::atomic<unsigned int> m_framesAsked{0};
  CFrameAllocator* m_frameAllocator = nullptr;  // holds a reference
  BYTE* m_view = nullptr;
  size_t m_viewSize = 0;
  uint32_t m_ringStart = vlx::proxyring::kRingStart;  // section offsets
  uint32_t m_readPos = vlx::proxyring::kRingStart;
  unsigned int m_lastFrame = 0;
  uint32_t m_resyncFrom = 0;  // not 0: where to look for the record behind a refused one
  std::atomic<bool> m_exiting{false};
  bool m_lastDeliveryOk = true;
  int m_retryCount = 0;
  unsigned int m_headFrame = 0;  // frame number at the queue's head, as last peeked
};
