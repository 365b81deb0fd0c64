// vlx-live ended by a signal, as a person ends it with kill or Ctrl-C: the road
// ends as its own end does (the engine, the client and the channel host are
// gone, the account is printed) and the exit code tells the signal.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/registry.h"
#include "win/registry.h"

namespace {

// The processes of the road still running in this machine folder.
std::vector<std::string> RoadProcessesLeft(const std::string& machine) {
  std::vector<std::string> left;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    const std::string vars((std::istreambuf_iterator<char>(env)), {});
    if (vars.find(std::string("VLX_MACHINE_DIR=") + machine + '\0') == std::string::npos) continue;
    std::ifstream cmd("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), {});
    for (const char* name : {"vlx-engine", "vlx-channel", "Tarvex", "vlx-live"}) {
      if (line.find(name) != std::string::npos) left.push_back(pid + " " + name);
    }
  }
  closedir(proc);
  return left;
}

TEST(LiveSignals, TermAndIntEndTheRoadCleanly) {
  for (const char* lib : {VLX_COMLIB_VELQUIN, VLX_COMLIB_VEXMORA, VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT,
                          VLX_COMLIB_RTPSINK, VLX_COMLIB_SOUNDRENDER}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  // The audio monitor watches another channel: no sound device here.
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9),
            ERROR_SUCCESS);
  const std::string machine = vlxtest::MachineDir();
  struct Case {
    const char* signal;
    int exitCode;
  };
  for (const Case& c : {Case{"TERM", 143}, Case{"INT", 130}}) {
    SCOPED_TRACE(c.signal);
    std::string out;
    // The channel runs when the engine has taken the host's set-up; then the signal.
    vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " 30 > '" + machine + "/live.out' 2>&1 & pid=$!; " +
                            "for i in $(seq 200); do grep -q 'C1 ready' '" + machine + "/live.out' && break; sleep 0.1; done; " +
                            "sleep 3; kill -" + c.signal + " $pid; wait $pid; echo \"exit=$?\"; cat '" + machine + "/live.out'",
                        &out);
    EXPECT_NE(out.find("exit=" + std::to_string(c.exitCode)), std::string::npos) << out;
    EXPECT_NE(out.find("channel 1: "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("frame reports received")), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("vlx-live: ended by SIG") + c.signal), std::string::npos) << out;
    // The client's hold ended by its supervisor is a normal end: it says nothing of it.
    EXPECT_EQ(out.find("releasing the channels"), std::string::npos) << out;
    // The host ends a few seconds after its last client lets go.
    std::vector<std::string> left;
    for (int i = 0; i < 150; ++i) {
      left = RoadProcessesLeft(machine);
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << left.front() << " is still running\n" << out;
  }
}

}  // namespace
