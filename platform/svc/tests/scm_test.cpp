// vlx-scm driven over its socket with vlx-service as the services: states,
// the errors of the original, dependencies, time-outs and malformed requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "procsession.h"
#include "scmclients.h"
#include "scmwire.h"
#include "servicedb.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winsvc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace wire = vlx::svc::wire;
const std::string kService = VLX_SERVICE_PROGRAM;
const std::string kScm = VLX_SCM_PROGRAM;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void AddService(const std::wstring& name, const std::string& args, DWORD start = SERVICE_DEMAND_START,
                std::vector<std::wstring> deps = {}, DWORD stopTimeoutMs = 30000, const std::string& program = kService) {
  vlx::svc::ServiceConfig c;
  c.name = name;
  c.displayName = name + L" service";
  c.imagePath = vlx::text::FromUtf8("\"" + program + "\" " + args);
  c.start = start;
  c.dependencies = std::move(deps);
  c.stopTimeoutMs = stopTimeoutMs;
  ASSERT_EQ(vlx::svc::CreateServiceKey(c), ERROR_SUCCESS);
}

// Starts vlx-scm for the machine folder of this environment; its pid and a
// connection to it.
void SpawnScm(pid_t* scm, int* fd) {
  char* argv[] = {const_cast<char*>(kScm.c_str()), nullptr};
  ASSERT_EQ(::posix_spawn(scm, kScm.c_str(), nullptr, nullptr, argv, environ), 0);
  const std::string sock = vlx::machine::RuntimeFolder() + "/scm.sock";
  *fd = -1;
  for (int i = 0; i < 2000 && *fd < 0; ++i) {
    *fd = wire::Connect(sock);
    if (*fd < 0) ::usleep(10000);
  }
  ASSERT_GE(*fd, 0);
}

