// GDI handles: stale, deleted and wrong-kind handles fail; selected and
// stock objects are not deleted.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "win/gdi.h"

namespace {

TEST(Handles, DeletedStaleAndWrongKindHandlesFail) {
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  HDC dc = CreateCompatibleDC(nullptr);
  // The brush is deleted before the cases run, so several cases use a dead handle.
  ASSERT_TRUE(DeleteObject(brush));
  struct Case {
    const char* what;
    // Each case's call runs while the array is built, in the order written.
    bool ok;
  } cases[] = {
      {"select deleted brush", SelectObject(dc, brush) != nullptr},
      {"fill with deleted brush", [&] { RECT r{0, 0, 1, 1}; return FillRect(dc, &r, brush) != 0; }()},
      {"fill with a pen", [&] { RECT r{0, 0, 1, 1}; return FillRect(dc, &r, pen) != 0; }()},
      {"delete twice", DeleteObject(brush) != FALSE},
      {"pen as DC", SetTextColor(pen, 0) != CLR_INVALID},
      {"region call on a pen", PtInRegion(pen, 0, 0) != FALSE},
      {"garbage value", GetObjectType(reinterpret_cast<HGDIOBJ>(uintptr_t{0x12345})) != 0},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
  SetLastError(0);
  // A stale handle also sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(SelectObject(dc, brush), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A new object reusing the slot does not answer to the old handle.
  std::vector<HBRUSH> many;
  for (int i = 0; i < 400; ++i) many.push_back(CreateSolidBrush(RGB(0, 0, 0)));
  // Even after 400 new objects, the deleted handle still reports no type.
  EXPECT_EQ(GetObjectType(brush), 0u);
  for (HBRUSH b : many) DeleteObject(b);
  DeleteObject(pen);
  DeleteDC(dc);
  // A DC deleted once fails a second delete.
  EXPECT_FALSE(DeleteDC(dc));
}

TEST(Handles, SelectedObjectIsNotDeletedAndStillDraws) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 4, 4);
  SelectObject(dc, bmp);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 200, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // A selected pen and a selected bitmap both refuse deletion and keep drawing.
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(bmp));
  MoveToEx(dc, 0, 1, nullptr);
  LineTo(dc, 4, 1);
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(0, 200, 0));
  SelectObject(dc, oldPen);
  // Once deselected the pen deletes, and its handle then reports no type.
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(GetObjectType(pen), 0u);
  DeleteDC(dc);
  // The bitmap becomes deletable once its DC is gone.
  EXPECT_TRUE(DeleteObject(bmp));
}

TEST(Handles, StockObjectsSurviveDeletion) {
  for (int which : {NULL_PEN, BLACK_PEN, WHITE_PEN, NULL_BRUSH, WHITE_BRUSH, BLACK_BRUSH, DEFAULT_GUI_FONT,
                    SYSTEM_FONT}) {
    HGDIOBJ o = GetStockObject(which);
    ASSERT_NE(o, nullptr) << which;
    // Deleting a stock object is ignored, and the same handle keeps being returned.
    DeleteObject(o);
    EXPECT_NE(GetObjectType(o), 0u) << which;
    EXPECT_EQ(GetStockObject(which), o);
  }
}

TEST(Handles, GetObjectAndCurrentObjectDescribeTheSelection) {
  HDC dc = CreateCompatibleDC(nullptr);
  HPEN pen = CreatePen(PS_SOLID, 3, RGB(9, 8, 7));
  SelectObject(dc, pen);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  LOGPEN lp{};
  ASSERT_EQ(GetObject(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnWidth.x, 3);
  EXPECT_EQ(lp.lopnColor, RGB(9, 8, 7));
  LOGBRUSH lb{};
  GetObject(GetStockObject(BLACK_BRUSH), sizeof lb, &lb);
  EXPECT_EQ(lb.lbStyle, BS_SOLID);
  EXPECT_EQ(lb.lbColor, RGB(0, 0, 0));
  LOGFONT lf{};
  ASSERT_EQ(GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"MS Shell Dlg");
  // SaveDC/RestoreDC bring back the selection and colours.
  int saved = SaveDC(dc);
  SetTextColor(dc, RGB(1, 1, 1));
  SelectObject(dc, GetStockObject(NULL_PEN));
  ASSERT_TRUE(RestoreDC(dc, saved));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  // The restore put the pen back into the DC, so it refuses deletion again until the DC is
  // deleted.
  EXPECT_FALSE(DeleteObject(pen));
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(pen));
}

}  // namespace
