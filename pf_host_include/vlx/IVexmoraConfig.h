// The MPEG-4 part 2 encoder filter "Zq MP4 Encoder" and its private
// configuration interface, called by the channel host.
#pragma once

#include "win/com.h"

// "Zq MP4 Encoder".
inline constexpr CLSID CLSID_Vexmora = {0x984AC64A, 0xC2D2, 0x4A61, {0x82, 0x2F, 0xEC, 0xDB, 0xD1, 0x48, 0xF1, 0x26}};

inline constexpr IID IID_IVexmoraConfig = {
    0x29A60C07, 0x0C63, 0x4AD0, {0xAB, 0xB8, 0x10, 0x91, 0x09, 0xE8, 0x34, 0xC9}};

struct IVexmoraConfig : IUnknown {
  // profileLevel: 1 "Small", 3 "Large", 2 otherwise (nominal bit rate of the
  // output type and the ring header); videoBitrate in bits per second. Changes
  // are applied to the running encoder with a following sample.
  STDMETHOD(ConfigEncoderOutput)(int profileLevel, int videoBitrate) PURE;
  // Channel (1-based) and stream (0 or 1) name the proxy frame ring, which is
  // created here; frameRate 25.0 or 29.97. S_OK also when the ring cannot be created.
  STDMETHOD(ConfigChanInfo)(int channel, int stream, double frameRate) PURE;
  // 1 lets the next recording start write the ring; anything else stops the
  // next start from happening (a running recording goes on).
  STDMETHOD(EnableProxyFile)(BOOL enable) PURE;
  // Minimum scene length in seconds between thumbnails; 0 or less: no thumbnails.
  STDMETHOD(EnableSceneChange)(int seconds) PURE;

 protected:
  ~IVexmoraConfig() = default;
};
