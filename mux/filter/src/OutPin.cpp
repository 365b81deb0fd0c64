// The muxer's outputs (the MP4 stream and the media index): the buffers they ask
// for and the order their bytes are written in.
#include <algorithm>

#include "Muxer.h"
#include "vlx/IProxyMeta.h"

namespace {
constexpr LONG kMp4Buffers = 28;
constexpr LONG kMp4BufferBytes = 1048576;
constexpr LONG kIndexBuffers = 4;
constexpr LONG kIndexBufferBytes = 4096;
}  // namespace

COutPin::COutPin(CMuxer* muxer, int isMp4, HRESULT* phr)
    : CBaseOutputPin(L"COutPin", muxer, &m_pinLock, phr, isMp4 != 0 ? kMuxerMp4PinName : kMuxerIndexPinName),
      m_muxer(muxer),
      m_isMp4(isMp4) {}

HRESULT COutPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT COutPin::GetMediaType(int position, CMediaType* type) {
  if (type == nullptr || position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Stream);
  type->SetSubtype(&GUID_NULL);
  return S_OK;
}

HRESULT COutPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  if (allocator == nullptr || props == nullptr) return E_POINTER;
  props->cBuffers = m_isMp4 != 0 ? kMp4Buffers : kIndexBuffers;
  props->cbBuffer = m_isMp4 != 0 ? kMp4BufferBytes : kIndexBufferBytes;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

HRESULT COutPin::CompleteConnect(IPin* receivePin) {
  VLX_BEGIN_METHOD(entry, L"COutPin::CompleteConnect");
  entry = CBaseOutputPin::CompleteConnect(receivePin);
  if (m_isMp4 == 0) return S_OK;
  PIN_INFO info{};
  if (FAILED(receivePin->QueryPinInfo(&info))) return S_OK;
  if (info.pFilter != nullptr) {
    IFileSinkFilter* sink = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink))) &&
        sink != nullptr) {
      LPOLESTR name = nullptr;
      // GetCurFile hands out task memory: freed with CoTaskMemFree.
      if (SUCCEEDED(sink->GetCurFile(&name, nullptr)) && name != nullptr) m_muxer->SetProxyName(name);
      CoTaskMemFree(name);
      sink->Release();
    }
    info.pFilter->Release();
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT COutPin::DeliverEndOfStream() {
  CAutoLock lock(&m_pinLock);
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT COutPin::Write(IMediaSample* sample, ULONGLONG offset, DWORD length) {
  REFERENCE_TIME start = static_cast<REFERENCE_TIME>(offset);
  REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(offset + length);
  HRESULT hr = sample->SetTime(&start, &stop);
  if (hr != S_OK) return hr;
  hr = sample->SetActualDataLength(static_cast<LONG>(length));
  if (hr != S_OK) return hr;
  hr = Deliver(sample);
  if (hr != S_OK) {
    CVlxEntry entry(L"COutPin::Write");
    entry.LogError(hr, L".\\outpin", __LINE__, L"'%s' Error writing on '%s' @ offset 0x%I64x size %u",
                   m_muxer->ProxyName(), Name(), offset, length);
    if (SUCCEEDED(hr)) hr = E_FAIL;  // S_FALSE: the writer did not take the bytes
  }
  return hr;
}

DWORD COutPin::PoolSize() {
  ALLOCATOR_PROPERTIES props{};
  if (m_pAllocator == nullptr || FAILED(m_pAllocator->GetProperties(&props))) return 0;
  return static_cast<DWORD>(std::max<LONG>(props.cBuffers, 0));
}
