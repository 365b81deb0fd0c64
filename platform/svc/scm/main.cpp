// vlx-scm: the service manager of a machine folder where no systemd answers.
// One thread, one poll loop over the request socket (run/scm.sock), its
// clients, the notification socket the services report to, and a pidfd per
// service. Every start, state change and stop is one line of
// logs/services.log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <cwctype>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "procsession.h"
#include "scmclients.h"
#include "scmwire.h"
#include "servicedb.h"
#include "servicegraph.h"
#include "vlx/trustedfile.h"
#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "vlx/machinepeer.h"
#include "vlx/ownerlock.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace wire = vlx::svc::wire;

constexpr const char* kUsage =
    "usage: vlx-scm\n"
    "The service manager of the machine folder ($VLX_MACHINE_DIR) where no systemd answers.\n"
    "Clients start it on demand; it serves run/scm.sock, logs to logs/services.log and ends\n"
    "once no service runs and no client has come for 60 seconds. One started after a crash of the\n"
    "one before adopts the services it started that still run (run/services/<name>.pid).\n";
constexpr auto kIdle = std::chrono::seconds(60);
// A program that has said nothing on the notification socket this long after
// its start does not speak the protocol: it counts as running.
constexpr auto kQuietStart = std::chrono::milliseconds(1500);

struct Service {
  std::wstring name;
  pid_t pid = 0;
  int pidfd = -1;
  DWORD state = SERVICE_STOPPED;
  DWORD win32Exit = 0;
  DWORD specificExit = 0;
  bool stopAsked = false;
  bool notified = false;  // it has spoken the notification protocol
  bool adopted = false;   // started by a manager before us: not our child
  unsigned long long startTime = 0;  // of its main process, as /proc gives it
  // Its main process has ended; the rest of its session is being ended.
  bool mainEnded = false;
  DWORD endCode = 0;             // what the main process's end is logged with
  std::set<pid_t> ended;         // processes of its session this manager signalled to end
  Clock::time_point startedAt{};
  Clock::time_point killAt{};
};

// The start time of a process (clock ticks since boot): with the pid it
// names one process, never a later one that got the same pid. 0 when there
// is no such process.
unsigned long long StartTime(pid_t pid) {
  vlx::svc::ProcStat st;
  return vlx::svc::ReadProcStat(pid, &st) ? st.startTime : 0;
}

// Whether the process's environment holds every one of the entries.
bool EnvironmentHolds(pid_t pid, const std::vector<std::string>& entries) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::set<std::string> found;
  std::string entry;
  while (std::getline(f, entry, '\0')) found.insert(entry);
  for (const std::string& e : entries) {
    if (found.count(e) == 0) return false;
  }
  return true;
}

std::string Folded(const std::wstring& name) {
  std::wstring f = name;
  for (wchar_t& c : f) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return vlx::text::ToUtf8(f);
}

// The live processes of the service's session. Once its main process has
// ended, a process whose pid is the session's id leads a new session that
// got the number: the service's session is gone.
std::vector<pid_t> Leftovers(const Service& s) {
  std::vector<pid_t> members = vlx::svc::SessionMembers(s.pid);
  if (s.mainEnded && std::find(members.begin(), members.end(), s.pid) != members.end()) return {};
  return members;
}

const char* StateName(DWORD s) {
  switch (s) {
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    default:
      return "STOPPED";
  }
}

// run/services, the pid files: written by this manager's user alone, read
// by the group. A folder of ours an older manager left writable by the group
// is tightened first.
std::string PidFolder() {
  const std::string path = vlx::machine::RuntimeFolder() + "/services";
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, st.st_mode & 02750);
  if (fd >= 0) ::close(fd);
  return vlx::machine::RuntimeSubfolder("services", vlx::machine::Writers::kOwnerOnly);
}

class Manager {
 public:
  int Run();

