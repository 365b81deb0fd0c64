// Internal: GDI objects, their handle table, device contexts and the pixel
// helpers shared by shapes, blits, regions and text.
#pragma once

#include <cairo.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <string>
#include <vector>

#include "surface.h"
#include "win/gdi.h"

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

namespace vlx::gdi {

enum class Kind : uint8_t { Pen = 1, Brush, Font, Bitmap, Region, Dc, Icon, ImageList };

class GdiObject {
 public:
  explicit GdiObject(Kind k) : kind(k) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual ~GdiObject() = default;
  const Kind kind;
  bool stock = false;
  std::atomic<int> selected{0};  // DCs that have it selected now
};

// Handle table: a value is (generation << 22) | (index << 2) | 2, so it never
// equals a kernel HANDLE of the same slot by accident and is never NULL.
HGDIOBJ InsertObject(std::shared_ptr<GdiObject> obj);
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ h);
std::shared_ptr<GdiObject> RemoveObject(HGDIOBJ h);

// The object of kind T::kKind, or nullptr with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> Lookup(HGDIOBJ h) {
  std::shared_ptr<GdiObject> o = LookupObject(h);
  if (!o || o->kind != T::kKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(o);
}

// ---- Pixels ---------------------------------------------------------------------
// Pixel stores are cairo ARGB32 image surfaces (0xAARRGGBB, premultiplied);
// GDI writes opaque pixels. The depth asked for is recorded: a 1-bit store
// only ever holds black and white.
inline uint32_t ToPixel(COLORREF c) {
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}
inline COLORREF ToColour(uint32_t p) {
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}
// Nearest of black and white.
inline COLORREF Mono(COLORREF c) {
  return GetRValue(c) + GetGValue(c) + GetBValue(c) >= 384 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

class Bitmap : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Bitmap;
  explicit Bitmap(std::shared_ptr<Surface> s) : GdiObject(kKind), surf(std::move(s)) {}
  std::shared_ptr<Surface> surf;
};

class Pen : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Pen;
  Pen(int s, int w, COLORREF c) : GdiObject(kKind), style(s), width(w), colour(c) {}
  int style, width;
  COLORREF colour;
};

class Brush : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Brush;
  Brush() : GdiObject(kKind) {}
  UINT style = BS_SOLID;
  COLORREF colour = 0;
  // Pattern brushes: 8 x 8 pixels; a mono pattern holds 0/1 per pixel.
  bool monoPattern = false;
  uint32_t pattern[64] = {};
  HBITMAP patternBitmap = nullptr;
};

// The installed face that stands for a LOGFONT's face (pango's family name
// and PangoStretch), and a face's ascent and descent per pixel of character
// height. Both under the text lock.
struct Face {
  std::string family;
  int stretch;
};
struct VerticalMetrics {
  double ascent, descent;
};
Face FaceFor(const LOGFONTW& lf);
VerticalMetrics MeasureVertical(const std::string& family, int stretch, int weight, int style);

class Font : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Font;
  explicit Font(const LOGFONTW& l);
  ~Font() override;
  LOGFONTW lf;
  std::string family;  // the family pango is asked for
  // The cell the LOGFONT asks for, as the original rounds it: ascent and
  // descent of the face at the character height, each to the nearest pixel.
  int ascent = 0, descent = 0;
  PangoFontDescription* desc = nullptr;
  // Widths kept with the font (under the text lock): asking pango again for
  // every line drawn costs more than drawing it.
  std::unordered_map<std::wstring, int> widths;
  // Shaped lines ready to draw, in grey and in monochrome antialiasing.
  std::unordered_map<std::wstring, PangoLayout*> layouts[2];
};

class Region : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Region;
  explicit Region(cairo_region_t* r) : GdiObject(kKind), rgn(r) {}
  ~Region() override { cairo_region_destroy(rgn); }
  std::mutex lock;
  cairo_region_t* rgn;
};

