// Named mutexes, shared between the processes of one machine folder: a robust,
// process-shared pthread mutex in a small POSIX shared-memory object. When its
// owning thread (or process) dies, the kernel marks the mutex, and the next
// locker receives EOWNERDEAD: that wait reports WAIT_ABANDONED and owns it.
//
// The pthread mutex belongs to the thread that locked it, so only the waiting
// thread can try it. A single, non-alertable wait blocks in the mutex itself;
// alertable waits and waits on several objects try it whenever another of their
// objects changes and otherwise every 1 to 10 ms.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "kernel_guard.h"
#include "kernel_objects.h"
#include "kernel_shm.h"
#include "win/machine.h"

namespace vlx::kernel {

namespace {

constexpr uint32_t kMutexMagic = 0x584D4C56u;  // "VLMX"

int InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  ::pthread_mutexattr_init(&attr);
  ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  const int rc = ::pthread_mutex_init(m, &attr);
  ::pthread_mutexattr_destroy(&attr);
  return rc;
}

struct SharedMutexBlock {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

class SharedMutexObject final : public MutexBase {
 public:
  // block is guarded already when others may write it (MakeSharedMutex).
  SharedMutexObject(std::unique_ptr<SharedObject> shm, SharedMutexBlock* block) : shm_(std::move(shm)), block_(block) {}
  ~SharedMutexObject() override {
    // A mutex still locked by an ended thread of this process stays mapped:
    // the kernel marks it owner-dead through that mapping when the thread is
    // gone (a few bytes, kept to the end of the process).
    if (!lockedByEndedThread_) {
      UnguardRange(block_);
      ::munmap(block_, sizeof(SharedMutexBlock));
    }
  }

  bool Polled() const override { return true; }
  bool Ready(const ThreadObject*) const override { return false; }
  bool Acquire(ThreadObject*) override { return false; }

  Try TryAcquirePolled(ThreadObject* t) override {
    if (owner_ == t) {
      ++recursion_;
      return Try::Acquired;
    }
    if (owner_) return Try::Busy;  // another thread of this process owns it
    return Took(t, ::pthread_mutex_trylock(&block_->mutex));
  }

  void UndoPolled(ThreadObject* t, bool wasAbandoned) override {
    if (owner_ != t) return;
    if (recursion_ > 1) {
      --recursion_;
      return;
    }
    std::shared_ptr<MutexBase> drop;  // the waiter still holds a reference: not the last one
    owner_ = nullptr;
    recursion_ = 0;
    t->Disown(this, &drop);
    ::pthread_mutex_unlock(&block_->mutex);
    // The abandonment was seen here and made consistent; the next owner in
    // this process is told instead.
    if (wasAbandoned) pendingAbandon_ = true;
  }

  std::optional<DWORD> BlockingWait(ThreadObject* t, const Deadline& deadline) override {
    {
      std::lock_guard lock(DispatchLock());
      if (owner_ == t) {
        ++recursion_;
        return WAIT_OBJECT_0;
      }
    }
    int rc;
    if (deadline) {
      auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
      timespec ts{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
      rc = ::pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &ts);
    } else {
      rc = ::pthread_mutex_lock(&block_->mutex);
    }
    std::lock_guard lock(DispatchLock());
    switch (Took(t, rc)) {
      case Try::Acquired: return WAIT_OBJECT_0;
      case Try::Abandoned: return WAIT_ABANDONED_0;
      case Try::Busy: return WAIT_TIMEOUT;
      case Try::Failed: break;
    }
    return WAIT_FAILED;
  }

  void OwnerEnded(ThreadObject* t) override {
    if (owner_ != t) return;
    // The pthread mutex stays locked: the kernel marks it owner-dead once the
    // thread is gone, so that every process, this one included, sees the
    // abandonment.
    owner_ = nullptr;
    recursion_ = 0;
    lockedByEndedThread_ = true;
    Signalled();
  }

  bool Release(ThreadObject* t, std::shared_ptr<MutexBase>* drop) override {
    if (owner_ != t) return false;
    if (--recursion_ == 0) {
      owner_ = nullptr;
      t->Disown(this, drop);
      ::pthread_mutex_unlock(&block_->mutex);
      Signalled();  // waiters of this process look at once
    }
    return true;
  }

  // Under DispatchLock: the creating thread owns the mutex it created locked.
  void AdoptInitialOwner(ThreadObject* t) {
    owner_ = t;
    recursion_ = 1;
    t->owned.push_back(std::static_pointer_cast<MutexBase>(shared_from_this()));
  }

