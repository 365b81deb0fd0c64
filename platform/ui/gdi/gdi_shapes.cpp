// GDI shapes in GDI's pixel rules (aliased): filled rectangles exclude their
// right and bottom edges, lines leave out their end point, outlined shapes
// cover their whole bounding box with a 1-pixel pen.
#include <algorithm>
#include <cmath>

#include "gdi_internal.h"

namespace vlx::gdi {
namespace {

constexpr double kPi = 3.14159265358979323846;

RECT Normalised(int l, int t, int r, int b) { return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)}; }

// One pixel; dotted pens draw every other pixel along a line.
struct LineWalker {
  Spans& out;
  int style;
  int phase = 0;
  void Put(int x, int y) {
    bool on = style != PS_DOT || (phase % 2) == 0;
    ++phase;
    if (on) out.Add(x, y, 1, 1);
  }
};

// Bresenham from (x0, y0) towards (x1, y1), end point left out.
void ThinLine(LineWalker& w, int x0, int y0, int x1, int y1) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    w.Put(x0, y0);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// A pen wider than one pixel: pixels whose centres lie within width / 2 of
// the segment (round ends and joins, as the original's geometric pens).
void WideLine(Spans& out, double x0, double y0, double x1, double y1, int width) {
  double r = width / 2.0;
  int minX = static_cast<int>(std::floor(std::min(x0, x1) - r)), maxX = static_cast<int>(std::ceil(std::max(x0, x1) + r));
  int minY = static_cast<int>(std::floor(std::min(y0, y1) - r)), maxY = static_cast<int>(std::ceil(std::max(y0, y1) + r));
  double vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy;
  for (int y = minY; y <= maxY; ++y) {
    int runStart = 0;
    bool inRun = false;
    for (int x = minX; x <= maxX + 1; ++x) {
      bool in = false;
      if (x <= maxX) {
        double px = x + 0.5 - x0, py = y + 0.5 - y0;
        double t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0, 1.0) : 0.0;
        double ex = px - t * vx, ey = py - t * vy;
        in = ex * ex + ey * ey < r * r + 1e-9;
      }
      if (in && !inRun) {
        runStart = x;
        inRun = true;
      } else if (!in && inRun) {
        out.AddRow(y, runStart, x);
        inRun = false;
      }
    }
  }
}

// An odd-width pen is centred on the pixels' centres, an even one on their
// top-left corners, so that it covers exactly its width across.
void PenLine(Spans& out, LineWalker& w, const Pen& pen, int x0, int y0, int x1, int y1) {
  if (pen.width <= 1) {
    ThinLine(w, x0, y0, x1, y1);
    return;
  }
  double c = pen.width % 2 ? 0.5 : 0.0;
  WideLine(out, x0 + c, y0 + c, x1 + c, y1 + c, pen.width);
}

bool HasPen(const Dc& dc) { return dc.st.pen && dc.st.pen->style != PS_NULL; }
int PenWidth(const Dc& dc) { return HasPen(dc) ? std::max(1, dc.st.pen->width) : 0; }

void StrokeSpans(Dc& dc, Spans& s) {
  if (!HasPen(dc) || s.Empty()) return;
  PaintColour(dc, s.ToRegion(), dc.st.pen->colour);
}

void FillRegion(Dc& dc, cairo_region_t* rgn) {
  if (dc.st.brush) PaintBrush(dc, rgn, *dc.st.brush);
  else cairo_region_destroy(rgn);
}

// The box an outlined shape covers, in surface units: a 1-pixel pen covers
// [l, r) x [t, b); wider pens straddle that outline; without a pen the shape
// is one pixel smaller to the right and bottom.
RECT OuterBox(const Dc& dc, const RECT& r) {
  RECT d{dc.Dx(r.left), dc.Dy(r.top), dc.Dx(r.right), dc.Dy(r.bottom)};
  int w = PenWidth(dc);
  if (w == 0) return {d.left, d.top, d.right - 1, d.bottom - 1};
  if (dc.st.pen->style == PS_INSIDEFRAME) return d;
  return {d.left - (w - 1) / 2, d.top - (w - 1) / 2, d.right + w / 2, d.bottom + w / 2};
}