class Scm : public ::testing::Test {
 protected:
  void SetUp() override { SpawnScm(&scm_, &fd_); }
  // vlx-scm killed with SIGKILL, then a new one.
  void CrashAndRestart() {
    ASSERT_EQ(::kill(scm_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(scm_, nullptr, 0), scm_);
    ::close(fd_);
    SpawnScm(&scm_, &fd_);
  }
  void TearDown() override {
    if (fd_ >= 0) {
      Call(wire::Op::Shutdown, {});
      ::close(fd_);
    }
    if (scm_ > 0) {
      int status = 0;
      ::waitpid(scm_, &status, 0);
    }
  }
  static int Connect(const std::string& path) { return wire::Connect(path); }
  wire::Message Call(wire::Op op, std::vector<wire::Field> fields) {
    wire::Message m;
    m.code = static_cast<uint32_t>(op);
    m.fields = std::move(fields);
    const std::string bytes = wire::Encode(m);
    wire::Message answer;
    answer.code = 0xFFFFFFFFu;
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return answer;
    char data[wire::kMaxMessage];
    const ssize_t n = ::recv(fd_, data, sizeof data, 0);
    std::string why;
    if (n <= 0 || !wire::Decode(data, static_cast<size_t>(n), &answer, &why)) answer.code = 0xFFFFFFFEu;
    return answer;
  }
  DWORD Control(wire::Op op, const std::string& name) { return Call(op, {name}).code; }
  // state, win32 exit, service exit, pid
  std::vector<DWORD> Query(const std::string& name) {
    const wire::Message a = Call(wire::Op::Query, {name});
    std::vector<DWORD> v(4, 0);
    for (size_t i = 0; i < 4; ++i) a.Dword(i, &v[i]);
    return v;
  }
  // Polls until the service reports `state`; the states seen on the way.
  std::vector<DWORD> WaitFor(const std::string& name, DWORD state) {
    std::vector<DWORD> seen;
    for (int i = 0; i < 6000; ++i) {
      const DWORD s = Query(name)[0];
      if (seen.empty() || seen.back() != s) seen.push_back(s);
      if (s == state) break;
      ::usleep(5000);
    }
    return seen;
  }

  pid_t scm_ = -1;
  int fd_ = -1;
};

TEST_F(Scm, PendingStatesThenRunningThenStopped) {
  AddService(L"Quendrix", "--start-ms 700 --stop-ms 700");
  ASSERT_EQ(Control(wire::Op::Start, "Quendrix"), ERROR_SUCCESS);
  EXPECT_EQ(Query("Quendrix")[0], SERVICE_START_PENDING);
  EXPECT_EQ(WaitFor("Quendrix", SERVICE_RUNNING), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING}));
  ASSERT_EQ(Control(wire::Op::Stop, "quendrix"), ERROR_SUCCESS);
  // Running until the service's STOPPING=1 arrives, then stop-pending for its 700 ms.
  std::vector<DWORD> stopping = WaitFor("Quendrix", SERVICE_STOPPED);
  if (!stopping.empty() && stopping.front() == SERVICE_RUNNING) stopping.erase(stopping.begin());
  EXPECT_EQ(stopping, (std::vector<DWORD>{SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(Query("Quendrix"), (std::vector<DWORD>{SERVICE_STOPPED, 0, 0, 0}));
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/services.log");
  size_t at = 0;
  for (const char* state : {"START_PENDING", "RUNNING", "STOP_PENDING", "STOPPED exit 0"}) {
    at = log.find(std::string("Quendrix pid "), at);
    ASSERT_NE(at, std::string::npos) << log;
    at = log.find(state, at);
    ASSERT_NE(at, std::string::npos) << state << "\n" << log;
  }
  EXPECT_NE(ReadFile(vlx::machine::LogFolder() + "/service-Quendrix.log").find("control 1 (stop)"),
            std::string::npos);
}

TEST_F(Scm, ErrorsOfTheOriginal) {
  AddService(L"Olvanet", "");
  AddService(L"Brastique", "", SERVICE_DISABLED);
  AddService(L"Yarrowen", "", SERVICE_DEMAND_START, {L"Olvanet"});
  const std::string writable = vlxtest::MachineDir() + "/writable-service";
  fs::copy_file(kService, writable);
  ::chmod(writable.c_str(), 0775);
  AddService(L"Skelpidar", "", SERVICE_DEMAND_START, {}, 30000, writable);
  AddService(L"Nowhere", "", SERVICE_DEMAND_START, {}, 30000, vlxtest::MachineDir() + "/missing");
  ASSERT_EQ(Control(wire::Op::Start, "Olvanet"), ERROR_SUCCESS);
  WaitFor("Olvanet", SERVICE_RUNNING);
  ASSERT_EQ(Control(wire::Op::Start, "Yarrowen"), ERROR_SUCCESS);
  WaitFor("Yarrowen", SERVICE_RUNNING);
  struct Case {
    wire::Op op;
    std::string name;
    DWORD error;
  };
  const Case cases[] = {
      {wire::Op::Start, "Brastique", ERROR_SERVICE_DISABLED},
      {wire::Op::Start, "Olvanet", ERROR_SERVICE_ALREADY_RUNNING},
      {wire::Op::Stop, "Brastique", ERROR_SERVICE_NOT_ACTIVE},
      {wire::Op::Stop, "Olvanet", ERROR_DEPENDENT_SERVICES_RUNNING},
      {wire::Op::Start, "Missing", ERROR_SERVICE_DOES_NOT_EXIST},
      {wire::Op::Query, "Missing", ERROR_SERVICE_DOES_NOT_EXIST},
      {wire::Op::Start, "bad/name", ERROR_INVALID_NAME},
      {wire::Op::Start, "Skelpidar", ERROR_ACCESS_DENIED},
      {wire::Op::Start, "Nowhere", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(Control(c.op, c.name), c.error) << c.name;
  EXPECT_EQ(Query("Skelpidar")[0], SERVICE_STOPPED);  // nothing was run
  EXPECT_EQ(Query("Olvanet")[0], SERVICE_RUNNING);    // the refused stop changed nothing
  const wire::Message dependents = Call(wire::Op::Dependents, {std::string("Olvanet")});
  EXPECT_EQ(dependents.fields, (std::vector<wire::Field>{std::string("Yarrowen"), DWORD{SERVICE_RUNNING}}));
}

TEST_F(Scm, DependenciesStartFirst) {
  AddService(L"Olvanet", "--start-ms 300");
  AddService(L"Brastique", "", SERVICE_DEMAND_START, {L"Olvanet"});
  ASSERT_EQ(Control(wire::Op::Start, "Brastique"), ERROR_SUCCESS);
  EXPECT_NE(Query("Olvanet")[3], 0u);
  WaitFor("Brastique", SERVICE_RUNNING);
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/services.log");
  EXPECT_LT(log.find("Olvanet pid"), log.find("Brastique pid")) << log;
}

TEST_F(Scm, EndingServicesCarryTheirExitCode) {
  AddService(L"Quendrix", "--fail-start");
  AddService(L"Olvanet", "--ignore-stop", SERVICE_DEMAND_START, {}, 300);
  AddService(L"Brastique", "--hang-start");
  ASSERT_EQ(Control(wire::Op::Start, "Quendrix"), ERROR_SUCCESS);
  WaitFor("Quendrix", SERVICE_STOPPED);
  EXPECT_EQ(Query("Quendrix"), (std::vector<DWORD>{SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1, 0}));

  ASSERT_EQ(Control(wire::Op::Start, "Olvanet"), ERROR_SUCCESS);
  WaitFor("Olvanet", SERVICE_RUNNING);
  ASSERT_EQ(Control(wire::Op::Stop, "Olvanet"), ERROR_SUCCESS);
  const std::vector<DWORD> seen = WaitFor("Olvanet", SERVICE_STOPPED);
  EXPECT_NE(std::find(seen.begin(), seen.end(), SERVICE_STOP_PENDING), seen.end());
  EXPECT_EQ(Query("Olvanet"), (std::vector<DWORD>{SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 128 + SIGKILL, 0}));

  ASSERT_EQ(Control(wire::Op::Start, "Brastique"), ERROR_SUCCESS);
  // Stays start-pending, well past the time a program that says nothing is
  // taken for running: it speaks the protocol and never reports running.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(Query("Brastique")[0], SERVICE_START_PENDING);
    ::usleep(100000);
  }
}

// A program that never speaks the notification protocol counts as running
// once started, and stops cleanly on the stop control's SIGTERM.
TEST_F(Scm, AProgramThatSaysNothingCountsAsRunning) {
  AddService(L"Skelpidar", "30", SERVICE_DEMAND_START, {}, 30000, "/bin/sleep");
  ASSERT_EQ(Control(wire::Op::Start, "Skelpidar"), ERROR_SUCCESS);
  const std::vector<DWORD> seen = WaitFor("Skelpidar", SERVICE_RUNNING);
  EXPECT_EQ(seen, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING}));
  ASSERT_EQ(Control(wire::Op::Stop, "Skelpidar"), ERROR_SUCCESS);
  WaitFor("Skelpidar", SERVICE_STOPPED);
  EXPECT_EQ(Query("Skelpidar"), (std::vector<DWORD>{SERVICE_STOPPED, 0, 0, 0}));
}

TEST_F(Scm, StartArgumentsGoToTheServiceOnly) {
  AddService(L"Olvanet", "");
  AddService(L"Brastique", "", SERVICE_DEMAND_START, {L"Olvanet"});
  ASSERT_EQ(Call(wire::Op::Start, {std::string("Brastique"), std::string("two words"), std::string("-x")}).code,
            ERROR_SUCCESS);
  WaitFor("Brastique", SERVICE_RUNNING);
  EXPECT_NE(ReadFile(vlx::machine::LogFolder() + "/service-Brastique.log").find("started with arguments [two words] [-x]"),
            std::string::npos);
  EXPECT_EQ(ReadFile(vlx::machine::LogFolder() + "/service-Olvanet.log").find("started with arguments"),
            std::string::npos);
  EXPECT_EQ(Call(wire::Op::Start, {std::string("Quendrix"), DWORD{1}}).code, ERROR_INVALID_PARAMETER);
}

// After a crash of vlx-scm the next one adopts the services still running:
// they stay controllable, in dependency order. A pid file whose process is
// not the service it names (another start time, or a process no manager
// started as that service) is removed and its process left alone.
TEST_F(Scm, AfterACrashRunningServicesAreAdopted) {
  AddService(L"Olvanet", "--stop-ms 100");
  AddService(L"Brastique", "--stop-ms 100", SERVICE_DEMAND_START, {L"Olvanet"});
  AddService(L"Quendrix", "");
  AddService(L"Yarrowen", "");
  ASSERT_EQ(Control(wire::Op::Start, "Brastique"), ERROR_SUCCESS);
  WaitFor("Brastique", SERVICE_RUNNING);
  WaitFor("Olvanet", SERVICE_RUNNING);
  const DWORD olvanet = Query("Olvanet")[3], brastique = Query("Brastique")[3];
  const std::string folder = vlx::machine::RuntimeFolder() + "/services/";
  EXPECT_NE(ReadFile(folder + "Olvanet.pid").find(std::to_string(olvanet) + " "), std::string::npos);

  // Processes of ours that are no service: the pid files name them wrongly.
  // The first looks like the service Quendrix in all but its start time.
  pid_t bystanders[2];
  std::string notifyEnv = "NOTIFY_SOCKET=" + vlx::machine::RuntimeFolder() + "/scm-notify.sock";
  std::string nameEnv = "VLX_SERVICE_NAME=Quendrix";
  char* lookalike[] = {notifyEnv.data(), nameEnv.data(), nullptr};
  for (pid_t& b : bystanders) {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(::posix_spawn(&b, "/bin/sleep", nullptr, nullptr, argv, &b == bystanders ? lookalike : environ), 0);
  }
  std::string stat = ReadFile("/proc/" + std::to_string(bystanders[1]) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string startTime;
  for (int i = 3; i <= 22; ++i) fields >> startTime;
  struct Stale {
    std::string name;
    std::string text;
  };
  const Stale stale[] = {
      {"Quendrix", std::to_string(bystanders[0]) + " 12345\n"},                   // another start time
      {"Yarrowen", std::to_string(bystanders[1]) + " " + startTime + "\n"},      // not started as a service
  };
  CrashAndRestart();
  for (const Stale& st : stale) std::ofstream(folder + st.name + ".pid") << st.text;
  CrashAndRestart();

  EXPECT_EQ(Query("Olvanet"), (std::vector<DWORD>{SERVICE_RUNNING, 0, 0, olvanet}));
  EXPECT_EQ(Query("Brastique"), (std::vector<DWORD>{SERVICE_RUNNING, 0, 0, brastique}));
  for (const Stale& st : stale) {
    EXPECT_EQ(Query(st.name)[0], SERVICE_STOPPED) << st.name;
    EXPECT_FALSE(fs::exists(folder + st.name + ".pid")) << st.name;
  }
  EXPECT_EQ(Control(wire::Op::Stop, "Olvanet"), ERROR_DEPENDENT_SERVICES_RUNNING);
  ASSERT_EQ(Control(wire::Op::Stop, "Brastique"), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor("Brastique", SERVICE_STOPPED).back(), SERVICE_STOPPED);
  ASSERT_EQ(Control(wire::Op::Stop, "Olvanet"), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor("Olvanet", SERVICE_STOPPED).back(), SERVICE_STOPPED);
  // Stopped on request: a clean stop, though not ours to reap.
  EXPECT_EQ(Query("Olvanet"), (std::vector<DWORD>{SERVICE_STOPPED, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(folder + "Olvanet.pid"));
  EXPECT_NE(ReadFile(vlx::machine::LogFolder() + "/service-Olvanet.log").find("control 1 (stop)"), std::string::npos);
  for (pid_t b : bystanders) {
    EXPECT_EQ(::kill(b, 0), 0);  // left alone
    ::kill(b, SIGKILL);
    ::waitpid(b, nullptr, 0);
  }
}

// The processes of a service's session (its main process first), read
// while it runs.
std::vector<pid_t> SessionOf(pid_t main) {
  std::vector<pid_t> members = vlx::svc::SessionMembers(main);
  std::sort(members.begin(), members.end(), [main](pid_t a, pid_t b) { return a == main || (b != main && a < b); });
  return members;
}

bool Gone(pid_t pid) {
  vlx::svc::ProcStat st;
  return !vlx::svc::ReadProcStat(pid, &st) || st.state == 'Z';
}

// The last line of the manager's log about a service.
std::string LastLogLine(const std::string& name) {
  std::istringstream in(ReadFile(vlx::machine::LogFolder() + "/services.log"));
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" " + name + " pid ") != std::string::npos) last = line;
  }
  return last;
}

// A stop ends the service's whole session, as systemd ends a unit's control
// group: SIGTERM to each process, SIGKILL after the stop timeout. A service
// whose main process ends by itself has its leftovers ended the same way.
// The log says how many processes were ended.
TEST_F(Scm, StopEndsTheWholeSession) {
  // The service that ends by itself waits for a line on this FIFO, so that it
  // is still there when the test, maybe descheduled for a while on a busy
  // machine, asks for its pid.
  const std::string go = vlxtest::MachineDir() + "/go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string script;
    bool stop;  // else the main process ends by itself
    DWORD stopTimeoutMs;
    std::vector<DWORD> query;  // once stopped
    std::string logged;
  };
  const Case cases[] = {
      {"Olvanet", "sleep 300 & wait", true, 30000, {SERVICE_STOPPED, 0, 0, 0}, "STOPPED exit 0, 2 processes ended"},
      {"Brastique", "sleep 300 & read line < " + go, false, 30000, {SERVICE_STOPPED, 0, 0, 0},
       "STOPPED exit 0, 1 process ended"},
      {"Quendrix", "trap '' TERM; sleep 300 & wait", true, 300,
       {SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 128 + SIGKILL, 0}, "STOPPED exit 137, 2 processes ended"},
  };
  for (const Case& c : cases) {
    AddService(vlx::text::FromUtf8(c.name), "-c \"" + c.script + "\"", SERVICE_DEMAND_START, {}, c.stopTimeoutMs,
               "/usr/bin/dash");
    ASSERT_EQ(Control(wire::Op::Start, c.name), ERROR_SUCCESS) << c.name;
    const auto main = static_cast<pid_t>(Query(c.name)[3]);
    ASSERT_NE(main, 0) << c.name;
    // Until the shell has forked its child (10 s at most, for a busy machine).
    std::vector<pid_t> members;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (members.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      ::usleep(2000);
      members = SessionOf(main);
    }
    ASSERT_EQ(members.size(), 2u) << c.name;
    ASSERT_EQ(WaitFor(c.name, SERVICE_RUNNING).back(), SERVICE_RUNNING) << c.name;
    if (c.stop) {
      ASSERT_EQ(Control(wire::Op::Stop, c.name), ERROR_SUCCESS) << c.name;
    } else {
      std::ofstream(go) << "go\n";  // the shell reads it and exits 0
    }
    EXPECT_EQ(WaitFor(c.name, SERVICE_STOPPED).back(), SERVICE_STOPPED) << c.name;
    EXPECT_EQ(Query(c.name), c.query) << c.name;
    for (pid_t p : members) {
      EXPECT_TRUE(Gone(p)) << c.name << ": process " << p << " of its session still runs";
      ::kill(p, SIGKILL);
    }
    EXPECT_NE(LastLogLine(c.name).find(c.logged), std::string::npos) << LastLogLine(c.name);
  }
}

