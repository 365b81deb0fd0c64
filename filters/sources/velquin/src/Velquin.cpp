// The uncompressed video source: setFrame copies a frame into a free sample or
// drops it (counted); it never blocks the dispatch thread.
#include "Velquin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "UncompressedVideoType.h"
#include "VideoOutputPin.h"
#include "win/comptr.h"

namespace {

constexpr const wchar_t* kSource = L".\\Velquin";
constexpr unsigned int kNoFrame = 0xFFFFFFFFu;
// SMPTE timecode bytes that mean "no timecode".
constexpr BYTE kNoTimecode[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

CUnknown* CVelquin::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CVelquin(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

CVelquin::CVelquin(IUnknown* outer, HRESULT* phr)
    : CBaseFilter(L"CVelquin", outer, &m_lock, CLSID_Velquin), m_queue(&m_haltEvent) {
  VLX_BEGIN_METHOD(entry, L"CVelquin::CVelquin");
  m_haltEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_haltEvent == nullptr) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), kSource, 121,
               L"Unable to create halt event for Velquin filter!");
  }
  HRESULT hr = S_OK;
  m_pin = new (std::nothrow) CVideoOutputPin(this, &m_lock, &hr);
  if (m_pin == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  if (FAILED(hr)) {
    delete m_pin;
    m_pin = nullptr;
    *phr = hr;
  }
  return;
  VLX_END_METHOD(entry);
  *phr = entry.GetError();
}

CVelquin::~CVelquin() {
  // The delivery thread delivers what is still queued and ends; the pin's
  // destructor waits for it.
  if (m_haltEvent != nullptr) SetEvent(m_haltEvent);
  delete m_pin;
  m_pin = nullptr;
  // Samples queued without a thread to take them go back to their allocator.
  while (m_queue.GetCount() > 0) {
    IMediaSample* sample = nullptr;
    if (m_queue.Get(&sample) != S_OK) break;
    if (sample != nullptr) sample->Release();
  }
  if (m_haltEvent != nullptr) CloseHandle(m_haltEvent);
}

STDMETHODIMP CVelquin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IVelquinConfig) return GetInterface(static_cast<IVelquinConfig*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVelquin::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP CVelquin::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (id == nullptr || m_pin == nullptr || std::wcscmp(id, L"Out") != 0) return VFW_E_NOT_FOUND;
  *pin = m_pin;
  m_pin->AddRef();
  return S_OK;
}

CVelquin::Format CVelquin::CurrentFormat() {
  std::lock_guard<std::mutex> guard(m_formatLock);
  return Format{m_width, m_height, m_isHd, m_frameRate};
}

CVelquin::Format CVelquin::TakeFormat(bool* changed) {
  std::lock_guard<std::mutex> guard(m_formatLock);
  *changed = m_formatChanged;
  m_formatChanged = false;
  return Format{m_width, m_height, m_isHd, m_frameRate};
}

