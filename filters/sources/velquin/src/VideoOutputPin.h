// CVideoOutputPin: the only pin of the uncompressed video source ("Out"). It
// offers one UYVY type, asks for 20 buffers with an 8-byte timecode prefix and,
// while active, runs one delivery thread that takes the filter's queued samples,
// stamps stream times, takes over the media type that a sample carries after a
// format change as the pin's current type, and delivers downstream.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "entrypoint/EntryPoint.h"
#include "win/dshow/streams.h"

class CVelquin;

class CVideoOutputPin : public CBaseOutputPin {
 public:
  CVideoOutputPin(CVelquin* filter, CCritSec* lock, HRESULT* phr);
  // Waits for the delivery thread (the filter has set its halt event).
  ~CVideoOutputPin() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Commits the allocator and starts the delivery thread, unless the thread
  // of an earlier run is still serving the queue.
  HRESULT Active() override;

  // A copy of the connection's type rewritten for the picture format
  // (VFW_E_NOT_CONNECTED without a connection; E_UNEXPECTED when the
  // connection's type has no VIDEOINFOHEADER2).
  HRESULT TypeForFormat(int width, int height, bool isHd, CMediaType* type);

  // Bytes in front of the data of this connection's samples.
  LONG GrantedPrefix() const { return m_grantedPrefix.load(std::memory_order_relaxed); }

 private:
  static unsigned ThreadMain(void* pin);
  // One pass of the delivery thread; false ends the thread with *exitCode.
  bool DeliverFrame(DWORD* exitCode);

  CVelquin* m_filter;
  bool m_mediaTypeBuilt = false;
  CMediaType m_builtType;
  int m_width = 512;
  int m_height = 288;
  std::atomic<double> m_frameRate{29.97};
  std::atomic<LONG> m_grantedPrefix{0};
  uint64_t m_samplesDelivered = 0;
  REFERENCE_TIME m_streamTime = 0;
  std::mutex m_threadLock;
  HANDLE m_thread = nullptr;
};
