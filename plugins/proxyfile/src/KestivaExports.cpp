// The plug-in library's exports, looked up by name by the media framework.
#include <atomic>
#include <new>

#include "ProxyFilePlugin.h"
#include "entrypoint/EntryPoint.h"

#define KESTIVA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<void*> g_perfCounterAccessor{nullptr};
}

KESTIVA_EXPORT HRESULT VlxCreateFilePlugin(const wchar_t* path, intptr_t, int traceFlags, intptr_t a4, intptr_t,
                                           BYTE b6, intptr_t a7, FrameStageTable* stages, IVlxFilePlugIn** out) {
  VLX_BEGIN_METHOD(entry, L"VlxCreateFilePlugin");
  if (out == nullptr) return E_INVALIDARG;
  auto* plugin = new (std::nothrow) CProxyFilePlugin(traceFlags, b6, g_perfCounterAccessor.load());
  if (plugin == nullptr) return E_OUTOFMEMORY;
  // On failure the object stays in *out: the caller deletes it.
  *out = plugin;
  return plugin->Initialize(path, a7, stages, a4);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

KESTIVA_EXPORT int VlxGetFilePluginType() { return kVlxFilePluginType; }

KESTIVA_EXPORT HRESULT VlxGetFilePluginFileType(int index, int* out) {
  VLX_BEGIN_METHOD(entry, L"VlxGetFilePluginFileType");
  if (index < 0) return E_INVALIDARG;
  if (index > 1) return S_FALSE;
  if (out == nullptr) return E_POINTER;
  *out = index == 0 ? kVlxFilePluginFileType0 : kVlxFilePluginFileType1;
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

KESTIVA_EXPORT void* SetFilePerfCounterAccessor(void* accessor) {
  g_perfCounterAccessor = accessor;
  return accessor;
}