 private:
  void Log(const Service& s, DWORD exitCode);
  void SetState(Service& s, DWORD state, DWORD exitCode = 0) {
    s.state = state;
    if (s.pid != 0 && state != SERVICE_STOPPED) WritePidFile(s);
    Log(s, exitCode);
  }
  Service& Entry(const std::wstring& name) {
    Service& s = services_[Folded(name)];
    if (s.name.empty()) s.name = name;
    return s;
  }
  static std::vector<vlx::svc::ServiceConfig> AllConfigs() { return vlx::svc::AllServiceConfigs(); }
  DWORD Spawn(Service& s, const vlx::svc::ServiceConfig& c, const std::vector<std::string>& args);
  DWORD Start(const std::wstring& name, const std::vector<std::string>& args);
  DWORD Stop(const std::wstring& name);
  void EndSession(Service& s, int signal);
  void Ended(Service& s);
  void Finished(Service& s);
  void Notified();
  std::string PidFile(const std::wstring& name) const {
    return servicesFolder_ + "/" + vlx::text::ToUtf8(name) + ".pid";
  }
  void WritePidFile(const Service& s);
  void Adopt();
  bool AdoptFrom(const std::string& file, const std::wstring& name);
  wire::Message Answer(const wire::Message& request, const ucred& peer);
  void Tick();
  bool AnyRunning() const {
    for (const auto& [k, s] : services_) {
      if (s.pid != 0) return true;
    }
    return false;
  }

  int listen_ = -1;
  int notify_ = -1;
  std::string notifyPath_;
  std::string servicesFolder_;  // run/services: a pid file a running service
  vlx::svc::ScmClients clients_;
  std::map<std::string, Service> services_;
  bool shuttingDown_ = false;
  std::set<uid_t> refusedUids_;
  std::set<std::string> forget_;  // services marked for deletion, removed once stopped
  bool badNotifyLogged_ = false;
  Clock::time_point lastClient_ = Clock::now();
};

