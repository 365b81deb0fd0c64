// The muxer stand-in: writes one line per input sample to the proxy file and
// raises the events the test set in the registry.
#include "MuxerStandIn.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "GraphPeers.h"
#include "vlx/ProxyMediaTypes.h"
#include "vlx/SmpteTimecode.h"
#include "win/dshow/streams.h"
#include "win/objbase.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Reads one test switch under kMuxerStandInKey in HKEY_LOCAL_MACHINE. Each call reads the registry
// again, so a value a test sets before the filter runs or stops is seen at that moment.
DWORD Setting(const wchar_t* name) { return vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kMuxerStandInKey, name, 0); }

class CMuxerStandIn;

// Input pin that accepts every media type. It hands each sample and its end of stream to the
// owning filter, tagged with its own index.
class CStandInInput : public CBaseInputPin {
 public:
  CStandInInput(CMuxerStandIn* owner, CCritSec* lock, HRESULT* phr, int index, const std::wstring& name);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  bool ended = false;

 private:
  CMuxerStandIn* owner_;
  int index_;
};

// Byte-stream output pin. It offers and accepts only MEDIATYPE_Stream, so only a peer that takes
// stream data connects.
class CStandInOutput : public CBaseOutputPin {
 public:
  CStandInOutput(CBaseFilter* owner, CCritSec* lock, HRESULT* phr, const wchar_t* name)
      : CBaseOutputPin(L"CStandInOutput", owner, lock, phr, name) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_NULL);
    return S_OK;
  }
  // Asks for four buffers of 65536 bytes with no alignment or prefix. The properties actually
  // granted are not checked; Append caps each text at the sample's real size instead.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 4;
    request->cbBuffer = 65536;
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  // Writes text at the end of what this pin wrote so far.
  HRESULT Append(const std::string& text) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Text longer than the sample is cut to its size: 70000 bytes of text in a 65536-byte sample
    // delivers only the first 65536.
    const LONG length = static_cast<LONG>(std::min<size_t>(text.size(), static_cast<size_t>(sample->GetSize())));
    std::memcpy(data, text.data(), static_cast<size_t>(length));
    sample->SetActualDataLength(length);
    // Start and stop carry byte offsets rather than times, so each piece follows the previous one:
    // a 12-byte line then a 9-byte line get 0..12 and 12..21.
    REFERENCE_TIME start = written_, stop = written_ + length;
    sample->SetTime(&start, &stop);
    written_ += length;
    hr = Deliver(sample);
    sample->Release();
    return hr;
  }

 private:
  REFERENCE_TIME written_ = 0;
};

class CMuxerStandIn : public CBaseFilter, public IProxyMeta {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) { return new CMuxerStandIn(outer, phr); }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IProxyMeta) return GetInterface(static_cast<IProxyMeta*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // Eight inputs plus the two outputs make 10 pins; indices 8 and 9 are the proxy and index
  // outputs, as GetPin maps them.
  int GetPinCount() override { return kMuxerStandInInputs + 2; }
  CBasePin* GetPin(int n) override {
    if (n >= 0 && n < kMuxerStandInInputs) return inputs_[n];
    if (n == kMuxerStandInInputs) return proxy_;
    if (n == kMuxerStandInInputs + 1) return index_;
    return nullptr;
  }
  // Rejects null or empty text, and a later call replaces the earlier one. It takes the same mutex
  // as OnEndOfStream, which reads the text.
  STDMETHODIMP SetMetadataXml(const wchar_t* xml) override {
    if (xml == nullptr || xml[0] == 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(mutex_);
    metadata_ = xml;
    return S_OK;
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    // With FailRun nonzero, the base Run is never called, so the filter's state stays as it was.
    if (Setting(L"FailRun") != 0) return E_FAIL;
    return CBaseFilter::Run(start);
  }
  STDMETHODIMP Stop() override {
    // Only a Stop that leaves a running or paused state raises the extent event, so a second Stop
    // raises nothing.
    if (Setting(L"ExtentAtStop") != 0 && m_State != State_Stopped) {
      LPOLESTR name = nullptr;
      // Goes from the proxy output's peer pin to its filter and asks it for IFileSinkFilter to
      // learn the file it writes. Any failing step skips the event and releases what was already
      // acquired.
      IPin* peer = proxy_->GetConnected();
      IFileSinkFilter* sink = nullptr;
      PIN_INFO info{};
      if (peer != nullptr && SUCCEEDED(peer->QueryPinInfo(&info))) {
        if (SUCCEEDED(info.pFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)))) {
          if (SUCCEEDED(sink->GetCurFile(&name, nullptr))) {
            // The name is copied into a BSTR, passed as the event's first parameter, before the
            // task-allocated original is freed.
            NotifyEvent(EC_PROXY_FREE_EXTENT, reinterpret_cast<LONG_PTR>(SysAllocString(name)), 0);
            CoTaskMemFree(name);
          }
          sink->Release();
        }
        info.pFilter->Release();
      }
    }
    return CBaseFilter::Stop();
  }

  void OnReceive(int pin, IMediaSample* sample) {
    LONGLONG start = -1, stop = -1;
    sample->GetMediaTime(&start, &stop);
    std::lock_guard<std::mutex> guard(mutex_);
    // Appends one line such as "in2 4000 1600" for pin 2, media start 4000 and 1600 bytes. The
    // mutex keeps lines from different inputs apart and the proxy pin's byte offset consistent.
    proxy_->Append("in" + std::to_string(pin) + " " + std::to_string(start) + " " +
                   std::to_string(sample->GetActualDataLength()) + "\n");
  }
  void OnEndOfStream(int pin) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Unconnected inputs do not hold up the end. With inputs 0 and 1 connected, the end on 0
    // returns early and the end on 1 runs the rest.
    inputs_[pin]->ended = true;
    for (CStandInInput* input : inputs_) {
      if (input->IsConnected() && !input->ended) return;
    }
    // The metadata is delivered on the index pin before its end of stream. Without SetMetadataXml
    // the text is empty, and an empty sample is still delivered.
    index_->Append(vlx::text::ToUtf8(metadata_));
    proxy_->DeliverEndOfStream();
    index_->DeliverEndOfStream();
    // DirtyAtEnd is a count: 3 raises three EC_PROXY_DIRTY events, 0 raises none.
    for (DWORD i = Setting(L"DirtyAtEnd"); i > 0; --i) NotifyEvent(EC_PROXY_DIRTY, 0, 0);
    if (Setting(L"SceneAtEnd") != 0) {
      // The timecode is allocated with CoTaskMemAlloc and sent with frame 42 as the event's
      // parameters. This filter keeps no pointer to it.
      auto* tc = static_cast<SmpteTimecode*>(CoTaskMemAlloc(sizeof(SmpteTimecode)));
      *tc = vlx::timecode::Make(1, 2, 3, 4, false);
      NotifyEvent(EC_PROXY_SCENE_CHANGE, 42, reinterpret_cast<LONG_PTR>(tc));
    }
  }

 private:
  // All pins share lock_ and phr, so a failure from any pin's construction is left in phr for the
  // caller of CreateInstance.
  CMuxerStandIn(IUnknown* outer, HRESULT* phr) : CBaseFilter(L"CMuxerStandIn", outer, &lock_, CLSID_Muxer) {
    for (int i = 0; i < kMuxerStandInInputs; ++i) {
      inputs_[i] = new CStandInInput(this, &lock_, phr, i, L"Input " + std::to_wstring(i));
    }
    proxy_ = new CStandInOutput(this, &lock_, phr, L"MP4 stream");
    index_ = new CStandInOutput(this, &lock_, phr, L"index stream");
  }
  ~CMuxerStandIn() override {
    for (CStandInInput* input : inputs_) delete input;
    delete proxy_;
    delete index_;
  }

  CCritSec lock_;
  std::mutex mutex_;
  CStandInInput* inputs_[kMuxerStandInInputs] = {};
  CStandInOutput* proxy_ = nullptr;
  CStandInOutput* index_ = nullptr;
  std::wstring metadata_;
};

