// What /proc says of a process and of the session a service runs in: the
// manager names a service's processes by the session it made for it (a
// service's own session id is its main process's pid).
#pragma once

#include <sys/types.h>

#include <vector>

namespace vlx::svc {

struct ProcStat {
  char state = 0;                   // R, S, D, Z, ... (field 3)
  pid_t session = 0;                // field 6
  unsigned long long startTime = 0;  // clock ticks since boot (field 22)
};

// Fields of /proc/<pid>/stat; false when there is no such process.
bool ReadProcStat(pid_t pid, ProcStat* stat);

// The processes of session `sid` that have not ended (zombies left out).
std::vector<pid_t> SessionMembers(pid_t sid);

}  // namespace vlx::svc
