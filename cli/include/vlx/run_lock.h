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
#include <string_view>

namespace vlx::cli {

// The process holding an flock on the file or folder behind fd; 0 when it
// cannot be told (a holder in another pid namespace, no /proc).
inline pid_t FlockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) return 0;
  pid_t holder = 0;
  pid_t sameInode = 0;  // stacked file systems may show another device than stat does
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; waiters ("1: -> FLOCK ...") hold nothing.
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &devMajor, &devMinor, &inode) != 7 ||
        std::string_view(kind) != "FLOCK" || inode != st.st_ino) {
      continue;
    }
    if (devMajor == major(st.st_dev) && devMinor == minor(st.st_dev)) {
      holder = static_cast<pid_t>(pid);
    } else if (sameInode == 0) {
      sameInode = static_cast<pid_t>(pid);
    }
  }
  if (holder == 0) holder = sameInode;
  std::fclose(locks);
  return holder;
}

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
