// The push source: each Push delivers one sample on the caller's thread and
// returns what the encoder's Receive answered.
#include "PushSource.h"

#include <algorithm>
#include <cstring>

namespace vexmoratest {

// Builds the one type the source offers: video with a VIDEOINFOHEADER2 block whose rectangles,
// aspect and control flags come from the format. biCompression takes the subtype's first GUID
// field, and dwBitRate is width x height x 2, e.g. 294912 for 512x288.
CMediaType MakeInputType(const PushFormat& f) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&f.subtype);
  mt.SetFormatType(&FORMAT_VideoInfo2);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  // If the format block can't be allocated, the type is returned without its header fields set.
  if (vih != nullptr) {
    vih->rcSource = {0, 0, f.width, f.height};
    vih->rcTarget = vih->rcSource;
    vih->dwBitRate = static_cast<DWORD>(f.width * f.height * 2);
    vih->AvgTimePerFrame = f.avgTimePerFrame;
    vih->dwPictAspectRatioX = f.aspectX;
    vih->dwPictAspectRatioY = f.aspectY;
    vih->dwControlFlags = f.controlFlags;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = f.width;
    vih->bmiHeader.biHeight = f.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 16;
    vih->bmiHeader.biCompression = f.subtype.Data1;
  }
  return mt;
}

class CPushSource::COutput : public CBaseOutputPin {
 public:
  COutput(CPushSource* filter, HRESULT* phr)
      : CBaseOutputPin(L"CPushSource::COutput", filter, &filter->m_lock, phr, L"Out"), m_source(filter) {}

  // Any non-null type is accepted; the single offer made by GetMediaType is what this pin
  // proposes.
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt != nullptr ? S_OK : E_POINTER; }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0 || mt == nullptr) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = MakeInputType(m_source->m_format);
    return S_OK;
  }
  // The buffer size falls back to width x height x 2 (294912 bytes at 512x288), and a zero
  // alignment is raised to 1. The allocator's answer is kept only on success, since Push reads its
  // cbPrefix.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    const PushFormat& f = m_source->m_format;
    props->cBuffers = f.buffers;
    props->cbBuffer = f.bufferSize > 0 ? f.bufferSize : f.width * f.height * 2;
    props->cbPrefix = f.prefix;
    if (props->cbAlign <= 0) props->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(props, &actual);
    if (SUCCEEDED(hr)) m_source->m_granted = actual;
    return hr;
  }

 private:
  CPushSource* m_source;
};

// The constructor is private, so sources come only from here, already holding the caller's
// reference.
CPushSource* CPushSource::Create(const PushFormat& format) {
  auto* source = new CPushSource(format);
  source->NonDelegatingAddRef();
  return source;
}

CPushSource::CPushSource(const PushFormat& format)
    : CBaseFilter(L"CPushSource", nullptr, &m_lock, GUID_NULL), m_format(format) {
  HRESULT hr = S_OK;
  m_pin = new COutput(this, &hr);
}

CPushSource::~CPushSource() { delete m_pin; }

CBasePin* CPushSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* CPushSource::OutputPin() { return m_pin; }

ALLOCATOR_PROPERTIES CPushSource::Granted() {
  CAutoLock lock(&m_lock);
  return m_granted;
}

HRESULT CPushSource::Push(const Frame& frame) {
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // A frame longer than the buffer is cut to the buffer size rather than failing.
  const LONG length = std::min(frame.length, sample->GetSize());
  if (length > 0 && frame.data != nullptr) std::memcpy(data, frame.data, static_cast<size_t>(length));
  // The timecode goes into the 8 prefix bytes just before the data pointer, and only when the
  // connection granted at least 8.
  if (frame.timecode != nullptr && m_granted.cbPrefix >= 8) std::memcpy(data - 8, frame.timecode->bytes, 8);
  sample->SetActualDataLength(length);
  // A zero frame time becomes 1 so each sample still spans a non-empty interval; index 3 at 333667
  // gives 1001001 to 1334668.
  const REFERENCE_TIME duration = m_format.avgTimePerFrame > 0 ? m_format.avgTimePerFrame : 1;
  REFERENCE_TIME start = frame.index * duration, stop = start + duration;
  sample->SetTime(&start, &stop);
  LONGLONG mStart = frame.index, mStop = frame.index + 1;
  sample->SetMediaTime(&mStart, &mStop);
  sample->SetSyncPoint(frame.sync ? TRUE : FALSE);
  if (frame.attach != nullptr) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(frame.attach));
  // The result is downstream's answer for this sample; the local reference is dropped afterwards
  // either way.
  hr = m_pin->Deliver(sample);
  sample->Release();
  return hr;
}

}  // namespace vexmoratest
