// The storyboard generator: each thumbnail is sent on and appended to the
// storyboard in arrival order, on the filter's own thread.
#include "Plixoerator.h"

#include <cstring>
#include <new>

#include "vlx/ProxyMediaTypes.h"
#include "win/format.h"
#include "win/kernel.h"
#include "win/objbase.h"
#include "win/registry.h"

namespace {
constexpr const wchar_t* kProxyKey = L"Software\\Marquent Group\\Proxy";
constexpr SIZE_T kThreadStack = 0x40000;

void EmptyApc(ULONG_PTR) {}
}  // namespace

CUnknown* CPlixoerator::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CPlixoerator(outer, phr);
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}

CPlixoerator::CPlixoerator(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"CPlixoerator", outer, &m_lock, CLSID_Plixoerator) {
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::CPlixoerator");
  m_trace = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"SbDebug", 0) != 0;
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_stopEvent == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  HRESULT hr = S_OK;
  m_jpegPin = new (std::nothrow) CJpegWriter(this, &hr);
  m_sbPin = new (std::nothrow) CSbWriter(this, &hr);
  if (m_jpegPin == nullptr || m_sbPin == nullptr) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    const std::wstring name = vlx::Format(MAX_PIN_NAME - 1, kPlixoInputPinFormat, 0);
    auto* input = new (std::nothrow) CInPin(this, &hr, name.c_str(), m_stopEvent);
    if (input == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      m_inputs.push_back(input);
      if (!input->JobQueue().HasSemaphore()) hr = E_OUTOFMEMORY;
    }
  }
  if (FAILED(hr)) *phr = hr;
  VLX_END_METHOD(entry);
  if (FAILED(entry.GetError())) *phr = entry.GetError();
}

CPlixoerator::~CPlixoerator() {
  Cleanup();
  if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
}

int CPlixoerator::GetPinCount() {
  const int inputs = static_cast<int>(m_inputs.size());
  return m_jpegPin != nullptr && m_sbPin != nullptr ? inputs + 2 : inputs;
}

CBasePin* CPlixoerator::GetPin(int n) {
  const int inputs = static_cast<int>(m_inputs.size());
  if (n >= 0 && n < inputs) return m_inputs[static_cast<size_t>(n)];
  if (m_jpegPin == nullptr || m_sbPin == nullptr) return nullptr;
  if (n == inputs) return m_jpegPin;
  if (n == inputs + 1) return m_sbPin;
  return nullptr;
}

std::wstring CPlixoerator::LogName() {
  std::lock_guard<std::mutex> lock(m_nameLock);
  return m_name;
}

void CPlixoerator::SetLogName(const wchar_t* name) {
  if (name == nullptr) return;
  const size_t length = std::wcslen(name);
  if (length + 1 > kMaxNameChars) return;  // a longer name is not taken
  std::lock_guard<std::mutex> lock(m_nameLock);
  std::wmemcpy(m_name, name, length + 1);
}

STDMETHODIMP CPlixoerator::Run(REFERENCE_TIME tStart) {
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::Run");
  CAutoLock lock(&m_lock);
  {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_thread != nullptr && WaitForSingleObject(m_thread, 0) != WAIT_TIMEOUT) {
      CloseHandle(m_thread);
      m_thread = nullptr;
    }
    if (m_thread == nullptr) {
      // After end of stream the stop stays set: the new thread delivers the
      // end of stream still owed and ends.
      if (m_eosQueued.load() == 0) ResetEvent(m_stopEvent);
      m_thread = CreateThread(nullptr, kThreadStack, &CPlixoerator::StoryBoardThread, this, 0, nullptr);
      if (m_thread == nullptr) {
        ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), VLX_HERE, L"'%s' Unable to start story-board thread!",
                   LogName());
      }
    }
  }
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE, L"'%s' Failed to start story-board generator - proxy generation will fail",
               LogName());
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CPlixoerator::SignalThreadStop(HANDLE thread) {
  SetEvent(m_stopEvent);
  QueueUserAPC(&EmptyApc, thread, 0);
}

