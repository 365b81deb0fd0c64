// Drawing helpers shared by the controls' painting.
#pragma once

#include "win/gdiplus.h"
#include "win/types.h"

namespace lumetra {

// A theme colour as an opaque colour for anti-aliased drawing (the high byte ignored).
inline Gdiplus::Color Opaque(COLORREF c) {
  return Gdiplus::Color(static_cast<BYTE>(c & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
                        static_cast<BYTE>((c >> 16) & 0xFF));
}

}  // namespace lumetra
