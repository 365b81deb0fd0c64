// COutputQueue: direct or threaded delivery to one input pin.
#include "win/dshow/outputq.h"

// Holds one reference to the pin and one to its IMemInputPin. With bAuto, queue mode is used when
// ReceiveCanBlock returns S_OK; otherwise bQueue decides. If starting the thread throws, delivery
// falls back to direct mode. phr is written only on failure, so callers should preset it. A batch
// size below 1 becomes 1.
COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize, BOOL bBatchExact,
                           LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_lBatchSize(lBatchSize > 0 ? lBatchSize : 1), m_bBatchExact(bBatchExact != FALSE) {
  HRESULT hr = S_OK;
  if (!pInputPin) {
    hr = E_POINTER;
  } else if (FAILED(pInputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin))) ||
             !m_pInputPin) {
    m_pInputPin = nullptr;
    hr = E_NOINTERFACE;
  } else {
    m_pPin = pInputPin;
    m_pPin->AddRef();
    m_bQueue = bAuto ? (m_pInputPin->ReceiveCanBlock() == S_OK) : (bQueue != FALSE);
    if (m_bQueue) {
      try {
        m_thread = std::thread(&COutputQueue::ThreadMain, this);
      } catch (...) {
        hr = E_OUTOFMEMORY;
        m_bQueue = false;
      }
    }
  }
  if (phr && FAILED(hr)) *phr = hr;
}

COutputQueue::~COutputQueue() {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Set under the mutex so the worker's wait predicate is sure to see it. After the join no
    // other thread touches m_items, and leftover samples are released rather than delivered.
    m_terminate = true;
  }
  m_work.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::vector<Item> left(m_items.begin(), m_items.end());
  m_items.clear();
  ReleaseItems(left);
  if (m_pInputPin) m_pInputPin->Release();
  if (m_pPin) m_pPin->Release();
}

void COutputQueue::ReleaseItems(std::vector<Item>& items) {
  for (auto& item : items) {
    // Only sample items hold a reference; control items carry no pointer.
    if (item.kind == Kind::Sample && item.sample) item.sample->Release();
  }
  items.clear();
}

// Called with m_mutex held. A control item at the front is returned alone. A SendAnyway is removed
// and yields an empty run; its only effect is ending the sample run before it.
std::vector<COutputQueue::Item> COutputQueue::TakeReady() {
  std::vector<Item> run;
  if (m_items.empty()) return run;
  if (m_items.front().kind != Kind::Sample) {
    Item item = m_items.front();
    m_items.pop_front();
    if (item.kind != Kind::SendAnyway) run.push_back(item);
    return run;
  }
  // A run of samples: a full batch, or a partial one when something other than
  // a sample follows it (end of stream, new segment, send-anyway) or batches
  // need not be exact.
  size_t samples = 0;
  while (samples < m_items.size() && m_items[samples].kind == Kind::Sample) ++samples;
  const bool pushed = samples < m_items.size();
  // Example with batch size 4: with exact batches, three samples and nothing after them are held
  // back. A following EndOfStream sets pushed, and the three go out as one run. With five samples,
  // four are taken and one stays.
  if (samples < static_cast<size_t>(m_lBatchSize) && m_bBatchExact && !pushed) return run;
  // With inexact batches, a short run is held in direct mode but sent at once in queue mode.
  if (samples < static_cast<size_t>(m_lBatchSize) && !m_bBatchExact && !pushed && !m_bQueue) return run;
  size_t take = samples < static_cast<size_t>(m_lBatchSize) ? samples : static_cast<size_t>(m_lBatchSize);
  for (size_t i = 0; i < take; ++i) {
    run.push_back(m_items.front());
    m_items.pop_front();
  }
  return run;
}

// Called without the lock. The processed count from ReceiveMultiple is ignored, and the queue's
// sample references are released whatever the result. Results of control calls are dropped, so
// control runs always return S_OK.
HRESULT COutputQueue::DeliverItems(std::vector<Item>& items) {
  HRESULT result = S_OK;
  if (items.empty()) return result;
  if (items.front().kind == Kind::Sample) {
    std::vector<IMediaSample*> samples;
    for (auto& item : items) samples.push_back(item.sample);
    if (samples.size() == 1) {
      result = m_pInputPin->Receive(samples[0]);
    } else {
      LONG done = 0;
      result = m_pInputPin->ReceiveMultiple(samples.data(), static_cast<LONG>(samples.size()), &done);
    }
    ReleaseItems(items);
    return result;
  }
  for (auto& item : items) {
    if (item.kind == Kind::EndOfStream) m_pPin->EndOfStream();
    if (item.kind == Kind::NewSegment) m_pPin->NewSegment(item.tStart, item.tStop, item.rate);
  }
  items.clear();
  return result;
}

