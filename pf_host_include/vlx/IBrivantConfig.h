// The AAC encoder filter "Zq AAC Encoder" (up to eight mono 16- or 24-bit PCM
// tracks in, one raw AAC-LC access unit of 1024 samples per channel in each
// output sample) and its private configuration interface.
#pragma once

#include "win/com.h"

// "Zq AAC Encoder".
inline constexpr CLSID CLSID_BrivantFilter = {0x088DCE5B, 0xF2E2, 0x4247, {0xAD, 0x8B, 0x0E, 0x24, 0x08, 0x6A, 0x3E, 0x85}};

inline constexpr IID IID_IBrivantConfig = {0x477BCB38, 0x51BA, 0x48F4, {0x8D, 0x67, 0x89, 0x01, 0xBE, 0xD4, 0xAC, 0x8F}};

struct IBrivantConfig : IUnknown {
  // TRUE for the 59.94-Hz family, FALSE for 25/50 Hz: selects how many silent
  // samples fill a gap in the tracks' packet indices.
  STDMETHOD(ConfigStandard)(BOOL standard60) PURE;
  // Bits per second per track (0 means the default of 65536). The running
  // encoder keeps the rate it was prepared with. E_INVALIDARG for a negative
  // or absurdly large rate.
  STDMETHOD(ConfigBitRate)(int bitRatePerTrack) PURE;
  // Channel (1-based) and stream, printed as "C%d S%d: " in front of messages.
  STDMETHOD(ConfigChanInfo)(int channel, int stream) PURE;

 protected:
  ~IBrivantConfig() = default;
};
