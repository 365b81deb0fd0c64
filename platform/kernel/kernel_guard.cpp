#include "kernel_guard.h"

#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace vlx::kernel {

namespace {

// Read by the signal handler without a lock: a slot is published by storing
// its base last and retired by clearing its base first.
struct Slot {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<int> prot{0};
  std::atomic<bool> lost{false};
};

constexpr size_t kSlots = 256;
std::array<Slot, kSlots> gSlots;
std::mutex gSlotsLock;  // registration only
struct sigaction gPrevious {};

void OnSigbus(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : gSlots) {
    const uintptr_t base = s.base.load(std::memory_order_acquire);
    if (base == 0 || address < base || address - base >= s.length.load(std::memory_order_relaxed)) continue;
    void* p = ::mmap(reinterpret_cast<void*>(base), s.length.load(std::memory_order_relaxed),
                     s.prot.load(std::memory_order_relaxed), MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      s.lost.store(true, std::memory_order_release);
      errno = savedErrno;
      return;  // the access is made again, on the zero pages
    }
    break;
  }
  // Not ours: whoever handled SIGBUS before, or the default (the access
  // faults again and ends the process as it would have).
  if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(sig, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
  } else {
    ::signal(SIGBUS, SIG_DFL);
  }
  errno = savedErrno;
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = &OnSigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &gPrevious);
  });
}

}  // namespace

bool GuardRange(void* base, size_t length, int prot) {
  if (base == nullptr || length == 0) return false;
  InstallOnce();
  std::lock_guard lock(gSlotsLock);
  for (Slot& s : gSlots) {
    if (s.base.load(std::memory_order_relaxed) != 0) continue;
    s.length.store(length, std::memory_order_relaxed);
    s.prot.store(prot, std::memory_order_relaxed);
    s.lost.store(false, std::memory_order_relaxed);
    s.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return true;
  }
  return false;
}

void UnguardRange(const void* base) {
  std::lock_guard lock(gSlotsLock);
  for (Slot& s : gSlots) {
    if (s.base.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(base)) {
      s.base.store(0, std::memory_order_release);
      return;
    }
  }
}

bool RangeLost(const void* base) {
  for (const Slot& s : gSlots) {
    if (s.base.load(std::memory_order_acquire) == reinterpret_cast<uintptr_t>(base)) {
      return s.lost.load(std::memory_order_acquire);
    }
  }
  return false;
}

void ClearLost(const void* base) {
  for (Slot& s : gSlots) {
    if (s.base.load(std::memory_order_acquire) == reinterpret_cast<uintptr_t>(base)) {
      s.lost.store(false, std::memory_order_release);
      return;
    }
  }
}

}  // namespace vlx::kernel