HRESULT CPlixoerator::DribbleEos() {
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::DribbleEos");
  bool all = true;
  for (CInPin* pin : m_inputs) {
    if (pin->IsConnected()) all = all && pin->HadEndOfStream();
  }
  if (!all || m_eosQueued.load() != 0) return S_OK;
  m_eosQueued = 1;
  if (m_trace) entry.Trace(L"SB: '%s'Queuing EOS delivery...", LogName());
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_thread != nullptr) {
      DuplicateHandle(GetCurrentProcess(), m_thread, GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    SetEvent(m_stopEvent);
  }
  if (thread != nullptr) {
    SignalThreadStop(thread);
    if (WaitForSingleObject(thread, kEosWaitMs) == WAIT_TIMEOUT) {
      entry.LogError(HRESULT_FROM_WIN32(WAIT_TIMEOUT), VLX_HERE, L"'%s' Timing out (10sec) flushing story board",
                     LogName());
    }
    CloseHandle(thread);
  }
  if (m_trace) entry.Trace(L"SB: '%s' EOS delivery complete", LogName());
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

DWORD CPlixoerator::StoryBoardThread(void* self) { return static_cast<CPlixoerator*>(self)->GenerateStoryBoard(); }

DWORD CPlixoerator::GenerateStoryBoard() {
  DWORD result = 1;
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::GenerateStoryBoard");
  entry = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CInPin::Queue& queue = m_inputs.front()->JobQueue();
  for (;;) {
    IMediaSample* sample = nullptr;
    const HRESULT hr = queue.Get(&sample);
    if (SUCCEEDED(hr)) {
      if (!m_abandon.load()) HandleSceneChange(sample);
      sample->Release();
      continue;
    }
    if (m_eosQueued.load() != 0 && m_eosDelivered.load() == 0 && !m_abandon.load()) HandleEndOfStream();
    result = static_cast<DWORD>(hr);
    break;
  }
  CoUninitialize();
  if (m_trace) entry.Trace(L"SB: '%s' story-board generator thread quitting", LogName());
  VLX_END_METHOD(entry);
  if (FAILED(entry.GetError())) result = static_cast<DWORD>(entry.GetError());
  return result;
}

HRESULT CPlixoerator::HandleSceneChange(IMediaSample* sample) {
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::HandleSceneChange");
  LONGLONG frame = 0;
  LONGLONG frameEnd = 0;
  entry = sample->GetMediaTime(&frame, &frameEnd);
  BYTE* data = nullptr;
  entry = sample->GetPointer(&data);
  // The timecode rides in the 8 prefix bytes of the JPEG pin's own buffers.
  SmpteTimecode timecode;
  std::memcpy(timecode.bytes, data - COutPin::kPrefixBytes, sizeof timecode.bytes);
  HRESULT hr = m_jpegPin->Write(sample, frame);
  if (FAILED(hr)) return hr;
  hr = m_sbPin->Write(frame, &timecode);
  if (FAILED(hr)) return hr;
  auto* copy = static_cast<SmpteTimecode*>(CoTaskMemAlloc(sizeof(SmpteTimecode)));
  if (copy == nullptr) return S_OK;
  *copy = timecode;
  // The receiver owns the copy once the event is queued; until then it is ours.
  hr = NotifyEvent(EC_PROXY_SCENE_CHANGE, static_cast<LONG_PTR>(static_cast<uint32_t>(frame)),
                   reinterpret_cast<LONG_PTR>(copy));
  if (FAILED(hr)) {
    CoTaskMemFree(copy);
    entry.LogError(E_FAIL, VLX_HERE, L"SB: '%s' error sending scene change event @ frame %I64d", LogName(), frame);
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CPlixoerator::HandleEndOfStream() {
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::HandleEndOfStream");
  m_eosDelivered = 1;
  if (m_trace) entry.Trace(L"SB: '%s' Handling EOS", LogName());
  HRESULT hr = m_jpegPin->DeliverEndOfStream();
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"SB: '%s' Error delivering EOS on JPEG stream", LogName());
  hr = m_sbPin->DeliverEndOfStream();
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"SB: '%s' Error delivering EOS on SB XML stream", LogName());
  if (m_trace) entry.Trace(L"SB: '%s' Handling EOS complete", LogName());
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CPlixoerator::Cleanup() {
  VLX_BEGIN_METHOD(entry, L"CPlixoerator::Cleanup");
  m_abandon = true;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    thread = m_thread;
    m_thread = nullptr;
  }
  if (thread != nullptr) {
    SignalThreadStop(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  for (CInPin* pin : m_inputs) pin->ReleaseQueued();
  auto drop = [](CBasePin* pin) {
    if (pin != nullptr && pin->IsConnected()) pin->Disconnect();
    delete pin;
  };
  drop(m_jpegPin);
  drop(m_sbPin);
  m_jpegPin = nullptr;
  m_sbPin = nullptr;
  for (CInPin* pin : m_inputs) drop(pin);
  m_inputs.clear();
  VLX_END_METHOD(entry);
}
