// The storyboard generator's input: only JPEG thumbnails are accepted, and each
// one is queued for the filter's thread.
#include <cstring>

#include "Plixoerator.h"
#include "PlixoPins.h"
#include "vlx/ProxyMediaTypes.h"

CInPin::CInPin(CPlixoerator* filter, HRESULT* phr, LPCWSTR name, HANDLE halt)
    : CBaseInputPin(L"CInPin", filter, &m_pinLock, phr, name), m_filter(filter), m_halt(halt), m_queue(&m_halt) {}

HRESULT CInPin::CheckMediaType(const CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  if (*mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_IJPG) return S_OK;
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CInPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || mt == nullptr) return E_INVALIDARG;
  if (position > 0 || !m_mt.IsValid()) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(m_mt);
}

STDMETHODIMP CInPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  // The timecode is read from the 8 bytes in front of each sample's data.
  ALLOCATOR_PROPERTIES props{};
  if (FAILED(allocator->GetProperties(&props)) || props.cbPrefix < COutPin::kPrefixBytes) {
    VLX_BEGIN_METHOD(entry, L"CInPin::NotifyAllocator");
    entry.LogError(VFW_E_BADALIGN, VLX_HERE, L"SB: '%s' Upstream allocator on '%s' has no %d-byte timecode prefix",
                   m_filter->LogName(), Name(), static_cast<int>(COutPin::kPrefixBytes));
    VLX_END_METHOD(entry);
    return VFW_E_BADALIGN;
  }
  return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

STDMETHODIMP CInPin::Receive(IMediaSample* sample) {
  VLX_BEGIN_METHOD(entry, L"CInPin::Receive");
  CAutoLock lock(&m_pinLock);
  if (sample == nullptr) return E_POINTER;
  LONGLONG frame = 0;
  LONGLONG frameEnd = 0;
  HRESULT hr = sample->GetMediaTime(&frame, &frameEnd);
  if (FAILED(hr)) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"SB: '%s' GetMediaTime error on sample %I64d on '%s', dropping sample!",
                   m_filter->LogName(), frame, Name());
    return hr;
  }
  if (m_eos.load() != 0) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"SB: '%s' Receiving sample %I64d after EOS on '%s', dropping sample!",
                   m_filter->LogName(), frame, Name());
    return E_UNEXPECTED;
  }
  hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;

  IMediaSample* buffer = nullptr;
  hr = m_filter->JpegPin()->GetDeliveryBuffer(&buffer, nullptr, nullptr, AM_GBF_NOWAIT);
  if (FAILED(hr) || buffer == nullptr) {
    if (m_overruns++ == 0) {
      entry.LogError(hr, VLX_HERE, L"SB: '%s' Overrun on '%s', dropping JPEG for frame %I64d", m_filter->LogName(),
                     Name(), frame);
    }
    return S_OK;
  }
  struct Held {
    IMediaSample* s;
    ~Held() { s->Release(); }
  } held{buffer};
  buffer->SetActualDataLength(0);
  if (m_overruns > 0) {
    entry.LogMsg(L"SB: '%s' Overrun recovery on '%s' @ JPEG frame %I64d, dropped %u JPEGs.", m_filter->LogName(),
                 Name(), frame, m_overruns);
    m_overruns = 0;
  }
  const LONG length = sample->GetActualDataLength();
  if (length > buffer->GetSize()) {
    entry.LogError(E_FAIL, VLX_HERE, L"SB: '%s' JPEG %u bytes too big (> %u bytes) on '%s', dropping JPEG for frame %I64d",
                   m_filter->LogName(), static_cast<uint32_t>(length), static_cast<uint32_t>(buffer->GetSize()), Name(),
                   frame);
    return S_OK;
  }
  if (length <= 0) {
    entry.LogError(E_INVALIDARG, VLX_HERE, L"SB: '%s' zero-sized JPEG %I64d recvd on '%s'", m_filter->LogName(), frame,
                   Name());
    return E_INVALIDARG;
  }
  BYTE* in = nullptr;
  BYTE* out = nullptr;
  entry = sample->GetPointer(&in);
  entry = buffer->GetPointer(&out);
  // Prefix (the timecode) and data in one copy; both buffers have the prefix.
  std::memcpy(out - COutPin::kPrefixBytes, in - COutPin::kPrefixBytes,
              static_cast<size_t>(length) + COutPin::kPrefixBytes);
  entry = buffer->SetActualDataLength(length);
  entry = buffer->SetMediaTime(&frame, &frameEnd);

  buffer->AddRef();  // the queue's reference
  hr = m_queue.Put(buffer);
  if (FAILED(hr)) {
    // The element stays queued all the same (and keeps its reference): the
    // story-board thread or the destructor releases it.
    entry.LogError(hr, VLX_HERE, L"SB: '%s' Unable to add JPEG %I64d to SB queue", m_filter->LogName(), frame);
    return hr;
  }
  if (m_filter->Tracing()) {
    entry.Trace(L"    SB: '%s' Recvd JPEG (%I64d): %u bytes", m_filter->LogName(), frame, static_cast<uint32_t>(length));
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CInPin::EndOfStream() {
  VLX_BEGIN_METHOD(entry, L"CInPin::EndOfStream");
  CAutoLock lock(&m_pinLock);
  if (m_eos.load() != 0) return S_OK;
  if (m_filter->Tracing()) entry.Trace(L"    SB: '%s' EOS recvd", m_filter->LogName());
  m_eos = 1;
  m_filter->DribbleEos();
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CInPin::ReleaseQueued() {
  IMediaSample* sample = nullptr;
  while (m_queue.GetCount() > 0 && SUCCEEDED(m_queue.Get(&sample))) {
    if (sample != nullptr) sample->Release();
    sample = nullptr;
  }
}
