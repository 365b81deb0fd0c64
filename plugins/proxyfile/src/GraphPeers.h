// The muxer's and the timecode source's interfaces, which their own headers
// publish; until those headers are in the tree, the declarations below stand
// for them (same identifiers and slots for the muxer as published).
#pragma once

#include "win/com.h"

#if __has_include("vlx/IProxyMeta.h")
#include "vlx/IProxyMeta.h"
#else
// "Marquent MP4 Muxer".
inline constexpr CLSID CLSID_Muxer = {0x37B73C2E, 0xA956, 0x4DD8, {0xA0, 0x23, 0xB4, 0x9C, 0xD2, 0x3F, 0xD9, 0xF1}};
inline constexpr IID IID_IProxyMeta = {0xD9833D4A, 0x9E48, 0x4D41, {0x9E, 0x7E, 0xD7, 0x01, 0x2E, 0x78, 0xE4, 0x40}};
struct IProxyMeta : IUnknown {
  STDMETHOD(SetMetadataXml)(const wchar_t* xml) PURE;

 protected:
  ~IProxyMeta() = default;
};
#endif

#if __has_include("vlx/ITimecodeSourceConfig.h")
#include "vlx/ITimecodeSourceConfig.h"
#define KESTIVA_HAS_TIMECODE_SOURCE 1
#else
#define KESTIVA_HAS_TIMECODE_SOURCE 0
#endif
