// The AAC encoder filter as a whole: construction and destruction, the
// configuration interface, pin enumeration, state changes with the start and
// end of a run, and the five-minute statistics thread.
#include "BrivantFilter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "BrivantPins.h"
#include "vlx/AacTiming.h"
#include "win/registry.h"

namespace {

using namespace brivant;

constexpr const wchar_t* kProxyKey = L"Software\\Marquent Group\\Proxy";
// Above this a per-track rate no longer fits the stream's 32-bit byte rate.
constexpr int kMaxBitRatePerTrack = 0x7FFFFFFF / 8;
constexpr DWORD kStatisticsPeriodMs = 300000;

bool SwitchOn(const wchar_t* name) { return vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, name, 0) != 0; }

// Queued to the interleaving thread to end its alertable wait; the thread
// then sees the quit flag.
void WakeApc(ULONG_PTR) {}

void WaitAndClose(std::atomic<HANDLE>& thread) {
  HANDLE h = thread.exchange(nullptr);
  if (h == nullptr) return;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

void Drain(HANDLE semaphore) {
  if (semaphore == nullptr) return;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {
  }
}

}  // namespace

// ---- Creation ---------------------------------------------------------------------------

CUnknown* CBrivantFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
  return CreateWithEncoder(outer, phr, &brivant::CreateCodecAacEncoder);
}

CBrivantFilter* CBrivantFilter::CreateWithEncoder(IUnknown* outer, HRESULT* phr, AacEncoderFactory factory) {
  auto* filter = new (std::nothrow) CBrivantFilter(outer, phr, std::move(factory));
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

CBrivantFilter::CBrivantFilter(IUnknown* outer, HRESULT* phr, AacEncoderFactory factory)
    : CBaseFilter(L"CBrivantFilter", outer, &m_filterLock, CLSID_BrivantFilter),
      m_encoderFactory(std::move(factory)) {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::CBrivantFilter");
  for (auto& e : m_eosEntries) {
    e.pSample = nullptr;
    e.mediaIndex = kEndOfStreamIndex;
  }
  m_sampleEntryPool.reset(new (std::nothrow) std::array<SampleEntry, kPoolEntries>());
  if (!m_sampleEntryPool) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_dataReady = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (m_dataReady == nullptr) {
    entry.LogError(HRESULT_FROM_WIN32(GetLastError()), VLX_HERE,
                   L"AACEncoder: Unable to create uncompressed audio data ready semaphore");
  }
  m_endSignal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_endSignal == nullptr || m_quitEvent == nullptr) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), VLX_HERE,
               L"AACEncoder: Unable to create the end-of-stream and stop events");
  }
  m_debugAAC = SwitchOn(L"DebugAAC");
  m_debugForStreaming = SwitchOn(L"DebugForStreaming");
  m_silence.reset(new (std::nothrow) BYTE[kSilenceBytes]);
  if (m_silence) {
    std::memset(m_silence.get(), 0, kSilenceBytes);
  } else {
    entry.Trace(L"malloc 2K bytes silent audio buffer failed");
  }

  HRESULT hr = S_OK;
  m_outputPin = new (std::nothrow) CBrivantOutputPin(this, &m_filterLock, &hr);
  if (m_outputPin == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  if (FAILED(hr)) {
    delete m_outputPin;
    m_outputPin = nullptr;
    *phr = hr;
    return;
  }
  if (CreateInputPin() == nullptr) *phr = E_OUTOFMEMORY;
  return;
  VLX_END_METHOD(entry);
  *phr = entry.GetError();
}

CBrivantFilter::~CBrivantFilter() {
  // No thread of a run outlives the filter, with or without end of stream.
  EndThreads();
  ResetRun();
  if (m_dataReady != nullptr) CloseHandle(m_dataReady);
  if (m_slotFree != nullptr) CloseHandle(m_slotFree);
  if (m_endSignal != nullptr) CloseHandle(m_endSignal);
  if (m_quitEvent != nullptr) CloseHandle(m_quitEvent);
  delete m_outputPin;
  m_outputPin = nullptr;
  for (int n = 0; n < kMaxTracks; ++n) {
    delete m_inputPins[n].exchange(nullptr);
    if (m_trackSemaphores[n] != nullptr) CloseHandle(m_trackSemaphores[n]);
    m_trackSemaphores[n] = nullptr;
  }
  m_encoder.reset();
}

