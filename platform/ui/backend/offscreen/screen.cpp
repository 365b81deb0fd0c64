// The offscreen backend: a virtual screen composed from the top-levels'
// back buffers, bottom to top, through their window regions.
#include <cstdio>
#include <cstdlib>

#include "../../user/user_internal.h"
#include "../backend.h"
#include "vlx/ui_testing.h"

namespace vlx::ui {

namespace {

SIZE VirtualSize() {
  static const SIZE size = [] {
    SIZE s{1280, 1024};
    if (const char* e = std::getenv("VLX_UI_SCREEN")) {
      int w = 0, h = 0;
      if (std::sscanf(e, "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 && w <= 16384 && h <= 16384) s = SIZE{w, h};
    }
    return s;
  }();
  return size;
}

class Offscreen final : public Backend {
 public:
  // The screen is composed when asked for; nothing to do here.
  void Present(HWND, const cairo_region_t*) override {}
  void Changed(HWND) override {}
  SIZE Screen() override { return VirtualSize(); }
  RECT WorkArea() override { return RECT{0, 0, VirtualSize().cx, VirtualSize().cy}; }
  // Kept for ScreenCursor, so tests see what a display would show.
  void SetCursorShape(CursorShape shape) override { cursor = shape; }
  CursorShape cursor = CursorShape::Arrow;
};

Offscreen& TheOffscreen() {
  static Offscreen* b = new Offscreen;
  return *b;
}

// Copies the window's buffer into the surface at (x, y) through its region.
void Blend(vlx::gdi::Surface& to, const vlx::user::Window& w, int x, int y) {
  if (!w.buffer) return;
  const vlx::gdi::Surface& from = *w.buffer;
  cairo_surface_flush(from.surface);
  cairo_surface_flush(to.surface);
  for (int sy = 0; sy < from.height; ++sy) {
    const int ty = y + sy;
    if (ty < 0 || ty >= to.height) continue;
    for (int sx = 0; sx < from.width; ++sx) {
      const int tx = x + sx;
      if (tx < 0 || tx >= to.width) continue;
      if (w.windowRgn && !PtInRegion(w.windowRgn, sx, sy)) continue;
      to.Row(ty)[tx] = from.Row(sy)[sx];
    }
  }
  cairo_surface_mark_dirty(to.surface);
}

HBITMAP ToBitmap(std::shared_ptr<vlx::gdi::Surface> s) {
  return vlx::gdi::InsertObject(std::make_shared<vlx::gdi::Bitmap>(std::move(s)));
}

}  // namespace

Backend* MakeOffscreen() { return &TheOffscreen(); }

CursorShape ScreenCursor() { return TheOffscreen().cursor; }

HBITMAP SnapshotScreen() {
  const SIZE sz = ScreenSize();
  auto s = vlx::gdi::NewSurface(sz.cx, sz.cy, 32);
  if (!s) return nullptr;
  const uint32_t desk = vlx::gdi::ToPixel(GetSysColor(COLOR_BACKGROUND));
  for (int y = 0; y < s->height; ++y) std::fill(s->Row(y), s->Row(y) + s->width, desk);
  cairo_surface_mark_dirty(s->surface);
  auto& tops = vlx::user::TopLevels();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    vlx::user::Window* w = *it;
    if (!(w->style & WS_VISIBLE)) continue;
    vlx::user::EnsureBuffer(w);
    Blend(*s, *w, w->rect.left, w->rect.top);
  }
  return ToBitmap(std::move(s));
}

HBITMAP SnapshotWindow(HWND hwnd) {
  vlx::user::Window* w = vlx::user::Find(hwnd);
  if (!w) return nullptr;
  vlx::user::Window* top = vlx::user::Root(w);
  vlx::user::EnsureBuffer(top);
  const POINT o = vlx::user::WindowOrigin(w);
  const int wd = w->rect.right - w->rect.left, ht = w->rect.bottom - w->rect.top;
  auto s = vlx::gdi::NewSurface(wd, ht, 32);
  if (!s || !top->buffer) return nullptr;
  cairo_surface_flush(top->buffer->surface);
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < wd; ++x) {
      const int bx = o.x - top->rect.left + x, by = o.y - top->rect.top + y;
      if (bx >= 0 && by >= 0 && bx < top->buffer->width && by < top->buffer->height)
        s->Row(y)[x] = top->buffer->Row(by)[bx];
    }
  cairo_surface_mark_dirty(s->surface);
  return ToBitmap(std::move(s));
}

}  // namespace vlx::ui
