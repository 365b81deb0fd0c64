// Pictures laid row by row through the rectangles of their shapes.
#include "compose.h"

#include <algorithm>
#include <cstring>

namespace vlx::ui {

namespace {

uint32_t* Row(cairo_surface_t* s, int y) {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                     static_cast<size_t>(y) * static_cast<size_t>(cairo_image_surface_get_stride(s)));
}

// The part of the layer that lands on the target, in target units.
cairo_region_t* Footprint(const Layer& l, int toWidth, int toHeight) {
  const cairo_rectangle_int_t own{0, 0, cairo_image_surface_get_width(l.pixels),
                                  cairo_image_surface_get_height(l.pixels)};
  cairo_region_t* g = l.shape ? cairo_region_copy(l.shape) : cairo_region_create_rectangle(&own);
  cairo_region_intersect_rectangle(g, &own);
  cairo_region_translate(g, l.at.x, l.at.y);
  const cairo_rectangle_int_t target{0, 0, toWidth, toHeight};
  cairo_region_intersect_rectangle(g, &target);
  return g;
}

}  // namespace

void Compose(cairo_surface_t* to, const std::vector<Layer>& layers, uint32_t setBits) {
  const int width = cairo_image_surface_get_width(to), height = cairo_image_surface_get_height(to);
  cairo_surface_flush(to);
  for (const Layer& l : layers) {
    if (!l.pixels) continue;
    cairo_surface_flush(l.pixels);
    cairo_region_t* g = Footprint(l, width, height);
    for (int i = 0; i < cairo_region_num_rectangles(g); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(g, i, &r);
      for (int y = r.y; y < r.y + r.height; ++y) {
        const uint32_t* from = Row(l.pixels, y - l.at.y) + (r.x - l.at.x);
        uint32_t* into = Row(to, y) + r.x;
        if (!setBits) {
          std::memcpy(into, from, static_cast<size_t>(r.width) * 4);
        } else {
          for (int x = 0; x < r.width; ++x) into[x] = from[x] | setBits;
        }
      }
    }
    cairo_region_destroy(g);
  }
  cairo_surface_mark_dirty(to);
}

void Fill(cairo_surface_t* to, uint32_t pixel) {
  cairo_surface_flush(to);
  const int width = cairo_image_surface_get_width(to), height = cairo_image_surface_get_height(to);
  for (int y = 0; y < height; ++y) std::fill_n(Row(to, y), width, pixel);
  cairo_surface_mark_dirty(to);
}

}  // namespace vlx::ui
