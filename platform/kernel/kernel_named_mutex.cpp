// Named mutexes, shared between the processes of one machine folder.
//
// In group mode the mutex's shared memory is one that members of the machine
// group may write (they wait on it too), so whatever it holds may be any
// bytes, and the memory may be cut short under our mapping. No lock state of
// a library lives there: a lock call on state others wrote (a pthread mutex
// of garbage) can crash or hang inside the library, and no check before the
// call can make it safe. The lock is kept by the kernel instead: an exclusive
// open-file-description record lock (F_OFD_SETLK) on the object's first
// byte, which nobody can write over, forge or release for another, and which
// the kernel drops when its holder's process ends. The shared block holds
// hints only, each read as any value it may hold:
//   magic     kMutexMagic (then 4 bytes kept 0);
//   holder    the thread id of the taker while the mutex is held, 0 after a
//             release: a taker that finds a thread id there knows the one
//             before ended holding it (WAIT_ABANDONED); a value no thread id
//             can have was written by someone else (reported, not believed);
//   releases  bumped after each release: waiting processes sleep on it
//             (futex) and look again at once, or after 10 ms when nobody
//             bumps it (an outside program that does not).
// Within this process, the owning thread and its recursion count are ours
// (the record lock belongs to the process, not to a thread).
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "kernel_guard.h"
#include "kernel_objects.h"
#include "kernel_shm.h"
#include "vlx/ownerlock.h"
#include "win/machine.h"

namespace vlx::kernel {

namespace {

constexpr uint32_t kMutexMagic = 0x324D4C56u;  // "VLM2"
// No thread id is above the kernel's limit for pid_max on 64-bit systems.
constexpr uint32_t kMaxThreadId = 4u * 1024 * 1024;
// How long a waiting process sleeps at most before it looks again.
constexpr auto kLongestSleep = std::chrono::milliseconds(10);

struct SharedMutexBlock {
  uint32_t magic;
  uint32_t reserved;
  uint32_t holder;
  uint32_t releases;
};

std::atomic_ref<uint32_t> Word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

timespec Timespec(std::chrono::nanoseconds d) {
  return {static_cast<time_t>(d.count() / 1000000000), static_cast<long>(d.count() % 1000000000)};
}

uint32_t ThisThreadId() { return static_cast<uint32_t>(::gettid()); }

// The process of a thread id a holder word names; 0 for a value no thread
// has, or a thread that has ended.
pid_t ProcessOfThread(uint32_t tid) {
  if (tid == 0 || tid > kMaxThreadId) return 0;
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
  }
  return 0;
}

enum class Lock { kTaken, kBusy, kFailed };

// The record lock on the object's first byte (l_type F_WRLCK or F_UNLCK).
Lock RecordLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return Lock::kTaken;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Lock::kBusy;
    SetLastError(ErrorFromErrno(errno));
    return Lock::kFailed;
  }
}

