// The encoder's output format: one video standard per input, and from it the
// output and thumbnail sizes and the fragment length.
#include "ProxyVideoFormat.h"

#include <cstring>

#include "vlx/FrameRate.h"

namespace vexmora {

VideoStandard VideoStandardFor(int inputWidth, int inputHeight, bool is16x9) {
  if (inputWidth == 512 && inputHeight == 288 && !is16x9) return VideoStandard::Pal4x3;
  if (inputWidth == 512 && inputHeight == 240) return VideoStandard::Ntsc4x3;
  return VideoStandard::Wide;
}

PictureSize OutputSizeFor(VideoStandard standard) {
  switch (standard) {
    case VideoStandard::Ntsc4x3:
      return {320, 240};
    case VideoStandard::Pal4x3:
      return {384, 288};
    case VideoStandard::Wide:
      break;
  }
  return {512, 288};
}

PictureSize ThumbnailSizeFor(VideoStandard standard) {
  switch (standard) {
    case VideoStandard::Wide:
      return {160, 90};
    case VideoStandard::Pal4x3:
      return {120, 98};
    case VideoStandard::Ntsc4x3:
      break;
  }
  return {120, 90};
}

int FragmentLength(double frameRate) { return vlx::FrameRate::OfNominal(frameRate).TimecodeFrames(); }

HRESULT BuildProxyVideoMediaType(const ProxyVideoTypeParams& params, CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  if (params.decoderConfigLength != 0 && params.decoderConfig == nullptr) return E_POINTER;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_MP4V);
  mt->SetFormatType(&FORMAT_VideoInfo2);
  const ULONG size = static_cast<ULONG>(sizeof(VIDEOINFOHEADER2)) + params.decoderConfigLength;
  BYTE* block = mt->AllocFormatBuffer(size);
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memset(block, 0, size);

  VIDEOINFOHEADER2 vih{};
  vih.rcSource = {0, 0, params.size.width, params.size.height};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate = params.bitRate;
  vih.dwBitErrorRate = 0;
  vih.AvgTimePerFrame = params.avgTimePerFrame;
  vih.dwPictAspectRatioX = params.aspectX;
  vih.dwPictAspectRatioY = params.aspectY;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = params.size.width;
  vih.bmiHeader.biHeight = params.size.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = kMp4vFourCC;
  vih.bmiHeader.biSizeImage = 0;
  vih.bmiHeader.biXPelsPerMeter = params.size.width;
  vih.bmiHeader.biYPelsPerMeter = params.size.height;
  std::memcpy(block, &vih, sizeof vih);
  if (params.decoderConfigLength != 0) {
    std::memcpy(block + sizeof(VIDEOINFOHEADER2), params.decoderConfig, params.decoderConfigLength);
  }
  return S_OK;
}

}  // namespace vexmora
