// Events, semaphores, mutexes and critical sections, and the process's table
// of named objects.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "kernel_objects.h"
#include "win/text.h"

namespace vlx::kernel {

namespace {

constexpr DWORD kAllAccess = 0x001F0003u;
constexpr size_t kMaxNameLength = 260;  // MAX_PATH, as on the original platform

struct NameTable {
  std::mutex lock;
  std::unordered_map<std::wstring, std::weak_ptr<KObject>> names;
  size_t sweepAt = 64;
};

NameTable& Names() {
  static NameTable* table = new NameTable;  // never destroyed: handles may close during exit
  return *table;
}

// Creates or opens the named object of kind T through FindOrMakeNamed and
// returns a handle to it, with the last error the original platform sets.
template <class T>
HANDLE NamedHandle(const std::wstring& name, const std::function<std::shared_ptr<KObject>()>& make,
                   const bool* createdSystemObject = nullptr) {
  if (name.size() > kMaxNameLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool existed = false;
  std::shared_ptr<KObject> obj = FindOrMakeNamed(name, make, &existed);
  if (!obj) return nullptr;
  if (!std::dynamic_pointer_cast<T>(obj)) {
    SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to an object of another kind
    return nullptr;
  }
  HANDLE h = InsertHandle(std::move(obj), kAllAccess);
  if (!h) return nullptr;
  const bool created = !existed && (!createdSystemObject || *createdSystemObject);
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

// A process-local object: a new unnamed one, or the one of that name.
template <typename T>
HANDLE UnnamedOrNamedHandle(const wchar_t* name, const std::function<std::shared_ptr<KObject>()>& make) {
  std::wstring key = NormalizeObjectName(name);
  if (key.empty()) {
    HANDLE h = InsertHandle(make(), kAllAccess);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  return NamedHandle<T>(key, make);
}

HANDLE OpenNamed(const wchar_t* name, const std::function<std::shared_ptr<KObject>()>& make,
                 bool (*isKind)(const KObject*)) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  std::shared_ptr<KObject> obj = FindOrMakeNamed(NormalizeObjectName(name), make, &existed);
  if (!obj) return nullptr;
  if (!isKind(obj.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE h = InsertHandle(std::move(obj), kAllAccess);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

std::shared_ptr<KObject> NotFound() {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

}  // namespace

std::wstring NormalizeObjectName(const wchar_t* name) {
  if (!name) return {};
  std::wstring n(name);
  for (const wchar_t* prefix : {L"Global\\", L"Local\\"}) {
    const std::wstring p(prefix);
    if (n.compare(0, p.size(), p) == 0) return n.substr(p.size());
  }
  return n;
}

std::wstring WideName(const char* name) { return name ? vlx::text::FromUtf8(name) : std::wstring(); }

std::shared_ptr<KObject> FindOrMakeNamed(const std::wstring& name,
                                         const std::function<std::shared_ptr<KObject>()>& make, bool* existed) {
  NameTable& t = Names();
  std::lock_guard lock(t.lock);
  auto it = t.names.find(name);
  if (it != t.names.end()) {
    if (std::shared_ptr<KObject> obj = it->second.lock()) {
      *existed = true;
      return obj;
    }
  }
  *existed = false;
  std::shared_ptr<KObject> obj = make();
  if (!obj) return nullptr;
  t.names[name] = obj;
  if (t.names.size() >= t.sweepAt) {
    // Forget names whose objects are gone (a weak entry never destroys anything).
    std::erase_if(t.names, [](const auto& e) { return e.second.expired(); });
    t.sweepAt = std::max<size_t>(64, 2 * t.names.size());
  }
  return obj;
}

bool MutexObject::Acquire(ThreadObject* t) {
  if (owner_ == t) {
    ++recursion_;
    return false;
  }
  owner_ = t;
  recursion_ = 1;
  t->owned.push_back(std::static_pointer_cast<MutexBase>(shared_from_this()));
  const bool abandoned = abandoned_;
  abandoned_ = false;
  return abandoned;
}

void MutexObject::OwnerEnded(ThreadObject* t) {
  if (owner_ != t) return;
  owner_ = nullptr;
  recursion_ = 0;
  abandoned_ = true;
  Signalled();
}

bool MutexObject::Release(ThreadObject* t, std::shared_ptr<MutexBase>* drop) {
  if (owner_ != t) return false;
  if (--recursion_ == 0) {
    owner_ = nullptr;
    t->Disown(this, drop);
    Signalled();
  }
  return true;
}

}  // namespace vlx::kernel

using namespace vlx::kernel;

// ---- Events ------------------------------------------------------------------

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  auto make = [&]() -> std::shared_ptr<KObject> {
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  };
  return UnnamedOrNamedHandle<EventObject>(name, make);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name) {
  std::wstring w = WideName(name);
  return CreateEventW(sa, manualReset, initialState, name ? w.c_str() : nullptr);
}

HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name) {
  return OpenNamed(name, NotFound, [](const KObject* o) { return dynamic_cast<const EventObject*>(o) != nullptr; });
}

HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name) {
  std::wstring w = WideName(name);
  return OpenEventW(access, inherit, name ? w.c_str() : nullptr);
}

namespace {
template <class F>
BOOL WithEvent(HANDLE h, F f) {
  std::shared_ptr<EventObject> e = LookupAs<EventObject>(h);
  if (!e) return FALSE;
  std::lock_guard lock(DispatchLock());
  f(*e);
  return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE h) {
  return WithEvent(h, [](EventObject& e) { e.Set(); });
}
BOOL ResetEvent(HANDLE h) {
  return WithEvent(h, [](EventObject& e) { e.Reset(); });
}
BOOL PulseEvent(HANDLE h) {
  return WithEvent(h, [](EventObject& e) { e.Pulse(); });
}

// ---- Semaphores --------------------------------------------------------------

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto make = [&]() -> std::shared_ptr<KObject> {
    return std::make_shared<SemaphoreObject>(initialCount, maximumCount);
  };
  return UnnamedOrNamedHandle<SemaphoreObject>(name, make);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name) {
  std::wstring w = WideName(name);
  return CreateSemaphoreW(sa, initialCount, maximumCount, name ? w.c_str() : nullptr);
}

HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name) {
  return OpenNamed(name, NotFound, [](const KObject* o) { return dynamic_cast<const SemaphoreObject*>(o) != nullptr; });
}

HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name) {
  std::wstring w = WideName(name);
  return OpenSemaphoreW(access, inherit, name ? w.c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
  std::shared_ptr<SemaphoreObject> s = LookupAs<SemaphoreObject>(h);
  if (!s) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatchLock());
  if (!s->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

// ---- Mutexes -----------------------------------------------------------------

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name) {
  std::wstring key = NormalizeObjectName(name);
  if (key.empty()) {
    auto m = std::make_shared<MutexObject>();
    if (initialOwner) {
      ThreadObject* me = CurrentThread();
      std::lock_guard lock(DispatchLock());
      m->Acquire(me);
    }
    HANDLE h = InsertHandle(m, kAllAccess);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  bool createdHere = false;
  return NamedHandle<MutexBase>(
      key,
      [&]() -> std::shared_ptr<KObject> { return MakeSharedMutex(key, true, initialOwner != FALSE, &createdHere); },
      &createdHere);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) {
  std::wstring w = WideName(name);
  return CreateMutexW(sa, initialOwner, name ? w.c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name) {
  std::wstring key = NormalizeObjectName(name);
  bool createdHere = false;
  return OpenNamed(
      name, [&]() -> std::shared_ptr<KObject> { return MakeSharedMutex(key, false, false, &createdHere); },
      [](const KObject* o) { return dynamic_cast<const MutexBase*>(o) != nullptr; });
}

HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  std::wstring w = WideName(name);
  return OpenMutexW(access, inherit, name ? w.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE h) {
  std::shared_ptr<MutexBase> m = LookupAs<MutexBase>(h);
  if (!m) return FALSE;
  ThreadObject* me = CurrentThread();
  std::shared_ptr<MutexBase> drop;  // dropped after the lock below is left
  std::lock_guard lock(DispatchLock());
  if (!m->Release(me, &drop)) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

// ---- Critical sections -------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }
