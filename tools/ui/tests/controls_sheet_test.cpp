// The controls sheet, run as a person runs it, pictured offscreen and probed
// per control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vlxtest/image.h"
#include "vlxtest/program.h"
#include "win/user.h"

namespace {

using vlx::test::Image;

std::string ScreenshotPath() {
  const char* dir = std::getenv("VLX_SCREENSHOT_DIR");
  const std::string folder = dir && *dir ? dir : ".";
  std::string out;
  vlxtest::RunCommand("mkdir -p '" + folder + "'", &out);
  return folder + "/system-controls.png";
}

TEST(ControlsSheet, SnapshotShowsEveryControlInItsState) {
  const std::string png = ScreenshotPath();
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string("env -u DISPLAY ") + VLX_CONTROLS_SHEET + " --snapshot '" + png + "'", &out),
            0)
      << out;
  // The snapshot opened and closed the drop-down and the message box itself.
  EXPECT_NE(out.find("CBN_DROPDOWN 1021\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MessageBox IDOK\n"), std::string::npos) << out;

  const Image i = Image::FromPng(png);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), white = GetSysColor(COLOR_WINDOW),
                 highlight = GetSysColor(COLOR_HIGHLIGHT), grey = GetSysColor(COLOR_GRAYTEXT),
                 black = RGB(0, 0, 0);
  struct Region {
    const char* name;
    RECT r;
  };
  // The layout is the sheet's own (fixed template, fixed font, fixed today).
  const Region defaultFrame{"default button's dark frame", {30, 52, 148, 64}};
  const Region defaultText{"default button's text", {60, 62, 120, 76}};
  const Region disabledText{"disabled button's text", {170, 62, 260, 76}};
  const Region check{"check box's mark", {38, 99, 48, 109}};
  const Region radio{"checked radio's dot", {39, 124, 47, 132}};
  const Region unchecked{"unchecked radio's inside", {40, 146, 46, 152}};
  const Region icon{"static's icon", {195, 95, 240, 112}};
  const Region editSel{"edit's selection", {26, 215, 72, 229}};
  const Region editRest{"edit's unselected text", {76, 215, 100, 229}};
  const Region password{"password edit's stars", {26, 250, 80, 262}};
  const Region listSel{"list box's selection (Item 7)", {302, 71, 404, 82}};
  const Region listBar{"list box's scroll bar (its up arrow)", {406, 43, 420, 55}};
  const Region editBorder{"edit's border (top edge)", {30, 208, 170, 214}};
  const Region listTop{"list box's first shown item (Item 5)", {302, 43, 340, 55}};
  const Region dropList{"open drop-down's selection", {26, 349, 144, 360}};
  const Region boxCaption{"message box's caption", {182, 114, 470, 128}};
  const Region calendarTitle{"month calendar's title", {440, 44, 640, 62}};
  const Region calendarToday{"month calendar's selected today", {582, 120, 604, 134}};

  EXPECT_TRUE(i.Has(defaultFrame.r, black, 40, 95)) << defaultFrame.name;
  EXPECT_TRUE(i.Has(defaultText.r, black, 40, 20)) << defaultText.name;
  EXPECT_TRUE(i.Has(disabledText.r, grey, 16, 20)) << disabledText.name;
  EXPECT_EQ(i.Count(disabledText.r, black, 40), 0) << disabledText.name;
  EXPECT_TRUE(i.Has(check.r, black, 40, 8)) << check.name;
  EXPECT_TRUE(i.Has(radio.r, black, 40, 8)) << radio.name;
  EXPECT_TRUE(i.Uniform(unchecked.r, white)) << unchecked.name;
  EXPECT_TRUE(i.InkIn(icon.r, face)) << icon.name;
  EXPECT_TRUE(i.Mostly(editSel.r, highlight, 0, 0.5)) << editSel.name;
  EXPECT_EQ(i.Count(editRest.r, highlight, 0), 0) << editRest.name;
  EXPECT_TRUE(i.Has(editRest.r, black, 40, 10)) << editRest.name;
  EXPECT_TRUE(i.InkIn(password.r, white)) << password.name;
  EXPECT_TRUE(i.Mostly(listSel.r, highlight, 0, 0.6)) << listSel.name;
  EXPECT_EQ(i.Count(listTop.r, highlight, 0), 0) << listTop.name;
  EXPECT_TRUE(i.InkIn(listTop.r, white)) << listTop.name;
  EXPECT_TRUE(i.Has(listBar.r, black, 40, 6)) << listBar.name;
  EXPECT_TRUE(i.Has(editBorder.r, black, 80, 120)) << editBorder.name;
  EXPECT_TRUE(i.Mostly(dropList.r, highlight, 0, 0.6)) << dropList.name;
  EXPECT_TRUE(i.Mostly(boxCaption.r, GetSysColor(COLOR_ACTIVECAPTION), 0, 0.5)) << boxCaption.name;
  EXPECT_TRUE(i.Mostly(calendarTitle.r, highlight, 0, 0.5)) << calendarTitle.name;
  EXPECT_TRUE(i.Mostly(calendarToday.r, highlight, 0, 0.4)) << calendarToday.name;
}

TEST(ControlsSheet, HelpNamesTheControlIds) {
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string(VLX_CONTROLS_SHEET) + " --help", &out), 0);
  for (const char* id : {"1001", "1002", "1003", "1004", "1010", "1020", "1021", "1022", "BN_CLICKED"})
    EXPECT_NE(out.find(id), std::string::npos) << id;
}

}  // namespace

namespace {

TEST(ControlsSheet, ASnapshotIntoAMissingFolderSaysSo) {
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand(std::string("env -u DISPLAY ") + VLX_CONTROLS_SHEET + " --snapshot /no/such/dir/x.png",
                                &out),
            1)
      << out;
  EXPECT_NE(out.find("cannot write the picture /no/such/dir/x.png: the folder /no/such/dir/ does not exist"),
            std::string::npos)
      << out;
}

}  // namespace