STDMETHODIMP CBrivantFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IBrivantConfig) return GetInterface(static_cast<IBrivantConfig*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- IBrivantConfig -----------------------------------------------------------------------

STDMETHODIMP CBrivantFilter::ConfigStandard(BOOL standard60) {
  m_standard60 = standard60 != 0;
  return S_OK;
}

STDMETHODIMP CBrivantFilter::ConfigBitRate(int bitRatePerTrack) {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::ConfigBitRate");
  if (bitRatePerTrack < 0 || bitRatePerTrack > kMaxBitRatePerTrack) {
    entry.LogError(E_INVALIDARG, VLX_HERE, L"C%d S%d: AACEncoder::ConfigBitRate() bit rate %d per track refused",
                   Channel(), Stream(), bitRatePerTrack);
    return E_INVALIDARG;
  }
  if (bitRatePerTrack == m_bitRatePerTrack) return S_OK;
  m_bitRatePerTrack = bitRatePerTrack;
  m_bitRateChanged = true;
  if (m_totalBitRate != 0) m_totalBitRate = ConnectedTracks() * bitRatePerTrack;
  if (m_debugAAC) {
    entry.Trace(L"C%d S%d: AACEncoder::ConfigBitRate() Total %d channels, and total bit rate %d", Channel(),
                Stream(), ConnectedTracks(), m_totalBitRate.load());
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CBrivantFilter::ConfigChanInfo(int channel, int stream) {
  m_channel = channel;
  m_stream = stream;
  return S_OK;
}

// ---- Pins -------------------------------------------------------------------------------------

CBrivantInputPin* CBrivantFilter::CreateInputPin() {
  const int n = InputPinCount();
  if (n >= kMaxTracks) return nullptr;
  wchar_t name[20];
  std::swprintf(name, 20, L"In%d", n);
  if (m_trackSemaphores[n] == nullptr) m_trackSemaphores[n] = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (m_trackSemaphores[n] == nullptr) return nullptr;
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CBrivantInputPin(this, &m_filterLock, &hr, name, n, m_trackSemaphores[n]);
  if (pin == nullptr) return nullptr;
  if (FAILED(hr)) {
    delete pin;
    return nullptr;
  }
  m_sampleQueues[n].reset(new (std::nothrow) CEntryQueue());
  if (!m_sampleQueues[n]) {
    delete pin;
    return nullptr;
  }
  m_inputPins[n].store(pin, std::memory_order_release);
  m_inputPinCount.store(n + 1, std::memory_order_release);
  return pin;
}

CBrivantInputPin* CBrivantFilter::InputPin(int n) const {
  if (n < 0 || n >= InputPinCount()) return nullptr;
  return m_inputPins[n].load(std::memory_order_acquire);
}

int CBrivantFilter::GetPinCount() { return InputPinCount() + 1; }

CBasePin* CBrivantFilter::GetPin(int n) {
  const int inputs = InputPinCount();
  if (n >= 0 && n < inputs) return InputPin(n);
  if (n == inputs) return m_outputPin;
  return nullptr;
}

STDMETHODIMP CBrivantFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (id == nullptr) return E_POINTER;
  const int count = GetPinCount();
  for (int n = 0; n < count; ++n) {
    CBasePin* p = GetPin(n);
    if (p != nullptr && std::wcscmp(p->Name(), id) == 0) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return CBaseFilter::FindPin(id, pin);
}

bool CBrivantFilter::OutputConnected() { return m_outputPin != nullptr && m_outputPin->IsConnected(); }

HRESULT CBrivantFilter::BreakConnectHook(PIN_DIRECTION) { return S_OK; }

HRESULT CBrivantFilter::BeginFlush() {
  if (m_flushing) return S_OK;
  m_flushing = true;
  CAutoLock lock(&m_receiveLock);
  return m_outputPin->DeliverBeginFlush();
}

HRESULT CBrivantFilter::EndFlush() {
  if (!m_flushing) return S_OK;
  const HRESULT hr = m_outputPin->DeliverEndFlush();
  m_flushing = false;
  return hr;
}

HRESULT CBrivantFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_outputPin->DeliverNewSegment(start, stop, rate);
}

// ---- State changes -------------------------------------------------------------------------

STDMETHODIMP CBrivantFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::Pause");
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int n = 0; n < count; ++n) {
      CBasePin* pin = GetPin(n);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  if (m_encoderInputSize == 0) {
    // A run starts with empty queues, whatever slipped in before it.
    EmptyQueues();
    const HRESULT hr = SetUpRing(entry);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(StartThreads())) return E_FAIL;
  m_acceptInput = true;
  m_State = State_Paused;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CBrivantFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  return CBaseFilter::Run(tStart);
}

STDMETHODIMP CBrivantFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  // Sources may still deliver after this Stop (the graph stops downstream
  // filters first): from here on their samples and ends are refused.
  m_acceptInput = false;
  // The run's threads end first: the encoding thread may be delivering
  // through the output queue that deactivating the output pin deletes.
  EndThreads();
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    for (int n = 0; n < count; ++n) {
      CBasePin* pin = GetPin(n);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  ResetRun();
  return result;
}

HRESULT CBrivantFilter::SetUpRing(CVlxEntry& entry) {
  const int tracks = std::min(ConnectedTracks(), kMaxTracks);
  // Without tracks there is nothing to set up; the threads report it.
  if (tracks == 0) return S_OK;
  m_encoderInputSize = tracks * kFramesPerAccessUnit * 2;
  const size_t bytes = static_cast<size_t>(kRingSlots) * static_cast<size_t>(m_encoderInputSize);
  m_ringBuffer.reset(new (std::nothrow) BYTE[bytes]);
  if (!m_ringBuffer) {
    entry.LogError(E_OUTOFMEMORY, VLX_HERE, L"AAC Encoder can not allocate memory for uncompressed audio");
    m_encoderInputSize = 0;
    return E_OUTOFMEMORY;
  }
  // A fresh hand-over for every run: counts of an earlier run are gone.
  HANDLE dataReady = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  // Slots the writer may still move into: all but the two silent ones and the
  // one it fills.
  HANDLE slotFree = CreateSemaphoreW(nullptr, kRingSlots - 3, kRingSlots, nullptr);
  if (dataReady == nullptr || slotFree == nullptr) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    if (dataReady != nullptr) CloseHandle(dataReady);
    if (slotFree != nullptr) CloseHandle(slotFree);
    entry.LogError(hr, VLX_HERE, L"AACEncoder: Unable to create uncompressed audio data ready semaphore");
    m_ringBuffer.reset();
    m_encoderInputSize = 0;
    return FAILED(hr) ? hr : E_FAIL;
  }
  if (m_dataReady != nullptr) CloseHandle(m_dataReady);
  if (m_slotFree != nullptr) CloseHandle(m_slotFree);
  m_dataReady = dataReady;
  m_slotFree = slotFree;

  std::memset(m_ringBuffer.get(), 0, bytes);
  for (int i = 0; i < kRingSlots; ++i) {
    m_slots[i] = m_ringBuffer.get() + static_cast<size_t>(i) * static_cast<size_t>(m_encoderInputSize);
    m_slotAuNumber[i] = 0;
  }
  m_runTracks = tracks;
  m_lastIdx = -1;
  // Two access units of silence first; the first sample lands 64 frames into
  // the third, so 2112 samples of silence precede the audio (the muxer skips
  // them, vlx/AacTiming.h).
  static_assert(vlx::aac::kLeadingSilenceSamples == 2 * vlx::aac::kFramesPerAccessUnit + 128 / 2);
  m_slotAuNumber[0] = 0;
  m_slotAuNumber[1] = 1;
  m_auCounter = 2;
  m_writeIndex = 2;
  m_readIndex = 0;
  m_encoderInputBufOffset = tracks * 128;
  ReleaseSemaphore(m_dataReady, 2, nullptr);
  return S_OK;
}

