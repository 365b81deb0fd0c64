// Painting: update regions, WM_PAINT and WM_ERASEBKGND, window device contexts
// on the top-level's back buffer, clipping by children and siblings.
#include <algorithm>

#include "../backend/backend.h"
#include "user_internal.h"
#include "win/kernel.h"

namespace vlx::user {

namespace {

// Shows area (buffer units; null: all) of the top-level's buffer on screen.
void Present(Window* top, const RECT* area) {
  if (!top) return;
  if (!area) {
    PresentTop(top, nullptr);
    return;
  }
  if (IsRectEmpty(area)) return;
  const cairo_rectangle_int_t r{area->left, area->top, area->right - area->left, area->bottom - area->top};
  cairo_region_t* g = cairo_region_create_rectangle(&r);
  PresentTop(top, g);
  cairo_region_destroy(g);
}

RECT WholeRect(const Window* w) { return RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top}; }

cairo_region_t* RectRegion(const RECT& r) {
  cairo_rectangle_int_t c{r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top)};
  return cairo_region_create_rectangle(&c);
}

// The window's origin in its top-level's buffer.
POINT BufferOrigin(const Window* w) {
  const POINT o = WindowOrigin(w);
  const Window* top = w;
  while (top->parent) top = top->parent;
  return POINT{o.x - top->rect.left, o.y - top->rect.top};
}

// The window's shape in buffer units: its rectangle through its region.
cairo_region_t* Shape(const Window* w, bool clientOnly) {
  const POINT o = BufferOrigin(w);
  RECT r = clientOnly ? w->client : RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  OffsetRect(&r, o.x, o.y);
  cairo_region_t* g = RectRegion(r);
  if (w->windowRgn) {
    auto rgn = vlx::gdi::Lookup<vlx::gdi::Region>(w->windowRgn);
    if (rgn) {
      std::lock_guard<std::mutex> lk(rgn->lock);
      cairo_region_t* c = cairo_region_copy(rgn->rgn);
      cairo_region_translate(c, o.x, o.y);
      cairo_region_intersect(g, c);
      cairo_region_destroy(c);
    }
  }
  return g;
}

// While RedrawWindow paints a tree, what its windows' EndPaint presents
// waits (buffer units, per top-level) and goes to the screen once at its end:
// a screen is asked once per repaint, not once per control.
struct HeldPresents {
  int depth = 0;
  std::vector<std::pair<HWND, RECT>> parts;
};

HeldPresents& Held() {
  static HeldPresents h;
  return h;
}

void HoldPart(HWND top, const RECT& r) {
  for (auto& [h, held] : Held().parts)
    if (h == top) {
      UnionRect(&held, &held, &r);
      return;
    }
  Held().parts.emplace_back(top, r);
}

// Presents r (in w's window or client coordinates) of w's top-level.
void PresentPart(Window* w, RECT r, bool client) {
  const POINT o = BufferOrigin(w);
  if (client) OffsetRect(&r, w->client.left, w->client.top);
  OffsetRect(&r, o.x, o.y);
  if (Held().depth > 0) return HoldPart(Root(w)->handle, r);
  Present(Root(w), &r);
}

// A tree's painting is done (w: its window, null when it went): the
// outermost repaint presents what was held, with w's whole rectangle.
void PresentAfterTree(Window* w) {
  if (w) {
    RECT r = WholeRect(w);
    const POINT o = BufferOrigin(w);
    OffsetRect(&r, o.x, o.y);
    HoldPart(Root(w)->handle, r);
  }
  if (Held().depth > 0) return;
  std::vector<std::pair<HWND, RECT>> parts;
  parts.swap(Held().parts);
  for (auto& [h, r] : parts)
    if (Window* t = Find(h)) Present(t, &r);
}

void SubtractSiblingsAbove(cairo_region_t* g, const Window* w) {
  if (!w->parent) return;
  for (const Window* s : w->parent->children) {
    if (s == w) break;
    if (!(s->style & WS_VISIBLE)) continue;
    cairo_region_t* sh = Shape(s, false);
    cairo_region_subtract(g, sh);
    cairo_region_destroy(sh);
  }
}

