// Regions (pixman regions through cairo_region_t) and clipping.
#include <algorithm>

#include "gdi_internal.h"

namespace vlx::gdi {
namespace {

HRGN NewRegion(cairo_region_t* r) { return InsertObject(std::make_shared<Region>(r)); }

int Complexity(const cairo_region_t* r) {
  int n = cairo_region_num_rectangles(r);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

cairo_region_t* RectRegion(int l, int t, int r, int b) {
  cairo_rectangle_int_t rc{std::min(l, r), std::min(t, b), std::abs(r - l), std::abs(b - t)};
  return cairo_region_create_rectangle(&rc);
}

// A copy of a region moved from logical to surface units.
cairo_region_t* ToSurface(const Dc& dc, Region& rg) {
  std::lock_guard lock(rg.lock);
  cairo_region_t* r = cairo_region_copy(rg.rgn);
  cairo_region_translate(r, dc.Dx(0), dc.Dy(0));
  return r;
}

// Combines the DC's clip (device units) with r (device units, consumed).
int CombineClip(Dc& dc, cairo_region_t* r, int mode) {
  cairo_region_t*& clip = dc.st.clip;
  if (mode == RGN_COPY) {
    if (clip) cairo_region_destroy(clip);
    clip = r;
  } else {
    if (!clip) {
      // No clip yet: the whole surface.
      cairo_rectangle_int_t all{-dc.origin.x, -dc.origin.y, dc.surf->width, dc.surf->height};
      clip = cairo_region_create_rectangle(&all);
    }
    switch (mode) {
      case RGN_AND: cairo_region_intersect(clip, r); break;
      case RGN_OR: cairo_region_union(clip, r); break;
      case RGN_XOR: cairo_region_xor(clip, r); break;
      case RGN_DIFF: cairo_region_subtract(clip, r); break;
      default:
        cairo_region_destroy(r);
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    cairo_region_destroy(r);
  }
  cairo_region_t* eff = dc.EffectiveClip();
  int c = Complexity(eff);
  cairo_region_destroy(eff);
  return c;
}

}  // namespace
}  // namespace vlx::gdi

using namespace vlx::gdi;

HRGN CreateRectRgn(int l, int t, int r, int b) { return NewRegion(RectRegion(l, t, r, b)); }

HRGN CreateRectRgnIndirect(const RECT* r) {
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

HRGN CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
  return NewRegion(RoundBoxRegion(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b), std::abs(w),
                                  std::abs(h)));
}

HRGN CreateEllipticRgn(int l, int t, int r, int b) {
  int x0 = std::min(l, r), y0 = std::min(t, b), x1 = std::max(l, r), y1 = std::max(t, b);
  return NewRegion(RoundBoxRegion(x0, y0, x1, y1, x1 - x0, y1 - y0));
}

HRGN CreatePolygonRgn(const POINT* pts, int count, int mode) {
  if (!pts || count < 0 || (mode != ALTERNATE && mode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewRegion(PolygonRegion(pts, count, mode));
}

int CombineRgn(HRGN hdst, HRGN ha, HRGN hb, int mode) {
  auto d = Lookup<Region>(hdst);
  auto a = Lookup<Region>(ha);
  if (!d || !a) return ERROR;
  std::shared_ptr<Region> b;
  if (mode != RGN_COPY) {
    b = Lookup<Region>(hb);
    if (!b) return ERROR;
  }
  cairo_region_t* result;
  {
    std::lock_guard la(a->lock);
    result = cairo_region_copy(a->rgn);
  }
  if (b) {
    cairo_region_t* other;
    {
      std::lock_guard lb(b->lock);
      other = cairo_region_copy(b->rgn);
    }
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    switch (mode) {
      case RGN_AND: st = cairo_region_intersect(result, other); break;
      case RGN_OR: st = cairo_region_union(result, other); break;
      case RGN_XOR: st = cairo_region_xor(result, other); break;
      case RGN_DIFF: st = cairo_region_subtract(result, other); break;
      default: st = CAIRO_STATUS_INVALID_STATUS; break;
    }
    cairo_region_destroy(other);
    if (st != CAIRO_STATUS_SUCCESS) {
      cairo_region_destroy(result);
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
  }
  std::lock_guard ld(d->lock);
  cairo_region_destroy(d->rgn);
  d->rgn = result;
  return Complexity(result);
}

BOOL SetRectRgn(HRGN h, int l, int t, int r, int b) {
  auto g = Lookup<Region>(h);
  if (!g) return FALSE;
  std::lock_guard lock(g->lock);
  cairo_region_destroy(g->rgn);
  g->rgn = RectRegion(l, t, r, b);
  return TRUE;
}

int OffsetRgn(HRGN h, int dx, int dy) {
  auto g = Lookup<Region>(h);
  if (!g) return ERROR;
  std::lock_guard lock(g->lock);
  cairo_region_translate(g->rgn, dx, dy);
  return Complexity(g->rgn);
}

BOOL PtInRegion(HRGN h, int x, int y) {
  auto g = Lookup<Region>(h);
  if (!g) return FALSE;
  std::lock_guard lock(g->lock);
  return cairo_region_contains_point(g->rgn, x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN h, const RECT* r) {
  auto g = Lookup<Region>(h);
  if (!g || !r) return FALSE;
  cairo_rectangle_int_t rc{std::min(r->left, r->right), std::min(r->top, r->bottom), std::abs(r->right - r->left),
                           std::abs(r->bottom - r->top)};
  std::lock_guard lock(g->lock);
  return cairo_region_contains_rectangle(g->rgn, &rc) != CAIRO_REGION_OVERLAP_OUT ? TRUE : FALSE;
}

int GetRgnBox(HRGN h, RECT* out) {
  auto g = Lookup<Region>(h);
  if (!g || !out) return ERROR;
  std::lock_guard lock(g->lock);
  cairo_rectangle_int_t e;
  cairo_region_get_extents(g->rgn, &e);
  *out = {e.x, e.y, e.x + e.width, e.y + e.height};
  return Complexity(g->rgn);
}

BOOL EqualRgn(HRGN ha, HRGN hb) {
  auto a = Lookup<Region>(ha);
  auto b = Lookup<Region>(hb);
  if (!a || !b) return ERROR;
  if (a == b) return TRUE;
  std::scoped_lock lock(a->lock, b->lock);
  return cairo_region_equal(a->rgn, b->rgn) ? TRUE : FALSE;
}

BOOL FillRgn(HDC h, HRGN hr, HBRUSH hb) {
  auto dc = LookupDc(h);
  auto g = dc ? Lookup<Region>(hr) : nullptr;
  auto b = g ? Lookup<Brush>(hb) : nullptr;
  if (!b) return FALSE;
  PaintBrush(*dc, ToSurface(*dc, *g), *b);
  return TRUE;
}

BOOL PaintRgn(HDC h, HRGN hr) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  return FillRgn(h, hr, dc->st.hbrush);
}

BOOL InvertRgn(HDC h, HRGN hr) {
  auto dc = LookupDc(h);
  auto g = dc ? Lookup<Region>(hr) : nullptr;
  if (!g) return FALSE;
  Brush black;
  PaintBrush(*dc, ToSurface(*dc, *g), black, 0x55);
  return TRUE;
}

BOOL FrameRgn(HDC h, HRGN hr, HBRUSH hb, int w, int ht) {
  auto dc = LookupDc(h);
  auto g = dc ? Lookup<Region>(hr) : nullptr;
  auto b = g ? Lookup<Brush>(hb) : nullptr;
  if (!b) return FALSE;
  if (w <= 0 || ht <= 0) return TRUE;
  // The frame: the region less the region shrunk by w x ht (the pixels whose
  // neighbourhood leaves the region).
  cairo_region_t* r = ToSurface(*dc, *g);
  cairo_region_t* inner = cairo_region_copy(r);
  for (int dx = -w; dx <= w; dx += w)
    for (int dy = -ht; dy <= ht; dy += ht) {
      if (dx == 0 && dy == 0) continue;
      cairo_region_t* moved = cairo_region_copy(r);
      cairo_region_translate(moved, dx, dy);
      cairo_region_intersect(inner, moved);
      cairo_region_destroy(moved);
    }
  cairo_region_subtract(r, inner);
  cairo_region_destroy(inner);
  PaintBrush(*dc, r, *b);
  return TRUE;
}

int SelectClipRgn(HDC h, HRGN hr) { return ExtSelectClipRgn(h, hr, RGN_COPY); }

int ExtSelectClipRgn(HDC h, HRGN hr, int mode) {
  auto dc = LookupDc(h);
  if (!dc) return ERROR;
  if (!hr) {
    if (mode != RGN_COPY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    if (dc->st.clip) cairo_region_destroy(dc->st.clip);
    dc->st.clip = nullptr;
    return SIMPLEREGION;
  }
  auto g = Lookup<Region>(hr);
  if (!g) return ERROR;
  cairo_region_t* r;
  {
    std::lock_guard lock(g->lock);
    r = cairo_region_copy(g->rgn);
  }
  return CombineClip(*dc, r, mode);
}

int IntersectClipRect(HDC h, int l, int t, int r, int b) {
  auto dc = LookupDc(h);
  if (!dc) return ERROR;
  cairo_region_t* rg = RectRegion(l, t, r, b);
  cairo_region_translate(rg, dc->Dx(0) - dc->origin.x, dc->Dy(0) - dc->origin.y);
  return CombineClip(*dc, rg, RGN_AND);
}

int ExcludeClipRect(HDC h, int l, int t, int r, int b) {
  auto dc = LookupDc(h);
  if (!dc) return ERROR;
  cairo_region_t* rg = RectRegion(l, t, r, b);
  cairo_region_translate(rg, dc->Dx(0) - dc->origin.x, dc->Dy(0) - dc->origin.y);
  return CombineClip(*dc, rg, RGN_DIFF);
}

int GetClipBox(HDC h, RECT* out) {
  auto dc = LookupDc(h);
  if (!dc || !out) return ERROR;
  cairo_region_t* eff = dc->EffectiveClip();
  cairo_rectangle_int_t e;
  cairo_region_get_extents(eff, &e);
  int c = Complexity(eff);
  cairo_region_destroy(eff);
  // Back to logical units.
  int ox = dc->Dx(0), oy = dc->Dy(0);
  *out = {e.x - ox, e.y - oy, e.x + e.width - ox, e.y + e.height - oy};
  return c;
}

int GetClipRgn(HDC h, HRGN out) {
  auto dc = LookupDc(h);
  auto g = dc ? Lookup<Region>(out) : nullptr;
  if (!g) return -1;
  if (!dc->st.clip) return 0;
  std::lock_guard lock(g->lock);
  cairo_region_destroy(g->rgn);
  g->rgn = cairo_region_copy(dc->st.clip);
  return 1;
}
