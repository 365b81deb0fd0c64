// Image resources of modules (bitmaps and icons found in the resource
// tables), PNG decoding, icons and the built-in IDI_* pictures.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "../resources/resources_internal.h"
#include "gdi_internal.h"

namespace vlx::gdi {
namespace {

class Icon : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Icon;
  explicit Icon(std::shared_ptr<Surface> s) : GdiObject(kKind), surf(std::move(s)) {}
  std::shared_ptr<Surface> surf;  // 32-bit with alpha (premultiplied)
};

struct PngReader {
  const unsigned char* data;
  size_t size, pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->size - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<Surface> Scaled(const std::shared_ptr<Surface>& s, int w, int h) {
  if ((w <= 0 || w == s->width) && (h <= 0 || h == s->height)) return s;
  w = w > 0 ? w : s->width;
  h = h > 0 ? h : s->height;
  auto out = NewSurface(w, h, s->depth);
  if (!out) return nullptr;
  cairo_surface_flush(out->surface);
  for (int y = 0; y < h; ++y) std::fill_n(out->Row(y), w, 0u);
  cairo_surface_mark_dirty(out->surface);
  cairo_t* cr = cairo_create(out->surface);
  cairo_scale(cr, static_cast<double>(w) / s->width, static_cast<double>(h) / s->height);
  cairo_set_source_surface(cr, s->surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out->surface);
  return out;
}

// Finds and decodes a resource; failures set the error (and a bad PNG is
// logged once).
std::shared_ptr<Surface> LoadResourceSurface(HINSTANCE module, const wchar_t* name, WORD type, int depth) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  const ResourceEntry* e = vlx::resources::Find(module, type, id);
  if (!e) return nullptr;
  auto s = DecodePng(e->data, e->size, depth ? depth : e->depth);
  if (!s) {
    static std::mutex m;
    static auto* logged = new std::set<std::pair<WORD, WORD>>;
    std::lock_guard lock(m);
    if (logged->insert({type, id}).second)
      std::fprintf(stderr, "%s: resource %u of type %u does not decode as PNG\n",
                   program_invocation_short_name, id, type);
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  }
  return s;
}

void DrawBuiltin(cairo_t* cr, int which) {
  auto circle = [&](double r, double g, double b) {
    cairo_arc(cr, 16, 16, 14.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  switch (which) {
    case 32513:  // error: a red disc with a white cross
      circle(0.85, 0.1, 0.1);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 4);
      cairo_move_to(cr, 10, 10);
      cairo_line_to(cr, 22, 22);
      cairo_move_to(cr, 22, 10);
      cairo_line_to(cr, 10, 22);
      cairo_stroke(cr);
      break;
    case 32515:  // warning: a yellow triangle with a black bar and dot
      cairo_move_to(cr, 16, 2);
      cairo_line_to(cr, 30.5, 29);
      cairo_line_to(cr, 1.5, 29);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, 1, 0.8, 0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      cairo_set_line_width(cr, 3.5);
      cairo_move_to(cr, 16, 11);
      cairo_line_to(cr, 16, 20);
      cairo_move_to(cr, 16, 25);
      cairo_line_to(cr, 16, 25.1);
      cairo_stroke(cr);
      break;
    case 32516:  // information: a blue disc with a white "i"
    case 32514:  // question: a blue disc with a white "?"
      circle(0.1, 0.35, 0.8);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 3.5);
      if (which == 32516) {
        cairo_move_to(cr, 16, 9);
        cairo_line_to(cr, 16, 9.1);
        cairo_move_to(cr, 16, 14);
        cairo_line_to(cr, 16, 24);
      } else {
        cairo_arc(cr, 16, 12, 4.5, M_PI, 2.3 * M_PI);
        cairo_line_to(cr, 16, 19);
        cairo_move_to(cr, 16, 24);
        cairo_line_to(cr, 16, 24.1);
      }
      cairo_stroke(cr);
      break;
    default:  // application: a window with a blue title bar
      cairo_rectangle(cr, 2.5, 4.5, 27, 23);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      cairo_rectangle(cr, 3, 5, 26, 5);
      cairo_set_source_rgb(cr, 10 / 255.0, 36 / 255.0, 106 / 255.0);
      cairo_fill(cr);
      break;
  }
}

HICON BuiltinIcon(int which) {
  static std::mutex m;
  static std::map<int, HICON>* icons = new std::map<int, HICON>;
  std::lock_guard lock(m);
  auto it = icons->find(which);
  if (it != icons->end()) return it->second;
  auto s = NewSurface(32, 32, 32);
  cairo_t* cr = cairo_create(s->surface);
  DrawBuiltin(cr, which);
  cairo_destroy(cr);
  cairo_surface_flush(s->surface);
  auto icon = std::make_shared<Icon>(s);
  icon->stock = true;  // shared, never destroyed
  HICON h = InsertObject(icon);
  (*icons)[which] = h;
  return h;
}

}  // namespace

