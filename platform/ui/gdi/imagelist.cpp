// Image lists: images of one size with optional masks, drawn through their
// masks and blended with the highlight colour.
#include "win/commctrl.h"

#include "gdi_internal.h"

namespace vlx::gdi {
namespace {

// An image list is a table object whose images all share the size cx by cy, fixed at creation.
class ImageList : public GdiObject {
 public:
  static constexpr Kind kKind = Kind::ImageList;
  ImageList(int w, int h, UINT f) : GdiObject(kKind), cx(w), cy(h), flags(f) {}
  struct Image {
    // cx*cy pixels, row-major, with alpha forced opaque.
    std::vector<uint32_t> px;
    // Same length as px, with 1 marking a pixel the mask hides; empty when the list has no
    // ILC_MASK.
    std::vector<uint8_t> transparent;  // with ILC_MASK
  };
  // Guards images and bk; cx, cy and flags never change after construction and are read without
  // it.
  std::mutex lock;
  int cx, cy;
  UINT flags;
  // Starts as CLR_NONE, so a draw with CLR_DEFAULT shows the target through masked pixels.
  COLORREF bk = CLR_NONE;
  std::vector<Image> images;
};

std::shared_ptr<ImageList> LookupList(HIMAGELIST h) { return Lookup<ImageList>(reinterpret_cast<HGDIOBJ>(h)); }

// Splits a bitmap into images; key (when not CLR_NONE) or the mask's 1 bits
// make pixels transparent.
int AddImages(HIMAGELIST h, HBITMAP image, HBITMAP mask, COLORREF key) {
  // Every handle is checked before the list is locked; a mask that is given but invalid fails the
  // whole add with -1.
  auto list = LookupList(h);
  if (!list) return -1;
  auto bm = Lookup<Bitmap>(image);
  if (!bm) return -1;
  std::shared_ptr<Bitmap> mk;
  if (mask) {
    mk = Lookup<Bitmap>(mask);
    if (!mk) return -1;
  }
  const Surface& s = *bm->surf;
  // Flushing first makes direct row reads see drawing cairo still holds.
  cairo_surface_flush(s.surface);
  if (mk) cairo_surface_flush(mk->surf->surface);
  std::lock_guard lock(list->lock);
  const int first = static_cast<int>(list->images.size());
  // A bitmap yields width/cx images, at least one, and leftover columns are ignored. With cx=16, a
  // width of 40 gives 2 images and drops 8 columns. A width of 10 gives 1 image whose columns
  // 10..15 stay black.
  const int count = std::max(1, s.width / list->cx);
  const bool masked = list->flags & ILC_MASK;
  const uint32_t k = key == CLR_NONE ? 0 : ToPixel(key) & 0xFFFFFF;
  for (int n = 0; n < count; ++n) {
    ImageList::Image img;
    // Pixels not covered by the source stay opaque black.
    img.px.assign(static_cast<size_t>(list->cx) * list->cy, 0xFF000000u);
    if (masked) img.transparent.assign(img.px.size(), 0);
    for (int y = 0; y < std::min(list->cy, s.height); ++y)
      for (int x = 0; x < list->cx && n * list->cx + x < s.width; ++x) {
        const int sx = n * list->cx + x;
        // The source's alpha byte is discarded.
        uint32_t p = s.Row(y)[sx] | 0xFF000000u;
        size_t i = static_cast<size_t>(y) * list->cx + x;
        bool clear = false;
        // A colour key takes precedence over the mask. A mask pixel hides when any colour bit is
        // set, and it is read only within the mask's bounds.
        if (key != CLR_NONE) clear = (p & 0xFFFFFF) == k;
        else if (mk && sx < mk->surf->width && y < mk->surf->height) clear = (mk->surf->Row(y)[sx] & 0xFFFFFF) != 0;
        // Unmasked lists record no transparency, so keyed pixels keep their colour there.
        if (clear && masked) {
          img.transparent[i] = 1;
          p = 0xFF000000u;
        }
        img.px[i] = p;
      }
    list->images.push_back(std::move(img));
  }
  // Returns the index of the first image added, or -1 for a bad handle.
  return first;
}

}  // namespace
}  // namespace vlx::gdi

using namespace vlx::gdi;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  // Each side must be between 1 and 16384.
  if (cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HIMAGELIST>(InsertObject(std::make_shared<vlx::gdi::ImageList>(cx, cy, flags)));
}

BOOL ImageList_Destroy(HIMAGELIST h) {
  if (!LookupList(h)) return FALSE;
  RemoveObject(reinterpret_cast<HGDIOBJ>(h));
  return TRUE;
}

