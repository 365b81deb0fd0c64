// Threads: CreateThread/_beginthreadex over detached pthreads, thread objects
// that are signalled when the thread ends, exit codes, suspension at creation
// and best-effort priorities. Threads not created here (the main thread, a
// std::thread) get their thread object on first use, so that they too can wait,
// own mutexes and receive APCs.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "kernel_objects.h"

namespace vlx::kernel {

namespace {

// Asked once per thread (the window layer asks on every call); a forked
// child's thread, the only one there, asks again.
thread_local DWORD t_linuxTid = 0;

DWORD LinuxThreadId() {
  static const bool forgetInChild = ::pthread_atfork(nullptr, nullptr, [] { t_linuxTid = 0; }) == 0;
  (void)forgetInChild;
  if (!t_linuxTid) t_linuxTid = static_cast<DWORD>(::syscall(SYS_gettid));
  return t_linuxTid;
}

// The calling thread's object. The pointers are trivially destructible so
// that they stay readable while other thread-local destructors run; the
// reference is dropped by ThreadEndGuard.
thread_local ThreadObject* t_current = nullptr;
thread_local std::shared_ptr<ThreadObject>* t_reference = nullptr;
thread_local bool t_ended = false;

// Runs when the thread ends (after its start routine returned, after
// ExitThread, or at exit for the main thread): signals the thread object and
// abandons the mutexes it still owns.
struct ThreadEndGuard {
  bool armed = false;
  ~ThreadEndGuard() {
    if (!armed || !t_reference) return;
    std::shared_ptr<ThreadObject>* ref = t_reference;
    std::vector<std::shared_ptr<MutexBase>> owned;
    {
      std::lock_guard lock(DispatchLock());
      owned.swap((*ref)->owned);
      for (auto& m : owned) m->OwnerEnded(ref->get());
      (*ref)->MarkEnded();
    }
    owned.clear();
    t_ended = true;
    t_current = nullptr;
    t_reference = nullptr;
    delete ref;
  }
};
thread_local ThreadEndGuard t_endGuard;

void Bind(std::shared_ptr<ThreadObject> obj) {
  t_current = obj.get();
  t_reference = new std::shared_ptr<ThreadObject>(std::move(obj));
  // A thread whose end guard has already run (a wait made from a later
  // thread-local destructor) keeps its late object to the end of the process.
  if (!t_ended) t_endGuard.armed = true;
}

struct StartBlock {
  std::shared_ptr<ThreadObject> obj;
  LPTHREAD_START_ROUTINE start;
  void* param;
};

int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
  }
}

bool ValidPriority(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
  }
}

// Under DispatchLock, while the thread has not ended (so its tid is its own).
// Raising priority needs rights the process may lack: then nothing changes.
void ApplyPriority(const ThreadObject& t) {
  if (t.ended || t.tid == 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(t.tid), NiceFor(t.priority));
}

void* ThreadMain(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  ThreadObject* me = block->obj.get();
  Bind(block->obj);
  {
    std::unique_lock lock(DispatchLock());
    me->tid = LinuxThreadId();
    me->cv.notify_all();  // the creator waits for the id
    me->cv.wait(lock, [me] { return me->suspendCount == 0; });
    if (me->priority != THREAD_PRIORITY_NORMAL) ApplyPriority(*me);
  }
  LPTHREAD_START_ROUTINE start = block->start;
  void* param = block->param;
  block.reset();
  DWORD code = start(param);
  std::lock_guard lock(DispatchLock());
  me->pendingExitCode = code;
  return nullptr;
}

