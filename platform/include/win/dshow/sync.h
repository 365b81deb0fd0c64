// Locks of the filter base classes: CCritSec (recursive) and CAutoLock.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "win/types.h"

class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True when the calling thread holds the lock (for assertions).
  bool OwnedByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // only touched by the owner
};

inline BOOL CritCheckIn(const CCritSec* cs) { return cs && cs->OwnedByCurrentThread() ? TRUE : FALSE; }
inline BOOL CritCheckOut(const CCritSec* cs) { return cs && cs->OwnedByCurrentThread() ? FALSE : TRUE; }

// Holds a CCritSec for the lifetime of the object.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};
