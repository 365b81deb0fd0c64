// Device contexts: state, selection, origins, saving and restoring.
#include <algorithm>

#include "gdi_internal.h"

namespace vlx::gdi {

namespace {

// Creates a 1x1 1-bit bitmap once, on the first call. It is marked stock, so SelectObject lets any
// number of DCs hold it at once.
HBITMAP StockBitmap() {
  static HBITMAP h = [] {
    auto b = std::make_shared<Bitmap>(NewSurface(1, 1, 1));
    b->stock = true;
    return InsertObject(b);
  }();
  return h;
}

// Moves a DC slot to a new object and keeps the `selected` counts. The new object is counted
// before the old one is released, so selecting the current object again leaves its count
// unchanged.
template <class T>
void Hold(std::shared_ptr<T>& slot, HGDIOBJ& handle, std::shared_ptr<T> obj, HGDIOBJ h) {
  if (obj) ++obj->selected;
  if (slot) --slot->selected;
  slot = std::move(obj);
  handle = h;
}

}  // namespace

// The struct copy would share the clip region, so the clip is copied; each state owns its own
// region.
void CopyState(DcState& to, const DcState& from) {
  to = from;
  if (from.clip) to.clip = cairo_region_copy(from.clip);
}

// The clip is nulled after it is destroyed, so a second call does nothing.
void ReleaseState(DcState& s) {
  if (s.clip) cairo_region_destroy(s.clip);
  s.clip = nullptr;
}

// Only the current state's selections and the bitmap are counted down. Saved states hold their
// objects without counting them, so for those only the clips are freed.
Dc::~Dc() {
  ReleaseState(st);
  for (DcState& s : saved) ReleaseState(s);
  if (st.pen) --st.pen->selected;
  if (st.brush) --st.brush->selected;
  if (st.font) --st.font->selected;
  if (bitmap) --bitmap->selected;
  if (baseClip) cairo_region_destroy(baseClip);
}

// Returns a new region that the caller must destroy: the surface bounds, cut by baseClip, cut by
// the state's clip. The state's clip is kept relative to the origin, so a clip of (0,0)-(10,10)
// with origin (5,5) covers (5,5)-(15,15).
cairo_region_t* Dc::EffectiveClip() const {
  cairo_rectangle_int_t all{0, 0, surf->width, surf->height};
  cairo_region_t* r = cairo_region_create_rectangle(&all);
  if (baseClip) cairo_region_intersect(r, baseClip);
  if (st.clip) {
    cairo_region_t* c = cairo_region_copy(st.clip);
    cairo_region_translate(c, origin.x, origin.y);
    cairo_region_intersect(r, c);
    cairo_region_destroy(c);
  }
  return r;
}

std::shared_ptr<Dc> LookupDc(HDC h) { return Lookup<Dc>(h); }

}  // namespace vlx::gdi

using namespace vlx::gdi;

// The argument is ignored. Each new DC starts with the stock 1x1 bitmap, the black pen, the white
// brush and the system font.
HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_shared<Dc>();
  HBITMAP hb = StockBitmap();
  dc->bitmap = Lookup<Bitmap>(hb);
  ++dc->bitmap->selected;
  dc->hbitmap = hb;
  dc->surf = dc->bitmap->surf;
  Hold(dc->st.pen, dc->st.hpen, Lookup<Pen>(GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
  Hold(dc->st.brush, dc->st.hbrush, Lookup<Brush>(GetStockObject(WHITE_BRUSH)), GetStockObject(WHITE_BRUSH));
  Hold(dc->st.font, dc->st.hfont, Lookup<Font>(GetStockObject(SYSTEM_FONT)), GetStockObject(SYSTEM_FONT));
  return InsertObject(dc);
}

BOOL DeleteDC(HDC h) {
  if (!Lookup<Dc>(h)) return FALSE;
  RemoveObject(h);
  return TRUE;
}

// The bitmap is 1-bit only when the given DC's surface is 1-bit; otherwise it is 32-bit. If the
// surface cannot be made, the result is null.
HBITMAP CreateCompatibleBitmap(HDC h, int width, int height) {
  int depth = 32;  // a null DC stands for the screen
  if (h) {
    auto dc = LookupDc(h);
    if (!dc) return nullptr;
    depth = dc->surf->depth == 1 ? 1 : 32;
  }
  auto s = NewSurface(width, height, depth);
  if (!s) return nullptr;
  return InsertObject(std::make_shared<Bitmap>(std::move(s)));
}

// Returns the previous handle of the same kind. For a region, SelectClipRgn's int result is
// returned cast to a handle.
HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
  auto dc = LookupDc(h);
  if (!dc) return nullptr;
  std::shared_ptr<GdiObject> o = LookupObject(obj);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case Kind::Pen:
      old = dc->st.hpen;
      Hold(dc->st.pen, dc->st.hpen, std::static_pointer_cast<Pen>(o), obj);
      return old;
    case Kind::Brush:
      old = dc->st.hbrush;
      Hold(dc->st.brush, dc->st.hbrush, std::static_pointer_cast<Brush>(o), obj);
      return old;
    case Kind::Font:
      old = dc->st.hfont;
      Hold(dc->st.font, dc->st.hfont, std::static_pointer_cast<Font>(o), obj);
      return old;
    case Kind::Bitmap: {
      auto bm = std::static_pointer_cast<Bitmap>(o);
      // A bitmap lives in one DC at a time.
      if (bm != dc->bitmap && bm->selected > 0 && !bm->stock) return nullptr;
      old = dc->hbitmap;
      ++bm->selected;
      --dc->bitmap->selected;
      dc->bitmap = bm;
      dc->hbitmap = obj;
      dc->surf = bm->surf;
      return old;
    }
    case Kind::Region:
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(h, obj)));
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
  auto dc = LookupDc(h);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->st.hpen;
    case OBJ_BRUSH: return dc->st.hbrush;
    case OBJ_FONT: return dc->st.hfont;
    case OBJ_BITMAP: return dc->hbitmap;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// Returns the new depth of the save stack, counted from 1, or 0 for an unknown DC.
