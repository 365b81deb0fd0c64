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

// Standard 3: a 512 x 288 input flagged 4:3; standard 2: a 512 x 240 input;
// standard 1: anything else (512 x 288 16:9 in practice).
int VideoStandardFor(int inputWidth, int inputHeight, bool is16x9);
// 1: 512 x 288, 2: 320 x 240, 3: 384 x 288.
PictureSize OutputSizeFor(int videoStandard);
// 1: 160 x 90, 3: 120 x 98, any other: 120 x 90.
PictureSize ThumbnailSizeFor(int videoStandard);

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
