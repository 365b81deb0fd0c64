// The proxy file's graph: filters created by class id and configured through
// their private interfaces, the connections between them, and the event thread
// that relays the graph's proxy events to the framework.
#include <optional>

#include "GraphNames.h"
#include "ProxyFileNames.h"
#include "ProxyFilePlugin.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/IBrivantConfig.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/ITindrel.h"
#include "vlx/ProxyMediaTypes.h"
#include "vlx/SmpteTimecode.h"
#include "win/objbase.h"
#include "win/oleauto.h"

using vlx::fw::EsClass;

namespace {

constexpr SIZE_T kEventThreadStack = 262144;

void WakeApc(ULONG_PTR) {}

bool IsKnownProfile(const std::wstring& profile) {
  for (const wchar_t* known : {L"Large", L"Default", L"Small"}) {
    if (wcscasecmp(profile.c_str(), known) == 0) return true;
  }
  return false;
}

std::wstring FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (filter == nullptr || FAILED(filter->QueryFilterInfo(&info))) return L"";
  if (info.pGraph != nullptr) info.pGraph->Release();
  return info.achName;
}

}  // namespace

HRESULT CProxyFilePlugin::CreateGraph() {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::CreateGraph");
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.out());
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE,
               L"Unable to load the Filter Graph Manager. Ensure DirectShow is correctly installed on the system.");
  }
  entry = graph_.QueryInterface(IID_IMediaControl, &control_);
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  completeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent_ != nullptr && completeEvent_ != nullptr) {
    eventThread_ = CreateThread(nullptr, kEventThreadStack, MonitorGraphEventsThread, this, 0, &eventThreadId_);
  }
  if (eventThread_ == nullptr) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), VLX_HERE, L"Unable to start monitor graph thread!");
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::LoadFilter(REFCLSID clsid, const wchar_t* name, IBaseFilter** out) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::LoadFilter");
  if (out == nullptr) ThrowError(entry, E_POINTER, VLX_HERE, L"No place for filter '%s'", name);
  CComPtr<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.out());
  if (FAILED(hr)) {
    ThrowError(entry, hr, VLX_HERE, L"Unable to load filter '%s'. Ensure system software is correctly installed.",
               name);
  }
  hr = graph_->AddFilter(filter, name);
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"Unable to add filter '%s' to the graph.", name);
  *out = filter.Detach();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::LoadFileWriter(const wchar_t* name, const std::wstring& fileName, IBaseFilter** out) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::LoadFileWriter");
  CComPtr<IBaseFilter> writer;
  entry = LoadFilter(CLSID_ProxyFileWriter, name, &writer);
  CComPtr<IFileSinkFilter> sink;
  entry = writer.QueryInterface(IID_IFileSinkFilter, &sink);
  entry = sink->SetFileName(fileName.c_str(), nullptr);
  *out = writer.Detach();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::InitFileWriter(const wchar_t* path) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::InitFileWriter");
  CComPtr<IBaseFilter> proxyWriter, indexWriter;
  entry = LoadFileWriter(kestiva::kProxyWriterName, path, &proxyWriter);
  entry = LoadFileWriter(kestiva::kIndexWriterName, kestiva::IndexPathFor(path), &indexWriter);
  entry = LoadFilter(CLSID_Muxer, kestiva::kMuxerGraphName, &muxer_);
  entry = ConnectFilters(muxer_, proxyWriter);
  entry = ConnectFilters(muxer_, indexWriter);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::InitContextSpecific() {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::InitContextSpecific");
  CComPtr<IProxyMeta> meta;
  if (muxer_ && SUCCEEDED(muxer_.QueryInterface(IID_IProxyMeta, &meta))) {
    const std::wstring xml = kestiva::BuildProxyMetadataXml(
        {kestiva::ComputerName(), context_.softwareVersion, encoderName_, clipName_, context_.fileServer,
         context_.profile});
    meta->SetMetadataXml(xml.c_str());
  }
  if (!context_.sceneDetection) return S_OK;
  const std::optional<std::wstring> folder = kestiva::ClipFolderForThumbnails(proxyPath_);
  if (!folder) {
    // Only the thumbnails and the storyboard are lost; the proxy is recorded.
    ThrowError(entry, E_INVALIDARG, VLX_HERE,
               L"Clip name '%s' cannot name scene detection files: no thumbnails or storyboard", Clip());
  }
  entry = LoadFileWriter(kestiva::kJpegWriterName, *folder, &jpegWriter_);
  entry = LoadFileWriter(kestiva::kStoryboardWriterName, kestiva::StoryboardPathFor(*folder, clipName_),
                         &storyboardWriter_);
  entry = LoadFilter(CLSID_Plixoerator, kestiva::kStoryboardGraphName, &storyboard_);
  entry = ConnectFilters(storyboard_, jpegWriter_);
  entry = ConnectFilters(storyboard_, storyboardWriter_);
  return S_OK;
  VLX_END_METHOD(entry);
  DropStoryboardBranch();
  return entry.GetError();
}

