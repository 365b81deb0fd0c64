// Lock files of the machine folder's owner: every wait has a limit, and a lock
// still held then names the process holding it.
#include "vlx/ownerlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include "win/machine.h"

namespace vlx::machine {

pid_t FlockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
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
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &devMajor, &devMinor,
                    &inode) != 7 ||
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

std::string HolderText(pid_t holder) {
  if (holder <= 0) return "another process";
  const std::string proc = "/proc/" + std::to_string(holder);
  std::string text = "process " + std::to_string(holder);
  std::string detail;
  std::getline(std::ifstream(proc + "/comm"), detail);
  if (struct stat st {}; ::stat(proc.c_str(), &st) == 0) {
    detail += (detail.empty() ? "uid " : ", uid ") + std::to_string(st.st_uid);
  }
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

bool LockWithin(int fd, int op, std::chrono::milliseconds limit, std::string* why) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *why = std::strerror(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= until) {
      *why = HolderText(FlockHolder(fd)) + " held it for more than " + std::to_string(limit.count()) + " ms";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

LockOutcome TakeLockNow(int fd, pid_t* holder) {
  *holder = 0;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockOutcome::kFailed;
    *holder = FlockHolder(fd);
    return LockOutcome::kHeld;
  }
  return LockOutcome::kTaken;
}

LockOutcome TakeOwnerLock(const std::string& path, int op, std::chrono::milliseconds wait, int* fd, std::string* why,
                          pid_t* holder) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + wait;
  if (holder) *holder = 0;
  *fd = -1;
  // A name given to a new file meanwhile (the file replaced) is looked up again.
  for (int round = 0; round < 8; ++round) {
    const int f = OpenFile(path, O_RDWR | O_CREAT | O_CLOEXEC, why, Writers::kOwnerAlone);
    if (f < 0) return LockOutcome::kFailed;
    auto pause = std::chrono::milliseconds(2);
    while (::flock(f, op | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK || Clock::now() >= until) {
        const pid_t who = err == EWOULDBLOCK ? FlockHolder(f) : 0;
        ::close(f);
        if (err != EWOULDBLOCK) {
          *why = path + ": " + std::strerror(err);
          errno = err;
          return LockOutcome::kFailed;
        }
        if (holder) *holder = who;
        *why = path + " is held by " + HolderText(who);
        if (wait.count() > 0) *why += " for more than " + std::to_string(wait.count()) + " ms";
        errno = EWOULDBLOCK;
        return LockOutcome::kHeld;
      }
      std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    struct stat held {}, named {};
    if (::fstat(f, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      *fd = f;
      return LockOutcome::kTaken;
    }
    ::close(f);
  }
  *why = path + " keeps being replaced";
  errno = EAGAIN;
  return LockOutcome::kFailed;
}

}  // namespace vlx::machine
