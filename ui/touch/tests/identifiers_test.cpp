// The library's identifiers as other programs and templates know them:
// resources with their sizes and depths, ids, messages, timers, titles and
// theme indices; and what the library does when it loads.
#include <gtest/gtest.h>

#include <vector>

#include "afx/afxwin.h"
#include "lumetra/Lumetra.h"
#include "lumetra/TouchTab.h"
#include "lumetra/TouchTree.h"
#include "win/resource.h"

namespace {

// A bitmap's identifier against its literal values, and the library's own
// resource through the chain, as the controls load it.
struct BitmapCase {
  lumetra::BitmapId bitmap;
  UINT id;
  int cx, cy, bpp;
};

void ExpectBitmaps(const std::vector<BitmapCase>& cases) {
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.bitmap.id, c.id);
    EXPECT_EQ(c.bitmap.cx, c.cx);
    EXPECT_EQ(c.bitmap.cy, c.cy);
    EXPECT_EQ(c.bitmap.bpp, c.bpp);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(c.id));
    BITMAP bm{};
    bitmap.GetBitmap(&bm);
    EXPECT_EQ(bm.bmWidth, c.cx);
    EXPECT_EQ(bm.bmHeight, c.cy);
    EXPECT_EQ(bm.bmBitsPixel, c.bpp);
  }
}

TEST(LumetraIdentifiersTest, BitmapResourcesHaveTheirSizesAndDepths) {
  ExpectBitmaps({
      {lumetra::kMeterGlyphWorkstation, 22058, 15, 13, 1}, {lumetra::kMeterGlyphTouch, 22008, 16, 15, 1},
      {lumetra::kMenuBtnGlyph, 22014, 10, 5, 1},           {lumetra::kCheckStripTouch, 22016, 48, 16, 4},
      {lumetra::kCheckStripWorkstation, 22080, 48, 16, 4}, {lumetra::kRadioStripTouch, 22017, 48, 16, 4},
      {lumetra::kRadioStripWorkstation, 22079, 48, 16, 4}, {lumetra::kEditGlyph, 22061, 4, 4, 1},
  });
}

TEST(LumetraIdentifiersTest, IdsMessagesTimersAndTitles) {
  EXPECT_EQ(lumetra::kMenuRowFirstId, 5000u);
  EXPECT_EQ(lumetra::kSeparatorId, 0xFFFFu);
  EXPECT_EQ(lumetra::kDropDownFirstCmd, 100u);
  EXPECT_EQ(lumetra::kDropDownLastCmd, 355u);
  EXPECT_EQ(WM_RADIOBTN_GROUP, 0x7400u);
  EXPECT_EQ(WM_MSGLIST_NAVKEY, WM_USER + 200);
  EXPECT_EQ(WM_TOUCHLIST_TOPCHANGED, WM_USER + 20);
  EXPECT_EQ(WM_TOUCHSLIDER_RELEASED, WM_USER + 61);
  EXPECT_EQ(WM_TOUCHSLIDER_HOVER, WM_USER + 62);
  EXPECT_EQ(WM_TOUCHSLIDER_LEAVE, WM_USER + 63);
  EXPECT_EQ(lumetra::kHoverTimer, 1u);
  EXPECT_EQ(lumetra::kLongPressTimer, 2u);
  EXPECT_EQ(lumetra::kRepeatTimer, 2u);
  EXPECT_EQ(lumetra::kBlinkTimer, 501u);
  EXPECT_EQ(lumetra::kBitmapTextTimer, 10u);
  EXPECT_EQ(lumetra::kHoverFirstMs, 50u);
  EXPECT_EQ(lumetra::kHoverPollMs, 100u);
  EXPECT_EQ(lumetra::kLongPressMs, 900u);
  EXPECT_EQ(std::vector<UINT>(std::begin(lumetra::kRepeatDelaysMs), std::end(lumetra::kRepeatDelaysMs)),
            (std::vector<UINT>{400, 200, 100, 100, 100}));
  EXPECT_EQ(lumetra::kRepeatLaterMs, 50u);
  EXPECT_STREQ(lumetra::kTouchMenuTitle, L"TouchMenu");
  EXPECT_STREQ(lumetra::kScrollButtonTitle, L"VScroll");
  EXPECT_STREQ(lumetra::kBitmapTextTitle, L"BitmapText");
  EXPECT_STREQ(lumetra::kSliderTitle, L"TouchSliderCtl");
  EXPECT_EQ(lumetra::kStripMask, 0xFF00FFu);
}

TEST(LumetraIdentifiersTest, ThemeIndicesTheControlsAskFor) {
  EXPECT_EQ(lumetra::kFontBodyWorkstation, 100);
  EXPECT_EQ(lumetra::kFontBodyTouch, 101);
  EXPECT_EQ(lumetra::kFontButton, 111);
  EXPECT_EQ(lumetra::kColourMeterBand, 311);
  EXPECT_EQ(lumetra::kColourList, 700);
  EXPECT_EQ(lumetra::kColourSliderHover, 854);
  EXPECT_EQ(lumetra::kMetricWorkAreaHeight, 107);
  EXPECT_EQ(lumetra::kMetricRowHeight, 112);
}

TEST(LumetraIdentifiersTest, LoadingRegistersTheFrameworkUpdateMessage) {
  UINT msg = lumetra::FrameworkUpdateMsg();
  EXPECT_GE(msg, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"CorvantisFrameworkUpdateMsg"), msg);
}

TEST(LumetraIdentifiersTest, TabStripsAndTree) {
  EXPECT_EQ(TCN_SELCHANGE, static_cast<UINT>(-551));
  EXPECT_EQ(WM_TOUCHTREE_SELCHANGED, WM_USER + 29);
  EXPECT_STREQ(lumetra::kTouchTabTitle, L"TouchTab");
  EXPECT_STREQ(lumetra::kTreeCtrlTitle, L"CTouchTreeCtrl");
  EXPECT_STREQ(lumetra::kTreeScrollTitle, L"TouchScroll");
  EXPECT_EQ(lumetra::kTabStyleTop, 1u);
  EXPECT_EQ(lumetra::kTabStyleBottom, 2u);
  EXPECT_EQ(lumetra::kTabOverlap, 4);
  EXPECT_EQ(lumetra::kFontVerticalTab, 100);
  EXPECT_EQ(lumetra::kColourVerticalTabOutline, 312);
  EXPECT_EQ(lumetra::kColourTreeRow, 200);
  EXPECT_EQ(lumetra::kColourTreeGlyph, 300);
  EXPECT_EQ(lumetra::kColourTreeScroll, 303);
  EXPECT_EQ(lumetra::kColourTreeText, 104);
  EXPECT_EQ(lumetra::kColourTreeSelectedText, 105);
  EXPECT_EQ(lumetra::kFontTreeRow, 111);
  EXPECT_EQ(lumetra::kMetricTreeRowHeight, 652);
  ExpectBitmaps({{lumetra::kTreeCollapsedGlyph, 22021, 16, 16, 1}, {lumetra::kTreeExpandedGlyph, 22022, 16, 16, 1}});
}

}  // namespace