void Manager::Log(const Service& s, DWORD exitCode) {
  std::string why;
  const int fd = vlx::machine::OpenLog("services", &why);
  if (fd < 0) return vlx::machine::ReportProblem(why);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
  std::string line = std::string(when) + " " + vlx::text::ToUtf8(s.name) + " pid " + std::to_string(s.pid) + " " +
                     StateName(s.state) + " exit " + std::to_string(exitCode);
  // The end of a service whose processes this manager ended says how many.
  if (s.state == SERVICE_STOPPED && !s.ended.empty()) {
    line += ", " + std::to_string(s.ended.size()) + (s.ended.size() == 1 ? " process" : " processes") + " ended";
  }
  line += "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

DWORD Manager::Spawn(Service& s, const vlx::svc::ServiceConfig& c, const std::vector<std::string>& startArgs) {
  vlx::svc::ImageCommand command;
  if (DWORD r = vlx::svc::SplitImagePath(c.imagePath, &command); r != ERROR_SUCCESS) return r;
  vlx::TrustedFile program;
  std::string why;
  if (DWORD r = vlx::OpenTrustedFile(command.program, &program, &why); r != ERROR_SUCCESS) {
    std::fprintf(stderr, "vlx-scm: service %s not started: %s\n", vlx::text::ToUtf8(c.name).c_str(), why.c_str());
    return r;
  }
  std::vector<std::string> args = {command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0 && std::strncmp(*e, "VLX_SERVICE_NAME=", 17) != 0 &&
        std::strncmp(*e, "VLX_SERVICE_ARGS=", 17) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back("NOTIFY_SOCKET=" + notifyPath_);
  env.push_back("VLX_SERVICE_NAME=" + vlx::text::ToUtf8(c.name));
  // StartService's arguments, for the service's ServiceMain.
  if (!startArgs.empty()) env.push_back("VLX_SERVICE_ARGS=" + vlx::svc::JoinServiceArgs(startArgs));
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Opened here, checked: what a member planted in its place is replaced.
  const int log = vlx::machine::OpenLog("service-" + vlx::text::ToUtf8(c.name), &why);
  if (log < 0) {
    vlx::machine::ReportProblem("vlx-scm: service " + vlx::text::ToUtf8(c.name) + " not started: " + why);
    return ERROR_ACCESS_DENIED;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // Every descriptor of ours is close-on-exec: the service gets 0-2 only.
  // Exactly the file checked: the child runs it through its copy of our
  // descriptor (close-on-exec, so the service does not keep it).
  const std::string checked = "/proc/self/fd/" + std::to_string(program.Fd());
  const int rc = ::posix_spawn(&pid, checked.c_str(), &actions, &attr, argv.data(), envp.data());
  ::close(log);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  s.pid = pid;
  s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  s.startTime = StartTime(pid);
  s.stopAsked = false;
  s.notified = false;
  s.adopted = false;
  s.startedAt = Clock::now();
  s.win32Exit = 0;
  s.specificExit = 0;
  s.mainEnded = false;
  s.ended.clear();
  SetState(s, SERVICE_START_PENDING);
  return ERROR_SUCCESS;
}

// "<pid> <start time> <uid> <state> <notified>\n", written by this manager
// alone in a folder only its user may write, so that a manager started after
// a crash of this one finds the service again, as it was, and no other
// process that got its pid.
void Manager::WritePidFile(const Service& s) {
  const std::string path = PidFile(s.name);
  // A new file of the manager's own, put in place whole: nothing that stood
  // at any name is opened or removed.
  vlx::cli::CReplacingOutput file(path, 0600);
  file.SkipSync();  // it describes processes that a crash of the machine ends too
  std::string why;
  if (file.Open(&why)) vlx::machine::ApplyGroup(file.Fd(), vlx::machine::Writers::kOwnerOnly);
  const std::string text = std::to_string(s.pid) + " " + std::to_string(s.startTime) + " " +
                           std::to_string(::geteuid()) + " " + std::to_string(s.state) + " " +
                           (s.notified ? "1" : "0") + "\n";
  if (file.Fd() < 0 || !file.Write(text.data(), text.size(), &why) || !file.Commit(&why)) {
    std::fprintf(stderr, "vlx-scm: %s not written: %s\n", path.c_str(), why.c_str());
  }
}

// The text of a pid file this manager's user wrote and nobody else may
// change; empty otherwise (a link, a FIFO, another user's file).
std::string ReadOwnFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  char data[256];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size < static_cast<off_t>(sizeof data)) {
    n = ::read(fd, data, sizeof data);
  }
  ::close(fd);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Takes over a service a manager before us started and that still runs, as
// its pid file says: the process is the session leader that manager made
// (session id = pid), with the recorded start time, of this user, and its
// environment names this machine's notification socket and the service.
// It cannot reap it; its pidfd tells its end.
bool Manager::AdoptFrom(const std::string& file, const std::wstring& name) {
  std::istringstream in(ReadOwnFile(file));
  long long pid = 0;
  unsigned long long started = 0;
  long long uid = -1;
  DWORD state = 0;
  int notified = 0;
  vlx::svc::ServiceConfig config;
  if (!(in >> pid >> started >> uid >> state >> notified) || pid <= 1 || pid > INT32_MAX ||
      uid != static_cast<long long>(::geteuid()) ||
      (state != SERVICE_START_PENDING && state != SERVICE_RUNNING && state != SERVICE_STOP_PENDING) ||
      vlx::svc::ReadServiceConfig(name, &config) != ERROR_SUCCESS || Entry(config.name).pid != 0) {
    return false;
  }
  const auto p = static_cast<pid_t>(pid);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p, 0));
  if (pidfd < 0) return false;
  // Checked after pidfd_open: a pid reused before it would show another start time.
  vlx::svc::ProcStat proc;
  struct stat st {};
  const bool same = vlx::svc::ReadProcStat(p, &proc) && proc.startTime == started && proc.session == p &&
                    ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
                    EnvironmentHolds(p, {"NOTIFY_SOCKET=" + notifyPath_,
                                         "VLX_SERVICE_NAME=" + vlx::text::ToUtf8(config.name)});
  if (!same) {
    ::close(pidfd);
    return false;
  }
  Service& s = Entry(config.name);
  s.pid = p;
  s.pidfd = pidfd;
  s.startTime = started;
  s.adopted = true;
  // A start still pending waits for its notification again (or for the
  // quiet time of a program that never spoke).
  s.notified = notified != 0;
  s.startedAt = Clock::now();
  s.stopAsked = false;
  s.mainEnded = false;
  s.ended.clear();
  s.win32Exit = 0;
  s.specificExit = 0;
  SetState(s, state);
  return true;
}

void Manager::Adopt() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(servicesFolder_, ec)) {
    const std::string file = e.path().filename().string();
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".pid") != 0) continue;
    if (!AdoptFrom(e.path().string(), vlx::text::FromUtf8(file.substr(0, file.size() - 4)))) {
      std::fprintf(stderr, "vlx-scm: %s names no service it started still running; removed\n", file.c_str());
      std::filesystem::remove(e.path(), ec);
    }
  }
}

