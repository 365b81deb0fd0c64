// The input pins: one mono PCM track each. Receive only queues (a pooled
// entry holding a reference to the sample); the interleaving thread does the
// work.
#include <cstring>
#include <new>

#include "BrivantPins.h"

using namespace brivant;

namespace {

// The WAVEFORMATEX of a type, or nullptr when it has none (or a short one).
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE* type) {
  if (type == nullptr || type->formattype != FORMAT_WaveFormatEx || type->pbFormat == nullptr ||
      type->cbFormat < sizeof(WAVEFORMATEX)) {
    return nullptr;
  }
  return reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
}

bool IsTrackType(const AM_MEDIA_TYPE* type) {
  const WAVEFORMATEX* wfx = WaveFormat(type);
  return wfx != nullptr && type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM &&
         wfx->nChannels == 1 && (wfx->wBitsPerSample == 16 || wfx->wBitsPerSample == 24) &&
         wfx->nSamplesPerSec == static_cast<DWORD>(kOutputSampleRate);
}

}  // namespace

CBrivantInputPin::CBrivantInputPin(CBrivantFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int track,
                                   HANDLE trackSemaphore)
    : CBaseInputPin(L"CBrivantInputPin", filter, lock, phr, name),
      m_filter(filter),
      m_track(track),
      m_trackSemaphore(trackSemaphore) {}

STDMETHODIMP CBrivantInputPin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, L"In", sizeof(L"In"));
  return S_OK;
}

HRESULT CBrivantInputPin::CheckMediaType(const CMediaType* type) {
  // The stream's time line and its declared rate are 48 kHz: other rates
  // would be encoded under a false label.
  if (!IsTrackType(type)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m_filter->OutputConnected()) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CBrivantInputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  if (const WAVEFORMATEX* wfx = WaveFormat(type)) {
    m_filter->m_inputSampleRate = static_cast<int>(wfx->nSamplesPerSec);
    m_bitsPerSample = wfx->wBitsPerSample;
  }
  return S_OK;
}

HRESULT CBrivantInputPin::CompleteConnect(IPin* pin) {
  if (m_filter->OutputConnected()) return E_FAIL;
  // A pin counts once among the tracks, however often it is reconnected, and
  // only its first connection adds the next pin.
  if (!m_everConnected) {
    m_everConnected = true;
    ++m_filter->m_connectedTracks;
    if (m_filter->InputPinCount() < kMaxTracks && m_track == m_filter->InputPinCount() - 1) {
      if (m_filter->CreateInputPin() != nullptr) m_filter->IncrementPinVersion();
    }
  }
  return CBaseInputPin::CompleteConnect(pin);
}

