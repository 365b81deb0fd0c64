// A video output of the compressed video source: finds each queued frame in the
// proxy frame ring and delivers it in frame-number order.
#include "SourcePin.h"

#include <cstring>
#include <new>

#include "FrameAllocator.h"
#include "FrameSource.h"
#include "SourceThumbPin.h"
#include "win/kernel.h"

namespace {

using namespace vlx::proxyring;

// Tag passed with every LogError call in this file.
constexpr const wchar_t* kSource = L".\\sourcepin";
// Stack size requested for the delivery thread: 0x20000 bytes, that is 128 KiB.
constexpr unsigned kThreadStackBytes = 0x20000;
constexpr DWORD kMp4vFourCC = 0x7634706D;  // 'mp4v'
// Number of not-ready attempts the head frame gets. With the count at 10, the next pass drops the
// frame without another try.
constexpr int kMaxTries = 10;
// A walk through the ring ends after this many records at the latest (each
// record takes at least 44 bytes; a wrap may add one more lap).
constexpr uint32_t kMaxSteps = 2 * (kRingSize / kRecordHeaderSize) + 4;

}  // namespace

// m_queue receives the address of m_haltEvent, not its value. The handle itself is created in the
// body below. Failures reach the caller through phr, which CreateElementaryStream checks before
// keeping the pin.
CSourcePin::CSourcePin(CFrameSource* filter, LPCWSTR name, const EsInfo* info, int esIndex, HRESULT* phr)
    : CBaseOutputPin(L"CSourcePin", filter, &m_pinLock, phr, name),
      m_filter(filter),
      m_esIndex(esIndex),
      m_queue(&m_haltEvent) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::CSourcePin");
  if (info == nullptr) ThrowError(entry, E_POINTER, kSource, __LINE__, L"C%d S%d: No stream description for pin '%s'",
                                  filter->Channel(), filter->Stream(), Name());
  m_esType = info->type;
  // The media type is built now, so GetMediaType(0) can serve it as soon as CreateElementaryStream
  // returns the pin.
  entry = EsInfo2MediaType(info);
  // Auto-reset and initially clear. It is set by the destructor and DeliverEndOfStream to end the
  // delivery thread.
  m_haltEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_haltEvent == nullptr) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), kSource, 49,
               L"C%d S%d: Unable to create halt event for pin '%s'!", filter->Channel(), filter->Stream(), Name());
  }
  return;
  VLX_END_METHOD(entry);
  if (phr != nullptr) *phr = entry.GetError();
}

// The thread is signalled and joined under m_threadLock before the event and the allocator go,
// because the thread uses both. Holding the lock keeps Active and DeliverEndOfStream from racing
// with the join.
CSourcePin::~CSourcePin() {
  CVlxEntry entry(L"CSourcePin::~CSourcePin");
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread != nullptr) {
      if (m_haltEvent != nullptr) SetEvent(m_haltEvent);
      WaitForSingleObject(m_thread, INFINITE);
      CloseHandle(m_thread);
      m_thread = nullptr;
    }
  }
  if (m_haltEvent != nullptr) CloseHandle(m_haltEvent);
  m_haltEvent = nullptr;
  if (m_frameAllocator != nullptr) m_frameAllocator->Release();
  m_frameAllocator = nullptr;
}

