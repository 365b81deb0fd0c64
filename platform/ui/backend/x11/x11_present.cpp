// Presenting: each top-level's back buffer goes into a pixmap of the
// window's size that is also its background, then to the window, so the
// server repaints exposures by itself while the UI thread is busy. Only the
// damaged rectangles go; rows go as they are when the server's pixels are
// the buffer's 32-bit words (through shared memory when it can, x11_shm.cpp),
// through cairo's conversion otherwise.
#include <cairo-xcb.h>

#include <algorithm>
#include <cstring>

#include "../../gdi/surface.h"
#include "x11.h"

namespace vlx::ui::x11 {

namespace {

// Glyphs of the core cursor font.
uint16_t Glyph(CursorShape s) {
  switch (s) {
    case CursorShape::Wait:
    case CursorShape::AppStarting: return 150;  // watch
    case CursorShape::IBeam: return 152;     // xterm
    case CursorShape::Hand: return 60;       // hand2
    case CursorShape::SizeAll: return 52;    // fleur
    case CursorShape::SizeNS: return 116;    // sb_v_double_arrow
    case CursorShape::SizeWE: return 108;    // sb_h_double_arrow
    case CursorShape::SizeNWSE: return 14;   // bottom_right_corner
    case CursorShape::SizeNESW: return 12;   // bottom_left_corner
    case CursorShape::Cross: return 34;      // crosshair
    case CursorShape::No: return 0;          // X_cursor
    case CursorShape::UpArrow: return 114;   // sb_up_arrow
    // A hidden cursor keeps the arrow on a display.
    case CursorShape::None:
    case CursorShape::Arrow: break;
  }
  return 68;  // left_ptr
}

}  // namespace

bool X11::DirectPutFits() const {
  // The buffer's rows go to the server as they are when its pixels are the
  // same 32-bit words; any other format goes through cairo's conversion.
  const xcb_setup_t* setup = xcb_get_setup(c_);
  bool fits = false;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == screen_->root_depth && f.data->bits_per_pixel == 32)
      fits = screen_->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && visual_ &&
             visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF &&
             __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  return fits;
}

void X11::EnsurePicture(Surface& s, int width, int height) {
  if (s.dead || (s.picture && s.pictureWidth == width && s.pictureHeight == height)) return;
  if (!gc_) {
    gc_ = xcb_generate_id(c_);
    const uint32_t noExposures = 0;
    xcb_create_gc(c_, gc_, s.xid, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  const xcb_pixmap_t now = xcb_generate_id(c_);
  xcb_create_pixmap(c_, screen_->root_depth, now, s.xid, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  if (s.picture) {
    // What was shown stays until the new size is presented.
    xcb_copy_area(c_, s.picture, now, gc_, 0, 0, 0, 0, static_cast<uint16_t>(std::min(width, s.pictureWidth)),
                  static_cast<uint16_t>(std::min(height, s.pictureHeight)));
    xcb_free_pixmap(c_, s.picture);
  }
  s.picture = now;
  s.pictureWidth = width;
  s.pictureHeight = height;
  if (s.pictureShown) xcb_change_window_attributes(c_, s.xid, XCB_CW_BACK_PIXMAP, &s.picture);
  if (s.target) cairo_surface_destroy(s.target);
  s.target = cairo_xcb_surface_create(c_, s.picture, visual_, width, height);
}

void X11::PutRows(xcb_drawable_t to, const vlx::gdi::Surface& buffer, const cairo_region_t* area) {
  const size_t maxBytes = std::min<size_t>(static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4 - 64, 1u << 20);
  std::vector<uint32_t> rows;
  for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    const int band = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<size_t>(r.width) * 4)));
    for (int y = r.y; y < r.y + r.height; y += band) {
      const int h = std::min(band, r.y + r.height - y);
      rows.resize(static_cast<size_t>(r.width) * static_cast<size_t>(h));
      for (int k = 0; k < h; ++k)
        std::memcpy(&rows[static_cast<size_t>(k) * static_cast<size_t>(r.width)], buffer.Row(y + k) + r.x,
                    static_cast<size_t>(r.width) * 4);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, to, gc_, static_cast<uint16_t>(r.width),
                    static_cast<uint16_t>(h), static_cast<int16_t>(r.x), static_cast<int16_t>(y), 0,
                    screen_->root_depth, static_cast<uint32_t>(rows.size() * 4),
                    reinterpret_cast<const uint8_t*>(rows.data()));
    }
  }
}

