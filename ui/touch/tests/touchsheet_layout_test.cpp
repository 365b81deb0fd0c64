// The property sheet's geometry as tables: page height, how many page
// buttons and wizard buttons fit (never fewer than none, whatever the
// metrics), the page area and the page buttons.
#include <gtest/gtest.h>

#include "lumetra/TouchSheet.h"

namespace {

using lumetra::SheetMetrics;

// r = 40, s = 10, y = 5, b = 30; column 100, inset x 8, work area 500 high.
constexpr SheetMetrics kMetrics{10, 8, 100, 40, 8, 5, 30, 500};

SheetMetrics WithRow(int r) {
  SheetMetrics m = kMetrics;
  m.r = r;
  return m;
}

TEST(SheetLayoutTest, WizardButtonsThatFitTheClientHeight) {
  struct Case {
    int clientHeight, rowHeight, buttons;
  } cases[] = {
      {600, 40, 6},   // 447 / 43 = 10, of which six are made
      {300, 40, 3},   // 147 / 43
      {195, 40, 0},   // a pixel short of one
      {100, 40, 0},   // -53 / 43: none, not a negative count
      {0, 40, 0},
      {300, -4, 6},   // the row height kept at 1: no division by zero
      {300, -3, 6},
      {90, -4, 3},    // (90 - 75) / 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientHeight) + " high, rows of " + std::to_string(c.rowHeight));
    EXPECT_EQ(lumetra::SheetWizardButtonCount(c.clientHeight, WithRow(c.rowHeight)), c.buttons);
  }
}

TEST(SheetLayoutTest, PageHeightAndPageButtonCapacity) {
  struct Case {
    int pageHeight, dialogHeight, rowHeight, height, capacity;
  } cases[] = {
      {-1, 400, 40, 340, 6},   // the dialog's height less 30 + 2 x (10 + 5)
      {-1, 600, 40, 440, 8},   // the dialog at most the work area (500)
      {200, 600, 40, 200, 3},  // as given
      {900, 600, 40, 440, 8},  // lowered to what the work area leaves
      {103, 0, 40, 103, 0},    // (103 - 60) / 44
      {0, 0, 40, 0, 0},        // -60 / 44: none, not a negative capacity
      {-1, 20, 40, 0, 0},      // a dialog smaller than its fixed parts
      {100, 0, -4, 100, 8},    // the row height kept at 1: (100 - 60) / 5
      {100, 0, 0, 100, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageHeight) + " in " + std::to_string(c.dialogHeight) + ", rows of " +
                 std::to_string(c.rowHeight));
    const int height = lumetra::SheetPageHeight(c.pageHeight, c.dialogHeight, WithRow(c.rowHeight));
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(lumetra::SheetPageCapacity(height, WithRow(c.rowHeight)), c.capacity);
  }
}

TEST(SheetLayoutTest, PageAreaAndPageButtons) {
  const CRect client(0, 0, 800, 600);
  struct Case {
    const char* what;
    int pageTop;
    bool label;
    int pageHeight;
    CRect area;
  } cases[] = {
      {"as high as the client allows", 0, false, -1, CRect(100, 46, 701, 585)},
      {"a label above the pages", 0, true, -1, CRect(100, 58, 701, 585)},
      {"a page top", 20, false, -1, CRect(100, 66, 701, 585)},
      {"a page height that fits", 0, false, 200, CRect(100, 46, 701, 246)},
      {"a page height that does not", 0, false, 900, CRect(100, 46, 701, 585)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lumetra::SheetPageRect(client, c.pageTop, c.label, c.pageHeight, kMetrics), c.area);
  }
  const CRect area(100, 46, 701, 585);
  EXPECT_EQ(lumetra::SheetPageButtonRect(area, 0, kMetrics), CRect(11, 76, 100, 116));
  EXPECT_EQ(lumetra::SheetPageButtonRect(area, 2, kMetrics), CRect(11, 164, 100, 204));
}

}  // namespace
