// The library's identifiers as other programs and templates know them:
// resources with their sizes and depths, ids, messages, timers, titles and
// theme indices; and what the library does when it loads.
#include <gtest/gtest.h>

#include "afx/afxwin.h"
#include "lumetra/Lumetra.h"
#include "lumetra/TouchEdit.h"
#include "lumetra/TouchList.h"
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

TEST(LumetraIdentifiersTest, EditAndListsTheirIdentifiers) {
  // The touch edit: its glyph, timers, colours and field.
  EXPECT_EQ(lumetra::kEditGlyph.id, 22061u);
  EXPECT_EQ(lumetra::kEditGlyph.cx, 4);
  EXPECT_EQ(lumetra::kEditGlyph.cy, 4);
  EXPECT_EQ(lumetra::kEditGlyph.bpp, 1);
  EXPECT_EQ(lumetra::kHoverTimer, 1u);
  EXPECT_EQ(lumetra::kHoverPollMs, 100u);
  EXPECT_EQ(lumetra::kBlinkTimer, 501u);
  EXPECT_EQ(lumetra::kEditBackground, 0xFFFFFFu);
  EXPECT_EQ(lumetra::kEditDisabledColour, 0x808080u);
  EXPECT_EQ(lumetra::kEditInsetX, 3);
  EXPECT_EQ(lumetra::kEditInsetTop, 2);
  EXPECT_EQ(lumetra::kEditInsetBottom, 6);
  EXPECT_EQ(lumetra::kEditUnderlineIndent, 5);
  // The lists: messages, the list colour, text places and the mark's corners.
  EXPECT_EQ(WM_MSGLIST_NAVKEY, WM_USER + 200);
  EXPECT_EQ(WM_TOUCHLIST_TOPCHANGED, WM_USER + 20);
  EXPECT_EQ(lumetra::kColourList, 700);
  EXPECT_EQ(lumetra::kMsgListIconIndent, 16);
  EXPECT_EQ(lumetra::kMsgListTextDrop, 2);
  EXPECT_EQ(lumetra::kTouchListTextIndent, 30);
  EXPECT_EQ(lumetra::kTouchListTextDrop, 2);
  EXPECT_EQ(lumetra::kTouchListCornerArc, 14);
}

}  // namespace