// Takes the view from the filter; this fails unless the section is mapped and large enough.
// Reading starts at the ring start. The frame size and rate come from the filter, and the bit rate
// and decoder configuration from the ring header. The result is a VIDEOINFOHEADER2 followed
// directly by the configuration bytes.
HRESULT CSourcePin::EsInfo2MediaType(const EsInfo* info) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::EsInfo2MediaType");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  if (FAILED(m_filter->GetSharedMemoryAddr(&m_view, &m_viewSize))) {
    ThrowError(entry, E_FAIL, kSource, 264, L"C%d S%d: GetSharedMemoryAddr from Tindrel Filter failed", ch, st);
  }
  // m_ringStart is where walks restart after the writer wraps.
  m_ringStart = kRingStart;
  m_readPos = kRingStart;
  int width = 0, height = 0;
  double rate = 0;
  HRESULT hr = m_filter->GetOutputInfo(&width, &height, &rate);
  if (FAILED(hr)) ThrowError(entry, hr, kSource, 289, L"C%d S%d: GetOutputInfo failed", ch, st);
  HeaderView header;
  if (!ReadHeader(m_view, m_viewSize, &header)) {
    ThrowError(entry, E_FAIL, kSource, __LINE__,
               L"C%d S%d: Ring header refused: decoder configuration length out of range", ch, st);
  }

  // A width of 512 defaults to 16:9 and any other width to 4:3. An aspect given in the stream
  // description overrides this: 512 wide with a 4:3 aspect gives 4:3.
  bool wide = width == 512;
  if (const auto aspect = vlx::fw::EsAspect16x9(*info)) wide = *aspect;

  VIDEOINFOHEADER2 vih;
  std::memset(&vih, 0, sizeof vih);
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = {0, 0, width, height};
  vih.dwBitRate = header.nominalBitRate;
  // Measured in 100 ns units: a rate of 25 gives 400000. The rate cannot be 0, because
  // GetOutputInfo refuses 0.
  vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0 / rate);
  vih.dwPictAspectRatioX = wide ? 16 : 4;
  vih.dwPictAspectRatioY = wide ? 9 : 3;
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = kMp4vFourCC;
  vih.bmiHeader.biXPelsPerMeter = width;
  vih.bmiHeader.biYPelsPerMeter = height;

  // With an empty configuration the format is just the header.
  std::vector<BYTE> format(sizeof vih + header.configLength);
  std::memcpy(format.data(), &vih, sizeof vih);
  if (header.configLength != 0) std::memcpy(format.data() + sizeof vih, header.decoderConfig, header.configLength);

  // m_builtType is read by GetMediaType and rewritten by ResetMediaType, so every access takes
  // m_pinLock.
  CAutoLock lock(&m_pinLock);
  m_builtType.SetType(&MEDIATYPE_Video);
  const FOURCCMap subtype(kMp4vFourCC);
  m_builtType.SetSubtype(&subtype);
  m_builtType.SetFormatType(&FORMAT_VideoInfo2);
  if (!m_builtType.SetFormat(format.data(), static_cast<ULONG>(format.size()))) {
    ThrowError(entry, E_OUTOFMEMORY, kSource, __LINE__, L"C%d S%d: Unable to build the video media type", ch, st);
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// Rereads the ring header and replaces only the bytes after the VIDEOINFOHEADER2. Dimensions, rate
// and aspect stay as built. Frame 0 uses this so its sample carries the configuration present in
// the header at that moment.
HRESULT CSourcePin::ResetMediaType() {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::ResetMediaType");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  BYTE* view = nullptr;
  size_t size = 0;
  if (FAILED(m_filter->GetSharedMemoryAddr(&view, &size))) {
    ThrowError(entry, E_FAIL, kSource, 230, L"C%d S%d: ResetMediaType: GetSharedMemoryAddr from Tindrel Filter failed",
               ch, st);
  }
  HeaderView header;
  if (!ReadHeader(view, size, &header)) {
    ThrowError(entry, E_FAIL, kSource, __LINE__,
               L"C%d S%d: ResetMediaType: decoder configuration length out of range", ch, st);
  }
  CAutoLock lock(&m_pinLock);
  // Refuses when the type holds no video header to keep.
  if (m_builtType.FormatLength() < sizeof(VIDEOINFOHEADER2)) {
    ThrowError(entry, E_UNEXPECTED, kSource, __LINE__, L"C%d S%d: ResetMediaType: no video format to update", ch, st);
  }
  std::vector<BYTE> format(sizeof(VIDEOINFOHEADER2) + header.configLength);
  std::memcpy(format.data(), m_builtType.Format(), sizeof(VIDEOINFOHEADER2));
  if (header.configLength != 0) {
    std::memcpy(format.data() + sizeof(VIDEOINFOHEADER2), header.decoderConfig, header.configLength);
  }
  if (!m_builtType.SetFormat(format.data(), static_cast<ULONG>(format.size()))) {
    ThrowError(entry, E_OUTOFMEMORY, kSource, __LINE__, L"C%d S%d: ResetMediaType: out of memory", ch, st);
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// Any proposed type is accepted. What the pin offers is the single entry from GetMediaType.
HRESULT CSourcePin::CheckMediaType(const CMediaType*) { return S_OK; }

// Position 0 is the built type and any higher position returns no more items. The copy is made
// under the lock.
HRESULT CSourcePin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || mt == nullptr) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(&m_pinLock);
  return mt->Set(m_builtType);
}

// The pin's own allocator is created once and held by m_frameAllocator with one reference,
// released in the destructor. Each call returns a further IMemAllocator reference. A failed
// construction is undone by its Release.
HRESULT CSourcePin::InitAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  *allocator = nullptr;
  if (m_frameAllocator == nullptr) {
    HRESULT hr = S_OK;
    auto* created = new (std::nothrow) CFrameAllocator(&hr);
    if (created == nullptr) return E_OUTOFMEMORY;
    created->AddRef();
    if (FAILED(hr)) {
      created->Release();
      return hr;
    }
    m_frameAllocator = created;
  }
  return m_frameAllocator->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

// Downstream allocators are never used. The request asks for kSampleCount buffers of size 0 with
// alignment 1, and the actual properties are ignored. TRUE tells downstream the samples are
// read-only, since their payload points into the shared ring.
HRESULT CSourcePin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::DecideAllocator");
  if (pin == nullptr || allocator == nullptr) return E_POINTER;
  *allocator = nullptr;
  IMemAllocator* own = nullptr;
  HRESULT hr = InitAllocator(&own);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request{kSampleCount, 0, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  hr = own->SetProperties(&request, &actual);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(own, TRUE);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 182, L"C%d S%d: Downstream pin rejecting allocator on pin '%s'", m_filter->Channel(),
                   m_filter->Stream(), Name());
    own->Release();
    return hr;
  }
  *allocator = own;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// Any allocator other than the pin's own fails the connection.