void CProxyFilePlugin::DropStoryboardBranch() {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::DropStoryboardBranch");
  for (CComPtr<IBaseFilter>* filter :
       {std::addressof(storyboard_), std::addressof(jpegWriter_), std::addressof(storyboardWriter_)}) {
    if (*filter && graph_) graph_->RemoveFilter(*filter);
    filter->Release();
  }
  VLX_END_METHOD(entry);
}

HRESULT CProxyFilePlugin::InitFrameInjector(const EsInfo* info, int index) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::InitFrameInjector");
  if (info == nullptr) ThrowError(entry, E_POINTER, VLX_HERE, L"No stream descriptor");
  switch (vlx::fw::ClassifyEsType(info->type)) {
    case EsClass::Video: {
      if (videoSource_) {
        ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"'%s' already has a video stream: type %d index %d refused",
                   Clip(), info->type, index);
      }
      entry = LoadFilter(CLSID_FrameSource, kestiva::kVideoSourceGraphName, &videoSource_);
      entry = videoSource_.QueryInterface(IID_IVlxFrameInjector, &videoInjector_);
      CComPtr<ITindrel> tindrel;
      entry = videoSource_.QueryInterface(IID_ITindrel, &tindrel);
      entry = tindrel->SetChannelStream(Channel(), index);
      if (!IsKnownProfile(context_.profile)) {
        CVlxEntry note(L"CProxyFilePlugin::InitFrameInjector");
        note.LogError(E_FAIL, VLX_HERE, L"Encoding profile (%s) is not supported. Use Medium Video Settings",
                      context_.profile);
      }
      const int32_t lines = vlx::fw::LineStandardBase(info->lines) == info->lines ? info->lines : -1;
      if (lines == vlx::fw::kLines525) {
        entry = tindrel->SetOutputSize(320, 240);
      } else if (lines == vlx::fw::kLines625) {
        entry = tindrel->SetOutputSize(384, 288);
      } else {
        entry = tindrel->SetOutputSize(512, 288);
      }
      break;
    }
    case EsClass::Timecode: {
      if (timecodeSource_) {
        ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"'%s' already has a timecode stream: type %d index %d refused",
                   Clip(), info->type, index);
      }
      entry = LoadFilter(CLSID_TimecodeSource, kestiva::kTimecodeSourceGraphName, &timecodeSource_);
      entry = timecodeSource_.QueryInterface(IID_IVlxFrameInjector, &timecodeInjector_);
      CComPtr<ITimecodeSourceConfig> config;
      entry = timecodeSource_.QueryInterface(IID_ITimecodeSourceConfig, &config);
      entry = config->SetChannelStream(Channel(), 0);
      entry = config->ConfigStandard(vlx::fw::Is25HzRateCode(info->rate) ? 0 : 1);
      break;
    }
    case EsClass::Audio: {
      if (audioSource_) break;
      entry = LoadFilter(CLSID_Osprane, kestiva::kAudioSourceGraphName, &audioSource_);
      entry = audioSource_.QueryInterface(IID_IVlxFrameInjector, &audioInjector_);
      CComPtr<IOspraneConfig> config;
      entry = audioSource_.QueryInterface(IID_IOspraneConfig, &config);
      entry = config->setChannelStream(Channel(), 0);
      break;
    }
    default:
      break;
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::LoadConformer(const EsInfo* info) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::LoadConformer");
  if (info == nullptr || !vlx::fw::IsAudioEsType(info->type)) return S_OK;
  entry = LoadFilter(CLSID_BrivantFilter, kestiva::kAacEncoderGraphName, &aacEncoder_);
  CComPtr<IBrivantConfig> config;
  entry = aacEncoder_.QueryInterface(IID_IBrivantConfig, &config);
  if (!IsKnownProfile(context_.profile)) {
    CVlxEntry note(L"CProxyFilePlugin::LoadConformer");
    note.LogError(E_FAIL, VLX_HERE, L"Encoding profile (%s) is not supported. Use Medium Audio Bitrate",
                  context_.profile);
  }
  entry = config->ConfigBitRate(65536);
  entry = config->ConfigChanInfo(Channel(), 0);
  entry = config->ConfigStandard(std60Hz_ ? TRUE : FALSE);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

bool CProxyFilePlugin::IsFreeOutputPin(IPin* pin) {
  if (pin == nullptr) return false;
  PIN_DIRECTION dir{};
  if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return false;
  IPin* peer = nullptr;
  if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
    peer->Release();
    return false;
  }
  return true;
}

