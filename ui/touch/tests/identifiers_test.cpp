// The library's identifiers as other programs and templates know them:
// resources with their sizes and depths, ids, messages, timers, titles and
// theme indices; and what the library does when it loads.
#include <gtest/gtest.h>

#include "afx/afxwin.h"
#include "lumetra/Lumetra.h"
#include "lumetra/Transport.h"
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

TEST(LumetraIdentifiersTest, TransportStripButtonsPicturesAndCommands) {
  struct Picture {
    lumetra::BitmapId bitmap;
    UINT id;
    int cx, cy;
  } pictures[] = {
      {lumetra::kTransportLeft, 22066, 153, 20},         {lumetra::kTransportLeftHot, 22076, 153, 20},
      {lumetra::kTransportLeftPressed, 22077, 153, 20},  {lumetra::kTransportLeftDown, 22078, 153, 20},
      {lumetra::kTransportRight, 22088, 159, 20},        {lumetra::kTransportRightHot, 22089, 159, 20},
      {lumetra::kTransportRightPressed, 22090, 159, 20}, {lumetra::kTransportRightDown, 22091, 159, 20},
      {lumetra::kTransportCueBar, 22092, 85, 11},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.bitmap.id, p.id);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(p.id));
    BITMAP bm{};
    bitmap.GetBitmap(&bm);
    EXPECT_EQ(bm.bmWidth, p.cx);
    EXPECT_EQ(bm.bmHeight, p.cy);
    EXPECT_EQ(p.bitmap.cx, p.cx);
    EXPECT_EQ(p.bitmap.cy, p.cy);
  }
  // The buttons as the strip builds them, and the state ids UpdateState knows.
  struct Button {
    RECT rect;
    WORD command, second;
    int group, latching;
    WORD stateId;
  } buttons[] = {
      {{8, 0, 36, 20}, 337, 0, 0, 1, 439},   {{37, 0, 65, 20}, 306, 325, 0, 1, 440},
      {{66, 0, 94, 20}, 336, 0, 0, 1, 441},  {{95, 0, 123, 20}, 300, 319, 0, 1, 442},
      {{124, 0, 152, 20}, 301, 0, 0, 1, 443}, {{0, 0, 28, 20}, 315, 0, 1, 0, 0},
      {{29, 0, 57, 20}, 317, 0, 1, 0, 0},    {{58, 0, 86, 20}, 318, 0, 1, 0, 0},
      {{87, 0, 115, 20}, 316, 0, 1, 0, 0},   {{130, 0, 158, 20}, 358, 0, 1, 0, 0},
  };
  CTransportWnd strip;
  ASSERT_EQ(strip.m_buttons.size(), std::size(buttons));
  for (size_t i = 0; i < std::size(buttons); ++i) {
    SCOPED_TRACE(i + 1);
    const Button& b = buttons[i];
    const CButtonInfo& got = strip.m_buttons[i];
    EXPECT_EQ(got.m_rect, CRect(b.rect));
    EXPECT_EQ(got.m_commandId, b.command);
    EXPECT_EQ(got.m_secondId, b.second);
    EXPECT_EQ(got.m_group > 0, b.group > 0);
    EXPECT_EQ(got.m_latching, b.latching);
    EXPECT_EQ(lumetra::kTransportButtons[i].stateId, b.stateId);
    EXPECT_EQ(got.m_down + got.m_latchedTracking + got.m_hot + got.m_momentaryDown + got.m_momentaryTracking, 0);
  }
  EXPECT_EQ(strip.m_rightGroupX, 257);
  EXPECT_EQ(strip.m_cueRect, CRect(169, 8, 242, 19));
  EXPECT_EQ(strip.m_canPlay, FALSE);
  EXPECT_EQ(strip.m_lastScrubPercent, -1);
  EXPECT_EQ(CTransportWnd::kMinScrubUpdateTime, 100u);
  EXPECT_EQ(lumetra::kTransportCueStart, 315);
  EXPECT_EQ(lumetra::kTransportCueEnd, 316);
  EXPECT_EQ(lumetra::kTransportCue, 354);
  EXPECT_EQ(lumetra::kTransportScrub, 360);
  EXPECT_EQ(lumetra::kColourTransport, 311);
  EXPECT_EQ(lumetra::kTransportThumbColour, RGB(239, 239, 239));
}

}  // namespace