HRESULT CSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::DecideBufferSize");
  if (allocator != nullptr && m_frameAllocator != nullptr &&
      allocator == static_cast<IMemAllocator*>(m_frameAllocator)) {
    return S_OK;
  }
  entry.LogError(E_FAIL, kSource, 138, L"C%d S%d: Downstream pin rejecting allocate on pin '%s': cannot continue",
                 m_filter->Channel(), m_filter->Stream(), Name());
  return E_FAIL;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// A thread that has already exited is reaped: a zero-timeout wait that does not time out means it
// ended. The new thread starts before CBaseOutputPin::Active, and if it cannot start the pin does
// not activate.
HRESULT CSourcePin::Active() {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::Active");
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread != nullptr && WaitForSingleObject(m_thread, 0) != WAIT_TIMEOUT) {
      CloseHandle(m_thread);
      m_thread = nullptr;
    }
    // A thread of an earlier run that still serves the queue serves this run too.
    if (m_thread == nullptr) {
      unsigned id = 0;
      const uintptr_t t = _beginthreadex(nullptr, kThreadStackBytes, &CSourcePin::ThreadMain, this, 0, &id);
      if (t == 0) {
        entry.LogError(E_FAIL, kSource, 93,
                       L"C%d S%d: ComVidSource: Unable to spawn frame delivery thread for video pin!",
                       m_filter->Channel(), m_filter->Stream());
        return E_FAIL;
      }
      m_thread = reinterpret_cast<HANDLE>(t);
    }
  }
  return CBaseOutputPin::Active();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// The delivery thread is halted and joined before end-of-stream goes downstream, so no frame
// follows it. The infinite wait means this returns only after the thread has ended.
HRESULT CSourcePin::DeliverEndOfStream() {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::DeliverEndOfStream");
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread != nullptr) {
      if (!SetEvent(m_haltEvent)) {
        ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), kSource, 208,
                   L"C%d S%d: Unable to set halt event: cannot request frame delivery thread to quit on pin '%s'",
                   m_filter->Channel(), m_filter->Stream(), Name());
      }
      WaitForSingleObject(m_thread, INFINITE);
      CloseHandle(m_thread);
      m_thread = nullptr;
    }
  }
  return CBaseOutputPin::DeliverEndOfStream();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// With no delivery thread the request is refused, and WriteFrame completes it with E_UNEXPECTED.