// Outline and inside of a round box (ew = eh = 0: a rectangle; ew, eh the
// box's size: an ellipse).
void RoundBoxShape(Dc& dc, const RECT& logical, int ew, int eh, bool ellipse) {
  RECT o = OuterBox(dc, logical);
  if (o.right <= o.left || o.bottom <= o.top) return;
  int w = PenWidth(dc);
  int ow = ellipse ? o.right - o.left : ew, oh = ellipse ? o.bottom - o.top : eh;
  RECT i{o.left + w, o.top + w, o.right - w, o.bottom - w};
  int iw = ellipse ? i.right - i.left : std::max(0, ew - 2 * w), ih = ellipse ? i.bottom - i.top : std::max(0, eh - 2 * w);
  cairo_region_t* inner = RoundBoxRegion(i.left, i.top, i.right, i.bottom, iw, ih);
  if (w > 0) {
    cairo_region_t* outer = RoundBoxRegion(o.left, o.top, o.right, o.bottom, ow, oh);
    cairo_region_subtract(outer, inner);
    PaintColour(dc, outer, dc.st.pen->colour);
  }
  FillRegion(dc, inner);
}

// Angle on screen, counter-clockwise from the x axis, of (x, y) seen from (cx, cy).
double ScreenAngle(double cx, double cy, double x, double y) { return std::atan2(-(y - cy), x - cx); }

double Norm(double a) {
  a = std::fmod(a, 2 * kPi);
  return a < 0 ? a + 2 * kPi : a;
}

// Pie (chord = false) or chord of the ellipse in box o (surface units), from
// radial 1 counter-clockwise to radial 2. Coinciding radials give the whole ellipse.
cairo_region_t* SectorRegion(const RECT& o, double a1, double sweep, bool chord) {
  Spans s;
  RoundBoxSpans(s, o.left, o.top, o.right, o.bottom, o.right - o.left, o.bottom - o.top);
  cairo_region_t* ellipse = s.ToRegion();
  if (sweep >= 2 * kPi) return ellipse;
  const double cx = (o.left + o.right) / 2.0, cy = (o.top + o.bottom) / 2.0;
  const double ra = (o.right - o.left) / 2.0, rb = (o.bottom - o.top) / 2.0;
  auto onEllipse = [&](double a) { return std::pair{cx + ra * std::cos(a), cy - rb * std::sin(a)}; };
  // Plain pairs, not structured bindings: clang 14 cannot capture those.
  const auto e1 = onEllipse(a1), e2 = onEllipse(a1 + sweep), m = onEllipse(a1 + sweep / 2);
  auto side = [&](double x, double y) {
    return (e2.first - e1.first) * (y - e1.second) - (e2.second - e1.second) * (x - e1.first);
  };
  const bool arcSide = side(m.first, m.second) > 0;
  Spans keep;
  int n = cairo_region_num_rectangles(ellipse);
  for (int k = 0; k < n; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(ellipse, k, &r);
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) {
        double px = x + 0.5, py = y + 0.5;
        bool in;
        if (chord) in = (side(px, py) > 0) == arcSide;
        else in = Norm(ScreenAngle(cx, cy, px, py) - a1) <= sweep;
        if (in) keep.Add(x, y, 1, 1);
      }
  }
  cairo_region_destroy(ellipse);
  return keep.ToRegion();
}

