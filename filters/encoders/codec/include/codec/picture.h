// Planar 4:2:0 pictures and the pixel work around them: 4:2:2 interleaved to
// planar 4:2:0, resizing plane by plane, and planar 4:2:0 to 24-bit BGR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/status.h"

struct SwsContext;

namespace vlx::codec {

// An 8-bit planar 4:2:0 picture (Y, Cb, Cr). Chroma planes are half the luma
// size rounded up, so odd sizes keep their last column and row. Rows are padded
// to a multiple of 64 bytes; the planes live in one aligned block.
class CPlanarPicture {
 public:
  static constexpr int kPlaneCount = 3;
  static constexpr int kMaxDimension = 8192;

  CPlanarPicture() = default;
  CPlanarPicture(const CPlanarPicture&) = delete;
  CPlanarPicture& operator=(const CPlanarPicture&) = delete;
  CPlanarPicture(CPlanarPicture&& other) noexcept;
  CPlanarPicture& operator=(CPlanarPicture&& other) noexcept;
  ~CPlanarPicture() = default;

  // Allocates a picture of width x height (1 to kMaxDimension each), filled
  // with black (Y 16, Cb and Cr 128). On failure the previous picture is kept.
  CodecStatus Init(int width, int height);
  void Release();

  bool IsAllocated() const { return m_block != nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // Per-plane geometry; 0 or nullptr for an index outside 0..2 or no picture.
  int PlaneWidth(int plane) const;
  int PlaneHeight(int plane) const;
  int Pitch(int plane) const;
  uint8_t* Plane(int plane);
  const uint8_t* Plane(int plane) const;

  void Fill(uint8_t y, uint8_t cb, uint8_t cr);
  bool SameSizeAs(const CPlanarPicture& other) const {
    return m_width == other.m_width && m_height == other.m_height;
  }

 private:
  struct FreeBlock {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeBlock> m_block;
  int m_width = 0;
  int m_height = 0;
  int m_pitch[kPlaneCount] = {0, 0, 0};
  size_t m_offset[kPlaneCount] = {0, 0, 0};
};

// Byte order of a 4:2:2 interleaved picture.
enum class PackedYuvOrder {
  Uyvy,  // Cb Y0 Cr Y1
  Yuy2,  // Y0 Cb Y1 Cr
};

// Converts width x height pixels of a 4:2:2 interleaved picture (rows srcStep
// bytes apart, at least width x 2) into `dst`, whose size is the region. Luma
// is copied; each 4:2:0 chroma sample is the rounded mean of the two 4:2:2
// chroma samples above each other (the last row alone when the height is odd).
// The width must be even (4:2:2 samples come in pairs) and srcBytes must cover
// every row read.
CodecStatus ConvertPacked422ToPlanar420(const uint8_t* src, size_t srcBytes, size_t srcStep,
                                        PackedYuvOrder order, CPlanarPicture& dst);

// Converts the picture to 24-bit BGR (B, G, R bytes per pixel, rows top to
// bottom, dstStep bytes apart, at least width x 3) with the BT.601 studio-range
// matrix (Y 16..235, Cb and Cr 16..240). Each chroma sample serves its 2 x 2
// luma block.
CodecStatus ConvertPlanar420ToBgr24(const CPlanarPicture& src, uint8_t* dst, size_t dstBytes,
                                    size_t dstStep);

// Resizes every plane of a picture of one size into a picture of another with
// the two-parameter cubic B-spline kernel (B = 1, C = 0), pixel centres
// aligned. Prepared once for a pair of sizes; no allocation per picture.
class CPictureResizer {
 public:
  CPictureResizer() = default;
  CPictureResizer(const CPictureResizer&) = delete;
  CPictureResizer& operator=(const CPictureResizer&) = delete;
  ~CPictureResizer();

  CodecStatus Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
  bool IsReady() const { return m_luma != nullptr; }

  // Resizes one plane (0 Y, 1 Cb, 2 Cr); the pictures must have the sizes
  // given to Init.
  CodecStatus ResizePlane(const CPlanarPicture& src, CPlanarPicture& dst, int plane);
  // All three planes; on failure *failedPlane (if given) names the plane.
  CodecStatus Resize(const CPlanarPicture& src, CPlanarPicture& dst, int* failedPlane = nullptr);

 private:
  void Free();
  SwsContext* m_luma = nullptr;
  SwsContext* m_chroma = nullptr;
  int m_srcWidth = 0, m_srcHeight = 0, m_dstWidth = 0, m_dstHeight = 0;
};

}  // namespace vlx::codec
