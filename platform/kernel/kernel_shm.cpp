#include "kernel_shm.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// The machine-wide lock that serialises create, open and last close of named
// shared objects. A create or open needs it; a last close without it (machine
// folder gone) goes on unserialised rather than failing.
class MachineLock {
 public:
  explicit MachineLock(const std::string& path) {
    if (path.empty()) return;
    fd_ = vlx::machine::OpenFile(path, O_RDWR | O_CREAT, &why_);
    if (fd_ >= 0) FlockRetry(fd_, LOCK_EX);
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

// "" with the reason in *why when the machine's runtime folder cannot be used.
std::string LockPath(std::string* why) {
  try {
    return vlx::machine::RuntimeFolder() + "/shm.lock";
  } catch (const vlx::machine::UnsafeFolder& e) {
    *why = e.what();
    return {};
  }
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
                              "; it is not used");
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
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
                                                    const std::function<bool(int fd)>& init, bool* created) {
  *created = false;
  std::string why;
  const std::string lockPath = LockPath(&why);
  MachineLock machineLock(lockPath);
  if (!machineLock.Held()) {
    vlx::machine::ReportProblem(why.empty() ? machineLock.Why() : why);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  // Two rounds at most: a left-over object found in the first is removed and
  // the second creates afresh.
  for (int round = 0; round < 2; ++round) {
    if (mode == Mode::CreateOrOpen) {
      int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        // Exactly the shared mode whatever the umask; never world-accessible.
        vlx::machine::ApplyGroup(fd);
        FlockRetry(fd, LOCK_SH);
        if (!init(fd)) {
          DWORD err = GetLastError();
          ::shm_unlink(shmName.c_str());
          ::close(fd);
          SetLastError(err);
          return nullptr;
        }
        struct stat st {};
        ::fstat(fd, &st);
        *created = true;
        return std::unique_ptr<SharedObject>(
            new SharedObject(fd, shmName, lockPath, static_cast<uint64_t>(st.st_size)));
      }
      if (errno != EEXIST) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
      }
    }
    int fd = ::shm_open(shmName.c_str(), O_RDWR, 0);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT && mode == Mode::CreateOrOpen) continue;  // removed meanwhile: create it
      if (err == EACCES) {
        // Someone this user may not reach holds the name: never ours.
        vlx::machine::ReportProblem("shared object " + shmName +
                                    " exists and this user may not open it (another user made it); it is not used");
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
      ::shm_unlink(shmName.c_str());
      ::close(fd);
      if (mode == Mode::OpenOnly) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      continue;
    }
    FlockRetry(fd, LOCK_SH);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SetLastError(ErrorFromErrno(errno));
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<SharedObject>(new SharedObject(fd, shmName, lockPath, static_cast<uint64_t>(st.st_size)));
  }
  SetLastError(ERROR_GEN_FAILURE);
  return nullptr;
}

SharedObject::~SharedObject() {
  MachineLock machineLock(lockPath_);
  // The last holder anywhere removes the name; the memory stays mapped in every
  // process that still has a view.
  if (machineLock.Held() && FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(name_.c_str());
  ::close(fd_);
}

}  // namespace vlx::kernel
