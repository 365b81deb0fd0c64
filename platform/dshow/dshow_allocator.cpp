// Media samples, the allocator base and the memory allocator.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "win/dshow/allocator.h"
#include "win/dshow/releaseevent.h"
#include "win/dshow/uuids.h"
#include "win/kernel.h"

// ---- CMediaSample ------------------------------------------------------------------

CMediaSample::CMediaSample(const wchar_t* name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_lActual(length), m_pAllocator(allocator), m_pName(name) {
  if (!allocator && phr) *phr = E_OUTOFMEMORY;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG r = --m_cRef;
  if (r == 0) {
    ResetProperties();
    // The allocator may free this sample (a pending decommit), so nothing of
    // the sample is touched after handing it back.
    m_pAllocator->ReleaseBuffer(this);
    return 0;
  }
  return static_cast<ULONG>(r);
}

void CMediaSample::ResetProperties() {
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
  m_bMediaTimeValid = false;
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & AM_SAMPLE_STOPVALID) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= AM_SAMPLE_TIMEVALID;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_STOPVALID;
  } else {
    m_dwFlags &= ~AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint)
    m_dwFlags |= AM_SAMPLE_SPLICEPOINT;
  else
    m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll)
    m_dwFlags |= AM_SAMPLE_PREROLL;
  else
    m_dwFlags &= ~AM_SAMPLE_PREROLL;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (pMediaType) {
    copy = CreateMediaType(pMediaType);
    if (!copy) return E_OUTOFMEMORY;
  }
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  if (copy)
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  else
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity)
    m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
  else
    m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_bMediaTimeValid = false;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_bMediaTimeValid = true;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES p;
  std::memset(&p, 0, sizeof(p));
  p.cbData = static_cast<DWORD>(std::min<size_t>(cbProperties, sizeof(p)));
  p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  p.dwSampleFlags = m_dwFlags;
  p.lActual = m_lActual;
  p.tStart = m_Start;
  p.tStop = m_End;
  p.dwStreamId = m_dwStreamId;
  p.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
  p.pbBuffer = m_pBuffer;
  p.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &p, p.cbData);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (!pbProperties) return E_POINTER;
  constexpr size_t kShortForm = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
  if (cbProperties < kShortForm) return E_INVALIDARG;
  DWORD cbData = 0;
  std::memcpy(&cbData, pbProperties, sizeof(cbData));
  if (cbData < kShortForm || cbData > cbProperties) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES p;
  std::memset(&p, 0, sizeof(p));
  const size_t n = std::min<size_t>(cbData, sizeof(p));
  std::memcpy(&p, pbProperties, n);
  auto covers = [n](size_t offset, size_t size) { return n >= offset + size; };
#define VLX_COVERS(field) covers(offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(p.field))

  // Check everything first: a refused block changes nothing.
  if (VLX_COVERS(lActual) && (p.lActual < 0 || p.lActual > m_cbBuffer)) return VFW_E_BUFFER_OVERFLOW;
  if (VLX_COVERS(pbBuffer) && p.pbBuffer != m_pBuffer) return E_INVALIDARG;
  if (VLX_COVERS(cbBuffer) && p.cbBuffer != m_cbBuffer) return E_INVALIDARG;
  const bool flagsCovered = VLX_COVERS(dwSampleFlags);
  const bool typeCovered = VLX_COVERS(pMediaType);
  AM_MEDIA_TYPE* newType = nullptr;
  if (flagsCovered && typeCovered && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && p.pMediaType) {
    newType = CreateMediaType(p.pMediaType);
    if (!newType) return E_OUTOFMEMORY;
  }

  m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
  if (flagsCovered) {
    if (typeCovered) {
      if (m_pMediaType) DeleteMediaType(m_pMediaType);
      m_pMediaType = newType;
      m_dwFlags = p.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED;
      if (newType) m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    } else {
      m_dwFlags = (p.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | (m_dwFlags & AM_SAMPLE_TYPECHANGED);
    }
  }
  if (VLX_COVERS(lActual)) m_lActual = p.lActual;
  if (VLX_COVERS(tStart)) m_Start = p.tStart;
  if (VLX_COVERS(tStop)) m_End = p.tStop;
  if (VLX_COVERS(dwStreamId)) m_dwStreamId = p.dwStreamId;
#undef VLX_COVERS
  return S_OK;
}

// ---- CBaseAllocator ------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const wchar_t* name, IUnknown* outer, HRESULT* phr) : CUnknown(name, outer) {}