// A pid file that names a child of a service (same environment, start time
// and user) takes nothing over: only the session leader the manager made is
// adopted. The processes are left alone.
TEST_F(Scm, AdoptionTakesOnlyTheSessionLeaderItMade) {
  AddService(L"Yarrowen", "-c \"sleep 300 & wait\"", SERVICE_DEMAND_START, {}, 30000, "/usr/bin/dash");
  ASSERT_EQ(Control(wire::Op::Start, "Yarrowen"), ERROR_SUCCESS);
  ASSERT_EQ(WaitFor("Yarrowen", SERVICE_RUNNING).back(), SERVICE_RUNNING);
  const auto main = static_cast<pid_t>(Query("Yarrowen")[3]);
  const std::vector<pid_t> members = SessionOf(main);
  ASSERT_EQ(members.size(), 2u);
  const pid_t child = members[1];
  vlx::svc::ProcStat st;
  ASSERT_TRUE(vlx::svc::ReadProcStat(child, &st));
  const std::string pidFile = vlx::machine::RuntimeFolder() + "/services/Yarrowen.pid";
  std::ofstream(pidFile) << child << " " << st.startTime << " " << ::geteuid() << " 4 1\n";
  CrashAndRestart();
  EXPECT_EQ(Query("Yarrowen")[0], SERVICE_STOPPED);
  EXPECT_FALSE(fs::exists(pidFile));
  for (pid_t p : members) {
    EXPECT_FALSE(Gone(p));  // left alone
    ::kill(p, SIGKILL);
  }
}

