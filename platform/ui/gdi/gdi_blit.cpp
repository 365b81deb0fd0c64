// Raster operations, stretching, masks, colour keys and alpha blending, in
// our own loops over the pixels (cairo has no raster operations).
#include <algorithm>
#include <cmath>

#include "gdi_internal.h"

namespace vlx::gdi {
namespace {

// Pixels are stored row by row, w * h entries. At does no bounds check, so callers must keep 0 <=
// x < w and 0 <= y < h.
struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xAARRGGBB
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// The source rectangle (surface units of src) as colours for dst: a 1-bit
// source gives its 0 bits dst's text colour and its 1 bits dst's background
// colour; a colour source into a 1-bit target gives white where it equals
// src's background colour. Pixels outside the source are black.
Image ReadSource(const Dc& src, int sx, int sy, int sw, int sh, const Dc& dst, bool keepAlpha) {
  Image img;
  img.w = sw;
  img.h = sh;
  img.px.assign(static_cast<size_t>(sw) * sh, 0xFF000000u);
  const Surface& s = *src.surf;
  cairo_surface_flush(s.surface);
  // Colours are converted only between a 1-bit and a colour surface; copies between surfaces of
  // the same kind pass through unchanged.
  const bool monoToColour = s.depth == 1 && dst.surf->depth != 1;
  const bool colourToMono = s.depth != 1 && dst.surf->depth == 1;
  // The source background is masked to RGB so that alpha never affects the colour-to-mono
  // comparison.
  const uint32_t fg = ToPixel(dst.st.text), bg = ToPixel(dst.st.bk), srcBk = ToPixel(src.st.bk) & 0xFFFFFF;
  for (int y = 0; y < sh; ++y) {
    int yy = sy + y;
    if (yy < 0 || yy >= s.height) continue;
    const uint32_t* row = s.Row(yy);
    for (int x = 0; x < sw; ++x) {
      int xx = sx + x;
      if (xx < 0 || xx >= s.width) continue;
      uint32_t p = row[xx];
      // In a 1-bit surface, any nonzero RGB value is read as a 1 bit.
      if (monoToColour) p = (p & 0xFFFFFF) ? bg : fg;
      else if (colourToMono) p = (p & 0xFFFFFF) == srcBk ? 0xFFFFFFFFu : 0xFF000000u;
      else if (!keepAlpha || s.depth != 32) p |= 0xFF000000u;
      img.px[static_cast<size_t>(y) * sw + x] = p;
    }
  }
  return img;
}

uint32_t Lerp(uint32_t a, uint32_t b, double t) {
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    r |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
  }
  return r;
}

// Nearest pixels, or (smooth) the average of bilinear samples over each
// target pixel's footprint. flipX/flipY mirror the result.
Image Stretch(const Image& in, int w, int h, bool smooth, bool flipX, bool flipY) {
  Image out;
  out.w = w;
  out.h = h;
  out.px.resize(static_cast<size_t>(w) * h);
  if (in.w == 0 || in.h == 0) return out;
  // fx and fy are source pixels per target pixel; shrinking 100 pixels to 40 gives 2.5.
  const double fx = static_cast<double>(in.w) / w, fy = static_cast<double>(in.h) / h;
  auto bilinear = [&](double x, double y) {
    // Subtracting half a pixel makes the coordinates address pixel centres. Clamping to the edge
    // pixels keeps x1 and y1 inside the image.
    x = std::clamp(x - 0.5, 0.0, in.w - 1.0);
    y = std::clamp(y - 0.5, 0.0, in.h - 1.0);
    int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    int x1 = std::min(x0 + 1, in.w - 1), y1 = std::min(y0 + 1, in.h - 1);
    uint32_t top = Lerp(in.At(x0, y0), in.At(x1, y0), x - x0);
    uint32_t bottom = Lerp(in.At(x0, y1), in.At(x1, y1), x - x0);
    return Lerp(top, bottom, y - y0);
  };
  // Smooth mode takes ceil(scale) samples per axis, capped at 8: a scale of 2.5 gives 3 x 3 = 9
  // averaged samples. Enlarging gives a scale below 1 and so a single sample.
  const int nx = smooth ? std::clamp(static_cast<int>(std::ceil(fx)), 1, 8) : 1;
  const int ny = smooth ? std::clamp(static_cast<int>(std::ceil(fy)), 1, 8) : 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      if (!smooth) {
        // Nearest mode takes the source pixel under the target pixel's centre: x = 0 with fx = 2.5
        // maps to 1.25, which is pixel 1. The min keeps rounding from stepping past the last
        // pixel.
        int ix = std::min(static_cast<int>((x + 0.5) * fx), in.w - 1);
        int iy = std::min(static_cast<int>((y + 0.5) * fy), in.h - 1);
        v = in.At(ix, iy);
      } else {
        double sum[4] = {};
        for (int j = 0; j < ny; ++j)
          for (int i = 0; i < nx; ++i) {
            // The sub-sample points sit at evenly spaced centres across the target pixel's
            // footprint in the source.
            uint32_t p = bilinear((x + (i + 0.5) / nx) * fx, (y + (j + 0.5) / ny) * fy);
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
          }
        v = 0;
        for (int c = 0; c < 4; ++c) v |= static_cast<uint32_t>(std::lround(sum[c] / (nx * ny))) << (8 * c);
      }
      // Mirroring is applied when the pixel is written, so the sampling is the same for every
      // orientation.
      out.px[static_cast<size_t>(flipY ? h - 1 - y : y) * w + (flipX ? w - 1 - x : x)] = v;
    }
  return out;
}

