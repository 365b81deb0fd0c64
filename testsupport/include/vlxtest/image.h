// Pixel probes for drawing tests: an image over a snapshot of a bitmap (or a
// DC's selected bitmap) or a PNG file, asked about named regions. Tests check
// shapes and colours with these, never against golden images.
#pragma once

#include <string>
#include <vector>

#include "win/gdi.h"

namespace vlxtest {

class Image {
 public:
  Image() = default;
  Image(int width, int height, std::vector<uint32_t> pixels);
  // A bitmap, or the bitmap selected into a DC.
  static Image Snapshot(HGDIOBJ bitmapOrDc);
  static Image FromPng(const std::string& path);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The colour at (x, y); CLR_INVALID outside the image.
  COLORREF At(int x, int y) const;
  // Alpha at (x, y) (255 for bitmaps without their own alpha).
  int AlphaAt(int x, int y) const;

  // Pixels of r (clipped to the image) within tolerance of colour (largest
  // difference of one channel).
  int Count(const RECT& r, COLORREF colour, int tolerance = 0) const;
  // At least fraction of the pixels of r are colour (within tolerance).
  bool Mostly(const RECT& r, COLORREF colour, int tolerance, double fraction) const;
  // At least minPixels pixels of r are colour (within tolerance).
  bool Has(const RECT& r, COLORREF colour, int tolerance, int minPixels) const;
  // Some pixel of r differs from background.
  bool InkIn(const RECT& r, COLORREF background) const;
  // Every pixel of r is exactly colour.
  bool Uniform(const RECT& r, COLORREF colour) const;
  // The smallest rectangle holding every pixel of r that differs from
  // background (empty when there is none).
  RECT InkBox(const RECT& r, COLORREF background) const;
  // Pixels of r that are neither a nor b (within tolerance): the
  // intermediate colours of anti-aliasing or smoothing.
  int Between(const RECT& r, COLORREF a, COLORREF b, int tolerance = 0) const;

  // Writes <name> (a .png) into VLX_SCREENSHOT_DIR (created when missing; the
  // current folder without it) and returns the path.
  std::string Save(const std::string& name) const;

 private:
  template <class F>
  void Each(const RECT& r, F f) const;
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> px_;  // 0xAARRGGBB, not premultiplied
};

// Whether two colours differ by at most tolerance in each channel.
bool Near(COLORREF a, COLORREF b, int tolerance);

}  // namespace vlxtest
