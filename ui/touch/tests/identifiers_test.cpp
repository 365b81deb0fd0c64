// The library's identifiers as other programs and templates know them:
// resources with their sizes and depths, ids, messages, timers, titles and
// theme indices; and what the library does when it loads.
#include <gtest/gtest.h>

#include "afx/afxwin.h"
#include "lumetra/InfoBar.h"
#include "lumetra/Lumetra.h"
#include "win/resource.h"

namespace {

TEST(LumetraIdentifiersTest, BitmapResourcesHaveTheirSizesAndDepths) {
  struct Case {
    lumetra::BitmapId bitmap;
    UINT id;
    int cx, cy, bpp;
  } cases[] = {
      {lumetra::kMeterGlyphWorkstation, 22058, 15, 13, 1}, {lumetra::kMeterGlyphTouch, 22008, 16, 15, 1},
      {lumetra::kMenuBtnGlyph, 22014, 10, 5, 1},           {lumetra::kCheckStripTouch, 22016, 48, 16, 4},
      {lumetra::kCheckStripWorkstation, 22080, 48, 16, 4}, {lumetra::kRadioStripTouch, 22017, 48, 16, 4},
      {lumetra::kRadioStripWorkstation, 22079, 48, 16, 4}, {lumetra::kEditGlyph, 22061, 4, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.bitmap.id, c.id);
    EXPECT_EQ(c.bitmap.cx, c.cx);
    EXPECT_EQ(c.bitmap.cy, c.cy);
    EXPECT_EQ(c.bitmap.bpp, c.bpp);
    // The library's own resource through the chain, as the controls load it.
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(c.id));
    BITMAP bm{};
    bitmap.GetBitmap(&bm);
    EXPECT_EQ(bm.bmWidth, c.cx);
    EXPECT_EQ(bm.bmHeight, c.cy);
    EXPECT_EQ(bm.bmBitsPixel, c.bpp);
  }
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

}  // namespace

TEST(LumetraIdentifiersTest, InformationBarDeviceLightsAndPieChart) {
  struct Case {
    lumetra::BitmapId bitmap;
    UINT id;
    int cx, cy, bpp;
  } cases[] = {
      {lumetra::kCountDownGlyphWorkstation, 22053, 7, 6, 1}, {lumetra::kCountUpGlyphWorkstation, 22054, 7, 6, 1},
      {lumetra::kCountDownGlyphTouch, 22044, 7, 6, 1},       {lumetra::kCountUpGlyphTouch, 22045, 7, 6, 1},
      {lumetra::kLightOtherWorkstation, 22055, 9, 9, 8},     {lumetra::kLightTwoWorkstation, 22056, 9, 9, 8},
      {lumetra::kLightOneWorkstation, 22057, 9, 9, 8},       {lumetra::kLightTwoTouch, 22009, 14, 14, 8},
      {lumetra::kLightOneTouch, 22010, 14, 14, 8},           {lumetra::kLightOtherTouch, 22011, 14, 14, 8},
      {lumetra::kPieFirstWorkstation, 22059, 60, 48, 8},     {lumetra::kPieSecondWorkstation, 22060, 60, 48, 8},
      {lumetra::kPieSecondTouch, 22012, 80, 67, 8},          {lumetra::kPieFirstTouch, 22013, 80, 67, 8},
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(lumetra::kInfoNameId, 0xFFFFu);
  EXPECT_EQ(lumetra::kInfoTimeId, 22051u);
  EXPECT_EQ(lumetra::kInfoCounterId, 0u);
  EXPECT_EQ(lumetra::kInfoMenuBtnIds[0], 22037u);
  EXPECT_EQ(lumetra::kInfoMenuBtnIds[1], 22052u);
  EXPECT_EQ(lumetra::kInfoLastMenuCommand, 5500u);
  EXPECT_STREQ(lumetra::kInfoZeroTime, L"00:00:00:00");
  EXPECT_STREQ(lumetra::kDeviceCtlTitle, L"DeviceCtl");
  EXPECT_STREQ(lumetra::kPieChartTitle, L"PieChart");
  EXPECT_EQ(lumetra::kDeviceBackground, RGB(223, 223, 223));
  EXPECT_EQ(lumetra::kPieLabelColour, RGB(221, 221, 221));
  EXPECT_EQ(lumetra::kPieDialWorkstation, 46);
  EXPECT_EQ(lumetra::kPieDialTouch, 64);
  EXPECT_EQ(CRect(lumetra::kPieSweepWorkstation), CRect(6, 1, 52, 44));
  EXPECT_EQ(CRect(lumetra::kPieSweepTouch), CRect(9, 2, 69, 62));
  EXPECT_EQ(lumetra::kPieLabelWorkstation.top, 48);
  EXPECT_EQ(lumetra::kPieLabelWorkstation.bottom, 60);
  EXPECT_EQ(lumetra::kPieLabelTouch.top, 65);
  EXPECT_EQ(lumetra::kPieLabelTouch.bottom, 83);
  EXPECT_EQ(lumetra::kColourInfoBack, 600);
  EXPECT_EQ(lumetra::kColourInfoAccent, 601);
  EXPECT_EQ(lumetra::kColourInfoText, 603);
  EXPECT_EQ(lumetra::kColourInfoMenuText, 605);
  EXPECT_EQ(lumetra::kColourCurrentPane, 854);
  EXPECT_EQ(lumetra::kFontInfoTime, 102);
  EXPECT_EQ(lumetra::kFontInfoName, 103);
  EXPECT_EQ(lumetra::kFontInfoCounter, 104);
  EXPECT_EQ(lumetra::kMetricSideInset, 110);
  EXPECT_EQ(lumetra::kMetricVerticalInset, 111);
  EXPECT_EQ(lumetra::kMetricInfoWidth, 252);
  EXPECT_EQ(lumetra::kMetricInfoHeight, 500);
}
