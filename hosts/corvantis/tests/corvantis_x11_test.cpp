// The operator stand-in's player view end to end on an X screen of its own:
// installed where the manager launches it, driven with xdotool, read from its
// log, from vlx-ui tree and from the root window.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumetra/Transport.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/xvfb.h"
#include "win/machine.h"

extern char** environ;

namespace {

constexpr UINT kTransportId = 1101, kTabsId = 1102, kPaneId = 1100;
constexpr COLORREF kLatchedFace = RGB(226, 150, 36);  // the down picture's face

bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of the log from line `from` on that start with prefix.
std::vector<std::string> LinesFrom(const std::string& log, size_t from, const std::string& prefix = "") {
  std::vector<std::string> all = Lines(vlxtest::ReadFile(log)), out;
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
  return out;
}

class CorvantisX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Ok()) << xvfb_.Error();
    const std::string machine = vlxtest::MachineDir();
    // Placed where the manager launches it, as its install does.
    const std::string profile = machine + "/drives/c/profile";
    std::string out;
    ASSERT_EQ(vlxtest::RunCommand("mkdir -p '" + profile + "' && install -m 0700 '" + VLX_CORVANTIS_PROGRAM + "' '" +
                                      profile + "/corvantis.exe'",
                                  &out),
              0)
        << out;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("VLX_UI_LOOK=workstation");  // the host's latched looks show in this look
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, machine.c_str());
    std::string program = profile + "/corvantis.exe";
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  vlxtest::Xvfb xvfb_;
  pid_t pid_ = -1;
  const std::string log_ = vlx::machine::LogFolder() + "/corvantis.log";
};

