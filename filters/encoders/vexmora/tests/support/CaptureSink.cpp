// The capture sink: records every sample as it arrived (data, prefix, flags,
// times, type) and can insist on an allocator that grants less than asked.
#include "CaptureSink.h"

#include <algorithm>
#include <cstring>

namespace vexmoratest {

namespace {

// Grants at most the configured values whatever is asked.
class CStingyAllocator : public CMemAllocator {
 public:
  // m_max is filled in ALLOCATOR_PROPERTIES order: cBuffers, cbBuffer, cbAlign (fixed at 1, never
  // used as a cap), cbPrefix.
  CStingyAllocator(LONG maxBuffers, LONG maxSize, LONG maxPrefix, HRESULT* phr)
      : CMemAllocator(L"CStingyAllocator", nullptr, phr), m_max{maxBuffers, maxSize, 1, maxPrefix} {}

  // Caps buffer count, size and prefix but passes the requested alignment through; for example, 4
  // buffers of 65536 with caps 2 and 4096 become a request for 2 of 4096, and actual reports what
  // the base allocator granted.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr) return E_POINTER;
    ALLOCATOR_PROPERTIES capped = *request;
    capped.cBuffers = std::min(capped.cBuffers, m_max.cBuffers);
    capped.cbBuffer = std::min(capped.cbBuffer, m_max.cbBuffer);
    capped.cbPrefix = std::min(capped.cbPrefix, m_max.cbPrefix);
    return CMemAllocator::SetProperties(&capped, actual);
  }

 private:
  ALLOCATOR_PROPERTIES m_max;
};

}  // namespace

class CCaptureSink::CInput : public CBaseInputPin {
 public:
  CInput(CCaptureSink* sink, HRESULT* phr)
      : CBaseInputPin(L"CCaptureSink::CInput", sink, &sink->m_lock, phr, L"In"), m_sink(sink) {}
  ~CInput() override {
    if (m_own != nullptr) m_own->Release();
  }

  HRESULT CheckMediaType(const CMediaType* mt) override { return mt != nullptr ? S_OK : E_POINTER; }

  // When an allocator was offered, hands it out with a reference added for the caller; otherwise
  // the base pin's default applies.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) return E_POINTER;
    if (m_own == nullptr) return CBaseInputPin::GetAllocator(allocator);
    *allocator = m_own;
    m_own->AddRef();
    return S_OK;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
    // With insist set, upstream may not use any allocator but the offered one.
    if (m_insist && allocator != m_own) return E_FAIL;
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
  }

  STDMETHODIMP Receive(IMediaSample* sample) override {
    // The base Receive fills m_SampleProps, which is read below; a sample it rejects is neither
    // counted nor recorded.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    // m_mutex guards the count, the awaited count and the sample list against the test thread.
    std::lock_guard<std::mutex> lk(m_sink->m_mutex);
    ++m_sink->m_count;
    // Wakes a waiter only when what it waits for is there: a wake per sample
    // would charge the graph with the waiter's scheduling.
    if (m_sink->m_awaited > 0 && m_sink->m_count >= m_sink->m_awaited) m_sink->m_arrived.notify_all();
    if (!m_sink->m_record) return S_OK;
    CapturedSample c;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    if (data != nullptr && length > 0) c.data.assign(data, data + length);
    ALLOCATOR_PROPERTIES props{};
    // The prefix lies just before the data pointer; it is read only when the settled allocator
    // reports at least 8 prefix bytes.
    if (m_pAllocator != nullptr && SUCCEEDED(m_pAllocator->GetProperties(&props)) && props.cbPrefix >= 8 &&
        data != nullptr) {
      c.hasPrefix = true;
      std::memcpy(c.prefix.data(), data - 8, 8);
    }
    c.typeFlags = m_SampleProps.dwTypeSpecificFlags;
    c.timeResult = sample->GetTime(&c.start, &c.stop);
    c.mediaResult = sample->GetMediaTime(&c.mediaStart, &c.mediaStop);
    c.sync = sample->IsSyncPoint() == S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
      c.hasType = true;
      // The attached type is copied into the record, then the one GetMediaType returned is freed.
      c.type = *type;
      DeleteMediaType(type);
    }
    m_sink->m_samples.push_back(std::move(c));
    return S_OK;
  }

  // A new offer releases the previous allocator; m_own holds the one reference taken here.
  void Offer(LONG maxBuffers, LONG maxSize, LONG maxPrefix, bool insist) {
    if (m_own != nullptr) m_own->Release();
    HRESULT hr = S_OK;
    auto* a = new CStingyAllocator(maxBuffers, maxSize, maxPrefix, &hr);
    a->NonDelegatingAddRef();
    m_own = a;
    m_insist = insist;
  }
  IMemAllocator* Allocator() { return m_pAllocator; }

 private:
  CCaptureSink* m_sink;
  IMemAllocator* m_own = nullptr;
  bool m_insist = false;
};

CCaptureSink* CCaptureSink::Create() {
  auto* sink = new CCaptureSink();
  // The reference count starts at 1, owned by the caller.
  sink->NonDelegatingAddRef();
  return sink;
}

CCaptureSink::CCaptureSink() : CBaseFilter(L"CCaptureSink", nullptr, &m_lock, GUID_NULL) {
  HRESULT hr = S_OK;
  // The sink owns the pin and deletes it in its destructor.
  m_pin = new CInput(this, &hr);
}

CCaptureSink::~CCaptureSink() { delete m_pin; }

CBasePin* CCaptureSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* CCaptureSink::InputPin() { return m_pin; }

void CCaptureSink::SetRecord(bool record) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_record = record;
}

void CCaptureSink::OfferAllocator(LONG maxBuffers, LONG maxSize, LONG maxPrefix, bool insist) {
  m_pin->Offer(maxBuffers, maxSize, maxPrefix, insist);
}

size_t CCaptureSink::Count() {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_count;
}

// m_awaited makes Receive notify only once n is reached; the predicate covers a count already
// reached and spurious wakeups. n counts every sample since the last Clear, not since this call.
bool CCaptureSink::WaitForCount(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_awaited = n;
  const bool reached = m_arrived.wait_for(lk, limit, [&] { return m_count >= n; });
  m_awaited = 0;
  return reached;
}

std::vector<CapturedSample> CCaptureSink::Samples() {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_samples;
}

void CCaptureSink::Clear() {
  std::lock_guard<std::mutex> lk(m_mutex);
  // The count is reset together with the samples, so WaitForCount counts from zero again.
  m_samples.clear();
  m_count = 0;
}

// Takes the filter lock m_lock, which the pin's connection state is guarded by, not m_mutex.
CMediaType CCaptureSink::ConnectionType() {
  CAutoLock lock(&m_lock);
  return m_pin->CurrentMediaType();
}

ALLOCATOR_PROPERTIES CCaptureSink::Allocator() {
  CAutoLock lock(&m_lock);
  // Stays all zero when no allocator has been settled.
  ALLOCATOR_PROPERTIES props{};
  if (m_pin->Allocator() != nullptr) m_pin->Allocator()->GetProperties(&props);
  return props;
}

}  // namespace vexmoratest
