// The one media type of the uncompressed video source: UYVY in a
// VIDEOINFOHEADER2; any other type is refused.
#include "UncompressedVideoType.h"

#include <cstring>

namespace velquin {
namespace {

DWORD ControlFlags(bool isHd) {
  return isHd ? (AMCONTROL_USED | AMCONTROL_PAD_TO_16x9) : (AMCONTROL_USED | AMCONTROL_PAD_TO_4x3);
}

void SetPictureSize(VIDEOINFOHEADER2* vih, int width, int height, bool isHd) {
  vih->rcSource.right = width;
  vih->rcSource.bottom = height;
  vih->rcTarget.right = width;
  vih->rcTarget.bottom = height;
  vih->dwBitRate = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 2;
  vih->dwControlFlags = ControlFlags(isHd);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  // The pixels-per-metre fields carry the picture size, as receivers of this
  // type expect.
  vih->bmiHeader.biXPelsPerMeter = width;
  vih->bmiHeader.biYPelsPerMeter = height;
}

}  // namespace

REFERENCE_TIME FrameDuration(double frameRate) { return static_cast<REFERENCE_TIME>(10000000.0 / frameRate); }

HRESULT BuildUncompressedVideoType(CMediaType* mt, int width, int height, double frameRate, bool isHd) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_UYVY);
  mt->SetFormatType(&FORMAT_VideoInfo2);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  if (vih == nullptr) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = FrameDuration(frameRate);
  vih->dwPictAspectRatioX = isHd ? 16 : 4;
  vih->dwPictAspectRatioY = isHd ? 9 : 3;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = kFourCcUyvy;
  SetPictureSize(vih, width, height, isHd);
  return S_OK;
}

HRESULT ResizeUncompressedVideoType(CMediaType* mt, int width, int height, bool isHd) {
  if (*mt->FormatType() != FORMAT_VideoInfo2 || mt->Format() == nullptr ||
      mt->FormatLength() < sizeof(VIDEOINFOHEADER2)) {
    return E_UNEXPECTED;
  }
  SetPictureSize(reinterpret_cast<VIDEOINFOHEADER2*>(mt->Format()), width, height, isHd);
  return S_OK;
}

}  // namespace velquin
