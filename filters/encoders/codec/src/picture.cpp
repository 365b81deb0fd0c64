// Planar 4:2:0 pictures: 4:2:2 interleaved to planar 4:2:0, resizing plane by
// plane, and planar 4:2:0 to 24-bit BGR.
#include "codec/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vlx::codec {

namespace {

constexpr size_t kAlign = 64;

size_t RoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void CPlanarPicture::FreeBlock::operator()(uint8_t* p) const { std::free(p); }

CPlanarPicture::CPlanarPicture(CPlanarPicture&& other) noexcept { *this = std::move(other); }

CPlanarPicture& CPlanarPicture::operator=(CPlanarPicture&& other) noexcept {
  if (this != &other) {
    m_block = std::move(other.m_block);
    m_width = other.m_width;
    m_height = other.m_height;
    for (int i = 0; i < kPlaneCount; ++i) {
      m_pitch[i] = other.m_pitch[i];
      m_offset[i] = other.m_offset[i];
    }
    other.Release();
  }
  return *this;
}

CodecStatus CPlanarPicture::Init(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    return CodecStatus::InvalidArgument;
  }
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  const size_t lumaPitch = RoundUp(static_cast<size_t>(width), kAlign);
  const size_t chromaPitch = RoundUp(static_cast<size_t>(cw), kAlign);
  const size_t lumaBytes = lumaPitch * static_cast<size_t>(height);
  const size_t chromaBytes = chromaPitch * static_cast<size_t>(ch);
  // One extra aligned row at the end lets vectorised readers overshoot safely.
  const size_t total = lumaBytes + 2 * chromaBytes + kAlign;
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(kAlign, RoundUp(total, kAlign)));
  if (!block) return CodecStatus::OutOfMemory;

  m_block.reset(block);
  m_width = width;
  m_height = height;
  m_pitch[0] = static_cast<int>(lumaPitch);
  m_pitch[1] = m_pitch[2] = static_cast<int>(chromaPitch);
  m_offset[0] = 0;
  m_offset[1] = lumaBytes;
  m_offset[2] = lumaBytes + chromaBytes;
  std::memset(block + total - kAlign, 0, kAlign);
  Fill(16, 128, 128);
  return CodecStatus::Ok;
}

void CPlanarPicture::Release() {
  m_block.reset();
  m_width = m_height = 0;
  for (int i = 0; i < kPlaneCount; ++i) {
    m_pitch[i] = 0;
    m_offset[i] = 0;
  }
}

int CPlanarPicture::PlaneWidth(int plane) const {
  if (!IsAllocated() || plane < 0 || plane >= kPlaneCount) return 0;
  return plane == 0 ? m_width : (m_width + 1) / 2;
}

int CPlanarPicture::PlaneHeight(int plane) const {
  if (!IsAllocated() || plane < 0 || plane >= kPlaneCount) return 0;
  return plane == 0 ? m_height : (m_height + 1) / 2;
}

int CPlanarPicture::Pitch(int plane) const {
  if (!IsAllocated() || plane < 0 || plane >= kPlaneCount) return 0;
  return m_pitch[plane];
}

uint8_t* CPlanarPicture::Plane(int plane) {
  if (!IsAllocated() || plane < 0 || plane >= kPlaneCount) return nullptr;
  return m_block.get() + m_offset[plane];
}

const uint8_t* CPlanarPicture::Plane(int plane) const {
  if (!IsAllocated() || plane < 0 || plane >= kPlaneCount) return nullptr;
  return m_block.get() + m_offset[plane];
}

void CPlanarPicture::Fill(uint8_t y, uint8_t cb, uint8_t cr) {
  if (!IsAllocated()) return;
  const uint8_t values[kPlaneCount] = {y, cb, cr};
  for (int p = 0; p < kPlaneCount; ++p) {
    std::memset(Plane(p), values[p], static_cast<size_t>(m_pitch[p]) * static_cast<size_t>(PlaneHeight(p)));
  }
}

