// Pictures: top-levels' back buffers laid on one picture, bottom to top,
// each through its shape. Serves the offscreen screen, screenshots of a
// window, the desktop bus's "snap" and the display screens alike; it copies
// whole rows of the rectangles a shape is made of.
#pragma once

#include <cairo.h>

#include <vector>

#include "win/user.h"

namespace vlx::ui {

// One picture to lay: a 32-bit image, where its top-left lands on the
// target, and the part of it shown (its own coordinates; null: all).
struct Layer {
  cairo_surface_t* pixels = nullptr;
  POINT at{};
  const cairo_region_t* shape = nullptr;
};

// Lays the layers on the 32-bit image `to`, first to last, clipped to it;
// `setBits` are set in every pixel copied (0xFF000000 makes them opaque).
void Compose(cairo_surface_t* to, const std::vector<Layer>& layers, uint32_t setBits = 0);

// Fills the whole image with one pixel value.
void Fill(cairo_surface_t* to, uint32_t pixel);

}  // namespace vlx::ui
