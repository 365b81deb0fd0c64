// The compressed video source: every frame request is completed at once, and
// frames are queued to the pin in the order requested.
#include "FrameSource.h"

#include <new>
#include <string>

#include "SourcePin.h"
#include "SourceThumbPin.h"
#include "vlx/FrameRate.h"
#include "vlx/ProxyRing.h"
#include "win/dshow/mtype.h"
#include "win/filemapping.h"
#include "win/kernel.h"

namespace {
// Tag passed with every LogError call in this file.
constexpr const wchar_t* kSource = L".\\framesource";
}  // namespace

// Allocates with nothrow, so an allocation failure is reported as E_OUTOFMEMORY through phr and a
// null return instead of an exception. The constructor never writes phr, so on success phr keeps
// whatever value the caller put there.
CUnknown* CFrameSource::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CFrameSource(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

// The filter starts with no pins and no mapping. Channel and stream stay 0 until SetChannelStream
// is called, and pins appear only through CreateElementaryStream.
CFrameSource::CFrameSource(IUnknown* outer, HRESULT*)
    : CBaseFilter(L"CFrameSource", outer, &m_lock, CLSID_FrameSource) {}

CFrameSource::~CFrameSource() {
  // Pins first: their threads read the ring.
  for (CSourcePin* pin : m_pins) delete pin;
  m_pins.clear();
  // The thumbnail pin is deleted after the video pins because a video pin's delivery thread can
  // hand it scene thumbnails until that pin's destructor has joined the thread.
  delete m_thumbPin;
  m_thumbPin = nullptr;
  UnmapSharedMemory();
}

// Can be called repeatedly. Resetting all three fields returns the filter to the unmapped state,
// which MapSharedMemory tests through m_view.
void CFrameSource::UnmapSharedMemory() {
  if (m_view != nullptr) UnmapViewOfFile(m_view);
  if (m_mapping != nullptr) CloseHandle(m_mapping);
  m_view = nullptr;
  m_mapping = nullptr;
  m_viewSize = 0;
}

// Adds the four private interfaces. Everything else, such as IBaseFilter, is resolved by
// CBaseFilter.
STDMETHODIMP CFrameSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_ITindrel) return GetInterface(static_cast<ITindrel*>(this), ppv);
  if (riid == IID_IVlxFrameInjector) return GetInterface(static_cast<IVlxFrameInjector*>(this), ppv);
  if (riid == IID_IVlxPictureProgress) return GetInterface(static_cast<IVlxPictureProgress*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The thumbnail slot is always counted, even before the pin exists. With no stream created the
// count is 1 and GetPin(0) returns the null m_thumbPin. With two video pins the count is 3, and
// index 2 is the thumbnail pin.
int CFrameSource::GetPinCount() {
  CAutoLock lock(&m_lock);
  return static_cast<int>(m_pins.size()) + 1;
}

CBasePin* CFrameSource::GetPin(int n) {
  CAutoLock lock(&m_lock);
  const int count = static_cast<int>(m_pins.size());
  if (n >= 0 && n < count) return m_pins[static_cast<size_t>(n)];
  if (n == count) return m_thumbPin;
  return nullptr;
}

CSourceThumbPin* CFrameSource::ThumbPin() {
  CAutoLock lock(&m_lock);
  return m_thumbPin;
}

// Adds only a log entry for a failed start. The CBaseFilter result is returned unchanged.
STDMETHODIMP CFrameSource::Run(REFERENCE_TIME tStart) {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::Run");
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 368, L"C%d S%d: Failed to start ZqComVideoSrc - media file I/O will fail", m_channel,
                   m_stream);
  }
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// The section name is derived from m_channel and m_stream, so SetChannelStream must come first.
// Each failure is logged and S_OK is still returned with m_view left null. The failure then
// surfaces in GetSharedMemoryAddr, which a new pin calls from its constructor.
HRESULT CFrameSource::MapSharedMemory() {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::MapSharedMemory");
  // Pins of earlier streams point into the view: a second stream keeps it.
  if (m_view != nullptr) return S_OK;
  const std::wstring name = vlx::proxyring::SectionName(m_channel, m_stream);
  m_mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (m_mapping == nullptr) {
    entry.LogError(HRESULT_FROM_WIN32(GetLastError()), kSource, 315, L"C%d S%d: GetSharedMemory address for %s failed",
                   m_channel, m_stream, name.c_str());
    return S_OK;
  }
  // A length of 0 maps the whole section from offset 0.
  m_view = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (m_view == nullptr) {
    entry.LogError(HRESULT_FROM_WIN32(GetLastError()), kSource, 315, L"C%d S%d: GetSharedMemory address for %s failed",
                   m_channel, m_stream, name.c_str());
    CloseHandle(m_mapping);
    m_mapping = nullptr;
    return S_OK;
  }
  // MapViewOfFile does not return the length it mapped, so the size is read from the mapping
  // handle.
  m_viewSize = VlxGetFileMappingSize(m_mapping);
  return S_OK;
  VLX_END_METHOD(entry);
  return S_OK;
}

