// The controls sheet, run as a person runs it, pictured offscreen and probed
// per control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "vlxtest/image.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "win/user.h"

namespace {

using vlxtest::Image;

// The folder comes from VLX_SCREENSHOT_DIR, or the current one when that is unset or empty, and is
// created with mkdir -p before the picture's path is returned.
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
  // DISPLAY is removed so the run depends on nothing but the offscreen backend that --snapshot
  // selects.
  ASSERT_EQ(vlxtest::RunCommand(std::string("env -u DISPLAY ") + VLX_CONTROLS_SHEET + " --snapshot '" + png + "'", &out),
            0)
      << out;
  // The snapshot opened and closed the drop-down and the message box itself.
  EXPECT_NE(out.find("CBN_DROPDOWN 1021\n"), std::string::npos) << out;
  // The sheet answers its own message box by posting IDOK, so that is the answer printed.
  EXPECT_NE(out.find("MessageBox IDOK\n"), std::string::npos) << out;

  // Expected colours come from the system colours, not fixed values, so the checks follow whatever
  // scheme the UI uses.
  const Image i = Image::FromPng(png);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), white = GetSysColor(COLOR_WINDOW),
                 highlight = GetSysColor(COLOR_HIGHLIGHT), grey = GetSysColor(COLOR_GRAYTEXT),
                 black = RGB(0, 0, 0);
  // A region pairs the pixel rectangle to probe in the picture with the name streamed on failure,
  // so a failed check says which control was wrong.
  struct Region {
    const char* name;
    RECT r;
  };
  // The layout is the sheet's own (fixed template, fixed today), in "MS Shell Dlg" 8
  // with the original's dialog base units (6 x 13 pixels).
  const Region defaultFrame{"default button's dark frame", {30, 52, 128, 64}};
  const Region defaultText{"default button's text", {44, 60, 114, 74}};
  const Region disabledText{"disabled button's text", {150, 60, 218, 74}};
  const Region check{"check box's mark", {35, 93, 46, 104}};
  const Region radio{"checked radio's dot", {36, 117, 44, 125}};
  const Region unchecked{"unchecked radio's inside", {38, 139, 42, 144}};
  const Region icon{"static's icon", {176, 91, 210, 103}};
  const Region editSel{"edit's selection", {26, 204, 66, 215}};
  const Region editRest{"edit's unselected text", {72, 203, 100, 217}};
  const Region password{"password edit's stars", {26, 234, 80, 248}};
  const Region listSel{"list box's selection (Item 7)", {262, 68, 344, 79}};
  const Region listBar{"list box's scroll bar (its up arrow)", {346, 41, 362, 55}};
  const Region editBorder{"edit's border (top edge)", {24, 196, 200, 201}};
  const Region listTop{"list box's first shown item (Item 5)", {260, 41, 300, 53}};
  const Region dropList{"open drop-down's selection", {24, 326, 124, 337}};
  const Region boxCaption{"message box's caption", {152, 106, 420, 120}};
  const Region calendarTitle{"month calendar's title", {380, 42, 555, 60}};
  const Region calendarToday{"month calendar's selected today", {503, 116, 522, 127}};

  EXPECT_TRUE(i.Has(defaultFrame.r, black, 40, 95)) << defaultFrame.name;
  EXPECT_TRUE(i.Has(defaultText.r, black, 40, 20)) << defaultText.name;
  EXPECT_TRUE(i.Has(disabledText.r, grey, 16, 20)) << disabledText.name;
  // Disabled text must be grey and contain no black at all.
  EXPECT_EQ(i.Count(disabledText.r, black, 40), 0) << disabledText.name;
  EXPECT_TRUE(i.Has(check.r, black, 40, 8)) << check.name;
  EXPECT_TRUE(i.Has(radio.r, black, 40, 8)) << radio.name;
  // The unchecked radio's inside must be plain window colour, with no dot.
  EXPECT_TRUE(i.Uniform(unchecked.r, white)) << unchecked.name;
  EXPECT_TRUE(i.InkIn(icon.r, face)) << icon.name;
  // The first eight characters, "Selected", are selected by the sheet and stay highlighted without
  // focus; the rest of the edit must not be highlighted.
  EXPECT_TRUE(i.Mostly(editSel.r, highlight, 0, 0.5)) << editSel.name;
  EXPECT_EQ(i.Count(editRest.r, highlight, 0), 0) << editRest.name;
  EXPECT_TRUE(i.Has(editRest.r, black, 100, 10)) << editRest.name;  // thin antialiased stems
  EXPECT_TRUE(i.InkIn(password.r, white)) << password.name;
  // The sheet scrolls the list to index 4 and selects index 6, so Item 7 is highlighted and Item
  // 5, the first shown row, is not.
  EXPECT_TRUE(i.Mostly(listSel.r, highlight, 0, 0.6)) << listSel.name;
  EXPECT_EQ(i.Count(listTop.r, highlight, 0), 0) << listTop.name;
  EXPECT_TRUE(i.InkIn(listTop.r, white)) << listTop.name;
  EXPECT_TRUE(i.Has(listBar.r, black, 40, 6)) << listBar.name;
  EXPECT_TRUE(i.Has(editBorder.r, black, 80, 120)) << editBorder.name;
  // The drop-down is open in the picture, and its selected entry (index 3) is highlighted.
  EXPECT_TRUE(i.Mostly(dropList.r, highlight, 0, 0.6)) << dropList.name;
  // The message box is the active window when pictured, so its caption is in the active caption
  // colour.
  EXPECT_TRUE(i.Mostly(boxCaption.r, GetSysColor(COLOR_ACTIVECAPTION), 0, 0.5)) << boxCaption.name;
  EXPECT_TRUE(i.Mostly(calendarTitle.r, highlight, 0, 0.5)) << calendarTitle.name;
  EXPECT_TRUE(i.Mostly(calendarToday.r, highlight, 0, 0.4)) << calendarToday.name;
}

