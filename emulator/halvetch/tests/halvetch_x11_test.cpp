// The manager program end to end on an X screen of its own: installed
// services and operator stand-in, driven from outside with xdotool and read
// with vlx-ui tree, pictured from the root window.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/xvfb.h"
#include "win/filemapping.h"
#include "win/machine.h"
#include "win/namedpipe.h"

extern char** environ;

namespace {

// Control `id` of process pid as vlx-ui tree shows it.
vlxtest::UiWindow Find(int pid, int id) { return vlxtest::FindControl(VLX_UI_PROGRAM, pid, id); }

using vlxtest::WaitFor;

// An operator's click, or double click, on the middle of r.
void ClickAt(const RECT& r, bool twice = false) {
  vlxtest::XDo::MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (twice) {
    vlxtest::XDo::Run({"click", "--repeat", "2", "1"});
  } else {
    vlxtest::XDo::Click();
  }
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ServicesLog() { return vlxtest::ReadFile(vlx::machine::LogFolder() + "/services.log"); }
std::string CorvantisLog() { return vlxtest::ReadFile(vlx::machine::LogFolder() + "/corvantis.log"); }

// The services the service manager's log shows stopping, in order.
std::vector<std::string> Stopped(const std::string& services) {
  std::vector<std::string> stopped;
  std::istringstream in(services);
  for (std::string l; std::getline(in, l);) {
    for (const char* name : {"Quendrix", "Olvanet", "Brastique", "Yarrowen", "Skelpidar", "Marquent Orbenna"})
      if (l.find(std::string(" ") + name + " pid ") != std::string::npos && l.find(" STOPPED ") != std::string::npos)
        stopped.push_back(name);
  }
  return stopped;
}

// The pid the operator stand-in logged at its start (0: none yet).
int OperatorPid() {
  const std::string log = CorvantisLog();
  const size_t at = log.find("started pid ");
  return at == std::string::npos ? 0 : std::stoi(log.substr(at + 12));
}

// The six services installed on the machine of the test, an X screen of its
// own, and the manager started in the machine folder as an operator would.
class HalvetchX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Ok()) << xvfb_.Error();
    ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1);
    ::setenv("VLX_BUILD", VLX_BUILD_DIR, 1);
    std::string out;
    ASSERT_EQ(vlxtest::RunCommand(std::string("'") + VLX_INSTALL_SCRIPT + "' '" + vlxtest::MachineDir() + "'", &out),
              0)
        << out;
  }
  void TearDown() override {
    if (manager_ > 0 && ::waitpid(manager_, nullptr, WNOHANG) == 0) {
      ::kill(manager_, SIGKILL);
      ::waitpid(manager_, nullptr, 0);
    }
    std::string out;
    vlxtest::RunCommand(std::string("'") + VLX_SC_PROGRAM + "' shutdown", &out);
  }
  // Starts the manager and waits for its start-up sequence to end.
  void StartManager() {
    const std::string machine = vlxtest::MachineDir();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, machine.c_str());
    std::string program = VLX_HALVETCH_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&manager_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_NE(vlxtest::XDo::Search("Serrat Manager"), 0ul);
    ASSERT_TRUE(WaitFor([&] { return Find(manager_, 1006).text == " Ready"; }, 40));
  }
  // The manager's exit status once it ended (-1: still running after 20 s).
  int ManagerEnd() {
    int status = -1;
    if (!WaitFor([&] { return ::waitpid(manager_, &status, WNOHANG) == manager_; }, 20)) return -1;
    manager_ = -1;
    return status;
  }
  // Ended within 10 s, or ended here.
  static bool Ends(int pid) {
    const bool ended = WaitFor([&] { return ::kill(pid, 0) != 0; }, 10);
    if (!ended) ::kill(pid, SIGTERM);
    return ended;
  }

  vlxtest::Xvfb xvfb_;
  pid_t manager_ = -1;
};