// Both outputs are written before the check. On failure the caller therefore still sees the null
// or undersized view.
HRESULT CFrameSource::GetSharedMemoryAddr(BYTE** base, size_t* size) {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::GetSharedMemoryAddr");
  if (base == nullptr || size == nullptr) return E_POINTER;
  *base = m_view;
  *size = m_viewSize;
  // A section smaller than the ring layout is no ring.
  if (m_view == nullptr || m_viewSize < vlx::proxyring::kSectionSize) {
    entry.LogError(E_FAIL, kSource, 339, L"C%d S%d: GetSharedMemoryAddr: shared memory address is 0x%x", m_channel,
                   m_stream, static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_view)));
    return E_FAIL;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// The outputs are written only when all three values are nonzero. That requires a prior
// SetOutputSize and a frame rate already set by CreateElementaryStream.
HRESULT CFrameSource::GetOutputInfo(int* width, int* height, double* frameRate) {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::GetOutputInfo");
  if (width == nullptr || height == nullptr || frameRate == nullptr) return E_POINTER;
  if (m_width == 0 || m_height == 0 || m_frameRate == 0) {
    entry.LogError(E_FAIL, kSource, 325, L"C%d S%d: GetOutputInfo: width = %d, height = %d, and frame rate = %f",
                   m_channel, m_stream, m_width, m_height, m_frameRate);
    return E_FAIL;
  }
  *width = m_width;
  *height = m_height;
  *frameRate = m_frameRate;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// Nothing is validated here. A zero width or height makes GetOutputInfo fail, and pin creation
// with it.
STDMETHODIMP CFrameSource::SetOutputSize(int width, int height) {
  CAutoLock lock(&m_lock);
  m_width = width;
  m_height = height;
  return S_OK;
}

STDMETHODIMP CFrameSource::SetChannelStream(int channel, int stream) {
  CAutoLock lock(&m_lock);
  m_channel = channel;
  m_stream = stream;
  return S_OK;
}

// Before the first stream is created there is no thumbnail pin; the call then reports S_FALSE with
// a null pin. On S_OK the caller receives its own reference.
STDMETHODIMP CFrameSource::GetThumbnailPin(IPin** pin) {
  if (pin == nullptr) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  if (m_thumbPin == nullptr) {
    *pin = nullptr;
    return S_FALSE;
  }
  *pin = m_thumbPin;
  m_thumbPin->AddRef();
  return S_OK;
}

// Only the first video pin's counters are reported, and zeros when there is no pin. Each output
// pointer is optional.
STDMETHODIMP CFrameSource::GetPictureProgress(ULONG* through, ULONG* givenUp, ULONG* asked) {
  CAutoLock lock(&m_lock);
  const CSourcePin* first = m_pins.empty() ? nullptr : m_pins.front();
  if (through != nullptr) *through = first != nullptr ? first->FramesThrough() : 0;
  if (givenUp != nullptr) *givenUp = first != nullptr ? first->FramesGivenUp() : 0;
  if (asked != nullptr) *asked = first != nullptr ? first->FramesAsked() : 0;
  return S_OK;
}

// The order matters. The section is mapped and the frame rate is set before the pin is built,
// because the pin's constructor reads both. The pin is appended, and its type and an extra
// reference are handed out. The thumbnail pin is created with the first stream only. Finally the
// pin version is bumped so the graph re-enumerates the pins.
STDMETHODIMP CFrameSource::CreateElementaryStream(const EsInfo* info, int esIndex, IPin** pin, AM_MEDIA_TYPE** type) {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::CreateElementaryStream");
  if (info == nullptr || pin == nullptr || type == nullptr) return E_POINTER;
  *pin = nullptr;
  *type = nullptr;
  CAutoLock lock(&m_lock);
  // The result is ignored. A missing mapping makes the pin constructor fail through
  // GetSharedMemoryAddr, and that failure is returned below.
  MapSharedMemory();
  // An unsupported code is only traced. The rate stored is whatever OfFrameworkCode maps the code
  // to.
  if (info->rate != vlx::fw::kRate50 && info->rate != vlx::fw::kRate25 && info->rate != vlx::fw::kRate59_94 &&
      info->rate != vlx::fw::kRate29_97) {
    entry.Trace(L"C%d S%d: %s: FrameRate(%d) is not supported. Hardcoded to 29/97", m_channel, m_stream,
                L"CFrameSource::CreateElementaryStream", info->rate);
  }
  // This must precede pin construction, because the pin's constructor calls GetOutputInfo, and a
  // rate of 0 would fail there.
  m_frameRate = vlx::FrameRate::OfFrameworkCode(info->rate).Nominal();
  // Reserving before the pin is allocated means the later push_back cannot throw and leave the new
  // pin unowned.
  m_pins.reserve(m_pins.size() + 1);
  HRESULT hr = S_OK;
  // For example, esIndex 2 gives the pin name "Video 2".
  const std::wstring name = L"Video " + std::to_wstring(esIndex);
  auto* created = new (std::nothrow) CSourcePin(this, name.c_str(), info, esIndex, &hr);
  if (created == nullptr) ThrowError(entry, E_OUTOFMEMORY, kSource, __LINE__, L"C%d S%d: Out of memory", m_channel, m_stream);
  // Construction errors come back through hr. The pin is deleted and m_pins is left unchanged.
  if (FAILED(hr)) {
    delete created;
    return hr;
  }
  m_pins.push_back(created);
  CMediaType mt;
  entry = created->GetMediaType(0, &mt);
  *type = CreateMediaType(&mt);
  if (*type == nullptr) ThrowError(entry, E_OUTOFMEMORY, kSource, __LINE__, L"C%d S%d: Out of memory", m_channel, m_stream);
  *pin = created;
  // This reference is the caller's. The filter's own ownership is the entry in m_pins, deleted in
  // the destructor.
  created->AddRef();
  // If the thumbnail pin cannot be built, the stream still succeeds. Scene changes are then only
  // logged by the video pin.
  if (m_thumbPin == nullptr) {
    HRESULT thr = S_OK;
    m_thumbPin = new (std::nothrow) CSourceThumbPin(this, &thr, L"Thumbnail");
    if (m_thumbPin != nullptr && FAILED(thr)) {
      delete m_thumbPin;
      m_thumbPin = nullptr;
    }
  }
  IncrementPinVersion();
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// A false result from completion is only logged. Nothing is returned to the caller.
void CFrameSource::CALLBACKVlx(FrameRequest* request, HRESULT hr) {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::CALLBACKVlx");
  if (!vlx::fw::CompleteFrameRequest(request, hr)) {
    entry.LogError(E_UNEXPECTED, kSource, 169, L"C%d S%d: CALLBACKVlx: Invalid frame release parameters!", m_channel,
                   m_stream);
  }
  VLX_END_METHOD(entry);
}

// Always returns S_OK. The outcome of each request reaches the writer only through the request's
// completion.
STDMETHODIMP CFrameSource::WriteFrame(FrameRequest* request) {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::WriteFrame");
  if (request == nullptr) {
    CALLBACKVlx(nullptr, E_POINTER);
    return S_OK;
  }
  HRESULT result = S_OK;
  CSourcePin* target = nullptr;
  FILTER_STATE state;
  int channel, stream;
  {
    CAutoLock lock(&m_lock);
    state = m_State;
    channel = m_channel;
    stream = m_stream;
    if (state != State_Stopped) {
      for (CSourcePin* p : m_pins) {
        // The pin must match both the stream type and the index. The first match wins.
        if (p->EsType() == request->type && p->EsIndex() == request->index) {
          target = p;
          break;
        }
      }
    }
  }
  const unsigned int field = request->field;
  if (state == State_Stopped) {
    entry.LogError(E_INVALIDARG, kSource, 193,
                   L"C%d S%d: ComVidSrc Filter not yet active: ZqComVideoSrc error for field %u media %d idx %d",
                   channel, stream, field, request->type, request->index);
    result = E_INVALIDARG;
  } else {
    // The first accepted request fixes the base: with field 200, the base is 100. A later field
    // 206 then queues frame index 3. Two fields make one frame.
    if (m_firstRequest) {
      m_baseFrame = field / 2;
      m_frameCounter = field / 2;
      m_firstRequest = false;
    }
    // Each request is expected to be two fields on from the last. A mismatch is only traced and
    // the counter resynced: with the counter at 101 and field 206 arriving, the counter becomes
    // 103 and then 104. The request is still delivered.
    if (m_frameCounter * 2 != field) {
      entry.Trace(L"C%d S%d: WriteFrame: FrameCnt (%d) doesn't match field position (%d).", channel, stream,
                  m_frameCounter * 2, field);
      m_frameCounter = field / 2;
    }
    if (target == nullptr) {
      entry.LogError(E_INVALIDARG, kSource, 217,
                     L"C%d S%d: Cannot resolve media type (%d:%d) to a delivery pin: ZqComVideoSrc error", channel,
                     stream, request->type, request->index);
      result = E_INVALIDARG;
    } else {
      ++m_frameCounter;
      // Only the frame index is queued. The delivery thread later reads the frame from the ring.
      result = target->DeliverFrameRequest(field / 2 - m_baseFrame);
    }
  }
  // The request is completed as soon as its frame is queued, or refused, not when the frame leaves
  // the pin.
  CALLBACKVlx(request, result);
  return S_OK;
  VLX_END_METHOD(entry);
  return S_OK;
}

// Only the first video pin is flushed; this ends its delivery thread. The thumbnail pin gets
// end-of-stream only when connected, and the returned hr is then the thumbnail's result.
STDMETHODIMP CFrameSource::Flush() {
  VLX_BEGIN_METHOD(entry, L"CFrameSource::Flush");
  CSourcePin* first = nullptr;
  CSourceThumbPin* thumb = nullptr;
  {
    CAutoLock lock(&m_lock);
    if (!m_pins.empty()) first = m_pins.front();
    thumb = m_thumbPin;
  }
  if (first == nullptr) {
    entry.LogError(E_INVALIDARG, kSource, 253, L"C%d S%d: %s: Can't get the first output pin", m_channel, m_stream,
                   L"CFrameSource::Flush");
    return E_INVALIDARG;
  }
  HRESULT hr = first->Flush();
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 258, L"C%d S%d: Error flushing on pin '%s'", m_channel, m_stream, first->Name());
  }
  if (thumb != nullptr && thumb->IsConnected()) {
    hr = thumb->DeliverEndOfStream();
    if (FAILED(hr)) entry.LogError(hr, kSource, 263, L"C%d S%d: Error flushing on thumbnail pin", m_channel, m_stream);
  }
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
