#pragma once
// One run of a program at a time on a folder: an exclusive flock that lasts
// as long as the process (a killed run's lock goes with it, so the next run
// takes it over). The refusal names the holder's process id, which the kernel
// keeps in /proc/locks: nothing has to be written beside the lock, so a
// folder (a clip's) can be locked as it stands.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "vlx/ownerlock.h"

namespace vlx::cli {

// The process holding an flock on the file or folder behind fd (0 when it
// cannot be told): the platform's reading of /proc/locks.
using vlx::machine::FlockHolder;

enum class RunLockOutcome { kTaken, kHeld, kFailed };

// Takes an exclusive flock on fd without waiting. kHeld when another process
// holds it (*holder its pid, or 0 when unknown); kFailed with errno set
// otherwise. On kTaken keep fd open (and out of children: O_CLOEXEC) for as
// long as the run lasts.
inline RunLockOutcome TakeRunLock(int fd, pid_t* holder) {
  *holder = 0;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return RunLockOutcome::kFailed;
    *holder = FlockHolder(fd);
    return RunLockOutcome::kHeld;
  }
  return RunLockOutcome::kTaken;
}

// "process 1234" or, when the holder cannot be told, "another process".
inline std::string HolderText(pid_t holder) {
  return holder > 0 ? "process " + std::to_string(holder) : std::string("another process");
}

}  // namespace vlx::cli
