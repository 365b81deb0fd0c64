// A renderer for tests that records everything about every sample it receives.
#include "RecordingSink.h"

#include <cstring>
#include <thread>

#include "win/comptr.h"

// {5F0B7D22-4C1A-4E53-9B7D-2A6E1C3F9A01}: the sink is never registered; the id
// only answers GetClassID.
static constexpr CLSID kRecordingSinkId = {0x5F0B7D22, 0x4C1A, 0x4E53, {0x9B, 0x7D, 0x2A, 0x6E, 0x1C, 0x3F, 0x9A, 0x01}};

class CRecordingSink::CInput : public CBaseInputPin {
 public:
  CInput(CRecordingSink* sink, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin(L"CRecordingSink::CInput", sink, lock, phr, L"In"), m_sink(sink) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_sink->OnReceive(sample, m_pAllocator);
  }
  STDMETHODIMP EndOfStream() override {
    m_sink->OnEndOfStream();
    return S_OK;
  }
  IMemAllocator* Allocator() { return m_pAllocator; }
  void Offer(IMemAllocator* allocator) {
    CAutoLock lock(m_pLock);
    allocator->AddRef();
    if (m_pAllocator != nullptr) m_pAllocator->Release();
    m_pAllocator = allocator;
  }

 private:
  CRecordingSink* m_sink;
};

CRecordingSink* CRecordingSink::Create() {
  auto* sink = new CRecordingSink();
  sink->AddRef();
  return sink;
}

CRecordingSink::CRecordingSink() : CBaseFilter(L"CRecordingSink", nullptr, &m_lock, kRecordingSinkId) {
  HRESULT hr = S_OK;
  m_pin = new CInput(this, &m_lock, &hr);
}

CRecordingSink::~CRecordingSink() {
  ReleaseHeld();
  delete m_pin;
}

CBasePin* CRecordingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* CRecordingSink::InputPin() { return m_pin; }

HRESULT CRecordingSink::OnReceive(IMediaSample* sample, IMemAllocator* allocator) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_gateOpen; });
    if (m_receiveResult != S_OK) {
      ++m_refused;
      return m_receiveResult;
    }
  }
  ReceivedSample r;
  r.mediaResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.sync = sample->IsSyncPoint() == S_OK;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  if (data != nullptr && length > 0) r.data.assign(data, data + length);
  ALLOCATOR_PROPERTIES props{};
  if (data != nullptr && allocator != nullptr && SUCCEEDED(allocator->GetProperties(&props)) &&
      props.cbPrefix >= 8) {
    r.hasPrefix = true;
    std::memcpy(r.prefix.data(), data - 8, 8);
  }
  AM_MEDIA_TYPE* type = nullptr;
  if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
    r.hasType = true;
    r.majortype = type->majortype;
    r.subtype = type->subtype;
    r.formattype = type->formattype;
    r.fixedSize = type->bFixedSizeSamples;
    r.sampleSize = type->lSampleSize;
    if (type->pbFormat != nullptr) r.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    DeleteMediaType(type);
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  m_samples.push_back(std::move(r));
  if (m_hold) {
    sample->AddRef();
    m_held.push_back(sample);
  }
  m_changed.notify_all();
  return S_OK;
}

void CRecordingSink::OnEndOfStream() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_endOfStream++ == 0) m_countAtEndOfStream = static_cast<long>(m_samples.size());
  m_changed.notify_all();
}

size_t CRecordingSink::Count() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_samples.size();
}

std::vector<ReceivedSample> CRecordingSink::Samples() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_samples;
}

int CRecordingSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_endOfStream;
}

bool CRecordingSink::WaitForCount(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_samples.size() >= n; });
}

bool CRecordingSink::WaitForEndOfStream(int n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_endOfStream >= n; });
}

void CRecordingSink::SetHold(bool hold) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_hold = hold;
}

void CRecordingSink::ReleaseHeld() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    held.swap(m_held);
  }
  for (IMediaSample* s : held) s->Release();
}

bool CRecordingSink::WaitForAllBuffersFree(std::chrono::milliseconds limit) {
  CComPtr<IMemAllocator> allocator;
  {
    CAutoLock lock(&m_lock);
    allocator = m_pin->Allocator();
  }
  ALLOCATOR_PROPERTIES props{};
  if (!allocator || FAILED(allocator->GetProperties(&props))) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<IMediaSample*> taken;
    while (taken.size() < static_cast<size_t>(props.cBuffers)) {
      IMediaSample* sample = nullptr;
      if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || sample == nullptr) break;
      taken.push_back(sample);
    }
    const bool all = taken.size() == static_cast<size_t>(props.cBuffers);
    for (IMediaSample* sample : taken) sample->Release();
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CRecordingSink::OfferAllocator(IMemAllocator* allocator) { m_pin->Offer(allocator); }

void CRecordingSink::SetReceiveResult(HRESULT hr) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_receiveResult = hr;
}

ALLOCATOR_PROPERTIES CRecordingSink::Allocator() {
  ALLOCATOR_PROPERTIES props{};
  CAutoLock lock(&m_lock);
  if (m_pin->Allocator() != nullptr) m_pin->Allocator()->GetProperties(&props);
  return props;
}

CMediaType CRecordingSink::ConnectionType() {
  CAutoLock lock(&m_lock);
  return m_pin->CurrentMediaType();
}

void CRecordingSink::SetGate(bool open) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_gateOpen = open;
  m_changed.notify_all();
}

long CRecordingSink::CountAtEndOfStream() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_countAtEndOfStream;
}

size_t CRecordingSink::RefusedCount() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_refused;
}
