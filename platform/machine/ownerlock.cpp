// Lock files of the machine folder's owner: every wait has a limit, and a lock
// still held then names the process holding it.
#include "vlx/ownerlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "win/machine.h"

namespace vlx::machine {

namespace {

// One lock as /proc/locks and /proc/<pid>/fdinfo/<fd> show it:
// "1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; waiters ("1: -> FLOCK ...")
// hold nothing and do not parse.
struct LockLine {
  char kind[16];
  char access[16];
  long pid;
  unsigned devMajor, devMinor;
  unsigned long inode;
};

bool ParseLockLine(const char* line, LockLine* l) {
  char mode[16];
  return std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", l->kind, mode, l->access, &l->pid, &l->devMajor,
                     &l->devMinor, &l->inode) == 7;
}

// 2 when the line is a lock of that kind on the file st describes, 1 when on
// a file of the same inode number whose device reads otherwise (stacked file
// systems may show another device than stat does), 0 otherwise.
int LockMatch(const LockLine& l, const struct stat& st, std::string_view kind) {
  if (std::string_view(l.kind) != kind || l.inode != st.st_ino) return 0;
  return l.devMajor == major(st.st_dev) && l.devMinor == minor(st.st_dev) ? 2 : 1;
}

// Whether process pid holds a write lock of an open file description on the
// file st describes, by its descriptors' records; nullopt when this user may
// not look at them.
std::optional<bool> HoldsRecordLock(pid_t pid, const struct stat& st) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return std::nullopt;
  bool held = false;
  while (!held) {
    const dirent* e = ::readdir(fds);
    if (e == nullptr) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    FILE* info = std::fopen((folder + "/" + e->d_name).c_str(), "re");
    if (info == nullptr) continue;
    char line[256];
    while (!held && std::fgets(line, sizeof line, info) != nullptr) {
      LockLine l{};
      held = std::strncmp(line, "lock:", 5) == 0 && ParseLockLine(line + 5, &l) &&
             std::string_view(l.access) == "WRITE" && LockMatch(l, st, "OFDLCK") == 2;
    }
    std::fclose(info);
  }
  ::closedir(fds);
  return held;
}

}  // namespace

pid_t FlockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  pid_t holder = 0;
  pid_t sameInode = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    LockLine l{};
    if (!ParseLockLine(line, &l)) continue;
    switch (LockMatch(l, st, "FLOCK")) {
      case 2: holder = static_cast<pid_t>(l.pid); break;
      case 1: if (sameInode == 0) sameInode = static_cast<pid_t>(l.pid); break;
      default: break;
    }
  }
  if (holder == 0) holder = sameInode;
  std::fclose(locks);
  return holder;
}

RecordLockHolder FindRecordLockHolder(int fd, pid_t likely) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  bool likelyUnseen = false;
  if (likely > 0) {
    const std::optional<bool> held = HoldsRecordLock(likely, st);
    if (held.value_or(false)) return {likely, true};
    likelyUnseen = !held.has_value();
  }
  if (DIR* proc = ::opendir("/proc")) {
    pid_t found = 0;
    while (found == 0) {
      const dirent* e = ::readdir(proc);
      if (e == nullptr) break;
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || pid <= 0 || pid == likely) continue;
      if (HoldsRecordLock(static_cast<pid_t>(pid), st).value_or(false)) found = static_cast<pid_t>(pid);
    }
    ::closedir(proc);
    if (found != 0) return {found, true};
  }
  // Only the process's own word for it, where its descriptors are not ours to see.
  return likelyUnseen ? RecordLockHolder{likely, false} : RecordLockHolder{};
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