// Only successfully queued frames count as asked.
HRESULT CSourcePin::DeliverFrameRequest(unsigned int n) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::DeliverFrameRequest");
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    running = m_thread != nullptr;
  }
  if (!running) {
    entry.LogError(E_UNEXPECTED, kSource, 432,
                   L"C%d S%d: Invalid frame delivery thread: cannot deliver frame on pin '%s'", m_filter->Channel(),
                   m_filter->Stream(), Name());
    return E_UNEXPECTED;
  }
  const HRESULT hr = m_queue.Put(n);
  if (SUCCEEDED(hr)) m_framesAsked.fetch_add(1);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 443, L"C%d S%d: Queuing of APC failed: cannot deliver frame on pin '%s'",
                   m_filter->Channel(), m_filter->Stream(), Name());
  }
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// m_exiting makes the delivery thread drop, instead of retry, a head frame it cannot deliver.
// Nothing shown here clears it.
HRESULT CSourcePin::Flush() {
  m_exiting = true;
  return DeliverEndOfStream();
}

void CSourcePin::RefuseRecord(CVlxEntry& entry, unsigned int wanted, uint32_t position) {
  entry.LogError(E_FAIL, kSource, __LINE__,
                 L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Needs frameIndex(%d): record at mem(0x%x) does not "
                 L"hold together, refused",
                 m_filter->Channel(), m_filter->Stream(), wanted, position);
}

// Handles an Invalid record. It logs the record and releases it, then continues at the record's
// next pointer, or schedules a byte scan past its header when there is none. Returns true to keep
// searching while the refused frame is below wanted. Otherwise wanted counts as lost: for wanted 7
// and a refused frame 9, it returns false and m_lastFrame becomes 7.
bool CSourcePin::PassRefused(CVlxEntry& entry, unsigned int wanted, const RecordView& rec, uint32_t* pos) {
  RefuseRecord(entry, wanted, rec.position);
  // Released as a taken record is: the reader is done with it.
  if (rec.position >= m_ringStart) ConsumeRecord(m_view + rec.position);
  if (rec.next != 0) {
    *pos = rec.next;
  } else {
    // Its lengths cannot be trusted: the record behind it is searched for.
    m_resyncFrom = rec.position + kRecordHeaderSize;
  }
  const unsigned int fn = rec.fields.frameNumber;
  if (fn < wanted) return true;
  m_lastFrame = wanted;
  return false;
}

// Scans byte by byte from m_resyncFrom to the last offset where a mark still fits, and stops at a
// wrap marker. The first Ready record newer than m_lastFrame becomes the read position. A value of
// 0 in m_resyncFrom means no scan is pending. On failure m_resyncFrom is kept, so the next search
// scans again.
bool CSourcePin::Resync() {
  RecordView rec;
  for (uint32_t p = m_resyncFrom; p <= kRingEnd - kMarkSize; ++p) {
    // The first byte of a ready or wrap mark, before the full look.
    const uint8_t b = std::atomic_ref<uint8_t>(m_view[p]).load(std::memory_order_relaxed);
    // The low byte of each mark constant is its first byte in memory on this little-endian
    // platform.
    if (b != (kReadyMark0 & 0xFFu) && b != (kWrapMark0 & 0xFFu)) continue;
    const RecordState state = ReadRecordAt(m_view, m_viewSize, p, &rec);
    if (state == RecordState::WrapMarker) break;
    if (state == RecordState::Ready && rec.fields.frameNumber > m_lastFrame) {
      m_readPos = p;
      m_resyncFrom = 0;
      return true;
    }
  }
  // The writer went back to the ring start after the refused record.
  if (ReadRecordAt(m_view, m_viewSize, m_ringStart, &rec) == RecordState::Ready &&
      rec.fields.frameNumber > m_lastFrame) {
    m_readPos = m_ringStart;
    m_resyncFrom = 0;
    return true;
  }
  return false;
}

