// One track's output pin of the audio source: its delivery thread runs only
// while the pin is active.
#include "AudioOutputPin.h"

#include <new>

#include "Osprane.h"
#include "TrackPcmType.h"
#include "win/dshow/releaseevent.h"
#include "win/kernel.h"

namespace {

constexpr const wchar_t* kSource = L".\\AudioOutputPin";
constexpr unsigned kThreadStackBytes = 0x20000;

}  // namespace

CAudioOutputPin::CAudioOutputPin(COsprane* filter, CCritSec* lock, HRESULT* phr, const wchar_t* name,
                                 int bitsPerSample, int esIndex, int track)
    : CBaseOutputPin(L"CAudioOutputPin", filter, lock, phr, name),
      m_filter(filter),
      m_esIndex(esIndex),
      m_track(track),
      m_bitsPerSample(bitsPerSample) {
  auto* signal = new (std::nothrow) CReleaseEvent();
  if (signal != nullptr) {
    m_released.Attach(signal);
    m_releasedEvent = signal->Event();
  }
}

CAudioOutputPin::~CAudioOutputPin() {
  if (m_notifying) m_notifying->SetNotify(nullptr);
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (m_thread != nullptr) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
}

HRESULT CAudioOutputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CAudioOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || mt == nullptr) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(m_pLock);
  if (!m_mediaTypeBuilt) {
    HRESULT hr = osprane::BuildTrackPcmType(&m_builtType, m_bitsPerSample.load());
    if (FAILED(hr)) return hr;
    m_mediaTypeBuilt = true;
  }
  return mt->Set(m_builtType);
}

HRESULT CAudioOutputPin::TypeForDepth(int bits, CMediaType* type) {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = type->Set(m_mt);
  if (FAILED(hr)) return hr;
  return osprane::SetTrackPcmDepth(type, bits);
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  request->cBuffers = osprane::kPacketBufferCount;
  request->cbBuffer = osprane::kPacketBufferBytes;
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator without room for a packet is refused; the connection then
  // takes the pin's own allocator.
  if (actual.cBuffers < 1 || actual.cbBuffer < osprane::kPacketBufferBytes) return E_FAIL;
  return hr;
}

HRESULT CAudioOutputPin::Active() {
  VLX_BEGIN_METHOD(entry, L"CAudioOutputPin::Active");
  const HRESULT result = CBaseOutputPin::Active();
  if (FAILED(result)) return result;
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (m_thread != nullptr) {
    // The thread of an earlier run still waits on the queue: it serves this
    // run too, so the pin never has two.
    if (WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) {
      m_stopped = false;
      m_active = true;
      return result;
    }
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  unsigned threadId = 0;
  const uintptr_t thread = _beginthreadex(nullptr, kThreadStackBytes, &CAudioOutputPin::ThreadMain, this, 0,
                                          &threadId);
  if (thread == 0) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), kSource, 97,
               L"C%d S%d: UnCmpAudSrc: Unable to spawn frame delivery thread for pin '%s'!", m_filter->Channel(),
               m_filter->Stream(), Name());
  }
  m_thread = reinterpret_cast<HANDLE>(thread);
  SetThreadPriority(m_thread, THREAD_PRIORITY_ABOVE_NORMAL);
  m_stopped = false;
  m_active = true;
  return result;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CAudioOutputPin::Inactive() {
  m_stopped = true;
  {
    std::lock_guard<std::mutex> guard(m_notifyLock);
    if (m_notifying) m_notifying->SetNotify(nullptr);
    m_notifying.Release();
  }
  if (m_releasedEvent != nullptr) SetEvent(m_releasedEvent);
  return CBaseOutputPin::Inactive();
}

