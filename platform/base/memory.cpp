// Global memory blocks: a table of live blocks, so that a stale or foreign
// handle is refused rather than followed.
#include "win/memory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Block {
  std::unique_ptr<unsigned char[]> data;
  SIZE_T size = 0;
  LONG locks = 0;
};

struct Blocks {
  std::mutex lock;
  std::map<uintptr_t, Block> live;
  uintptr_t nextMoveable = 0x200003;  // odd: never an address
};

Blocks& B() {
  static Blocks* b = new Blocks;
  return *b;
}

constexpr SIZE_T kLargest = SIZE_T{1} << 30;

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > kLargest) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block b;
  b.data.reset(new (std::nothrow) unsigned char[bytes ? bytes : 1]());
  if (!b.data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b.size = bytes;
  Blocks& all = B();
  std::lock_guard<std::mutex> g(all.lock);
  uintptr_t key;
  if (flags & GMEM_MOVEABLE) {
    key = all.nextMoveable;
    all.nextMoveable += 4;
  } else {
    key = reinterpret_cast<uintptr_t>(b.data.get());
  }
  all.live.emplace(key, std::move(b));
  return reinterpret_cast<HGLOBAL>(key);
}

namespace {
template <class F>
auto WithBlock(HGLOBAL mem, F f, decltype(f(std::declval<Block&>())) failed) {
  Blocks& all = B();
  std::lock_guard<std::mutex> g(all.lock);
  auto it = all.live.find(reinterpret_cast<uintptr_t>(mem));
  if (it == all.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return f(it->second);
}
}  // namespace

LPVOID GlobalLock(HGLOBAL mem) {
  return WithBlock(
      mem,
      [](Block& b) -> LPVOID {
        ++b.locks;
        return b.data.get();
      },
      static_cast<LPVOID>(nullptr));
}

BOOL GlobalUnlock(HGLOBAL mem) {
  return WithBlock(
      mem,
      [](Block& b) -> BOOL {
        if (b.locks > 0) --b.locks;
        if (b.locks == 0) SetLastError(ERROR_SUCCESS);
        return b.locks > 0;
      },
      FALSE);
}

SIZE_T GlobalSize(HGLOBAL mem) {
  return WithBlock(mem, [](Block& b) { return b.size; }, SIZE_T{0});
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  Blocks& all = B();
  std::lock_guard<std::mutex> g(all.lock);
  if (all.live.erase(reinterpret_cast<uintptr_t>(mem)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  return nullptr;
}
