// The gallery end to end on an X screen of its own, in the touch look: a long
// press opens a drop-down (a window "TouchMenu" on the screen), its second
// entry relabels the button, and a slider dragged with the pointer reports its
// positions and one release. Driven with xdotool, read with vlx-ui tree and
// the gallery's printed notifications, pictured from the root window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/machine.h"
#include "vlxtest/xvfb.h"

extern char** environ;

namespace {

constexpr COLORREF kPageBack = RGB(236, 233, 216);
constexpr int kDropDownId = 313, kSliderId = 402, kSecondRowId = 5001;

// The first shown window with control id `id` of process pid.
vlxtest::UiWindow Find(int pid, int id) { return vlxtest::FindControl(VLX_UI_PROGRAM, pid, id, true); }

using vlxtest::WaitFor;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

POINT CentreOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// vlx-gallery in the touch look on one page, its standard output into log.
class Gallery {
 public:
  Gallery(const std::string& page, const std::string& log) : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = VLX_GALLERY, flag = "--page", name = page;
    char* argv[] = {program.data(), flag.data(), name.data(), nullptr};
    ::setenv("VLX_UI_LOOK", "touch", 1);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Gallery() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int Pid() const { return pid_; }
  std::string Output() const { return vlxtest::ReadFile(log_); }
  // Printed lines that start with `start`.
  std::vector<std::string> Lines(const std::string& start) const { return vlxtest::LinesStartingWith(Output(), start); }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

class GalleryX11 : public ::testing::Test {
 protected:
  // The gallery on the page, once the control `id` shows.
  void Start(const std::string& page, int id) {
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    gallery = std::make_unique<Gallery>(page, vlxtest::MachineDir() + "/gallery-" + page + ".log");
    ASSERT_GT(gallery->Pid(), 0);
    ASSERT_NE(vlxtest::XDo::Search("vlx-gallery"), 0ul);
    ASSERT_TRUE(WaitFor([&] { return Find(gallery->Pid(), id).found; }, 20)) << gallery->Output();
  }
  vlxtest::Xvfb xvfb;
  std::unique_ptr<Gallery> gallery;
};

TEST_F(GalleryX11, ALongPressOpensTheDropDownAndItsSecondEntryRelabelsTheButton) {
  ASSERT_NO_FATAL_FAILURE(Start("menus", kDropDownId));
  const auto button = Find(gallery->Pid(), kDropDownId);
  EXPECT_EQ(button.text, "Hold for a source");

  // Press and hold for a second, and on until the drop-down shows (a busy
  // machine may take the press late): it opens at the pointer.
  const POINT at = CentreOf(button.rect);
  vlxtest::XDo::MouseMove(at.x, at.y);
  vlxtest::XDo::MouseDown();
  Sleep(1000);
  EXPECT_NE(vlxtest::XDo::Search("TouchMenu"), 0ul);
  vlxtest::XDo::MouseUp();
  ASSERT_TRUE(WaitFor([&] { return Find(gallery->Pid(), kSecondRowId).found; }, 10)) << gallery->Output();
  const auto second = Find(gallery->Pid(), kSecondRowId);
  EXPECT_EQ(second.text, "Camera 2");
  const vlxtest::Image open = vlxtest::RootImage();
  open.Save("gallery-x11-menu.png");
  // The menu's rows show their texts where the page was empty.
  EXPECT_TRUE(open.InkIn(second.rect, kPageBack));
  EXPECT_GT(open.Count(second.rect, RGB(20, 20, 20), 60), 20);

  vlxtest::XDo::MouseMove(CentreOf(second.rect).x, CentreOf(second.rect).y);
  vlxtest::XDo::Click();
  EXPECT_TRUE(WaitFor([&] { return Find(gallery->Pid(), kDropDownId).text == "Camera 2"; }, 10))
      << Find(gallery->Pid(), kDropDownId).text;
  // The drop-down's command for its second entry reached the button, once.
  EXPECT_TRUE(WaitFor([&] { return !gallery->Lines("dropdown WM_COMMAND").empty(); }, 5)) << gallery->Output();
  EXPECT_EQ(gallery->Lines("dropdown WM_COMMAND"),
            (std::vector<std::string>{"dropdown WM_COMMAND wParam=0x65 lParam=0x0 posted"}));
  EXPECT_FALSE(Find(gallery->Pid(), kSecondRowId).found) << "the menu closed";
}

// The "Touch menu" button opens the menu, Down and Enter choose its second
// row, and a page key works with the focus on a control of the page: 0 shows
// the tenth page, the tree.
TEST_F(GalleryX11, TheMenuButtonMenuKeysAndPageKeysWhereverTheFocusIs) {
  constexpr int kOpenerId = 300;
  ASSERT_NO_FATAL_FAILURE(Start("menus", kOpenerId));
  const POINT opener = CentreOf(Find(gallery->Pid(), kOpenerId).rect);
  vlxtest::XDo::MouseMove(opener.x, opener.y);
  vlxtest::XDo::Click();
  ASSERT_TRUE(WaitFor([&] { return Find(gallery->Pid(), kSecondRowId - 1).found; }, 10)) << gallery->Output();
  vlxtest::XDo::Key("Down");
  vlxtest::XDo::Key("Down");
  vlxtest::XDo::Key("Return");
  EXPECT_TRUE(WaitFor([&] { return !gallery->Lines("WM_COMMAND wParam=0x12e ").empty(); }, 10)) << gallery->Output();
  EXPECT_FALSE(Find(gallery->Pid(), kSecondRowId).found) << "the menu closed";
  // The opener has the focus now (the click gave it); the page key still counts.
  vlxtest::XDo::Key("0");
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const vlxtest::UiWindow& w : vlxtest::UiTree(VLX_UI_PROGRAM, gallery->Pid()))
          if (w.text == "CTouchTreeCtrl" && w.visible) return true;
        return false;
      },
      10));
}