// A service adopted while its start was pending stays start-pending until
// it says it is running.
TEST_F(Scm, AnAdoptedPendingStartStaysPending) {
  AddService(L"Quendrix", "--start-ms 6000");
  ASSERT_EQ(Control(wire::Op::Start, "Quendrix"), ERROR_SUCCESS);
  // Once the manager has its first notification: the service speaks the protocol.
  const std::string pidFile = vlx::machine::RuntimeFolder() + "/services/Quendrix.pid";
  for (int i = 0; i < 1000 && ReadFile(pidFile).find(" 1\n") == std::string::npos; ++i) ::usleep(5000);
  ASSERT_EQ(Query("Quendrix")[0], SERVICE_START_PENDING);
  CrashAndRestart();
  EXPECT_EQ(Query("Quendrix")[0], SERVICE_START_PENDING);
  ::usleep(1700000);  // past the time a program that says nothing is taken for running
  EXPECT_EQ(Query("Quendrix")[0], SERVICE_START_PENDING);
  EXPECT_EQ(WaitFor("Quendrix", SERVICE_RUNNING).back(), SERVICE_RUNNING);
  EXPECT_NE(LastLogLine("Quendrix").find(" RUNNING "), std::string::npos);
}

TEST_F(Scm, MalformedRequestClosesThatConnectionOnly) {
  const int other = Connect(vlx::machine::RuntimeFolder() + "/scm.sock");
  ASSERT_GE(other, 0);
  const char garbage[] = "\x01\x00\x00\x00\x05\x00\x00\x00\x02\xff\xff";
  ASSERT_GT(::send(other, garbage, sizeof garbage - 1, MSG_NOSIGNAL), 0);
  char byte;
  EXPECT_EQ(::recv(other, &byte, 1, 0), 0);  // closed
  ::close(other);
  EXPECT_EQ(Call(wire::Op::Hello, {}).fields, (std::vector<wire::Field>{DWORD{1}}));
}

