#include "handles.h"

#include <unistd.h>

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "vlx/handlevalue.h"
#include "win/kernel.h"

namespace vlx::kernel {

namespace {

// A handle value is vlx/handlevalue.h's form of the kernel kind: 32 bits, a
// multiple of four as on the original platform, never 0 and never one of
// the pseudo handles, never a window's value. The generation changes each
// time a slot is reused, so a stale handle is refused instead of naming the
// slot's next object.
using vlx::handles::kGenerationMask;
using vlx::handles::kMaxSlots;
// Freed slots wait in a FIFO until this many are free, so a closed handle's
// value stays unused for a while.
constexpr size_t kReuseAfterFree = 256;

struct Slot {
  std::shared_ptr<KObject> obj;
  DWORD access = 0;
  uint32_t generation = 0;
};

struct Table {
  std::shared_mutex lock;
  std::vector<Slot> slots = std::vector<Slot>(1);  // slot 0 is never used
  std::deque<uint32_t> freeSlots;
};

// Never destroyed: threads and static destructors may still close handles
// while the process exits.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

HANDLE Encode(uint32_t index, uint32_t generation) {
  return reinterpret_cast<HANDLE>(vlx::handles::Pack(vlx::handles::Kind::Kernel, index, generation));
}

bool Decode(HANDLE h, uint32_t* index, uint32_t* generation) {
  return vlx::handles::Unpack(reinterpret_cast<uintptr_t>(h), vlx::handles::Kind::Kernel, index, generation) &&
         *index != 0;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KObject> obj, DWORD access) {
  Table& t = TheTable();
  std::unique_lock lock(t.lock);
  uint32_t index;
  if (!t.freeSlots.empty() && (t.freeSlots.size() >= kReuseAfterFree || t.slots.size() >= kMaxSlots)) {
    index = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.slots.size() < kMaxSlots) {
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  Slot& s = t.slots[index];
  s.obj = std::move(obj);
  s.access = access;
  return Encode(index, s.generation);
}

std::shared_ptr<KObject> LookupHandle(HANDLE h, DWORD* access) {
  if (h == PseudoThreadHandle()) {
    if (access) *access = 0x001FFFFFu;  // THREAD_ALL_ACCESS
    return CurrentThreadObject();
  }
  uint32_t index, generation;
  if (!Decode(h, &index, &generation)) return nullptr;
  Table& t = TheTable();
  std::shared_lock lock(t.lock);
  if (index >= t.slots.size()) return nullptr;
  const Slot& s = t.slots[index];
  if (!s.obj || s.generation != generation) return nullptr;
  if (access) *access = s.access;
  return s.obj;
}

std::shared_ptr<KObject> RemoveHandle(HANDLE h) {
  uint32_t index, generation;
  if (!Decode(h, &index, &generation)) return nullptr;
  Table& t = TheTable();
  std::unique_lock lock(t.lock);
  if (index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  if (!s.obj || s.generation != generation) return nullptr;
  std::shared_ptr<KObject> obj = std::move(s.obj);
  s.obj.reset();
  s.access = 0;
  s.generation = (s.generation + 1) & kGenerationMask;
  t.freeSlots.push_back(index);
  return obj;
}

}  // namespace vlx::kernel

using namespace vlx::kernel;

BOOL CloseHandle(HANDLE h) {
  if (h == PseudoProcessHandle() || h == PseudoThreadHandle()) return TRUE;
  std::shared_ptr<KObject> obj = RemoveHandle(h);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  obj.reset();  // the object's destructor runs here when this was its last reference
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options) {
  // Handles belong to this process only; both process arguments must name it.
  const HANDLE self = PseudoProcessHandle();
  if (sourceProcess != self || targetProcess != self) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD sourceAccess = 0;
  std::shared_ptr<KObject> obj = LookupHandle(source, &sourceAccess);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!target) {
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // DUPLICATE_CLOSE_SOURCE closes the source whatever the outcome.
  HANDLE dup = InsertHandle(std::move(obj), (options & DUPLICATE_SAME_ACCESS) ? sourceAccess : access);
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  if (!dup) return FALSE;
  *target = dup;
  return TRUE;
}

HANDLE GetCurrentProcess() { return PseudoProcessHandle(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