DWORD Manager::Start(const std::wstring& name, const std::vector<std::string>& args) {
  const std::vector<vlx::svc::ServiceConfig> all = AllConfigs();
  std::vector<std::wstring> order;
  if (DWORD r = vlx::svc::StartOrder(name, all, &order); r != ERROR_SUCCESS) return r;
  for (const std::wstring& n : order) {
    const bool target = vlx::svc::SameServiceName(n, name);
    Service& s = Entry(n);
    if (s.pid != 0) {
      if (target) return ERROR_SERVICE_ALREADY_RUNNING;
      continue;
    }
    for (const auto& c : all) {
      if (!vlx::svc::SameServiceName(c.name, n)) continue;
      if (c.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
      if (forget_.count(Folded(c.name)) != 0) return ERROR_SERVICE_MARKED_FOR_DELETE;
      // The arguments are the target's; its dependencies start without.
      if (DWORD r = Spawn(s, c, target ? args : std::vector<std::string>{}); r != ERROR_SUCCESS) return r;
    }
  }
  return ERROR_SUCCESS;
}

DWORD Manager::Stop(const std::wstring& name) {
  vlx::svc::ServiceConfig config;
  if (DWORD r = vlx::svc::ReadServiceConfig(name, &config); r != ERROR_SUCCESS) return r;
  Service& s = Entry(config.name);
  if (s.pid == 0) return ERROR_SERVICE_NOT_ACTIVE;
  for (const std::wstring& d : vlx::svc::DependentsInStopOrder(config.name, AllConfigs())) {
    if (Entry(d).pid != 0) return ERROR_DEPENDENT_SERVICES_RUNNING;
  }
  if (!s.stopAsked) {
    s.stopAsked = true;
    s.killAt = Clock::now() + std::chrono::milliseconds(config.stopTimeoutMs);
    EndSession(s, SIGTERM);
  }
  return ERROR_SUCCESS;
}

// Signals every process of the service's session, as systemd ends a unit's
// control group: SIGTERM (with SIGCONT, so a stopped process sees it) once
// to each, SIGKILL once the stop timeout has passed. Processes forked since
// the last look are found at the next. The main process is signalled first,
// as systemd does: a main process that waits for a child would otherwise see
// that child end by our SIGTERM and exit with the child's code before its own
// SIGTERM came (the children's pids are not always above its own).
void Manager::EndSession(Service& s, int signal) {
  std::vector<pid_t> members = Leftovers(s);
  members.erase(std::remove(members.begin(), members.end(), s.pid), members.end());
  if (!s.mainEnded) members.insert(members.begin(), s.pid);
  for (pid_t p : members) {
    if (signal == SIGTERM && s.ended.count(p) != 0) continue;
    ::kill(p, signal);
    if (signal == SIGTERM) ::kill(p, SIGCONT);
    s.ended.insert(p);
  }
}

// The main process has ended: reaped when it is our child. The service has
// stopped once the rest of its session has ended too.
void Manager::Ended(Service& s) {
  siginfo_t info{};
  DWORD code = 0;
  if (s.adopted) {
    // Not our child: its exit code is its parent's to see.
    s.win32Exit = s.stopAsked ? 0 : ERROR_PROCESS_ABORTED;
    s.specificExit = 0;
  } else {
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(s.pidfd), &info, WEXITED) == 0) {
      code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status) : 128u + info.si_status;
      // A service asked to stop that ends by our SIGTERM has stopped cleanly.
      if (s.stopAsked && info.si_code != CLD_EXITED && info.si_status == SIGTERM) code = 0;
    }
    s.win32Exit = code != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
    s.specificExit = code;
  }
  ::close(s.pidfd);
  s.pidfd = -1;
  s.mainEnded = true;
  s.endCode = s.adopted ? s.win32Exit : code;
  if (Leftovers(s).empty()) return Finished(s);
  // Processes it left behind are ended as a stop would end them.
  if (!s.stopAsked) {
    vlx::svc::ServiceConfig config;
    const DWORD timeoutMs =
        vlx::svc::ReadServiceConfig(s.name, &config) == ERROR_SUCCESS ? config.stopTimeoutMs : vlx::svc::kDefaultStopTimeoutMs;
    s.stopAsked = true;
    s.killAt = Clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  EndSession(s, SIGTERM);
  if (s.state != SERVICE_STOP_PENDING) SetState(s, SERVICE_STOP_PENDING);
}

void Manager::Finished(Service& s) {
  ::unlink(PidFile(s.name).c_str());
  s.state = SERVICE_STOPPED;
  Log(s, s.endCode);
  s.pid = 0;
  s.adopted = false;
  s.mainEnded = false;
  s.ended.clear();
  if (forget_.erase(Folded(s.name)) != 0) vlx::svc::DeleteServiceKey(s.name);
}

