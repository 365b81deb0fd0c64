// Pixel sets and their painting: the rasterising rules all shapes and regions share.
#include <algorithm>
#include <cmath>
#include <cwchar>

#include "gdi_internal.h"

namespace vlx::gdi {

uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    default: break;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((code >> i) & 1)) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

uint32_t BrushPixel(const Dc& dc, const Brush& b, int x, int y) {
  if (b.style != BS_PATTERN) return ToPixel(dc.Fit(b.colour));
  int px = ((x - dc.st.brushOrg.x - dc.origin.x) % 8 + 8) % 8;
  int py = ((y - dc.st.brushOrg.y - dc.origin.y) % 8 + 8) % 8;
  uint32_t v = b.pattern[py * 8 + px];
  if (b.monoPattern) return ToPixel(dc.Fit(v ? dc.st.bk : dc.st.text));
  return dc.Mono() ? ToPixel(vlx::gdi::Mono(ToColour(v))) : v;
}

namespace {

template <class F>
void ForEachPixel(Dc& dc, cairo_region_t* rgn, F f) {
  cairo_region_t* clip = dc.EffectiveClip();
  cairo_region_intersect(rgn, clip);
  cairo_region_destroy(clip);
  cairo_surface_flush(dc.surf->surface);
  int n = cairo_region_num_rectangles(rgn);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rgn, i, &r);
    for (int y = r.y; y < r.y + r.height; ++y) {
      uint32_t* row = dc.surf->Row(y);
      for (int x = r.x; x < r.x + r.width; ++x) row[x] = f(x, y, row[x]);
    }
  }
  cairo_surface_mark_dirty(dc.surf->surface);
  cairo_region_destroy(rgn);
}

// Every pixel of the region (within the clip) set to one value, a row at a
// time through the C library's wide fill, which is vectorised.
void FillPixels(Dc& dc, cairo_region_t* rgn, uint32_t value) {
  static_assert(sizeof(wchar_t) == sizeof(uint32_t));
  cairo_region_t* clip = dc.EffectiveClip();
  cairo_region_intersect(rgn, clip);
  cairo_region_destroy(clip);
  cairo_surface_flush(dc.surf->surface);
  const int n = cairo_region_num_rectangles(rgn);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rgn, i, &r);
    for (int y = r.y; y < r.y + r.height; ++y)
      std::wmemset(reinterpret_cast<wchar_t*>(dc.surf->Row(y) + r.x), static_cast<wchar_t>(value),
                   static_cast<size_t>(r.width));
  }
  cairo_surface_mark_dirty(dc.surf->surface);
  cairo_region_destroy(rgn);
}

}  // namespace

void PaintColour(Dc& dc, cairo_region_t* rgn, COLORREF colour) { FillPixels(dc, rgn, ToPixel(dc.Fit(colour))); }

void PaintBrush(Dc& dc, cairo_region_t* rgn, const Brush& b, uint8_t rop) {
  if (b.style == BS_NULL) {
    cairo_region_destroy(rgn);
    return;
  }
  auto pixel = [&](uint32_t v) { return dc.Mono() ? ToPixel(vlx::gdi::Mono(ToColour(v))) : v; };
  if (b.style != BS_PATTERN && rop == 0xF0) {
    // A plain colour copied: the same pixel everywhere (most fills are this).
    FillPixels(dc, rgn, pixel(BrushPixel(dc, b, 0, 0) | 0xFF000000u));
    return;
  }
  ForEachPixel(dc, rgn, [&](int x, int y, uint32_t d) {
    return pixel(Rop3(rop, BrushPixel(dc, b, x, y), 0, d) | 0xFF000000u);
  });
}

void RoundBoxSpans(Spans& out, int l, int t, int r, int b, int ew, int eh, int dx, int dy) {
  if (r <= l || b <= t) return;
  ew = std::clamp(ew, 0, r - l);
  eh = std::clamp(eh, 0, b - t);
  if (ew == 0 || eh == 0) {
    out.Add(l + dx, t + dy, r - l, b - t);
    return;
  }
  const double a = ew / 2.0, bb = eh / 2.0;
  const double cyTop = t + bb, cyBottom = b - bb, cxLeft = l + a, cxRight = r - a;
  constexpr double kEps = 1e-9;
  for (int y = t; y < b; ++y) {
    double yc = y + 0.5, ddy = 0;
    if (yc < cyTop) ddy = cyTop - yc;
    else if (yc > cyBottom) ddy = yc - cyBottom;
    if (ddy > bb) continue;
    double ddx = a * std::sqrt(std::max(0.0, 1.0 - (ddy / bb) * (ddy / bb)));
    int x0 = static_cast<int>(std::ceil(cxLeft - ddx - 0.5 - kEps));
    int x1 = static_cast<int>(std::floor(cxRight + ddx - 0.5 + kEps)) + 1;
    x0 = std::max(x0, l);
    x1 = std::min(x1, r);
    out.AddRow(y + dy, x0 + dx, x1 + dx);
  }
}

cairo_region_t* RoundBoxRegion(int l, int t, int r, int b, int ew, int eh) {
  Spans s;
  RoundBoxSpans(s, l, t, r, b, ew, eh);
  return s.ToRegion();
}

cairo_region_t* PolygonRegion(const POINT* pts, int count, int mode) {
  Spans s;
  if (!pts || count < 3) return s.ToRegion();
  int minY = pts[0].y, maxY = pts[0].y;
  for (int i = 1; i < count; ++i) {
    minY = std::min<int>(minY, pts[i].y);
    maxY = std::max<int>(maxY, pts[i].y);
  }
  struct Cross {
    double x;
    int dir;
  };
  std::vector<Cross> xs;
  for (int y = minY; y < maxY; ++y) {
    const double yc = y + 0.5;
    xs.clear();
    for (int i = 0; i < count; ++i) {
      const POINT& p = pts[i];
      const POINT& q = pts[(i + 1) % count];
      if (p.y == q.y) continue;
      bool down = q.y > p.y;
      double y0 = down ? p.y : q.y, y1 = down ? q.y : p.y;
      if (yc < y0 || yc >= y1) continue;
      double x = p.x + (yc - p.y) * (q.x - p.x) / static_cast<double>(q.y - p.y);
      xs.push_back({x, down ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end(), [](const Cross& a, const Cross& b) { return a.x < b.x; });
    int winding = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      winding += xs[i].dir;
      // Inside between this crossing and the next: an odd count of crossings
      // so far (alternate) or a non-zero winding number.
      bool inside = mode == WINDING ? winding != 0 : i % 2 == 0;
      if (inside) {
        // Pixels whose centres lie in [x_i, x_i+1).
        int x0 = static_cast<int>(std::ceil(xs[i].x - 0.5));
        int x1 = static_cast<int>(std::ceil(xs[i + 1].x - 0.5));
        s.AddRow(y, x0, x1);
      }
    }
  }
  return s.ToRegion();
}

cairo_t* CairoFor(Dc& dc) {
  cairo_t* cr = cairo_create(dc.surf->surface);
  cairo_region_t* clip = dc.EffectiveClip();
  int n = cairo_region_num_rectangles(clip);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  cairo_clip(cr);
  cairo_region_destroy(clip);
  cairo_translate(cr, dc.Dx(0), dc.Dy(0));
  return cr;
}

}  // namespace vlx::gdi