// Calls f(x, y, i, j, pixel&) for each target pixel (x, y) of the rectangle
// (surface units) inside the clip; (i, j) is its place in the rectangle.
template <class F>
void ForTarget(Dc& dc, int x, int y, int w, int h, F f) {
  cairo_rectangle_int_t rect{x, y, w, h};
  cairo_region_t* rgn = cairo_region_create_rectangle(&rect);
  cairo_region_t* clip = dc.EffectiveClip();
  // Only pixels inside both the rectangle and the DC's clip are visited. EffectiveClip returns a
  // new region, so it is destroyed once it has been used.
  cairo_region_intersect(rgn, clip);
  cairo_region_destroy(clip);
  // The surface is flushed before its pixels are touched directly and marked dirty afterwards, so
  // cairo's own drawing and these loops see each other's changes.
  cairo_surface_flush(dc.surf->surface);
  int n = cairo_region_num_rectangles(rgn);
  for (int k = 0; k < n; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rgn, k, &r);
    for (int yy = r.y; yy < r.y + r.height; ++yy) {
      uint32_t* row = dc.surf->Row(yy);
      // f gets the surface coordinates, which brushes need, and the offset inside the rectangle,
      // which indexes the source image and the mask.
      for (int xx = r.x; xx < r.x + r.width; ++xx) f(xx, yy, xx - x, yy - y, row[xx]);
    }
  }
  cairo_surface_mark_dirty(dc.surf->surface);
  cairo_region_destroy(rgn);
}

// Every stored pixel is made opaque, and on a 1-bit target its colour is reduced through Mono.
uint32_t Store(const Dc& dc, uint32_t v) {
  v |= 0xFF000000u;
  return dc.Mono() ? ToPixel(vlx::gdi::Mono(ToColour(v))) : v;
}

// A ROP3 code is a truth table indexed by P<<2 | S<<1 | D. The bits where S = 1 are shifted onto
// the bits where S = 0; if they differ, the result depends on the source. SRCCOPY 0xCC gives 0x33
// against 0x00, so it uses the source; PATCOPY 0xF0 gives 0x30 against 0x30, so it does not.
// UsesPattern does the same with P.
bool UsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }
bool UsesPattern(uint8_t code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }

struct Rect {
  int x, y, w, h;
  bool flipX = false, flipY = false;
};

// A negative extent means a mirrored rectangle: x = 10, w = -4 becomes x = 6, w = 4 with flipX
// set.
Rect Normalise(int x, int y, int w, int h) {
  Rect r{x, y, w, h};
  if (r.w < 0) {
    r.x += r.w;
    r.w = -r.w;
    r.flipX = true;
  }
  if (r.h < 0) {
    r.y += r.h;
    r.h = -r.h;
    r.flipY = true;
  }
  return r;
}

// The general blit: an optional 1-bit mask chooses between two ROP3 codes.
BOOL Blit(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, uint8_t fore,
          uint8_t back, HBITMAP hmask, int mx, int my) {
  auto dst = LookupDc(hdst);
  if (!dst) return FALSE;
  // The source DC is looked up only when one of the codes reads it, so PatBlt can pass a null
  // source.
  const bool needSource = UsesSource(fore) || UsesSource(back);
  std::shared_ptr<Dc> src;
  if (needSource) {
    src = LookupDc(hsrc);
    if (!src) return FALSE;
  }
  std::shared_ptr<Bitmap> mask;
  if (hmask) {
    mask = Lookup<Bitmap>(hmask);
    if (!mask) return FALSE;
    if (mask->surf->depth != 1) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  Rect d = Normalise(dst->Dx(x), dst->Dy(y), w, h);
  // A zero-sized target draws nothing and still succeeds.
  if (d.w == 0 || d.h == 0) return TRUE;
  Image s;
  if (needSource) {
    Rect sr = Normalise(src->Dx(sx), src->Dy(sy), sw, sh);
    if (sr.w == 0 || sr.h == 0) return TRUE;
    s = ReadSource(*src, sr.x, sr.y, sr.w, sr.h, *dst, false);
    // The source is resampled when the sizes differ or when only one of the two rectangles is
    // mirrored. If both are mirrored, the orientations cancel and no flip is applied.
    if (sr.w != d.w || sr.h != d.h || sr.flipX != d.flipX || sr.flipY != d.flipY)
      s = Stretch(s, d.w, d.h, dst->st.stretchMode == HALFTONE, sr.flipX != d.flipX, sr.flipY != d.flipY);
  }
  // Pattern pixels are 0 unless a code reads the pattern and a brush is selected.
  const bool pattern = (UsesPattern(fore) || UsesPattern(back)) && dst->st.brush;
  if (mask) cairo_surface_flush(mask->surf->surface);
  ForTarget(*dst, d.x, d.y, d.w, d.h, [&](int px, int py, int i, int j, uint32_t& out) {
    uint8_t code = fore;
    if (mask) {
      int mxx = mx + i, myy = my + j;
      // A mask pixel outside the mask bitmap counts as a 0 bit and picks the back code; any
      // nonzero RGB picks the fore code.
      bool bit = mxx >= 0 && myy >= 0 && mxx < mask->surf->width && myy < mask->surf->height &&
                 (mask->surf->Row(myy)[mxx] & 0xFFFFFF) != 0;
      code = bit ? fore : back;
    }
    uint32_t p = pattern ? BrushPixel(*dst, *dst->st.brush, px, py) : 0;
    uint32_t sv = needSource ? s.At(i, j) : 0;
    // Rop3 combines the pattern, the source and the pixel already in the target, and Store makes
    // the result fit the target's depth.
    out = Store(*dst, Rop3(code, p, sv, out));
  });
  return TRUE;
}

}  // namespace
}  // namespace vlx::gdi