// Returns one of four outcomes. Found puts the record in out. Gone means a later frame sits where
// wanted should be. Lost means a refused record at or past wanted. NotReady means the frame is not
// written yet and the search can be retried.
CSourcePin::FrameSearch CSourcePin::GetCompressedFrame(unsigned int wanted, RecordView* out) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::GetCompressedFrame");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  RecordView rec;
  // Steps 1 and 2: from the read pointer, skip what is older than wanted.
  for (uint32_t step = 0;; ++step) {
    // Bounds a walk whose next pointers loop or are corrupt.
    if (step > kMaxSteps) {
      RefuseRecord(entry, wanted, m_readPos);
      return FrameSearch::NotReady;
    }
    if (m_resyncFrom != 0 && !Resync()) return FrameSearch::NotReady;
    RecordState state = ReadRecordAt(m_view, m_viewSize, m_readPos, &rec);
    // A wrap marker sends reading back to the ring start. A second marker there counts as not
    // ready.
    if (state == RecordState::WrapMarker) {
      m_readPos = m_ringStart;
      state = ReadRecordAt(m_view, m_viewSize, m_readPos, &rec);
      if (state == RecordState::WrapMarker) state = RecordState::NotReady;
    }
    if (state == RecordState::Invalid) {
      if (PassRefused(entry, wanted, rec, &m_readPos)) continue;
      return FrameSearch::Lost;
    }
    if (state != RecordState::Ready) break;
    const unsigned int fn = rec.fields.frameNumber;
    // Frame 1 must be found as frame 1. Any other record at the read pointer counts as not yet
    // written, so frame 1 is never reported Gone.
    if (wanted == 1 && fn != 1) {
      if (Late()) {
        entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Needs frameIndex(%d) at mem(0x%x), but the data "
                    L"is not ready",
                    ch, st, wanted, m_readPos);
      }
      return FrameSearch::NotReady;
    }
    // The read pointer stays on this record. For example, with wanted 5 and record 7, requests 5
    // and 6 both report Gone and request 7 finds it.
    if (fn > wanted) {
      entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Needs frameIndex(%d), found index(%d) in "
                  L"mem(0x%x). Will send 0 sized sample",
                  ch, st, wanted, fn, m_readPos);
      return FrameSearch::Gone;
    }
    // Older records are skipped through their next pointers. After a find the pointer is left past
    // the taken record.
    m_readPos = rec.next;
    if (fn == wanted) {
      *out = rec;
      m_lastFrame = wanted;
      return FrameSearch::Found;
    }
  }
  // Step 3: nothing ready at the read pointer; has the writer wrapped?
  RecordState state = ReadRecordAt(m_view, m_viewSize, m_ringStart, &rec);
  if (state == RecordState::NotReady || state == RecordState::WrapMarker) {
    if (Late()) {
      entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Needs frameIndex(%d) at mem(0x%x), but the data is "
                  L"not ready, even the first one is not ready",
                  ch, st, wanted, m_readPos);
    }
    return FrameSearch::NotReady;
  }
  if (rec.fields.frameNumber < m_lastFrame || rec.fields.frameNumber > wanted) {
    // An Invalid start record within range is not refused here. The walk below passes it through
    // PassRefused.
    if (state == RecordState::Invalid) {
      RefuseRecord(entry, wanted, m_ringStart);
    } else if (Late()) {
      entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Not wrapped: Needs frameIndex(%d) at mem(0x%x), but "
                  L"the data is not ready, baseAddr = 0x%x",
                  ch, st, wanted, m_readPos, m_ringStart);
    }
    return FrameSearch::NotReady;
  }
  // The writer has wrapped: walk from the ring start.
  m_readPos = m_ringStart;
  // Same rules as the first walk, except that a record not ready ends the search as NotReady
  // instead of falling back.
  for (uint32_t step = 0; step <= kMaxSteps; ++step) {
    if (m_resyncFrom != 0 && !Resync()) return FrameSearch::NotReady;
    state = ReadRecordAt(m_view, m_viewSize, m_readPos, &rec);
    if (state == RecordState::Invalid) {
      if (PassRefused(entry, wanted, rec, &m_readPos)) continue;
      return FrameSearch::Lost;
    }
    if (state != RecordState::Ready) {
      entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Wrapped: Needs frameIndex(%d) at mem(0x%x), but the "
                  L"data is not ready",
                  ch, st, wanted, m_readPos);
      return FrameSearch::NotReady;
    }
    const unsigned int fn = rec.fields.frameNumber;
    if (fn > wanted) {
      entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Needs frameIndex(%d) at mem(0x%x),But found "
                  L"frameIndex(%d), data is not ready",
                  ch, st, wanted, m_readPos, fn);
      return FrameSearch::Gone;
    }
    m_readPos = rec.next;
    if (fn == wanted) {
      *out = rec;
      m_lastFrame = wanted;
      return FrameSearch::Found;
    }
  }
  RefuseRecord(entry, wanted, m_readPos);
  return FrameSearch::NotReady;
  VLX_END_METHOD(entry);
  entry.Trace(L"C%d S%d:Tindrel:SourcePin::GetCompressedFrame: Needs frameIndex(%d), EXCEPTION", m_filter->Channel(),
              m_filter->Stream(), wanted);
  return FrameSearch::NotReady;
}