CBaseAllocator::~CBaseAllocator() {
  if (m_pNotify != nullptr) m_pNotify->Release();
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  if (riid == IID_IMemAllocatorCallbackTemp) return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = true;
  *pActual = *pRequest;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> lk(m_lock);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_bCommitted) return S_OK;
  if (m_bDecommitInProgress && !m_bChanged) {
    // Samples are still out from before the decommit: keep them.
    m_bDecommitInProgress = false;
    m_bCommitted = true;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bDecommitInProgress = false;
  m_bCommitted = true;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_lFree == m_lAllocated)
      Free();
    else
      m_bDecommitInProgress = true;
  }
  m_freed.notify_all();  // waiters in GetBuffer now fail
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (m_pFree) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_freed.wait(lk);
    }
    sample = m_pFree;
    m_pFree = sample->m_pNext;
    sample->m_pNext = nullptr;
    --m_lFree;
    sample->m_cRef = 1;
  }
  AddRef();  // each sample that is out keeps its allocator
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  auto* sample = dynamic_cast<CMediaSample*>(pBuffer);
  if (!sample || sample->m_pAllocator != this) return E_INVALIDARG;
  IMemAllocatorNotifyCallbackTemp* notify = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    notify = m_pNotify;
    if (notify != nullptr) notify->AddRef();
    sample->m_pNext = m_pFree;
    m_pFree = sample;
    ++m_lFree;
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
      m_bDecommitInProgress = false;
      Free();
    }
  }
  m_freed.notify_one();
  if (notify != nullptr) {
    notify->NotifyRelease();
    notify->Release();
  }
  Release();  // the sample's reference; may delete the allocator
  return S_OK;
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
  if (pNotify != nullptr) pNotify->AddRef();
  IMemAllocatorNotifyCallbackTemp* old = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    old = m_pNotify;
    m_pNotify = pNotify;
  }
  if (old != nullptr) old->Release();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
  if (plBuffersFree == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lk(m_lock);
  *plBuffersFree = m_lFree;
  return S_OK;
}

LONG CBaseAllocator::OutstandingCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_lAllocated - m_lFree;
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

void CBaseAllocator::AddFreeSample(CMediaSample* sample) {
  sample->m_pNext = m_pFree;
  m_pFree = sample;
  ++m_lFree;
  ++m_lAllocated;
}

CMediaSample* CBaseAllocator::TakeFreeList() {
  CMediaSample* list = m_pFree;
  m_pFree = nullptr;
  m_lFree = 0;
  m_lAllocated = 0;
  return list;
}

// ---- CMemAllocator --------------------------------------------------------------------

CMemAllocator::CMemAllocator(const wchar_t* name, IUnknown* outer, HRESULT* phr) : CBaseAllocator(name, outer, phr) {}

CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_bCommitted = false;
  Free();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* a = new (std::nothrow) CMemAllocator(L"CMemAllocator", outer, phr);
  if (!a && phr) *phr = E_OUTOFMEMORY;
  return a;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  const LONG align = pRequest->cbAlign;
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  int64_t total = static_cast<int64_t>(pRequest->cbBuffer) + pRequest->cbPrefix;
  total = (total + align - 1) / align * align;
  if (total > 0x7FFFFFFF) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES granted = *pRequest;
  granted.cbBuffer = static_cast<LONG>(total - pRequest->cbPrefix);
  return CBaseAllocator::SetProperties(&granted, pActual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (!m_bChanged && m_lAllocated == m_lCount) return S_OK;
  Free();
  const size_t blockSize = static_cast<size_t>(m_lPrefix) + static_cast<size_t>(m_lSize) + (m_lAlignment - 1);
  for (LONG i = 0; i < m_lCount; ++i) {
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[blockSize]);
    if (!block) {
      Free();
      return E_OUTOFMEMORY;
    }
    std::memset(block.get(), 0, blockSize);
    auto addr = reinterpret_cast<uintptr_t>(block.get()) + static_cast<uintptr_t>(m_lPrefix);
    addr = (addr + static_cast<uintptr_t>(m_lAlignment - 1)) & ~static_cast<uintptr_t>(m_lAlignment - 1);
    HRESULT shr = S_OK;
    auto* sample =
        new (std::nothrow) CMediaSample(L"CMemAllocator sample", this, &shr, reinterpret_cast<BYTE*>(addr), m_lSize);
    if (!sample) {
      Free();
      return E_OUTOFMEMORY;
    }
    m_blocks.push_back(std::move(block));
    AddFreeSample(sample);
  }
  m_bChanged = false;
  return S_OK;
}

void CMemAllocator::Free() {
  CMediaSample* s = TakeFreeList();
  while (s) {
    CMediaSample* next = s->m_pNext;
    delete s;
    s = next;
  }
  m_blocks.clear();
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator(L"CMemAllocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  a->NonDelegatingAddRef();
  if (FAILED(hr)) {
    a->NonDelegatingRelease();
    return hr;
  }
  *ppAllocator = a;
  return S_OK;
}

namespace {
[[maybe_unused]] const bool kRegistered = [] {
  vlx::com::RegisterBuiltinClass(CLSID_MemoryAllocator, &CMemAllocator::CreateInstance);
  return true;
}();
}  // namespace

// ---- CReleaseEvent ------------------------------------------------------------------------

CReleaseEvent::CReleaseEvent(HANDLE event)
    : m_event(event != nullptr ? event : CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_owned(event == nullptr) {}

CReleaseEvent::~CReleaseEvent() {
  if (m_owned && m_event != nullptr) CloseHandle(m_event);
}

STDMETHODIMP CReleaseEvent::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IMemAllocatorNotifyCallbackTemp) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IMemAllocatorNotifyCallbackTemp*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CReleaseEvent::AddRef() { return static_cast<ULONG>(++m_refs); }

STDMETHODIMP_(ULONG) CReleaseEvent::Release() {
  const LONG left = --m_refs;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CReleaseEvent::NotifyRelease() {
  if (m_event != nullptr) SetEvent(m_event);
  return S_OK;
}