void Intersect(cairo_region_t*& u, cairo_region_t* with) {
  cairo_region_intersect(u, with);
  cairo_region_destroy(with);
}

void AddUpdate(Window* w, const cairo_region_t* clientRgn, bool add) {
  RECT cr{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  cairo_region_t* g = clientRgn ? cairo_region_copy(clientRgn) : RectRegion(cr);
  Intersect(g, RectRegion(cr));
  if (add) {
    if (!w->update) w->update = cairo_region_create();
    cairo_region_union(w->update, g);
  } else if (w->update) {
    cairo_region_subtract(w->update, g);
  }
  cairo_region_destroy(g);
  if (w->update && cairo_region_is_empty(w->update)) {
    cairo_region_destroy(w->update);
    w->update = nullptr;
    w->erase = false;
  }
}

void PaintTree(Window* w, bool children);

}  // namespace

void InvalidateWindow(Window* w, const cairo_region_t* clientRgn, UINT flags) {
  if (!Visible(w)) return;
  if (flags & (RDW_INVALIDATE | RDW_VALIDATE)) AddUpdate(w, clientRgn, (flags & RDW_INVALIDATE) != 0);
  if ((flags & RDW_INVALIDATE) && (flags & RDW_ERASE) && w->update) w->erase = true;
  if ((flags & RDW_INVALIDATE) && (flags & RDW_FRAME)) {
    const RECT whole = WholeRect(w);
    if (!EqualRect(&w->client, &whole)) w->frame = true;
  }
  if ((flags & RDW_INVALIDATE) && (flags & RDW_NOERASE) && !(flags & RDW_ERASE)) {
    // NOERASE leaves a pending erase as it was.
  }
  const bool kids = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
  if (!kids) return;
  // A parent that does not clip its children paints over their frames too:
  // those come back with the children.
  const UINT childFlags =
      (flags & RDW_INVALIDATE) && !(w->style & WS_CLIPCHILDREN) ? flags | RDW_FRAME : flags & ~RDW_FRAME;
  for (Window* c : w->children) {
    if (!(c->style & WS_VISIBLE)) continue;
    // The child's part of the region, in the child's client coordinates.
    const LONG dx = c->rect.left + c->client.left, dy = c->rect.top + c->client.top;
    // Only where the parent's region reaches the child's border and scroll bars.
    const cairo_rectangle_int_t whole{-c->client.left, -c->client.top, c->rect.right - c->rect.left,
                                      c->rect.bottom - c->rect.top};
    if (clientRgn) {
      cairo_region_t* g = cairo_region_copy(clientRgn);
      cairo_region_translate(g, -dx, -dy);
      const bool covers = cairo_region_contains_rectangle(g, &whole) != CAIRO_REGION_OVERLAP_OUT;
      InvalidateWindow(c, g, covers ? childFlags : childFlags & ~RDW_FRAME);
      cairo_region_destroy(g);
    } else {
      InvalidateWindow(c, nullptr, childFlags);
    }
  }
}

bool NeedsPaint(Window* w) { return w->update != nullptr || w->frame; }

namespace {
Window* FirstIn(Window* w) {
  if (!(w->style & WS_VISIBLE)) return nullptr;
  if (NeedsPaint(w)) return w;
  for (Window* c : w->children)
    if (Window* f = FirstIn(c)) return f;
  return nullptr;
}
}  // namespace

Window* FirstToPaint() {
  for (Window* t : TopLevels())
    if (Window* f = FirstIn(t)) return f;
  return nullptr;
}

void EnsureBuffer(Window* top) {
  const int wd = std::max<LONG>(1, top->rect.right - top->rect.left), ht = std::max<LONG>(1, top->rect.bottom - top->rect.top);
  if (top->buffer && top->buffer->width == wd && top->buffer->height == ht) return;
  // The screen's own buffer where it has one (shown without a copy).
  vlx::ui::Backend* screen = vlx::ui::ChosenBackend();
  std::shared_ptr<vlx::gdi::Surface> s = screen ? screen->NewBuffer(top->handle, wd, ht) : nullptr;
  if (!s) s = vlx::gdi::NewSurface(wd, ht, 32);
  if (!s) return;
  // Opaque from the start: a buffer never shows what lies behind it.
  const uint32_t face = vlx::gdi::ToPixel(GetSysColor(COLOR_BTNFACE));
  cairo_surface_flush(s->surface);
  for (int y = 0; y < ht; ++y) std::fill(s->Row(y), s->Row(y) + wd, face);
  cairo_surface_mark_dirty(s->surface);
  top->buffer = std::move(s);
}