TEST_F(Scm, ClientOfAnotherUserIsRefused) {
  const std::string sock = vlx::machine::RuntimeFolder() + "/scm.sock";
  const int result = vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {}, [&] {
    const int fd = Connect(sock);
    return fd < 0 ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Call(wire::Op::Hello, {}).fields, (std::vector<wire::Field>{DWORD{1}}));
}

TEST_F(Scm, ShutdownStopsDependentsFirstAndEnds) {
  AddService(L"Olvanet", "--stop-ms 100");
  AddService(L"Brastique", "--stop-ms 100", SERVICE_DEMAND_START, {L"Olvanet"});
  ASSERT_EQ(Control(wire::Op::Start, "Brastique"), ERROR_SUCCESS);
  WaitFor("Brastique", SERVICE_RUNNING);
  WaitFor("Olvanet", SERVICE_RUNNING);
  Call(wire::Op::Shutdown, {});
  int status = 0;
  ASSERT_EQ(::waitpid(scm_, &status, 0), scm_);
  scm_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/services.log");
  // Brastique's last line (stopped) comes before Olvanet's.
  EXPECT_NE(log.find("STOPPED", log.rfind("Brastique pid")), std::string::npos) << log;
  EXPECT_LT(log.rfind("Brastique pid"), log.rfind("Olvanet pid")) << log;
  EXPECT_FALSE(fs::exists(vlx::machine::RuntimeFolder() + "/scm.sock"));
}

