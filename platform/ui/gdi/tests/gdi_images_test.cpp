// Image resources, icons and image lists.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "win/commctrl.h"
#include "win/gdi.h"

using vlxtest::Image;

namespace {

// Colours shared by the tests; kMagenta is the key colour handed to ImageList_AddMasked, so it
// must never show up on a drawn target.
constexpr COLORREF kMagenta = RGB(255, 0, 255), kGreen = RGB(0, 128, 0), kWhite = RGB(255, 255, 255);

// Finds the module holding this code through the address of Self itself, so resource lookups
// search the test binary's own resources.
HINSTANCE Self() { return vlx::gdi::ModuleOf(reinterpret_cast<const void*>(&Self)); }

// A memory DC with a w by h bitmap selected and pre-filled with bg; tests draw onto dc and read
// the pixels back through Snap.
struct Canvas {
  // Default member initialisers run before the constructor body, so dc already exists when the
  // body selects bmp into it.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp;
  Canvas(int w, int h, COLORREF bg) {
    // Made compatible with the screen (a null DC) rather than with dc, because a new memory DC
    // holds a 1x1 monochrome bitmap and a bitmap compatible with it would be monochrome too.
    bmp = CreateCompatibleBitmap(nullptr, w, h);
    SelectObject(dc, bmp);
    // FillRect takes the brush as an argument without selecting it, so it can be deleted straight
    // after the fill.
    HBRUSH b = CreateSolidBrush(bg);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, b);
    DeleteObject(b);
  }
  // The DC is deleted first, so bmp is no longer selected anywhere when it is deleted.
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // Captures whatever dc holds at the moment of the call, so call it after the drawing it should
  // see.
  Image Snap() const { return Image::Snapshot(dc); }
};

