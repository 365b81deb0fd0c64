// The service side as a manager sees it: vlx-service started with this
// test's own NOTIFY_SOCKET tells its states in systemd's notification
// protocol, from its own pid, and ends after SIGTERM once it reports stopped.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "servicedb.h"
#include "vlxtest/machine.h"

// The process environment, copied into each spawned service so that it inherits everything except
// NOTIFY_SOCKET.
extern char** environ;

namespace {

const std::string kService = VLX_SERVICE_PROGRAM;

// Plays the manager's end of the notification protocol: a Unix datagram socket bound at
// notify.sock in the machine directory, whose path the service gets as NOTIFY_SOCKET. SO_PASSCRED
// makes the kernel attach the sender's credentials to each datagram, which is how Next reports the
// sending pid as the kernel records it.
class NotifySocket {
 public:
  NotifySocket() : path_(vlxtest::MachineDir() + "/notify.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& Path() const { return path_; }

  // The next datagram and the pid the kernel vouches for; "" when none comes.
  std::string Next(pid_t* sender) {
    // Waits up to 20 s; on a timeout or a failed receive it returns "" and leaves *sender
    // untouched.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return "";
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) return "";
    *sender = -1;
    // *sender stays -1 when the datagram carried no credentials message.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        *sender = cred.pid;
      }
    }
    // A datagram longer than the 4096-byte buffer arrives cut to that size.
    return std::string(data, static_cast<size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Starts the service program with the test's environment minus any NOTIFY_SOCKET, adds the given
// socket (left out when empty, as when no manager exists) and one optional extra NAME=value entry.
// argv[0] is the program path, and stderr goes to log, truncated. Returns the child's pid, or -1
// when the spawn fails.
pid_t Spawn(const std::vector<std::string>& args, const std::string& notify, const std::string& log,
            const std::string& extraEnv = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.emplace_back(*e);
  }
  if (!notify.empty()) env.push_back("NOTIFY_SOCKET=" + notify);
  if (!extraEnv.empty()) env.push_back(extraEnv);
  std::vector<char*> envp;
  // These pointers into env stay valid because env is not changed after this point.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {kService};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, kService.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Returns the exit status of a normal exit, or 128 plus the signal number when the process was
// killed, e.g. 143 for SIGTERM.
int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every message must come from the spawned pid itself. With --start-ms 50 the start-pending report
// carries EXTEND_TIMEOUT_USEC=1050000. SIGTERM reaches the service as control 1, which the log
// records, and the service exits 0 after reporting Stopped.
TEST(ServiceSide, ReadyThenStoppingAfterSigtermThenEnds) {
  NotifySocket notify;
  const std::string log = vlxtest::MachineDir() + "/service.log";
  const pid_t pid = Spawn({"--start-ms", "50", "--stop-ms", "50"}, notify.Path(), log);
  pid_t sender = 0;
  // The dispatcher speaks first, before ServiceMain runs.
  std::string m = notify.Next(&sender);
  EXPECT_EQ(m, "STATUS=Starting");
  EXPECT_EQ(sender, pid);
  m = notify.Next(&sender);
  // rfind(s, 0) == 0 tests for a prefix, so the message may carry more fields after STATUS.
  EXPECT_EQ(m.rfind("STATUS=Starting", 0), 0u) << m;
  EXPECT_NE(m.find("EXTEND_TIMEOUT_USEC=1050000"), std::string::npos) << m;
  EXPECT_EQ(sender, pid);
  m = notify.Next(&sender);
  EXPECT_EQ(m, "READY=1\nSTATUS=Running");
  EXPECT_EQ(sender, pid);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  m = notify.Next(&sender);
  EXPECT_EQ(m.rfind("STOPPING=1\nSTATUS=Stopping", 0), 0u) << m;
  m = notify.Next(&sender);
  EXPECT_EQ(m, "STATUS=Stopped");
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_NE(ReadFile(log).find("control 1 (stop)"), std::string::npos) << ReadFile(log);
}

// The datagrams stay queued in the socket, so they can still be read after the child has been
// reaped.
TEST(ServiceSide, FailedStartEndsWithOneAndNeverReady) {
  NotifySocket notify;
  const std::string log = vlxtest::MachineDir() + "/service.log";
  const pid_t pid = Spawn({"--fail-start"}, notify.Path(), log);
  EXPECT_EQ(Wait(pid), 1);
  pid_t sender = 0;
  EXPECT_EQ(notify.Next(&sender).rfind("STATUS=Starting", 0), 0u);
  EXPECT_NE(ReadFile(log).find("failing to start"), std::string::npos);
}

// StartService's arguments reach ServiceMain after the service's name, each
// whole, whatever quotes, backslashes and spaces it holds.
TEST(ServiceSide, StartArgumentsReachServiceMain) {
  // Edge cases for the quoting: an embedded space, a quote, a trailing backslash, an empty
  // argument and a backslash before a final quote.
  const std::vector<std::string> args = {"plain", "two words", "quote\"inside", "back\\slash\\", "", "tail\\\""};
  NotifySocket notify;
  const std::string log = vlxtest::MachineDir() + "/service.log";
  // The arguments travel in VLX_SERVICE_ARGS, encoded by JoinServiceArgs.
  const pid_t pid = Spawn({}, notify.Path(), log, "VLX_SERVICE_ARGS=" + vlx::svc::JoinServiceArgs(args));
  pid_t sender = 0;
  // Reads at most five datagrams, stopping at the first that carries READY=1.
  for (int i = 0; i < 5 && notify.Next(&sender).find("READY=1") == std::string::npos; ++i) {
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(Wait(pid), 0);
  std::string expected = "started with arguments";
  // Each argument is bracketed in the log, so the empty one shows as [].
  for (const std::string& a : args) expected += " [" + a + "]";
  EXPECT_NE(ReadFile(log).find(expected), std::string::npos) << ReadFile(log);
  EXPECT_EQ(vlx::svc::SplitServiceArgs(vlx::svc::JoinServiceArgs(args)), args);
}

// A manager gone (its socket with it) does not keep a service from stopping.
TEST(ServiceSide, EndsOnSigtermWhenItsManagerIsGone) {
  const std::string log = vlxtest::MachineDir() + "/service.log";
  pid_t pid = -1;
  {
    NotifySocket notify;
    pid = Spawn({}, notify.Path(), log);
    pid_t sender = 0;
    for (int i = 0; i < 5 && notify.Next(&sender).find("READY=1") == std::string::npos; ++i) {
    }
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  pid_t ended = 0;
  // Polls every 10 ms for at most 500 rounds, about 5 s. A child still running after that is
  // killed with SIGKILL and reaped, so the test leaves no process behind.
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) ::usleep(10000);
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(ended, pid) << "still running 5 s after SIGTERM";
  EXPECT_NE(ReadFile(log).find("control 1 (stop)"), std::string::npos) << ReadFile(log);
}

TEST(ServiceSide, WithoutAManagerItRefusesToRun) {
  const std::string log = vlxtest::MachineDir() + "/service.log";
  // An empty socket path keeps NOTIFY_SOCKET out of the child's environment entirely.
  const pid_t pid = Spawn({}, "", log);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_NE(ReadFile(log).find("not started by a service manager (error 1063)"), std::string::npos)
      << ReadFile(log);
}

}  // namespace