// A machine folder of its own in group mode (the group "nogroup", of which
// the member uid 65534 is one); its manager runs once StartManager() ran.
class ScmGroup : public Scm {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vlxscmgroup-XXXXXX";
    scratch_ = ::mkdtemp(tmpl);
    ::chmod(scratch_.c_str(), 0755);
    old_ = vlx::machine::Folder();
    ::setenv(vlx::machine::kEnvVar, (scratch_ + "/machine").c_str(), 1);
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
    ::setenv("VLX_SCM_PROGRAM", kScm.c_str(), 1);
    ::setenv("VLX_SERVICE_MANAGER", "vlx", 1);
  }
  void StartManager() { SpawnScm(&scm_, &fd_); }
  void TearDown() override {
    Scm::TearDown();
    ::setenv(vlx::machine::kEnvVar, old_.c_str(), 1);
    ::unsetenv(vlx::machine::kGroupEnvVar);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  // fn run as the member, with the machine group as primary group.
  static int AsMember(const std::function<int()>& fn) {
    return vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, fn);
  }
  static std::string Sock() { return vlx::machine::RuntimeFolder() + "/scm.sock"; }

  std::string scratch_;
  std::string old_;
};

// One request on a connection of its own (the name its one field; none for
// "", as Shutdown has): the answer's code, 0xFFFFFFFF when no connection
// was had, 0xFFFFFFFE when it was closed without an answer.
DWORD CallOnce(const std::string& sock, wire::Op op, const std::string& name) {
  const int fd = wire::Connect(sock);
  if (fd < 0) return 0xFFFFFFFFu;
  wire::Message m;
  m.code = static_cast<uint32_t>(op);
  if (!name.empty()) m.fields = {name};
  const std::string bytes = wire::Encode(m);
  char data[wire::kMaxMessage];
  ssize_t n = -1;
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0) n = ::recv(fd, data, sizeof data, 0);
  ::close(fd);
  wire::Message answer;
  std::string why;
  if (n <= 0 || !wire::Decode(data, static_cast<size_t>(n), &answer, &why)) return 0xFFFFFFFEu;  // refused
  return answer.code;
}

// Group mode: a member of the machine group controls the owner's services; a
// process the socket's mode lets in through a supplementary group it is not
// listed in is still refused; a member starts no manager of its own.
TEST_F(ScmGroup, MembersControlTheOwnersServices) {
  AddService(L"Olvanet", "");
  const std::string sock = Sock();

  // No manager runs: a member does not start one.
  EXPECT_EQ(AsMember([] {
              return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT) == nullptr ? static_cast<int>(GetLastError() % 256)
                                                                                      : 1;
            }),
            static_cast<int>(1722 % 256));

  StartManager();
  struct Peer {
    const char* who;
    gid_t gid;
    std::vector<gid_t> groups;
    wire::Op op;
    DWORD expected;
  };
  const Peer peers[] = {
      {"member starts", vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, wire::Op::Start, ERROR_SUCCESS},
      {"member starts again", vlxtest::kNogroupGid, {}, wire::Op::Start, ERROR_SERVICE_ALREADY_RUNNING},
      {"outside the group (does not reach run/)", 12345, {12346}, wire::Op::Stop, 0xFFFFFFFFu},
      {"member stops", vlxtest::kNogroupGid, {}, wire::Op::Stop, ERROR_SUCCESS},
  };
  // The refused peer changed nothing: the member's stop is what stopped it (below).
  for (const Peer& p : peers) {
    const int got = vlxtest::RunAsUser(vlxtest::kNobodyUid, p.gid, p.groups, [&] {
      const DWORD code = CallOnce(sock, p.op, "Olvanet");
      return code == p.expected ? 0 : static_cast<int>(code % 200) + 1;
    });
    EXPECT_EQ(got, 0) << p.who;
    // Settled before the next peer comes.
    const DWORD settled = p.op == wire::Op::Start ? SERVICE_RUNNING : SERVICE_STOPPED;
    if (p.expected == ERROR_SUCCESS) WaitFor("Olvanet", settled);
  }
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/services.log");
  EXPECT_NE(log.find("Olvanet pid"), std::string::npos) << log;
  EXPECT_NE(log.find("STOPPED exit 0"), std::string::npos) << log;
}