TEST(ControlsSheet, HelpNamesTheControlIds) {
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string(VLX_CONTROLS_SHEET) + " --help", &out), 0);
  // The usage text must name each control id the other tests and scripts rely on.
  for (const char* id : {"1001", "1002", "1003", "1004", "1010", "1020", "1021", "1022", "BN_CLICKED"})
    EXPECT_NE(out.find(id), std::string::npos) << id;
}

}  // namespace

namespace {

// The snapshot is a new file of its own: a user's file at the name its
// temporary once had ("<file>.part") stays as it is.
TEST(ControlsSheet, ASnapshotLeavesEveryOtherFileAsItIs) {
  // The picture goes into the machine folder, beside a pre-made user file named like its
  // temporary.
  const std::string png = vlxtest::MachineDir() + "/sheet.png";
  {
    std::ofstream(png + ".part") << "the user's own file";
  }
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string("env -u DISPLAY ") + VLX_CONTROLS_SHEET + " --snapshot '" + png + "'", &out),
            0)
      << out;
  std::ifstream kept(png + ".part");
  // The user's file must read back byte for byte as it was written.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
  // A positive width shows the snapshot itself was written and decodes as a PNG.
  EXPECT_GT(Image::FromPng(png).Width(), 0);
}

TEST(ControlsSheet, ASnapshotIntoAMissingFolderSaysSo) {
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand(std::string("env -u DISPLAY ") + VLX_CONTROLS_SHEET + " --snapshot /no/such/dir/x.png",
                                &out),
            1)
      << out;
  // A missing folder makes the run fail with status 1 and this exact message naming the folder.
  EXPECT_NE(out.find("cannot write '/no/such/dir/x.png': the folder /no/such/dir: it does not exist"),
            std::string::npos)
      << out;
}

}  // namespace