struct DcState {
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  HPEN hpen = nullptr;
  HBRUSH hbrush = nullptr;
  HFONT hfont = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF bk = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
  int polyFill = ALTERNATE;
  UINT textAlign = TA_LEFT | TA_TOP;
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  POINT brushOrg{0, 0};
  POINT pos{0, 0};
  cairo_region_t* clip = nullptr;  // device units, owned; null: none
};

class Dc : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::Dc;
  Dc() : GdiObject(kKind) {}
  ~Dc() override;
  DcState st;
  std::vector<DcState> saved;
  // The target: a memory DC's selected bitmap. A window layer sets a surface,
  // the origin of the window's area in it and the area's clip (surface units).
  std::shared_ptr<Bitmap> bitmap;
  HBITMAP hbitmap = nullptr;
  std::shared_ptr<Surface> surf;
  POINT origin{0, 0};
  cairo_region_t* baseClip = nullptr;  // owned; null: the whole surface

  // Logical point -> surface pixel.
  int Dx(int x) const { return x - st.windowOrg.x + st.viewportOrg.x + origin.x; }
  int Dy(int y) const { return y - st.windowOrg.y + st.viewportOrg.y + origin.y; }
  // The pixels drawing may touch, in surface units (caller destroys).
  cairo_region_t* EffectiveClip() const;
  bool Mono() const { return surf->depth == 1; }
  COLORREF Fit(COLORREF c) const { return Mono() ? vlx::gdi::Mono(c) : c; }
};

// Unlocks nothing: one DC is used by one thread at a time.
std::shared_ptr<Dc> LookupDc(HDC h);

void CopyState(DcState& to, const DcState& from);
void ReleaseState(DcState& s);

// ---- Painting of pixel sets ---------------------------------------------------------
// Rectangles of pixels in surface units.
class Spans {
 public:
  void Add(int x, int y, int w, int h) {
    if (w > 0 && h > 0) rects_.push_back({x, y, w, h});
  }
  void AddRow(int y, int x0, int x1) { Add(x0, y, x1 - x0, 1); }
  cairo_region_t* ToRegion() const {
    return cairo_region_create_rectangles(rects_.data(), static_cast<int>(rects_.size()));
  }
  bool Empty() const { return rects_.empty(); }

 private:
  std::vector<cairo_rectangle_int_t> rects_;
};

// Ternary raster operation code (the middle byte of a ROP3) on 24-bit colours.
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);

// The brush's pixel for surface pixel (x, y) in this DC (0xFFRRGGBB).
uint32_t BrushPixel(const Dc& dc, const Brush& b, int x, int y);

// Paints rgn (surface units; consumed) clipped to the DC with a solid colour.
void PaintColour(Dc& dc, cairo_region_t* rgn, COLORREF colour);
// Paints rgn (surface units; consumed) with the brush through a ROP3 code of
// pattern and destination.
void PaintBrush(Dc& dc, cairo_region_t* rgn, const Brush& b, uint8_t rop = 0xF0);

// Pixel sets of the shapes, in the units of the rectangle given.
// A rectangle with corners rounded by quarter ellipses of ew x eh (an
// ellipse when they span the box); a pixel is in when its centre is.
void RoundBoxSpans(Spans& out, int l, int t, int r, int b, int ew, int eh, int dx = 0, int dy = 0);
cairo_region_t* RoundBoxRegion(int l, int t, int r, int b, int ew, int eh);
cairo_region_t* PolygonRegion(const POINT* pts, int count, int mode);

// A cairo context on the DC's surface, clipped, with the logical-to-surface
// translation set (caller destroys).
cairo_t* CairoFor(Dc& dc);

// ---- Text ---------------------------------------------------------------------------
void RecordText(Dc& dc, const std::wstring& text, const RECT& surfaceRect, UINT flags);
std::shared_ptr<Font> DefaultFont();

// ---- Resources -------------------------------------------------------------------
// Decodes a PNG into a store of the given depth (0: 32-bit with alpha).
std::shared_ptr<Surface> DecodePng(const unsigned char* data, size_t size, int depth);

}  // namespace vlx::gdi