// A member keeps no manager of the owner's away: neither by listening on
// run/scm.sock (the owner's client believes no such manager, and the
// manager it starts replaces the socket) nor by holding a run/scm.lock of its
// own (the owner's lock is the owner's alone; what stands in its place is
// replaced).
TEST_F(ScmGroup, AMembersSocketOrLockKeepsNoManagerOfTheOwnersAway) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& run)> plant;  // as the member; what it opens stays open
  };
  const Case cases[] = {
      {"a member listens on run/scm.sock",
       [](const std::string& run) {
         const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (run + "/scm.sock").c_str());
         return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0 &&
                ::chmod(addr.sun_path, 0660) == 0;
       }},
      {"a member holds a run/scm.lock of its own",
       [](const std::string& run) {
         const int fd = ::open((run + "/scm.lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
         return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
       }},
  };
  AddService(L"Olvanet", "");
  const std::string run = vlx::machine::RuntimeFolder();
  for (const Case& c : cases) {
    const pid_t keeper = vlxtest::KeepAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid},
                                             [&] { return c.plant(run); });
    ASSERT_GT(keeper, 0) << c.what;
    SetLastError(0);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_NE(manager, nullptr) << c.what << ": error " << GetLastError();
    SC_HANDLE service = manager ? OpenServiceW(manager, L"Olvanet", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    EXPECT_TRUE(service && QueryServiceStatus(service, &status)) << c.what << ": error " << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what;
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    struct stat st {};
    ASSERT_EQ(::lstat((run + "/scm.sock").c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    // The owner's manager ends on its owner's word; then the next case.
    EXPECT_EQ(CallOnce(Sock(), wire::Op::Shutdown, ""), static_cast<DWORD>(ERROR_SUCCESS)) << c.what;
    for (int i = 0; i < 1000 && wire::Connect(Sock()) >= 0; ++i) ::usleep(10000);
    ::kill(keeper, SIGKILL);
    ::unlink((run + "/scm.lock").c_str());
  }
}

// The manager and every service are the owner's to end: a member's shutdown
// request is refused and changes nothing.
TEST_F(ScmGroup, OnlyTheOwnerShutsTheManagerDown) {
  AddService(L"Olvanet", "");
  StartManager();
  ASSERT_EQ(Control(wire::Op::Start, "Olvanet"), ERROR_SUCCESS);
  ASSERT_EQ(WaitFor("Olvanet", SERVICE_RUNNING).back(), SERVICE_RUNNING);
  EXPECT_EQ(AsMember([&] { return static_cast<int>(CallOnce(Sock(), wire::Op::Shutdown, "") % 4096); }),
            static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Query("Olvanet")[0], static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(::waitpid(scm_, nullptr, WNOHANG), 0) << "the manager has ended";
}

// "forget" deletes a service's key: only for the registry's owner, and only
// a service DeleteService marked for deletion.
TEST_F(ScmGroup, OnlyTheOwnerForgetsAMarkedService) {
  AddService(L"Olvanet", "");
  AddService(L"Brastique", "");
  StartManager();
  // Marked once the manager serves: at its start it removes marked keys itself.
  ASSERT_EQ(Call(wire::Op::Hello, {}).code, ERROR_SUCCESS);
  // As DeleteService marks it.
  HKEY key = nullptr;
  const std::wstring marked = std::wstring(vlx::svc::kServicesKey) + L"\\Brastique";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, marked.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, L"DeleteFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string sock = Sock();
  struct Case {
    const char* who;
    bool member;
    const char* service;
    DWORD expected;
    bool keyStays;
  };
  const Case cases[] = {
      {"member, marked", true, "Brastique", ERROR_ACCESS_DENIED, true},
      {"member, not marked", true, "Olvanet", ERROR_ACCESS_DENIED, true},
      {"owner, not marked", false, "Olvanet", ERROR_INVALID_PARAMETER, true},
      {"owner, marked", false, "Brastique", ERROR_SUCCESS, false},
  };
  for (const Case& c : cases) {
    const DWORD code = c.member ? static_cast<DWORD>(AsMember([&] {
      return static_cast<int>(CallOnce(sock, wire::Op::Forget, c.service) % 4096);
    }))
                                : Control(wire::Op::Forget, c.service);
    EXPECT_EQ(code, c.expected) << c.who;
    vlx::svc::ServiceConfig config;
    EXPECT_EQ(vlx::svc::ReadServiceConfig(vlx::text::FromUtf8(c.service), &config) == ERROR_SUCCESS, c.keyStays)
        << c.who;
  }
}

// A member that sends requests and never reads the answers is dropped; the
// owner is answered meanwhile and a stop's timeout holds.
TEST_F(ScmGroup, AClientThatDoesNotReadIsDroppedAndHoldsNobody) {
  AddService(L"Olvanet", "--ignore-stop", SERVICE_DEMAND_START, {}, 500);
  StartManager();
  ASSERT_EQ(Control(wire::Op::Start, "Olvanet"), ERROR_SUCCESS);
  ASSERT_EQ(WaitFor("Olvanet", SERVICE_RUNNING).back(), SERVICE_RUNNING);
  // Answers that never come fail the test instead of hanging it.
  timeval limit{20, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string sock = Sock();
  int flooding[2];
  ASSERT_EQ(::pipe(flooding), 0);
  // The member floods for up to 15 s; 0 when the manager dropped it.
  std::future<int> member = std::async(std::launch::async, [&] {
    // Said once more at the end: a member dropped before its requests ever
    // waited would otherwise leave the read below waiting for ever.
    struct SayAtEnd {
      int fd;
      ~SayAtEnd() { [[maybe_unused]] const ssize_t n = ::write(fd, "x", 1); }
    } sayAtEnd{flooding[1]};
    return AsMember([&] {
      const int fd = wire::Connect(sock);
      if (fd < 0) return 2;
      wire::Message m;
      m.code = static_cast<uint32_t>(wire::Op::Hello);  // the quickest to answer: the flood fills up soonest
      const std::string bytes = wire::Encode(m);
      bool told = false;
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
           std::chrono::steady_clock::now() < end;) {
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          if (errno == EPIPE || errno == ECONNRESET) return 0;
          if (!told) told = ::write(flooding[1], "x", 1) == 1;  // its requests wait: the flood is on
          ::usleep(1000);
        }
      }
      return 1;
    });
  });
  char x;
  ASSERT_EQ(::read(flooding[0], &x, 1), 1);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(Control(wire::Op::Stop, "Olvanet"), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor("Olvanet", SERVICE_STOPPED).back(), SERVICE_STOPPED);
  // 500 ms of stop timeout, then SIGKILL: long before the flood would end.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(member.get(), 0);
  ::close(flooding[0]);
  ::close(flooding[1]);
  EXPECT_NE(ReadFile(vlx::machine::LogFolder() + "/eventlog.log")
                .find("a client of user 65534 that does not read its answers was dropped"),
            std::string::npos);
}

// One user holds a bounded number of connections; the owner is served still.
TEST_F(ScmGroup, ConnectionsOfOneUserAreBounded) {
  StartManager();
  const std::string sock = Sock();
  const int answered = AsMember([&] {
    std::vector<int> held;
    int n = 0;
    for (int i = 0; i < 48; ++i) {
      const int fd = wire::Connect(sock);
      if (fd < 0) continue;
      held.push_back(fd);
      wire::Message m;
      m.code = static_cast<uint32_t>(wire::Op::Hello);
      const std::string bytes = wire::Encode(m);
      char data[256];
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0 && ::recv(fd, data, sizeof data, 0) > 0) ++n;
    }
    return n;  // the connections stay open until here
  });
  EXPECT_EQ(answered, static_cast<int>(vlx::svc::ClientLimits{}.perPeer));
  EXPECT_EQ(Call(wire::Op::Hello, {}).fields, (std::vector<wire::Field>{DWORD{1}}));
}