STDMETHODIMP CVelquin::configSource(int channel, int stream, int width, int height, int isHd, double frameRate) {
  VLX_BEGIN_METHOD(entry, L"CVelquin::configSource");
  m_channel = channel;
  m_stream = stream;
  // A picture must fit one delivery buffer, and the rate must give a frame
  // duration; a value that does not is refused on its own, and the rest of
  // the call still takes effect.
  const long long bytes = static_cast<long long>(width) * height * 2;
  const bool sizeFits = width > 0 && height > 0 && bytes <= velquin::kVideoBufferBytes;
  const bool rateFits = std::isfinite(frameRate) && frameRate >= 1.0 && frameRate <= 1000.0;
  const bool hd = isHd == 1;
  {
    std::lock_guard<std::mutex> guard(m_formatLock);
    if (sizeFits && (width != m_width || height != m_height)) m_formatChanged = true;
    if (hd != m_isHd) m_formatChanged = true;
    if (sizeFits) {
      m_width = width;
      m_height = height;
    }
    if (rateFits) m_frameRate = frameRate;
    m_isHd = hd;
  }
  if (!sizeFits) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d: configSource: a picture of %dx%d does not fit the %d-byte sample buffer, size refused",
                   channel, stream, width, height, velquin::kVideoBufferBytes);
  }
  if (!rateFits) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d: configSource: frame rate %f is not usable, rate refused", channel, stream, frameRate);
  }
  return sizeFits && rateFits ? S_OK : E_INVALIDARG;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CVelquin::setFrame(const void* data, int length, unsigned int frameIndex, const void* timecode,
                                int frameMode) {
  VLX_BEGIN_METHOD(entry, L"CVelquin::setFrame");
  std::lock_guard<std::mutex> guard(m_frameLock);
  const int ch = Channel();
  const int st = Stream();
  if (m_endOfStream) {
    entry.Trace(L"C%d S%d: setFrame is called after reached EOS, ignore the setFrame call", ch, st);
    return S_FALSE;
  }
  if (length < 0 || length > velquin::kVideoBufferBytes) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d: SetFrame: frame of %d bytes does not fit the %d-byte sample buffer, frame index %u "
                   L"refused",
                   ch, st, length, velquin::kVideoBufferBytes, frameIndex);
    return E_INVALIDARG;
  }
  if (length > 0 && data == nullptr) {
    entry.LogError(E_POINTER, kSource, __LINE__, L"C%d S%d: SetFrame: no data for frame index %u", ch, st,
                   frameIndex);
    return E_POINTER;
  }
  // A frame index at or below the previous one is refused. Index 0 after
  // other frames is ignored instead (below); a sequence may start at 0.
  const bool repeatedZero = m_zeroQueued && m_previousIndex == 0 && frameIndex == 0;
  if ((m_previousIndex != 0 && frameIndex != 0 && frameIndex <= m_previousIndex) || repeatedZero) {
    entry.LogError(E_FAIL, kSource, 238,
                   L"C%d S%d: SetFrame parameter frameIndex(%d) is smaller than prev frameIndex(%d)", ch, st,
                   frameIndex, m_previousIndex);
    return E_FAIL;
  }
  if (m_firstIndex == kNoFrame) m_firstIndex = frameIndex;

  HRESULT failure = S_OK;
  if (frameIndex == 0) {
    // A sequence that starts at 0 delivers that frame at media time 0; an
    // index 0 after other frames has no place in the sequence and is ignored.
    if (m_previousIndex != 0 || m_firstIndex != 0) {
      entry.Trace(L"C%d S%d: SetFrame: frameIndex 0 after frame index %u is ignored", ch, st, m_previousIndex);
      return S_OK;
    }
    const QueueResult r = QueueFrame(entry, true, 0, data, length, timecode, frameMode, &failure);
    if (r == QueueResult::Dropped) {
      CountDroppedFrame(frameIndex, failure);
      return S_FALSE;
    }
    return r == QueueResult::Failed ? failure : S_OK;
  }

  // Every index missing between the previous frame and this one gets an empty
  // sample, so that media times stay frame indices.
  while (static_cast<uint64_t>(frameIndex) >= static_cast<uint64_t>(m_previousIndex) + 1) {
    if (m_previousIndex == 0 && !m_zeroQueued) m_previousIndex = frameIndex - 1;
    const unsigned int index = m_previousIndex + 1;
    const bool real = index == frameIndex;
    if (!real) {
      entry.Trace(L"C%d S%d: SetFrame: frameIndex(%d) is skipped, adding one empty frame. CurFrameIndex(%d)", ch,
                  st, index, frameIndex);
    }
    const QueueResult r = QueueFrame(entry, real, index, data, length, timecode, frameMode, &failure);
    if (r == QueueResult::Dropped) {
      // This call's frame is lost, whether its own buffer or that of an
      // empty sample before it was missing: S_FALSE tells the caller, who
      // counts it in its own account.
      CountDroppedFrame(frameIndex, failure);
      return S_FALSE;
    }
    if (r == QueueResult::Failed) return failure;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

CVelquin::QueueResult CVelquin::QueueFrame(CVlxEntry& entry, bool real, unsigned int index, const void* data,
                                           int length, const void* timecode, int frameMode, HRESULT* failure) {
  const int ch = Channel();
  const int st = Stream();
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (FAILED(hr) || sample == nullptr) {
    if (sample != nullptr) sample->Release();
    if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
    if (!m_dropping) {
      if (hr == VFW_E_TIMEOUT) {
        entry.Trace(L"C%d S%d: GetDeliveryBuffer returns TIME_OUT. Frame index = %d", ch, st, index);
      } else {
        entry.Trace(L"C%d S%d: GetDeliveryBuffer failed, frame index = %d", ch, st, index);
      }
      entry.LogError(hr, kSource, 274, L"C%d S%d: Starts dropping source video frames. Frame index = %d", ch, st,
                     index);
    }
    // The index is not taken: the next frame fills it with an empty sample.
    m_dropping = true;
    *failure = hr;
    return QueueResult::Dropped;
  }
  // Released on every early return; the queue takes the reference over.
  CComPtr<IMediaSample> hold;
  hold.Attach(sample);
  if (m_dropping) {
    entry.Trace(L"C%d S%d: Stop dropping source video frames.", ch, st);
    LogDroppedRun(entry);
    m_dropping = false;
  }

  LONG dataLength = 0;
  if (real) {
    // Frame mode 1: the channel records; the encoder takes it as a sync point.
    m_syncPoint = frameMode == 1;
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr) || buffer == nullptr) {
      *failure = FAILED(hr) ? hr : E_POINTER;
      entry.LogError(*failure, kSource, 298, L"C%d S%d: GetPointer failed.", ch, st);
      return QueueResult::Failed;
    }
    if (length > sample->GetSize()) {
      *failure = E_INVALIDARG;
      entry.LogError(*failure, kSource, __LINE__,
                     L"C%d S%d: SetFrame: frame of %d bytes does not fit the %d-byte sample buffer, frame index %u "
                     L"refused",
                     ch, st, length, sample->GetSize(), index);
      return QueueResult::Failed;
    }
    if (length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
    if (m_pin->GrantedPrefix() >= velquin::kTimecodePrefixBytes) {
      std::memcpy(buffer - velquin::kTimecodePrefixBytes, timecode != nullptr ? timecode : kNoTimecode,
                  velquin::kTimecodePrefixBytes);
    }
    dataLength = length;
  }
  hr = sample->SetActualDataLength(dataLength);
  if (FAILED(hr)) {
    *failure = hr;
    entry.LogError(hr, kSource, 313, L"C%d S%d: Set %d DataLength to media sample failed.", ch, st, dataLength);
    return QueueResult::Failed;
  }
  if (index == 0) {
    m_zeroQueued = true;
  } else {
    m_previousIndex = index;
  }
  LONGLONG mediaStart = static_cast<LONGLONG>(index) - static_cast<LONGLONG>(m_firstIndex);
  LONGLONG mediaStop = mediaStart + 1;
  hr = sample->SetMediaTime(&mediaStart, &mediaStop);
  if (FAILED(hr)) {
    *failure = hr;
    entry.LogError(hr, kSource, 324, L"C%d S%d: SetMediaTime() for video index %d failed.", ch, st, index);
    return QueueResult::Failed;
  }
  // An empty sample carries the flag of the last real frame.
  hr = sample->SetSyncPoint(m_syncPoint ? TRUE : FALSE);
  if (FAILED(hr)) {
    *failure = hr;
    entry.LogError(hr, kSource, 330, L"C%d S%d: Set syncpoint to media sample failed.", ch, st);
    return QueueResult::Failed;
  }
  AttachFormatChange(entry, sample);
  // The queue takes the sample even when it reports a failure, so from here
  // on it is the queue's.
  hr = m_queue.Put(hold.Detach());
  if (FAILED(hr)) {
    *failure = hr;
    entry.LogError(hr, kSource, 337, L"C%d S%d: SetFrame: Insert media sample to queue failed. hr=0x%x", ch, st,
                   hr);
    return QueueResult::Failed;
  }
  return QueueResult::Queued;
}

