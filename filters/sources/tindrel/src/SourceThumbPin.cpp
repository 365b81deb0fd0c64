// The thumbnail output: each scene-change JPEG and its timecode are copied out of
// the ring before the ring may reuse the record.
#include "SourceThumbPin.h"

#include <cstring>

#include "FrameSource.h"

namespace {
constexpr const wchar_t* kSource = L".\\sourcethumbpin";
}  // namespace

CSourceThumbPin::CSourceThumbPin(CFrameSource* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(L"CSourceThumbPin", filter, &m_pinLock, phr, name), m_filter(filter) {
  VLX_BEGIN_METHOD(entry, L"CSourceThumbPin::CSourceThumbPin");
  VLX_END_METHOD(entry);
}

HRESULT CSourceThumbPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CSourceThumbPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || mt == nullptr) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  const FOURCCMap jpeg(MAKEFOURCC('I', 'J', 'P', 'G'));
  type.SetSubtype(&jpeg);
  type.SetFormatType(&GUID_NULL);
  return mt->Set(type);
}

HRESULT CSourceThumbPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  request->cBuffers = kBufferCount;
  request->cbBuffer = kBufferBytes;
  request->cbAlign = 1;
  request->cbPrefix = kPrefixBytes;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The timecode goes in front of the JPEG: an allocator without that room (or
  // without room for a thumbnail) is refused, and the pin's own one is taken.
  if (actual.cBuffers < 1 || actual.cbBuffer < kBufferBytes || actual.cbPrefix < kPrefixBytes) return E_FAIL;
  return hr;
}

HRESULT CSourceThumbPin::DeliverFrameDownstream(const BYTE* jpeg, int length, unsigned int n) {
  VLX_BEGIN_METHOD(entry, L"CSourceThumbPin::DeliverFrameDownstream");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  if (!IsConnected()) return S_OK;
  if (jpeg == nullptr || length < 0) return E_POINTER;
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (FAILED(hr) || sample == nullptr) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    entry.LogError(hr, kSource, 151, L"C%d S%d:SourceThumbPin::GetBuffer failed, hr = 0x%x", ch, st, hr);
    return hr;
  }
  struct Held {
    IMediaSample* s;
    ~Held() { s->Release(); }
  } held{sample};
  BYTE* data = nullptr;
  hr = sample->GetPointer(&data);
  if (FAILED(hr) || data == nullptr) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    entry.LogError(hr, kSource, 158, L"C%d S%d:SourceThumbPin::GetPointer failed, hr = 0x%x", ch, st, hr);
    return hr;
  }
  // A JPEG that does not fit the buffer is refused rather than cut.
  if (length > sample->GetSize()) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d:SourceThumbPin::JPEG of %d bytes for frame %u does not fit the %d-byte buffer", ch, st,
                   length, n, sample->GetSize());
    return E_INVALIDARG;
  }
  std::memcpy(data, jpeg, static_cast<size_t>(length));
  std::memcpy(data - kPrefixBytes, jpeg + length, kPrefixBytes);
  sample->SetActualDataLength(length);
  LONGLONG start = n;
  LONGLONG stop = static_cast<LONGLONG>(n) + 1;
  hr = sample->SetMediaTime(&start, &stop);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 172, L"C%d S%d:SourceThumbPin::Set Output Sample time failed. Hr = 0x%x", ch, st, hr);
    return hr;
  }
  hr = Deliver(sample);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 178, L"C%d S%d:SourceThumbPin::Frame delivery failed on '%s'", ch, st, Name());
  }
  ++m_delivered;
  return hr;
  VLX_END_METHOD(entry);
  entry.LogError(E_FAIL, kSource, 187, L"C%d S%d:SourceThumbPin::Unable to get frame delivery sample on '%s'",
                 m_filter->Channel(), m_filter->Stream(), Name());
  return E_FAIL;
}