HRESULT CProxyFilePlugin::ConnectFilters(IBaseFilter* source, IBaseFilter* destination) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::ConnectFilters");
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  CComPtr<IEnumPins> pins;
  entry = source->EnumPins(&pins);
  bool connected = false;
  IPin* pin = nullptr;
  // The first free output pin that the destination takes is connected: the
  // next free one is left for the next destination.
  while (!connected && pins->Next(1, &pin, nullptr) == S_OK) {
    CComPtr<IPin> held;
    held.Attach(pin);
    if (IsFreeOutputPin(held) && ConnectPin2DstFilter(held, destination, nullptr) == S_OK) connected = true;
  }
  if (!connected) {
    entry.LogError(VFW_E_CANNOT_CONNECT, VLX_HERE, L"Cannot connect '%s' to '%s'", FilterName(source),
                   FilterName(destination));
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CProxyFilePlugin::ConnectPin2DstFilter(IPin* pin, IBaseFilter* destination, const AM_MEDIA_TYPE* type) {
  VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::ConnectPin2DstFilter");
  if (pin == nullptr || destination == nullptr || !IsFreeOutputPin(pin)) return VFW_E_CANNOT_CONNECT;
  if (Tracing()) {
    PIN_INFO info{};
    std::wstring pinName, owner;
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      pinName = info.achName;
      owner = FilterName(info.pFilter);
      if (info.pFilter != nullptr) info.pFilter->Release();
    }
    entry.Trace(L"Connecting pin '%s' on source filter '%s' to downstrm filter '%s'", pinName, owner,
                FilterName(destination));
  }
  CComPtr<IEnumPins> pins;
  entry = destination->EnumPins(&pins);
  IPin* candidate = nullptr;
  while (pins->Next(1, &candidate, nullptr) == S_OK) {
    CComPtr<IPin> held;
    held.Attach(candidate);
    IPin* peer = nullptr;
    if (SUCCEEDED(held->ConnectedTo(&peer)) && peer != nullptr) {
      peer->Release();
      continue;
    }
    if (graph_->ConnectDirect(pin, held, type) == S_OK) return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// ---- Event thread -----------------------------------------------------------------

DWORD CProxyFilePlugin::MonitorGraphEventsThread(void* self) {
  return static_cast<CProxyFilePlugin*>(self)->MonitorGraphEvents();
}

DWORD CProxyFilePlugin::MonitorGraphEvents() {
  bool deleteSelf = false;
  {
    VLX_BEGIN_METHOD(entry, L"CProxyFilePlugin::MonitorGraphEvents");
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IMediaEvent> events;
    OAEVENT handle = 0;
    HRESULT hr = graph_.QueryInterface(IID_IMediaEvent, &events);
    if (SUCCEEDED(hr)) hr = events->GetEventHandle(&handle);
    if (FAILED(hr)) {
      entry.LogError(hr, VLX_HERE, L"No graph events for '%s'", Clip());
    } else {
      const HANDLE waits[2] = {stopEvent_, reinterpret_cast<HANDLE>(handle)};
      // Ends on the stop event or the destructor's APC.
      while (WaitForMultipleObjectsEx(2, waits, FALSE, INFINITE, TRUE) == WAIT_OBJECT_0 + 1) {
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, 0) != S_OK) continue;
        HandleGraphEvent(events, code, param1, param2);
        if (deleteOnEventThread_.load()) break;
      }
    }
    events.Release();
    if (SUCCEEDED(co)) CoUninitialize();
    deleteSelf = deleteOnEventThread_.load();
    VLX_END_METHOD(entry);
  }
  if (deleteSelf) delete this;
  return 0;
}

void CProxyFilePlugin::HandleGraphEvent(IMediaEvent* events, LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Nothing of the object is touched after a relay: its callback may have
  // closed the last stream.
  switch (code) {
    case EC_PROXY_DIRTY:
      SetProxyDirty();
      break;
    case EC_PROXY_SCENE_CHANGE: {
      auto* timecode = reinterpret_cast<SmpteTimecode*>(param2);
      RelayNewSceneChange(static_cast<uint32_t>(param1), timecode);
      CoTaskMemFree(timecode);
      break;
    }
    case EC_PROXY_FREE_EXTENT: {
      auto name = reinterpret_cast<BSTR>(param1);
      if (name != nullptr) {
        FreeProxyFileExtent(name);
        SysFreeString(name);
      }
      break;
    }
    case EC_COMPLETE:
      SetEvent(completeEvent_);
      events->FreeEventParams(code, param1, param2);
      break;
    default:
      events->FreeEventParams(code, param1, param2);
      break;
  }
}

void CProxyFilePlugin::EndEventThread() {
  if (eventThread_ == nullptr) return;
  if (GetCurrentThreadId() != eventThreadId_) {
    SetEvent(stopEvent_);
    QueueUserAPC(WakeApc, eventThread_, 0);
    WaitForSingleObject(eventThread_, INFINITE);
  }
  CloseHandle(eventThread_);
  eventThread_ = nullptr;
}

void CProxyFilePlugin::DrainGraphEvents() {
  if (!graph_) return;
  CComPtr<IMediaEvent> events;
  if (FAILED(graph_.QueryInterface(IID_IMediaEvent, &events))) return;
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) HandleGraphEvent(events, code, param1, param2);
}