cairo_region_t* TopLevelShape(const Window* top) {
  if (!top->windowRgn) return nullptr;
  auto rgn = vlx::gdi::Lookup<vlx::gdi::Region>(top->windowRgn);
  if (!rgn) return cairo_region_create();
  std::lock_guard<std::mutex> lk(rgn->lock);
  return cairo_region_copy(rgn->rgn);
}

cairo_region_t* VisibleRegion(Window* w, bool wholeWindow, bool clipChildren) {
  cairo_region_t* g = Shape(w, !wholeWindow);
  if (w->style & WS_CLIPSIBLINGS) SubtractSiblingsAbove(g, w);
  for (const Window* a = w->parent; a; a = a->parent) {
    Intersect(g, Shape(a, true));
    if (a->style & WS_CLIPSIBLINGS) SubtractSiblingsAbove(g, a);
  }
  if (clipChildren) {
    for (const Window* c : w->children) {
      if (!(c->style & WS_VISIBLE)) continue;
      cairo_region_t* sh = Shape(c, false);
      cairo_region_subtract(g, sh);
      cairo_region_destroy(sh);
    }
  }
  return g;
}

HDC MakeDc(Window* w, bool wholeWindow, cairo_region_t* extraClip) {
  Window* top = Root(w);
  EnsureBuffer(top);
  if (!top->buffer) {
    if (extraClip) cairo_region_destroy(extraClip);
    return nullptr;
  }
  HDC h = CreateCompatibleDC(nullptr);
  auto dc = vlx::gdi::LookupDc(h);
  dc->surf = top->buffer;
  POINT o = BufferOrigin(w);
  if (!wholeWindow) {
    o.x += w->client.left;
    o.y += w->client.top;
  }
  dc->origin = o;
  cairo_region_t* clip = VisibleRegion(w, wholeWindow, (w->style & WS_CLIPCHILDREN) != 0);
  if (!Visible(w)) {
    cairo_region_destroy(clip);
    clip = cairo_region_create();
  }
  if (extraClip) {
    cairo_region_intersect(clip, extraClip);
    cairo_region_destroy(extraClip);
  }
  dc->baseClip = clip;
  return h;
}

namespace {

void PaintNow(Window* w) {
  if (NeedsPaint(w)) Call(w, WM_PAINT, 0, 0);
  if (Window* again = Find(w->handle); again && (again->update || again->frame)) {
    again->frame = false;
    ValidateRect(again->handle, nullptr);
  }
}

void PaintTree(Window* w, bool children) {
  HWND h = w->handle;
  PaintNow(w);
  if (!children || !(w = Find(h))) return;
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Find(k); c && (c->style & WS_VISIBLE)) PaintTree(c, true);
}

}  // namespace

}  // namespace vlx::user

using namespace vlx::user;

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Window* w = Find(hwnd);
  if (!w || !ps) return nullptr;
  *ps = PAINTSTRUCT{};
  CaretBeforePaint(hwnd);
  if (w->frame) {
    w->frame = false;
    Call(w, WM_NCPAINT, 1, 0);
    if (!(w = Find(hwnd))) return nullptr;
  }
  // Without WS_CLIPCHILDREN this paint covers the children: those under it
  // (drawn before, e.g. a button showing its focus) are drawn again after.
  if (w->update && !(w->style & WS_CLIPCHILDREN)) InvalidateWindow(w, w->update, RDW_INVALIDATE);
  cairo_region_t* upd = w->update ? w->update : cairo_region_create();
  const bool erase = w->update && w->erase;
  w->update = nullptr;
  w->erase = false;
  cairo_rectangle_int_t box;
  cairo_region_get_extents(upd, &box);
  ps->rcPaint = RECT{box.x, box.y, box.x + box.width, box.y + box.height};
  // The update region is in client coordinates; the clip wants buffer units.
  const POINT o = ClientOrigin(w);
  const Window* top = Root(w);
  cairo_region_translate(upd, o.x - top->rect.left, o.y - top->rect.top);
  HDC dc = MakeDc(w, false, upd);
  ps->hdc = dc;
  ps->fErase = TRUE;
  if (erase && dc) ps->fErase = Call(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  else if (!erase) ps->fErase = FALSE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) DeleteDC(ps->hdc);
  CaretAfterPaint(hwnd);
  if (Window* w = Find(hwnd); w && ps) PresentPart(w, ps->rcPaint, true);
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
  return RedrawWindow(hwnd, r, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0u));
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0u));
}