HRESULT CBrivantFilter::StartThreads() {
  if (m_processThread.load() == nullptr) {
    HANDLE h = CreateThread(nullptr, 0, &CBrivantFilter::ProcessThread, this, 0, nullptr);
    if (h == nullptr) return E_FAIL;
    m_processThread = h;
  }
  if (m_muxingThread.load() == nullptr) {
    HANDLE h = CreateThread(nullptr, 0, &CBrivantFilter::MuxingThread, this, 0, nullptr);
    if (h == nullptr) return E_FAIL;
    m_muxingThread = h;
  }
  return S_OK;
}

void CBrivantFilter::EndThreads() {
  m_quit = true;
  if (m_quitEvent != nullptr) SetEvent(m_quitEvent);
  if (HANDLE mux = m_muxingThread.load()) QueueUserAPC(&WakeApc, mux, 0);
  // Process first: it is the one that may start the statistics thread.
  if (HANDLE h = m_processThread.load()) WaitForSingleObject(h, INFINITE);
  if (HANDLE h = m_statThread.load()) WaitForSingleObject(h, INFINITE);
  if (HANDLE h = m_muxingThread.load()) WaitForSingleObject(h, INFINITE);
}

void CBrivantFilter::EmptyQueues() {
  CAutoLock receive(&m_receiveLock);
  std::lock_guard<std::mutex> queues(m_queueLock);
  ReleaseAllPendingSamples();
  for (HANDLE s : m_trackSemaphores) Drain(s);
}