namespace {

// One pair of 4:2:2 rows to two luma rows and one row of each chroma plane
// (the chroma of the two rows averaged, rounding up). A pixel pair is read as
// one 32-bit word and the byte order is a template argument, so that the
// loops have fixed shifts and the compiler can vectorise them.
template <PackedYuvOrder kOrder>
struct PackedPair {
  static constexpr int kY0 = kOrder == PackedYuvOrder::Uyvy ? 8 : 0;  // bit offsets in the word
  static constexpr int kY1 = kY0 + 16;
  static constexpr int kCb = kOrder == PackedYuvOrder::Uyvy ? 0 : 8;
  static constexpr int kCr = kCb + 16;
};

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

template <PackedYuvOrder kOrder>
void ConvertLumaRow(const uint8_t* __restrict src, uint8_t* __restrict luma, int pairs) {
  using P = PackedPair<kOrder>;
  for (int i = 0; i < pairs; ++i) {
    const uint32_t w = LoadWord(src + 4 * i);
    luma[2 * i] = static_cast<uint8_t>(w >> P::kY0);
    luma[2 * i + 1] = static_cast<uint8_t>(w >> P::kY1);
  }
}

template <PackedYuvOrder kOrder>
void ConvertRowPair(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint8_t* __restrict yTop,
                    uint8_t* __restrict yBottom, uint8_t* __restrict cb, uint8_t* __restrict cr, int pairs) {
  using P = PackedPair<kOrder>;
  ConvertLumaRow<kOrder>(top, yTop, pairs);
  if (yBottom != nullptr) ConvertLumaRow<kOrder>(bottom, yBottom, pairs);
  for (int i = 0; i < pairs; ++i) {
    const uint32_t t = LoadWord(top + 4 * i);
    const uint32_t b = LoadWord(bottom + 4 * i);
    // (t + b + 1) >> 1 in every byte at once, without carries between bytes.
    const uint32_t average = (t | b) - (((t ^ b) & 0xFEFEFEFEu) >> 1);
    cb[i] = static_cast<uint8_t>(average >> P::kCb);
    cr[i] = static_cast<uint8_t>(average >> P::kCr);
  }
}

template <PackedYuvOrder kOrder>
void ConvertRows(const uint8_t* src, size_t srcStep, int height, int pairs, CPlanarPicture& dst) {
  uint8_t* yPlane = dst.Plane(0);
  uint8_t* cbPlane = dst.Plane(1);
  uint8_t* crPlane = dst.Plane(2);
  const size_t yPitch = static_cast<size_t>(dst.Pitch(0));
  const size_t cPitch = static_cast<size_t>(dst.Pitch(1));
  for (int row = 0; row < height; row += 2) {
    const uint8_t* top = src + static_cast<size_t>(row) * srcStep;
    // A last odd row has no partner: its chroma is its own.
    const bool hasBottom = row + 1 < height;
    uint8_t* yTop = yPlane + static_cast<size_t>(row) * yPitch;
    ConvertRowPair<kOrder>(top, hasBottom ? top + srcStep : top, yTop, hasBottom ? yTop + yPitch : nullptr,
                           cbPlane + static_cast<size_t>(row / 2) * cPitch,
                           crPlane + static_cast<size_t>(row / 2) * cPitch, pairs);
  }
}

}  // namespace

CodecStatus ConvertPacked422ToPlanar420(const uint8_t* src, size_t srcBytes, size_t srcStep,
                                        PackedYuvOrder order, CPlanarPicture& dst) {
  if (!src || !dst.IsAllocated()) return CodecStatus::InvalidArgument;
  const int width = dst.Width();
  const int height = dst.Height();
  if (width % 2 != 0) return CodecStatus::InvalidArgument;
  const size_t rowBytes = static_cast<size_t>(width) * 2;
  if (srcStep < rowBytes) return CodecStatus::InvalidArgument;
  // Every row read must lie inside the caller's bytes.
  const size_t lastRow = static_cast<size_t>(height - 1);
  if (lastRow > (std::numeric_limits<size_t>::max() - rowBytes) / srcStep) return CodecStatus::InvalidArgument;
  if (srcBytes < lastRow * srcStep + rowBytes) return CodecStatus::InvalidArgument;

  if (order == PackedYuvOrder::Uyvy) {
    ConvertRows<PackedYuvOrder::Uyvy>(src, srcStep, height, width / 2, dst);
  } else {
    ConvertRows<PackedYuvOrder::Yuy2>(src, srcStep, height, width / 2, dst);
  }
  return CodecStatus::Ok;
}

CodecStatus ConvertPlanar420ToBgr24(const CPlanarPicture& src, uint8_t* dst, size_t dstBytes, size_t dstStep) {
  if (!dst || !src.IsAllocated()) return CodecStatus::InvalidArgument;
  const int width = src.Width();
  const int height = src.Height();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  if (dstStep < rowBytes) return CodecStatus::InvalidArgument;
  const size_t lastRow = static_cast<size_t>(height - 1);
  if (lastRow > (std::numeric_limits<size_t>::max() - rowBytes) / dstStep) return CodecStatus::InvalidArgument;
  if (dstBytes < lastRow * dstStep + rowBytes) return CodecStatus::OutputTooSmall;

  const size_t yPitch = static_cast<size_t>(src.Pitch(0));
  const size_t cPitch = static_cast<size_t>(src.Pitch(1));
  for (int row = 0; row < height; ++row) {
    const uint8_t* y = src.Plane(0) + static_cast<size_t>(row) * yPitch;
    const uint8_t* cb = src.Plane(1) + static_cast<size_t>(row / 2) * cPitch;
    const uint8_t* cr = src.Plane(2) + static_cast<size_t>(row / 2) * cPitch;
    uint8_t* out = dst + static_cast<size_t>(row) * dstStep;
    for (int x = 0; x < width; ++x) {
      // BT.601, studio range, 8-bit fixed point.
      const int c = 298 * (y[x] - 16) + 128;
      const int d = cb[x / 2] - 128;
      const int e = cr[x / 2] - 128;
      out[3 * x + 0] = Clip((c + 516 * d) >> 8);
      out[3 * x + 1] = Clip((c - 100 * d - 208 * e) >> 8);
      out[3 * x + 2] = Clip((c + 409 * e) >> 8);
    }
  }
  return CodecStatus::Ok;
}

}  // namespace vlx::codec