// A panel takes the top and left of the screen: the manager opens centred
// in what is left. The operator double-clicks Launch and the toggle: one
// operator application, one stop.
TEST_F(HalvetchX11, StartLaunchStopAndExit) {
  vlxtest::PublishWorkArea(200, 100, 1080, 824);
  StartManager();
  const RECT placed = vlxtest::TopWindow(VLX_UI_PROGRAM, manager_).rect;
  EXPECT_NEAR((placed.left + placed.right) / 2, 740, 1);
  EXPECT_NEAR((placed.top + placed.bottom) / 2, 512, 1);
  const vlxtest::UiWindow list = Find(manager_, 1000), status = Find(manager_, 1006);
  const vlxtest::UiWindow toggle = Find(manager_, 1005), launch = Find(manager_, 1001);
  EXPECT_EQ(Find(manager_, 1003).text, "Stop Services");
  EXPECT_TRUE(toggle.enabled && launch.enabled);
  const vlxtest::Image ready = vlxtest::RootImage();
  ready.Save("halvetch-ready.png");
  // Six rows of names in the list, the status text, the buttons' pictures.
  RECT rows = list.rect;
  InflateRect(&rows, -3, -3);
  EXPECT_TRUE(ready.InkIn(rows, GetSysColor(COLOR_WINDOW)));
  const RECT inked = ready.InkBox(rows, GetSysColor(COLOR_WINDOW));
  EXPECT_GE(inked.bottom - inked.top, 5 * 8) << "rows of text from the top of the list";
  EXPECT_TRUE(ready.InkIn(status.rect, GetSysColor(COLOR_BTNFACE)));
  EXPECT_TRUE(ready.Has(toggle.rect, RGB(200, 40, 40), 40, 10)) << "the services icon";
  EXPECT_TRUE(ready.Has(launch.rect, RGB(30, 150, 60), 40, 5)) << "the launch icon";

  ClickAt(launch.rect, true);
  EXPECT_NE(vlxtest::XDo::Search("Corvantis"), 0ul);
  // The operator application opens over the centred manager: the manager is
  // raised again, as an operator would click it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  vlxtest::XDo::Run({"windowraise", std::to_string(vlxtest::XDo::Search("Serrat Manager"))});

  ClickAt(toggle.rect, true);
  EXPECT_TRUE(WaitFor([&] { return Find(manager_, 1006).text == " Stopped"; }, 40));
  EXPECT_EQ(Count(CorvantisLog(), "framework update 103 0"), 1);
  const std::string services = ServicesLog();
  EXPECT_EQ(Stopped(services), (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen", "Quendrix"}));
  EXPECT_FALSE(Find(manager_, 1001).enabled);
  vlxtest::RootImage().Save("halvetch-stopped.png");

  // Escape on the manager: the broadcast again, nothing more to stop. A
  // second click of the toggle taken after all would have started the
  // services again before it.
  vlxtest::XDo::Key("Escape");
  const int exitStatus = ManagerEnd();
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
  EXPECT_TRUE(WaitFor([&] { return Count(CorvantisLog(), "framework update 103 0") == 2; }, 5));
  EXPECT_EQ(ServicesLog(), services);

  // One operator application was launched, and it has gone with the manager.
  const std::string log = CorvantisLog();
  EXPECT_EQ(Count(log, "started pid "), 1) << log;
  const int operatorPid = OperatorPid();
  ASSERT_NE(operatorPid, 0) << log;
  EXPECT_TRUE(Ends(operatorPid)) << "the operator application outlives the manager";
}

// The operator stops the services from the keyboard and, when nothing seems
// to happen, presses Space again 0.4 s later and then Enter: the services
// stop once and stay stopped. The toggle's own text follows its state.
TEST_F(HalvetchX11, SpaceTwiceAndEnterOnTheToggleStopOnce) {
  StartManager();
  EXPECT_EQ(Find(manager_, 1005).text, "Stop Services");
  vlxtest::XDo::Key("shift+Tab");
  ASSERT_TRUE(WaitFor([&] { return Find(manager_, 1005).focus; }, 10));
  vlxtest::XDo::Run({"key", "space", "sleep", "0.4", "key", "space", "sleep", "0.3", "key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return Find(manager_, 1006).text == " Stopped"; }, 40));
  // Tab goes after what was pressed before it: once the focus has moved on,
  // the keys before it have all been taken.
  vlxtest::XDo::Key("Tab");
  ASSERT_TRUE(WaitFor([&] { return Find(manager_, 1000).focus; }, 40));
  vlxtest::RootImage().Save("halvetch-stopped-by-keys.png");
  EXPECT_EQ(Find(manager_, 1006).text, " Stopped");
  EXPECT_EQ(Find(manager_, 1005).text, "Start Services");
  const std::string services = ServicesLog();
  EXPECT_EQ(Stopped(services), (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen", "Quendrix"}));
  EXPECT_EQ(Count(services, " START_PENDING "), 4) << services;
  vlxtest::XDo::Key("Escape");
  const int exitStatus = ManagerEnd();
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
}

// The X server goes away under the manager: it closes as its close does (the
// services stopped, the operator application ended, the emulator closed) and
// ends with a failure.
TEST_F(HalvetchX11, ALostDisplayClosesTheManagerAsItsCloseDoes) {
  StartManager();
  ClickAt(Find(manager_, 1001).rect);
  ASSERT_TRUE(WaitFor([] { return OperatorPid() != 0; }, 20)) << CorvantisLog();
  const int operatorPid = OperatorPid();
  ASSERT_TRUE(WaitNamedPipeA("\\\\.\\pipe\\rtp/TmsFore00", 0)) << "the emulator is not up";

  xvfb_.Kill();
  const int exitStatus = ManagerEnd();
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 1) << exitStatus;
  EXPECT_EQ(Stopped(ServicesLog()),
            (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen", "Quendrix"}));
  EXPECT_TRUE(Ends(operatorPid)) << "the operator application outlives the manager";
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\rtp/TmsFore00", 0));
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\rtp/XmlServer", 0));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Zq_TmsStatusShmem"), nullptr);
}

}  // namespace