void CBrivantFilter::ResetRun() {
  // A Receive that got in before Stop refused input has queued by now.
  EmptyQueues();
  CAutoLock receive(&m_receiveLock);
  WaitAndClose(m_processThread);
  WaitAndClose(m_statThread);
  WaitAndClose(m_muxingThread);
  if (m_encoder) m_encoder->Close();
  m_encoder.reset();
  ForgetFedSlots();
  m_ringBuffer.reset();
  m_slots.fill(nullptr);
  m_encoderInputSize = 0;
  m_runTracks = 0;
  m_readIndex = 0;
  m_writeIndex = 0;
  m_encoderInputBufOffset = 0;
  m_totalBitRate = 0;
  m_windowAuCount = 0;
  m_totalAuCount = 0;
  m_statPeriods = 0;
  m_tinyAuCount = 0;
  m_mediaStart = m_mediaStop = 0;
  m_deliverFailing = m_bufferFailing = m_muxExceptionLogged = false;
  m_endOfStream = false;
  m_drained = false;
  m_quit = false;
  if (m_endSignal != nullptr) ResetEvent(m_endSignal);
  if (m_quitEvent != nullptr) ResetEvent(m_quitEvent);
  for (int n = 0; n < InputPinCount(); ++n) {
    if (CBrivantInputPin* pin = InputPin(n)) pin->ResetRunState();
  }
}

// ---- Statistics thread ---------------------------------------------------------------------

DWORD CBrivantFilter::TimerThread(void* self) { return static_cast<CBrivantFilter*>(self)->TimerProc(); }

DWORD CBrivantFilter::TimerProc() {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::TimerProc");
  entry.Trace(L"C%d S%d: AAC Timer started", Channel(), Stream());
  // Waiting for the end of stream leaves it set for the encoding thread.
  const HANDLE ends[2] = {m_quitEvent, m_endSignal};
  while (WaitForMultipleObjects(2, ends, FALSE, kStatisticsPeriodMs) == WAIT_TIMEOUT) {
    const int periods = ++m_statPeriods;
    const int window = m_windowAuCount.load();
    const int total = m_totalAuCount.load();
    entry.Trace(L"C%d S%d: Past 5 mins, sent %d AU, avg %fK AU/second, total %d AU, avg %fK AU/second", Channel(),
                Stream(), window, window / 300.0, total, total / (periods * 300.0));
    m_windowAuCount = 0;
  }
  return 0;
  VLX_END_METHOD(entry);
  return static_cast<DWORD>(entry.GetError());
}

std::string CBrivantFilter::DumpName(const char* suffix) const {
  char name[96];
  std::snprintf(name, sizeof name, "C%d_S%d_%s", Channel(), Stream(), suffix);
  return name;
}
