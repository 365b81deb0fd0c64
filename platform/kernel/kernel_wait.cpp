// The waiting discipline: WaitForSingleObject(Ex), WaitForMultipleObjects(Ex),
// SignalObjectAndWait, Sleep/SleepEx and user APCs.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "kernel_objects.h"

namespace vlx::kernel {

namespace {

// Polled objects (named mutexes) inside alertable or multi-object waits are
// tried again after these intervals, growing while the wait goes on.
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(10);

void Enqueue(WaitBlock& b) {
  for (DWORD i = 0; i < b.count; ++i) {
    Waitable* o = b.objects[i];
    // A wait-any may name one object twice; queue the block once per object.
    if (std::find(b.objects, b.objects + i, o) == b.objects + i) o->waiters.push_back(&b);
  }
}

void Dequeue(WaitBlock& b) {
  for (DWORD i = 0; i < b.count; ++i) {
    auto& w = b.objects[i]->waiters;
    w.erase(std::remove(w.begin(), w.end(), &b), w.end());
  }
}

// Tries to satisfy a wait now. byWaiter: running on the waiting thread, which
// alone may try polled objects. Returns WAIT_TIMEOUT when the wait cannot be
// satisfied now (or only the waiter can tell).
DWORD TrySatisfy(WaitBlock& b, bool byWaiter) {
  ThreadObject* t = b.thread;
  if (!b.waitAll) {
    for (DWORD i = 0; i < b.count; ++i) {
      Waitable* o = b.objects[i];
      if (o->Polled()) {
        // The lowest signalled index wins: a signaller cannot look past an
        // object whose state it cannot see.
        if (!byWaiter) return WAIT_TIMEOUT;
        switch (o->TryAcquirePolled(t)) {
          case Waitable::Try::Acquired: return WAIT_OBJECT_0 + i;
          case Waitable::Try::Abandoned: return WAIT_ABANDONED_0 + i;
          case Waitable::Try::Failed: return WAIT_FAILED;
          case Waitable::Try::Busy: break;
        }
      } else if (o->Ready(t)) {
        return (o->Acquire(t) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      }
    }
    return WAIT_TIMEOUT;
  }

  // Wait-all: everything or nothing.
  for (DWORD i = 0; i < b.count; ++i) {
    if (!b.objects[i]->Polled() && !b.objects[i]->Ready(t)) return WAIT_TIMEOUT;
  }
  DWORD abandonedIndex = MAXIMUM_WAIT_OBJECTS;
  if (b.polled) {
    if (!byWaiter) return WAIT_TIMEOUT;
    bool taken[MAXIMUM_WAIT_OBJECTS] = {};
    bool abandoned[MAXIMUM_WAIT_OBJECTS] = {};
    for (DWORD i = 0; i < b.count; ++i) {
      if (!b.objects[i]->Polled()) continue;
      Waitable::Try r = b.objects[i]->TryAcquirePolled(t);
      if (r == Waitable::Try::Acquired || r == Waitable::Try::Abandoned) {
        taken[i] = true;
        abandoned[i] = r == Waitable::Try::Abandoned;
        continue;
      }
      for (DWORD j = 0; j < i; ++j) {
        if (taken[j]) b.objects[j]->UndoPolled(t, abandoned[j]);
      }
      return r == Waitable::Try::Failed ? WAIT_FAILED : WAIT_TIMEOUT;
    }
    for (DWORD i = 0; i < b.count; ++i) {
      if (abandoned[i]) abandonedIndex = std::min(abandonedIndex, i);
    }
  }
  for (DWORD i = 0; i < b.count; ++i) {
    if (!b.objects[i]->Polled() && b.objects[i]->Acquire(t)) abandonedIndex = std::min(abandonedIndex, i);
  }
  return abandonedIndex < MAXIMUM_WAIT_OBJECTS ? WAIT_ABANDONED_0 + abandonedIndex : WAIT_OBJECT_0;
}

// Runs every queued APC of the calling thread, in order, outside the lock.
DWORD RunApcs(std::unique_lock<std::mutex>& lock, ThreadObject* me) {
  while (!me->apcs.empty()) {
    auto [func, param] = me->apcs.front();
    me->apcs.pop_front();
    lock.unlock();
    func(param);
    lock.lock();
  }
  return WAIT_IO_COMPLETION;
}

// The wait loop, entered with the lock held. A satisfiable wait always wins
// over a pending APC.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, WaitBlock& b, const Deadline& deadline, bool alertable) {
  ThreadObject* me = b.thread;
  bool queued = false;
  auto poll = kFirstPoll;
  for (;;) {
    if (b.done) return b.result;  // a signaller completed and dequeued it
    DWORD r = TrySatisfy(b, true);
    if (r != WAIT_TIMEOUT) {
      if (queued) Dequeue(b);
      return r;  // WAIT_FAILED: the object set the last error
    }
    if (alertable && !me->apcs.empty()) {
      if (queued) Dequeue(b);
      return RunApcs(lock, me);
    }
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) {
      if (queued) Dequeue(b);
      return WAIT_TIMEOUT;
    }
    if (!queued) {
      Enqueue(b);
      queued = true;
    }
    if (b.polled) {
      Clock::time_point until = now + poll;
      if (deadline) until = std::min(until, *deadline);
      me->cv.wait_until(lock, until);
      poll = std::min<std::chrono::milliseconds>(poll * 2, kLongestPoll);
    } else if (deadline) {
      me->cv.wait_until(lock, *deadline);
    } else {
      me->cv.wait(lock);
    }
  }
}

// Resolves the handles of a wait into b (holding references in refs).
bool PrepareWait(DWORD count, const HANDLE* handles, bool waitAll, WaitBlock& b,
                 std::shared_ptr<Waitable> (&refs)[MAXIMUM_WAIT_OBJECTS]) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    refs[i] = LookupAs<Waitable>(handles[i]);
    if (!refs[i]) return false;
    b.objects[i] = refs[i].get();
    b.polled = b.polled || refs[i]->Polled();
  }
  if (waitAll) {
    // As on the original platform, a wait-all may not name one object twice.
    for (DWORD i = 1; i < count; ++i) {
      if (std::find(b.objects, b.objects + i, b.objects[i]) != b.objects + i) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
    }
  }
  b.count = count;
  b.waitAll = waitAll;
  b.thread = CurrentThread();
  return true;
}

}  // namespace

