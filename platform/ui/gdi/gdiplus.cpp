// The GDI+ subset: paths flattened to figures and drawn with cairo into the
// device context's target.
#include "win/gdiplus.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "gdi_internal.h"

namespace Gdiplus {

namespace {

// Each GdiplusStartup increments this and returns the new value as its token. GdiplusShutdown
// decrements it and never goes below zero. It is atomic, so concurrent startups get distinct
// tokens.
std::atomic<int> startups{0};

constexpr double kPi = 3.14159265358979323846;

// The test is written as !(w >= 0) so that NaN fails as well as negative values; a zero width or
// height passes here.
bool BadSize(REAL w, REAL h) { return !(w >= 0) || !(h >= 0); }

// The point of the ellipse in (x, y, w, h) seen at angle a (degrees, clockwise
// on screen) from its centre.
PointF OnEllipse(REAL x, REAL y, REAL w, REAL h, double a) {
  // The angle a is the direction of a ray from the centre, not the ellipse's own parameter. atan2
  // converts it so that the returned point lies on that ray. For example, w=200, h=100, a=45 gives
  // rx=100, ry=50 and t≈63.4°, so the point is centre+(44.7, 44.7), which is on the 45° ray.
  double rx = w / 2.0, ry = h / 2.0, rad = a * kPi / 180.0;
  double t = std::atan2(rx * std::sin(rad), ry * std::cos(rad));
  return PointF(static_cast<REAL>(x + rx + rx * std::cos(t)), static_cast<REAL>(y + ry + ry * std::sin(t)));
}

// Points along an arc: chords of at most about one pixel.
std::vector<PointF> ArcPoints(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  // Clamping to one full turn either way keeps the point count bounded.
  sweep = std::clamp(sweep, -360.0f, 360.0f);
  double r = std::max(w, h) / 2.0;
  // n is the arc length on the circle of the larger radius, which gives about one segment per
  // pixel, kept between 4 and 4000. A full turn at w=h=20 gives ceil(62.8)=63 segments. At r=1000
  // it would be 6284, clamped to 4000. A zero sweep still gives 4, but all five points coincide
  // and Append collapses them.
  int n = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) * kPi / 180.0 * r)), 4, 4000);
  std::vector<PointF> pts;
  // i runs to n inclusive, so both arc ends are included: n+1 points.
  for (int i = 0; i <= n; ++i) pts.push_back(OnEllipse(x, y, w, h, start + sweep * i / static_cast<double>(n)));
  return pts;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  // Only null is checked; the input's fields are not read and the output is left untouched.
  if (!token || !input) return InvalidParameter;
  *token = static_cast<ULONG_PTR>(++startups);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {
  // The token is ignored; any shutdown undoes one startup.
  if (startups > 0) --startups;
}

// ---- Paths ---------------------------------------------------------------------------

GraphicsPath::Figure& GraphicsPath::Open() {
  // Points join the last figure unless there is none or it was closed, so anything added after
  // CloseFigure begins a new figure.
  if (figures_.empty() || figures_.back().closed) figures_.emplace_back();
  return figures_.back();
}

void GraphicsPath::Append(REAL x, REAL y) {
  Figure& f = Open();
  // A point exactly equal (float compare) to the figure's previous point is dropped, so
  // AddLine(1,1,1,1) stores one point.
  if (!f.points.empty() && f.points.back().X == x && f.points.back().Y == y) return;
  f.points.emplace_back(x, y);
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  // The line joins the current open figure, so consecutive AddLine calls form one polyline. A
  // start point equal to the previous end is not stored twice.
  Append(x1, y1);
  Append(x2, y2);
  return Ok;
}

Status GraphicsPath::AddLines(const PointF* pts, INT count) {
  if (!pts || count < 1) return InvalidParameter;
  for (INT i = 0; i < count; ++i) Append(pts[i].X, pts[i].Y);
  return Ok;
}

Status GraphicsPath::AddLines(const Point* pts, INT count) {
  if (!pts || count < 1) return InvalidParameter;
  for (INT i = 0; i < count; ++i) Append(static_cast<REAL>(pts[i].X), static_cast<REAL>(pts[i].Y));
  return Ok;
}

Status GraphicsPath::AddArc(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  // Arcs and pies reject zero width or height, while rectangles and ellipses only reject negative
  // or NaN sizes.
  if (BadSize(w, h) || w == 0 || h == 0) return InvalidParameter;
  for (const PointF& p : ArcPoints(x, y, w, h, start, sweep)) Append(p.X, p.Y);
  return Ok;
}