int SaveDC(HDC h) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  DcState copy;
  CopyState(copy, dc->st);
  // Saved selections keep their objects alive but do not count as selected.
  dc->saved.push_back(std::move(copy));
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC h, int which) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  int n = static_cast<int>(dc->saved.size());
  // A positive level counts from 1 and a negative one counts back from the top. With 3 saved
  // states, -1 gives index 2 and 2 gives index 1; a level of 0 gives -1 and is refused.
  int index = which < 0 ? n + which : which - 1;
  if (index < 0 || index >= n) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The chosen state is taken out, every later state's clip is freed, and the stack is cut to the
  // states below it. Restoring level 2 of 3 leaves one saved state.
  DcState s = std::move(dc->saved[static_cast<size_t>(index)]);
  for (size_t i = static_cast<size_t>(index) + 1; i < dc->saved.size(); ++i) ReleaseState(dc->saved[i]);
  dc->saved.resize(static_cast<size_t>(index));
  // Hold moves the selection counts to the restored objects. The objects are then copied back into
  // s, because st is replaced as a whole below.
  Hold(dc->st.pen, dc->st.hpen, s.pen, s.hpen);
  Hold(dc->st.brush, dc->st.hbrush, s.brush, s.hbrush);
  Hold(dc->st.font, dc->st.hfont, s.font, s.hfont);
  // The current clip is freed before st is overwritten; the restored state's clip takes its place.
  ReleaseState(dc->st);
  s.pen = dc->st.pen;
  s.brush = dc->st.brush;
  s.font = dc->st.font;
  dc->st = std::move(s);
  return TRUE;
}

int GetDeviceCaps(HDC h, int index) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  switch (index) {
    case HORZRES: return dc->surf->width;
    case VERTRES: return dc->surf->height;
    case BITSPIXEL: return dc->surf->depth;
    case PLANES: return 1;
    // Surfaces of 8 bits or fewer report 2^depth colours, so a 1-bit surface reports 2; deeper
    // surfaces report -1. Both resolutions are fixed at 96, and unknown indices give 0.
    case NUMCOLORS: return dc->surf->depth <= 8 ? 1 << dc->surf->depth : -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
  }
}

// Generates a setter and a getter for one state field. The setter stores any value without
// checking it and returns the old one; both return failValue for an unknown DC.
#define VLX_DC_FIELD(SetName, GetName, field, Type, failValue) \
  Type SetName(HDC h, Type v) {                                   \
    auto dc = LookupDc(h);                                        \
    if (!dc) return failValue;                                    \
    Type old = dc->st.field;                                      \
    dc->st.field = v;                                             \
    return old;                                                   \
  }                                                               \
  Type GetName(HDC h) {                                           \
    auto dc = LookupDc(h);                                        \
    return dc ? dc->st.field : failValue;                         \
  }

VLX_DC_FIELD(SetTextColor, GetTextColor, text, COLORREF, CLR_INVALID)
VLX_DC_FIELD(SetBkColor, GetBkColor, bk, COLORREF, CLR_INVALID)
VLX_DC_FIELD(SetStretchBltMode, GetStretchBltMode, stretchMode, int, 0)
VLX_DC_FIELD(SetTextAlign, GetTextAlign, textAlign, UINT, 0xFFFFFFFFu)
#undef VLX_DC_FIELD

