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
#include "win/machine.h"

extern char** environ;

namespace {

// Control `id` of process pid as vlx-ui tree shows it.
vlxtest::UiWindow Find(int pid, int id) { return vlxtest::FindControl(VLX_UI_PROGRAM, pid, id); }

using vlxtest::WaitFor;

void ClickAt(const RECT& r) {
  vlxtest::XDo::MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  vlxtest::XDo::Click();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HalvetchX11, StartLaunchStopAndExit) {
  vlxtest::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
  ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1);
  ::setenv("VLX_BUILD", VLX_BUILD_DIR, 1);
  const std::string machine = vlxtest::MachineDir();
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string("'") + VLX_INSTALL_SCRIPT + "' '" + machine + "'", &out), 0) << out;

  // The manager, started in the machine folder as an operator would.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, machine.c_str());
  std::string program = VLX_HALVETCH_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t manager = -1;
  ASSERT_EQ(::posix_spawn(&manager, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  EXPECT_NE(vlxtest::XDo::Search("Serrat Manager"), 0ul);
  ASSERT_TRUE(WaitFor([&] { return Find(manager, 1006).text == " Ready"; }, 40));
  const vlxtest::UiWindow list = Find(manager, 1000), status = Find(manager, 1006);
  const vlxtest::UiWindow toggle = Find(manager, 1005), launch = Find(manager, 1001);
  EXPECT_EQ(Find(manager, 1003).text, "Stop Services");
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

  const std::string corvantisLog = vlx::machine::LogFolder() + "/corvantis.log";
  ClickAt(launch.rect);
  EXPECT_NE(vlxtest::XDo::Search("Corvantis"), 0ul);
  // The operator application opens over the centred manager: the manager is
  // raised again, as an operator would click it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  vlxtest::XDo::Run({"windowraise", std::to_string(vlxtest::XDo::Search("Serrat Manager"))});

  ClickAt(toggle.rect);
  EXPECT_TRUE(WaitFor([&] { return Find(manager, 1006).text == " Stopped"; }, 40));
  EXPECT_EQ(Count(vlxtest::ReadFile(corvantisLog), "framework update 103 0"), 1);
  const std::string services = vlxtest::ReadFile(vlx::machine::LogFolder() + "/services.log");
  std::vector<std::string> stopped;
  std::istringstream in(services);
  for (std::string l; std::getline(in, l);) {
    for (const char* name : {"Quendrix", "Olvanet", "Brastique", "Yarrowen", "Skelpidar", "Marquent Orbenna"})
      if (l.find(std::string(" ") + name + " pid ") != std::string::npos && l.find(" STOPPED ") != std::string::npos)
        stopped.push_back(name);
  }
  EXPECT_EQ(stopped, (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen", "Quendrix"}));
  EXPECT_FALSE(Find(manager, 1001).enabled);
  vlxtest::RootImage().Save("halvetch-stopped.png");

  // Escape on the manager: the broadcast again, nothing more to stop.
  vlxtest::XDo::Key("Escape");
  int exitStatus = -1;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(manager, &exitStatus, WNOHANG) == manager; }, 20));
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
  EXPECT_TRUE(WaitFor([&] { return Count(vlxtest::ReadFile(corvantisLog), "framework update 103 0") == 2; }, 5));
  EXPECT_EQ(vlxtest::ReadFile(vlx::machine::LogFolder() + "/services.log"), services);

  // The operator application it launched has gone with it.
  const std::string log = vlxtest::ReadFile(corvantisLog);
  const size_t at = log.find("started pid ");
  ASSERT_NE(at, std::string::npos) << log;
  const int operatorPid = std::stoi(log.substr(at + 12));
  const bool ended = WaitFor([&] { return ::kill(operatorPid, 0) != 0; }, 10);
  EXPECT_TRUE(ended) << "the operator application outlives the manager";
  if (!ended) ::kill(operatorPid, SIGTERM);
  vlxtest::RunCommand(std::string("'") + VLX_SC_PROGRAM + "' shutdown", &out);
}

}  // namespace
