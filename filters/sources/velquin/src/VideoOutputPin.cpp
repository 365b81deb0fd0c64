// The video source's only pin: one delivery thread while active, joined before
// the pin stops; samples go out in the order queued.
#include "VideoOutputPin.h"

#include "UncompressedVideoType.h"
#include "Velquin.h"
#include "win/kernel.h"

namespace {

constexpr const wchar_t* kSource = L".\\VideoOutputPin";
constexpr unsigned kThreadStackBytes = 0x20000;

}  // namespace

CVideoOutputPin::CVideoOutputPin(CVelquin* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"CVideoOutputPin", filter, lock, phr, L"Out"), m_filter(filter) {}

CVideoOutputPin::~CVideoOutputPin() {
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (m_thread != nullptr) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
}

HRESULT CVideoOutputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CVideoOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || mt == nullptr) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(m_pLock);
  if (!m_mediaTypeBuilt) {
    const CVelquin::Format f = m_filter->CurrentFormat();
    HRESULT hr = velquin::BuildUncompressedVideoType(&m_builtType, f.width, f.height, f.frameRate, f.isHd);
    if (FAILED(hr)) return hr;
    m_frameRate = f.frameRate;
    m_mediaTypeBuilt = true;
  }
  return mt->Set(m_builtType);
}

HRESULT CVideoOutputPin::TypeForFormat(int width, int height, bool isHd, CMediaType* type) {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = type->Set(m_mt);
  if (FAILED(hr)) return hr;
  return velquin::ResizeUncompressedVideoType(type, width, height, isHd);
}

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  request->cBuffers = velquin::kVideoBufferCount;
  request->cbBuffer = velquin::kVideoBufferBytes;
  request->cbAlign = 1;
  request->cbPrefix = velquin::kTimecodePrefixBytes;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator without room for a frame or for the timecode in front of it
  // is refused; the connection then takes the pin's own allocator.
  if (actual.cBuffers < 1 || actual.cbBuffer < velquin::kVideoBufferBytes ||
      actual.cbPrefix < velquin::kTimecodePrefixBytes) {
    return E_FAIL;
  }
  m_grantedPrefix = actual.cbPrefix;
  return hr;
}

HRESULT CVideoOutputPin::Active() {
  VLX_BEGIN_METHOD(entry, L"CVideoOutputPin::Active");
  const HRESULT result = CBaseOutputPin::Active();
  if (FAILED(result)) return result;
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (m_thread != nullptr) {
    // The thread of an earlier run still waits on the queue: it serves this
    // run too, so the pin never has two.
    if (WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) return result;
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  unsigned threadId = 0;
  const uintptr_t thread = _beginthreadex(nullptr, kThreadStackBytes, &CVideoOutputPin::ThreadMain, this, 0,
                                          &threadId);
  if (thread == 0) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), kSource, 94,
               L"C%d S%d: Unable to spawn frame delivery thread for pin '%s'!", m_filter->Channel(),
               m_filter->Stream(), Name());
  }
  m_thread = reinterpret_cast<HANDLE>(thread);
  SetThreadPriority(m_thread, THREAD_PRIORITY_ABOVE_NORMAL);
  return result;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

unsigned CVideoOutputPin::ThreadMain(void* pin) {
  auto* self = static_cast<CVideoOutputPin*>(pin);
  DWORD exitCode = 0;
  while (self->DeliverFrame(&exitCode)) {
  }
  return exitCode;
}

bool CVideoOutputPin::DeliverFrame(DWORD* exitCode) {
  VLX_BEGIN_METHOD(entry, L"CVideoOutputPin::DeliverFrame");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  IMediaSample* sample = nullptr;
  HRESULT hr = m_filter->Queue().Get(&sample);
  if (hr == vlx::jobq::kAborted) {
    // The halt event: every queued sample has been delivered.
    *exitCode = static_cast<DWORD>(entry.GetError());
    return false;
  }
  if (FAILED(hr) || sample == nullptr) {
    entry.LogError(FAILED(hr) ? hr : E_POINTER, kSource, 197,
                   L"C%d S%d: Get uncompressed Video Data from queue failed. hr = 0x%x", ch, st, hr);
    *exitCode = static_cast<DWORD>(entry.GetError());
    return false;
  }
  // Taken from the queue: released below whatever happens to it.
  struct Taken {
    IMediaSample* s;
    ~Taken() { s->Release(); }
  } taken{sample};

  const REFERENCE_TIME duration = velquin::FrameDuration(m_frameRate.load());
  REFERENCE_TIME start = m_streamTime;
  REFERENCE_TIME stop = start + duration;
  bool deliver = true;
  hr = sample->SetTime(&start, &stop);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 207, L"C%d S%d: CVideoOutputPin:SetTime() failed.", ch, st);
    deliver = false;
  }
  if (deliver) {
    // A sample that opens a new format carries its type: from here on it is
    // the pin's current type.
    AM_MEDIA_TYPE* carried = nullptr;
    if (sample->GetMediaType(&carried) == S_OK && carried != nullptr) {
      CAutoLock lock(m_pLock);
      m_mt = *carried;
      if (m_mt.Format() != nullptr && m_mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(m_mt.Format());
        m_width = vih->bmiHeader.biWidth;
        m_height = vih->bmiHeader.biHeight;
      }
    }
    if (carried != nullptr) DeleteMediaType(carried);
  }
  if (deliver) {
    hr = Deliver(sample);
    if (FAILED(hr)) entry.LogError(hr, kSource, 253, L"C%d S%d: Deliver Uncom Video Sample failed.", ch, st);
  }
  m_streamTime += duration;
  ++m_samplesDelivered;
  return true;
  VLX_END_METHOD(entry);
  return true;
}