BOOL ValidateRect(HWND hwnd, const RECT* r) { return RedrawWindow(hwnd, r, nullptr, RDW_VALIDATE | RDW_NOCHILDREN); }

BOOL ValidateRgn(HWND hwnd, HRGN rgn) { return RedrawWindow(hwnd, nullptr, rgn, RDW_VALIDATE | RDW_NOCHILDREN); }

BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  RECT r{0, 0, 0, 0};
  if (w->update) {
    cairo_rectangle_int_t b;
    cairo_region_get_extents(w->update, &b);
    r = RECT{b.x, b.y, b.x + b.width, b.y + b.height};
  }
  if (out) *out = r;
  return w->update != nullptr;
}

int GetUpdateRgn(HWND hwnd, HRGN out, BOOL) {
  Window* w = Find(hwnd);
  if (!w) return ERROR;
  auto rgn = vlx::gdi::Lookup<vlx::gdi::Region>(out);
  if (!rgn) return ERROR;
  std::lock_guard<std::mutex> lk(rgn->lock);
  cairo_region_destroy(rgn->rgn);
  rgn->rgn = w->update ? cairo_region_copy(w->update) : cairo_region_create();
  if (cairo_region_is_empty(rgn->rgn)) return NULLREGION;
  return cairo_region_num_rectangles(rgn->rgn) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL UpdateWindow(HWND hwnd) { return RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }

BOOL RedrawWindow(HWND hwnd, const RECT* r, HRGN rgn, UINT flags) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  cairo_region_t* g = nullptr;
  if (rgn) {
    auto reg = vlx::gdi::Lookup<vlx::gdi::Region>(rgn);
    if (!reg) return FALSE;
    std::lock_guard<std::mutex> lk(reg->lock);
    g = cairo_region_copy(reg->rgn);
  } else if (r) {
    g = RectRegion(*r);
  }
  if (flags & (RDW_INVALIDATE | RDW_VALIDATE)) InvalidateWindow(w, g, flags);
  if (g) cairo_region_destroy(g);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
    const bool kids = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    ++Held().depth;
    PaintTree(w, kids);
    --Held().depth;
    PresentAfterTree(Find(hwnd));
  }
  return TRUE;
}

HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  cairo_region_t* extra = nullptr;
  if (clip && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
    auto reg = vlx::gdi::Lookup<vlx::gdi::Region>(clip);
    if (reg) {
      Window* top = Root(w);
      POINT o = (flags & DCX_WINDOW) ? WindowOrigin(w) : ClientOrigin(w);
      cairo_region_t* c;
      {
        std::lock_guard<std::mutex> lk(reg->lock);
        c = cairo_region_copy(reg->rgn);
      }
      cairo_region_translate(c, o.x - top->rect.left, o.y - top->rect.top);
      if (flags & DCX_INTERSECTRGN) {
        extra = c;
      } else {
        cairo_rectangle_int_t all{0, 0, 1 << 15, 1 << 15};
        extra = cairo_region_create_rectangle(&all);
        cairo_region_subtract(extra, c);
        cairo_region_destroy(c);
      }
    }
  }
  return MakeDc(w, (flags & DCX_WINDOW) != 0, extra);
}

HDC GetDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, 0); }
HDC GetWindowDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, DCX_WINDOW); }

int ReleaseDC(HWND hwnd, HDC dc) {
  if (!dc || !DeleteDC(dc)) return 0;
  if (Window* w = Find(hwnd)) PresentPart(w, WholeRect(w), false);
  return 1;
}