int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP mask) { return AddImages(h, image, mask, CLR_NONE); }

int ImageList_AddMasked(HIMAGELIST h, HBITMAP image, COLORREF key) { return AddImages(h, image, nullptr, key); }

// The width and height arguments are ignored; a full cx by cy image is always drawn.
BOOL ImageList_DrawEx(HIMAGELIST h, int i, HDC hdc, int x, int y, int, int, COLORREF bk, COLORREF fg, UINT style) {
  auto list = LookupList(h);
  if (!list) return FALSE;
  auto dc = LookupDc(hdc);
  if (!dc) return FALSE;
  std::lock_guard lock(list->lock);
  if (i < 0 || i >= static_cast<int>(list->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const vlx::gdi::ImageList::Image& img = list->images[static_cast<size_t>(i)];
  if (bk == CLR_DEFAULT) bk = list->bk;
  // Without a background colour the mask shows the target through.
  const bool throughMask = !img.transparent.empty() && (bk == CLR_NONE || (style & ILD_TRANSPARENT));
  // BLEND50 is checked before BLEND25; blend is the tint's weight out of 256.
  int blend = (style & ILD_BLEND50) ? 128 : (style & ILD_BLEND25) ? 64 : 0;
  // The blend tint is the system highlight colour unless fg names a real colour.
  uint32_t tint = ToPixel(fg == CLR_DEFAULT || fg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : fg);
  Spans s;
  const int ox = dc->Dx(x), oy = dc->Dy(y);
  s.Add(ox, oy, list->cx, list->cy);
  cairo_region_t* rgn = s.ToRegion();
  cairo_region_t* clip = dc->EffectiveClip();
  // Only pixels inside both the image rectangle and the DC's effective clip are written.
  cairo_region_intersect(rgn, clip);
  cairo_region_destroy(clip);
  cairo_surface_flush(dc->surf->surface);
  for (int k = 0; k < cairo_region_num_rectangles(rgn); ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rgn, k, &r);
    for (int yy = r.y; yy < r.y + r.height; ++yy) {
      uint32_t* row = dc->surf->Row(yy);
      for (int xx = r.x; xx < r.x + r.width; ++xx) {
        // Device coordinates are mapped back into the image, so idx stays within cx*cy for pixels
        // inside the rectangle.
        size_t idx = static_cast<size_t>(yy - oy) * list->cx + (xx - ox);
        uint32_t p = img.px[idx];
        if (!img.transparent.empty() && img.transparent[idx]) {
          if (throughMask) continue;
          // A hidden pixel is either skipped or painted with the background colour.
          p = ToPixel(bk);
        }
        if (blend) {
          uint32_t out = 0xFF000000u;
          for (int sh = 0; sh < 24; sh += 8) {
            uint32_t a = (p >> sh) & 0xFF, b = (tint >> sh) & 0xFF;
            // Each channel becomes (pixel*(256-blend) + tint*blend) >> 8. With BLEND50, a 0
            // channel against a 255 tint gives (255*128)>>8 = 127.
            out |= ((a * (256 - blend) + b * blend) >> 8) << sh;
          }
          p = out;
        }
        row[xx] = dc->Mono() ? ToPixel(vlx::gdi::Mono(ToColour(p))) : p;
      }
    }
  }
  // The pixels were written behind cairo's back, so it is told the surface changed.
  cairo_surface_mark_dirty(dc->surf->surface);
  cairo_region_destroy(rgn);
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST h, int i, HDC dc, int x, int y, UINT style) {
  // This draws with the list's background colour and the highlight tint.
  return ImageList_DrawEx(h, i, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

int ImageList_GetImageCount(HIMAGELIST h) {
  auto list = LookupList(h);
  if (!list) return 0;
  std::lock_guard lock(list->lock);
  return static_cast<int>(list->images.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST h, int* cx, int* cy) {
  auto list = LookupList(h);
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST h, int i) {
  auto list = LookupList(h);
  if (!list) return FALSE;
  std::lock_guard lock(list->lock);
  // -1 removes every image.
  if (i == -1) {
    list->images.clear();
    return TRUE;
  }
  if (i < 0 || i >= static_cast<int>(list->images.size())) return FALSE;
  // Erasing shifts every later image down by one index.
  list->images.erase(list->images.begin() + i);
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST h, COLORREF bk) {
  auto list = LookupList(h);
  if (!list) return CLR_NONE;
  std::lock_guard lock(list->lock);
  COLORREF old = list->bk;
  list->bk = bk;
  return old;
}