Status GraphicsPath::AddRectangle(const RectF& r) {
  if (BadSize(r.Width, r.Height)) return InvalidParameter;
  // StartFigure keeps the rectangle from joining a preceding open figure. A zero-size rectangle
  // collapses to one closed point.
  StartFigure();
  Append(r.X, r.Y);
  Append(r.X + r.Width, r.Y);
  Append(r.X + r.Width, r.Y + r.Height);
  Append(r.X, r.Y + r.Height);
  return CloseFigure();
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL w, REAL h) {
  if (BadSize(w, h)) return InvalidParameter;
  StartFigure();
  // A full 0..360 sweep keeps the duplicated end point only if float rounding makes it differ from
  // the start.
  for (const PointF& p : ArcPoints(x, y, w, h, 0, 360)) Append(p.X, p.Y);
  return CloseFigure();
}

Status GraphicsPath::AddPie(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  if (BadSize(w, h) || w == 0 || h == 0) return InvalidParameter;
  StartFigure();
  // The centre comes first, so closing the figure draws the second radius back to it.
  Append(x + w / 2, y + h / 2);
  for (const PointF& p : ArcPoints(x, y, w, h, start, sweep)) Append(p.X, p.Y);
  return CloseFigure();
}

Status GraphicsPath::AddPolygon(const PointF* pts, INT count) {
  // Only the input count is checked; collapsing equal neighbours can still leave fewer than three
  // stored points.
  if (!pts || count < 3) return InvalidParameter;
  StartFigure();
  for (INT i = 0; i < count; ++i) Append(pts[i].X, pts[i].Y);
  return CloseFigure();
}

Status GraphicsPath::AddPolygon(const Point* pts, INT count) {
  if (!pts || count < 3) return InvalidParameter;
  std::vector<PointF> f;
  for (INT i = 0; i < count; ++i) f.emplace_back(static_cast<REAL>(pts[i].X), static_cast<REAL>(pts[i].Y));
  // count was validated above, so the float overload sees the same count with a non-null array.
  return AddPolygon(f.data(), count);
}

Status GraphicsPath::StartFigure() {
  // A new figure is added only when the last one is open and non-empty. An empty open figure is
  // reused, and after a closed one Open() adds the figure itself.
  if (!figures_.empty() && !figures_.back().closed && !figures_.back().points.empty()) figures_.emplace_back();
  return Ok;
}

Status GraphicsPath::CloseFigure() {
  // Closing when there are no points does nothing, and closing twice is harmless.
  if (!figures_.empty() && !figures_.back().points.empty()) figures_.back().closed = true;
  return Ok;
}

Status GraphicsPath::Reset() {
  figures_.clear();
  // Reset also returns the fill mode to alternate, not just the points.
  fillMode_ = FillModeAlternate;
  return Ok;
}

INT GraphicsPath::GetPointCount() const {
  INT n = 0;
  // This counts stored points, after duplicates were dropped, across all figures.
  for (const Figure& f : figures_) n += static_cast<INT>(f.points.size());
  return n;
}

Status GraphicsPath::GetBounds(RectF* b) const {
  if (!b) return InvalidParameter;
  bool any = false;
  REAL x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const Figure& f : figures_)
    for (const PointF& p : f.points) {
      // The first point seeds all four extremes; a path with no points reports (0,0,0,0).
      if (!any) {
        x0 = x1 = p.X;
        y0 = y1 = p.Y;
        any = true;
      }
      x0 = std::min(x0, p.X);
      y0 = std::min(y0, p.Y);
      x1 = std::max(x1, p.X);
      y1 = std::max(y1, p.Y);
    }
  *b = RectF(x0, y0, x1 - x0, y1 - y0);
  return Ok;
}

Status GraphicsPath::GetBounds(Rect* b) const {
  if (!b) return InvalidParameter;
  RectF f;
  GetBounds(&f);
  // Flooring the origin and ceiling the far edge covers every pixel touched. For example, X=1.5,
  // Width=2 gives x=1 and right=ceil(3.5)=4, so the width is 3.
  int x = static_cast<int>(std::floor(f.X)), y = static_cast<int>(std::floor(f.Y));
  *b = Rect(x, y, static_cast<int>(std::ceil(f.X + f.Width)) - x, static_cast<int>(std::ceil(f.Y + f.Height)) - y);
  return Ok;
}

// ---- Graphics ------------------------------------------------------------------------

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  // On an invalid mode the previous mode stays in effect.
  if (mode == SmoothingModeInvalid) return Done(InvalidParameter);
  mode_ = mode;
  return Ok;
}