void COutputQueue::ThreadMain() {
  std::unique_lock<std::mutex> lk(m_mutex);
  for (;;) {
    std::vector<Item> run;
    // The predicate runs under the lock and dequeues, so the run is already off m_items when the
    // wait returns. m_busy marks delivery outside the lock for EndFlush and IsIdle.
    m_work.wait(lk, [&] {
      if (m_terminate) return true;
      run = TakeReady();
      return !run.empty();
    });
    if (m_terminate) {
      ReleaseItems(run);
      break;
    }
    m_busy = true;
    lk.unlock();
    const bool samples = run.front().kind == Kind::Sample;
    HRESULT hr = DeliverItems(run);
    lk.lock();
    // Only the first sample failure is kept, and failures during a flush are ignored.
    if (samples && hr != S_OK && !m_flushing && m_hr == S_OK) m_hr = hr;
    m_busy = false;
    m_idle.notify_all();
  }
  m_busy = false;
  m_idle.notify_all();
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
  LONG done = 0;
  return ReceiveMultiple(&pSample, 1, &done);
}

// Takes over the caller's sample references: each sample is either queued or released. While
// flushing it returns S_FALSE; after a failed delivery it returns the stored error.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!ppSamples || !nSamplesProcessed) return E_POINTER;
  *nSamplesProcessed = 0;
  if (!m_pInputPin) {
    for (LONG i = 0; i < nSamples; ++i)
      if (ppSamples[i]) ppSamples[i]->Release();
    return VFW_E_NOT_CONNECTED;
  }
  std::unique_lock<std::mutex> lk(m_mutex);
  if (m_flushing || m_hr != S_OK) {
    HRESULT hr = m_flushing ? S_FALSE : m_hr;
    lk.unlock();
    for (LONG i = 0; i < nSamples; ++i)
      if (ppSamples[i]) ppSamples[i]->Release();
    return hr;
  }
  for (LONG i = 0; i < nSamples; ++i) m_items.push_back(Item{Kind::Sample, ppSamples[i], 0, 0, 0.0});
  *nSamplesProcessed = nSamples;
  if (m_bQueue) {
    lk.unlock();
    m_work.notify_one();
    return S_OK;
  }
  // Direct: deliver every ready batch on this thread.
  HRESULT result = S_OK;
  // Runs on the caller's thread. After the first failure the error is stored, and every item still
  // queued, controls included, is released instead of delivered.
  for (;;) {
    std::vector<Item> run = TakeReady();
    if (run.empty()) break;
    m_busy = true;
    lk.unlock();
    HRESULT hr = DeliverItems(run);
    lk.lock();
    m_busy = false;
    if (hr != S_OK) {
      if (m_hr == S_OK) m_hr = hr;
      result = hr;
      std::vector<Item> rest(m_items.begin(), m_items.end());
      m_items.clear();
      lk.unlock();
      ReleaseItems(rest);
      lk.lock();
      break;
    }
  }
  return result;
}

void COutputQueue::EOS() {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_items.push_back(Item{Kind::EndOfStream, nullptr, 0, 0, 0.0});
  if (m_bQueue) {
    lk.unlock();
    m_work.notify_one();
    return;
  }
  // Direct mode delivers every ready run now; control results are ignored.
  for (std::vector<Item> run = TakeReady(); !run.empty(); run = TakeReady()) {
    lk.unlock();
    DeliverItems(run);
    lk.lock();
  }
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_items.push_back(Item{Kind::NewSegment, nullptr, tStart, tStop, dRate});
  if (m_bQueue) {
    lk.unlock();
    m_work.notify_one();
    return;
  }
  for (std::vector<Item> run = TakeReady(); !run.empty(); run = TakeReady()) {
    lk.unlock();
    DeliverItems(run);
    lk.lock();
  }
}

void COutputQueue::SendAnyway() {
  std::unique_lock<std::mutex> lk(m_mutex);
  // The marker lets a short sample run ahead of it go out without a full batch.
  m_items.push_back(Item{Kind::SendAnyway, nullptr, 0, 0, 0.0});
  if (m_bQueue) {
    lk.unlock();
    m_work.notify_one();
    return;
  }
  for (std::vector<Item> run = TakeReady(); !run.empty(); run = TakeReady()) {
    lk.unlock();
    DeliverItems(run);
    lk.lock();
  }
}

void COutputQueue::BeginFlush() {
  std::vector<Item> dropped;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // New samples are refused from here on. The dropped references are released outside the lock.
    m_flushing = true;
    dropped.assign(m_items.begin(), m_items.end());
    m_items.clear();
  }
  ReleaseItems(dropped);
  // At once, so that a Receive blocked downstream returns.
  if (m_pPin) m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    // Waits for any delivery in progress, so a run taken before the flush cannot finish after it.
    // The stored error is then cleared before EndFlush goes downstream.
    m_idle.wait(lk, [&] { return !m_busy; });
    m_flushing = false;
    m_hr = S_OK;
  }
  if (m_pPin) m_pPin->EndFlush();
}

void COutputQueue::Reset() {
  std::lock_guard<std::mutex> lk(m_mutex);
  // Clears only the stored error; queued items and the flushing state stay as they are.
  m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  std::lock_guard<std::mutex> lk(m_mutex);
  // Both conditions are needed, because a run being delivered is already off m_items.
  return (m_items.empty() && !m_busy) ? TRUE : FALSE;
}
