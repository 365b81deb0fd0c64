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
// shared objects. Without its file (machine folder gone) the work goes on
// unserialised rather than failing a close.
class MachineLock {
 public:
  explicit MachineLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, vlx::machine::SharedMode());
    if (fd_ >= 0) FlockRetry(fd_, LOCK_EX);
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string LockPath() { return vlx::machine::RuntimeFolder() + "/shm.lock"; }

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
  const std::string lockPath = LockPath();
  MachineLock machineLock(lockPath);
  const mode_t sharedMode = vlx::machine::SharedMode();

  // Two rounds at most: a left-over object found in the first is removed and
  // the second creates afresh.
  for (int round = 0; round < 2; ++round) {
    if (mode == Mode::CreateOrOpen) {
      int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, sharedMode);
      if (fd >= 0) {
        // Exactly the shared mode whatever the umask; never world-accessible.
        ::fchmod(fd, sharedMode);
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
      if (errno == ENOENT && mode == Mode::CreateOrOpen) continue;  // removed meanwhile: create it
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    // Holders keep a shared lock; an exclusive one granted at once means no
    // process holds the object: it was left behind by a process that died.
    if (machineLock.Held() && FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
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
