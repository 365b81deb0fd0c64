#include "vlx/ownerlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vlx/run_lock.h"
#include "win/machine.h"

namespace vlx::machine {

// The command-line tools' reading of /proc/locks, one for the whole tree.
pid_t FlockHolder(int fd) { return vlx::cli::FlockHolder(fd); }

std::string FlockHolderText(int fd) {
  const pid_t pid = FlockHolder(fd);
  if (pid <= 0) return "another process";
  std::string text = "process " + std::to_string(pid);
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) text += " (uid " + std::to_string(st.st_uid) + ")";
  return text;
}

int OpenOwnerLock(const std::string& path, std::string* why) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    std::string wrong;
    struct stat st {};
    if (fd < 0) {
      if (errno != ELOOP && errno != ENXIO && errno != EACCES && errno != EPERM) {
        *why = path + ": " + std::strerror(errno);
        return -1;
      }
      wrong = errno == ELOOP ? "is a link" : errno == ENXIO ? "is not a regular file" : "is another user's";
    } else if (::fstat(fd, &st) != 0) {
      wrong = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      wrong = "is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
      wrong = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if (st.st_nlink != 1) {
      wrong = "has " + std::to_string(st.st_nlink) + " names";
    } else {
      // Ours: nobody else opens it from now on (one of before may have been 0660).
      if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (fd >= 0) ::close(fd);
    if (attempt == 0 && ::unlink(path.c_str()) == 0) {
      ReportProblem(path + " " + wrong + "; replaced by a new lock file of its owner");
      continue;
    }
    *why = path + " " + wrong + "; only the machine folder's owner takes this lock";
    errno = EACCES;
    return -1;
  }
  *why = path + " keeps being replaced";
  errno = EACCES;
  return -1;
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
      *why = FlockHolderText(fd) + " held it for more than " + std::to_string(limit.count()) + " ms";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace vlx::machine
