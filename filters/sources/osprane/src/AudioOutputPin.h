// CAudioOutputPin: the output pin of one track of the uncompressed audio
// source ("Out<track>"). It offers one PCM type, asks for 60 buffers of 11,520
// bytes and, while active, runs the track's delivery thread, which takes the
// track's queued samples, stamps stream times from their length, takes over
// the media type that a sample carries after a depth change, and delivers
// downstream. Its end of stream first lets the thread deliver what is queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "entrypoint/EntryPoint.h"
#include "win/comptr.h"
#include "win/dshow/streams.h"

class COsprane;

class CAudioOutputPin : public CBaseOutputPin {
 public:
  CAudioOutputPin(COsprane* filter, CCritSec* lock, HRESULT* phr, const wchar_t* name, int bitsPerSample,
                  int esIndex, int track);
  // Waits for the delivery thread (the filter has set the track's halt event).
  ~CAudioOutputPin() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Commits the allocator and starts the delivery thread, unless the thread
  // of an earlier run is still serving the queue.
  HRESULT Active() override;
  // Ends a wait for a free buffer, then decommits the allocator.
  HRESULT Inactive() override;
  // Lets the delivery thread deliver what is queued and end, then passes end
  // of stream downstream.
  HRESULT DeliverEndOfStream() override;

  // Waits up to ms until the connection's allocator has a free sample, woken
  // by each sample that comes back; false when none came in time or the pin
  // stopped. True at once when the allocator cannot tell (nothing to wait for).
  bool AwaitFreeBuffer(DWORD ms);

  // A copy of the connection's type rewritten for the depth (VFW_E_NOT_CONNECTED
  // without a connection; E_UNEXPECTED when it has no WAVEFORMATEX).
  HRESULT TypeForDepth(int bits, CMediaType* type);

  int EsIndex() const { return m_esIndex; }
  int Track() const { return m_track; }
  bool IsActiveTrack() const { return m_active.load(); }

 private:
  static unsigned ThreadMain(void* pin);
  // One pass of the delivery thread; false ends the thread with *exitCode.
  bool DeliverFrame(DWORD* exitCode);

  COsprane* m_filter;
  const int m_esIndex;
  const int m_track;
  std::atomic<int> m_bitsPerSample;
  bool m_mediaTypeBuilt = false;
  CMediaType m_builtType;
  std::atomic<bool> m_active{false};
  bool m_lastDeliverySucceeded = true;
  uint64_t m_samplesTaken = 0;
  REFERENCE_TIME m_streamTime = 0;
  std::mutex m_threadLock;
  HANDLE m_thread = nullptr;
  // Told by the allocator each time a sample comes back (while a producer has
  // waited for one in this run).
  CComPtr<IMemAllocatorNotifyCallbackTemp> m_released;
  HANDLE m_releasedEvent = nullptr;  // owned by m_released
  std::mutex m_notifyLock;
  CComPtr<IMemAllocatorCallbackTemp> m_notifying;  // the allocator that tells m_released
  std::atomic<bool> m_stopped{false};
};