// The pid files are the manager's: a member cannot write one.
TEST_F(ScmGroup, AMemberWritesNoPidFile) {
  StartManager();
  const std::string folder = vlx::machine::RuntimeFolder() + "/services";
  EXPECT_EQ(AsMember([&] {
              const int fd = ::open((folder + "/Olvanet.pid").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
              return fd < 0 && errno == EACCES ? 0 : 1;
            }),
            0);
}

}  // namespace

// A member plants FIFOs where the manager writes its logs: the manager neither
// hangs on them nor hands the service's output to the member; it replaces
// them with files of its own, which no member rewrites.
TEST_F(ScmGroup, FifosPlantedForTheLogsAreReplaced) {
  AddService(L"Olvanet", "");
  const std::string logs = vlx::machine::LogFolder();
  const std::vector<std::string> planted = {logs + "/service-Olvanet.log", logs + "/services.log"};
  ASSERT_EQ(AsMember([&] {
              for (const std::string& p : planted)
                if (::mkfifo(p.c_str(), 0666) != 0) return 1;
              return 0;
            }),
            0);
  StartManager();
  timeval limit{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(Call(wire::Op::Start, {std::string("Olvanet")}).code, static_cast<uint32_t>(ERROR_SUCCESS)) << "the manager hangs";
  WaitFor("Olvanet", SERVICE_RUNNING);
  EXPECT_EQ(Call(wire::Op::Stop, {std::string("Olvanet")}).code, static_cast<uint32_t>(ERROR_SUCCESS));
  WaitFor("Olvanet", SERVICE_STOPPED);
  for (const std::string& p : planted) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    EXPECT_EQ(st.st_uid, ::geteuid()) << p;
    ::close(::open(p.c_str(), O_RDONLY | O_NONBLOCK));  // a manager stuck on a FIFO goes on
    // The manager's records are its own to write: members read them.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << p;
    EXPECT_EQ(AsMember([&] {
                if (::open(p.c_str(), O_WRONLY | O_APPEND) >= 0 || ::truncate(p.c_str(), 0) == 0) return 1;
                return ReadFile(p).empty() ? 2 : 0;
              }),
              0)
        << p;
  }
  EXPECT_NE(ReadFile(logs + "/services.log").find("Olvanet pid"), std::string::npos);
  EXPECT_NE(ReadFile(logs + "/service-Olvanet.log").find("control 1 (stop)"), std::string::npos);
}