// n is the zero-based queued index and ring frames are one-based, so n 0 looks for frame 1. With
// notReady set, nothing was sent and S_FALSE is returned, so the caller keeps the frame. Gone and
// Lost instead send a sample with a null payload and length 0.
HRESULT CSourcePin::DeliverFrameDownstream(unsigned int n, bool* notReady) {
  *notReady = false;
  VLX_BEGIN_METHOD(entry, L"CSourcePin::DeliverFrameDownstream");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  RecordView rec;
  const FrameSearch found = GetCompressedFrame(n + 1, &rec);
  if (found == FrameSearch::NotReady) {
    *notReady = true;
    return S_FALSE;
  }
  // A frame gone or lost goes out empty, so the timeline keeps one sample per frame.
  BYTE* payload = nullptr;
  LONG length = 0;
  DWORD flags = 0;
  if (found == FrameSearch::Found) {
    payload = const_cast<BYTE*>(rec.video);
    length = static_cast<LONG>(rec.fields.videoLength);
    flags = rec.fields.typeSpecificFlags;
    ConsumeRecord(m_view + rec.position);
    // A scene-change record with both a JPEG and a trailer also sends the JPEG to the thumbnail
    // pin, tagged with the same index n. The pin is looked up once and cached, because ThumbPin
    // takes the filter lock.
    if (rec.fields.sceneFlag == 1 && rec.jpeg != nullptr && rec.trailer != nullptr) {
      if (m_thumbPin == nullptr) m_thumbPin = m_filter->ThumbPin();
      if (m_thumbPin != nullptr) {
        const HRESULT thr =
            m_thumbPin->DeliverFrameDownstream(rec.jpeg, static_cast<int>(rec.fields.jpegLength), n);
        if (FAILED(thr)) {
          entry.LogError(E_FAIL, kSource, 615,
                         L"C%d S%d:SourcePin:DeliverFrameDownstream: ThumbPin Deliver frame (%d) return Hr = 0x%x", ch,
                         st, n, thr);
        }
      } else {
        entry.LogError(E_FAIL, kSource, 621,
                       L"C%d S%d:SourcePin:DeliverFrameDownstream: found scene change for frame index (%d), but no "
                       L"thumb pin found",
                       ch, st, n);
      }
    }
  }
  // The sample wraps payload and length from the ring. Held releases it on every return path
  // below, including after Deliver.
  CFrameSample* sample = nullptr;
  HRESULT hr = m_frameAllocator != nullptr ? m_frameAllocator->GetFrameSample(&sample, payload, length)
                                           : VFW_E_NO_ALLOCATOR;
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 686, L"C%d S%d: Unable to get frame delivery sample on '%s'", ch, st, Name());
    return hr;
  }
  struct Held {
    CFrameSample* s;
    ~Held() { s->Release(); }
  } held{sample};
  // Media times are frame indexes: frame 12 spans 12 to 13.
  LONGLONG start = n;
  LONGLONG stop = static_cast<LONGLONG>(n) + 1;
  hr = sample->SetMediaTime(&start, &stop);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 632, L"C%d S%d:SourcePin::Set Output Sample time failed. Hr = 0x%x", ch, st, hr);
    return hr;
  }
  IMediaSample2* sample2 = nullptr;
  hr = sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2));
  if (FAILED(hr) || sample2 == nullptr) {
    entry.LogError(hr, kSource, 640, L"C%d S%d: SourcePin::QueryInterface on Output Sample failed. Hr = 0x%x", ch, st,
                   hr);
  } else {
    // 8 is the byte size of the two leading AM_SAMPLE2_PROPERTIES fields, cbData and
    // dwTypeSpecificFlags, so only the record's type-specific flags are set. Failures here are
    // logged and the sample still goes out.
    const DWORD props[2] = {8, flags};
    hr = sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(props));
    if (FAILED(hr)) {
      entry.LogError(hr, kSource, 646, L"C%d S%d: Set property on Output Sample failed. Hr = 0x%x", ch, st, hr);
    }
    sample2->Release();
  }
  // Only frame 0 carries the refreshed type, so downstream sees the current decoder configuration
  // before any data. If the refresh fails, the type built earlier is attached instead.
  if (n == 0) {
    if (FAILED(ResetMediaType())) {
      entry.LogError(E_FAIL, kSource, 655, L"C%d S%d: ComVidSrc:DeliverFrameDownstream:ResetMediaType failed.", ch, st);
    }
    hr = sample->SetMediaType(&m_builtType);
    if (FAILED(hr)) {
      entry.LogError(hr, kSource, 660,
                     L"C%d S%d: ComVidSrc:DeliverFrameDownstream:SetMediaType on output sample failed. hr=0x%x", ch,
                     st, hr);
    }
  }
  hr = Deliver(sample);
  // Only the change from success to failure is logged, and recovery is traced once, so steady
  // failures do not log every frame. The counter includes failed deliveries.
  if (FAILED(hr) && m_lastDeliveryOk) {
    entry.LogError(hr, kSource, 669, L"C%d S%d: Frame delivery failed on '%s'", ch, st, Name());
    m_lastDeliveryOk = false;
  } else if (SUCCEEDED(hr) && !m_lastDeliveryOk) {
    entry.Trace(L"C%d S%d: Frame delivery succeeded on '%s'", ch, st, Name());
    m_lastDeliveryOk = true;
  }
  ++m_framesDelivered;
  return hr;
  VLX_END_METHOD(entry);
  entry.Trace(L"C%d S%d:Tindrel:SourcePin::DeliverFrameDownstream: Needs frameIndex(%d), EXCEPTION",
              m_filter->Channel(), m_filter->Stream(), n);
  return E_FAIL;
}

