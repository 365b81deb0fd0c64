// Samples that point into the proxy frame ring: a sample is handed out only
// while free, and no frame is copied.
#include "FrameAllocator.h"

#include <cstring>
#include <new>

#include "win/dshow/mtype.h"

namespace {
constexpr const wchar_t* kSource = L".\\framealloc";
constexpr DWORD kSampleFlagsTimes = 0x110;  // AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID
}  // namespace

// ---- CFrameSample ---------------------------------------------------------------

CFrameSample::~CFrameSample() = default;

STDMETHODIMP CFrameSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSample2 || riid == IID_IMediaSample || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CFrameSample::AddRef() { return static_cast<ULONG>(++m_ref); }

STDMETHODIMP_(ULONG) CFrameSample::Release() {
  LONG expected = 1;
  LONG now = 0;
  if (m_ref.compare_exchange_strong(expected, 0)) {
    m_mediaType = nullptr;
  } else {
    now = --m_ref;
    if (now != 0) return static_cast<ULONG>(now);
  }
  m_typeSpecificFlags = 0;
  m_allocator->ReleaseBuffer(this);
  return 0;
}

STDMETHODIMP CFrameSample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_data;
  return S_OK;
}

STDMETHODIMP CFrameSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  *pTimeStart = m_start;
  *pTimeEnd = m_stop;
  return S_OK;
}

STDMETHODIMP CFrameSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  m_start = *pTimeStart;
  m_stop = *pTimeEnd;
  return S_OK;
}

STDMETHODIMP CFrameSample::SetActualDataLength(LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_actual = length;
  return S_OK;
}

STDMETHODIMP CFrameSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  *ppMediaType = nullptr;
  if (m_mediaType == nullptr) return S_FALSE;
  // Receivers free what they get, so they get their own copy.
  *ppMediaType = CreateMediaType(m_mediaType);
  return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFrameSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  m_mediaType = pMediaType;
  return S_OK;
}

STDMETHODIMP CFrameSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) { return GetTime(pTimeStart, pTimeEnd); }

STDMETHODIMP CFrameSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) { return SetTime(pTimeStart, pTimeEnd); }

STDMETHODIMP CFrameSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (cbProperties < sizeof(AM_SAMPLE2_PROPERTIES) || pbProperties == nullptr) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES p{};
  p.cbData = sizeof(AM_SAMPLE2_PROPERTIES);
  p.dwTypeSpecificFlags = m_typeSpecificFlags;
  // As IsSyncPoint and GetMediaType answer: every sample is a sync point, and
  // an attached type is a type change (pointed at, not copied: the sample keeps it).
  p.dwSampleFlags = kSampleFlagsTimes | AM_SAMPLE_SPLICEPOINT;
  if (m_mediaType != nullptr) p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
  p.lActual = m_actual;
  p.tStart = m_start;
  p.tStop = m_stop;
  p.pMediaType = m_mediaType;
  p.pbBuffer = m_data;
  p.cbBuffer = 0;
  std::memcpy(pbProperties, &p, sizeof p);
  return S_OK;
}

STDMETHODIMP CFrameSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (cbProperties != 8 || pbProperties == nullptr) return E_NOTIMPL;
  DWORD words[2];
  std::memcpy(words, pbProperties, sizeof words);
  if (words[0] != 8) return E_NOTIMPL;
  m_typeSpecificFlags = words[1];
  return S_OK;
}

// ---- CFrameAllocator ------------------------------------------------------------

CFrameAllocator::CFrameAllocator(HRESULT* phr) : CUnknown(L"CFrameAllocator", nullptr, phr) {
  VLX_BEGIN_METHOD(entry, L"CFrameAllocator::CFrameAllocator");
  VLX_END_METHOD(entry);
}

CFrameAllocator::~CFrameAllocator() {
  while (m_free != nullptr) {
    CFrameSample* s = m_free;
    m_free = s->m_next;
    delete s;
  }
}

STDMETHODIMP CFrameAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFrameAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  VLX_BEGIN_METHOD(entry, L"CFrameAllocator::SetProperties");
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  if (pRequest->cbAlign != 1) {
    entry.LogError(VFW_E_BADALIGN, kSource, 189, L"Alignment requested was 0x%x, not 1", pRequest->cbAlign);
    return VFW_E_BADALIGN;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_committed) return VFW_E_ALREADY_COMMITTED;
  if (m_freeCount < m_created) return VFW_E_BUFFERS_OUTSTANDING;
  m_props = *pRequest;
  *pActual = *pRequest;
  m_changed = true;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CFrameAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *pProps = m_props;
  return S_OK;
}

STDMETHODIMP CFrameAllocator::Commit() {
  VLX_BEGIN_METHOD(entry, L"CFrameAllocator::Commit");
  std::unique_lock<std::mutex> guard(m_lock);
  if (m_committed) return S_OK;
  m_committed = true;
  if (m_decommitPending) {
    // Samples still out from before: the self-reference is still held.
    m_decommitPending = false;
    return S_OK;
  }
  if (m_props.cBuffers <= 0 || m_props.cbAlign <= 0) {
    m_committed = false;
    return VFW_E_SIZENOTSET;
  }
  if (m_changed) {
    while (m_created < m_props.cBuffers) {
      auto* s = new (std::nothrow) CFrameSample(this);
      if (s == nullptr) {
        m_committed = false;
        entry.LogError(E_OUTOFMEMORY, kSource, 451, L"Failure allocating media sample list on the Frame Injector");
        return E_OUTOFMEMORY;
      }
      s->m_next = m_free;
      m_free = s;
      ++m_freeCount;
      ++m_created;
    }
    m_changed = false;
  }
  if (!m_selfReference) {
    m_selfReference = true;
    guard.unlock();
    AddRef();
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CFrameAllocator::Decommit() {
  bool release = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_committed && !m_decommitPending) return S_OK;
    m_committed = false;
    if (m_freeCount < m_created) {
      m_decommitPending = true;
    } else if (m_selfReference) {
      m_selfReference = false;
      release = true;
    }
    m_freed.notify_all();
  }
  if (release) Release();
  return S_OK;
}

STDMETHODIMP CFrameAllocator::GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CFrameAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  auto* s = static_cast<CFrameSample*>(static_cast<IMediaSample2*>(pBuffer));
  bool release = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    s->m_data = nullptr;
    s->m_actual = 0;
    s->m_mediaType = nullptr;
    s->m_next = m_free;
    m_free = s;
    ++m_freeCount;
    m_freed.notify_all();
    if (m_decommitPending && m_freeCount == m_created) {
      m_decommitPending = false;
      if (m_selfReference) {
        m_selfReference = false;
        release = true;
      }
    }
  }
  // The last reference may be this one: nothing of the allocator is touched after it.
  if (release) Release();
  return S_OK;
}

HRESULT CFrameAllocator::GetFrameSample(CFrameSample** out, BYTE* data, LONG length) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    if (m_free != nullptr) {
      CFrameSample* s = m_free;
      m_free = s->m_next;
      --m_freeCount;
      s->m_next = nullptr;
      s->m_data = data;
      s->m_actual = length;
      s->m_ref = 1;
      *out = s;
      return S_OK;
    }
    ++m_waiting;
    m_freed.wait(guard);
    --m_waiting;
  }
}

int CFrameAllocator::FreeCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_freeCount;
}