Status Graphics::Paint(const GraphicsPath& path, const Brush* brush, const Pen* pen) {
  // The DC handle is looked up on every call, so a deleted DC fails here rather than being drawn
  // into.
  auto dc = vlx::gdi::LookupDc(dc_);
  if (!dc) return Done(InvalidParameter);
  // At least one of brush or pen is required; a negative or NaN pen width is refused.
  if ((!brush && !pen) || (pen && !(pen->width >= 0))) return Done(InvalidParameter);
  cairo_t* cr = vlx::gdi::CairoFor(*dc);
  // GDI+ coordinates name pixel centres.
  cairo_translate(cr, 0.5, 0.5);
  // Only these three modes anti-alias; every other mode, including the default, draws aliased.
  const bool smooth = mode_ == SmoothingModeAntiAlias || mode_ == SmoothingModeHighQuality ||
                      mode_ == SmoothingModeAntiAlias8x8;
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  // All figures go into one cairo path, so the fill rule applies across overlapping figures
  // together.
  for (const GraphicsPath::Figure& f : path.Figures()) {
    if (f.points.empty()) continue;
    cairo_move_to(cr, f.points[0].X, f.points[0].Y);
    for (size_t i = 1; i < f.points.size(); ++i) cairo_line_to(cr, f.points[i].X, f.points[i].Y);
    // A fill closes every figure.
    if (f.closed || brush) cairo_close_path(cr);
  }
  // With both tools given, the brush colour is used and only a fill is done.
  Color c = brush ? brush->color : pen->color;
  // On a monochrome DC the colour is reduced through Mono, keeping its alpha.
  if (dc->Mono()) {
    COLORREF m = vlx::gdi::Mono(c.ToCOLORREF());
    c = Color(c.GetA(), GetRValue(m), GetGValue(m), GetBValue(m));
  }
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
  if (brush) {
    cairo_set_fill_rule(cr, path.GetFillMode() == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  } else {
    // A zero-width pen is widened to 1/256 so the stroke still has some width.
    cairo_set_line_width(cr, std::max(pen->width, 1.0f / 256));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  // Flushing lets code that reads or writes the surface's rows directly see cairo's output.
  cairo_surface_flush(dc->surf->surface);
  return Ok;
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!brush || !path) return Done(InvalidParameter);
  return Paint(*path, brush, nullptr);
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!pen || !path) return Done(InvalidParameter);
  return Paint(*path, nullptr, pen);
}

// This generates one REAL and one INT overload per use. The box is validated, built into a
// temporary one-figure path with AddEllipse or AddRectangle, then passed to Paint as a brush fill
// or a pen stroke.
#define VLX_SHAPE(Name, Tool, ToolType, Add, Type)                                     \
  Status Graphics::Name(const ToolType* tool, Type x, Type y, Type w, Type h) {         \
    if (!tool || BadSize(static_cast<REAL>(w), static_cast<REAL>(h))) return Done(InvalidParameter); \
    GraphicsPath p;                                                                     \
    p.Add(RectF(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h))); \
    return Tool;                                                                        \
  }
VLX_SHAPE(FillEllipse, Paint(p, tool, nullptr), Brush, AddEllipse, REAL)
VLX_SHAPE(FillEllipse, Paint(p, tool, nullptr), Brush, AddEllipse, INT)
VLX_SHAPE(DrawEllipse, Paint(p, nullptr, tool), Pen, AddEllipse, REAL)
VLX_SHAPE(DrawEllipse, Paint(p, nullptr, tool), Pen, AddEllipse, INT)
VLX_SHAPE(FillRectangle, Paint(p, tool, nullptr), Brush, AddRectangle, REAL)
VLX_SHAPE(FillRectangle, Paint(p, tool, nullptr), Brush, AddRectangle, INT)
VLX_SHAPE(DrawRectangle, Paint(p, nullptr, tool), Pen, AddRectangle, REAL)
VLX_SHAPE(DrawRectangle, Paint(p, nullptr, tool), Pen, AddRectangle, INT)
#undef VLX_SHAPE

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!pen) return Done(InvalidParameter);
  GraphicsPath p;
  p.AddLine(x1, y1, x2, y2);
  return Paint(p, nullptr, pen);
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  // Integer coordinates are converted and drawn exactly as the float overload draws them.
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::FillPolygon(const Brush* brush, const PointF* pts, INT count) {
  GraphicsPath p;
  // AddPolygon rejects a null array and counts below three, so those cases also return
  // InvalidParameter through Done.
  if (!brush || p.AddPolygon(pts, count) != Ok) return Done(InvalidParameter);
  return Paint(p, brush, nullptr);
}

Status Graphics::FillPolygon(const Brush* brush, const Point* pts, INT count) {
  GraphicsPath p;
  if (!brush || p.AddPolygon(pts, count) != Ok) return Done(InvalidParameter);
  return Paint(p, brush, nullptr);
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* pts, INT count) {
  GraphicsPath p;
  if (!pen || p.AddPolygon(pts, count) != Ok) return Done(InvalidParameter);
  return Paint(p, nullptr, pen);
}

Status Graphics::DrawPolygon(const Pen* pen, const Point* pts, INT count) {
  GraphicsPath p;
  if (!pen || p.AddPolygon(pts, count) != Ok) return Done(InvalidParameter);
  return Paint(p, nullptr, pen);
}

}  // namespace Gdiplus