TEST_F(GalleryX11, DraggingASlidersThumbReportsItsPositionsAndOneRelease) {
  ASSERT_NO_FATAL_FAILURE(Start("simple", kSliderId));
  const RECT slider = Find(gallery->Pid(), kSliderId).rect;

  // The dark thumb, found on a row above the groove.
  RECT row = slider;
  row.top = CentreOf(slider).y - 5;
  row.bottom = row.top + 1;
  const RECT thumb = vlxtest::RootImage().InkBox(row, kPageBack);
  ASSERT_GT(thumb.right - thumb.left, 4);
  const int x = (thumb.left + thumb.right) / 2, y = CentreOf(slider).y;
  vlxtest::XDo::MouseMove(x, y);
  vlxtest::XDo::MouseDown();
  for (int dx : {10, 30, 60, 100}) {
    Sleep(100);
    vlxtest::XDo::MouseMove(x + dx, y);
  }
  Sleep(100);
  vlxtest::XDo::MouseUp();
  ASSERT_TRUE(WaitFor([&] { return !gallery->Lines("WM_TOUCHSLIDER_RELEASED").empty(); }, 10)) << gallery->Output();
  Sleep(300);  // anything the release brings after it

  std::vector<int> positions;
  const std::regex scroll("WM_HSCROLL wParam=0x([0-9a-f]+) lParam=0x0 posted");
  for (const std::string& l : gallery->Lines("WM_HSCROLL")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, scroll)) << l;
    const unsigned long w = std::stoul(m[1], nullptr, 16);
    EXPECT_EQ(w & 0xFFFF, static_cast<unsigned long>(SB_THUMBTRACK)) << l;
    positions.push_back(static_cast<int>(w >> 16));
  }
  ASSERT_GE(positions.size(), 2u) << gallery->Output();
  for (size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);
  // 100 pixels of a 0-100 slider 240 wide with a 14-pixel thumb: about 44 further than where it was (40).
  EXPECT_NEAR(positions.back(), 40 + 100 * 100 / (240 - 14), 2);
  EXPECT_EQ(gallery->Lines("WM_TOUCHSLIDER_RELEASED").size(), 1u) << gallery->Output();
}

// The touch combo leaves its face to its host: the gallery shows the
// channel chosen there.
TEST_F(GalleryX11, AChannelChosenInTheTouchComboShowsOnItsFace) {
  constexpr int kComboId = 311, kThirdRowId = 5002;
  ASSERT_NO_FATAL_FAILURE(Start("menus", kComboId));
  EXPECT_EQ(Find(gallery->Pid(), kComboId).text, "Channel 1");
  const POINT face = CentreOf(Find(gallery->Pid(), kComboId).rect);
  vlxtest::XDo::MouseMove(face.x, face.y);
  vlxtest::XDo::Click();
  ASSERT_TRUE(WaitFor([&] { return Find(gallery->Pid(), kThirdRowId).found; }, 10)) << gallery->Output();
  const auto third = Find(gallery->Pid(), kThirdRowId);
  EXPECT_EQ(third.text, "Channel 3");
  vlxtest::XDo::MouseMove(CentreOf(third.rect).x, CentreOf(third.rect).y);
  vlxtest::XDo::Click();
  EXPECT_TRUE(WaitFor([&] { return Find(gallery->Pid(), kComboId).text == "Channel 3"; }, 10))
      << Find(gallery->Pid(), kComboId).text;
  EXPECT_TRUE(WaitFor([&] { return !gallery->Lines("WM_COMMAND wParam=0x14c ").empty(); }, 5)) << gallery->Output();
  vlxtest::RootImage().Save("gallery-x11-combo.png");
}

