// The uncompressed video source filter (UYVY frames from the channel host) and
// its private configuration interface.
#pragma once

#include "win/com.h"

// "Marquent Uncompressed Video Source Filter".
inline constexpr CLSID CLSID_Velquin = {0x8D5622A1, 0x6838, 0x43CA, {0x8A, 0xAC, 0xD6, 0xBD, 0x70, 0xAB, 0xAB, 0xBC}};

inline constexpr IID IID_IVelquinConfig = {0x9512EE76, 0x4FCD, 0x440E, {0x97, 0x9F, 0x90, 0x3A, 0xEA, 0xBA, 0x0B, 0x7A}};

struct IVelquinConfig : IUnknown {
  // Channel and stream (for messages), picture size, HD flag (1 = 16:9) and
  // frame rate. A change of size or HD flag reaches downstream with the next
  // delivered sample's media type.
  STDMETHOD(configSource)(int channel, int stream, int width, int height, int isHd, double frameRate) PURE;
  // One UYVY frame of length bytes with its 8-byte SMPTE timecode; frameIndex is
  // the host's running frame number (gaps are filled with empty samples), and
  // frameMode 1 (the channel records) marks the sample as a sync point.
  // S_OK also when the frame had to be dropped for want of a free buffer;
  // S_FALSE after end of stream.
  STDMETHOD(setFrame)(const void* data, int length, unsigned int frameIndex, const void* timecode,
                      int frameMode) PURE;
  // Refuses later frames and lets the delivery thread end once it has
  // delivered what is queued.
  STDMETHOD(setEOS)() PURE;

 protected:
  ~IVelquinConfig() = default;
};