using namespace vlx::gdi;

BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) {
  // Bits 16-23 of the raster operation are taken as the ROP3 code.
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  if (UsesSource(code)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dc, x, y, w, h, nullptr, 0, 0, w, h, code, code, nullptr, 0, 0);
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  return Blit(dst, x, y, w, h, src, sx, sy, w, h, code, code, nullptr, 0, 0);
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  return Blit(dst, x, y, w, h, src, sx, sy, sw, sh, code, code, nullptr, 0, 0);
}

BOOL MaskBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my,
             DWORD rop4) {
  // The fore code comes from bits 16-23 and the back code from bits 24-31. Without a mask, only
  // the fore code applies.
  uint8_t fore = static_cast<uint8_t>(rop4 >> 16), back = static_cast<uint8_t>(rop4 >> 24);
  if (!mask) back = fore;
  return Blit(dst, x, y, w, h, src, sx, sy, w, h, fore, back, mask, mx, my);
}

// Copies every source pixel whose RGB differs from the key and leaves key-coloured pixels
// untouched. The key is compared after ReadSource's conversion, and sizes must be positive, so
// mirroring is not possible here.
BOOL TransparentBlt(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, UINT key) {
  auto dst = LookupDc(hdst);
  auto src = dst ? LookupDc(hsrc) : nullptr;
  if (!dst || !src) return FALSE;
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int dx = dst->Dx(x), dy = dst->Dy(y);
  Image s = ReadSource(*src, src->Dx(sx), src->Dy(sy), sw, sh, *dst, false);
  // Resizing always uses nearest pixels here, whatever the DC's stretch mode.
  if (sw != w || sh != h) s = Stretch(s, w, h, false, false, false);
  const uint32_t k = ToPixel(key) & 0xFFFFFF;
  ForTarget(*dst, dx, dy, w, h, [&](int, int, int i, int j, uint32_t& out) {
    uint32_t v = s.At(i, j);
    if ((v & 0xFFFFFF) != k) out = Store(*dst, v);
  });
  return TRUE;
}

BOOL AlphaBlend(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, BLENDFUNCTION bf) {
  auto dst = LookupDc(hdst);
  auto src = dst ? LookupDc(hsrc) : nullptr;
  if (!dst || !src) return FALSE;
  if (w < 0 || h < 0 || sw < 0 || sh < 0 || bf.BlendOp != AC_SRC_OVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return TRUE;
  // Per-pixel alpha needs both AC_SRC_ALPHA and a 32-bit source; otherwise sa is 1 and only the
  // constant alpha blends.
  const bool perPixel = (bf.AlphaFormat & AC_SRC_ALPHA) && src->surf->depth == 32;
  Image s = ReadSource(*src, src->Dx(sx), src->Dy(sy), sw, sh, *dst, perPixel);
  if (sw != w || sh != h) s = Stretch(s, w, h, false, false, false);
  const double ca = bf.SourceConstantAlpha / 255.0;
  ForTarget(*dst, dst->Dx(x), dst->Dy(y), w, h, [&](int, int, int i, int j, uint32_t& out) {
    uint32_t v = s.At(i, j);
    // Source colours are premultiplied by their alpha.
    double sa = perPixel ? ((v >> 24) & 0xFF) / 255.0 : 1.0;
    uint32_t r = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      double sc = (v >> shift) & 0xFF, dc = (out >> shift) & 0xFF;
      // With sc = 200, dc = 100, sa = 1 and ca = 0.5, the result is 100 + 50 = 150. The output
      // alpha stays opaque.
      double c = sc * ca + dc * (1.0 - sa * ca);
      r |= static_cast<uint32_t>(std::clamp(std::lround(c), 0L, 255L)) << shift;
    }
    out = Store(*dst, r);
  });
  return TRUE;
}
