// What a vlx-live that did not end as it should (killed outright, crashed)
// left running: while a road runs, its children stand in a record in the
// machine's runtime folder. The next vlx-live ends what still runs of it
// before its own road starts, so that the channel the old client holds is
// free again (the host stops it when its client goes).
//
// The record is acted on, so it is believed only when nobody else could have
// written it or chosen what it names:
// - it is the owner's alone (0600 also in group mode), replaced whole by a
//   rename, and read back only as a regular file of this user that nobody
//   else may open (vlx::machine::OpenReadBack); anything else is refused and
//   reported;
// - it carries the boot it was written in: process ids of another boot name
//   other processes, so such a record is dropped;
// - a process it names is ended only when it still is what was recorded: the
//   same start time, this user's, running one of the road's own programs.
//   It is held by a pidfd while it is checked, so the signal reaches exactly
//   the process checked (where the kernel has pidfds).
// A child of the road is in the record before it runs (StartRecorded).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win/machine.h"

namespace vlxlive {

// A process's start time (clock ticks since boot), which tells it from a later
// one that got the same id; 0 when there is no such process (or only its zombie).
inline unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t nameEnd = stat.rfind(')');  // the name may hold spaces and parentheses
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string state, skipped;
  fields >> state;
  if (state == "Z") return 0;
  for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. itrealvalue
  unsigned long long start = 0;
  fields >> start;
  return start;
}

inline std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// This boot's id (the kernel's random boot id); "" when it cannot be read.
inline std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// The program a process runs, as the kernel names it (a program replaced on
// disk since it started still counts as the one at its path).
inline std::string ProcessProgram(pid_t pid) {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe.data(), exe.size() - 1);
  if (n <= 0) return {};
  exe.resize(static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  return exe;
}

// Whether the process runs as this user: its real and effective user both ours.
inline bool ProcessIsOurs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long real = 0, effective = 0;
    if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
      return real == ::geteuid() && effective == ::geteuid();
    }
  }
  return false;
}

// The road's own programs by their real paths (the record names nothing else).
inline std::vector<std::string> RealPaths(const std::vector<std::string>& programs) {
  std::vector<std::string> real;
  for (const std::string& p : programs) {
    if (char* r = ::realpath(p.c_str(), nullptr)) {
      real.emplace_back(r);
      ::free(r);
    }
  }
  return real;
}

struct RoadProcess {
  pid_t pid = 0;
  unsigned long long start = 0;
};

constexpr char kRecordHeading[] = "vlx-live road";

inline std::string RoadRecordText(const std::vector<RoadProcess>& road, const std::string& boot) {
  std::string text = std::string(kRecordHeading) + "\nboot " + boot + "\n";
  for (const RoadProcess& p : road) text += std::to_string(p.pid) + " " + std::to_string(p.start) + "\n";
  return text;
}

// Replaces the record with these processes (none: the record goes): a new
// file of this user's alone, written whole, then renamed over the record, so
// the record is at every moment the old one or the new one. False (with
// *why) when it could not be written.
inline bool RecordRoad(const std::string& path, const std::vector<RoadProcess>& road, std::string* why) {
  if (road.empty()) {
    ::unlink(path.c_str());
    return true;
  }
  const std::string text = RoadRecordText(road, BootId());
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A name nobody else can have taken first: anything standing there is passed over.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".new-%d-%08x", static_cast<int>(::getpid()), random());
    const std::string temporary = path + suffix;
    const int fd = vlx::machine::OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, why,
                                          vlx::machine::Writers::kOwnerAlone);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    const int err = written ? errno : EIO;
    ::unlink(temporary.c_str());
    // A folder planted in the record's place is moved aside, as the machine moves a member's run/ subfolder.
    if (written && (err == EISDIR || err == ENOTEMPTY || err == EEXIST)) {
      const std::string aside = path + ".refused-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
      if (::rename(path.c_str(), aside.c_str()) == 0) {
        vlx::machine::ReportProblem(path + " was a folder, not the road's record; moved to " + aside);
        continue;
      }
    }
    *why = path + ": " + std::strerror(err);
    errno = err;
    return false;
  }
  *why = path + ": no new name for its next version could be made";
  return false;
}

// What a record names, once it is believed: its processes, and what was said of it.
struct LeftRecord {
  std::vector<RoadProcess> road;
  std::vector<std::string> notes;  // why the record (or a line of it) was not acted on
};

inline LeftRecord ReadRoadRecord(const std::string& path) {
  LeftRecord record;
  std::string text, why;
  if (!vlx::machine::ReadBack(path, 0, &text, nullptr, &why, vlx::machine::Writers::kOwnerAlone, 64 * 1024)) {
    // The refusal itself was reported where it was made (what stands there, whose it is).
    if (!why.empty()) record.notes.push_back("the road record above was not read; what it names is left alone");
    return record;
  }
  std::istringstream in(text);
  std::string heading, bootWord, boot;
  std::getline(in, heading);
  in >> bootWord >> boot;
  if (heading != kRecordHeading || bootWord != "boot") {
    record.notes.push_back(path + " is not a road record of this vlx-live; what it names is left alone");
    return record;
  }
  if (boot != BootId()) {
    record.notes.push_back(path + " was written before the machine last started; what it names is not the road's");
    return record;
  }
  long pid = 0;
  unsigned long long start = 0;
  while (in >> pid >> start) {
    if (pid > 1 && start != 0) record.road.push_back({static_cast<pid_t>(pid), start});
  }
  return record;
}

