// vlx-sc as a person runs it: the six services of the manager's table are
// created, four started, listed, stopped in reverse order and shut down;
// logs/services.log tells every start and stop in that order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vlxtest/groupmode.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "vlxtest/program.h"
#include "vlx/machinepeer.h"
#include "win/machine.h"

namespace {

const std::string kSc = VLX_SC;

int Sc(const std::string& args, std::string* out) { return vlxtest::RunCommand(kSc + " " + args, out); }

TEST(VlxSc, SixServicesStartListStopAndShutdown) {
  ::setenv("VLX_SCM_PROGRAM", VLX_SCM, 1);
  ::setenv("VLX_SERVICE_MANAGER", "vlx", 1);
  struct Row {
    std::string name;
    std::string display;
    bool start;
  };
  const Row rows[] = {
      {"Quendrix", "Quendrix Media Service", true},        {"Olvanet", "Olvanet Transfer Service", false},
      {"Brastique", "Brastique Database Service", false},  {"Yarrowen", "Yarrowen Device Service", true},
      {"Skelpidar", "Skelpidar Control Service", true},    {"Marquent Orbenna", "Marquent Orbenna Service", true},
  };
  std::string out;
  for (const Row& r : rows) {
    ASSERT_EQ(Sc("create '" + r.name + "' '\"" + std::string(VLX_SERVICE) + "\" --start-ms 100 --stop-ms 100' --display '" +
                     r.display + "'",
                 &out),
              0)
        << out;
  }
  for (const Row& r : rows) {
    if (r.start) {
      // Skelpidar gets arguments for its ServiceMain.
      const std::string args = r.name == "Skelpidar" ? " -- 'channel 2' --fast" : "";
      ASSERT_EQ(Sc("start '" + r.name + "' --wait" + args, &out), 0) << out;
    }
  }
  std::ifstream serviceLog(vlx::machine::LogFolder() + "/service-Skelpidar.log");
  std::stringstream serviceText;
  serviceText << serviceLog.rdbuf();
  EXPECT_NE(serviceText.str().find("started with arguments [channel 2] [--fast]"), std::string::npos)
      << serviceText.str();
  ASSERT_EQ(Sc("query Yarrowen", &out), 0) << out;
  EXPECT_NE(out.find("STATE: 4 RUNNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("PID: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PID: "), std::string::npos) << out;
  ASSERT_EQ(Sc("list", &out), 0) << out;
  for (const Row& r : rows) {
    const size_t line = out.find(r.name + " ");
    ASSERT_NE(line, std::string::npos) << out;
    const std::string text = out.substr(line, out.find('\n', line) - line);
    EXPECT_NE(text.find(r.display), std::string::npos) << text;
    EXPECT_NE(text.find("demand"), std::string::npos) << text;
    EXPECT_NE(text.find(r.start ? "RUNNING" : "STOPPED"), std::string::npos) << text;
  }
  for (int i = 5; i >= 0; --i) {
    if (rows[i].start) {
      ASSERT_EQ(Sc("stop '" + rows[i].name + "' --wait", &out), 0) << out;
    }
  }
  ASSERT_EQ(Sc("query Quendrix", &out), 0);
  EXPECT_NE(out.find("STATE: 1 STOPPED"), std::string::npos) << out;
  ASSERT_EQ(Sc("shutdown", &out), 0) << out;
  EXPECT_NE(Sc("query Missing", &out), 0);
  EXPECT_NE(out.find("error 1060"), std::string::npos) << out;
  Sc("shutdown", &out);  // the query above started a manager again

  // The log: each started service's RUNNING in start order, its STOPPED in reverse order.
  std::ifstream f(vlx::machine::LogFolder() + "/services.log");
  std::vector<std::string> running, stopped;
  std::string line;
  while (std::getline(f, line)) {
    for (const Row& r : rows) {
      if (line.find(" " + r.name + " pid ") == std::string::npos) continue;
      if (line.find(" RUNNING ") != std::string::npos) running.push_back(r.name);
      if (line.find(" STOPPED ") != std::string::npos) stopped.push_back(r.name);
    }
  }
  EXPECT_EQ(running, (std::vector<std::string>{"Quendrix", "Yarrowen", "Skelpidar", "Marquent Orbenna"}));
  EXPECT_EQ(stopped, (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen", "Quendrix"}));
}

TEST(VlxSc, BadInputGetsItsError) {
  ::setenv("VLX_SCM_PROGRAM", VLX_SCM, 1);
  ::setenv("VLX_SERVICE_MANAGER", "vlx", 1);
  std::string out;
  struct Case {
    std::string args;
    int code;
    std::string text;
  };
  const std::string gone = vlxtest::MachineDir() + "/gone/program";
  ASSERT_EQ(Sc("create Missing '" + gone + "'", &out), 0) << out;
  const std::string tooLong(235, 'a');
  // Each failure says the system error, its text and what it means here.
  const Case cases[] = {
      {"create Rel 'bin/vlx-service'", 1,
       "create Rel: the program path must be absolute (or a drive path such as C:\\dir\\program.exe), quoted when "
       "it holds spaces (error 87: The parameter is incorrect.)"},
      {"create 'a/b' /bin/true", 1, "error 123: The filename, directory name, or volume label syntax is incorrect."},
      {"create " + tooLong + " /bin/true", 1, "the service name is too long: at most 234 letters and digits"},
      {"start Nope", 1, "start Nope: no such service (error 1060: The specified service does not exist as an "
                        "installed service.)"},
      {"start Missing", 1, "start Missing: a folder on the program's path " + gone +
                           " is missing (error 3: The system cannot find the path specified.)"},
      {"stop Missing", 1, "stop Missing: error 1062: The service has not been started."},
      {"create X /bin/true --start sometimes", 2, "--start takes"},
      {"frobnicate X", 2, "unknown command"},
      {"stop X -- a", 2, "only start takes arguments"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sc(c.args, &out), c.code) << c.args;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.args << ": " << out;
  }
  // The program's folder is there, the program not.
  std::filesystem::create_directories(vlxtest::MachineDir() + "/gone");
  EXPECT_EQ(Sc("start Missing", &out), 1);
  EXPECT_NE(out.find("start Missing: the program " + gone +
                     " is missing (error 2: The system cannot find the file specified.)"),
            std::string::npos)
      << out;
  // The longest name a service may have: created, started, stopped.
  const std::string longest(234, 'a');
  EXPECT_EQ(Sc("create " + longest + " '\"" + std::string(VLX_SERVICE) + "\"'", &out), 0) << out;
  EXPECT_EQ(Sc("start " + longest + " --wait", &out), 0) << out;
  EXPECT_EQ(Sc("stop " + longest + " --wait", &out), 0) << out;
  Sc("shutdown", &out);
}

// A group-mode machine folder of its own, under a folder of root's; this
// process is its owner, uid 65534 a member of its group.
class VlxScGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    machine_ = std::make_unique<vlxtest::GroupMachine>("vlxscgroup");
    ::setenv("VLX_SCM_PROGRAM", VLX_SCM, 1);
    ::setenv("VLX_SERVICE_MANAGER", "vlx", 1);
    run_ = vlx::machine::RuntimeFolder();
  }
  void TearDown() override {
    if (!machine_) return;
    if (keeper_ > 0) ::kill(keeper_, SIGKILL);
    std::string out;
    Sc("shutdown", &out);
    machine_.reset();
  }
  // vlx-sc as the member; a run that outlives the limit exits 124.
  static int ScAsMember(const std::string& args, std::string* out) {
    int code = -1;
    std::string text;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    code = vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&] {
      std::string got;
      const int rc = vlxtest::RunCommand("timeout 60 " + kSc + " " + args, &got);
      (void)!::write(pipeFds[1], got.data(), got.size());
      return rc;
    });
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    *out = text;
    return code;
  }

  std::unique_ptr<vlxtest::GroupMachine> machine_;
  std::string run_;
  pid_t keeper_ = 0;
};

// A fake manager a member listens with on run/scm.sock, which takes
// connections and never answers: the owner's shutdown asks it nothing and
// waits for nothing, and says whose socket stands there.
TEST_F(VlxScGroup, TheOwnersShutdownNeverTalksToAMembersFakeManager) {
  const std::string sock = run_ + "/scm.sock";
  keeper_ = vlxtest::KeepAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&] {
    sockaddr_un addr{};
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    return vlx::machine::SocketAddress(sock, &addr) && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::chmod(sock.c_str(), 0660) == 0 && ::listen(fd, 16) == 0;
  });
  ASSERT_GT(keeper_, 0);
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand("timeout 60 " + kSc + " shutdown", &out), 1) << out;
  EXPECT_NE(out.find("vlx-sc: shutdown: " + sock + " is a socket of uid 65534"), std::string::npos) << out;
}

// A member's shutdown of the owner's manager is refused, and it hears so at
// once; the manager and its services go on.
TEST_F(VlxScGroup, AMembersShutdownIsRefusedAtOnce) {
  std::string out;
  ASSERT_EQ(Sc("create Olvanet '\"" + std::string(VLX_SERVICE) + "\"'", &out), 0) << out;
  ASSERT_EQ(Sc("start Olvanet --wait", &out), 0) << out;
  EXPECT_EQ(ScAsMember("shutdown", &out), 1) << out;
  EXPECT_NE(out.find("vlx-sc: shutdown: the service manager (process "), std::string::npos) << out;
  EXPECT_NE(out.find(") refused: only the machine folder's owner (uid 0) or root may end it (error 5: "),
            std::string::npos)
      << out;
  ASSERT_EQ(Sc("query Olvanet", &out), 0) << out;
  EXPECT_NE(out.find("RUNNING"), std::string::npos) << out;
  EXPECT_EQ(Sc("shutdown", &out), 0) << out;
}

}  // namespace
