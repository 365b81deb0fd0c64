// Bitmaps: depths, sizes, and the refusal of oversized requests.
#include <gtest/gtest.h>

#include "win/gdi.h"

namespace {

TEST(Bitmap, DepthsAndSizesAreRecorded) {
  struct Case {
    int w, h, bpp;
    int wantW, wantH, wantBpp;
  } cases[] = {{8, 8, 1, 8, 8, 1}, {5, 3, 4, 5, 3, 4}, {5, 3, 8, 5, 3, 8}, {5, 3, 24, 5, 3, 24},
               {5, 3, 32, 5, 3, 32}, {0, 0, 32, 1, 1, 1}, {0, 7, 24, 1, 1, 1}};
  for (const Case& c : cases) {
    HBITMAP b = CreateBitmap(c.w, c.h, 1, static_cast<UINT>(c.bpp), nullptr);
    ASSERT_NE(b, nullptr) << c.w << "x" << c.h << "x" << c.bpp;
    BITMAP bm{};
    ASSERT_EQ(GetObject(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, c.wantW);
    EXPECT_EQ(bm.bmHeight, c.wantH);
    EXPECT_EQ(bm.bmBitsPixel, c.wantBpp);
    EXPECT_TRUE(DeleteObject(b));
  }
}

TEST(Bitmap, OversizedRequestsFailBeforeAllocating) {
  SetLastError(0);
  // 16385 exceeds the 16384-per-side limit.
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 16385, 10), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(0);
  // 16384*16384*4 bytes is past the 256 MiB cap even though each side is within its limit.
  EXPECT_EQ(CreateBitmap(16384, 16384, 1, 32, nullptr), nullptr);  // 1 GiB
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 100000, 100000, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // bits starts non-null, so the check below shows that a failure writes null back.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  // 8192*8192*4 bytes is exactly 256 MiB, the largest size accepted.
  EXPECT_NE(CreateCompatibleBitmap(nullptr, 8192, 8192), nullptr);  // 256 MiB is allowed
}

TEST(Bitmap, CompatibleWithAFreshMemoryDcIsMonochrome) {
  HDC dc = CreateCompatibleDC(nullptr);
  // A fresh memory DC holds a 1-bit bitmap, so its compatible bitmaps are monochrome.
  HBITMAP b = CreateCompatibleBitmap(dc, 10, 10);
  BITMAP bm{};
  GetObject(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  HBITMAP colour = CreateCompatibleBitmap(nullptr, 10, 10);
  SelectObject(dc, colour);
  // With a 32-bit bitmap selected, compatible bitmaps follow the new depth.
  HBITMAP b2 = CreateCompatibleBitmap(dc, 10, 10);
  GetObject(b2, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  DeleteDC(dc);
  DeleteObject(b);
  DeleteObject(b2);
  DeleteObject(colour);
}

}  // namespace