// A process the record names that is still what was recorded, held by its
// pidfd (-1 where the kernel has none) from before it was checked.
struct Held {
  pid_t pid;
  unsigned long long start;
  int pidfd;
};

inline bool StillRunning(const Held& h) {
  if (h.pidfd >= 0) {
    pollfd p{h.pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;  // readable once it has ended
  }
  return ProcessStartTime(h.pid) == h.start;
}

inline void Signal(const Held& h, int sig) {
  if (h.pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, h.pidfd, sig, nullptr, 0);
  } else if (ProcessStartTime(h.pid) == h.start) {
    ::kill(h.pid, sig);
  }
}

// Ends what the record names that still runs and is the road's (SIGTERM;
// SIGKILL what is left after `patience`), waits for it to be gone and removes
// the record. `programs` are the road's own programs. Returns "name (pid N)"
// of each process it ended; *notes (may be null) what was not acted on.
inline std::vector<std::string> EndLeftRoad(const std::string& path, const std::vector<std::string>& programs,
                                            std::chrono::milliseconds patience,
                                            std::vector<std::string>* notes = nullptr) {
  const LeftRecord record = ReadRoadRecord(path);
  if (notes) notes->insert(notes->end(), record.notes.begin(), record.notes.end());
  const std::vector<std::string> ours = RealPaths(programs);
  std::vector<Held> held;
  std::vector<std::string> ended;
  for (const RoadProcess& p : record.road) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    if (pidfd < 0 && errno != ENOSYS) continue;  // gone
    const std::string program = ProcessProgram(p.pid);
    bool road = false;
    for (const std::string& o : ours) road = road || program == o;
    const Held h{p.pid, p.start, pidfd};
    if (ProcessStartTime(p.pid) != p.start || !ProcessIsOurs(p.pid) || !road || !StillRunning(h)) {
      if (pidfd >= 0) ::close(pidfd);
      continue;
    }
    ended.push_back(ProcessName(p.pid) + " (pid " + std::to_string(p.pid) + ")");
    Signal(h, SIGTERM);
    held.push_back(h);
  }
  auto running = [&] {
    for (const Held& h : held) {
      if (StillRunning(h)) return true;
    }
    return false;
  };
  for (int round = 0; round < 2 && running(); ++round) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (running() && std::chrono::steady_clock::now() < end) {
      std::vector<pollfd> fds;
      for (const Held& h : held) {
        if (h.pidfd >= 0) fds.push_back({h.pidfd, POLLIN, 0});
      }
      // Without pidfds the processes are looked at every 20 ms.
      if (fds.size() == held.size()) {
        ::poll(fds.data(), fds.size(), 20);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    for (const Held& h : held) {
      if (StillRunning(h)) Signal(h, SIGKILL);
    }
  }
  for (const Held& h : held) {
    if (h.pidfd >= 0) ::close(h.pidfd);
  }
  ::unlink(path.c_str());
  return ended;
}

// Starts `args` (an absolute program and its arguments) so that it is in the
// road's record before it runs: the child waits at a gate until `record`
// (given its pid and start time) has written it, and runs the program only
// then. When `record` fails, or this process dies first, the child ends
// without running anything, so no program of the road runs unrecorded.
// Returns the pid, or -1 (*why says why) when nothing runs. With
// `stderrFd` the program's standard error is that descriptor.
inline pid_t StartRecorded(const std::vector<std::string>& args, const std::function<bool(const RoadProcess&)>& record,
                           std::string* why, int stderrFd = -1) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int gate[2], failed[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    ::close(gate[0]);
    ::close(gate[1]);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here. The program starts with default
    // signals, none blocked, whatever this process set for itself.
    ::close(gate[1]);
    ::close(failed[0]);
    char go = 0;
    ssize_t n;
    while ((n = ::read(gate[0], &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) ::_exit(127);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (stderrFd >= 0) ::dup2(stderrFd, 2);
    ::execv(argv[0], argv.data());
    const int err = errno;
    (void)!::write(failed[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(gate[0]);
  ::close(failed[1]);
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    ::close(gate[1]);
    ::close(failed[0]);
    return -1;
  }
  const RoadProcess started{pid, ProcessStartTime(pid)};
  const bool recorded = started.start != 0 && record(started);
  const char go = 1;
  if (!recorded || ::write(gate[1], &go, 1) != 1) {
    if (!recorded && why->empty()) *why = "it could not be put in the road's record";
    ::close(gate[1]);
    ::close(failed[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  ::close(gate[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(failed[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(failed[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    *why = args[0] + ": " + std::strerror(err);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

}  // namespace vlxlive