bool CAudioOutputPin::AwaitFreeBuffer(DWORD ms) {
  CComPtr<IMemAllocatorCallbackTemp> buffers;
  {
    CAutoLock lock(m_pLock);
    if (m_pAllocator == nullptr || m_releasedEvent == nullptr ||
        FAILED(m_pAllocator->QueryInterface(IID_IMemAllocatorCallbackTemp, buffers.out()))) {
      return true;
    }
  }
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    LONG free = 0;
    if (FAILED(buffers->GetFreeCount(&free)) || free > 0) return true;
    if (m_stopped.load()) return false;
    {
      // Told from now on; the count is read again before each wait, so a
      // sample back before this is not missed.
      std::lock_guard<std::mutex> guard(m_notifyLock);
      if (m_notifying.get() != buffers.get()) {
        if (FAILED(buffers->SetNotify(m_released))) return true;
        m_notifying = buffers;
        continue;
      }
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    WaitForSingleObject(m_releasedEvent, static_cast<DWORD>(end - now));
  }
}

HRESULT CAudioOutputPin::DeliverEndOfStream() {
  VLX_BEGIN_METHOD(entry, L"CAudioOutputPin::DeliverEndOfStream");
  if (!SetEvent(m_filter->HaltEvent(m_track))) {
    entry.LogError(E_FAIL, kSource, 72,
                   L"C%d S%d: UnComAudSrc: Unable to set halt event: cannot request frame delivery thread to quit on "
                   L"pin '%s'",
                   m_filter->Channel(), m_filter->Stream(), Name());
  }
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    thread = m_thread;
    m_thread = nullptr;
  }
  if (thread != nullptr) {
    // The thread delivers every queued sample before it sees the halt event.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return CBaseOutputPin::DeliverEndOfStream();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

unsigned CAudioOutputPin::ThreadMain(void* pin) {
  auto* self = static_cast<CAudioOutputPin*>(pin);
  DWORD exitCode = 0;
  while (self->DeliverFrame(&exitCode)) {
  }
  return exitCode;
}

bool CAudioOutputPin::DeliverFrame(DWORD* exitCode) {
  VLX_BEGIN_METHOD(entry, L"CAudioOutputPin::DeliverFrame");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  IMediaSample* sample = nullptr;
  HRESULT hr = m_filter->Queue(m_track)->Get(&sample);
  if (hr == vlx::jobq::kAborted) {
    // The halt event: every queued sample has been delivered.
    *exitCode = static_cast<DWORD>(entry.GetError());
    return false;
  }
  if (FAILED(hr) || sample == nullptr) {
    entry.LogError(FAILED(hr) ? hr : E_POINTER, kSource, 175,
                   L"C%d S%d: Get uncompressed audio Data from queue failed. hr = 0x%x", ch, st, hr);
    *exitCode = static_cast<DWORD>(entry.GetError());
    return false;
  }
  // Taken from the queue: released below whatever happens to it.
  struct Taken {
    IMediaSample* s;
    ~Taken() { s->Release(); }
  } taken{sample};

  // A sample that opens a new depth carries its type: from here on it is the
  // pin's current type, and the sample's duration counts in its depth.
  AM_MEDIA_TYPE* carried = nullptr;
  if (sample->GetMediaType(&carried) == S_OK && carried != nullptr) {
    const int bits = osprane::TrackPcmDepth(*carried);
    CAutoLock lock(m_pLock);
    m_mt = *carried;
    if (osprane::IsSupportedDepth(bits)) m_bitsPerSample = bits;
  }
  if (carried != nullptr) DeleteMediaType(carried);

  const REFERENCE_TIME duration = osprane::PacketDuration(sample->GetActualDataLength(), m_bitsPerSample.load());
  REFERENCE_TIME start = m_streamTime;
  REFERENCE_TIME stop = start + duration;
  hr = sample->SetTime(&start, &stop);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 187, L"C%d S%d: CAudioOutputPin:SetTime() failed.", ch, st);
  } else {
    hr = Deliver(sample);
    if (FAILED(hr)) {
      if (m_lastDeliverySucceeded) {
        entry.LogError(hr, kSource, 223, L"C%d S%d: Deliver Uncom audio Sample failed.", ch, st);
        m_lastDeliverySucceeded = false;
      }
    } else if (!m_lastDeliverySucceeded) {
      entry.Trace(L"C%d S%d: Deliver Uncom audio Sample succeeded.", ch, st);
      m_lastDeliverySucceeded = true;
    }
  }
  m_streamTime += duration;
  ++m_samplesTaken;
  return true;
  VLX_END_METHOD(entry);
  return true;
}
