// The timecode source: one timecode sample per frame, in frame order.
#include "TimecodeSource.h"

#include <cstring>
#include <new>

#include "vlx/ProxyMediaTypes.h"

namespace {
constexpr LONG kBuffers = 4;
constexpr LONG kSampleBytes = 8;
}  // namespace

class CTimecodeSource::COutput : public CBaseOutputPin {
 public:
  COutput(CTimecodeSource* filter, CCritSec* lock, HRESULT* phr)
      : CBaseOutputPin(L"CTimecodeSource::COutput", filter, lock, phr, kTimecodeSourcePinName), m_source(filter) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (mt == nullptr) return E_POINTER;
    return *mt->Type() == MEDIATYPE_Timecode && *mt->Subtype() == MEDIASUBTYPE_PTCF ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (mt == nullptr || position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_source->StreamType());
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = std::max(props->cBuffers, kBuffers);
    props->cbBuffer = std::max(props->cbBuffer, kSampleBytes);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < kSampleBytes ? E_FAIL : S_OK;
  }

 private:
  CTimecodeSource* m_source;
};

CUnknown* CTimecodeSource::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CTimecodeSource(outer, phr);
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}

CTimecodeSource::CTimecodeSource(IUnknown* outer, HRESULT*)
    : CBaseFilter(L"CTimecodeSource", outer, &m_lock, CLSID_TimecodeSource) {}

CTimecodeSource::~CTimecodeSource() { delete m_pin; }

STDMETHODIMP CTimecodeSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IVlxFrameInjector) return GetInterface(static_cast<IVlxFrameInjector*>(this), ppv);
  if (riid == IID_ITimecodeSourceConfig) return GetInterface(static_cast<ITimecodeSourceConfig*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CTimecodeSource::GetPinCount() {
  CAutoLock lock(&m_lock);
  return m_pin != nullptr ? 1 : 0;
}

CBasePin* CTimecodeSource::GetPin(int n) {
  CAutoLock lock(&m_lock);
  return n == 0 ? m_pin : nullptr;
}

CMediaType CTimecodeSource::StreamType() const {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Timecode);
  mt.SetSubtype(&MEDIASUBTYPE_PTCF);
  mt.SetFormatType(&FORMAT_ProxyTimecode);
  ProxyTimecodeFormat format{sizeof(ProxyTimecodeFormat), m_standard60 ? 1u : 0u, m_standard60 ? 333667 : 400000};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
  mt.SetSampleSize(kSampleBytes);
  return mt;
}

SmpteTimecode CTimecodeSource::TimecodeOfFrame(uint64_t frame, bool standard60) {
  return vlx::timecode::OfFrameCount(frame, standard60);
}

STDMETHODIMP CTimecodeSource::CreateElementaryStream(const EsInfo* info, int, IPin** pin, AM_MEDIA_TYPE** type) {
  if (info == nullptr || pin == nullptr || type == nullptr) return E_POINTER;
  *pin = nullptr;
  *type = nullptr;
  if (!vlx::fw::IsTimecodeEsType(info->type)) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  if (m_pin == nullptr) {
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) COutput(this, &m_lock, &hr);
    if (m_pin == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete m_pin;
      m_pin = nullptr;
      return hr;
    }
    IncrementPinVersion();
  }
  const CMediaType mt = StreamType();
  *type = CreateMediaType(&mt);
  if (*type == nullptr) return E_OUTOFMEMORY;
  *pin = m_pin;
  m_pin->AddRef();
  return S_OK;
}

HRESULT CTimecodeSource::DeliverFrame(uint32_t frame, const SmpteTimecode& recorded) {
  if (m_pin == nullptr || !m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = sample->GetPointer(&data);
  if (SUCCEEDED(hr)) {
    // The frame's own timecode as the framework recorded it; counted from
    // 00:00:00:00 by frame number only when the record has none.
    const SmpteTimecode tc = vlx::timecode::IsAbsent(recorded) ? TimecodeOfFrame(frame, m_standard60) : recorded;
    std::memcpy(data, tc.bytes, kSampleBytes);
    sample->SetActualDataLength(kSampleBytes);
    LONGLONG start = frame, stop = frame + 1LL;
    sample->SetMediaTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    hr = m_pin->Deliver(sample);
  }
  sample->Release();
  return hr;
}

STDMETHODIMP CTimecodeSource::WriteFrame(FrameRequest* request) {
  if (request == nullptr) return E_POINTER;
  HRESULT outcome = S_OK;
  {
    std::lock_guard<std::mutex> delivery(m_deliveryLock);
    if (!vlx::fw::IsTimecodeEsType(request->type)) {
      outcome = E_INVALIDARG;
    } else if (m_ended) {
      outcome = S_FALSE;
    } else if ((request->field & 1) == 0) {
      // One sample per frame: the first field carries it.
      SmpteTimecode recorded;
      std::memcpy(recorded.bytes, request->timecode, sizeof recorded.bytes);
      outcome = DeliverFrame(request->field / 2, recorded);
    }
  }
  if (request->result != nullptr) *request->result = outcome;
  if (request->callback != nullptr) request->callback(request);
  return S_OK;
}

STDMETHODIMP CTimecodeSource::CloseElementaryStream(int, int) { return S_OK; }

STDMETHODIMP CTimecodeSource::SetChannelStream(int channel, int stream) {
  std::lock_guard<std::mutex> delivery(m_deliveryLock);
  m_channel = channel;
  m_stream = stream;
  return S_OK;
}

STDMETHODIMP CTimecodeSource::ConfigStandard(BOOL standard60) {
  CAutoLock lock(&m_lock);
  if (m_pin != nullptr) return E_UNEXPECTED;
  m_standard60 = standard60 != FALSE;
  return S_OK;
}

STDMETHODIMP CTimecodeSource::Flush() {
  std::lock_guard<std::mutex> delivery(m_deliveryLock);
  if (m_ended) return S_FALSE;
  m_ended = true;
  if (m_pin == nullptr || !m_pin->IsConnected()) return S_OK;
  return m_pin->DeliverEndOfStream();
}