TEST_F(CorvantisX11, TransportStripDrivesTheSimulatedPlayer) {
  EXPECT_NE(vlxtest::XDo::Search("Corvantis"), 0ul);
  ASSERT_TRUE(WaitFor([&] { return vlxtest::ReadFile(log_).find("clip loaded Clip001") != std::string::npos; }, 20))
      << vlxtest::ReadFile(log_);
  const vlxtest::UiWindow found = vlxtest::FindControl(VLX_UI_PROGRAM, pid_, kTransportId);
  ASSERT_TRUE(found.found);
  const RECT strip = found.rect;
  const auto button = [&](int i) {
    const auto& b = lumetra::kTransportButtons[i];
    const int x = (b.group > 0 ? strip.right - lumetra::kTransportRight.cx : strip.left) + (b.left + b.right) / 2;
    return POINT{x, strip.top + 4 + (b.top + b.bottom) / 2};
  };
  const auto area = [&](int i) {
    const auto& b = lumetra::kTransportButtons[i];
    const int x = b.group > 0 ? strip.right - lumetra::kTransportRight.cx : strip.left;
    return RECT{x + b.left + 2, strip.top + 6, x + b.right - 2, strip.top + 22};
  };
  // The clip is loaded: the cue bar and its thumb show.
  const RECT cue{strip.left + 169, strip.top + 8, strip.right - lumetra::kTransportRight.cx - 15, strip.top + 19};
  ASSERT_TRUE(WaitFor([&] { return vlxtest::RootImage().Has(cue, lumetra::kTransportThumbColour, 0, 100); }, 5));
  EXPECT_TRUE(vlxtest::RootImage().Has(cue, RGB(34, 34, 38), 0, 200)) << "the bar's groove";

  // Each left-hand button in turn: its command, then its second one.
  const std::vector<std::vector<std::string>> expected = {
      {"transport 337 0"}, {"transport 306 0", "transport 325 0"}, {"transport 336 0"},
      {"transport 300 0", "transport 319 0"}, {"transport 301 0"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    const size_t before = Lines(vlxtest::ReadFile(log_)).size();
    const POINT p = button(i);
    vlxtest::XDo::MouseMove(p.x, p.y);
    vlxtest::XDo::Click();
    EXPECT_TRUE(WaitFor([&] { return LinesFrom(log_, before).size() >= expected[i].size(); }, 5));
    EXPECT_EQ(LinesFrom(log_, before), expected[i]);
    // The player shows its mode on the latched buttons (loop: on, with stop).
    // Reverse from the clip's start stops at once: only its command counts.
    if (i == 0) continue;
    // The strip's own press look may show first; the host's follows.
    const auto shown = [&] {
      const vlxtest::Image shot = vlxtest::RootImage();
      for (int b = 0; b < 5; ++b) {
        const bool down = b == i || (i == 4 && b == 3);
        if (shot.Has(area(b), kLatchedFace, 8, 40) != down) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitFor(shown, 5));
  }

  // Drag the thumb across half the bar.
  const vlxtest::Image now = vlxtest::RootImage();
  const int row = strip.top + 14;
  int thumbLeft = -1, thumbRight = -1;
  for (int x = cue.left; x < cue.right; ++x) {
    if (now.At(x, row) != lumetra::kTransportThumbColour) continue;
    if (thumbLeft < 0) thumbLeft = x;
    thumbRight = x;
  }
  ASSERT_GE(thumbLeft, 0) << "no thumb in the bar";
  const int from = (thumbLeft + thumbRight) / 2, to = from + (cue.right - cue.left) / 2;
  const size_t before = Lines(vlxtest::ReadFile(log_)).size();
  vlxtest::XDo::MouseMove(from, row);
  vlxtest::XDo::MouseDown();
  const auto started = std::chrono::steady_clock::now();
  constexpr int kSteps = 12;
  for (int s = 1; s <= kSteps; ++s) {
    vlxtest::XDo::MouseMove(from + (to - from) * s / kSteps, row);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto dragMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  vlxtest::XDo::MouseUp();
  ASSERT_TRUE(WaitFor([&] { return !LinesFrom(log_, before, "cue 354 ").empty(); }, 5)) << vlxtest::ReadFile(log_);
  const std::vector<std::string> lines = LinesFrom(log_, before);
  ASSERT_GE(lines.size(), 2u);
  // Scrubs while dragging, rising, at most one a tenth of a second; then the cue.
  int last = -1;
  size_t scrubs = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("scrub 360 ", 0), 0u) << lines[i];
    const int percent = std::stoi(lines[i].substr(10));
    EXPECT_GT(percent, last) << lines[i];
    EXPECT_LE(percent, 100);
    last = percent;
    ++scrubs;
  }
  EXPECT_GE(scrubs, 2u);
  EXPECT_LE(scrubs, static_cast<size_t>(dragMs / CTransportWnd::kMinScrubUpdateTime + 1)) << dragMs << " ms";
  ASSERT_EQ(lines.back().rfind("cue 354 ", 0), 0u);
  const int cuePercent = std::stoi(lines.back().substr(8));
  EXPECT_GE(cuePercent, last);
  EXPECT_GE(cuePercent, 45);
  EXPECT_TRUE(WaitFor(
      [&] {
        const vlxtest::Image shot = vlxtest::RootImage();
        return shot.Has(RECT{to - 8, row - 3, to + 8, row + 3}, lumetra::kTransportThumbColour, 0, 30);
      },
      5))
      << "the thumb follows the player";

  // The tree of channels and clips: a click on the first channel's circle
  // folds its clips away: the rows change.
  const auto treeWindow = [&] {
    for (const vlxtest::UiWindow& w : vlxtest::UiTree(VLX_UI_PROGRAM, pid_))
      if (w.text == "CTouchTreeCtrl") return w;
    return vlxtest::UiWindow{};
  };
  const vlxtest::UiWindow tree = treeWindow();
  ASSERT_TRUE(tree.found && tree.visible);
  const RECT rows{tree.rect.left + 2, tree.rect.top + 2, tree.rect.left + 160, tree.rect.top + 120};
  const vlxtest::Image unfolded = vlxtest::RootImage();
  ASSERT_TRUE(unfolded.InkIn(rows, unfolded.At(tree.rect.left + 60, tree.rect.bottom - 6)));
  const auto rowsChanged = [&] {
    const vlxtest::Image shot = vlxtest::RootImage();
    int changed = 0;
    for (int y = rows.top; y < rows.bottom; ++y)
      for (int x = rows.left; x < rows.right; ++x) changed += shot.At(x, y) != unfolded.At(x, y);
    return changed > 200;
  };
  // The circle sits at the row's left; the first row is the first channel.
  vlxtest::XDo::MouseMove(tree.rect.left + 12, tree.rect.top + 12);
  vlxtest::XDo::Click();
  EXPECT_TRUE(WaitFor(rowsChanged, 5));
  // The Groups tab hides the tree; Channels shows it again.
  const vlxtest::UiWindow tabs = vlxtest::FindControl(VLX_UI_PROGRAM, pid_, kTabsId);
  ASSERT_TRUE(tabs.found);
  // Below its two tabs the column shows the panel, not a black strip.
  const RECT belowTabs{tabs.rect.left + 2, tabs.rect.top + 220, tabs.rect.right - 1, tabs.rect.bottom - 4};
  ASSERT_LT(belowTabs.top, belowTabs.bottom);
  EXPECT_FALSE(vlxtest::RootImage().Mostly(belowTabs, RGB(0, 0, 0), 10, 0.5));
  vlxtest::XDo::MouseMove(tabs.rect.left + 8, tabs.rect.top + 96 + 40);
  vlxtest::XDo::Click();
  EXPECT_TRUE(WaitFor([&] { return !treeWindow().visible; }, 5));

  // The grouped list: Clip001 and Clip002 selected and dragged onto Clip003.
  vlxtest::UiWindow groups;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const vlxtest::UiWindow& w : vlxtest::UiTree(VLX_UI_PROGRAM, pid_))
          if (w.text == "CGroupListCtrl" && w.visible) groups = w;
        return groups.found;
      },
      5));
  const auto entryRow = [&](int k) { return POINT{groups.rect.left + 100, groups.rect.top + 22 * k + 11}; };
  const size_t beforeDrop = Lines(vlxtest::ReadFile(log_)).size();
  vlxtest::XDo::MouseMove(entryRow(1).x, entryRow(1).y);
  vlxtest::XDo::Click();
  vlxtest::XDo::Run({"keydown", "ctrl"});
  vlxtest::XDo::MouseMove(entryRow(2).x, entryRow(2).y);
  vlxtest::XDo::Click();
  vlxtest::XDo::Run({"keyup", "ctrl"});
  // Longer than a double click takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  vlxtest::XDo::MouseDown();
  for (int dy = 4; dy <= 22; dy += 3) {
    vlxtest::XDo::MouseMove(entryRow(2).x, entryRow(2).y + dy);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  vlxtest::XDo::MouseUp();
  EXPECT_TRUE(WaitFor([&] { return !LinesFrom(log_, beforeDrop, "group order ").empty(); }, 5));
  EXPECT_EQ(LinesFrom(log_, beforeDrop, "group order "),
            std::vector<std::string>{"group order Group A: Clip003 Clip002 Clip001; Group B: Clip004 Clip005 Clip006"});

  vlxtest::XDo::MouseMove(tabs.rect.left + 8, tabs.rect.top + 40);
  vlxtest::XDo::Click();
  EXPECT_TRUE(WaitFor([&] { return treeWindow().visible; }, 5));
  vlxtest::RootImage().Save("corvantis-player.png");
}

