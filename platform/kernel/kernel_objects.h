// Internal: the waitable kernel objects and the one waiting discipline they
// share.
//
// One process-wide dispatcher lock guards the state of every waitable object,
// every pending wait and every thread's APC queue. A waiting thread describes
// its wait in a WaitBlock queued on each object it waits for. Whoever makes an
// object signalled (SetEvent, ReleaseSemaphore, ReleaseMutex, a thread's end)
// completes the queued waits that have become satisfiable, in arrival order,
// taking what each consumes and waking its thread. Because all of this happens
// under the one lock, a wait-all takes one count of every object at once or
// nothing, and a wait-any consumes only the lowest signalled object.
//
// Named mutexes keep their state in shared memory, where other processes change
// it without this lock: they are "polled" objects that only the waiting thread
// itself can try (a robust pthread mutex belongs to the thread that locks it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handles.h"
#include "win/kernel.h"

namespace vlx::kernel {

class ThreadObject;
class Waitable;
class MutexBase;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no time-out

std::mutex& DispatchLock();

// Deadline of a wait of ms milliseconds starting now (INFINITE: none).
Deadline DeadlineAfter(DWORD ms);

// One thread's pending wait. Lives on the waiting thread's stack.
struct WaitBlock {
  ThreadObject* thread = nullptr;
  Waitable* objects[MAXIMUM_WAIT_OBJECTS] = {};
  DWORD count = 0;
  bool waitAll = false;
  bool polled = false;  // contains an object only the waiting thread can try
  bool done = false;    // completed by a signaller; result holds the outcome
  DWORD result = WAIT_TIMEOUT;
};

// Base of every object a wait can name. Everything below runs under
// DispatchLock().
class Waitable : public KObject {
 public:
  // True when a wait by thread t would be satisfied now.
  virtual bool Ready(const ThreadObject* t) const = 0;
  // Takes what a satisfied wait consumes (called only after Ready(t)).
  // Returns true when the wait must report the object abandoned.
  virtual bool Acquire(ThreadObject* t) = 0;

  // Polled objects (state outside this process) are tried by the waiting
  // thread only, through TryAcquirePolled/UndoPolled; Ready/Acquire are unused.
  virtual bool Polled() const { return false; }
  enum class Try { Busy, Acquired, Abandoned, Failed };
  virtual Try TryAcquirePolled(ThreadObject* t) { return Try::Failed; }
  // Gives back an acquisition of TryAcquirePolled (a wait-all that could not
  // take everything).
  virtual void UndoPolled(ThreadObject* t, bool wasAbandoned) {}
  // A single, non-alertable wait on a polled object may block in the object's
  // own primitive instead of polling. Called without DispatchLock.
  virtual std::optional<DWORD> BlockingWait(ThreadObject* t, const Deadline& deadline) { return std::nullopt; }

  // The waits queued on this object, in arrival order.
  std::vector<WaitBlock*> waiters;

 protected:
  // Call after the object may have become signalled: completes the waits that
  // can now be satisfied and wakes waiters that must look for themselves.
  void Signalled();
};

// Completes a queued wait with result r (removes it from every object's queue
// and wakes its thread).
void CompleteWait(WaitBlock& b, DWORD r);

class EventObject final : public Waitable {
 public:
  EventObject(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}
  bool Ready(const ThreadObject*) const override { return state_; }
  bool Acquire(ThreadObject*) override {
    if (!manual_) state_ = false;
    return false;
  }
  void Set() {
    state_ = true;
    Signalled();
  }
  void Reset() { state_ = false; }
  // Releases the waits that the set state satisfies right now (one for an
  // auto-reset event), then resets.
  void Pulse() {
    state_ = true;
    Signalled();
    state_ = false;
  }

 private:
  const bool manual_;
  bool state_;
};

class SemaphoreObject final : public Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), max_(maximum) {}
  bool Ready(const ThreadObject*) const override { return count_ > 0; }
  bool Acquire(ThreadObject*) override {
    --count_;
    return false;
  }
  // Fails (count unchanged) when the maximum would be passed.
  bool Release(LONG n, LONG* previous) {
    if (static_cast<int64_t>(count_) + n > max_) return false;
    if (previous) *previous = count_;
    count_ += n;
    Signalled();
    return true;
  }

 private:
  LONG count_;
  const LONG max_;
};

// Mutex ownership common to process-local and named mutexes.
class MutexBase : public Waitable {
 public:
  // The owning thread has ended without releasing.
  virtual void OwnerEnded(ThreadObject* t) = 0;
  // Releases one level of ownership held by t; false (ERROR_NOT_OWNER) when t
  // does not own the mutex. When the last level goes, the mutex's reference in
  // t's owned list is moved to *drop so the caller drops it outside the lock.
  virtual bool Release(ThreadObject* t, std::shared_ptr<MutexBase>* drop) = 0;
};

class MutexObject final : public MutexBase {
 public:
  bool Ready(const ThreadObject* t) const override { return owner_ == nullptr || owner_ == t; }
  bool Acquire(ThreadObject* t) override;
  void OwnerEnded(ThreadObject* t) override;
  bool Release(ThreadObject* t, std::shared_ptr<MutexBase>* drop) override;

 private:
  ThreadObject* owner_ = nullptr;
  unsigned recursion_ = 0;
  bool abandoned_ = false;
};

// A kernel thread object: the thread's handle target, its APC queue and the
// condition variable it waits on.
class ThreadObject final : public Waitable {
 public:
  bool Ready(const ThreadObject*) const override { return ended; }
  bool Acquire(ThreadObject*) override { return false; }

  // Set once the thread runs (its Linux thread id); fixed afterwards.
  DWORD tid = 0;
  // Under DispatchLock:
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD pendingExitCode = 0;  // becomes exitCode when the thread ends
  DWORD suspendCount = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs;
  std::vector<std::shared_ptr<MutexBase>> owned;
  std::condition_variable cv;  // the thread waits here (and its creator, for tid)

  // Ends the object: signalled, owned mutexes abandoned, APCs dropped.
  void MarkEnded();
  // Moves t's owned-list entry for m into *drop.
  void Disown(MutexBase* m, std::shared_ptr<MutexBase>* drop);
};

// The calling thread's object, registered on first use; valid until the
// thread ends.
ThreadObject* CurrentThread();
std::shared_ptr<ThreadObject> CurrentThreadShared();
// Makes obj the calling thread's object (threads started by CreateThread).
void BindCurrentThread(std::shared_ptr<ThreadObject> obj);

// ---- The process's named objects --------------------------------------------
// One name table per process for every named kernel object (events,
// semaphores, mutexes, file mappings), so that two creates or opens of one name
// in this process reach one object.

// Strips the namespace prefixes "Global\" and "Local\" (one session per machine).
std::wstring NormalizeObjectName(const wchar_t* name);

// Under the name table's lock: the live object of that name, or the result of
// make() recorded under it (make may return nullptr with the last error set).
// *existed tells whether the object was already alive in this process.
std::shared_ptr<KObject> FindOrMakeNamed(const std::wstring& name,
                                         const std::function<std::shared_ptr<KObject>()>& make, bool* existed);

// Creates or opens a named shared-memory mutex (kernel_named_mutex.cpp).
// *createdHere is true when this call created the system object.
std::shared_ptr<MutexBase> MakeSharedMutex(const std::wstring& name, bool createIfAbsent, bool initialOwner,
                                           bool* createdHere);

// Converts narrow (UTF-8) names of the ...A entry points.
std::wstring WideName(const char* name);

}  // namespace vlx::kernel