BOOL PieOrChord(HDC h, int l, int t, int r, int b, int xr1, int yr1, int xr2, int yr2, bool chord) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  RECT box = Normalised(l, t, r, b);
  RECT o = OuterBox(*dc, box);
  if (o.right <= o.left || o.bottom <= o.top) return TRUE;
  const double cx = (o.left + o.right) / 2.0, cy = (o.top + o.bottom) / 2.0;
  double a1 = ScreenAngle(cx, cy, dc->Dx(xr1) + 0.5, dc->Dy(yr1) + 0.5);
  double a2 = ScreenAngle(cx, cy, dc->Dx(xr2) + 0.5, dc->Dy(yr2) + 0.5);
  double sweep = Norm(a2 - a1);
  if (sweep < 1e-9) sweep = 2 * kPi;  // coinciding radials: the whole ellipse
  int w = PenWidth(*dc);
  RECT i{o.left + w, o.top + w, o.right - w, o.bottom - w};
  cairo_region_t* inner = i.right > i.left && i.bottom > i.top ? SectorRegion(i, a1, sweep, chord)
                                                              : cairo_region_create();
  if (w > 0) {
    cairo_region_t* outer = SectorRegion(o, a1, sweep, chord);
    cairo_region_subtract(outer, inner);
    // The straight edges: radials to the centre, or the chord.
    if (sweep < 2 * kPi) {
      const double ra = (o.right - o.left) / 2.0, rb = (o.bottom - o.top) / 2.0;
      auto px = [&](double a) { return static_cast<int>(std::lround(cx + ra * std::cos(a) - 0.5)); };
      auto py = [&](double a) { return static_cast<int>(std::lround(cy - rb * std::sin(a) - 0.5)); };
      Spans edges;
      LineWalker walker{edges, dc->st.pen->style};
      int ccx = static_cast<int>(std::floor(cx)), ccy = static_cast<int>(std::floor(cy));
      if (chord) {
        PenLine(edges, walker, *dc->st.pen, px(a1), py(a1), px(a1 + sweep), py(a1 + sweep));
      } else {
        PenLine(edges, walker, *dc->st.pen, px(a1), py(a1), ccx, ccy);
        PenLine(edges, walker, *dc->st.pen, ccx, ccy, px(a1 + sweep), py(a1 + sweep));
      }
      cairo_region_t* e = edges.ToRegion();
      // Rounding may put an edge's end a pixel outside the ellipse.
      cairo_region_t* ellipse = RoundBoxRegion(o.left, o.top, o.right, o.bottom, o.right - o.left, o.bottom - o.top);
      cairo_region_intersect(e, ellipse);
      cairo_region_destroy(ellipse);
      cairo_region_union(outer, e);
      cairo_region_subtract(inner, e);
      cairo_region_destroy(e);
    }
    PaintColour(*dc, outer, dc->st.pen->colour);
  }
  FillRegion(*dc, inner);
  return TRUE;
}

}  // namespace
}  // namespace vlx::gdi

using namespace vlx::gdi;

int FillRect(HDC h, const RECT* r, HBRUSH hb) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  // A small integer names a system colour (COLOR_* + 1), as on the original.
  uintptr_t v = reinterpret_cast<uintptr_t>(hb);
  if (v > 0 && v <= 31) hb = GetSysColorBrush(static_cast<int>(v) - 1);
  auto b = Lookup<Brush>(hb);
  if (!b || !r) return 0;
  if (IsRectEmpty(r)) return 1;
  Spans s;
  s.Add(dc->Dx(r->left), dc->Dy(r->top), r->right - r->left, r->bottom - r->top);
  PaintBrush(*dc, s.ToRegion(), *b);
  return 1;
}

int FrameRect(HDC h, const RECT* r, HBRUSH hb) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  auto b = Lookup<Brush>(hb);
  if (!b || !r) return 0;
  if (IsRectEmpty(r)) return 1;
  int l = dc->Dx(r->left), t = dc->Dy(r->top), w = r->right - r->left, ht = r->bottom - r->top;
  Spans s;
  s.Add(l, t, w, 1);
  s.Add(l, t + ht - 1, w, 1);
  s.Add(l, t, 1, ht);
  s.Add(l + w - 1, t, 1, ht);
  PaintBrush(*dc, s.ToRegion(), *b);
  return 1;
}

