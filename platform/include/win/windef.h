// Geometry and colour types shared by drawing and windows.
#pragma once

#include "win/types.h"

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
// Pins the layout to four 4-byte fields with no padding.
static_assert(sizeof(RECT) == 16);
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;

// 0x00BBGGRR
using COLORREF = DWORD;
// Red goes to the low byte and blue to bits 16-23, so RGB(0x12, 0x34, 0x56) gives 0x00563412, and
// the top byte stays zero.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// No RGB result can equal this value, since RGB never sets the top byte.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// Bitmap header of device-independent bitmaps and video formats.
constexpr DWORD BI_RGB = 0;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
// Forty bytes is the size of the bitmap format's header, so a padded or resized struct fails the
// build here.
static_assert(sizeof(BITMAPINFOHEADER) == 40);
