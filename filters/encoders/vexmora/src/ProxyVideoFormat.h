// What the encoder's output looks like: the video standard derived from the
// input, the output and thumbnail sizes of each standard, the fragment length
// of a frame rate and the output media type (ProxyVideoMediaType).
#pragma once

#include "win/dshow/streams.h"

namespace vexmora {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The encoder's video standards; the numbers are what its traces print.
enum class VideoStandard : int { Wide = 1, Ntsc4x3 = 2, Pal4x3 = 3 };

// Pal4x3: a 512 x 288 input flagged 4:3; Ntsc4x3: a 512 x 240 input; Wide:
// anything else (512 x 288 16:9 in practice).
VideoStandard VideoStandardFor(int inputWidth, int inputHeight, bool is16x9);
// Wide: 512 x 288, Ntsc4x3: 320 x 240, Pal4x3: 384 x 288.
PictureSize OutputSizeFor(VideoStandard standard);
// Wide: 160 x 90, Ntsc4x3: 120 x 90, Pal4x3: 120 x 98.
PictureSize ThumbnailSizeFor(VideoStandard standard);

// Frames per proxy-file fragment, which is also the I-VOP distance: 25 at
// exactly 25 frames per second, 30 otherwise (29.97).
int FragmentLength(double frameRate);

// 'mp4v' as a media subtype, {7634706D-0000-0010-8000-00AA00389B71}.
inline constexpr GUID MEDIASUBTYPE_MP4V = MediaSubtypeFromFourCC(MAKEFOURCC('m', 'p', '4', 'v'));
constexpr DWORD kMp4vFourCC = MAKEFOURCC('m', 'p', '4', 'v');

struct ProxyVideoTypeParams {
  PictureSize size;
  DWORD bitRate = 0;                   // the nominal bit rate of the profile level
  REFERENCE_TIME avgTimePerFrame = 0;  // the input's
  DWORD aspectX = 16;
  DWORD aspectY = 9;
  const BYTE* decoderConfig = nullptr;  // the MPEG-4 stream headers
  ULONG decoderConfigLength = 0;
};

// Fills mt with the encoder's output type: video / 'mp4v' / VideoInfo2, a
// 112-byte VIDEOINFOHEADER2 followed by the decoder configuration; the other
// fields as a fresh CMediaType leaves them. E_POINTER, or E_OUTOFMEMORY.
HRESULT BuildProxyVideoMediaType(const ProxyVideoTypeParams& params, CMediaType* mt);

}  // namespace vexmora
