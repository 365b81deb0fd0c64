// The sample push source: delivers each sample on the caller's thread with
// exactly the times and prefix the test chose.
#include "SamplePushSource.h"

#include <cstddef>

#include <algorithm>
#include <cstring>

namespace vlxtest {

class CSamplePushSource::COutput : public CBaseOutputPin {
 public:
  COutput(CSamplePushSource* filter, HRESULT* phr)
      : CBaseOutputPin(L"CSamplePushSource::COutput", filter, &filter->m_lock, phr, L"Out"), m_source(filter) {}

  HRESULT CheckMediaType(const CMediaType* mt) override { return mt != nullptr ? S_OK : E_POINTER; }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0 || mt == nullptr) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_source->m_format.type);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    const PushPinFormat& f = m_source->m_format;
    props->cBuffers = f.buffers;
    props->cbBuffer = f.bufferSize;
    props->cbPrefix = f.prefix;
    if (props->cbAlign <= 0) props->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(props, &actual);
    if (SUCCEEDED(hr)) m_source->m_granted = actual;
    return hr;
  }

 private:
  CSamplePushSource* m_source;
};

CSamplePushSource* CSamplePushSource::Create(const PushPinFormat& format) {
  auto* source = new CSamplePushSource(format);
  source->NonDelegatingAddRef();
  return source;
}

CSamplePushSource::CSamplePushSource(const PushPinFormat& format)
    : CBaseFilter(L"CSamplePushSource", nullptr, &m_lock, GUID_NULL), m_format(format) {
  HRESULT hr = S_OK;
  m_pin = new COutput(this, &hr);
}

CSamplePushSource::~CSamplePushSource() { delete m_pin; }

CBasePin* CSamplePushSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* CSamplePushSource::OutputPin() { return m_pin; }

ALLOCATOR_PROPERTIES CSamplePushSource::Granted() {
  CAutoLock lock(&m_lock);
  return m_granted;
}

HRESULT CSamplePushSource::Push(const Sample& s) {
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = std::min(static_cast<LONG>(s.data.size()), sample->GetSize());
  if (length > 0) std::memcpy(data, s.data.data(), static_cast<size_t>(length));
  if (s.prefix) {
    const size_t n = std::min(s.prefix->size(), static_cast<size_t>(std::max<LONG>(m_granted.cbPrefix, 0)));
    std::memcpy(data - n, s.prefix->data(), n);
  }
  sample->SetActualDataLength(length);
  if (s.time) {
    REFERENCE_TIME start = s.time->first, stop = s.time->second;
    sample->SetTime(&start, &stop);
  }
  if (s.mediaTime) {
    LONGLONG start = s.mediaTime->first, stop = s.mediaTime->second;
    sample->SetMediaTime(&start, &stop);
  }
  if (s.typeSpecificFlags) {
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
      // The short form: cbData and dwTypeSpecificFlags only.
      AM_SAMPLE2_PROPERTIES props{};
      props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
      props.dwTypeSpecificFlags = *s.typeSpecificFlags;
      sample2->SetProperties(props.cbData, reinterpret_cast<const BYTE*>(&props));
      sample2->Release();
    }
  }
  hr = m_pin->Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT CSamplePushSource::PushEndOfStream() { return m_pin->DeliverEndOfStream(); }

}  // namespace vlxtest
