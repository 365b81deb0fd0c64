// The outside timecode source ("Proxy TC Source" in the proxy file graph):
// one 8-byte SmpteTimecode sample per frame on its pin, with the proxy
// timecode media type (MEDIATYPE_Timecode, MEDIASUBTYPE_PTCF,
// FORMAT_ProxyTimecode, vlx/ProxyMediaTypes.h). It answers IVlxFrameInjector
// (vlx/IVlxFrameInjector.h) and this configuration interface.
#pragma once

#include "win/com.h"

// {B933C00C-3E66-4DE9-94F5-BE17ACD3C694}
inline constexpr CLSID CLSID_TimecodeSource = {
    0xB933C00C, 0x3E66, 0x4DE9, {0x94, 0xF5, 0xBE, 0x17, 0xAC, 0xD3, 0xC6, 0x94}};
inline constexpr const wchar_t* kTimecodeSourceName = L"Proxy Timecode Source";
inline constexpr const wchar_t* kTimecodeSourcePinName = L"Timecode";

// {D4DE7D9D-0502-4670-8308-9414B8CC97D2}
inline constexpr IID IID_ITimecodeSourceConfig = {
    0xD4DE7D9D, 0x0502, 0x4670, {0x83, 0x08, 0x94, 0x14, 0xB8, 0xCC, 0x97, 0xD2}};

struct ITimecodeSourceConfig : IUnknown {
  // Channel (1-based) and stream, for messages.
  STDMETHOD(SetChannelStream)(int channel, int stream) PURE;
  // FALSE: 25 frames per second; TRUE: 29.97 (drop-frame timecode). Set
  // before CreateElementaryStream; E_UNEXPECTED once the pin exists.
  STDMETHOD(ConfigStandard)(BOOL standard60) PURE;
  // Sends end of stream downstream; later frames are refused (S_FALSE).
  STDMETHOD(Flush)() PURE;

 protected:
  ~ITimecodeSourceConfig() = default;
};
