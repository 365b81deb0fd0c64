// The filter graph of one channel stream: loading and connecting its filters,
// shared by the encoding and the monitor graph.
#include "ChannelGraph.h"

#include "win/objbase.h"

HRESULT ChannelGraph::LoadFilter(REFCLSID clsid, IBaseFilter** filter, const wchar_t* name) {
  VLX_BEGIN_METHOD(entry, Entry(L"LoadFilter").c_str());
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) {
    if (m_logCreateFailure) {
      entry.LogError(E_FAIL, VLX_WFILE, __LINE__, L"C%d S%d: LoadFilter %ws failed", m_channel, m_stream, name);
    }
    return hr;
  }
  try {
    hr = m_graph->AddFilter(*filter, name);
  } catch (...) {
    entry.Trace(L"C%d S%d: AddFilter %ws to graph throws exception, graph=0x%x, filter=0x%x", m_channel, m_stream,
                name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_graph.operator->())),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(*filter)));
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    entry.LogError(E_FAIL, VLX_WFILE, __LINE__, L"C%d S%d: Add filter %ws to graph failed", m_channel, m_stream, name);
  }
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

bool ChannelGraph::IsFreeOutputPin(IPin* pin) {
  PIN_DIRECTION dir;
  if (pin == nullptr || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return false;
  CComPtr<IPin> peer;
  return pin->ConnectedTo(&peer) != S_OK || peer == nullptr;
}

HRESULT ChannelGraph::ConnectPin2DstFilter(IPin* pin, IBaseFilter* destination, const AM_MEDIA_TYPE* mt) {
  if (pin == nullptr || destination == nullptr || !IsFreeOutputPin(pin)) return VFW_E_CANNOT_CONNECT;
  CComPtr<IEnumPins> pins;
  if (FAILED(destination->EnumPins(&pins))) return VFW_E_CANNOT_CONNECT;
  for (;;) {
    CComPtr<IPin> in;
    if (pins->Next(1, &in, nullptr) != S_OK) return VFW_E_CANNOT_CONNECT;
    if (SUCCEEDED(m_graph->ConnectDirect(pin, in, mt))) return S_OK;
  }
}

HRESULT ChannelGraph::ConnectFilters(IBaseFilter* source, IBaseFilter* destination) {
  VLX_BEGIN_METHOD(entry, Entry(L"ConnectFilters").c_str());
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  CComPtr<IEnumPins> pins;
  entry = source->EnumPins(&pins);
  // Every free output pin is offered to the destination's pins; a call that
  // connects nothing fails rather than leave a graph without its stream.
  bool connected = false;
  for (;;) {
    CComPtr<IPin> out;
    if (pins->Next(1, &out, nullptr) != S_OK) break;
    if (IsFreeOutputPin(out) && ConnectPin2DstFilter(out, destination, nullptr) == S_OK) connected = true;
  }
  return connected ? S_OK : VFW_E_CANNOT_CONNECT;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void ChannelGraph::DisconnectInputPins(IBaseFilter* filter) {
  if (filter == nullptr || m_graph == nullptr) return;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return;
  for (;;) {
    CComPtr<IPin> pin;
    if (pins->Next(1, &pin, nullptr) != S_OK) return;
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && pin->ConnectedTo(&peer) == S_OK && peer) {
      m_graph->Disconnect(peer);
      m_graph->Disconnect(pin);
    }
  }
}

bool ChannelGraph::CreateGraph(CVlxEntry& entry, const wchar_t* source) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    entry.LogError(E_FAIL, source, __LINE__, L"ERROR - Could not initialize COM library");
    return false;
  }
  m_comInitialized = true;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.out()))) {
    entry.LogError(E_FAIL, source, __LINE__, L"C%d S%d: Unable to create FilterGraph object", m_channel, m_stream);
    return false;
  }
  if (FAILED(m_graph.QueryInterface(IID_IMediaControl, &m_control))) {
    entry.LogError(E_FAIL, source, __LINE__, L"C%d S%d: Unable to query IMediaControl interface", m_channel,
                   m_stream);
    return false;
  }
  return true;
}

void ChannelGraph::LeaveApartment() {
  if (m_comInitialized) CoUninitialize();
  m_comInitialized = false;
}

bool ChannelGraph::LoadAudioSource(CVlxEntry& entry, const wchar_t* source, IBaseFilter** filter,
                                   IOspraneConfig** config) {
  if (FAILED(LoadFilter(CLSID_Osprane, filter, L"Uncompressed Audio Source"))) {
    entry.LogError(E_FAIL, source, __LINE__, L"C%d S%d: Unable to load UnCompressedAudioSource Filter", m_channel,
                   m_stream);
    return false;
  }
  if (FAILED((*filter)->QueryInterface(IID_IOspraneConfig, reinterpret_cast<void**>(config)))) {
    entry.LogError(E_FAIL, source, __LINE__,
                   L"C%d S%d: Unable to query IID_IOspraneConfig on the UnCompressedAudioSource Filter", m_channel,
                   m_stream);
    return false;
  }
  if (FAILED((*config)->configSource(m_channel, m_stream, 16, 2))) {
    entry.LogError(E_FAIL, source, __LINE__, L"C%d S%d: Unable to config UnCompressedAudioSource Filter", m_channel,
                   m_stream);
    return false;
  }
  return true;
}

void ChannelGraph::RemoveFilter(CComPtr<IBaseFilter>& filter) {
  if (filter == nullptr) return;
  DisconnectInputPins(filter);
  if (m_graph != nullptr) m_graph->RemoveFilter(filter);
  filter = nullptr;
}

bool ChannelGraph::FeedAudio(CVlxEntry& entry, IOspraneConfig* source, const void* data, int length, int track,
                             unsigned audioIndex, int bitsPerSample, const wchar_t* depthTrace, bool channelInTrace,
                             bool* queued) {
  if (queued != nullptr) *queued = false;
  if (data == nullptr) data = length <= kSilenceBytes ? m_silence.data() : nullptr;
  try {
    if (source == nullptr || data == nullptr) throw E_FAIL;
    if ((bitsPerSample == 16 || bitsPerSample == 24) && bitsPerSample != m_bitsPerSample) {
      m_bitsPerSample = bitsPerSample;
      if (channelInTrace) {
        entry.Trace(depthTrace, m_channel, m_stream, bitsPerSample);
      } else {
        entry.Trace(depthTrace, bitsPerSample);
      }
      entry = source->configSource(m_channel, m_stream, bitsPerSample, 0);
    }
    const HRESULT hr = source->setData(track, data, length, audioIndex, nullptr);
    entry = hr;
    if (queued != nullptr) *queued = hr == S_OK;
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    entry.LogError(E_FAIL, VLX_WFILE, __LINE__, L"C%d S%d: SetAudioFrame (track=%d addr=%d size=%d failed", m_channel,
                   m_stream, track, static_cast<int>(reinterpret_cast<uintptr_t>(data)), length);
    return false;
  }
}
