// Pixel probes over a snapshot or a PNG file: colours are compared
// unpremultiplied and within a tolerance.
#include "vlxtest/image.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vlxtest {

namespace {

// Turns one premultiplied 0xAARRGGBB pixel into straight colour, rounding to nearest and clamping
// each channel at 255; alpha 0 gives 0 and alpha 255 is returned as is. Example: 0x80402000 has
// a=128, so red (64*255+64)/128 = 128 and green (32*255+64)/128 = 64, giving 0x80804000.
uint32_t Unpremultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 0 || a == 255) return a == 0 ? 0 : p;
  uint32_t r = 0;
  for (int s = 0; s < 24; s += 8) r |= std::min<uint32_t>(255, (((p >> s) & 0xFF) * 255 + a / 2) / a) << s;
  return r | (a << 24);
}

}  // namespace

// Each RGB channel must be within tolerance on its own; tolerance 0 means an exact RGB match, and
// alpha is not compared.
bool Near(COLORREF a, COLORREF b, int tolerance) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// The pixels are taken as premultiplied and converted in place, so px_ holds straight colour;
// their count is expected to be width*height.
Image::Image(int width, int height, std::vector<uint32_t> pixels)
    : width_(width), height_(height), px_(std::move(pixels)) {
  for (uint32_t& p : px_) p = Unpremultiply(p);
}

Image Image::Snapshot(HGDIOBJ bitmapOrDc) {
  // For a memory DC the bitmap selected into it is read; any other handle is passed on as a
  // bitmap, and a failed read throws.
  HBITMAP bitmap = GetObjectType(bitmapOrDc) == OBJ_MEMDC ? GetCurrentObject(bitmapOrDc, OBJ_BITMAP) : bitmapOrDc;
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  if (!vlx::gdi::ReadBitmapPixels(bitmap, &w, &h, &px)) throw std::runtime_error("not a bitmap");
  return Image(w, h, std::move(px));
}

Image Image::FromPng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // Cairo returns an error surface rather than null, so it is destroyed here before throwing.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw std::runtime_error("cannot read " + path);
  }
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  // Formats other than ARGB32 carry no alpha in the top byte, so those pixels are forced opaque
  // below; ARGB32 data is premultiplied, which the constructor undoes.
  bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Rows may be padded, so each row starts at y*stride bytes rather than y*w pixels.
    auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = alpha ? row[x] : (row[x] | 0xFF000000u);
  }
  cairo_surface_destroy(s);
  return Image(w, h, std::move(px));
}

COLORREF Image::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  uint32_t p = px_[static_cast<size_t>(y) * width_ + x];
  // Alpha is dropped here; use AlphaAt for it.
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

int Image::AlphaAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
  return static_cast<int>(px_[static_cast<size_t>(y) * width_ + x] >> 24);
}

template <class F>
void Image::Each(const RECT& r, F f) const {
  // The rectangle is clipped to the image, so an empty or fully outside rectangle visits no pixel.
  for (int y = std::max<int>(0, r.top); y < std::min<int>(height_, r.bottom); ++y)
    for (int x = std::max<int>(0, r.left); x < std::min<int>(width_, r.right); ++x) f(x, y, At(x, y));
}

int Image::Count(const RECT& r, COLORREF colour, int tolerance) const {
  int n = 0;
  Each(r, [&](int, int, COLORREF c) { n += Near(c, colour, tolerance); });
  return n;
}

bool Image::Mostly(const RECT& r, COLORREF colour, int tolerance, double fraction) const {
  int total = 0;
  Each(r, [&](int, int, COLORREF) { ++total; });
  // An empty clipped region is false, not vacuously true. Example: 100 pixels with fraction 0.9
  // need 90 matches.
  return total > 0 && Count(r, colour, tolerance) >= fraction * total;
}

bool Image::Has(const RECT& r, COLORREF colour, int tolerance, int minPixels) const {
  return Count(r, colour, tolerance) >= minPixels;
}

bool Image::InkIn(const RECT& r, COLORREF background) const {
  bool ink = false;
  // Exact comparison with no tolerance, so anti-aliased edges count as ink.
  Each(r, [&](int, int, COLORREF c) { ink |= c != background; });
  return ink;
}

bool Image::Uniform(const RECT& r, COLORREF colour) const {
  int total = 0;
  Each(r, [&](int, int, COLORREF) { ++total; });
  return total > 0 && Count(r, colour, 0) == total;
}

RECT Image::InkBox(const RECT& r, COLORREF background) const {
  RECT box{0, 0, 0, 0};
  bool any = false;
  Each(r, [&](int x, int y, COLORREF c) {
    if (c == background) return;
    // The first ink pixel seeds the box, so the initial {0,0,0,0} never stretches it to the
    // origin; with no ink that empty rectangle is returned.
    if (!any) box = {x, y, x + 1, y + 1};
    any = true;
    box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
           std::max<LONG>(box.bottom, y + 1)};
  });
  return box;
}

int Image::Between(const RECT& r, COLORREF a, COLORREF b, int tolerance) const {
  int n = 0;
  Each(r, [&](int, int, COLORREF c) { n += !Near(c, a, tolerance) && !Near(c, b, tolerance); });
  return n;
}

std::string Image::Save(const std::string& name) const {
  const char* dir = std::getenv("VLX_SCREENSHOT_DIR");
  // An empty VLX_SCREENSHOT_DIR is treated as unset.
  std::filesystem::path folder = dir && *dir ? dir : ".";
  std::filesystem::create_directories(folder);
  std::string path = (folder / name).string();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  cairo_surface_flush(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width_; ++x) {
      uint32_t p = px_[static_cast<size_t>(y) * width_ + x];
      uint32_t a = p >> 24;
      uint32_t q = a << 24;
      // Premultiplies again for cairo, rounding to nearest. Example: a=128, red 255 gives
      // (255*128+127)/255 = 128.
      for (int sh = 0; sh < 24; sh += 8) q |= ((((p >> sh) & 0xFF) * a + 127) / 255) << sh;
      row[x] = q;
    }
  }
  // Marks the surface dirty after the direct writes to its data, before cairo writes the PNG.
  cairo_surface_mark_dirty(s);
  cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace vlxtest
