// The library's identifiers as other programs and templates know them:
// resources with their sizes and depths, ids, messages, timers, titles and
// theme indices; and what the library does when it loads.
#include <gtest/gtest.h>

#include <vector>

#include "afx/afxwin.h"
#include "lumetra/GroupList.h"
#include "lumetra/InfoBar.h"
#include "lumetra/Lumetra.h"
#include "lumetra/TouchCombo.h"
#include "lumetra/TouchDlg.h"
#include "lumetra/TouchEdit.h"
#include "lumetra/TouchInput.h"
#include "lumetra/TouchMenuBtn.h"
#include "lumetra/TouchList.h"
#include "lumetra/TouchSheet.h"
#include "lumetra/TouchTab.h"
#include "lumetra/TouchTree.h"
#include "lumetra/Transport.h"
#include "win/resource.h"

namespace {

// A bitmap's identifier against its literal values, and the library's own
// resource through the chain, as the controls load it.
struct BitmapCase {
  // The identifier's recorded id and expected size.
  lumetra::BitmapId bitmap;
  UINT id;
  // Expected width, height and bits per pixel, checked against both the constant and the loaded
  // bitmap.
  int cx, cy, bpp;
};

// Checks each constant's recorded id, size and depth against the literals, then loads the bitmap
// by id and checks its real size and depth. A constant and its resource therefore can't differ
// without a failure.
void ExpectBitmaps(const std::vector<BitmapCase>& cases) {
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.bitmap.id, c.id);
    EXPECT_EQ(c.bitmap.cx, c.cx);
    EXPECT_EQ(c.bitmap.cy, c.cy);
    EXPECT_EQ(c.bitmap.bpp, c.bpp);
    CBitmap bitmap;
    // An ASSERT failure returns from this helper, so the remaining cases of that call are not
    // checked.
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
  // Copies the whole array into a vector, so its length is checked as well as its values.
  EXPECT_EQ(std::vector<UINT>(std::begin(lumetra::kRepeatDelaysMs), std::end(lumetra::kRepeatDelaysMs)),
            (std::vector<UINT>{400, 200, 100, 100, 100}));
  EXPECT_EQ(lumetra::kRepeatLaterMs, 50u);
  EXPECT_STREQ(lumetra::kTouchMenuTitle, L"TouchMenu");
  EXPECT_STREQ(lumetra::kScrollButtonTitle, L"VScroll");
  EXPECT_STREQ(lumetra::kBitmapTextTitle, L"BitmapText");
  EXPECT_STREQ(lumetra::kSliderTitle, L"TouchSliderCtl");
  // 0xFF00FF as a COLORREF is RGB(255, 0, 255), the mask colour the image strips use.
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

TEST(LumetraIdentifiersTest, TheFrameworkUpdateMessageIsRegisteredByItsName) {
  // The same name as a wide constant and as a narrow one.
  EXPECT_STREQ(lumetra::kFrameworkUpdateMsgName, L"CorvantisFrameworkUpdateMsg");
  EXPECT_STREQ(corvantis::kFrameworkUpdateMsgName, "CorvantisFrameworkUpdateMsg");
  UINT msg = lumetra::FrameworkUpdateMsg();
  // Registered window messages fall in the range from 0xC000 up.
  EXPECT_GE(msg, 0xC000u);
  // Registering the same name returns the same id, which shows FrameworkUpdateMsg registers by
  // exactly this name.
  EXPECT_EQ(RegisterWindowMessageW(L"CorvantisFrameworkUpdateMsg"), msg);
}

TEST(LumetraIdentifiersTest, TabStripsAndTree) {
  // The common controls' TCN_SELCHANGE value.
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

TEST(LumetraIdentifiersTest, MenuButtonAndComboIdentifiers) {
  // The same glyph as in the bitmap table above, here by its id alone.
  EXPECT_EQ(lumetra::kMenuBtnGlyph.id, 22014u);
  EXPECT_EQ(lumetra::kMenuBtnMenuWidth, 250);
  EXPECT_EQ(lumetra::kMenuBtnRowHeight, 48);
  EXPECT_EQ(lumetra::kComboMenuStyle, 1u);
  EXPECT_EQ(lumetra::kComboMenuMaxHeight, 200);
  EXPECT_EQ(lumetra::kComboMenuFace, 0x000000u);
  EXPECT_EQ(lumetra::kComboMenuBack, 0x808080u);
  EXPECT_EQ(lumetra::kComboMenuMinWidthWorkstation, 100);
  EXPECT_EQ(lumetra::kComboMenuMinWidthTouch, 125);
  EXPECT_EQ(lumetra::kComboDisabledText, 0x808080u);
  EXPECT_EQ(lumetra::kSepComboLine, 0x808080u);
  EXPECT_EQ(lumetra::kMetricRowHeight, 112);
  EXPECT_EQ(lumetra::kMetricWorkAreaHeight, 107);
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

TEST(LumetraIdentifiersTest, TransportStripButtonsPicturesAndCommands) {
  // The transport pictures are 24 bits per pixel, unlike the 1-, 4- and 8-bit glyphs and strips
  // elsewhere.
  ExpectBitmaps({
      {lumetra::kTransportLeft, 22066, 153, 20, 24},
      {lumetra::kTransportLeftHot, 22076, 153, 20, 24},
      {lumetra::kTransportLeftPressed, 22077, 153, 20, 24},
      {lumetra::kTransportLeftDown, 22078, 153, 20, 24},
      {lumetra::kTransportRight, 22088, 159, 20, 24},
      {lumetra::kTransportRightHot, 22089, 159, 20, 24},
      {lumetra::kTransportRightPressed, 22090, 159, 20, 24},
      {lumetra::kTransportRightDown, 22091, 159, 20, 24},
      {lumetra::kTransportCueBar, 22092, 85, 11, 24},
  });
  // The buttons as the strip builds them, and the state ids UpdateState knows.
  struct Button {
    // The button's rectangle as the strip builds it.
    RECT rect;
    // Its command and a second command, 0 where there is none.
    WORD command, second;
    // Whether it belongs to a group and whether it latches.
    int group, latching;
    // The state id that kTransportButtons records for the button, 0 for the last five.
    WORD stateId;
  } buttons[] = {
      {{8, 0, 36, 20}, 337, 0, 0, 1, 439},   {{37, 0, 65, 20}, 306, 325, 0, 1, 440},
      {{66, 0, 94, 20}, 336, 0, 0, 1, 441},  {{95, 0, 123, 20}, 300, 319, 0, 1, 442},
      {{124, 0, 152, 20}, 301, 0, 0, 1, 443}, {{0, 0, 28, 20}, 315, 0, 1, 0, 0},
      {{29, 0, 57, 20}, 317, 0, 1, 0, 0},    {{58, 0, 86, 20}, 318, 0, 1, 0, 0},
      {{87, 0, 115, 20}, 316, 0, 1, 0, 0},   {{130, 0, 158, 20}, 358, 0, 1, 0, 0},
  };
  CTransportWnd strip;
  // Ten buttons, in this order.
  ASSERT_EQ(strip.m_buttons.size(), std::size(buttons));
  for (size_t i = 0; i < std::size(buttons); ++i) {
    SCOPED_TRACE(i + 1);
    const Button& b = buttons[i];
    const CButtonInfo& got = strip.m_buttons[i];
    EXPECT_EQ(got.m_rect, CRect(b.rect));
    EXPECT_EQ(got.m_commandId, b.command);
    EXPECT_EQ(got.m_secondId, b.second);
    // Only whether the button is in a group is compared, not the group's number.
    EXPECT_EQ(got.m_group > 0, b.group > 0);
    EXPECT_EQ(got.m_latching, b.latching);
    EXPECT_EQ(lumetra::kTransportButtons[i].stateId, b.stateId);
    // Every button starts with all five state flags off.
    EXPECT_EQ(got.m_down + got.m_latchedTracking + got.m_hot + got.m_momentaryDown + got.m_momentaryTracking, 0);
  }
  EXPECT_EQ(strip.m_rightGroupX, 257);
  EXPECT_EQ(strip.m_cueRect, CRect(169, 8, 242, 19));
  EXPECT_EQ(strip.m_canPlay, FALSE);
  // -1 is checked as the scrub position's starting value.
  EXPECT_EQ(strip.m_lastScrubPercent, -1);
  EXPECT_EQ(CTransportWnd::kMinScrubUpdateTime, 100u);
  EXPECT_EQ(lumetra::kTransportCueStart, 315);
  EXPECT_EQ(lumetra::kTransportCueEnd, 316);
  EXPECT_EQ(lumetra::kTransportCue, 354);
  EXPECT_EQ(lumetra::kTransportScrub, 360);
  EXPECT_EQ(lumetra::kColourTransport, 311);
  EXPECT_EQ(lumetra::kTransportThumbColour, RGB(239, 239, 239));
}


// The dialogs: templates with their sizes, font and controls, ids, results,
// flags, messages, the timer, the close glyph and the theme indices.

TEST(LumetraIdentifiersTest, DialogTemplatesIdsFlagsAndMessages) {
  struct Item {
    const wchar_t* className;
    const wchar_t* text;
    WORD id;
  };
  struct Template {
    // The resource id and the library's constant for it, which must be equal.
    UINT id, constant;
    short cx, cy;
    std::vector<Item> items;
  } templates[] = {
      {22003, lumetra::kTemplateTouchDlg, 186, 95, {}},
      {22004,
       lumetra::kTemplateMessageBox,
       269,
       121,
       {{L"BUTTON", L"OK", 1},
        {L"BUTTON", L"Cancel", 2},
        {L"BUTTON", L"Yes", 22029},
        {L"BUTTON", L"No", 22030},
        {L"BUTTON", L"Abort", 22031},
        {L"BUTTON", L"Retry", 22032},
        {L"BUTTON", L"Ignore", 22033}}},
      {22047, lumetra::kTemplateModelessBox, 186, 95, {}},
      {22081, lumetra::kTemplateCountdown, 221, 98, {}},
      {22027, lumetra::kTemplateCalendar, 107, 90, {{L"SysMonthCal32", nullptr, 22042}}},
  };
  for (const Template& t : templates) {
    SCOPED_TRACE(t.id);
    // Each template constant must name the resource it is checked against.
    EXPECT_EQ(t.constant, t.id);
    // FindResourceW with a null module searches the program's own resources.
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(t.id), RT_DIALOG);
    ASSERT_NE(res, nullptr);
    auto* d = static_cast<const vlx::ui::DialogTemplate*>(LockResource(LoadResource(nullptr, res)));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->fontFace, L"Tahoma");
    EXPECT_EQ(d->pointSize, 8);
    EXPECT_TRUE(d->style & DS_SETFONT);
    EXPECT_EQ(d->cx, t.cx);
    EXPECT_EQ(d->cy, t.cy);
    ASSERT_EQ(d->items.size(), t.items.size());
    for (size_t i = 0; i < t.items.size(); ++i) {
      EXPECT_STREQ(d->items[i].className, t.items[i].className);
      if (t.items[i].text) {
        EXPECT_STREQ(d->items[i].text, t.items[i].text);
      }
      EXPECT_EQ(d->items[i].id, t.items[i].id);
      // The message box's buttons are hidden owner-drawn buttons until placed.
      if (t.id == 22004) {
        EXPECT_EQ(d->items[i].style & BS_TYPEMASK, static_cast<DWORD>(BS_OWNERDRAW));
        EXPECT_FALSE(d->items[i].style & WS_VISIBLE);
      }
    }
  }
  // The month calendar fills its template.
  auto* cal = static_cast<const vlx::ui::DialogTemplate*>(
      LockResource(LoadResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(22027), RT_DIALOG))));
  // The calendar control takes the whole 107 x 90 template.
  EXPECT_EQ(std::make_tuple(cal->items[0].x, cal->items[0].y, cal->items[0].cx, cal->items[0].cy),
            std::make_tuple(short(0), short(0), short(107), short(90)));

  EXPECT_EQ(lumetra::kIdYes, 22029u);
  EXPECT_EQ(lumetra::kIdNo, 22030u);
  EXPECT_EQ(lumetra::kIdAbort, 22031u);
  EXPECT_EQ(lumetra::kIdRetry, 22032u);
  EXPECT_EQ(lumetra::kIdIgnore, 22033u);
  EXPECT_EQ(lumetra::kIdMenuButton, 22034u);
  EXPECT_EQ(lumetra::kIdCloseButton, 22035u);
  EXPECT_EQ(lumetra::kIdRename, 22038u);
  EXPECT_EQ(lumetra::kIdRenameAll, 22039u);
  EXPECT_EQ(lumetra::kIdReplace, 22040u);
  EXPECT_EQ(lumetra::kIdFileNameEdit, 22041u);
  EXPECT_EQ(lumetra::kIdMonthCalendar, 22042u);
  // The same values as the Win32 IDABORT, IDRETRY, IDIGNORE, IDYES and IDNO.
  EXPECT_EQ(std::make_tuple(lumetra::kResultAbort, lumetra::kResultRetry, lumetra::kResultIgnore,
                            lumetra::kResultYes, lumetra::kResultNo),
            std::make_tuple(3, 4, 5, 6, 7));
  EXPECT_EQ(lumetra::kDlgHasMenu, 0x1u);
  EXPECT_EQ(lumetra::kDlgNoTitleButton, 0x2u);
  // Each button set and icon value lies within its mask, so both fit into one style value with the
  // dialog flags.
  EXPECT_EQ(lumetra::kButtonsOk, 0x10000u);
  EXPECT_EQ(lumetra::kButtonsOkCancel, 0x20000u);
  EXPECT_EQ(lumetra::kButtonsYesNo, 0x40000u);
  EXPECT_EQ(lumetra::kButtonsAbortRetryIgnore, 0x80000u);
  EXPECT_EQ(lumetra::kButtonSetMask, 0xF0000u);
  EXPECT_EQ(lumetra::kIconError, 0x100000u);
  EXPECT_EQ(lumetra::kIconWarning, 0x200000u);
  EXPECT_EQ(lumetra::kIconInformation, 0x300000u);
  EXPECT_EQ(lumetra::kIconQuestion, 0x400000u);
  EXPECT_EQ(lumetra::kIconCustom, 0x500000u);
  EXPECT_EQ(lumetra::kIconMask, 0xF00000u);
  EXPECT_EQ(WM_COUNTDOWN_EXPIRED, WM_USER + 50);
  EXPECT_EQ(lumetra::kCountdownTimer, 20u);
  EXPECT_EQ(lumetra::kCountdownPeriodMs, 1000u);

  ExpectBitmaps({{lumetra::kCloseGlyph, 22018, 9, 9, 1}});

  const std::pair<int, int> indices[] = {
      {lumetra::kColourDlgBody, 101},        {lumetra::kColourDlgOutline, 102},
      {lumetra::kColourDlgText, 104},        {lumetra::kColourHighlightText, 105},
      {lumetra::kColourTitleTouch, 200},     {lumetra::kColourTitleFaceTouch, 201},
      {lumetra::kColourTitleWorkstation, 400}, {lumetra::kColourTitleFaceWorkstation, 401},
      {lumetra::kColourOptionFace, 300},     {lumetra::kColourPlainButtonFace, 306},
      {lumetra::kColourCaption, 603},        {lumetra::kFontCaption, 108},
      {lumetra::kMetricWorkAreaLeft, 104},   {lumetra::kMetricWorkAreaTop, 105},
      {lumetra::kMetricWorkAreaWidth, 106},  {lumetra::kMetricColumnWidth, 108},
      {lumetra::kMetricInsetX, 110},         {lumetra::kMetricInsetY, 111},
      {lumetra::kMetricSpacing, 113},        {lumetra::kMetricMargin, 114},
      {lumetra::kMetricOptionHeight, 115},   {lumetra::kMetricTitleBand, 501},
      {lumetra::kMetricMsgBoxWidth, 550},    {lumetra::kMetricMsgBoxHeight, 551},
      {lumetra::kMetricLargeMsgBoxWidth, 552}, {lumetra::kMetricLargeMsgBoxHeight, 553},
  };
  // Each pair is a constant and the value it must have.
  for (auto [constant, value] : indices) EXPECT_EQ(constant, value);
}

