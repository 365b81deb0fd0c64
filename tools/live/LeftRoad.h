// What a vlx-live that did not end as it should (killed outright, crashed)
// left running: while a road runs, its children's process ids and start times
// stand in a record in the machine's runtime folder. The next vlx-live ends
// what still runs of it before its own road starts, so that the channel the
// old client holds is free again (the host stops it when its client goes).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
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

// Replaces the record with these processes (none: the record goes).
inline void RecordRoad(const std::string& path, const std::vector<pid_t>& pids) {
  if (pids.empty()) {
    ::unlink(path.c_str());
    return;
  }
  std::string text;
  for (pid_t pid : pids) text += std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + "\n";
  std::string why;
  const int fd = vlx::machine::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, &why);
  if (fd < 0) return;  // only a later reclaim misses it
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // as above
  }
  ::close(fd);
}

// Ends what the record names that still runs (SIGTERM; SIGKILL what is left
// after `patience`), waits for it to be gone and removes the record. Returns
// "name (pid N)" of each process it ended.
inline std::vector<std::string> EndLeftRoad(const std::string& path, std::chrono::milliseconds patience) {
  struct Left {
    pid_t pid;
    unsigned long long start;
  };
  std::vector<Left> left;
  std::vector<std::string> ended;
  {
    std::ifstream in(path);
    long pid = 0;
    unsigned long long start = 0;
    while (in >> pid >> start) {
      if (pid > 1 && start != 0 && ProcessStartTime(static_cast<pid_t>(pid)) == start) {
        left.push_back({static_cast<pid_t>(pid), start});
        ended.push_back(ProcessName(static_cast<pid_t>(pid)) + " (pid " + std::to_string(pid) + ")");
        ::kill(static_cast<pid_t>(pid), SIGTERM);
      }
    }
  }
  auto running = [&] {
    for (const Left& l : left) {
      if (ProcessStartTime(l.pid) == l.start) return true;
    }
    return false;
  };
  for (int round = 0; round < 2 && running(); ++round) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const Left& l : left) {
      if (ProcessStartTime(l.pid) == l.start) ::kill(l.pid, SIGKILL);
    }
  }
  ::unlink(path.c_str());
  return ended;
}

}  // namespace vlxlive
