// Resizing planes with swscale's cubic B-spline: smooth rather than sharp, so
// small proxy pictures stay free of ringing.
#include "codec/picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "library.h"

namespace vlx::codec {

namespace {

// Two-parameter cubic with B = 1, C = 0: the cubic B-spline, which smooths
// rather than sharpens and so keeps small proxy pictures free of ringing.
constexpr double kBSpline[2] = {1.0, 0.0};

SwsContext* PlaneScaler(int sw, int sh, int dw, int dh) {
  return sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, SWS_BICUBIC | SWS_ACCURATE_RND,
                        nullptr, nullptr, kBSpline);
}

}  // namespace

CPictureResizer::~CPictureResizer() { Free(); }

void CPictureResizer::Free() {
  sws_freeContext(m_luma);
  sws_freeContext(m_chroma);
  m_luma = m_chroma = nullptr;
  m_srcWidth = m_srcHeight = m_dstWidth = m_dstHeight = 0;
}

CodecStatus CPictureResizer::Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  constexpr int kMax = CPlanarPicture::kMaxDimension;
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth > kMax ||
      srcHeight > kMax || dstWidth > kMax || dstHeight > kMax) {
    return CodecStatus::InvalidArgument;
  }
  detail::PrepareCodecLibrary();
  SwsContext* luma = PlaneScaler(srcWidth, srcHeight, dstWidth, dstHeight);
  SwsContext* chroma =
      PlaneScaler((srcWidth + 1) / 2, (srcHeight + 1) / 2, (dstWidth + 1) / 2, (dstHeight + 1) / 2);
  if (!luma || !chroma) {
    sws_freeContext(luma);
    sws_freeContext(chroma);
    return CodecStatus::LibraryError;
  }
  Free();
  m_luma = luma;
  m_chroma = chroma;
  m_srcWidth = srcWidth;
  m_srcHeight = srcHeight;
  m_dstWidth = dstWidth;
  m_dstHeight = dstHeight;
  return CodecStatus::Ok;
}

CodecStatus CPictureResizer::ResizePlane(const CPlanarPicture& src, CPlanarPicture& dst, int plane) {
  if (!IsReady()) return CodecStatus::NotInitialized;
  if (plane < 0 || plane >= CPlanarPicture::kPlaneCount) return CodecStatus::InvalidArgument;
  if (src.Width() != m_srcWidth || src.Height() != m_srcHeight || dst.Width() != m_dstWidth ||
      dst.Height() != m_dstHeight) {
    return CodecStatus::InvalidArgument;
  }
  const uint8_t* const srcSlice[4] = {src.Plane(plane), nullptr, nullptr, nullptr};
  const int srcStride[4] = {src.Pitch(plane), 0, 0, 0};
  uint8_t* const dstSlice[4] = {dst.Plane(plane), nullptr, nullptr, nullptr};
  const int dstStride[4] = {dst.Pitch(plane), 0, 0, 0};
  SwsContext* ctx = plane == 0 ? m_luma : m_chroma;
  const int rows = sws_scale(ctx, srcSlice, srcStride, 0, src.PlaneHeight(plane), dstSlice, dstStride);
  return rows == dst.PlaneHeight(plane) ? CodecStatus::Ok : CodecStatus::LibraryError;
}

CodecStatus CPictureResizer::Resize(const CPlanarPicture& src, CPlanarPicture& dst, int* failedPlane) {
  for (int plane = 0; plane < CPlanarPicture::kPlaneCount; ++plane) {
    const CodecStatus s = ResizePlane(src, dst, plane);
    if (s != CodecStatus::Ok) {
      if (failedPlane) *failedPlane = plane;
      return s;
    }
  }
  return CodecStatus::Ok;
}

}  // namespace vlx::codec