// The keyboard, keypad, input dialogs and property sheet: templates with
// their sizes, font and controls, the keypad's keys and bitmaps, control
// ids, the wizard buttons and the theme indices.

TEST(LumetraIdentifiersTest, InputDialogAndPropertySheetIdentifiers) {
  struct Item {
    const wchar_t* className;
    const wchar_t* text;
    WORD id;
    // The item's place and size, checked only when cx is not 0.
    short x, y, cx, cy;  // cx 0: not fixed
  };
  struct Template {
    UINT id, constant;
    const wchar_t* caption;
    bool child;
    // The template's size, checked only when cx is not 0.
    short cx, cy;  // 0: not fixed
    std::vector<Item> items;
  } templates[] = {
      {22025, lumetra::kKeyboardTemplate, nullptr, false, 0, 0,
       {{L"BUTTON", L"OK", 1, 101, 50, 50, 14}, {L"BUTTON", L"Cancel", 2, 160, 50, 50, 14}}},
      {22026, lumetra::kKeypadTemplate, nullptr, false, 0, 0, {}},
      {22084, lumetra::kInputDlgTemplate, L"Input", false, 0, 0,
       {{L"EDIT", nullptr, 23046, 7, 7, 170, 14}, {L"BUTTON", L"OK", 1, 0, 0, 0, 0}, {L"BUTTON", L"Cancel", 2, 0, 0, 0, 0}}},
      {22019, lumetra::kSheetTemplate, nullptr, false, 221, 151, {}},
      {22020, lumetra::kPageTemplate, nullptr, true, 135, 135, {}},
  };
  for (const Template& t : templates) {
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.constant, t.id);
    auto* d = static_cast<const vlx::ui::DialogTemplate*>(
        LockResource(LoadResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(t.id), RT_DIALOG))));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->fontFace, L"Tahoma");
    EXPECT_EQ(d->pointSize, 8);
    EXPECT_TRUE(d->style & DS_SETFONT);
    if (t.caption) {
      EXPECT_STREQ(d->caption, t.caption);
    }
    // Only the page template is a child window; the others are top level.
    EXPECT_EQ((d->style & WS_CHILD) != 0, t.child);
    if (t.cx) {
      EXPECT_EQ(std::make_pair(d->cx, d->cy), std::make_pair(t.cx, t.cy));
    }
    ASSERT_EQ(d->items.size(), t.items.size());
    for (size_t i = 0; i < t.items.size(); ++i) {
      const vlx::ui::DialogItem& item = d->items[i];
      EXPECT_STREQ(item.className, t.items[i].className);
      if (t.items[i].text) {
        EXPECT_STREQ(item.text, t.items[i].text);
      }
      EXPECT_EQ(item.id, t.items[i].id);
      if (t.items[i].cx) {
        EXPECT_EQ(std::make_tuple(item.x, item.y, item.cx, item.cy),
                  std::make_tuple(t.items[i].x, t.items[i].y, t.items[i].cx, t.items[i].cy));
      }
    }
  }
  // The input dialog's OK is its default button.
  auto* input = static_cast<const vlx::ui::DialogTemplate*>(
      LockResource(LoadResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(22084), RT_DIALOG))));
  // The input dialog's second item, its OK button, is the default push button.
  EXPECT_EQ(input->items[1].style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  // The text entry's template is the host's, not the library's.
  EXPECT_EQ(std::make_pair(lumetra::kTextEntryTemplate, lumetra::kTextEntryEdit), std::make_pair(22005u, 22028u));
  // 22005 is not in the program's own resources; the host supplies that template.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(22005), RT_DIALOG), nullptr);

  // The keypad's 8-bit thumb and its 1-bit mask, both 35 x 19.
  ExpectBitmaps({{lumetra::kKeypadThumb, 22023, 35, 19, 8}, {lumetra::kKeypadThumbMask, 22024, 35, 19, 1}});

  // Each key's id, label, row and column; ids 3000 to 3019 run in table order over four rows and
  // five columns.
  const std::tuple<UINT, const wchar_t*, int, int> keys[] = {
      {3000, L"0", 3, 0},  {3001, L"1", 2, 0},  {3002, L"2", 2, 1},      {3003, L"3", 2, 2},
      {3004, L"4", 1, 0},  {3005, L"5", 1, 1},  {3006, L"6", 1, 2},      {3007, L"7", 0, 0},
      {3008, L"8", 0, 1},  {3009, L"9", 0, 2},  {3010, L"+", 0, 3},      {3011, L"-", 1, 3},
      {3012, L"=", 2, 3},  {3013, L".", 3, 1},  {3014, L"<-", 3, 2},     {3015, L"->", 3, 3},
      {3016, L"OK", 2, 4}, {3017, L"Cancel", 3, 4}, {3018, L"Clear", 0, 4}, {3019, L"Back", 1, 4},
  };
  // Checking the count first keeps the loop from reading past the table.
  ASSERT_EQ(lumetra::kKeypadKeyCount, 20);
  for (int i = 0; i < 20; ++i) {
    const lumetra::KeypadKey& k = lumetra::KeypadKeyTable[i];
    EXPECT_EQ(std::make_tuple(k.id, std::wstring(k.label), k.row, k.column),
              std::make_tuple(std::get<0>(keys[i]), std::wstring(std::get<1>(keys[i])), std::get<2>(keys[i]),
                              std::get<3>(keys[i])));
  }
  EXPECT_EQ(std::make_pair(lumetra::kKeypadFirstKey, lumetra::kKeypadLastKey), std::make_pair(3000u, 3019u));

  const std::pair<UINT, UINT> ids[] = {
      {lumetra::kKeyboardEdit, 1000},  {lumetra::kKeypadEdit, 2000},    {lumetra::kKeypadMode, 2001},
      {lumetra::kKeypadSlider, 2002},  {lumetra::kInputDlgEdit, 23046}, {lumetra::kWizardFirstBtn, 22043},
      {lumetra::kWizardLastBtn, 22048}, {lumetra::kWizardFirstCmd, 22043}, {lumetra::kWizardLastCmd, 22049},
  };
  for (auto [constant, value] : ids) EXPECT_EQ(constant, value);
  EXPECT_EQ(lumetra::kWizardButtonsMax, 6);
  EXPECT_EQ(lumetra::kKeypadTextLimit, 11);
  EXPECT_EQ(lumetra::kTextEntryMaxChars, 32);
  EXPECT_STREQ(lumetra::kInputDlgCaption, L"Input");
  // The dialog's runtime class name is a narrow string.
  EXPECT_STREQ(CInputDlg::classCInputDlg.m_lpszClassName, "CInputDlg");

  const std::pair<int, int> indices[] = {
      {lumetra::kColourKeypadKeys, 800},   {lumetra::kColourKeypadEdit, 801},      {lumetra::kFontKeypad, 100},
      {lumetra::kFontKeypadMode, 111},     {lumetra::kMetricKeypadWidth, 560},     {lumetra::kMetricKeypadHeight, 561},
      {lumetra::kColourPage, 700},         {lumetra::kColourPageOutline, 102},     {lumetra::kColourPageName, 104},
      {lumetra::kColourPageNameDisabled, 106}, {lumetra::kFontPageName, 100},      {lumetra::kFontSheetLabel, 101},
  };
  for (auto [constant, value] : indices) EXPECT_EQ(constant, value);
}

