// The RTP sink filter (stand-in): takes a channel stream's encoded video and
// audio and writes them, for anyone to read, as "<machine>/streams/<name>.m4v"
// (MPEG-4 part 2 elementary stream, decoder configuration first) and
// "<name>.aac" (ADTS), where <name> is what SetFileName gave ("C1_S0").
#pragma once

#include "win/com.h"
#include "win/oleauto.h"

// {6A4D2E91-3B7C-4F05-9E1A-C8D2F0B7A513}
inline constexpr CLSID CLSID_RtpSinkFilter = {0x6A4D2E91, 0x3B7C, 0x4F05, {0x9E, 0x1A, 0xC8, 0xD2, 0xF0, 0xB7, 0xA5, 0x13}};
// {D37F08B2-5C61-4A9E-8B40-2E6F9A1C7D84}
inline constexpr IID IID_IRtpSinkEnable = {0xD37F08B2, 0x5C61, 0x4A9E, {0x8B, 0x40, 0x2E, 0x6F, 0x9A, 0x1C, 0x7D, 0x84}};

// The filter's registered name and its two input pins.
inline constexpr const wchar_t* kRtpSinkFilterName = L"RTP Sink Filter";
inline constexpr const wchar_t* kRtpSinkVideoPin = L"Video";
inline constexpr const wchar_t* kRtpSinkAudioPin = L"Audio";

struct IRtpSinkEnable : IUnknown {
  // Whether the streams also go out over RTP (recorded; this stand-in always
  // writes its files).
  STDMETHOD(SetRTPStreaming)(BOOL enable) PURE;
  // The channel configuration document (VT_DISPATCH); the sink keeps a copy.
  STDMETHOD(SetConfigXml)(const VARIANT* config) PURE;

 protected:
  ~IRtpSinkEnable() = default;
};
