// Pictures of what the windows show: the whole screen (the offscreen
// screen's picture), one window as it stands in its back buffer, and the
// shown top-levels in the box that holds them (the desktop bus's "snap").
#include <string>

#include "../backend/compose.h"
#include "user_internal.h"
#include "vlx/ui_testing.h"

namespace vlx::user {

namespace {

HBITMAP ToBitmap(std::shared_ptr<vlx::gdi::Surface> s) {
  return vlx::gdi::InsertObject(std::make_shared<vlx::gdi::Bitmap>(std::move(s)));
}

// A layer per shown top-level, bottom first, each at its place less origin;
// the shapes go with *shapes (the caller destroys them).
std::vector<vlx::ui::Layer> ShownLayers(POINT origin, std::vector<cairo_region_t*>* shapes) {
  std::vector<vlx::ui::Layer> layers;
  auto& tops = TopLevels();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    Window* w = *it;
    if (!(w->style & WS_VISIBLE)) continue;
    EnsureBuffer(w);
    if (!w->buffer) continue;
    cairo_region_t* shape = TopLevelShape(w);
    shapes->push_back(shape);
    layers.push_back(vlx::ui::Layer{w->buffer->surface, POINT{w->rect.left - origin.x, w->rect.top - origin.y}, shape});
  }
  return layers;
}

void DestroyAll(std::vector<cairo_region_t*>& shapes) {
  for (cairo_region_t* g : shapes)
    if (g) cairo_region_destroy(g);
}

}  // namespace

bool ComposeShown(cairo_surface_t** out, std::string* error) {
  std::vector<HWND> tops;
  for (Window* w : TopLevels())
    if (w->style & WS_VISIBLE) tops.push_back(w->handle);
  for (HWND h : tops) UpdateWindow(h);
  RECT box{};
  for (Window* w : TopLevels()) {
    if (!(w->style & WS_VISIBLE)) continue;
    EnsureBuffer(w);
    if (w->buffer) UnionRect(&box, &box, &w->rect);
  }
  if (IsRectEmpty(&box)) {
    *error = "no visible window";
    return false;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.right - box.left, box.bottom - box.top);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    *error = "no memory for the picture";
    return false;
  }
  vlx::ui::Fill(s, 0);
  std::vector<cairo_region_t*> shapes;
  vlx::ui::Compose(s, ShownLayers(POINT{box.left, box.top}, &shapes), 0xFF000000u);
  DestroyAll(shapes);
  *out = s;
  return true;
}

}  // namespace vlx::user

using namespace vlx::user;

HBITMAP vlx::ui::SnapshotScreen() {
  const SIZE sz = ScreenSize();
  auto s = vlx::gdi::NewSurface(sz.cx, sz.cy, 32);
  if (!s) return nullptr;
  vlx::ui::Fill(s->surface, vlx::gdi::ToPixel(GetSysColor(COLOR_BACKGROUND)));
  std::vector<cairo_region_t*> shapes;
  vlx::ui::Compose(s->surface, ShownLayers(POINT{0, 0}, &shapes));
  DestroyAll(shapes);
  return ToBitmap(std::move(s));
}

HBITMAP vlx::ui::SnapshotWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  Window* top = Root(w);
  EnsureBuffer(top);
  const POINT o = WindowOrigin(w);
  auto s = vlx::gdi::NewSurface(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top, 32);
  if (!s || !top->buffer) return nullptr;
  vlx::ui::Compose(s->surface, {vlx::ui::Layer{top->buffer->surface, POINT{top->rect.left - o.x, top->rect.top - o.y}}});
  return ToBitmap(std::move(s));
}