 private:
  // Under DispatchLock: the bookkeeping after a lock attempt that returned rc.
  Try Took(ThreadObject* t, int rc) {
    if (RangeLost(block_) && !lostReported_) {
      lostReported_ = true;
      vlx::machine::ReportProblem("named mutex " + shm_->Name() +
                                  ": another process cut its shared memory short; it now serves this process only");
    }
    // A mutex the lock calls refuse was written over (others of the machine
    // group may write it): its owner makes it anew rather than fail every
    // wait from now on.
    if ((rc == EINVAL || rc == ENOTRECOVERABLE) && Repaired()) rc = ::pthread_mutex_trylock(&block_->mutex);
    bool abandoned = false;
    if (rc == EOWNERDEAD) {
      ::pthread_mutex_consistent(&block_->mutex);
      abandoned = true;
      rc = 0;
    }
    if (rc == EBUSY || rc == ETIMEDOUT) return Try::Busy;
    if (rc != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return Try::Failed;
    }
    lockedByEndedThread_ = false;  // whoever held it before is gone or released it
    owner_ = t;
    recursion_ = 1;
    t->owned.push_back(std::static_pointer_cast<MutexBase>(shared_from_this()));
    abandoned = abandoned || pendingAbandon_;
    pendingAbandon_ = false;
    return abandoned ? Try::Abandoned : Try::Acquired;
  }

  // The owner of the object re-initialises a damaged mutex (reported once).
  bool Repaired() {
    struct stat st {};
    if (!shm_->Writable() || ::fstat(shm_->Fd(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    if (InitMutex(&block_->mutex) != 0) return false;
    block_->magic = kMutexMagic;
    vlx::machine::ReportProblem("named mutex " + shm_->Name() +
                                " was written over by another process; its owner made it anew");
    return true;
  }

  std::unique_ptr<SharedObject> shm_;
  SharedMutexBlock* block_;
  ThreadObject* owner_ = nullptr;
  unsigned recursion_ = 0;
  bool pendingAbandon_ = false;
  bool lockedByEndedThread_ = false;
  bool lostReported_ = false;
};

SharedMutexBlock* MapBlock(int fd) {
  void* p = ::mmap(nullptr, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  return static_cast<SharedMutexBlock*>(p);
}

}  // namespace

std::shared_ptr<MutexBase> MakeSharedMutex(const std::wstring& name, bool createIfAbsent, bool initialOwner,
                                           bool* createdHere) {
  *createdHere = false;
  const std::string shmName = SharedObjectName(name, "%m");
  if (shmName.empty()) return nullptr;
  SharedMutexBlock* block = nullptr;
  auto init = [&](int fd) {
    if (::ftruncate(fd, sizeof(SharedMutexBlock)) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    block = MapBlock(fd);
    if (!block) return false;
    const int rc = InitMutex(&block->mutex);
    if (rc != 0) {
      ::munmap(block, sizeof(SharedMutexBlock));
      block = nullptr;
      SetLastError(ErrorFromErrno(rc));
      return false;
    }
    // Locked before any other process can open it.
    if (initialOwner) ::pthread_mutex_lock(&block->mutex);
    block->magic = kMutexMagic;
    return true;
  };
  bool created = false;
  // Whoever waits on the mutex writes it: in group mode members too (0660).
  std::unique_ptr<SharedObject> shm =
      SharedObject::Acquire(shmName, createIfAbsent ? SharedObject::Mode::CreateOrOpen : SharedObject::Mode::OpenOnly,
                            init, &created, SharedObject::GroupWrites::kYes);
  if (!shm) return nullptr;
  if (!created) {
    if (shm->Size() < sizeof(SharedMutexBlock)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    block = MapBlock(shm->Fd());
    if (!block) return nullptr;
  }
  // Readers of other users lock it too, so they may write it: one that cuts
  // it short must not end this process.
  if (shm->OthersMayWrite()) GuardRange(block, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE);
  if (!created) {
    if (block->magic != kMutexMagic) {
      UnguardRange(block);
      ::munmap(block, sizeof(SharedMutexBlock));
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  auto obj = std::make_shared<SharedMutexObject>(std::move(shm), block);
  if (created && initialOwner) {
    ThreadObject* me = CurrentThread();
    std::lock_guard lock(DispatchLock());
    obj->AdoptInitialOwner(me);
  }
  *createdHere = created;
  return obj;
}

}  // namespace vlx::kernel
