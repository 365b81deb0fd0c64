// Identifiers that the proxy file's graph shares between its filters: the
// compressed video source, the storyboard generator, the muxer, the proxy
// file plug-in and the outside file writer and timecode source. Media
// subtypes, format types, graph events and the file writer's class id live
// here once, so every side is built against the same values.
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/dshow/events.h"
#include "win/dshow/uuids.h"

// ---- Media subtypes ------------------------------------------------------------
// One JPEG image per sample ('IJPG'): thumbnails (MEDIATYPE_Video, timecode in
// the 8-byte prefix) and the JPEG file stream (MEDIATYPE_Stream).
inline constexpr GUID MEDIASUBTYPE_IJPG = MediaSubtypeFromFourCC(MAKEFOURCC('I', 'J', 'P', 'G'));
// Storyboard text stream ('txts'), {73747874-0000-0010-8000-00AA00389B71}.
inline constexpr GUID MEDIASUBTYPE_TXTS = MediaSubtypeFromFourCC(MAKEFOURCC('t', 'x', 't', 's'));
// MPEG-4 part 2 video ('mp4v'), {7634706D-0000-0010-8000-00AA00389B71}.
inline constexpr GUID MEDIASUBTYPE_MP4V = MediaSubtypeFromFourCC(MAKEFOURCC('m', 'p', '4', 'v'));
// Proxy timecode samples ('PTCF'), with MEDIATYPE_Timecode.
inline constexpr GUID MEDIASUBTYPE_PTCF = MediaSubtypeFromFourCC(MAKEFOURCC('P', 'T', 'C', 'F'));

// ---- Format types ----------------------------------------------------------------
// Format of the proxy timecode type: the 64-bit frame duration (100 ns units)
// lies at byte offset 8 of the block. {D2F894F4-F3D4-499D-9314-9F291DD695DC}
inline constexpr GUID FORMAT_ProxyTimecode = {
    0xD2F894F4, 0xF3D4, 0x499D, {0x93, 0x14, 0x9F, 0x29, 0x1D, 0xD6, 0x95, 0xDC}};

// The format block of the proxy timecode type (16 bytes, little-endian); the
// muxer reads only the frame duration.
struct ProxyTimecodeFormat {
  DWORD size;              // 16
  DWORD dropFrame;         // 1: the timecodes count in drop-frame
  LONGLONG frameDuration;  // 100 ns units: 400000 (25 fps) or 333667 (29.97 fps)
};
static_assert(sizeof(ProxyTimecodeFormat) == 16 && offsetof(ProxyTimecodeFormat, frameDuration) == 8);

// ---- Graph events --------------------------------------------------------------------
// The proxy file is incomplete (raised by the muxer); parameters 0, 0.
constexpr LONG EC_PROXY_DIRTY = EC_USER + 200;  // 0x80C8
// A scene change (raised by the storyboard generator): param1 the low 32 bits
// of the frame number, param2 an 8-byte SmpteTimecode from CoTaskMemAlloc that
// the receiver frees with CoTaskMemFree.
constexpr LONG EC_PROXY_SCENE_CHANGE = EC_USER + 201;  // 0x80C9
// A file's extent may be freed (raised by the file writer): param1 a BSTR file
// name that the receiver frees with SysFreeString.
constexpr LONG EC_PROXY_FREE_EXTENT = EC_USER + 202;  // 0x80CA
static_assert(EC_PROXY_DIRTY == 0x80C8 && EC_PROXY_SCENE_CHANGE == 0x80C9 && EC_PROXY_FREE_EXTENT == 0x80CA);

// ---- File writer ------------------------------------------------------------------------
// The outside file-writer filter (IFileSinkFilter), one per written file.
// {76D9C481-2AC7-4614-8810-B11BBEC9CFE0}
inline constexpr CLSID CLSID_ProxyFileWriter = {
    0x76D9C481, 0x2AC7, 0x4614, {0x88, 0x10, 0xB1, 0x1B, 0xBE, 0xC9, 0xCF, 0xE0}};
inline constexpr const wchar_t* kProxyFileWriterName = L"Proxy File Writer";
inline constexpr const wchar_t* kProxyFileWriterPinName = L"Input";

// ---- Storyboard generator -----------------------------------------------------------
// {E4C10F00-333E-4509-AE3A-C813FCB040D7}
inline constexpr CLSID CLSID_Plixoerator = {
    0xE4C10F00, 0x333E, 0x4509, {0xAE, 0x3A, 0xC8, 0x13, 0xFC, 0xB0, 0x40, 0xD7}};
inline constexpr const wchar_t* kPlixoeratorName = L"Marquent Story-Board Generator";
// The input pin's name, filled with its index.
inline constexpr const wchar_t* kPlixoInputPinFormat = L"JPEG input %d";
inline constexpr const wchar_t* kPlixoJpegPinName = L"JPG stream";
inline constexpr const wchar_t* kPlixoStoryboardPinName = L"SB XML stream";