HRESULT CBrivantInputPin::BreakConnect() {
  m_filter->BreakConnectHook(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

void CBrivantInputPin::ResetRunState() {
  m_lastStart = 0;
  m_lastStop = 0;
  m_sameTimes = false;
  m_eosReceived = false;
}

STDMETHODIMP CBrivantInputPin::Receive(IMediaSample* sample) {
  CAutoLock receive(&m_filter->m_receiveLock);
  VLX_BEGIN_METHOD(entry, L"CBrivantInputPin::Receive");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  if (sample == nullptr) return E_POINTER;
  // Stopped: a late packet would be encoded at the start of the next run.
  if (!m_filter->AcceptsInput()) return VFW_E_WRONG_STATE;

  // A sample that carries a type may change the width of the samples.
  AM_MEDIA_TYPE* type = nullptr;
  const HRESULT typeResult = sample->GetMediaType(&type);
  if (FAILED(typeResult)) {
    entry.Trace(L"C%d S%d: Receive: Get input MediaType failed", ch, st);
  } else if (typeResult == S_OK && type != nullptr) {
    const WAVEFORMATEX* wfx = WaveFormat(type);
    const int bits = wfx != nullptr ? wfx->wBitsPerSample : 0;
    const bool usable = IsTrackType(type);
    DeleteMediaType(type);
    if (!usable) {
      // Samples of any other layout would be read as something they are not.
      entry.LogError(VFW_E_INVALIDMEDIATYPE, VLX_HERE,
                     L"C%d S%d: Receive: input media type with %d bits per sample refused, sample dropped", ch, st,
                     bits);
      return VFW_E_INVALIDMEDIATYPE;
    }
    if (bits != m_bitsPerSample) {
      entry.Trace(L"C%d S%d: Input audio format changed. Old bitsPerSample=%d, new bitsPerSample=%d", ch, st,
                  m_bitsPerSample, bits);
      m_bitsPerSample = bits;
    }
  }

  // Samples without times cannot be told from repeats: dropped.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  if (FAILED(timeResult)) {
    entry.LogMsg(L"C%d S%d: Audio Input Pin RECEIVE(...):GetTime failed, return value is 0x%x", ch, st,
                 timeResult);
    return S_OK;
  }
  // A repeat of the previous times is dropped, traced once per run of repeats.
  if (start == m_lastStart && stop == m_lastStop) {
    if (!m_sameTimes) {
      entry.Trace(L"C%d S%d: AACEncoderInputPin: Two samples have the same start/end time, old start = 0x%x, new "
                  L"start = 0x%x, old end = 0x%x, new end = 0x%x",
                  ch, st, m_lastStart, start, m_lastStop, stop);
    }
    m_sameTimes = true;
    return S_OK;
  }
  // Moving again.
  if (m_sameTimes) {
    entry.Trace(L"C%d S%d: AACEncoderInputPin: Timestamp changed. Started Moving again", ch, st);
    m_sameTimes = false;
  }
  m_lastStart = start;
  m_lastStop = stop;

  // A free entry of the shared pool.
  SampleEntry* e = m_filter->TakeFreeEntry();
  if (e == nullptr) {
    entry.LogMsg(L"C%d S%d: Receive() Can not create new SampleEntry Object...Sample dropped", ch, st);
    return S_OK;
  }
  sample->AddRef();
  e->pSample = sample;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  const HRESULT mediaResult = sample->GetMediaTime(&mediaStart, &mediaStop);
  if (FAILED(mediaResult)) {
    entry.LogMsg(L"C%d S%d: Audio Input Pin RECEIVE(...):GetMediaTime failed, return value is 0x%x", ch, st,
                 mediaResult);
    m_filter->ReleaseMediaSampleEntry(e);
    return S_OK;
  }
  // Queued under the packet index (the low 32 bits of the media start).
  e->mediaIndex = static_cast<uint32_t>(static_cast<uint64_t>(mediaStart) & 0xFFFFFFFFu);
  e->bitsPerSample = m_bitsPerSample;
  bool queued = false;
  {
    std::lock_guard<std::mutex> queues(m_filter->m_queueLock);
    queued = m_filter->m_sampleQueues[m_track]->Push(e);
  }
  if (!queued) {
    m_filter->ReleaseMediaSampleEntry(e);
    return S_OK;
  }
  ReleaseSemaphore(m_trackSemaphore, 1, nullptr);
  return mediaResult;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CBrivantInputPin::EndOfStream() {
  CAutoLock receive(&m_filter->m_receiveLock);
  VLX_BEGIN_METHOD(entry, L"CBrivantInputPin::EndOfStream");
  // Stopped: a late end would end the next run as it starts.
  if (!m_filter->AcceptsInput()) return VFW_E_WRONG_STATE;
  // Each track has an end-of-stream entry of its own, so the end is queued
  // even when every pooled entry is taken.
  if (!m_eosReceived) {
    SampleEntry* e = &m_filter->m_eosEntries[m_track];
    e->pSample = EndOfStreamMarker();
    e->mediaIndex = kEndOfStreamIndex;
    e->inUse = 1;
    bool queued = false;
    {
      std::lock_guard<std::mutex> queues(m_filter->m_queueLock);
      queued = m_filter->m_sampleQueues[m_track]->Push(e);
    }
    if (queued) ReleaseSemaphore(m_trackSemaphore, 1, nullptr);
  }
  m_eosReceived = true;
  m_filter->WaitForProcessToQuit();
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CBrivantInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected() || !m_filter->OutputConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_filter->BeginFlush();
}

STDMETHODIMP CBrivantInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected() || !m_filter->OutputConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = m_filter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CBrivantInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBaseInputPin::NewSegment(start, stop, rate);
  m_filter->NewSegment(start, stop, rate);
  return S_OK;
}
