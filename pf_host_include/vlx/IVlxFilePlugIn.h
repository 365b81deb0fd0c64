// The media framework's file plug-in interface and the plug-in library's
// exports, shared by the framework (which loads the library and calls it) and
// the proxy file plug-in.
//
// IVlxFilePlugIn is a plain interface (no IUnknown): the framework calls its
// operations through the object's function table in the order below. The
// operations the proxy file plug-in does not implement keep their places and
// answer E_NOTIMPL.
#pragma once

#include <cstdint>

#include "vlx/FrameworkRecords.h"
#include "win/types.h"

class IVlxFilePlugIn {
 public:
  // Deletes the object (used by the framework when creation failed).
  virtual ~IVlxFilePlugIn() = default;
  virtual HRESULT CreateElementaryStream(const EsInfo* info, int index, FrameStageTable* stages) = 0;
  virtual HRESULT NotImplemented2(intptr_t, intptr_t) = 0;
  virtual HRESULT NotImplemented3(intptr_t, intptr_t, intptr_t) = 0;
  virtual HRESULT NotImplemented4(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) = 0;
  virtual HRESULT NotImplemented5(intptr_t) = 0;
  // Takes one frame; the request is completed through its callback.
  virtual HRESULT WriteFrameAsync(FrameRequest* request) = 0;
  // Ends the streams of the type's class: what is queued is delivered, then end of stream.
  virtual HRESULT FlushBuffers(int type, int unused) = 0;
  // Closes one stream; *remaining receives the streams still open. When it is
  // 0 the object has deleted itself and must not be used again.
  virtual HRESULT CloseElementaryStream(int type, int index, int* remaining) = 0;
  virtual HRESULT NotImplemented9(intptr_t) = 0;
  // The clip name (the name of the folder that holds the file); it stays
  // valid while the object lives.
  virtual HRESULT GetClipName(const wchar_t** out) = 0;
  virtual HRESULT NotImplemented11(intptr_t, intptr_t, intptr_t, intptr_t) = 0;
  // The context, exactly sizeof(ProxyContext) bytes; given once, before the
  // first stream is created.
  virtual HRESULT SetContext(const wchar_t* encoderName, const ProxyContext* context, int size) = 0;
};

// The library's exports, by name.
extern "C" {
using VlxCreateFilePluginFn = HRESULT (*)(const wchar_t* path, intptr_t a2, int traceFlags, intptr_t a4,
                                          intptr_t a5, BYTE b6, intptr_t a7, FrameStageTable* stages,
                                          IVlxFilePlugIn** out);
using VlxGetFilePluginTypeFn = int (*)();
using VlxGetFilePluginFileTypeFn = HRESULT (*)(int index, int* out);
using SetFilePerfCounterAccessorFn = void* (*)(void* accessor);
}

inline constexpr const char* kVlxCreateFilePluginExport = "VlxCreateFilePlugin";
inline constexpr const char* kVlxGetFilePluginTypeExport = "VlxGetFilePluginType";
inline constexpr const char* kVlxGetFilePluginFileTypeExport = "VlxGetFilePluginFileType";
inline constexpr const char* kSetFilePerfCounterAccessorExport = "SetFilePerfCounterAccessor";

// File types the proxy file plug-in reports for index 0 and 1.
inline constexpr int kVlxFilePluginType = 1;
inline constexpr int kVlxFilePluginFileType0 = 0xC001;
inline constexpr int kVlxFilePluginFileType1 = 1;
