// Media major types, subtypes, format types and the class ids of the built-in
// DirectShow objects, with the Windows values.
#pragma once

#include "win/com.h"

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) | (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}

// The media subtype that stands for a FOURCC code (or a WAVE_FORMAT tag):
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID MediaSubtypeFromFourCC(DWORD fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr bool IsFourCCSubtype(const GUID& g) {
  constexpr GUID base = MediaSubtypeFromFourCC(0);
  return g.Data2 == base.Data2 && g.Data3 == base.Data3 && g.Data4[0] == base.Data4[0] &&
         g.Data4[1] == base.Data4[1] && g.Data4[2] == base.Data4[2] && g.Data4[3] == base.Data4[3] &&
         g.Data4[4] == base.Data4[4] && g.Data4[5] == base.Data4[5] && g.Data4[6] == base.Data4[6] &&
         g.Data4[7] == base.Data4[7];
}

// A GUID built from a FOURCC, as filters write FOURCCMap('mp4v').
struct FOURCCMap : GUID {
  constexpr FOURCCMap() : GUID(MediaSubtypeFromFourCC(0)) {}
  constexpr explicit FOURCCMap(DWORD fourcc) : GUID(MediaSubtypeFromFourCC(fourcc)) {}
  constexpr DWORD GetFOURCC() const { return Data1; }
  constexpr void SetFOURCC(DWORD fourcc) { *static_cast<GUID*>(this) = MediaSubtypeFromFourCC(fourcc); }
};

// ---- Major types ---------------------------------------------------------------
inline constexpr GUID MEDIATYPE_Video = MediaSubtypeFromFourCC(MAKEFOURCC('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = MediaSubtypeFromFourCC(MAKEFOURCC('a', 'u', 'd', 's'));
// {E436EB83-524F-11CE-9F53-0020AF0BA770}
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {0482DEE3-7817-11CF-8A03-00AA006ECB65}
inline constexpr GUID MEDIATYPE_Timecode = {0x0482DEE3, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

// ---- Subtypes ------------------------------------------------------------------
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_UYVY = MediaSubtypeFromFourCC(MAKEFOURCC('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_YUY2 = MediaSubtypeFromFourCC(MAKEFOURCC('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_PCM = MediaSubtypeFromFourCC(0x00000001);
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = MediaSubtypeFromFourCC(0x000000FF);

// ---- Format types ----------------------------------------------------------------
inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {05589F80-C356-11CE-BF01-00AA0055595A}
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// {F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}
inline constexpr GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// {05589F81-C356-11CE-BF01-00AA0055595A}
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// ---- Built-in objects --------------------------------------------------------------
// The filter graph manager, {E436EBB3-524F-11CE-9F53-0020AF0BA770}.
inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// The system reference clock, {E436EBB1-524F-11CE-9F53-0020AF0BA770}.
inline constexpr CLSID CLSID_SystemClock = {0xE436EBB1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// The memory allocator, {1E651CC0-B199-11D0-8212-00C04FC32C45}.
inline constexpr CLSID CLSID_MemoryAllocator = {0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