std::shared_ptr<Surface> DecodePng(const unsigned char* data, size_t size, int depth) {
  PngReader reader{data, size};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  auto s = NewSurface(w, h, depth ? depth : 32);
  if (!s) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  cairo_surface_flush(png);
  const bool alpha = cairo_image_surface_get_format(png) == CAIRO_FORMAT_ARGB32;
  const int stride = cairo_image_surface_get_stride(png);
  for (int y = 0; y < h; ++y) {
    auto* in = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png) + static_cast<size_t>(y) * stride);
    uint32_t* out = s->Row(y);
    for (int x = 0; x < w; ++x) {
      uint32_t p = alpha ? in[x] : (in[x] | 0xFF000000u);
      if (s->depth == 1) p = ToPixel(Mono(ToColour(p)));
      else if (s->depth != 32) p |= 0xFF000000u;
      out[x] = p;
    }
  }
  cairo_surface_mark_dirty(s->surface);
  cairo_surface_destroy(png);
  return s;
}

}  // namespace vlx::gdi

using namespace vlx::gdi;

HBITMAP LoadBitmapW(HINSTANCE module, const wchar_t* name) {
  auto s = LoadResourceSurface(module, name, kResourceBitmap, 0);
  if (!s) return nullptr;
  return InsertObject(std::make_shared<Bitmap>(std::move(s)));
}

HICON LoadIconW(HINSTANCE module, const wchar_t* name) {
  if (!module && IS_INTRESOURCE(name)) {
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    if (id >= 32512 && id <= 32516) return BuiltinIcon(id);
  }
  return static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

HANDLE LoadImageW(HINSTANCE module, const wchar_t* name, UINT type, int cx, int cy, UINT flags) {
  if (type == IMAGE_BITMAP) {
    auto s = LoadResourceSurface(module, name, kResourceBitmap, 0);
    if (s && (cx || cy)) s = Scaled(s, cx, cy);
    return s ? InsertObject(std::make_shared<Bitmap>(std::move(s))) : nullptr;
  }
  if (type == IMAGE_ICON) {
    auto s = LoadResourceSurface(module, name, kResourceIcon, 32);
    if (!s) return nullptr;
    if ((flags & LR_DEFAULTSIZE) && !cx && !cy) cx = cy = 32;
    s = Scaled(s, cx, cy);
    return s ? InsertObject(std::make_shared<Icon>(std::move(s))) : nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON h, int w, int ht, UINT, HBRUSH, UINT flags) {
  auto dc = LookupDc(hdc);
  if (!dc) return FALSE;
  auto icon = Lookup<Icon>(h);
  if (!icon) return FALSE;
  auto s = icon->surf;
  if (w <= 0) w = s->width;
  if (ht <= 0) ht = s->height;
  cairo_t* cr = CairoFor(*dc);
  cairo_translate(cr, x, y);
  cairo_rectangle(cr, 0, 0, w, ht);
  cairo_clip(cr);
  cairo_scale(cr, static_cast<double>(w) / s->width, static_cast<double>(ht) / s->height);
  if ((flags & DI_NORMAL) == DI_MASK) {
    // The mask alone: black where the icon is opaque.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_mask_surface(cr, s->surface, 0, 0);
  } else {
    cairo_set_source_surface(cr, s->surface, 0, 0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(dc->surf->surface);
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL DestroyIcon(HICON h) {
  auto icon = Lookup<Icon>(h);
  if (!icon) return FALSE;
  if (icon->stock) return TRUE;  // shared icons stay
  RemoveObject(h);
  return TRUE;
}

BOOL GetIconInfo(HICON h, ICONINFO* out) {
  auto icon = Lookup<Icon>(h);
  if (!icon || !out) return FALSE;
  const Surface& s = *icon->surf;
  auto colour = NewSurface(s.width, s.height, 32);
  auto mask = NewSurface(s.width, s.height, 1);
  if (!colour || !mask) return FALSE;
  cairo_surface_flush(s.surface);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      uint32_t p = s.Row(y)[x];
      colour->Row(y)[x] = p;
      mask->Row(y)[x] = (p >> 24) == 0 ? 0xFFFFFFFFu : 0xFF000000u;  // 1: transparent
    }
  cairo_surface_mark_dirty(colour->surface);
  cairo_surface_mark_dirty(mask->surface);
  *out = {TRUE, static_cast<DWORD>(s.width / 2), static_cast<DWORD>(s.height / 2),
          InsertObject(std::make_shared<Bitmap>(mask)), InsertObject(std::make_shared<Bitmap>(colour))};
  return TRUE;
}