void CVelquin::CountDroppedFrame(unsigned int frameIndex, HRESULT why) {
  if (m_runDropped == 0) {
    m_runFirstDropped = frameIndex;
    m_runDropResult = why;
  }
  m_runLastDropped = frameIndex;
  ++m_runDropped;
  ++m_framesDropped;
}

void CVelquin::LogDroppedRun(CVlxEntry& entry) {
  if (m_runDropped == 0) return;
  entry.LogError(FAILED(m_runDropResult) ? m_runDropResult : E_FAIL, kSource, __LINE__,
                 L"C%d S%d: %u source video frames dropped for want of a free buffer, frame index %u to %u; %llu "
                 L"dropped since the source was created",
                 Channel(), Stream(), m_runDropped, m_runFirstDropped, m_runLastDropped,
                 static_cast<unsigned long long>(m_framesDropped));
  m_runDropped = 0;
}

void CVelquin::AttachFormatChange(CVlxEntry& entry, IMediaSample* sample) {
  bool changed = false;
  const Format f = TakeFormat(&changed);
  if (!changed && m_typeSent) return;
  // The new type rides on the first sample queued after the change, so that
  // it describes exactly the frames that follow, however far the delivery
  // thread lags behind.
  CMediaType type;
  HRESULT hr = m_pin->TypeForFormat(f.width, f.height, f.isHd, &type);
  if (SUCCEEDED(hr)) hr = sample->SetMediaType(&type);
  if (FAILED(hr)) {
    entry.LogError(hr, L".\\VideoOutputPin", 246, L"C%d S%d: CVideoOutputPin:SetMediaType failed.", Channel(),
                   Stream());
    // Not sent: the next sample tries again.
    if (changed) {
      std::lock_guard<std::mutex> guard(m_formatLock);
      m_formatChanged = true;
    }
    return;
  }
  m_typeSent = true;
}

STDMETHODIMP CVelquin::setEOS() {
  VLX_BEGIN_METHOD(entry, L"CVelquin::setEOS");
  std::lock_guard<std::mutex> guard(m_frameLock);
  const int ch = Channel();
  const int st = Stream();
  entry.Trace(L"C%d S%d: CVelquin: SetEOS is called", ch, st);
  // A run of drops that the end cuts short is counted all the same.
  LogDroppedRun(entry);
  m_endOfStream = true;
  if (m_haltEvent != nullptr && !SetEvent(m_haltEvent)) {
    entry.LogError(E_FAIL, kSource, 219,
                   L"C%d S%d: Unable to set halt event: cannot request Uncom Video Source filter to quit", ch, st);
    return E_FAIL;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
