// The storyboard generator's outputs (the JPEG stream and the storyboard
// document): byte streams of their own subtype.
#include "Plixoerator.h"
#include "PlixoPins.h"
#include "StoryboardElement.h"
#include "vlx/ProxyMediaTypes.h"

#include <cstring>

// ---- COutPin ------------------------------------------------------------------

COutPin::COutPin(CPlixoerator* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(L"COutPin", filter, &m_pinLock, phr, name), m_filter(filter) {}

HRESULT COutPin::CheckMediaType(const CMediaType* mt) { return mt != nullptr ? S_OK : E_POINTER; }

HRESULT COutPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || mt == nullptr) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CMediaType type;
  type.SetType(&MEDIATYPE_Stream);
  type.SetSubtype(&Subtype());
  type.SetFormatType(&GUID_NULL);
  return mt->Set(type);
}

HRESULT COutPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  VLX_BEGIN_METHOD(entry, L"COutPin::DecideBufferSize");
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  request->cBuffers = kBufferCount;
  request->cbBuffer = BufferSize();
  request->cbPrefix = kPrefixBytes;
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The timecode goes in front of each JPEG: an allocator that grants less
  // prefix is refused, so the pin falls back to its own allocator.
  if (actual.cbPrefix < kPrefixBytes) {
    entry.LogMsg(L"SB: Output memory allocator did not negotiate prefix");
    return VFW_E_BADALIGN;
  }
  if (actual.cBuffers < 1 || actual.cbBuffer < BufferSize()) return E_FAIL;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT COutPin::Write(IMediaSample* sample, uint64_t offset, unsigned length) {
  VLX_BEGIN_METHOD(entry, L"COutPin::Write");
  REFERENCE_TIME start = static_cast<REFERENCE_TIME>(offset);
  REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(length);
  HRESULT hr = sample->SetTime(&start, &stop);
  if (SUCCEEDED(hr)) hr = sample->SetActualDataLength(static_cast<LONG>(length));
  if (SUCCEEDED(hr)) {
    hr = Deliver(sample);
    ++m_written;
  }
  if (FAILED(hr)) {
    ++m_dropped;
    entry.LogError(hr, VLX_HERE, L"SB: '%s' Error writing on '%s' @ offset 0x%I64x size %u", m_filter->LogName(), Name(),
                   offset, length);
  }
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT COutPin::DeliverEndOfStream() {
  VLX_BEGIN_METHOD(entry, L"COutPin::DeliverEndOfStream");
  if (m_dropped.load() > 0) {
    entry.LogMsg(L"SB: '%s' Dropped %u elements writing to '%s'", m_filter->LogName(), m_dropped.load(), Name());
  }
  if (m_filter->Tracing()) {
    entry.Trace(L"SB: '%s' Elements dropped %u, written %u to '%s'", m_filter->LogName(), m_dropped.load(),
                m_written.load(), Name());
  }
  return CBaseOutputPin::DeliverEndOfStream();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// ---- CJpegWriter ------------------------------------------------------------------

CJpegWriter::CJpegWriter(CPlixoerator* filter, HRESULT* phr) : COutPin(filter, phr, kPlixoJpegPinName) {}

const GUID& CJpegWriter::Subtype() const { return MEDIASUBTYPE_IJPG; }

HRESULT CJpegWriter::CompleteConnect(IPin* peer) {
  VLX_BEGIN_METHOD(entry, L"CJpegWriter::CompleteConnect");
  const HRESULT hr = COutPin::CompleteConnect(peer);
  if (FAILED(hr)) return hr;
  PIN_INFO info{};
  if (peer == nullptr || FAILED(peer->QueryPinInfo(&info)) || info.pFilter == nullptr) return S_OK;
  IFileSinkFilter* sink = nullptr;
  if (SUCCEEDED(info.pFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink))) && sink) {
    LPOLESTR name = nullptr;
    if (SUCCEEDED(sink->GetCurFile(&name, nullptr)) && name != nullptr) m_filter->SetLogName(name);
    CoTaskMemFree(name);
    sink->Release();
  }
  info.pFilter->Release();
  return S_OK;
  VLX_END_METHOD(entry);
  return S_OK;
}

HRESULT CJpegWriter::Write(IMediaSample* sample, int64_t frame) {
  VLX_BEGIN_METHOD(entry, L"CJpegWriter::Write");
  LONGLONG start = frame;
  LONGLONG stop = frame + 1;
  entry = sample->SetMediaTime(&start, &stop);
  const LONG length = sample->GetActualDataLength();
  if (m_filter->Tracing()) {
    entry.Trace(L"SB: '%s' Writing SB file element for frame %I64d size %u bytes", m_filter->LogName(), frame,
                static_cast<uint32_t>(length));
  }
  return COutPin::Write(sample, 0, static_cast<unsigned>(length));
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// ---- CSbWriter --------------------------------------------------------------------

CSbWriter::CSbWriter(CPlixoerator* filter, HRESULT* phr) : COutPin(filter, phr, kPlixoStoryboardPinName) {}

const GUID& CSbWriter::Subtype() const { return MEDIASUBTYPE_TXTS; }

HRESULT CSbWriter::Write(int64_t frame, const SmpteTimecode* timecode) {
  VLX_BEGIN_METHOD(entry, L"CSbWriter::Write");
  if (timecode == nullptr) return E_POINTER;
  TimecodeDecoded d;
  vlx::timecode::Decode(timecode, vlx::timecode::kFieldRate60, &d);
  IMediaSample* buffer = nullptr;
  HRESULT hr = GetDeliveryBuffer(&buffer, nullptr, nullptr, AM_GBF_NOWAIT);
  if (FAILED(hr) || buffer == nullptr) {
    CountDrop();
    entry.LogError(E_OUTOFMEMORY, VLX_HERE, L"SB: '%s' SB file buffer overrun @ frame %I64d, %02d:%02d:%02d;%02d",
                   m_filter->LogName(), frame, d.hours, d.minutes, d.seconds, d.frames);
    return E_OUTOFMEMORY;
  }
  struct Held {
    IMediaSample* s;
    ~Held() { s->Release(); }
  } held{buffer};
  if (m_filter->Tracing()) {
    entry.Trace(L"SB: '%s' Writing SB file element for frame %I64d, %02d:%02d:%02d;%02d", m_filter->LogName(), frame,
                d.hours, d.minutes, d.seconds, d.frames);
  }
  const std::u16string text = plixo::FormatElement(frame, *timecode, m_offset == 0);
  const size_t bytes = text.size() * sizeof(char16_t);
  BYTE* out = nullptr;
  entry = buffer->GetPointer(&out);
  if (bytes > static_cast<size_t>(buffer->GetSize())) return E_FAIL;  // cannot happen: elements are short
  // UTF-16LE on the wire, whatever the host's byte order.
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  hr = COutPin::Write(buffer, m_offset, static_cast<unsigned>(bytes));
  // Only a stored element moves the offset: after a failure the next one goes
  // to the same place (with the head when nothing was stored yet).
  if (SUCCEEDED(hr)) m_offset += bytes - plixo::kClosingTagBytes;
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