CStandInInput::CStandInInput(CMuxerStandIn* owner, CCritSec* lock, HRESULT* phr, int index, const std::wstring& name)
    : CBaseInputPin(L"CStandInInput", owner, lock, phr, name.c_str()), owner_(owner), index_(index) {}

STDMETHODIMP CStandInInput::Receive(IMediaSample* sample) {
  // Any result other than S_OK from the base checks, such as from a stopped or flushing pin, goes
  // back upstream without writing a line.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  owner_->OnReceive(index_, sample);
  return S_OK;
}

STDMETHODIMP CStandInInput::EndOfStream() {
  // The base end-of-stream handling is not called; the owner alone decides when the outputs end.
  owner_->OnEndOfStream(index_);
  return S_OK;
}

// The storyboard generator's place: its two outputs take the writers, its
// input takes no media type, so the thumbnail pin cannot connect.
class CRefusingInput : public CBaseInputPin {
 public:
  CRefusingInput(CBaseFilter* owner, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin(L"CRefusingInput", owner, lock, phr, L"Input") {}
  HRESULT CheckMediaType(const CMediaType*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
};

// Filter registered as CLSID_Plixoerator with three pins: 0 is the refusing input, 1 "JPEG" and 2
// "Storyboard" are byte-stream outputs.
class CStoryboardStandIn : public CBaseFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) { return new CStoryboardStandIn(outer, phr); }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &input_;
    if (n == 1) return &jpeg_;
    if (n == 2) return &storyboard_;
    return nullptr;
  }

 private:
  CStoryboardStandIn(IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"CStoryboardStandIn", outer, &lock_, CLSID_Plixoerator),
        input_(this, &lock_, phr),
        jpeg_(this, &lock_, phr, L"JPEG"),
        storyboard_(this, &lock_, phr, L"Storyboard") {}
  CCritSec lock_;
  CRefusingInput input_;
  CStandInOutput jpeg_;
  CStandInOutput storyboard_;
};

// MERIT_DO_NOT_USE with no pins listed keeps graph building from choosing either filter by itself.
// They join a graph only when created by class id.
const AMOVIESETUP_FILTER kFilter = {&CLSID_Muxer, L"Muxer stand-in", MERIT_DO_NOT_USE, 0, nullptr};
const AMOVIESETUP_FILTER kStoryboardFilter = {&CLSID_Plixoerator, L"Storyboard stand-in", MERIT_DO_NOT_USE, 0,
                                              nullptr};

}  // namespace

// Each entry maps a class id to its CreateInstance; g_cTemplates follows the table's length, 2
// here.
CFactoryTemplate g_Templates[] = {
    {L"Muxer stand-in", &CLSID_Muxer, CMuxerStandIn::CreateInstance, nullptr, &kFilter},
    {L"Storyboard stand-in", &CLSID_Plixoerator, CStoryboardStandIn::CreateInstance, nullptr, &kStoryboardFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