size_t StackSizeFor(SIZE_T requested, DWORD flags) {
  // The original platform takes the size as the stack's initial commit and
  // still reserves its default megabyte; a smaller stack here would overflow
  // where the original does not.
  constexpr size_t kDefaultReserve = 1u << 20;
  size_t size = requested;
  if (!(flags & STACK_SIZE_PARAM_IS_A_RESERVATION)) size = std::max(size, kDefaultReserve);
  size = std::max(size, static_cast<size_t>(PTHREAD_STACK_MIN));
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

ThreadObject* CurrentThread() {
  if (!t_current) {
    auto obj = std::make_shared<ThreadObject>();
    obj->tid = LinuxThreadId();
    obj->pendingExitCode = 0;
    Bind(std::move(obj));
  }
  return t_current;
}

std::shared_ptr<ThreadObject> CurrentThreadShared() {
  CurrentThread();
  return *t_reference;
}

std::shared_ptr<KObject> CurrentThreadObject() { return CurrentThreadShared(); }

void BindCurrentThread(std::shared_ptr<ThreadObject> obj) { Bind(std::move(obj)); }

void ThreadObject::MarkEnded() {
  ended = true;
  exitCode = pendingExitCode;
  apcs.clear();
  Signalled();
}

void ThreadObject::Disown(MutexBase* m, std::shared_ptr<MutexBase>* drop) {
  auto it = std::find_if(owned.begin(), owned.end(), [m](const auto& p) { return p.get() == m; });
  if (it == owned.end()) return;
  *drop = std::move(*it);
  owned.erase(it);
}

}  // namespace vlx::kernel

using namespace vlx::kernel;

static_assert(std::is_same_v<DWORD, unsigned>, "_beginthreadex start routines are thread start routines");

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* param, DWORD flags,
                    DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = std::make_shared<ThreadObject>();
  if (flags & CREATE_SUSPENDED) obj->suspendCount = 1;
  HANDLE h = InsertHandle(obj, 0x001FFFFFu);
  if (!h) return nullptr;

  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  // Detached: the thread object, not a join, reports the end.
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) ::pthread_attr_setstacksize(&attr, StackSizeFor(stackSize, flags));
  auto* block = new StartBlock{obj, start, param};
  pthread_t thread;
  int rc = ::pthread_create(&thread, &attr, ThreadMain, block);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    RemoveHandle(h);
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::unique_lock lock(DispatchLock());
    obj->cv.wait(lock, [&] { return obj->tid != 0; });
  }
  if (threadId) *threadId = obj->tid;
  SetLastError(ERROR_SUCCESS);
  return h;
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* param, unsigned flags,
                         unsigned* threadId) {
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, stackSize, start, param, flags, &id);
  if (!h) {
    errno = EAGAIN;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

void ExitThread(DWORD exitCode) {
  ThreadObject* me = CurrentThread();
  {
    std::lock_guard lock(DispatchLock());
    me->pendingExitCode = exitCode;
  }
  // Unwinds the thread's stack (destructors run); the end guard then
  // signals the thread object.
  ::pthread_exit(nullptr);
}

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

DWORD ResumeThread(HANDLE thread) {
  std::shared_ptr<ThreadObject> t = LookupAs<ThreadObject>(thread);
  if (!t) return static_cast<DWORD>(-1);
  std::lock_guard lock(DispatchLock());
  DWORD previous = t->suspendCount;
  if (previous > 0 && --t->suspendCount == 0) t->cv.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  std::shared_ptr<ThreadObject> t = LookupAs<ThreadObject>(thread);
  if (!t) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatchLock());
  *exitCode = t->ended ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::shared_ptr<ThreadObject> t = LookupAs<ThreadObject>(thread);
  if (!t) return FALSE;
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatchLock());
  t->priority = priority;
  ApplyPriority(*t);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  std::shared_ptr<ThreadObject> t = LookupAs<ThreadObject>(thread);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(DispatchLock());
  return t->priority;
}

HANDLE GetCurrentThread() { return PseudoThreadHandle(); }

DWORD GetCurrentThreadId() { return t_current ? t_current->tid : LinuxThreadId(); }

DWORD GetThreadId(HANDLE thread) {
  std::shared_ptr<ThreadObject> t = LookupAs<ThreadObject>(thread);
  return t ? t->tid : 0;
}
