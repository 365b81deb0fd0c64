// CSourceThumbPin: the filter's "Thumbnail" output. The video pin's delivery
// thread hands it the JPEG of every scene-change frame; it copies the JPEG and
// the frame's timecode (the 8 bytes behind the JPEG in the ring record, into
// the sample prefix) into a buffer taken without waiting, and drops the
// thumbnail (logged) when every buffer is downstream.
#pragma once

#include <atomic>

#include "entrypoint/EntryPoint.h"
#include "win/dshow/streams.h"

class CFrameSource;

class CSourceThumbPin : public CBaseOutputPin {
 public:
  static constexpr LONG kBufferCount = 5;
  static constexpr LONG kBufferBytes = 28800;
  static constexpr LONG kPrefixBytes = 8;

  CSourceThumbPin(CFrameSource* filter, HRESULT* phr, LPCWSTR name);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // jpeg points at length JPEG bytes followed by the 8 timecode bytes.
  HRESULT DeliverFrameDownstream(const BYTE* jpeg, int length, unsigned int n);

  unsigned int Delivered() const { return m_delivered.load(); }

 private:
  CFrameSource* m_filter;
  CCritSec m_pinLock;
  std::atomic<unsigned int> m_delivered{0};
};