BOOL InvertRect(HDC h, const RECT* r) {
  auto dc = LookupDc(h);
  if (!dc || !r) return FALSE;
  if (IsRectEmpty(r)) return TRUE;
  return PatBlt(h, r->left, r->top, r->right - r->left, r->bottom - r->top, DSTINVERT);
}

BOOL DrawFocusRect(HDC h, const RECT* r) {
  auto dc = LookupDc(h);
  if (!dc || !r) return FALSE;
  if (IsRectEmpty(r)) return TRUE;
  // Every other pixel of the frame, inverted (drawing it twice removes it).
  Spans s;
  int l = dc->Dx(r->left), t = dc->Dy(r->top), rr = dc->Dx(r->right) - 1, b = dc->Dy(r->bottom) - 1;
  for (int x = l; x <= rr; x += 2) {
    s.Add(x, t, 1, 1);
    if (b != t) s.Add(x, b, 1, 1);
  }
  for (int y = t; y <= b; y += 2) {
    s.Add(l, y, 1, 1);
    if (rr != l) s.Add(rr, y, 1, 1);
  }
  Brush black;
  PaintBrush(*dc, s.ToRegion(), black, 0x55);
  return TRUE;
}

BOOL Rectangle(HDC h, int l, int t, int r, int b) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  RoundBoxShape(*dc, Normalised(l, t, r, b), 0, 0, false);
  return TRUE;
}

BOOL RoundRect(HDC h, int l, int t, int r, int b, int ew, int eh) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  RoundBoxShape(*dc, Normalised(l, t, r, b), std::abs(ew), std::abs(eh), false);
  return TRUE;
}

BOOL Ellipse(HDC h, int l, int t, int r, int b) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  RoundBoxShape(*dc, Normalised(l, t, r, b), 0, 0, true);
  return TRUE;
}

BOOL Pie(HDC h, int l, int t, int r, int b, int xr1, int yr1, int xr2, int yr2) {
  return PieOrChord(h, l, t, r, b, xr1, yr1, xr2, yr2, false);
}

BOOL Chord(HDC h, int l, int t, int r, int b, int xr1, int yr1, int xr2, int yr2) {
  return PieOrChord(h, l, t, r, b, xr1, yr1, xr2, yr2, true);
}

namespace {

void PolylineSpans(Dc& dc, Spans& s, const POINT* pts, int count, bool close) {
  LineWalker walker{s, dc.st.pen->style};
  for (int i = 0; i + 1 < count + (close ? 1 : 0); ++i) {
    const POINT& a = pts[i];
    const POINT& b = pts[(i + 1) % count];
    PenLine(s, walker, *dc.st.pen, dc.Dx(a.x), dc.Dy(a.y), dc.Dx(b.x), dc.Dy(b.y));
  }
}

}  // namespace

BOOL Polygon(HDC h, const POINT* pts, int count) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  if (!pts || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<POINT> dev(pts, pts + count);
  for (POINT& p : dev) p = {dc->Dx(p.x), dc->Dy(p.y)};
  FillRegion(*dc, PolygonRegion(dev.data(), count, dc->st.polyFill));
  if (HasPen(*dc)) {
    Spans s;
    PolylineSpans(*dc, s, pts, count, true);
    StrokeSpans(*dc, s);
  }
  return TRUE;
}

BOOL Polyline(HDC h, const POINT* pts, int count) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  if (!pts || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (HasPen(*dc)) {
    Spans s;
    PolylineSpans(*dc, s, pts, count, false);
    StrokeSpans(*dc, s);
  }
  return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  if (HasPen(*dc)) {
    POINT pts[2] = {dc->st.pos, {x, y}};
    Spans s;
    PolylineSpans(*dc, s, pts, 2, false);
    StrokeSpans(*dc, s);
  }
  dc->st.pos = {x, y};
  return TRUE;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF colour) {
  auto dc = LookupDc(h);
  if (!dc) return CLR_INVALID;
  Spans s;
  s.Add(dc->Dx(x), dc->Dy(y), 1, 1);
  PaintColour(*dc, s.ToRegion(), colour);
  return dc->Fit(colour);
}

