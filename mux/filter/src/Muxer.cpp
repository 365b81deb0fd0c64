// The MP4 muxer filter: up to five elementary streams in, and one mux thread
// that writes the file and its media index.
#include "Muxer.h"

#include <cwchar>
#include <new>

#include "vlx/ProxyMediaTypes.h"
#include "win/format.h"
#include "win/kernel.h"
#include "win/objbase.h"
#include "win/registry.h"

namespace {
constexpr const wchar_t* kProxyKey = L"Software\\Marquent Group\\Proxy";
void EndRequest(ULONG_PTR) {}
}  // namespace

CUnknown* CMuxer::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CMuxer(outer, phr);
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}

CMuxer::CMuxer(IUnknown* outer, HRESULT* phr) : CBaseFilter(L"CMuxer", outer, &m_filterLock, CLSID_Muxer) {
  m_debugFlags = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"MuxDebug", 0);
  m_movieDescription.reset(new (std::nothrow) vlx::mp4::MovieDescription(L"Proxy"));
  if (!m_movieDescription) *phr = E_OUTOFMEMORY;
  if (SUCCEEDED(*phr)) {
    m_movieDescription->prerollEnabled = false;
    *phr = CreateOutputPins();
    if (SUCCEEDED(*phr)) *phr = AddInputPin();
  }
}

CMuxer::~CMuxer() { Cleanup(); }