// Sized as a window manager does: the strip stays at the bottom, above the
// status line, as wide as the window, bigger or smaller.
TEST_F(CorvantisX11, TheViewIsLaidOutAgainWhenTheWindowIsSized) {
  const unsigned long window = vlxtest::XDo::Search("Corvantis");
  ASSERT_NE(window, 0ul);
  ASSERT_TRUE(WaitFor([&] { return vlxtest::ReadFile(log_).find("window shown") != std::string::npos; }, 20));
  // The pane's size at each window size; the frame's share is the same in both.
  std::vector<SIZE> panes;
  for (const auto& size : std::vector<std::pair<int, int>>{{900, 700}, {640, 480}}) {
    SCOPED_TRACE(size.first);
    const size_t count = panes.size();
    ASSERT_EQ(vlxtest::XDo::Run({"windowsize", std::to_string(window), std::to_string(size.first),
                                 std::to_string(size.second)}),
              0);
    const auto placed = [&] {
      const vlxtest::UiWindow strip = vlxtest::FindControl(VLX_UI_PROGRAM, pid_, kTransportId);
      const vlxtest::UiWindow pane = vlxtest::FindControl(VLX_UI_PROGRAM, pid_, kPaneId);
      const SIZE s{pane.rect.right - pane.rect.left, pane.rect.bottom - pane.rect.top};
      const bool ok = strip.found && pane.found && strip.rect.bottom == pane.rect.bottom &&
                      strip.rect.right - strip.rect.left == s.cx &&
                      (count == 0 ? s.cx > 780 : s.cx == panes[0].cx - 260 && s.cy == panes[0].cy - 220);
      if (ok) panes.push_back(s);
      return ok;
    };
    EXPECT_TRUE(WaitFor(placed, 5));
  }
  vlxtest::RootImage().Save("corvantis-player-sized.png");
}

}  // namespace
