// The compressed video source filter ("Marquent Compressed Video Source"): it
// delivers the MPEG-4 frames of the proxy frame ring of one channel and stream,
// and the scene thumbnails that travel with them, on request of the proxy file
// plug-in (IVlxFrameInjector). ITindrel is its configuration interface.
#pragma once

#include "win/com.h"
#include "win/dshow/interfaces.h"

// {8649ED3E-794C-4FAB-84C2-267E66B7AE36}
inline constexpr CLSID CLSID_FrameSource = {0x8649ED3E, 0x794C, 0x4FAB, {0x84, 0xC2, 0x26, 0x7E, 0x66, 0xB7, 0xAE, 0x36}};

// {03A0C71E-BA41-40A8-A686-18FA601D2254}
inline constexpr IID IID_ITindrel = {0x03A0C71E, 0xBA41, 0x40A8, {0xA6, 0x86, 0x18, 0xFA, 0x60, 0x1D, 0x22, 0x54}};

struct ITindrel : IUnknown {
  // Size of the video media type (320 x 240, 384 x 288 or 512 x 288).
  STDMETHOD(SetOutputSize)(int width, int height) PURE;
  // Channel and stream: they name the ring; set before CreateElementaryStream.
  STDMETHOD(SetChannelStream)(int channel, int stream) PURE;
  // Delivers what the first video pin can still find in the ring, then sends
  // end of stream on it and on a connected thumbnail pin.
  STDMETHOD(Flush)() PURE;
  // The thumbnail pin with a reference (S_OK), or NULL and S_FALSE before the
  // first video stream; E_INVALIDARG for a NULL pointer.
  STDMETHOD(GetThumbnailPin)(IPin** pin) PURE;

 protected:
  ~ITindrel() = default;
};

// {5B7E3C2A-91D4-4F0E-9C61-3A2F8E0B7D14}
inline constexpr IID IID_IVlxPictureProgress = {0x5B7E3C2A, 0x91D4, 0x4F0E, {0x9C, 0x61, 0x3A, 0x2F, 0x8E, 0x0B, 0x7D, 0x14}};

// How far the compressed video source's first video stream has come, for the
// plug-in that keeps the clip's other streams in step with its pictures.
// Frames count from the stream's first request (0), as queued.
struct IVlxPictureProgress : IUnknown {
  // *through: one past the last frame delivered downstream (a frame the ring
  // no longer held goes out empty and counts); *givenUp: frames given up
  // because they never came into the ring (the pictures stopped); *asked:
  // frames requested so far. Any pointer may be NULL.
  STDMETHOD(GetPictureProgress)(ULONG* through, ULONG* givenUp, ULONG* asked) PURE;

 protected:
  ~IVlxPictureProgress() = default;
};