std::mutex& DispatchLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used by threads ending at exit
  return *lock;
}

Deadline DeadlineAfter(DWORD ms) {
  if (ms == INFINITE) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

void CompleteWait(WaitBlock& b, DWORD r) {
  b.done = true;
  b.result = r;
  Dequeue(b);
  b.thread->cv.notify_all();
}

void Waitable::Signalled() {
  for (size_t i = 0; i < waiters.size();) {
    WaitBlock* b = waiters[i];
    if (b->polled) {
      // Only the waiting thread may try its polled objects: wake it to look.
      b->thread->cv.notify_all();
      ++i;
      continue;
    }
    DWORD r = TrySatisfy(*b, false);
    if (r == WAIT_TIMEOUT) {
      ++i;
      continue;
    }
    CompleteWait(*b, r);  // removes b from waiters[i]
  }
}

}  // namespace vlx::kernel

using namespace vlx::kernel;

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL alertable) {
  std::shared_ptr<Waitable> refs[MAXIMUM_WAIT_OBJECTS];  // outlive the lock below
  WaitBlock b;
  if (!PrepareWait(count, handles, waitAll != FALSE, b, refs)) return WAIT_FAILED;
  const Deadline deadline = DeadlineAfter(ms);
  if (count == 1 && !alertable && ms != 0 && refs[0]->Polled()) {
    if (auto r = refs[0]->BlockingWait(b.thread, deadline)) return *r;
  }
  std::unique_lock lock(DispatchLock());
  return WaitLocked(lock, b, deadline, alertable != FALSE);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, ms, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &h, FALSE, ms, alertable);
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjectsEx(1, &h, FALSE, ms, FALSE); }

DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD ms, BOOL alertable) {
  std::shared_ptr<Waitable> signalRef = LookupAs<Waitable>(toSignal);
  if (!signalRef) return WAIT_FAILED;
  std::shared_ptr<Waitable> refs[MAXIMUM_WAIT_OBJECTS];
  WaitBlock b;
  if (!PrepareWait(1, &toWaitOn, false, b, refs)) return WAIT_FAILED;
  const Deadline deadline = DeadlineAfter(ms);
  std::shared_ptr<MutexBase> dropOutsideLock;
  std::unique_lock lock(DispatchLock());
  // Signal and start waiting under one hold of the lock, so that no local
  // object changes in between (a named mutex is released in the same hold).
  if (auto* e = dynamic_cast<EventObject*>(signalRef.get())) {
    e->Set();
  } else if (auto* s = dynamic_cast<SemaphoreObject*>(signalRef.get())) {
    if (!s->Release(1, nullptr)) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return WAIT_FAILED;
    }
  } else if (auto* m = dynamic_cast<MutexBase*>(signalRef.get())) {
    if (!m->Release(b.thread, &dropOutsideLock)) {
      SetLastError(ERROR_NOT_OWNER);
      return WAIT_FAILED;
    }
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  DWORD r = WaitLocked(lock, b, deadline, alertable != FALSE);
  lock.unlock();
  return r;
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
  if (!alertable) {
    Sleep(ms);
    return 0;
  }
  WaitBlock b;  // no objects: only an APC or the time-out ends it
  b.thread = CurrentThread();
  const Deadline deadline = DeadlineAfter(ms);
  std::unique_lock lock(DispatchLock());
  DWORD r = WaitLocked(lock, b, deadline, true);
  return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
  } else if (ms == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

DWORD QueueUserAPC(PAPCFUNC func, HANDLE thread, ULONG_PTR param) {
  std::shared_ptr<ThreadObject> t = LookupAs<ThreadObject>(thread);
  if (!t) return 0;
  if (!func) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(DispatchLock());
  if (t->ended) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  t->apcs.emplace_back(func, param);
  t->cv.notify_all();
  return 1;
}