SharedMutexBlock* MapBlock(int fd, void* at = nullptr) {
  void* p = ::mmap(at, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED | (at ? MAP_FIXED : 0), fd, 0);
  if (p == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  return static_cast<SharedMutexBlock*>(p);
}

// The object is this user's (the machine folder owner's) and may be written.
bool OwnObject(const SharedObject& shm, struct stat* st) {
  return ::fstat(shm.Fd(), st) == 0 && st->st_uid == ::geteuid() && shm.Writable();
}

class SharedMutexObject final : public MutexBase {
 public:
  // block is guarded already when others may write it (MakeSharedMutex).
  SharedMutexObject(std::unique_ptr<SharedObject> shm, SharedMutexBlock* block)
      : shm_(std::move(shm)), block_(block), lockFd_(shm_->Fd()), lockPid_(::getpid()) {}
  ~SharedMutexObject() override {
    if (lockFd_ != shm_->Fd()) ::close(lockFd_);
    UnguardRange(block_);
    ::munmap(block_, sizeof(SharedMutexBlock));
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
    MendBlock();
    const int fd = LockFd();
    if (fd < 0) return Try::Failed;
    switch (RecordLock(fd, F_WRLCK)) {
      case Lock::kBusy: return Try::Busy;
      case Lock::kFailed: return Try::Failed;
      case Lock::kTaken: break;
    }
    const uint32_t before = Word(block_->holder).exchange(ThisThreadId());
    const bool abandoned = before != 0 && before <= kMaxThreadId;
    if (before > kMaxThreadId && !holderReported_) {
      holderReported_ = true;
      vlx::machine::ReportProblem("named mutex " + shm_->Name() +
                                  " was written over by another process; its lock is the kernel's and still holds");
    }
    owner_ = t;
    recursion_ = 1;
    t->owned.push_back(std::static_pointer_cast<MutexBase>(shared_from_this()));
    return abandoned ? Try::Abandoned : Try::Acquired;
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
    // An abandonment seen here is left for the next owner to be told.
    LetGo(!wasAbandoned);
  }

  std::optional<DWORD> BlockingWait(ThreadObject* t, const Deadline& deadline) override {
    int quickWakes = 0;
    for (;;) {
      uint32_t seen;
      {
        std::lock_guard lock(DispatchLock());
        // A thread of this process holds it: the local wait hears its release.
        if (owner_ && owner_ != t) return std::nullopt;
        seen = Word(block_->releases).load();  // before the try: a release after it wakes the sleep below
        switch (TryAcquirePolled(t)) {
          case Try::Acquired: return WAIT_OBJECT_0;
          case Try::Abandoned: return WAIT_ABANDONED_0;
          case Try::Failed: return WAIT_FAILED;
          case Try::Busy: break;
        }
      }
      const Clock::time_point now = Clock::now();
      if (deadline && now >= *deadline) return WAIT_TIMEOUT;
      auto sleep = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline ? std::min<Clock::duration>(kLongestSleep, *deadline - now) : kLongestSleep);
      if (quickWakes >= 2) {
        // The count changes under us without the mutex coming free (someone
        // bumps it on purpose): sleep a moment rather than spin.
        const timespec pause = Timespec(std::min<std::chrono::nanoseconds>(sleep, std::chrono::milliseconds(1)));
        ::nanosleep(&pause, nullptr);
        quickWakes = 0;
        continue;
      }
      const timespec ts = Timespec(sleep);
      if (Futex(&block_->releases, FUTEX_WAIT, seen, &ts) != 0 && errno == EAGAIN) {
        ++quickWakes;
      } else {
        quickWakes = 0;
      }
    }
  }

  void OwnerEnded(ThreadObject* t) override {
    if (owner_ != t) return;
    owner_ = nullptr;
    recursion_ = 0;
    LetGo(false);  // the holder word stays: the next owner, here or elsewhere, is told
    Signalled();
  }

  bool Release(ThreadObject* t, std::shared_ptr<MutexBase>* drop) override {
    if (owner_ != t) return false;
    if (--recursion_ == 0) {
      owner_ = nullptr;
      t->Disown(this, drop);
      LetGo(true);
      Signalled();  // waiters of this process look at once
    }
    return true;
  }

  // Who holds the mutex now, in words; "" when nobody does. Called without
  // DispatchLock (it reads /proc).
  std::string Holder() {
    {
      std::lock_guard lock(DispatchLock());
      if (owner_) return "thread " + std::to_string(owner_->tid) + " of this process";
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const int fd = LockFd();
    if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return {};
    // A process's own record lock (an outside program's F_SETLK) names it.
    if (fl.l_pid > 0) return vlx::machine::HolderText(fl.l_pid);
    // A lock of an open file description names nobody: the holder word says
    // who took it last, which the kernel's records confirm where we may read them.
    const pid_t marked = ProcessOfThread(Word(block_->holder).load());
    const vlx::machine::RecordLockHolder found = vlx::machine::FindRecordLockHolder(fd, marked);
    if (found.confirmed) return vlx::machine::HolderText(found.pid);
    if (found.pid > 0) return vlx::machine::HolderText(found.pid) + ", as its mark in the mutex says,";
    return "a process of another user (the kernel names none, and the mutex's mark names none that holds it)";
  }

  // Under DispatchLock: the creating thread owns the mutex it created locked.
  void AdoptInitialOwner(ThreadObject* t) {
    owner_ = t;
    recursion_ = 1;
    t->owned.push_back(std::static_pointer_cast<MutexBase>(shared_from_this()));
  }

 private:
  // Under DispatchLock: gives the record lock back and wakes waiting processes.
  void LetGo(bool released) {
    if (released) Word(block_->holder).store(0);
    RecordLock(lockFd_, F_UNLCK);
    Word(block_->releases).fetch_add(1);
    Futex(&block_->releases, FUTEX_WAKE, INT_MAX, nullptr);
  }

  // The descriptor that carries this process's record lock. A process forked
  // from the one that opened the object shares that descriptor's lock with
  // it, so it opens the object anew (the very same object) for a lock of its
  // own.
  int LockFd() {
    const pid_t me = ::getpid();
    if (me == lockPid_) return lockFd_;
    struct stat was {}, now {};
    const int fd = ::shm_open(shm_->Name().c_str(), O_RDWR, 0);
    if (fd < 0 || ::fstat(shm_->Fd(), &was) != 0 || ::fstat(fd, &now) != 0 || was.st_ino != now.st_ino ||
        was.st_dev != now.st_dev) {
      if (fd >= 0) ::close(fd);
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    if (lockFd_ != shm_->Fd()) ::close(lockFd_);
    lockFd_ = fd;
    lockPid_ = me;
    return fd;
  }

  // Under DispatchLock: a block another process cut short (a SIGBUS put zero
  // pages in place of a view past the end: kernel_guard.h). The lock does not
  // live there, so the mutex still excludes; the owner of the object restores
  // its size and maps it again so that every process shares the hints again.
  void MendBlock() {
    (void)Word(block_->magic).load();  // a touch: a view past the end is found now
    const bool lost = RangeLost(block_);
    struct stat st {};
    const bool own = OwnObject(*shm_, &st);
    const bool cut = st.st_size < static_cast<off_t>(sizeof(SharedMutexBlock));
    if (!lost && !cut) return;
    bool restored = false;
    if (own && (!cut || ::ftruncate(shm_->Fd(), sizeof(SharedMutexBlock)) == 0)) {
      if (lost) ClearLost(block_);  // before the mapping: a cut after it is seen next time
      restored = !lost || MapBlock(shm_->Fd(), block_) != nullptr;
      if (restored) Word(block_->magic).store(kMutexMagic);
    }
    if (!lostReported_) {
      lostReported_ = true;
      vlx::machine::ReportProblem("named mutex " + shm_->Name() + ": another process cut its shared memory short; " +
                                  (restored ? "its owner restored it"
                                            : "it still excludes, but this process may no longer see others' "
                                              "abandonment"));
    }
  }

  std::unique_ptr<SharedObject> shm_;
  SharedMutexBlock* block_;
  int lockFd_;
  pid_t lockPid_;
  ThreadObject* owner_ = nullptr;
  unsigned recursion_ = 0;
  bool lostReported_ = false;
  bool holderReported_ = false;
};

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
    // Locked before any other process can open it.
    if (initialOwner) {
      if (RecordLock(fd, F_WRLCK) != Lock::kTaken) {
        ::munmap(block, sizeof(SharedMutexBlock));
        block = nullptr;
        return false;
      }
      block->holder = ThisThreadId();
    }
    block->magic = kMutexMagic;
    return true;
  };
  bool created = false;
  // Whoever waits on the mutex writes it: in group mode members too (0660).
  std::unique_ptr<SharedObject> shm =
      SharedObject::Acquire(shmName, createIfAbsent ? SharedObject::Mode::CreateOrOpen : SharedObject::Mode::OpenOnly,
                            init, &created, SharedObject::GroupWrites::kYes);
  if (!shm) return nullptr;
  struct stat st {};
  const bool own = !created && OwnObject(*shm, &st);
  bool restored = false;
  if (!created) {
    // Cut short by another process: its owner makes it whole again, others
    // refuse it.
    if (shm->Size() < sizeof(SharedMutexBlock)) {
      if (!own || ::ftruncate(shm->Fd(), sizeof(SharedMutexBlock)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      restored = true;
      vlx::machine::ReportProblem("named mutex " + shmName +
                                  ": another process cut its shared memory short; its owner restored it");
    }
    block = MapBlock(shm->Fd());
    if (!block) return nullptr;
  }
  // Others lock it too, so they may write it: one that cuts it short must not
  // end this process. A view that cannot be guarded is not used.
  if (shm->OthersMayWrite() && !GuardRange(block, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE)) {
    ::munmap(block, sizeof(SharedMutexBlock));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!created && Word(block->magic).load() != kMutexMagic) {
    if (own) {
      Word(block->magic).store(kMutexMagic);
      if (!restored) {
        vlx::machine::ReportProblem("named mutex " + shmName +
                                    " was written over by another process; its owner marked it anew");
      }
    } else {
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

std::string VlxMutexHolder(HANDLE mutex) {
  auto shared = std::dynamic_pointer_cast<vlx::kernel::SharedMutexObject>(vlx::kernel::LookupHandle(mutex));
  return shared ? shared->Holder() : std::string();
}

