#include "kernel_shm.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "vlx/ownerlock.h"
#include "win/kernel.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::kernel {

namespace {

int FlockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// How long the machine's lock and an object's shared lock are waited for:
// their holders keep them for a create, an open or a last close only.
constexpr std::chrono::milliseconds kMachineLockWait{3000};
constexpr std::chrono::milliseconds kHolderLockWait{1000};

// The machine-wide lock that serialises create, open and last close of named
// shared objects: owner-only, waited for within a limit. A create or open
// needs it; a last close without it (machine folder gone) goes on
// unserialised rather than failing.
class MachineLock {
 public:
  explicit MachineLock(const std::string& path) {
    if (path.empty()) return;
    if (vlx::machine::TakeOwnerLock(path, LOCK_EX, kMachineLockWait, &fd_, &why_) != vlx::machine::LockOutcome::kTaken) {
      fd_ = -1;
    }
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  const std::string& Why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

// A member of the machine group takes no machine lock: it opens only what
// the owner made and never removes it.
bool Member() { return vlx::machine::GroupConfigured() && ::geteuid() != vlx::machine::FolderOwner(); }

// "" with the reason in *why when the machine's runtime folder cannot be used.
std::string LockPath(std::string* why) {
  try {
    return vlx::machine::RuntimeFolder() + "/shm.lock";
  } catch (const vlx::machine::UnsafeFolder& e) {
    *why = e.what();
    return {};
  }
}

// How a user finds and removes an object it cannot use.
std::string RemovalHint(const std::string& shmName) {
  return "; its owner (ls -l /dev/shm" + shmName + ") or root may remove it: rm /dev/shm" + shmName;
}

// Refuses an object that another user made or may reach.
bool Refused(int fd, const std::string& shmName) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return true;
  }
  std::string why = vlx::machine::CheckSharedObject(st);
  if (why.empty()) return false;
  vlx::machine::ReportProblem("shared object " + shmName + " exists and is not safe to use: " + why +
                              "; it is not used" + RemovalHint(shmName));
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

// The shared lock every holder keeps. A process that holds an exclusive lock
// on the object (it may be anyone who can open it) is waited for a moment
// only; then the object is used without it, reported.
void HoldShared(int fd, const std::string& shmName) {
  std::string why;
  if (!vlx::machine::LockWithin(fd, LOCK_SH, kHolderLockWait, &why)) {
    vlx::machine::ReportProblem("shared object " + shmName + ": " + why + "; used without its holder's lock");
  }
}

}  // namespace

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
    case ENOSPC:
    case EFBIG: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

std::string SharedObjectName(const std::wstring& name, const char* kindTag) {
  const std::string prefix = vlx::machine::ShmPrefix();
  std::string full = vlx::machine::ShmName(vlx::text::ToUtf8(name));
  // ShmName escapes '%' as "%25", so a '%' followed by a letter cannot occur in
  // an escaped name: kind tags such as "%m" keep the kinds' names apart.
  full.insert(prefix.size(), kindTag);
  if (full.size() - 1 > NAME_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  return full;
}

std::unique_ptr<SharedObject> SharedObject::Acquire(const std::string& shmName, Mode mode,
                                                    const std::function<bool(int fd)>& init, bool* created,
                                                    GroupWrites groupWrites) {
  *created = false;
  const bool member = Member();
  std::string lockPath;
  if (!member) {
    std::string why;
    lockPath = LockPath(&why);
    if (lockPath.empty()) {
      vlx::machine::ReportProblem(why);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  MachineLock machineLock(lockPath);
  if (!member && !machineLock.Held()) {
    vlx::machine::ReportProblem("shared object " + shmName + " is not used: " + machineLock.Why());
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  // Two rounds at most: a left-over object found in the first is removed and
  // the second creates afresh.
  for (int round = 0; round < 2; ++round) {
    if (mode == Mode::CreateOrOpen) {
      int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        FlockRetry(fd, LOCK_SH);
        if (!init(fd)) {
          DWORD err = GetLastError();
          ::shm_unlink(shmName.c_str());
          ::close(fd);
          SetLastError(err);
          return nullptr;
        }
        // Prepared while nobody else could open it; now its final mode, exactly
        // that whatever the umask, never world-accessible.
        vlx::machine::ApplyGroup(fd, groupWrites == GroupWrites::kYes ? vlx::machine::Writers::kShared
                                                                      : vlx::machine::Writers::kOwnerOnly);
        struct stat st {};
        ::fstat(fd, &st);
        *created = true;
        return std::unique_ptr<SharedObject>(new SharedObject(fd, shmName, lockPath,
                                                              static_cast<uint64_t>(st.st_size), true,
                                                              (st.st_mode & 022) != 0));
      }
      if (errno != EEXIST) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
      }
    }
    bool writable = true;
    int fd = ::shm_open(shmName.c_str(), O_RDWR, 0);
    if (fd < 0 && errno == EACCES) {
      // Ours to read only (the owner's object a member may not write).
      writable = false;
      fd = ::shm_open(shmName.c_str(), O_RDONLY, 0);
    }
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT && mode == Mode::CreateOrOpen) continue;  // removed meanwhile: create it
      if (err == EACCES) {
        // Someone this user may not reach holds the name: never ours.
        vlx::machine::ReportProblem("shared object " + shmName +
                                    " exists and this user may not open it (another user made it); it is not used" +
                                    RemovalHint(shmName));
      }
      SetLastError(ErrorFromErrno(err));
      return nullptr;
    }
    // Checked before anything else: another user's object is neither used
    // nor removed.
    if (Refused(fd, shmName)) {
      ::close(fd);
      return nullptr;
    }
    // Holders keep a shared lock; an exclusive one granted at once means no
    // process holds the object: it was left behind by a process that died.
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
      const bool removed = ::shm_unlink(shmName.c_str()) == 0;
      ::close(fd);
      if (mode == Mode::OpenOnly) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      if (!removed) {
        // The owner's, left behind: only the owner makes it anew.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      continue;
    }
    HoldShared(fd, shmName);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SetLastError(ErrorFromErrno(errno));
      ::close(fd);
      return nullptr;
    }
    const bool othersMayWrite = st.st_uid != ::geteuid() || (st.st_mode & 022) != 0;
    return std::unique_ptr<SharedObject>(new SharedObject(fd, shmName, lockPath, static_cast<uint64_t>(st.st_size),
                                                          writable, othersMayWrite));
  }
  SetLastError(ERROR_GEN_FAILURE);
  return nullptr;
}

SharedObject::~SharedObject() {
  MachineLock machineLock(lockPath_);
  // The last holder anywhere removes the name; the memory stays mapped in every
  // process that still has a view. A member's holders never remove the owner's.
  if ((machineLock.Held() || lockPath_.empty()) && FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0) {
    ::shm_unlink(name_.c_str());
  }
  ::close(fd_);
}

}  // namespace vlx::kernel