void X11::Blit(Surface& s, const vlx::gdi::Surface& buffer, const cairo_region_t* damage) {
  if (!s.target || s.dead) return;
  cairo_surface_flush(buffer.surface);
  const cairo_rectangle_int_t all{0, 0, buffer.width, buffer.height};
  cairo_region_t* area = damage ? cairo_region_copy(damage) : cairo_region_create_rectangle(&all);
  cairo_region_intersect_rectangle(area, &all);
  const cairo_rectangle_int_t picture{0, 0, s.pictureWidth, s.pictureHeight};
  cairo_region_intersect_rectangle(area, &picture);
  // Into the picture, then from there to the window.
  if (directPut_) {
    if (!ShmPut(s.picture, buffer, area)) PutRows(s.picture, buffer, area);
  } else {
    cairo_t* cr = cairo_create(s.target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Each rectangle from a part of the buffer of its own: cairo sends only
    // that part to the server.
    for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(area, i, &r);
      cairo_surface_t* part = cairo_surface_create_for_rectangle(buffer.surface, r.x, r.y, r.width, r.height);
      cairo_set_source_surface(cr, part, r.x, r.y);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      cairo_fill(cr);
      cairo_surface_destroy(part);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s.target);
  }
  ShowPicture(s, area);
  cairo_region_destroy(area);
  if (!s.pictureShown) {
    s.pictureShown = true;
    xcb_change_window_attributes(c_, s.xid, XCB_CW_BACK_PIXMAP, &s.picture);
  }
}

void X11::ShowPicture(Surface& s, const cairo_region_t* area) {
  for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    xcb_copy_area(c_, s.picture, s.xid, gc_, static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                  static_cast<int16_t>(r.x), static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
                  static_cast<uint16_t>(r.height));
  }
}

void X11::Present(const ScreenState& state, HWND top, const vlx::gdi::Surface& buffer,
                  const cairo_region_t* damage) {
  if (Lost()) return;
  const TopLevelState* t = state.Find(top);
  if (!t || !t->visible) return;
  Surface& s = Ensure(*t);
  if (s.dead) return;
  TakeMoves(s, *t);
  // A window shown before the thread waited is brought to the screen now;
  // otherwise the last Sync holds, and only pixels go.
  if (!s.mapped || !SameRect(s.rect, t->rect)) {
    SyncOne(s, *t);
    Restack(state);
  }
  Blit(s, buffer, damage);
  xcb_flush(c_);
}

void X11::SetCursorShape(CursorShape shape) {
  if (lost_ || (cursor_ && shape == cursorShape_)) return;
  cursorShape_ = shape;
  const xcb_cursor_t old = cursor_;
  cursor_ = xcb_generate_id(c_);
  const uint16_t g = Glyph(shape);
  xcb_create_glyph_cursor(c_, cursor_, cursorFont_, cursorFont_, g, static_cast<uint16_t>(g + 1), 0, 0, 0, 0xFFFF,
                          0xFFFF, 0xFFFF);
  for (auto& [h, s] : surfaces_)
    if (!s->dead) xcb_change_window_attributes(c_, s->xid, XCB_CW_CURSOR, &cursor_);
  if (grabbed_) xcb_change_active_pointer_grab(c_, cursor_, XCB_CURRENT_TIME,
                                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                   XCB_EVENT_MASK_POINTER_MOTION);
  if (old) xcb_free_cursor(c_, old);
  xcb_flush(c_);
}

}  // namespace vlx::ui::x11
