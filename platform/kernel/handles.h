// The process-wide handle table of the platform layer. A HANDLE is an opaque
// value naming one slot of the table; the slot holds a reference to a
// reference-counted kernel object, so an object lives while a handle (or a
// running wait, a running thread, ...) still refers to it. Every platform piece
// that hands out HANDLEs (kernel objects, mappings, pipes, ...) derives its
// objects from KObject and uses this table, so CloseHandle works for all.
#pragma once

#include <memory>

#include "win/types.h"

namespace vlx::kernel {

// Objects are always created with std::make_shared.
class KObject : public std::enable_shared_from_this<KObject> {
 public:
  KObject() = default;
  KObject(const KObject&) = delete;
  KObject& operator=(const KObject&) = delete;
  virtual ~KObject() = default;
};

// The pseudo handles of GetCurrentProcess() and GetCurrentThread().
inline HANDLE PseudoProcessHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE PseudoThreadHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// Adds a handle for obj with the given access mask. Returns NULL with
// ERROR_NO_SYSTEM_RESOURCES when the table is full.
HANDLE InsertHandle(std::shared_ptr<KObject> obj, DWORD access);

// The object a handle names, or nullptr for NULL, closed, stale or foreign
// values. The pseudo thread handle names the calling thread's object. access,
// when given, receives the handle's access mask. Sets no error.
std::shared_ptr<KObject> LookupHandle(HANDLE h, DWORD* access = nullptr);

// Like LookupHandle, but also requires the object to be a T; on failure sets
// ERROR_INVALID_HANDLE and returns nullptr.
template <class T>
std::shared_ptr<T> LookupAs(HANDLE h, DWORD* access = nullptr) {
  std::shared_ptr<T> obj = std::dynamic_pointer_cast<T>(LookupHandle(h, access));
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

// Removes a handle and returns the reference it held (so that the caller
// drops it outside any lock it holds), or nullptr when the handle is not open.
std::shared_ptr<KObject> RemoveHandle(HANDLE h);

// The calling thread's kernel object, registered on first use (defined with
// the threads).
std::shared_ptr<KObject> CurrentThreadObject();

}  // namespace vlx::kernel
