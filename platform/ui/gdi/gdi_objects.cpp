// The GDI handle table, pixel stores, pens, brushes, bitmaps and stock objects.
#include <cstring>

#include "gdi_internal.h"
#include "vlx/handletable.h"

namespace vlx::gdi {

namespace {

// Values of vlx/handletable.h's GDI form: never a small integer, never another
// kind's value; a deleted object's slot is reused only after 256 others.
vlx::handles::Table<std::shared_ptr<GdiObject>>& TheTable() {
  // Never destroyed: objects may be freed while the process exits.
  static auto* table = new vlx::handles::Table<std::shared_ptr<GdiObject>>(vlx::handles::kGdi);
  return *table;
}

uintptr_t ValueOf(HGDIOBJ h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace

// The table gives 0 when it cannot take another object, so a failed insert returns a NULL handle
// with ERROR_NO_SYSTEM_RESOURCES set.
HGDIOBJ InsertObject(std::shared_ptr<GdiObject> obj) {
  const uintptr_t v = TheTable().Insert(std::move(obj));
  if (!v) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return reinterpret_cast<HGDIOBJ>(v);
}

// An unknown or stale handle yields nullptr with no error set; Lookup<T> is the one that sets
// ERROR_INVALID_HANDLE.
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ h) { return TheTable().Lookup(ValueOf(h)).value_or(nullptr); }

// Hands back the object taken out of the table, or nullptr, so the caller decides when the last
// reference goes.
std::shared_ptr<GdiObject> RemoveObject(HGDIOBJ h) { return TheTable().Remove(ValueOf(h)).value_or(nullptr); }

// ---- Pixel stores ------------------------------------------------------------------

Surface::Surface(int w, int h, int d) : width(w), height(h), depth(d) {
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  stride = cairo_image_surface_get_stride(surface);
  // Flushing before writing through Row and marking the surface dirty afterwards keeps cairo's
  // view of the pixels and the direct writes in step.
  cairo_surface_flush(surface);
  // GDI bitmaps start black and opaque; 32-bit sections start all zero.
  uint32_t fill = d == 32 ? 0u : 0xFF000000u;
  for (int y = 0; y < h; ++y) std::fill_n(Row(y), w, fill);
  cairo_surface_mark_dirty(surface);
}

// Adopts the caller's reference to image: the destructor destroys it, so the caller must not
// destroy it too.
Surface::Surface(cairo_surface_t* image, int d)
    : width(cairo_image_surface_get_width(image)),
      height(cairo_image_surface_get_height(image)),
      depth(d),
      surface(image),
      stride(cairo_image_surface_get_stride(image)) {}

Surface::~Surface() { cairo_surface_destroy(surface); }

// A negative side fails with ERROR_INVALID_PARAMETER, and a zero side gives a 1 x 1 store of depth
// 1. A store is refused when either side passes 16384 or it needs more than 256 MiB: 8192 x 8192 x
// 4 is exactly 256 MiB and passes, while 16384 x 16384 x 4 fails.
std::shared_ptr<Surface> NewSurface(int width, int height, int depth) {
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width == 0 || height == 0) {
    width = height = 1;
    depth = 1;
  }
  constexpr uint64_t kMaxBytes = 256ull << 20;
  if (width > 16384 || height > 16384 || static_cast<uint64_t>(width) * height * 4 > kMaxBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto s = std::make_shared<Surface>(width, height, depth);
  // cairo reports a failed allocation through the surface's status, not with a null pointer, so
  // the status is checked here.
  if (cairo_surface_status(s->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return s;
}

namespace {

// The stock flag makes DeleteObject answer TRUE without removing the object.
HGDIOBJ MakeStock(std::shared_ptr<GdiObject> o) {
  o->stock = true;
  return InsertObject(std::move(o));
}

std::shared_ptr<Brush> SolidBrush(COLORREF c) {
  auto b = std::make_shared<Brush>();
  b->colour = c;
  return b;
}

// Indexed by stock object id; an id given no object here stays NULL, and GetStockObject returns
// that NULL.
struct Stock {
  HGDIOBJ objects[DEFAULT_GUI_FONT + 1] = {};
  Stock() {
    objects[WHITE_BRUSH] = MakeStock(SolidBrush(RGB(255, 255, 255)));
    objects[LTGRAY_BRUSH] = MakeStock(SolidBrush(RGB(192, 192, 192)));
    objects[GRAY_BRUSH] = MakeStock(SolidBrush(RGB(128, 128, 128)));
    objects[DKGRAY_BRUSH] = MakeStock(SolidBrush(RGB(64, 64, 64)));
    objects[BLACK_BRUSH] = MakeStock(SolidBrush(RGB(0, 0, 0)));
    auto nullBrush = std::make_shared<Brush>();
    nullBrush->style = BS_NULL;
    objects[NULL_BRUSH] = MakeStock(nullBrush);
    objects[WHITE_PEN] = MakeStock(std::make_shared<Pen>(PS_SOLID, 1, RGB(255, 255, 255)));
    objects[BLACK_PEN] = MakeStock(std::make_shared<Pen>(PS_SOLID, 1, RGB(0, 0, 0)));
    objects[NULL_PEN] = MakeStock(std::make_shared<Pen>(PS_NULL, 1, RGB(0, 0, 0)));
    LOGFONTW lf{};
    // A negative LOGFONT height asks for character height, here 11 pixels; the positive 16 below
    // asks for cell height.
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    wcscpy(lf.lfFaceName, L"MS Shell Dlg");
    objects[DEFAULT_GUI_FONT] = MakeStock(std::make_shared<Font>(lf));
    lf.lfHeight = 16;
    lf.lfWeight = FW_BOLD;
    wcscpy(lf.lfFaceName, L"System");
    objects[SYSTEM_FONT] = MakeStock(std::make_shared<Font>(lf));
  }
};

// Built on first use and never destroyed, like the handle table, so stock handles stay valid while
// the process exits.
Stock& TheStock() {
  static Stock* s = new Stock;
  return *s;
}

}  // namespace

// If the insert of SYSTEM_FONT failed, its slot is NULL and Lookup returns nullptr with
// ERROR_INVALID_HANDLE.
std::shared_ptr<Font> DefaultFont() { return Lookup<Font>(TheStock().objects[SYSTEM_FONT]); }

}  // namespace vlx::gdi

using namespace vlx::gdi;

HGDIOBJ GetStockObject(int which) {
  // The range check keeps the index inside Stock::objects.
  if (which < 0 || which > DEFAULT_GUI_FONT) return nullptr;
  return TheStock().objects[which];
}

BOOL DeleteObject(HGDIOBJ h) {
  std::shared_ptr<GdiObject> o = LookupObject(h);
  // DCs, icons and image lists are refused here; they are not deleted through DeleteObject.
  if (!o || o->kind == Kind::Dc || o->kind == Kind::Icon || o->kind == Kind::ImageList) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The stock test comes first, so a stock object answers TRUE even while it is selected.
  if (o->stock) return TRUE;        // stock objects stay
  if (o->selected > 0) return FALSE;  // still selected into a DC: nothing is deleted
  // The local reference is dropped first, so the object is freed when RemoveObject's returned
  // pointer is discarded, unless another holder keeps it.
  o.reset();
  RemoveObject(h);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ h) {
  std::shared_ptr<GdiObject> o = LookupObject(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    // Every DC reports OBJ_MEMDC; icons and image lists fall to 0 without an error set.
    case Kind::Dc: return OBJ_MEMDC;
    default: return 0;
  }
}

// With out null it returns the size needed; otherwise it copies min(size, struct size) bytes. For
// example, a size of 60 for a font copies only the first 60 bytes of the LOGFONTW and returns 60,
// and a size of 0 or less returns 0.
int GetObjectW(HGDIOBJ h, int size, void* out) {
  std::shared_ptr<GdiObject> o = LookupObject(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto give = [&](const void* what, int whatSize) {
    if (!out) return whatSize;
    int n = std::min(size, whatSize);
    if (n <= 0) return 0;
    std::memcpy(out, what, static_cast<size_t>(n));
    return n;
  };
  switch (o->kind) {
    case Kind::Pen: {
      auto& p = static_cast<Pen&>(*o);
      // LOGPEN carries the width in the x of a POINT; y stays 0.
      LOGPEN lp{static_cast<UINT>(p.style), {p.width, 0}, p.colour};
      return give(&lp, sizeof lp);
    }
    case Kind::Brush: {
      auto& b = static_cast<Brush&>(*o);
      LOGBRUSH lb{b.style, b.colour, reinterpret_cast<ULONG_PTR>(b.patternBitmap)};
      return give(&lb, sizeof lb);
    }
    case Kind::Font: return give(&static_cast<Font&>(*o).lf, sizeof(LOGFONTW));
    case Kind::Bitmap: {
      auto& s = *static_cast<Bitmap&>(*o).surf;
      BITMAP bm{};
      bm.bmWidth = s.width;
      bm.bmHeight = s.height;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = static_cast<WORD>(s.depth);
      // Rows padded to 16 bits: width 10 at 1 bit gives (10 + 15) / 16 * 2 = 2 bytes; at 24 bits,
      // (240 + 15) / 16 * 2 = 30 bytes.
      bm.bmWidthBytes = ((s.width * s.depth + 15) / 16) * 2;
      // A pointer to the store's memory is given only for 32-bit stores; the others hold ARGB32
      // pixels, not their own depth.
      bm.bmBits = s.depth == 32 ? cairo_image_surface_get_data(s.surface) : nullptr;
      return give(&bm, sizeof bm);
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Widths below 1 become 1; the style range check above runs first.
  if (width < 1) width = 1;
  // As on the original, a pen wider than 1 cannot be dashed or dotted.
  if (width > 1 && style != PS_NULL && style != PS_INSIDEFRAME) style = PS_SOLID;
  return InsertObject(std::make_shared<Pen>(style, width, colour));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF colour) { return InsertObject(SolidBrush(colour)); }

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto bm = Lookup<Bitmap>(bitmap);
  if (!bm) return nullptr;
  auto b = std::make_shared<Brush>();
  b->style = BS_PATTERN;
  b->patternBitmap = bitmap;
  b->monoPattern = bm->surf->depth == 1;
  const Surface& s = *bm->surf;
  // The top-left 8 x 8 pixels, with a smaller bitmap tiled by modulo: a 2 x 2 bitmap repeats four
  // times each way.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t p = s.Row(y % s.height)[x % s.width];
      // A mono pattern stores 1 for any non-black pixel; a colour pattern is forced opaque.
      b->pattern[y * 8 + x] = b->monoPattern ? ((p & 0xFFFFFF) != 0 ? 1u : 0u) : (p | 0xFF000000u);
    }
  return InsertObject(b);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    // The stock null brush is returned, so deleting it later answers TRUE and leaves it in place.
    case BS_NULL: return GetStockObject(NULL_BRUSH);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    default: SetLastError(ERROR_NOT_SUPPORTED); return nullptr;
  }
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
                      bitsPerPixel != 24 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = NewSurface(width, height, static_cast<int>(bitsPerPixel));
  if (!s) return nullptr;
  // Bits are ignored for a zero-size request, which NewSurface has turned into a 1 x 1 store.
  if (bits && width > 0 && height > 0) {
    // Rows of the original's layout: padded to 16 bits.
    const auto* src = static_cast<const uint8_t*>(bits);
    const size_t rowBytes = ((static_cast<size_t>(width) * bitsPerPixel + 15) / 16) * 2;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = src + rowBytes * static_cast<size_t>(y);
      uint32_t* out = s->Row(y);
      for (int x = 0; x < width; ++x) {
        switch (bitsPerPixel) {
          // Most significant bit first; a set bit is white, a clear bit black.
          case 1: out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u; break;
          // Source bytes come in blue, green, red order and are stored as 0xFFRRGGBB.
          case 24: out[x] = 0xFF000000u | row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16); break;
          case 32:
            // The fourth byte is ignored; the pixel is stored opaque.
            out[x] = 0xFF000000u | row[x * 4] | (row[x * 4 + 1] << 8) | (row[x * 4 + 2] << 16);
            break;
          default: break;  // 4, 8 and 16 bits: no palette here; the bitmap starts black
        }
      }
    }
    cairo_surface_mark_dirty(s->surface);
  }
  return InsertObject(std::make_shared<Bitmap>(std::move(s)));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE section, DWORD) {
  // Cleared first so that every failure leaves *bits null.
  if (bits) *bits = nullptr;
  if (!info || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A negative biHeight only changes row order in the header; only its magnitude sizes the store.
  LONG h = info->bmiHeader.biHeight;
  auto s = NewSurface(info->bmiHeader.biWidth, h < 0 ? -h : h, 32);
  if (!s) return nullptr;
  // The caller writes straight into cairo's pixel memory, which starts all zero for a 32-bit
  // store.
  if (bits) *bits = cairo_image_surface_get_data(s->surface);
  return InsertObject(std::make_shared<Bitmap>(std::move(s)));
}

BOOL vlx::gdi::ReadBitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels) {
  auto bm = Lookup<Bitmap>(bitmap);
  if (!bm) return FALSE;
  const Surface& s = *bm->surf;
  // Pending cairo drawing is flushed so the read sees it.
  cairo_surface_flush(s.surface);
  *width = s.width;
  *height = s.height;
  // Rows come out packed, width pixels each, without the surface's stride padding.
  pixels->resize(static_cast<size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    const uint32_t* row = s.Row(y);
    for (int x = 0; x < s.width; ++x) {
      uint32_t p = row[x];
      // Stores that are not 32-bit are reported opaque; 32-bit stores keep their alpha.
      if (s.depth != 32) p |= 0xFF000000u;
      (*pixels)[static_cast<size_t>(y) * s.width + x] = p;
    }
  }
  return TRUE;
}
