// Media samples and allocators: CMediaSample (IMediaSample2 over a buffer that
// an allocator owns), CBaseAllocator (the free list, commit and decommit, and
// waiting for buffers) and CMemAllocator (buffers in process memory with an
// optional prefix in front of every sample's data).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "win/comobj.h"
#include "win/dshow/mtype.h"

class CBaseAllocator;

// A sample lives as long as its allocator: a reference count of 0 means it is
// on the allocator's free list. Releasing the last reference resets the
// sample's flags and media type and returns it to the allocator.
class CMediaSample : public IMediaSample2 {
 public:
  CMediaSample(const wchar_t* name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // The buffer the sample describes (set by its allocator).
  HRESULT SetPointer(BYTE* buffer, LONG length);

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME (stop = start + 1)
  // when only the start is set.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // A NULL start clears the times; a NULL end leaves the stop time unset.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  // VFW_E_BUFFER_OVERFLOW for a length beyond the buffer (or negative).
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  // VFW_E_MEDIA_TIME_NOT_SET without media times.
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // A NULL start clears the media times; with a start the end is required.
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Copies min(cbProperties, sizeof(AM_SAMPLE2_PROPERTIES)) bytes; cbData says
  // how many. pMediaType points at the sample's own type (valid while the
  // sample is held), not at a copy.
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  // Sets the fields that the block's cbData covers (at least the 8-byte short
  // form: dwTypeSpecificFlags only). pbBuffer and cbBuffer, when covered, must
  // describe this sample's buffer. Nothing is changed when a field is invalid.
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

 protected:
  friend class CBaseAllocator;
  friend class CMemAllocator;

  // Clears what a sample carries between uses (on the way back to the allocator).
  void ResetProperties();

  BYTE* m_pBuffer = nullptr;
  LONG m_cbBuffer = 0;
  LONG m_lActual = 0;
  DWORD m_dwFlags = 0;  // AM_SAMPLE_* flags
  DWORD m_dwTypeSpecificFlags = 0;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  bool m_bMediaTimeValid = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  CBaseAllocator* m_pAllocator;
  std::atomic<LONG> m_cRef{0};
  CMediaSample* m_pNext = nullptr;  // free-list link
  const wchar_t* m_pName;
};

// The allocator half shared by every allocator: properties, commit state, the
// free list and waiting for a free sample. Each sample that is out holds a
// reference on the allocator, so an allocator outlives its samples.
class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp {
 public:
  CBaseAllocator(const wchar_t* name, IUnknown* outer, HRESULT* phr);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while
  // samples are out; otherwise stores the request and reports it as granted.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // Allocates the samples (Alloc) unless they exist with the current properties.
  STDMETHODIMP Commit() override;
  // Later GetBuffer calls, and callers waiting in GetBuffer, fail with
  // VFW_E_NOT_COMMITTED; the memory goes (Free) once every sample is back.
  STDMETHODIMP Decommit() override;
  // A free sample with one reference. Without one: waits until a sample is
  // released, or fails at once with VFW_E_TIMEOUT when dwFlags has AM_GBF_NOWAIT.
  // The times are not used.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  // Called by a sample whose last reference went; wakes one waiter and then
  // tells the callback (outside the allocator's lock).
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;
  STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
  STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

  // Samples currently handed out.
  LONG OutstandingCount();

 protected:
  // Creates the samples for the current properties (under the allocator's lock).
  virtual HRESULT Alloc();
  // Deletes every sample (all are free) and their memory (under the lock).
  virtual void Free() = 0;

  // Puts a sample the allocator created on the free list (from Alloc).
  void AddFreeSample(CMediaSample* sample);
  // Removes and returns every free sample (from Free).
  CMediaSample* TakeFreeList();

  std::mutex m_lock;
  std::condition_variable m_freed;
  CMediaSample* m_pFree = nullptr;
  LONG m_lFree = 0;       // samples on the free list
  LONG m_lAllocated = 0;  // samples created
  LONG m_lCount = 0;      // requested number of buffers
  LONG m_lSize = 0;       // size of each buffer
  LONG m_lAlignment = 1;
  LONG m_lPrefix = 0;
  bool m_bChanged = false;  // properties changed since the samples were created
  bool m_bCommitted = false;
  bool m_bDecommitInProgress = false;
  IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;  // holds a reference
};

// Buffers in process memory. Every sample has its own block: cbPrefix bytes in
// front of the data pointer (writable, the sample's own) and cbBuffer bytes of
// data, the data pointer aligned to cbAlign.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const wchar_t* name, IUnknown* outer, HRESULT* phr);
  ~CMemAllocator() override;

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  // cbAlign must be a power of two (VFW_E_BADALIGN otherwise); cBuffers, cbBuffer
  // and cbPrefix must not be negative (E_INVALIDARG). The granted cbBuffer is the
  // request rounded up so that prefix plus buffer is a multiple of the alignment.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  std::vector<std::unique_ptr<BYTE[]>> m_blocks;  // one block per sample
};

// A new CMemAllocator with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
