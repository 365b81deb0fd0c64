// CFrameAllocator and CFrameSample: the video pin's allocator, whose samples
// carry no memory of their own. GetFrameSample points a free sample at a frame
// payload inside the proxy frame ring (no copy); when all samples are
// downstream, the caller waits until one comes back.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "entrypoint/EntryPoint.h"
#include "win/dshow/streams.h"

class CFrameAllocator;

class CFrameSample : public IMediaSample2 {
 public:
  explicit CFrameSample(CFrameAllocator* allocator) : m_allocator(allocator) {}
  virtual ~CFrameSample();
  CFrameSample(const CFrameSample&) = delete;
  CFrameSample& operator=(const CFrameSample&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // At 0 the sample goes back to its allocator.
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override { return 0; }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_actual; }
  STDMETHODIMP SetActualDataLength(LONG length) override;
  // A newly allocated copy of the attached type (the receiver frees it), or
  // NULL and S_FALSE when none is attached.
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  // Attaches the type by pointer; it must stay valid while the sample is out.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

 private:
  friend class CFrameAllocator;
  BYTE* m_data = nullptr;
  LONG m_actual = 0;
  std::atomic<LONG> m_ref{0};
  DWORD m_typeSpecificFlags = 0;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0;
  CFrameSample* m_next = nullptr;
  CFrameAllocator* m_allocator;
  AM_MEDIA_TYPE* m_mediaType = nullptr;
};

class CFrameAllocator : public CUnknown, public IMemAllocator {
 public:
  explicit CFrameAllocator(HRESULT* phr);
  ~CFrameAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // A free sample pointing at length bytes at data, with one reference; waits
  // while none is free. VFW_E_NOT_COMMITTED when (or once) not committed.
  HRESULT GetFrameSample(CFrameSample** out, BYTE* data, LONG length);

  // Samples on the free list (for checks).
  int FreeCount();

 private:
  std::mutex m_lock;
  std::condition_variable m_freed;  // wakes callers of GetFrameSample
  int m_waiting = 0;
  CFrameSample* m_free = nullptr;
  int m_freeCount = 0;
  int m_created = 0;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_changed = false;
  bool m_committed = false;
  bool m_decommitPending = false;
  bool m_selfReference = false;
};