// The window's frame comes on top of the client area the pages are laid out
// for (640 x 480), and a page shown after another leaves nothing of it: the
// separators of the menus page after the tree page (whose "Markets" row lay
// under the horizontal one).
TEST_F(GalleryX11, EveryPageHasItsWholeClientAreaAndNothingOfThePageBefore) {
  constexpr int kPageId = 1;
  ASSERT_NO_FATAL_FAILURE(Start("tree", kPageId));
  const RECT page = Find(gallery->Pid(), kPageId).rect;
  EXPECT_EQ(page.right - page.left, 640);
  EXPECT_EQ(page.bottom - page.top, 480);
  for (const vlxtest::UiWindow& w : vlxtest::UiTree(VLX_UI_PROGRAM, gallery->Pid()))
    if (w.visible && w.depth == 2) {
      EXPECT_LE(w.rect.bottom, page.bottom) << w.cls << " " << w.text;
    }
  vlxtest::XDo::Key("3");
  ASSERT_TRUE(WaitFor([&] { return Find(gallery->Pid(), 300).found; }, 10)) << gallery->Output();
  Sleep(300);  // the page's paint after its controls showed
  const vlxtest::Image shot = vlxtest::RootImage();
  shot.Save("gallery-x11-tree-then-menus.png");
  // The separators' lines are their middle two rows (columns); round them, the page.
  const struct {
    RECT area;  // in the page
    bool tall;
  } separators[] = {{{20, 320, 300, 326}, false}, {{320, 250, 326, 400}, true}};
  for (const auto& sep : separators) {
    const RECT a{page.left + sep.area.left, page.top + sep.area.top, page.left + sep.area.right,
                 page.top + sep.area.bottom};
    const RECT before = sep.tall ? RECT{a.left, a.top, a.left + 2, a.bottom} : RECT{a.left, a.top, a.right, a.top + 2};
    const RECT after = sep.tall ? RECT{a.left + 4, a.top, a.right, a.bottom} : RECT{a.left, a.top + 4, a.right, a.bottom};
    EXPECT_TRUE(shot.Uniform(before, kPageBack)) << sep.area.left;
    EXPECT_TRUE(shot.Uniform(after, kPageBack)) << sep.area.left;
  }
}

// The grouped list shows an insert indicator (a black and white band under
// "Closing credits") as a picture of a drag; the first press on the list
// takes it away, as the end of a real drag would.
TEST_F(GalleryX11, TheGroupedListsDemonstrationIndicatorGoesAtTheFirstPress) {
  constexpr int kRowHeight = 22;  // lumetra::kGroupListRowHeight
  ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
  gallery = std::make_unique<Gallery>("grouplist", vlxtest::MachineDir() + "/gallery-grouplist.log");
  ASSERT_GT(gallery->Pid(), 0);
  vlxtest::UiWindow list;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const vlxtest::UiWindow& w : vlxtest::UiTree(VLX_UI_PROGRAM, gallery->Pid()))
          if (w.visible && (w.cls + w.text).find("GroupList") != std::string::npos) list = w;
        return list.found;
      },
      20))
      << gallery->Output();
  // The group's row, then five entries: the band is the last two lines of the sixth row.
  const RECT band{list.rect.left + 4, list.rect.top + 6 * kRowHeight - 2, list.rect.right - 20,
                  list.rect.top + 6 * kRowHeight};
  const int width = band.right - band.left;
  ASSERT_TRUE(WaitFor([&] { return vlxtest::RootImage().Count(band, RGB(0, 0, 0), 40) > width / 2; }, 10))
      << "the indicator shows";
  // A press on "Opening titles", the second row.
  vlxtest::XDo::MouseMove(list.rect.left + 100, list.rect.top + kRowHeight + kRowHeight / 2);
  vlxtest::XDo::Click();
  EXPECT_TRUE(WaitFor([&] { return vlxtest::RootImage().Count(band, RGB(0, 0, 0), 40) < width / 8; }, 10))
      << "the indicator is gone";
  vlxtest::RootImage().Save("gallery-x11-grouplist.png");
}

}  // namespace