// Each case is a bitmap resource id with its expected width, height and bits per pixel, checked
// once through the test module and once through a null module handle.
TEST(Resources, BitmapsKeepTheirDeclaredDepth) {
  struct Case {
    int id;
    int w, h, bpp;
  } cases[] = {{100, 8, 8, 1}, {101, 16, 8, 4}};
  for (const Case& c : cases) {
    for (HINSTANCE module : {Self(), static_cast<HINSTANCE>(nullptr)}) {
      HBITMAP b = LoadBitmap(module, MAKEINTRESOURCE(c.id));
      // The id goes into the failure message so a failing resource can be told apart from the
      // other case.
      ASSERT_NE(b, nullptr) << c.id;
      // Zeroed first, so a failed GetObject shows up as wrong sizes rather than as stray values.
      BITMAP bm{};
      GetObject(b, sizeof bm, &bm);
      EXPECT_EQ(bm.bmWidth, c.w);
      EXPECT_EQ(bm.bmHeight, c.h);
      EXPECT_EQ(bm.bmBitsPixel, c.bpp);
      DeleteObject(b);
    }
  }
  // LoadImage with zero sizes and LR_DEFAULTCOLOR must load the same 1 bpp resource 100, whose
  // first two pixels are expected to be black and then white.
  HANDLE h = LoadImage(Self(), MAKEINTRESOURCE(100), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
  ASSERT_NE(h, nullptr);
  Image img = Image::Snapshot(static_cast<HBITMAP>(h));
  EXPECT_EQ(img.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(img.At(1, 0), kWhite);
  DeleteObject(static_cast<HGDIOBJ>(h));
}

TEST(Resources, MissingAndUndecodableResourcesFail) {
  // Cleared so the error check below sees the error from this load and not one left over from an
  // earlier call.
  SetLastError(0);
  // Resource 102 must fail with ERROR_RESOURCE_DATA_NOT_FOUND, and id 999 with
  // ERROR_RESOURCE_NAME_NOT_FOUND, so the two failures can be told apart.
  EXPECT_EQ(LoadBitmap(Self(), MAKEINTRESOURCE(102)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(LoadBitmap(Self(), MAKEINTRESOURCE(102)), nullptr);  // logged once, fails every time
  SetLastError(0);
  EXPECT_EQ(LoadBitmap(Self(), MAKEINTRESOURCE(999)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadImage(Self(), MAKEINTRESOURCE(100), IMAGE_ICON, 0, 0, 0), nullptr);  // a bitmap, not an icon
}

TEST(Icons, ResourceIconDrawsWithAlphaAndStockIconsAre32) {
  Canvas c(80, 40, kWhite);
  HICON icon = LoadIcon(Self(), MAKEINTRESOURCE(128));
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(DrawIcon(c.dc, 0, 0, icon));  // scaled to SM_CXICON
  Image img = c.Snap();
  // With SM_CXICON at 32, the icon covers 0..31 in both directions, which puts (16, 16) at its
  // centre.
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_TRUE(vlxtest::Near(img.At(16, 16), RGB(0, 160, 0), 8));
  EXPECT_EQ(img.At(1, 1), kWhite);  // transparent corner shows the target
  EXPECT_TRUE(DestroyIcon(icon));
  // Once DestroyIcon has run the handle is dead, so drawing it again must fail.
  EXPECT_FALSE(DrawIcon(c.dc, 0, 0, icon));
  // Each stock icon must report a 32 by 32 colour bitmap.
  const wchar_t* stock[] = {IDI_APPLICATION, IDI_ERROR, IDI_WARNING, IDI_INFORMATION, IDI_QUESTION};
  for (const wchar_t* id : stock) {
    HICON s = LoadIcon(nullptr, id);
    ASSERT_NE(s, nullptr);
    ICONINFO info{};
    // GetIconInfo hands back new colour and mask bitmaps that the caller owns, which is why both
    // are deleted at the end of every pass.
    ASSERT_TRUE(GetIconInfo(s, &info));
    BITMAP bm{};
    GetObject(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  // Drawn at x 40 so it cannot overlap the resource icon at x 0; the probe box 40..72 by 0..32 is
  // exactly its 32 by 32 area.
  ASSERT_TRUE(DrawIconEx(c.dc, 40, 0, LoadIcon(nullptr, IDI_ERROR), 32, 32, 0, nullptr, DI_NORMAL));
  EXPECT_TRUE(c.Snap().Has({40, 0, 72, 32}, RGB(217, 26, 26), 10, 100));
}

TEST(ImageLists, AddMaskedLeavesKeyPixelsUntouched) {
  // 8 by 8 images with a mask and room for 2 from the start.
  HIMAGELIST list = ImageList_Create(8, 8, ILC_COLOR4 | ILC_MASK, 2, 0);
  // Resource 101 is 16 by 8 at 4 bpp (see the first test), so AddMasked cuts it into two
  // 8-pixel-wide images, and the 0 it returns is the index of the first.
  HBITMAP strip = LoadBitmap(Self(), MAKEINTRESOURCE(101));
  ASSERT_EQ(ImageList_AddMasked(list, strip, kMagenta), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 8);
  // For a masked list both styles must give the same result: key pixels let the green target
  // through.
  for (UINT style : {ILD_NORMAL, ILD_TRANSPARENT}) {
    // A fresh canvas on each pass, so the second style never sees the first one's drawing.
    Canvas c(20, 10, kGreen);
    // Image 1 is the strip's right half drawn at (2, 1), so (2, 1) is its own top-left pixel and
    // (5, 4) is its pixel (3, 3).
    ASSERT_TRUE(ImageList_Draw(list, 1, c.dc, 2, 1, style));
    Image img = c.Snap();
    EXPECT_EQ(img.At(2, 1), kGreen) << style;      // key pixel: the target stays
    EXPECT_EQ(img.At(5, 4), RGB(0, 0, 200)) << style;
    // No magenta anywhere shows that the key colour went into the mask and was not copied as
    // colour.
    EXPECT_EQ(img.Count({0, 0, 20, 10}, kMagenta), 0);
  }
  // Removing index 0 moves the old image 1 down to index 0, so index 1 no longer exists and the
  // draw below must fail.
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(ImageList_GetImageCount(list), 1);
  EXPECT_FALSE(ImageList_Draw(list, 1, nullptr, 0, 0, ILD_NORMAL));
  EXPECT_TRUE(ImageList_Destroy(list));
  // A destroyed list must report 0 images, and a second ImageList_Destroy must return FALSE.
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_FALSE(ImageList_Destroy(list));
  DeleteObject(strip);
}

TEST(ImageLists, MaskBitmapAndBlendWithHighlight) {
  // A uniform grey (200, 200, 200) source, so any other colour in the output comes from the mask
  // or the blend.
  Canvas src(4, 4, RGB(200, 200, 200));
  static const BYTE rows[8] = {0xC0, 0, 0xC0, 0, 0, 0, 0, 0};  // left half of the top two rows transparent
  // A 4 by 4 one-bit mask; CreateBitmap pads each monochrome row to 2 bytes, so 8 bytes cover the
  // 4 rows.
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, rows);
  HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR24 | ILC_MASK, 1, 0);
  ASSERT_EQ(ImageList_Add(list, src.bmp, mask), 0);
  Canvas dst(10, 4, kWhite);
  // Two copies side by side on white: the transparent draw at x 0 and the blended draw at x 5.
  ImageList_Draw(list, 0, dst.dc, 0, 0, ILD_TRANSPARENT);
  ImageList_Draw(list, 0, dst.dc, 5, 0, ILD_BLEND50);
  Image img = dst.Snap();
  EXPECT_EQ(img.At(0, 0), kWhite);
  EXPECT_EQ(img.At(3, 3), RGB(200, 200, 200));
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  // The expected ILD_BLEND50 pixel averages each channel of the grey with the highlight colour,
  // using integer division; e.g. a highlight of (0, 120, 215) gives (100, 160, 207).
  COLORREF mixed = RGB((200 + GetRValue(hl)) / 2, (200 + GetGValue(hl)) / 2, (200 + GetBValue(hl)) / 2);
  EXPECT_TRUE(vlxtest::Near(img.At(8, 3), mixed, 2));
  // (5, 0) is the blended copy's top-left pixel, which the mask makes transparent, so the blend
  // must leave the white target there too.
  EXPECT_EQ(img.At(5, 0), kWhite);
  ImageList_Destroy(list);
  DeleteObject(mask);
}

}  // namespace
