// The one media type of the uncompressed video source: UYVY pictures described
// by a VIDEOINFOHEADER2.
#pragma once

#include "win/dshow/streams.h"

namespace velquin {

// Size of every delivery buffer: the largest picture the host hands over
// (512 x 288 UYVY, one DMA slot).
constexpr LONG kVideoBufferBytes = 0x48000;
// Delivery buffers asked of the allocator.
constexpr LONG kVideoBufferCount = 20;
// Bytes in front of each sample's data: the frame's SMPTE timecode.
constexpr LONG kTimecodePrefixBytes = 8;

// biCompression of a UYVY picture.
constexpr DWORD kFourCcUyvy = 0x59565955;

// 100-ns units per frame at frameRate, truncated.
REFERENCE_TIME FrameDuration(double frameRate);

// Fills mt with the UncompressedVideoMediaType for the given picture.
// E_OUTOFMEMORY when the format block cannot be allocated.
HRESULT BuildUncompressedVideoType(CMediaType* mt, int width, int height, double frameRate, bool isHd);

// Rewrites the picture size and the HD-dependent control flags of a type
// built above (aspect ratio and frame duration stay). E_UNEXPECTED when mt
// carries no VIDEOINFOHEADER2.
HRESULT ResizeUncompressedVideoType(CMediaType* mt, int width, int height, bool isHd);

}  // namespace velquin