int SetBkMode(HDC h, int mode) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  // An invalid mode leaves the state unchanged and returns 0.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->st.bkMode;
  dc->st.bkMode = mode;
  return old;
}

int GetBkMode(HDC h) {
  auto dc = LookupDc(h);
  return dc ? dc->st.bkMode : 0;
}

int SetPolyFillMode(HDC h, int mode) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  if (mode != ALTERNATE && mode != WINDING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->st.polyFill;
  dc->st.polyFill = mode;
  return old;
}

int GetPolyFillMode(HDC h) {
  auto dc = LookupDc(h);
  return dc ? dc->st.polyFill : 0;
}

namespace {

// The pointer to member picks the point to change. The old value is written out before the change,
// and relative mode adds to the point instead of replacing it.
BOOL SetPoint(HDC h, POINT DcState::*field, int x, int y, POINT* old, bool relative) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  POINT& p = dc->st.*field;
  if (old) *old = p;
  if (relative) {
    p.x += x;
    p.y += y;
  } else {
    p = {x, y};
  }
  return TRUE;
}

BOOL GetPoint(HDC h, POINT DcState::*field, POINT* out) {
  auto dc = LookupDc(h);
  if (!dc || !out) return FALSE;
  *out = dc->st.*field;
  return TRUE;
}

}  // namespace

BOOL SetWindowOrgEx(HDC h, int x, int y, POINT* old) { return SetPoint(h, &DcState::windowOrg, x, y, old, false); }
BOOL OffsetWindowOrgEx(HDC h, int x, int y, POINT* old) { return SetPoint(h, &DcState::windowOrg, x, y, old, true); }
BOOL GetWindowOrgEx(HDC h, POINT* out) { return GetPoint(h, &DcState::windowOrg, out); }
BOOL SetViewportOrgEx(HDC h, int x, int y, POINT* old) { return SetPoint(h, &DcState::viewportOrg, x, y, old, false); }
BOOL OffsetViewportOrgEx(HDC h, int x, int y, POINT* old) {
  return SetPoint(h, &DcState::viewportOrg, x, y, old, true);
}
BOOL GetViewportOrgEx(HDC h, POINT* out) { return GetPoint(h, &DcState::viewportOrg, out); }
BOOL SetBrushOrgEx(HDC h, int x, int y, POINT* old) { return SetPoint(h, &DcState::brushOrg, x, y, old, false); }
BOOL MoveToEx(HDC h, int x, int y, POINT* old) { return SetPoint(h, &DcState::pos, x, y, old, false); }
BOOL GetCurrentPositionEx(HDC h, POINT* out) { return GetPoint(h, &DcState::pos, out); }

// Maps points by translation only: device = logical + viewportOrg - windowOrg. For example, with
// the window origin at x 10 and the viewport origin at 0, logical x 15 becomes 5. A null array is
// accepted only when count is 0 or less.
BOOL LPtoDP(HDC h, POINT* pts, int count) {
  auto dc = LookupDc(h);
  if (!dc || (!pts && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) {
    pts[i].x += dc->st.viewportOrg.x - dc->st.windowOrg.x;
    pts[i].y += dc->st.viewportOrg.y - dc->st.windowOrg.y;
  }
  return TRUE;
}

// Exactly undoes LPtoDP's translation.
BOOL DPtoLP(HDC h, POINT* pts, int count) {
  auto dc = LookupDc(h);
  if (!dc || (!pts && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) {
    pts[i].x -= dc->st.viewportOrg.x - dc->st.windowOrg.x;
    pts[i].y -= dc->st.viewportOrg.y - dc->st.windowOrg.y;
  }
  return TRUE;
}

// ---- Rectangles ----------------------------------------------------------------

BOOL SetRect(RECT* r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = {l, t, rr, b};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
// A null rectangle counts as empty, as does any rectangle with zero or negative width or height.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL CopyRect(RECT* d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  *r = {r->left - dx, r->top - dy, r->right + dx, r->bottom + dy};
  return TRUE;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  *r = {r->left + dx, r->top + dy, r->right + dx, r->bottom + dy};
  return TRUE;
}
// When the overlap is empty, d is set to all zeros and the function returns FALSE.
BOOL IntersectRect(RECT* d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = {0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}
// Empty inputs are ignored. When both are empty, d receives b and the result is FALSE.
BOOL UnionRect(RECT* d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  if (IsRectEmpty(a)) {
    *d = *b;
  } else if (IsRectEmpty(b)) {
    *d = *a;
  } else {
    *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(d);
}
// Right and bottom edges are exclusive, so the point (right, top) is outside.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