void Manager::Notified() {
  char data[4096];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
  iovec iov{data, sizeof data - 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(notify_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return;
  pid_t sender = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred cred;
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      sender = cred.pid;
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        ::close(fd);  // descriptors are not kept for services
      }
    }
  }
  Service* from = nullptr;
  for (auto& [k, s] : services_) {
    if (s.pid != 0 && s.pid == sender) from = &s;
  }
  const std::string text(data, static_cast<size_t>(n));
  if (from == nullptr || (msg.msg_flags & MSG_TRUNC) || text.find('\0') != std::string::npos) {
    if (!badNotifyLogged_) {
      std::fprintf(stderr, "vlx-scm: a notification not from a service it runs was dropped (pid %d)\n", sender);
      badNotifyLogged_ = true;
    }
    return;
  }
  if (!from->notified) {
    from->notified = true;
    WritePidFile(*from);  // a manager after us then waits for its READY=1 as we do
  }
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line == "READY=1" && from->state == SERVICE_START_PENDING) SetState(*from, SERVICE_RUNNING);
    if (line == "STOPPING=1" && from->state != SERVICE_STOP_PENDING) SetState(*from, SERVICE_STOP_PENDING);
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

wire::Message Manager::Answer(const wire::Message& request, const ucred& peer) {
  wire::Message answer;
  std::string nameUtf8;
  const bool named = request.Text(0, &nameUtf8);
  const std::wstring name = vlx::text::FromUtf8(nameUtf8);
  if (named && vlx::svc::CheckServiceName(name) != ERROR_SUCCESS) {
    answer.code = ERROR_INVALID_NAME;
    return answer;
  }
  switch (static_cast<wire::Op>(request.code)) {
    case wire::Op::Hello:
      answer.fields = {DWORD{1}};
      break;
    case wire::Op::Start: {
      std::vector<std::string> args;
      std::string arg;
      for (size_t i = 1; i < request.fields.size(); ++i) {
        if (!request.Text(i, &arg)) answer.code = ERROR_INVALID_PARAMETER;
        args.push_back(arg);
      }
      if (answer.code == ERROR_SUCCESS) answer.code = named ? Start(name, args) : ERROR_INVALID_PARAMETER;
      break;
    }
    case wire::Op::Stop:
      answer.code = named ? Stop(name) : ERROR_INVALID_PARAMETER;
      break;
    case wire::Op::Query: {
      vlx::svc::ServiceConfig config;
      if (!named) {
        answer.code = ERROR_INVALID_PARAMETER;
      } else if ((answer.code = vlx::svc::ReadServiceConfig(name, &config)) == ERROR_SUCCESS) {
        const Service& s = Entry(config.name);
        answer.fields = {s.state, s.win32Exit, s.specificExit, static_cast<DWORD>(s.pid)};
      }
      break;
    }
    case wire::Op::Dependents:
      if (!named) {
        answer.code = ERROR_INVALID_PARAMETER;
        break;
      }
      for (const std::wstring& d : vlx::svc::DependentsInStopOrder(name, AllConfigs())) {
        answer.fields.emplace_back(vlx::text::ToUtf8(d));
        answer.fields.emplace_back(Entry(d).state);
      }
      break;
    case wire::Op::Forget: {
      // Only the registry's owner deletes services, and only one it marked for deletion.
      vlx::svc::ServiceConfig config;
      if (!named) {
        answer.code = ERROR_INVALID_PARAMETER;
      } else if (peer.uid != ::geteuid() && peer.uid != 0) {
        answer.code = ERROR_ACCESS_DENIED;
      } else if ((answer.code = vlx::svc::ReadServiceConfig(name, &config)) == ERROR_SUCCESS &&
                 !vlx::svc::MarkedForDeletion(config.name)) {
        answer.code = ERROR_INVALID_PARAMETER;
      } else if (answer.code == ERROR_SUCCESS) {
        if (Entry(config.name).pid == 0) {
          answer.code = vlx::svc::DeleteServiceKey(config.name);
        } else {
          forget_.insert(Folded(config.name));  // its key goes when it has stopped
        }
      }
      break;
    }
    case wire::Op::Shutdown:
      // The manager and its services are its user's: members stop what they started, no more.
      if (peer.uid != ::geteuid() && peer.uid != 0) {
        answer.code = ERROR_ACCESS_DENIED;
      } else {
        shuttingDown_ = true;
      }
      break;
    default:
      answer.code = ERROR_INVALID_PARAMETER;
  }
  return answer;
}