TEST(LumetraIdentifiersTest, InformationBarDeviceLightsAndPieChart) {
  ExpectBitmaps({
      {lumetra::kCountDownGlyphWorkstation, 22053, 7, 6, 1}, {lumetra::kCountUpGlyphWorkstation, 22054, 7, 6, 1},
      {lumetra::kCountDownGlyphTouch, 22044, 7, 6, 1},       {lumetra::kCountUpGlyphTouch, 22045, 7, 6, 1},
      {lumetra::kLightOtherWorkstation, 22055, 9, 9, 8},     {lumetra::kLightTwoWorkstation, 22056, 9, 9, 8},
      {lumetra::kLightOneWorkstation, 22057, 9, 9, 8},       {lumetra::kLightTwoTouch, 22009, 14, 14, 8},
      {lumetra::kLightOneTouch, 22010, 14, 14, 8},           {lumetra::kLightOtherTouch, 22011, 14, 14, 8},
      {lumetra::kPieFirstWorkstation, 22059, 60, 48, 8},     {lumetra::kPieSecondWorkstation, 22060, 60, 48, 8},
      {lumetra::kPieSecondTouch, 22012, 80, 67, 8},          {lumetra::kPieFirstTouch, 22013, 80, 67, 8},
  });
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
  // Both pie sweep rectangles are checked as CRect values.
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

TEST(LumetraIdentifiersTest, GroupedList) {
  // The group arrows: two 16 x 16 images side by side, magenta transparent.
  ExpectBitmaps({{lumetra::kGroupArrows, 22082, 32, 16, 4}});
  EXPECT_EQ(lumetra::kGroupArrowSize, 16);
  EXPECT_EQ(lumetra::kStripMask, RGB(255, 0, 255));
  CImageList arrows;
  // A 32-pixel-wide strip split into 16-pixel images gives two images.
  ASSERT_TRUE(arrows.Create(lumetra::kGroupArrows.id, lumetra::kGroupArrowSize, 0, lumetra::kStripMask));
  EXPECT_EQ(arrows.GetImageCount(), 2);

  EXPECT_EQ(lumetra::kLabelEditId, 22083u);
  EXPECT_STREQ(lumetra::kGroupListTitle, L"CGroupListCtrl");
  // The same row height the grouped list uses for every display row.
  EXPECT_EQ(lumetra::kGroupListRowHeight, 22);
  EXPECT_EQ(lumetra::kLabelEditWidth, 100);
  EXPECT_EQ(lumetra::kLabelEditMaxChars, 16);
  EXPECT_EQ(lumetra::kGroupCheckBoxSize, 14);
  EXPECT_EQ(lumetra::kDragThreshold, 10);
  EXPECT_EQ(lumetra::kDragScrollBand, 28);
  EXPECT_EQ(lumetra::kDragScrollMs, 333u);
  // The three style flags are separate bits, so they can be combined in one style value.
  EXPECT_EQ(lumetra::kGroupCheckBoxes, 0x1u);
  EXPECT_EQ(lumetra::kGroupReadOnly, 0x2u);
  EXPECT_EQ(lumetra::kGroupEditLabels, 0x4u);
  EXPECT_EQ(lumetra::kMetricGroupSpacing, 114);
  EXPECT_EQ(lumetra::kFontGroupEntry, 100);
  EXPECT_EQ(lumetra::kFontGroupName, 111);
  EXPECT_EQ(lumetra::kColourGroupText, 104);
  EXPECT_EQ(lumetra::kColourGroupSelectedText, 105);
}

}  // namespace
