// The interface through which the proxy file plug-in hands the media
// framework's streams and frame requests to a source filter (the compressed
// video source, the uncompressed audio source, the timecode source).
#pragma once

#include "vlx/FrameworkRecords.h"
#include "win/com.h"
#include "win/dshow/interfaces.h"

inline constexpr IID IID_IVlxFrameInjector = {0xB28AE62F, 0x2C8F, 0x4DC9, {0xAE, 0xEE, 0x4C, 0xCF, 0xA6, 0x5F, 0x29, 0xF6}};

struct IVlxFrameInjector : IUnknown {
  // Adds the output for one elementary stream: *pin receives the pin's IPin
  // with a reference, *type a newly allocated copy of its media type (the
  // caller frees it with DeleteMediaType).
  STDMETHOD(CreateElementaryStream)(const EsInfo* info, int esIndex, IPin** pin, AM_MEDIA_TYPE** type) PURE;
  // Takes one frame request and completes it (stores the outcome through its
  // result pointer and calls its callback, exactly once) before returning;
  // the outcome reaches the framework that way, not as this call's result.
  STDMETHOD(WriteFrame)(FrameRequest* request) PURE;
  STDMETHOD(CloseElementaryStream)(int type, int index) PURE;

 protected:
  ~IVlxFrameInjector() = default;
};