void Manager::Tick() {
  const auto now = Clock::now();
  for (auto& [k, s] : services_) {
    if (s.pid != 0 && s.stopAsked) EndSession(s, now >= s.killAt ? SIGKILL : SIGTERM);
    if (s.pid != 0 && s.mainEnded && Leftovers(s).empty()) Finished(s);
    if (s.pid != 0 && s.state == SERVICE_START_PENDING && !s.notified && now - s.startedAt >= kQuietStart) {
      SetState(s, SERVICE_RUNNING);
    }
  }
  if (!shuttingDown_) return;
  // Stop the first running service whose dependents have all ended.
  std::vector<vlx::svc::ServiceConfig> all = AllConfigs();
  for (const std::wstring& n : vlx::svc::ShutdownOrder(all)) {
    Service& s = Entry(n);
    if (s.pid == 0) continue;
    bool dependentsRun = false;
    for (const std::wstring& d : vlx::svc::DependentsInStopOrder(n, all)) dependentsRun |= Entry(d).pid != 0;
    if (!dependentsRun && !s.stopAsked) Stop(n);
    break;
  }
}

int Manager::Run() {
  const std::string run = vlx::machine::RuntimeFolder();
  std::string why;
  // The lock is the owner's alone and a member's in its place is replaced,
  // so no member keeps the owner's manager from coming back.
  int lock = -1;
  switch (vlx::machine::TakeOwnerLock(run + "/scm.lock", LOCK_EX, std::chrono::milliseconds(0), &lock, &why)) {
    case vlx::machine::LockOutcome::kTaken:
      break;
    case vlx::machine::LockOutcome::kHeld:
      return 0;  // another manager serves this machine
    case vlx::machine::LockOutcome::kFailed:
      std::fprintf(stderr, "vlx-scm: %s\n", why.c_str());
      return 1;
  }
  const std::string sock = run + "/scm.sock";
  notifyPath_ = run + "/scm-notify.sock";
  listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Whatever stands at the names (a crashed manager's sockets, a member's
  // listening in their place) is replaced.
  if (::setsockopt(notify_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      !vlx::machine::ListenInPlace(notify_, notifyPath_, -1)) {
    std::perror("vlx-scm: notification socket");
    return 1;
  }
  if (!vlx::machine::ListenInPlace(listen_, sock, 16)) {
    std::perror("vlx-scm: request socket");
    return 1;
  }
  servicesFolder_ = PidFolder();
  Adopt();
  // A service marked for deletion by a client that ended before it closed
  // its handle, and that does not run: gone, as after a restart.
  for (const vlx::svc::ServiceConfig& c : AllConfigs()) {
    if (Entry(c.name).pid == 0 && vlx::svc::MarkedForDeletion(c.name)) {
      vlx::svc::DeleteServiceKey(c.name);
    }
  }
  for (;;) {
    std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {notify_, POLLIN, 0}};
    std::vector<Service*> watched;
    for (auto& [k, s] : services_) {
      if (s.pidfd >= 0) {
        fds.push_back({s.pidfd, POLLIN, 0});
        watched.push_back(&s);
      }
    }
    const size_t firstClient = fds.size();
    clients_.AppendPollFds(&fds);
    ::poll(fds.data(), fds.size(), 100);
    if (fds[0].revents & POLLIN) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      ucred peer{};
      if (c >= 0 && vlx::machine::PeerAllowed(c, &peer)) {
        clients_.Add(c, peer);
      } else if (c >= 0) {
        if (refusedUids_.insert(peer.uid).second) {
          std::fprintf(stderr, "vlx-scm: a client of user %u was refused\n", static_cast<unsigned>(peer.uid));
        }
        ::close(c);
      }
    }
    if (fds[1].revents & POLLIN) Notified();
    for (size_t i = 0; i < watched.size(); ++i) {
      if (fds[2 + i].revents & POLLIN) Ended(*watched[i]);
    }
    for (size_t i = firstClient; i < fds.size(); ++i) {
      clients_.Handle(fds[i], [this](const wire::Message& request, const ucred& peer) {
        return Answer(request, peer);
      });
    }
    Tick();
    if (!clients_.Empty()) lastClient_ = Clock::now();
    const bool idle = !AnyRunning() && Clock::now() - lastClient_ >= kIdle;
    if ((shuttingDown_ && !AnyRunning()) || idle) break;
  }
  ::unlink(sock.c_str());
  ::unlink(notifyPath_.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc > 1) return vlx::cli::BadUsage("vlx-scm", std::string("unknown argument ") + argv[1], kUsage);
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return Manager().Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vlx-scm: %s\n", e.what());
    return 1;
  }
}
