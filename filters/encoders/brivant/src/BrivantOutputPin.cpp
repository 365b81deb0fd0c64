// The output pin "Out": the raw AAC media type, the allocator sizing and the
// output queue that carries access units, end of stream, flushes and new
// segments downstream in order.
#include <cstring>
#include <new>

#include "BrivantPins.h"

using namespace brivant;

CBrivantOutputPin::CBrivantOutputPin(CBrivantFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"CBrivantOutputPin", filter, lock, phr, L"Out"), m_filter(filter) {}

CBrivantOutputPin::~CBrivantOutputPin() {
  std::lock_guard<std::mutex> guard(m_queueLock);
  m_outputQueue.reset();
}

STDMETHODIMP CBrivantOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBrivantOutputPin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"Out")));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, L"Out", sizeof(L"Out"));
  return S_OK;
}

HRESULT CBrivantOutputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CBrivantOutputPin::GetMediaType(int position, CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  VLX_BEGIN_METHOD(entry, L"CBrivantOutputPin::GetMediaType");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  const int rate = m_filter->BitRatePerTrack();
  if (rate == 0) {
    entry.LogError(E_FAIL, VLX_HERE,
                   L"C%d S%d: AACEncoder::GetMediaType: The bitrate per track from Configuration is 0Kbits, default "
                   L"back to 64KBits",
                   ch, st);
  }
  // Built from the current track count and rate each time: the inputs are
  // all connected before the output (they refuse to connect after it), so the
  // type offered at connection is final.
  const auto format = RawAacFormat(m_filter->ConnectedTracks(), rate);
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->SetSampleSize(1);
  if (!type->SetFormat(format.data(), static_cast<ULONG>(format.size()))) {
    entry.Trace(L"C%d S%d: CBrivantOutputPin::GetMediaType: AllocFormatBuffer failed. Out of memory", ch, st);
    return E_FAIL;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CBrivantOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (allocator == nullptr || properties == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *properties;
  request.cBuffers = kBuffers;
  request.cbBuffer = kBufferBytes;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < kBuffers || actual.cbBuffer < kBufferBytes) return E_FAIL;
  return S_OK;
}

HRESULT CBrivantOutputPin::BreakConnect() {
  m_filter->BreakConnectHook(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CBrivantOutputPin::Active() {
  CAutoLock lock(m_pLock);
  if (m_filter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (!m_outputQueue) {
      HRESULT hr = S_OK;
      // A delivery thread of its own exactly when the downstream pin may block.
      std::shared_ptr<COutputQueue> queue;
      try {
        queue = std::make_shared<COutputQueue>(GetConnected(), &hr, TRUE, TRUE, 1, FALSE, DEFAULTCACHE,
                                               THREAD_PRIORITY_NORMAL);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      if (FAILED(hr)) return hr;
      m_outputQueue = std::move(queue);
    }
  }
  return CBaseOutputPin::Active();
}

HRESULT CBrivantOutputPin::Inactive() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return S_OK;
  const HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  std::shared_ptr<COutputQueue> queue;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    queue = std::move(m_outputQueue);
  }
  // The queue ends its thread here, unless a delivery still holds it.
  queue.reset();
  return S_OK;
}

std::shared_ptr<COutputQueue> CBrivantOutputPin::Queue() {
  std::lock_guard<std::mutex> guard(m_queueLock);
  return m_outputQueue;
}

HRESULT CBrivantOutputPin::Deliver(IMediaSample* sample) {
  std::shared_ptr<COutputQueue> queue = Queue();
  if (!queue) return S_OK;
  // The queue takes over this reference and releases it once sent.
  sample->AddRef();
  return queue->Receive(sample);
}

HRESULT CBrivantOutputPin::DeliverEndOfStream() {
  if (std::shared_ptr<COutputQueue> queue = Queue()) queue->EOS();
  return S_OK;
}

HRESULT CBrivantOutputPin::DeliverBeginFlush() {
  if (std::shared_ptr<COutputQueue> queue = Queue()) queue->BeginFlush();
  return S_OK;
}

HRESULT CBrivantOutputPin::DeliverEndFlush() {
  if (std::shared_ptr<COutputQueue> queue = Queue()) queue->EndFlush();
  return S_OK;
}

HRESULT CBrivantOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (std::shared_ptr<COutputQueue> queue = Queue()) queue->NewSegment(start, stop, rate);
  return S_OK;
}

STDMETHODIMP CBrivantOutputPin::Notify(IBaseFilter* sender, Quality q) {
  const int inputs = m_filter->InputPinCount();
  for (int n = 0; n < inputs; ++n) {
    CBrivantInputPin* pin = m_filter->InputPin(n);
    if (pin == nullptr) continue;
    const HRESULT hr = pin->Notify(sender, q);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
