// Internal: named POSIX shared-memory objects with the lifetime of named
// kernel objects.
//
// On the original platform a named object exists while any process holds a
// handle to it; when the last handle anywhere closes, the name is gone. Shared
// memory names persist until unlinked, so every process that holds a
// SharedObject also holds a shared flock() on it, and the holder that lets go
// unlinks the name when no other process holds such a lock. The kernel drops
// the locks of a process that dies, so an object left behind by a crashed
// process is found with no holder: the next create replaces it (fresh and
// zero-filled) and the next open reports it absent. Create, open and the last
// close of every named object of one machine folder are serialised by an
// exclusive flock() on "<machine>/run/shm.lock", which makes these checks
// race-free across processes.
//
// In group mode the machine folder's owner alone creates objects that others
// use and takes run/shm.lock (0600: nobody else may open it, so nobody else
// holds it). A member only opens what the owner made, without that lock: it
// never removes the owner's objects (/dev/shm is sticky) and its objects are
// never the owner's. Objects are 0640 (members read) unless their creator
// asks that the group may write (GroupWrites::kYes, 0660).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win/types.h"

namespace vlx::kernel {

class SharedObject {
 public:
  enum class Mode { CreateOrOpen, OpenOnly };
  enum class GroupWrites { kNo, kYes };

  // Creates (O_EXCL; 0600, in group mode 0640 or with kYes 0660 of the
  // machine group) or opens the shared-memory object shmName. init(fd)
  // prepares a newly created, empty object (size, contents) while no other
  // process can open it yet; it returns false with the last error set to undo
  // the creation. An object this user may only read is opened read-only
  // (Writable() false). Returns nullptr with the last error set on failure
  // (ERROR_FILE_NOT_FOUND when OpenOnly finds nothing).
  static std::unique_ptr<SharedObject> Acquire(const std::string& shmName, Mode mode,
                                               const std::function<bool(int fd)>& init, bool* created,
                                               GroupWrites groupWrites = GroupWrites::kNo);
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  int Fd() const { return fd_; }
  uint64_t Size() const { return size_; }
  const std::string& Name() const { return name_; }
  bool Writable() const { return writable_; }
  // Another user may write (and so truncate) the object: views of it are
  // guarded (kernel_guard.h).
  bool OthersMayWrite() const { return othersMayWrite_; }

 private:
  SharedObject(int fd, std::string name, std::string lockPath, uint64_t size, bool writable, bool othersMayWrite)
      : fd_(fd), name_(std::move(name)), lockPath_(std::move(lockPath)), size_(size), writable_(writable),
        othersMayWrite_(othersMayWrite) {}
  int fd_;
  std::string name_;
  std::string lockPath_;
  uint64_t size_;
  bool writable_;
  bool othersMayWrite_;
};

// The POSIX shared-memory name of a named object: machine::ShmName of the
// UTF-8 name, with a kind tag ("" for file mappings) placed after the
// machine's prefix. Returns "" with ERROR_FILENAME_EXCED_RANGE when the name
// is too long for the system.
std::string SharedObjectName(const std::wstring& name, const char* kindTag);

// Win32 error for an errno of the shared-memory calls.
DWORD ErrorFromErrno(int err);

}  // namespace vlx::kernel
