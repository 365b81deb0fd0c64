// Global memory blocks: tables of live blocks, so that a stale or foreign
// handle is refused rather than followed. A fixed block's handle is its
// address; a moveable block's is a value of vlx/handletable.h's moveable
// memory form, which is odd and so never an address.
#include "win/memory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "vlx/handletable.h"

namespace {

struct Block {
  std::unique_ptr<unsigned char[]> data;
  SIZE_T size = 0;
  LONG locks = 0;
};

struct Blocks {
  std::mutex lock;  // guards every block's lock count and the fixed table
  std::map<uintptr_t, std::shared_ptr<Block>> fixed;
  vlx::handles::Table<std::shared_ptr<Block>> moveable{vlx::handles::kGlobal};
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
  auto b = std::make_shared<Block>();
  b->data.reset(new (std::nothrow) unsigned char[bytes ? bytes : 1]());
  if (!b->data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->size = bytes;
  Blocks& all = B();
  uintptr_t key;
  if (flags & GMEM_MOVEABLE) {
    key = all.moveable.Insert(b);
    if (key == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // every value is taken
  } else {
    key = reinterpret_cast<uintptr_t>(b->data.get());
    std::lock_guard<std::mutex> g(all.lock);
    all.fixed.emplace(key, std::move(b));
  }
  return reinterpret_cast<HGLOBAL>(key);
}

namespace {
bool IsMoveable(uintptr_t v) {
  uint32_t index, generation;
  return vlx::handles::Decode(vlx::handles::kGlobal, v, &index, &generation);
}

std::shared_ptr<Block> Find(Blocks& all, uintptr_t v) {
  if (IsMoveable(v)) return all.moveable.Lookup(v).value_or(nullptr);
  std::lock_guard<std::mutex> g(all.lock);
  auto it = all.fixed.find(v);
  return it == all.fixed.end() ? nullptr : it->second;
}

template <class F>
auto WithBlock(HGLOBAL mem, F f, decltype(f(std::declval<Block&>())) failed) {
  Blocks& all = B();
  const std::shared_ptr<Block> block = Find(all, reinterpret_cast<uintptr_t>(mem));
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  std::lock_guard<std::mutex> g(all.lock);
  return f(*block);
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
  const uintptr_t v = reinterpret_cast<uintptr_t>(mem);
  bool freed;
  if (IsMoveable(v)) {
    freed = all.moveable.Remove(v).has_value();
  } else {
    std::lock_guard<std::mutex> g(all.lock);
    freed = all.fixed.erase(v) != 0;
  }
  if (!freed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  return nullptr;
}
