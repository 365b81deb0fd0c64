// The controls sheet on a real X screen, run as a person runs it and driven
// from outside with xdotool: what the screen shows is what the program drew,
// and clicks, typing, keys and the wheel reach the controls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "vlxtest/image.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/xvfb.h"

extern char** environ;

namespace {

using vlxtest::Image;
using vlxtest::WaitFor;

// Control id of the sheet's process, or its topmost shown top-level (id -1).
vlxtest::UiWindow Find(int pid, int id) {
  return id < 0 ? vlxtest::TopWindow(VLX_UI, pid) : vlxtest::FindControl(VLX_UI, pid, id);
}

bool Shown(int pid) { return vlxtest::TopWindow(VLX_UI, pid).found; }


void ClickAt(POINT p) {
  vlxtest::XDo::MouseMove(p.x, p.y);
  vlxtest::XDo::Click();
}

// The pixels of r in an image, row by row.
std::vector<COLORREF> Pixels(const Image& i, const RECT& r) {
  std::vector<COLORREF> px;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) px.push_back(i.At(x, y));
  return px;
}

class ControlsSheetX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    log = vlxtest::MachineDir() + "/controls-sheet.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = VLX_CONTROLS_SHEET;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_NE(vlxtest::XDo::Search("System controls"), 0ul);
    ASSERT_TRUE(WaitFor([&] { return Shown(pid); }, 10));
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool Printed(const std::string& line) {
    return WaitFor([&] { return vlxtest::ReadFile(log).find(line + "\n") != std::string::npos; }, 10);
  }

  vlxtest::Xvfb xvfb;
  std::string log;
  pid_t pid = -1;
};

TEST_F(ControlsSheetX11, TheScreenShowsExactlyWhatTheProgramDrew) {
  const RECT sheet = Find(pid, -1).rect;
  ASSERT_GT(sheet.right - sheet.left, 200);
  const std::string snap = vlxtest::MachineDir() + "/sheet-snap.png";
  std::string out;
  // The program's own picture of its window, and the root window around it.
  ASSERT_EQ(vlxtest::RunCommand(std::string("'") + VLX_UI + "' snap " + std::to_string(pid) + " '" + snap + "'", &out),
            0)
      << out;
  const Image own = Image::FromPng(snap);
  const Image root = vlxtest::RootImage();
  root.Save("x11-controls.png");
  ASSERT_EQ(own.Width(), sheet.right - sheet.left);
  ASSERT_EQ(own.Height(), sheet.bottom - sheet.top);
  int differing = 0;
  for (int y = 0; y < own.Height(); ++y)
    for (int x = 0; x < own.Width(); ++x) differing += own.At(x, y) != root.At(sheet.left + x, sheet.top + y);
  EXPECT_EQ(differing, 0) << "pixels of the sheet the screen shows otherwise";
}

TEST_F(ControlsSheetX11, ClicksTypingKeysAndTheWheelReachTheControls) {
  // A click on the default button.
  ClickAt(Find(pid, 1001).Centre());
  EXPECT_TRUE(Printed("BN_CLICKED 1001")) << vlxtest::ReadFile(log);

  // Typing at the end of the edit.
  ClickAt(Find(pid, 1010).Centre());
  vlxtest::XDo::Key("End");
  vlxtest::XDo::Type(" typed");
  EXPECT_TRUE(WaitFor([&] { return Find(pid, 1010).text == "Selected text typed"; }, 10)) << Find(pid, 1010).text;

  // The message box, closed with Escape.
  ClickAt(Find(pid, 1007).Centre());
  EXPECT_TRUE(WaitFor([&] { return Find(pid, -1).text == "Controls sheet"; }, 10)) << "the message box on top";
  vlxtest::XDo::Key("Escape");
  EXPECT_TRUE(Printed("MessageBox IDCANCEL")) << vlxtest::ReadFile(log);
  EXPECT_TRUE(WaitFor([&] { return Find(pid, -1).text == "System controls"; }, 10));

  // A wheel notch over the list box (focused by a click, which the wheel
  // follows) scrolls it, a notch back scrolls it back.
  const RECT list = Find(pid, 1020).rect;
  ClickAt(Find(pid, 1020).Centre());
  EXPECT_TRUE(Printed("LBN_SELCHANGE 1020"));
  const std::vector<COLORREF> before = Pixels(vlxtest::RootImage(), list);
  vlxtest::XDo::Click(5);
  EXPECT_TRUE(WaitFor([&] { return Pixels(vlxtest::RootImage(), list) != before; }, 10)) << "the rows moved down";
  vlxtest::XDo::Click(4);
  EXPECT_TRUE(WaitFor([&] { return Pixels(vlxtest::RootImage(), list) == before; }, 10)) << "and back";
}

}  // namespace