// Runs passes until DeliverFrame returns false. The exit code is the queue's abort code or the
// error that ended the loop.
unsigned CSourcePin::ThreadMain(void* pin) {
  auto* self = static_cast<CSourcePin*>(pin);
  DWORD exitCode = 0;
  while (self->DeliverFrame(&exitCode)) {
  }
  return exitCode;
}

// Peek does not remove the head, so a frame that is not ready stays first and is retried on the
// next pass; frames therefore leave strictly in queue order. After kMaxTries not-ready passes, the
// head is dropped at the start of the following pass.
bool CSourcePin::DeliverFrame(DWORD* exitCode) {
  VLX_BEGIN_METHOD(entry, L"CSourcePin::DeliverFrame");
  const int ch = m_filter->Channel();
  const int st = m_filter->Stream();
  unsigned int n = 0;
  if (m_retryCount >= kMaxTries) {
    entry.LogError(E_FAIL, kSource, 363,
                   L"C%d S%d: Tried 10 times, but can't find data from Shared Memory. Drop frame @index %d", ch, st,
                   m_headFrame);
    m_queue.RemoveHead();
    m_framesGivenUp.fetch_add(1);
    m_retryCount = 0;
  }
  HRESULT hr = m_queue.Peek(&n);
  // An abort from the queue ends the thread with that code and no log entry.
  if (hr == vlx::jobq::kAborted) {
    *exitCode = static_cast<DWORD>(hr);
    return false;
  }
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 382, L"C%d S%d: Get com Video Data frame number from queue failed. hr = 0x%x", ch, st,
                   hr);
    *exitCode = static_cast<DWORD>(entry.GetError());
    return false;
  }
  m_headFrame = n;
  bool notReady = false;
  const HRESULT r = DeliverFrameDownstream(n, &notReady);
  // A frame that went downstream (found, or empty in its place) is settled.
  if (!notReady && n + 1 > m_framesThrough.load()) m_framesThrough.store(n + 1);
  if (!notReady && r == S_OK) {
    m_queue.RemoveHead();
    m_retryCount = 0;
  } else if (m_exiting) {
    m_queue.RemoveHead();
    m_framesGivenUp.fetch_add(1);
    entry.LogError(E_FAIL, kSource, 399,
                   L"C%d S%d: Proxy creation process is exiting. Can't find data from Shared Memory. There are %d "
                   L"writeframe requests in the queue.",
                   ch, st, m_queue.GetCount());
    *exitCode = static_cast<DWORD>(entry.GetError());
    return false;
  } else if (notReady) {
    ++m_retryCount;
  } else {
    m_queue.RemoveHead();
    m_retryCount = 0;
  }
  return true;
  VLX_END_METHOD(entry);
  *exitCode = static_cast<DWORD>(entry.GetError());
  return true;
}