STDMETHODIMP CMuxer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IProxyMeta) return GetInterface(static_cast<IProxyMeta*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CMuxer::GetPinCount() {
  const int inputs = static_cast<int>(m_inputs.size());
  return m_mp4Pin != nullptr && m_indexPin != nullptr ? inputs + 2 : inputs;
}

CBasePin* CMuxer::GetPin(int n) {
  const int inputs = static_cast<int>(m_inputs.size());
  if (n < 0 || n >= GetPinCount()) return nullptr;
  if (n < inputs) return m_inputs[static_cast<size_t>(n)];
  return n == inputs ? static_cast<CBasePin*>(m_mp4Pin) : static_cast<CBasePin*>(m_indexPin);
}

HRESULT CMuxer::CreateOutputPins() {
  HRESULT hr = S_OK;
  m_mp4Pin = new (std::nothrow) COutPin(this, 1, &hr);
  if (m_mp4Pin == nullptr) return E_OUTOFMEMORY;
  m_indexPin = new (std::nothrow) COutPin(this, 0, &hr);
  if (m_indexPin == nullptr) return E_OUTOFMEMORY;
  return hr;
}

HRESULT CMuxer::AddInputPin() {
  HRESULT hr = S_OK;
  const std::wstring name = vlx::Format(MAX_PIN_NAME - 1, kMuxerInputPinFormat, static_cast<int>(m_inputs.size()));
  try {
    m_inputs.reserve(m_inputs.size() + 1);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  auto* pin = new (std::nothrow) CInPin(this, name.c_str(), &hr);
  if (pin == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  m_inputs.push_back(pin);
  IncrementPinVersion();
  return S_OK;
}

HRESULT CMuxer::AddTrack(CInPin* pin) {
  vlx::mp4::TrackDescription* track = pin->GetTrackDescription();
  if (track == nullptr) return E_UNEXPECTED;
  if (pin->IsVideo()) {
    m_movieDescription->SetStandard(track->standard == vlx::mp4::kNtscInterlaced, false, track->timeScale);
  }
  m_movieDescription->AddTrack(track);
  return S_OK;
}

IMediaSample* CMuxer::GetFragBuffer() {
  IMediaSample* sample = nullptr;
  if (FAILED(m_mp4Pin->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || sample == nullptr) {
    return nullptr;
  }
  sample->SetActualDataLength(0);
  return sample;
}

void CMuxer::SetProxyName(const wchar_t* name) {
  if (name == nullptr) return;
  std::lock_guard<std::mutex> lock(m_nameLock);
  m_proxyName.assign(name, std::min(std::wcslen(name), kMaxNameChars - 1));
}

std::wstring CMuxer::ProxyName() {
  std::lock_guard<std::mutex> lock(m_nameLock);
  return m_proxyName;
}

STDMETHODIMP CMuxer::SetMetadataXml(const wchar_t* xml) {
  if (xml == nullptr || *xml == L'\0') return E_INVALIDARG;
  try {
    std::lock_guard<std::mutex> lock(m_metadataLock);
    m_metadata = xml;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CMuxer::Run(REFERENCE_TIME tStart) {
  VLX_BEGIN_METHOD(entry, L"CMuxer::Run");
  CAutoLock lock(&m_filterLock);
  {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    // One mux thread per filter: a file is written once, a second Run
    // (after a pause or stop) goes on with the same thread.
    if (m_muxThread == nullptr) {
      m_movieDescription->ApplyToTracks();
      m_muxThread = CreateThread(nullptr, 0, &CMuxer::MuxThread, this, 0, nullptr);
      if (m_muxThread == nullptr) {
        const HRESULT code = HRESULT_FROM_WIN32(GetLastError());
        SetProxyDirty();
        ThrowError(entry, code, VLX_HERE, L"'%s' Unable to start muxer thread: cannot create proxy!", ProxyName());
      }
    }
  }
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) {
    SetProxyDirty();
    ThrowError(entry, hr, VLX_HERE, L"'%s' Failed to start muxer - proxy generation will fail", ProxyName());
  }
  entry = hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CMuxer::QueueEndRequest() { QueueUserAPC(&EndRequest, m_muxThread, 0); }

void CMuxer::Cleanup() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::Cleanup");
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    thread = m_muxThread;
  }
  if (thread != nullptr) {
    QueueEndRequest();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    m_muxThread = nullptr;
  }
  // What the thread did not take goes back to the allocator before the pins go.
  for (CInPin* pin : m_inputs) pin->ReleaseFragments();
  for (COutPin** pin : {&m_mp4Pin, &m_indexPin}) {
    if (*pin == nullptr) continue;
    if ((*pin)->IsConnected()) (*pin)->Disconnect();
    delete *pin;
    *pin = nullptr;
  }
  for (CInPin* pin : m_inputs) {
    if (pin->IsConnected()) pin->Disconnect();
    delete pin;
  }
  m_inputs.clear();
  m_movie.reset();
  m_movieDescription.reset();
  VLX_END_METHOD(entry);
}

HRESULT CMuxer::DribbleEos() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::DribbleEos");
  for (CInPin* pin : m_inputs) {
    if (pin->IsConnected() && !pin->IsEndOfStream()) return S_OK;
  }
  if (m_eosRequested.exchange(true)) return S_OK;
  if (Debug()) entry.Trace(L"'%s' Queuing EOS delivery...", ProxyName());
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    thread = m_muxThread;
  }
  if (thread != nullptr) {
    QueueEndRequest();
    if (WaitForSingleObject(thread, kEosWaitMs) == WAIT_TIMEOUT) {
      entry.LogError(HRESULT_FROM_WIN32(WAIT_TIMEOUT), VLX_HERE, L"'%s' Timing out (10sec) flushing proxy",
                     ProxyName());
      SetProxyDirty();
    }
  }
  // A mux thread that ended on a failure (or never ran) delivered no end of
  // stream: the writers still get theirs, so they complete their files.
  if (!m_endHandled.load() && (thread == nullptr || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)) {
    DeliverEndOfStreamDownstream();
  }
  if (Debug()) entry.Trace(L"'%s' EOS delivery complete", ProxyName());
  VLX_END_METHOD(entry);
  return S_OK;
}

HRESULT CMuxer::DeliverEndOfStreamDownstream() {
  if (m_endHandled.exchange(true)) return S_OK;
  const HRESULT hr = m_mp4Pin->DeliverEndOfStream();
  m_indexPin->DeliverEndOfStream();
  return hr;
}

void CMuxer::SetProxyDirty() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::SetProxyDirty");
  // Claimed before sending (once per filter), given back when sending failed.
  if (m_dirtySent.exchange(true)) return;
  const HRESULT hr = NotifyEvent(EC_PROXY_DIRTY, 0, 0);
  if (FAILED(hr)) {
    m_dirtySent = false;
    ThrowError(entry, hr, VLX_HERE, L"Error generating \"dirty-proxy\" notification for '%s'", ProxyName());
  }
  entry.Trace(L"Proxy file '%s' marked dirty", ProxyName());
  VLX_END_METHOD(entry);
}

HRESULT CMuxer::RegisterDiscontinuity(DWORD a, DWORD b) {
  CVlxEntry entry(L"CMuxer::RegisterDiscontinuity");
  CAutoLock lock(&m_discontinuityLock);
  m_breakActive = true;
  m_breakStart = m_breakStart == 0xFFFFFFFF ? a : std::min(m_breakStart, a);
  m_breakEnd = m_breakEnd == 0xFFFFFFFF ? b : std::max(m_breakEnd, b);
  entry.Trace(L"'%s': Tracking discontinuity, frag start %u, frag end %u", ProxyName(), m_breakStart + 1,
              m_breakEnd + 1);
  return S_OK;
}

bool CMuxer::OkToAddTrackFrag(DWORD n) {
  CVlxEntry entry(L"CMuxer::OkToAddTrackFrag");
  CAutoLock lock(&m_discontinuityLock);
  if (!m_breakActive) return false;
  if (m_breakStart < n && n < m_breakEnd) {
    entry.Trace(L"'%s': Dropping insertion of track frag %u (break %u-%u)", ProxyName(), n + 1, m_breakStart + 1,
                m_breakEnd + 1);
    return true;
  }
  entry.Trace(L"'%s': Allowing insertion of track frag %u during break (break %u-%u)", ProxyName(), n + 1,
              m_breakStart + 1, m_breakEnd + 1);
  return false;
}
