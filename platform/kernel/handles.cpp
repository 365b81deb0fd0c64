// The process-wide kernel handle table: a closed or stale handle names nothing,
// and an object lives while one handle to it is open.
#include "handles.h"

#include <unistd.h>

#include "vlx/handletable.h"
#include "win/kernel.h"

namespace vlx::kernel {

namespace {

// Handle values are vlx/handletable.h's kernel form: a multiple of four as on
// the original platform, never 0 nor a pseudo handle nor a window's value; a
// closed handle's slot is reused only after 256 others are free.
struct Entry {
  std::shared_ptr<KObject> obj;
  DWORD access = 0;
};

// Never destroyed: threads and static destructors may still close handles
// while the process exits.
vlx::handles::Table<Entry>& TheTable() {
  static auto* table = new vlx::handles::Table<Entry>(vlx::handles::kKernel);
  return *table;
}

uintptr_t ValueOf(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KObject> obj, DWORD access) {
  const uintptr_t v = TheTable().Insert(Entry{std::move(obj), access});
  if (!v) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<KObject> LookupHandle(HANDLE h, DWORD* access) {
  if (h == PseudoThreadHandle()) {
    if (access) *access = 0x001FFFFFu;  // THREAD_ALL_ACCESS
    return CurrentThreadObject();
  }
  std::optional<Entry> e = TheTable().Lookup(ValueOf(h));
  if (!e) return nullptr;
  if (access) *access = e->access;
  return std::move(e->obj);
}

std::shared_ptr<KObject> RemoveHandle(HANDLE h) {
  std::optional<Entry> e = TheTable().Remove(ValueOf(h));
  return e ? std::move(e->obj) : nullptr;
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
