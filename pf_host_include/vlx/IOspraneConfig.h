// The uncompressed audio source filter (48 kHz mono PCM tracks, up to eight
// output pins) and its private configuration interface. The filter also
// answers IVlxFrameInjector (vlx/IVlxFrameInjector.h).
#pragma once

#include "win/com.h"

// "Marquent Uncompressed Audio Source Filter".
inline constexpr CLSID CLSID_Osprane = {0xC76CA26A, 0xE14B, 0x48CF, {0xB3, 0x05, 0x09, 0xAC, 0x06, 0xCD, 0x2C, 0x90}};

inline constexpr IID IID_IOspraneConfig = {0x7DC01661, 0xBA9F, 0x4799, {0x89, 0xF2, 0xCE, 0xD7, 0x1E, 0xCC, 0x43, 0x96}};

struct IOspraneConfig : IUnknown {
  // Adds trackCount tracks (pins "Out<n>") of bitsPerSample (16 or 24) bits;
  // with trackCount 0 only the depth of tracks 0 and 1 changes, which reaches
  // downstream with their next samples' media type.
  STDMETHOD(configSource)(int channel, int stream, int bitsPerSample, int trackCount) PURE;
  // Channel and stream, for messages.
  STDMETHOD(setChannelStream)(int channel, int stream) PURE;
  // One packet of length bytes (at most 11,520) for the track, with the media
  // index audioIndex; context is not read. S_OK also when the packet had to be
  // dropped for want of a free buffer; S_FALSE after end of stream.
  STDMETHOD(setData)(int track, const void* data, int length, unsigned int audioIndex, void* context) PURE;
  // Refuses later packets and lets every delivery thread end once it has
  // delivered what is queued.
  STDMETHOD(setEOS)() PURE;
  // Delivers what is queued on every connected track, then end of stream
  // downstream; later packets are refused.
  STDMETHOD(Flush)() PURE;

 protected:
  ~IOspraneConfig() = default;
};
