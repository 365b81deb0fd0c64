// A pixel store: what a bitmap, a window's back buffer and a screen's shared
// image are made of. Open to the screens, which make back buffers of their
// own (memory the display shares) and read the ones they present.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "win/gdi.h"

namespace vlx::gdi {

struct TraceLog {
  std::mutex lock;
  bool on = false;
  std::vector<TextRecord> records;
};

struct Surface {
  Surface(int w, int h, int d);
  // Over an image whose pixels are kept elsewhere (ARGB32); takes it.
  Surface(cairo_surface_t* image, int d);
  ~Surface();
  int width, height, depth;
  cairo_surface_t* surface;
  uint32_t* Row(int y) const {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) + static_cast<size_t>(y) * stride);
  }
  int stride;
  TraceLog trace;
};

// Refuses sizes past 16384 a side or 256 MiB (ERROR_NOT_ENOUGH_MEMORY);
// 0 x 0 gives 1 x 1 at depth 1.
std::shared_ptr<Surface> NewSurface(int width, int height, int depth);

}  // namespace vlx::gdi
