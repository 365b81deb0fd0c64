// The MP4 muxer filter "Marquent MP4 Muxer" and the interface through which
// the proxy file plug-in hands it the proxy metadata XML that the file stores
// in its meta box.
#pragma once

#include "win/com.h"

// "Marquent MP4 Muxer". {37B73C2E-A956-4DD8-A023-B49CD23FD9F1}
inline constexpr CLSID CLSID_Muxer = {0x37B73C2E, 0xA956, 0x4DD8, {0xA0, 0x23, 0xB4, 0x9C, 0xD2, 0x3F, 0xD9, 0xF1}};
inline constexpr const wchar_t* kMuxerName = L"Marquent MP4 Muxer";
// Free input pins are "Input %d" (their index); a connected one becomes
// "Video %d", "Audio %d" or "Timecode %d" with its track number.
inline constexpr const wchar_t* kMuxerInputPinFormat = L"Input %d";
// Output pins: byte ranges of the proxy file and of its index file.
inline constexpr const wchar_t* kMuxerMp4PinName = L"MP4 stream";
inline constexpr const wchar_t* kMuxerIndexPinName = L"index stream";

// {D9833D4A-9E48-4D41-9E7E-D7012E78E440}
inline constexpr IID IID_IProxyMeta = {0xD9833D4A, 0x9E48, 0x4D41, {0x9E, 0x7E, 0xD7, 0x01, 0x2E, 0x78, 0xE4, 0x40}};

struct IProxyMeta : IUnknown {
  // Copies the metadata text (replacing an earlier one). It is read once,
  // when the movie header is built at the first complete set of fragments;
  // later text does not reach the file. E_INVALIDARG for null or empty text.
  STDMETHOD(SetMetadataXml)(const wchar_t* xml) PURE;

 protected:
  ~IProxyMeta() = default;
};
