// The gallery's snapshot run: both looks, every page written, and ink in the
// region of every control it names. The pictures stay in the screenshot folder
// for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "vlxtest/image.h"

namespace {

constexpr COLORREF kPageBack = RGB(236, 233, 216);

TEST(GalleryTest, SnapshotsEveryPageOfBothLooksWithEveryControlDrawn) {
  const char* env = std::getenv("VLX_SCREENSHOT_DIR");
  const std::string dir = env ? env : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(dir);
  // Pictures of an earlier run must not pass for this one's.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("gallery-touch-", 0) == 0 || name.rfind("gallery-workstation-", 0) == 0)
      std::filesystem::remove(entry.path());
  }

  FILE* out = popen((std::string(VLX_GALLERY) + " --snapshot '" + dir + "' --regions").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  ASSERT_EQ(pclose(out), 0) << text;

  // "picture <look> <picture>" and "region <look> <picture> <name> <x> <y> <w>
  // <h>".
  std::map<std::string, int> regionsPerPicture;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string word, look, picture, name;
    if (!(f >> word >> look >> picture)) continue;
    const std::string file = dir + "/gallery-" + look + "-" + picture + ".png";
    if (word == "picture") {
      EXPECT_TRUE(std::filesystem::exists(file)) << file;
      regionsPerPicture.emplace(look + "-" + picture, 0);
    }
    RECT r{};
    long w = 0, h = 0;
    if (word != "region" || !(f >> name >> r.left >> r.top >> w >> h)) continue;
    r.right = r.left + w;
    r.bottom = r.top + h;
    SCOPED_TRACE(file + " " + name);
    vlxtest::Image img = vlxtest::Image::FromPng(file);
    EXPECT_TRUE(img.InkIn(r, kPageBack));
    ++regionsPerPicture[look + "-" + picture];
  }
  // Every page of both looks, each with its controls.
  for (const char* look : {"touch", "workstation"})
    for (const char* page : {"buttons", "checks", "menus", "simple"}) {
      std::string key = std::string(look) + "-" + page;
      EXPECT_GE(regionsPerPicture[key], 3) << key;
    }
  for (const auto& [picture, regions] : regionsPerPicture) {
    if (picture.rfind("touch-", 0) == 0) {
      EXPECT_TRUE(regionsPerPicture.count("workstation-" + picture.substr(6))) << picture << " in one look only";
    }
  }

  // What a person reads on the pages, probed where it is.
  const struct {
    const char* picture;
    RECT where;
    COLORREF colour;
    int tolerance;
    bool present;  // mostly that colour, or hardly any of it
    const char* what;
  } probes[] = {
      // The tree's last row: Channel 3's fourth clip (the rows of the touch
      // look are 40 high; a tree cut short hid two of its clips).
      {"touch-tree", {62, 428, 92, 452}, kPageBack, 10, false, "a row for Channel 3's last clip"},
      // Right of the vertical tabs' shapes and below them the page, not a
      // black strip.
      {"touch-tabs", {38, 150, 40, 430}, kPageBack, 0, true, "the page beside the vertical tabs"},
      {"workstation-tabs", {38, 150, 40, 430}, kPageBack, 0, true, "the page beside the vertical tabs"},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(std::string(p.picture) + ": " + p.what);
    vlxtest::Image img = vlxtest::Image::FromPng(dir + "/gallery-" + p.picture + ".png");
    EXPECT_EQ(img.Mostly(p.where, p.colour, p.tolerance, 0.9), p.present);
  }
  // The unselected vertical tabs' labels are dark enough to read.
  for (const char* look : {"touch", "workstation"}) {
    vlxtest::Image img = vlxtest::Image::FromPng(dir + "/gallery-" + look + "-tabs.png");
    EXPECT_TRUE(img.Has(RECT{21, 144, 37, 230}, RGB(64, 64, 64), 24, 5)) << look << " \"Channels\"";
  }
}

// The snapshot folder is made when missing (as the README's command needs),
// and without --regions the output names only the pictures.
TEST(GalleryTest, TheOpenMenuIsInTheMenusPicture) {
  const char* env = std::getenv("VLX_SCREENSHOT_DIR");
  const std::string top = std::string(env ? env : "/tmp") + "/menu-only";
  const std::string dir = top + "/made/by/the/gallery";
  std::filesystem::remove_all(top);
  FILE* out = popen((std::string(VLX_GALLERY) + " --snapshot '" + dir + "'").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  ASSERT_EQ(pclose(out), 0) << text;
  EXPECT_EQ(text.find("region "), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.find("WM_NOTIFY"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("picture touch menus"), std::string::npos) << text.substr(0, 400);
  // Below the opener, where the menu opens, the page's own colour gives way to
  // the menu.
  vlxtest::Image touch = vlxtest::Image::FromPng(dir + "/gallery-touch-menus.png");
  ASSERT_EQ(touch.Width(), 640);
  EXPECT_FALSE(touch.Mostly(RECT{22, 70, 200, 250}, kPageBack, 0, 0.5));
  std::filesystem::remove_all(top);
}

TEST(GalleryTest, TheDialogsPagePicturesEachDialogFromInsideItsLoop) {
  const char* env = std::getenv("VLX_SCREENSHOT_DIR");
  const std::string dir = std::string(env ? env : "/tmp") + "/dialogs-only";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(std::system((std::string(VLX_GALLERY) + " --snapshot '" + dir + "' >/dev/null").c_str()), 0);
  for (const char* look : {"touch", "workstation"}) {
    for (const char* name : {"msgbox-ok", "msgbox-okcancel", "msgbox-yesno", "msgbox-abortretryignore", "msgbox-long",
                             "inputbox", "modeless", "countdown", "calendar", "keyboard", "keypad", "keypad-timecode",
                             "input", "text-entry", "sheet"}) {
      const std::string file = dir + "/gallery-" + look + "-dialogs-" + name + ".png";
      SCOPED_TRACE(file);
      ASSERT_TRUE(std::filesystem::exists(file));
      // The dialog itself, not the page behind it.
      vlxtest::Image img = vlxtest::Image::FromPng(file);
      EXPECT_FALSE(img.Mostly(RECT{0, 0, img.Width(), img.Height()}, kPageBack, 0, 0.2));
    }
    // The long message grew its box past the plain one's height.
    vlxtest::Image plain = vlxtest::Image::FromPng(dir + "/gallery-" + look + "-dialogs-msgbox-ok.png");
    vlxtest::Image grown = vlxtest::Image::FromPng(dir + "/gallery-" + look + "-dialogs-msgbox-long.png");
    EXPECT_GT(grown.Height(), plain.Height());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