COLORREF GetPixel(HDC h, int x, int y) {
  auto dc = LookupDc(h);
  if (!dc) return CLR_INVALID;
  int dx = dc->Dx(x), dy = dc->Dy(y);
  cairo_region_t* clip = dc->EffectiveClip();
  bool in = cairo_region_contains_point(clip, dx, dy);
  cairo_region_destroy(clip);
  if (!in) return CLR_INVALID;
  cairo_surface_flush(dc->surf->surface);
  return ToColour(dc->surf->Row(dy)[dx]);
}

BOOL DrawEdge(HDC h, RECT* r, UINT edge, UINT flags) {
  auto dc = LookupDc(h);
  if (!dc || !r) return FALSE;
  RECT rc = *r;
  // Outer then inner border: raised = light top-left, dark bottom-right.
  struct Pair {
    UINT raised, sunken;
    int lightTL, darkBR, lightSunken, darkSunken;
  };
  const Pair passes[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_3DHILIGHT, COLOR_3DDKSHADOW},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_3DHILIGHT, COLOR_3DSHADOW, COLOR_3DLIGHT, COLOR_3DSHADOW}};
  for (const Pair& p : passes) {
    if (!(edge & (p.raised | p.sunken))) continue;
    bool raised = edge & p.raised;
    COLORREF tl = GetSysColor(raised ? p.lightTL : (&p == &passes[0] ? COLOR_3DSHADOW : p.darkSunken));
    COLORREF br = GetSysColor(raised ? p.darkBR : (&p == &passes[0] ? COLOR_3DHILIGHT : p.lightSunken));
    Spans light, dark;
    int l = dc->Dx(rc.left), t = dc->Dy(rc.top), w = rc.right - rc.left, ht = rc.bottom - rc.top;
    if (flags & BF_TOP) light.Add(l, t, w, 1);
    if (flags & BF_LEFT) light.Add(l, t, 1, ht);
    if (flags & BF_BOTTOM) dark.Add(l, t + ht - 1, w, 1);
    if (flags & BF_RIGHT) dark.Add(l + w - 1, t, 1, ht);
    PaintColour(*dc, light.ToRegion(), tl);
    PaintColour(*dc, dark.ToRegion(), br);
    if (flags & BF_LEFT) ++rc.left;
    if (flags & BF_TOP) ++rc.top;
    if (flags & BF_RIGHT) --rc.right;
    if (flags & BF_BOTTOM) --rc.bottom;
  }
  if (flags & BF_MIDDLE) FillRect(h, &rc, GetSysColorBrush(COLOR_3DFACE));
  if (flags & BF_ADJUST) *r = rc;
  return TRUE;
}

BOOL DrawFrameControl(HDC h, RECT* r, UINT type, UINT state) {
  if (!LookupDc(h) || !r || type != DFC_SCROLL || (state & 0xFF) > DFCS_SCROLLRIGHT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A button face with a small solid triangle pointing the arrow's way.
  const RECT rc = *r;
  FillRect(h, &rc, GetSysColorBrush(COLOR_BTNFACE));
  RECT e = rc;
  DrawEdge(h, &e, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  const UINT arrow = state & 0xFF;
  const bool vert = arrow == DFCS_SCROLLUP || arrow == DFCS_SCROLLDOWN;
  const bool first = arrow == DFCS_SCROLLUP || arrow == DFCS_SCROLLLEFT;
  const int cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
  HBRUSH b = GetSysColorBrush(COLOR_BTNTEXT);
  for (int i = 0; i < 4; ++i) {
    const int half = first ? i : 3 - i;
    const RECT line = vert ? RECT{cx - half, cy - 2 + i, cx + half + 1, cy - 1 + i}
                           : RECT{cx - 2 + i, cy - half, cx - 1 + i, cy + half + 1};
    FillRect(h, &line, b);
  }
  return TRUE;
}
