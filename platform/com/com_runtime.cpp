// The COM runtime: per-thread initialisation, built-in classes, and in-process
// servers loaded by the absolute path that the registry names, from files
// nobody else can change.
#include <dlfcn.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "vlx/trustedfile.h"
#include "win/comobj.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"
#include "com_internal.h"

namespace vlx::com {
namespace {

// Hooks handed in through SetServedClassObjects. Both start null and every use checks for null, so
// activation works before and without them.
constinit detail::ServedClassObjects g_served;

// The nesting depth of CoInitializeEx on this thread, with the mode chosen by the first call.
// t_lastError keeps the message of this thread's last failed activation and is cleared by a
// successful one.
thread_local int t_initCount = 0;
thread_local DWORD t_initMode = 0;
thread_local std::wstring t_lastError;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();

// Formats an HRESULT as eight uppercase hex digits; for example E_NOINTERFACE gives 0x80004002.
std::wstring HexCode(HRESULT hr) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// Records why an activation failed, for LastActivationError and GetLastError.
HRESULT Fail(HRESULT hr, DWORD win32, std::wstring message) {
  t_lastError = std::move(message);
  SetLastError(win32);
  // Returns hr unchanged, so callers can write return Fail(...).
  return hr;
}

// ---- Built-in classes ----------------------------------------------------------------------
struct Builtin {
  // contexts holds the CLSCTX bits the class is offered in; a lookup matches when any of them
  // overlaps the requested context. The two registration functions each set exactly one of create
  // and creator.
  DWORD contexts = 0;
  LPFNNewCOMObject create = nullptr;
  ClassCreator creator;
};

// The mutex guards every lookup, insert and erase on the map.
struct BuiltinTable {
  std::mutex mutex;
  std::map<GUID, Builtin> classes;
};

// Never destroyed: classes may be looked up from static destructors of other modules.
BuiltinTable& Builtins() {
  static BuiltinTable* table = new BuiltinTable;
  return *table;
}

// Copies the entry out under the lock. The caller then creates the object after the lock is
// released, even if the class is unregistered in the meantime.
bool FindBuiltin(REFCLSID clsid, DWORD clsContext, Builtin* out) {
  BuiltinTable& t = Builtins();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.classes.find(clsid);
  if (it == t.classes.end() || (it->second.contexts & clsContext) == 0) return false;
  *out = it->second;
  return true;
}

// A create function takes precedence. With only a creator, aggregation is refused here unless
// IUnknown is asked for.
HRESULT CreateBuiltin(const Builtin& b, IUnknown* outer, REFIID riid, void** ppv) {
  // Objects of the platform never count against a library being created.
  CreatingModuleScope scope(nullptr);
  if (b.create) return CreateInstanceFromNew(b.create, outer, riid, ppv);
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return b.creator(outer, riid, ppv);
}

// The class object handed out by CoGetClassObject for a built-in class.
class CBuiltinFactory final : public CClassFactoryUnknown {
 public:
  // Holds its own copy of the entry, so the factory stays usable after the class is unregistered.
  explicit CBuiltinFactory(Builtin b) : builtin_(std::move(b)) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CreateBuiltin(builtin_, outer, riid, ppv);
  }
  // There is no library to keep loaded for a built-in class, so it only reports success.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  // Private: instances end only through the reference count.
  ~CBuiltinFactory() override = default;
  Builtin builtin_;
};

// ---- Loaded libraries -------------------------------------------------------------------------
struct Library {
  // When the library exports no DllCanUnloadNow, canUnloadNow is null and CoFreeUnusedLibrariesEx
  // never unloads it.
  void* handle = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  int inflight = 0;                // activations under way: the library must stay
  ULONGLONG unusedSince = 0;       // tick when DllCanUnloadNow first said S_OK, 0 = in use
};

struct LibraryTable {
  std::mutex mutex;
  // std::map never moves entries on later inserts. AcquireLibrary can therefore hand out a Library
  // pointer that ReleaseLibrary uses later, and an entry is erased only when its inflight is 0.
  std::map<std::string, Library> byPath;  // one load per absolute path
};

LibraryTable& Libraries() {
  static LibraryTable* table = new LibraryTable;
  return *table;
}

// Reads the InprocServer32 default value of a class.
HRESULT ReadInprocServerPath(REFCLSID clsid, std::wstring* path) {
  if (!detail::ReadClassKeyText(clsid, L"InprocServer32", path)) {
    const std::wstring id = GuidToString(clsid);
    return Fail(REGDB_E_CLASSNOTREG, ERROR_FILE_NOT_FOUND,
                L"Class " + id + L" is not registered (no library path in HKEY_CLASSES_ROOT\\CLSID\\" + id +
                    L"\\InprocServer32)");
  }
  return S_OK;
}

// Finds or loads the library and marks an activation under way.
HRESULT AcquireLibrary(REFCLSID clsid, const std::wstring& widePath, Library** out) {
  const std::wstring id = GuidToString(clsid);
  // widePath is never empty here, because ReadClassKeyText returns false for an empty value, so
  // index 0 exists.
  if (widePath[0] != L'/') {
    return Fail(CO_E_DLLNOTFOUND, ERROR_BAD_PATHNAME,
                L"Class " + id + L": library path '" + widePath +
                    L"' is not absolute; libraries are loaded by absolute path only");
  }
  // The UTF-8 path is the table key, so registrations naming the same path text share one load.
  const std::string path = vlx::text::ToUtf8(widePath);
  LibraryTable& t = Libraries();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byPath.find(path);
    // An already loaded library needs no file checks. It gets inflight raised and unusedSince
    // cleared, so any unload countdown starts over.
    if (it != t.byPath.end()) {
      ++it->second.inflight;
      it->second.unusedSince = 0;
      *out = &it->second;
      return S_OK;
    }
  }
  // Load outside the lock: a library's initialisers may create objects themselves.
  TrustedFile file;
  std::string why;
  // A missing file becomes CO_E_DLLNOTFOUND. Any other refusal by OpenTrustedFile becomes
  // E_ACCESSDENIED, with its reason in the message.
  switch (OpenTrustedFile(path, &file, &why)) {
    case ERROR_SUCCESS: break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Fail(CO_E_DLLNOTFOUND, ERROR_MOD_NOT_FOUND,
                  L"Class " + id + L": registered library '" + widePath + L"' does not exist");
    default:
      return Fail(E_ACCESSDENIED, ERROR_ACCESS_DENIED,
                  L"Class " + id + L": registered library not loaded: " + vlx::text::FromUtf8(why));
  }
  // RTLD_NOW asks for every symbol to be resolved at load, so unresolved symbols fail here rather
  // than at first call. RTLD_LOCAL keeps the library's symbols out of later lookups.
  void* handle = LoadTrustedLibrary(std::move(file), RTLD_NOW | RTLD_LOCAL, &why);
  if (!handle) {
    return Fail(CO_E_ERRORINDLL, ERROR_DLL_INIT_FAILED,
                L"Class " + id + L": library '" + widePath + L"' cannot be loaded: " + vlx::text::FromUtf8(why));
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    UnloadTrustedLibrary(handle);
    return Fail(CO_E_ERRORINDLL, ERROR_PROC_NOT_FOUND,
                L"Class " + id + L": library '" + widePath + L"' does not export DllGetClassObject");
  }
  // An optional export: without it the library is never unloaded.
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
  std::lock_guard<std::mutex> lock(t.mutex);
  // Checked again under the lock, because another thread may have inserted the same path while
  // this one was loading.
  auto [it, inserted] = t.byPath.try_emplace(path);
  if (inserted) {
    it->second.handle = handle;
    it->second.getClassObject = getClassObject;
    it->second.canUnloadNow = canUnloadNow;
  } else {
    UnloadTrustedLibrary(handle);  // another thread loaded it meanwhile: drop our extra reference
  }
  ++it->second.inflight;
  it->second.unusedSince = 0;
  *out = &it->second;
  return S_OK;
}

// Only counts down. Unloading is left to CoFreeUnusedLibrariesEx, which requires inflight to be 0.
void ReleaseLibrary(Library* lib) {
  std::lock_guard<std::mutex> lock(Libraries().mutex);
  --lib->inflight;
}

// The class object of a registered in-process server; the library stays
// marked busy until ReleaseLibrary.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv, Library** lib) {
  std::wstring path;
  HRESULT hr = ReadInprocServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  hr = AcquireLibrary(clsid, path, lib);
  if (FAILED(hr)) return hr;
  // On failure, inflight is undone here, so the caller has no library to release.
  hr = (*lib)->getClassObject(clsid, riid, ppv);
  if (FAILED(hr)) {
    ReleaseLibrary(*lib);
    *lib = nullptr;
    return Fail(hr, ERROR_INVALID_FUNCTION,
                L"Class " + GuidToString(clsid) + L": DllGetClassObject of '" + path + L"' failed with " + HexCode(hr));
  }
  return S_OK;
}

// True when the class has an in-process server entry.
bool HasInprocServer(REFCLSID clsid) {
  // Uses the same read as activation, so a present but empty InprocServer32 value counts as no
  // entry.
  std::wstring path;
  return detail::ReadClassKeyText(clsid, L"InprocServer32", &path);
}

// Class objects that come from no library: those this process registered
// with CoRegisterClassObject, and those of local servers. S_FALSE when the
// in-process library route is to be taken instead.
HRESULT GetServedClassObject(REFCLSID clsid, DWORD clsContext, REFIID riid, void** ppv) {
  // A class registered in this process wins over both libraries and local servers. The reference
  // from findRegistered is dropped after QueryInterface, leaving the caller only its own.
  IUnknown* registered = g_served.findRegistered ? g_served.findRegistered(clsid, clsContext) : nullptr;
  if (registered) {
    HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    t_lastError.clear();
    return hr;
  }
  // The library route is taken when in-process is allowed and either the class has a library or a
  // local server is not allowed. For example, INPROC|LOCAL with no InprocServer32 entry goes on to
  // the local server, while INPROC alone takes the library route and fails there as not
  // registered.
  if ((clsContext & CLSCTX_INPROC_SERVER) && (HasInprocServer(clsid) || !(clsContext & CLSCTX_LOCAL_SERVER))) {
    return S_FALSE;
  }
  // Reached with LOCAL unset only when INPROC is unset too, since INPROC without LOCAL returned
  // S_FALSE above.
  if ((clsContext & CLSCTX_LOCAL_SERVER) == 0) {
    return Fail(REGDB_E_CLASSNOTREG, ERROR_NOT_SUPPORTED,
                L"Class " + GuidToString(clsid) + L" is not available in the requested context "
                L"(in-process and local servers only)");
  }
  std::wstring why;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (g_served.getFromLocalServer) {
    hr = g_served.getFromLocalServer(clsid, riid, ppv, &why);
  } else {
    why = L"local servers are not available";
  }
  if (FAILED(hr)) {
    return Fail(hr, ERROR_INVALID_FUNCTION, L"Class " + GuidToString(clsid) + L" (local server): " + why);
  }
  t_lastError.clear();
  return hr;
}

}  // namespace

namespace detail {

// Reads only the default value; the size is asked for first. Values other than REG_SZ or
// REG_EXPAND_SZ, or longer than 16K characters, give no text, and REG_EXPAND_SZ text is returned
// unexpanded.
bool ReadClassKeyText(REFCLSID clsid, const wchar_t* subKey, std::wstring* value) {
  const std::wstring path = L"CLSID\\" + GuidToString(clsid) + L"\\" + subKey;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS st = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  std::wstring text;
  constexpr DWORD kMaxBytes = 16 * 1024 * sizeof(wchar_t);
  if (st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size <= kMaxBytes) {
    // One extra zeroed character guarantees a terminator even when the stored data lacks one.
    text.resize(size / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    st = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
    // The min keeps the length within the buffer whatever the second query reports in got; a
    // failed read leaves no text.
    text.resize(st == ERROR_SUCCESS ? std::min<size_t>(got / sizeof(wchar_t), text.size()) : 0);
    text.resize(std::wcslen(text.c_str()));  // the text ends at its first terminator
  }
  RegCloseKey(key);
  if (text.empty()) return false;
  *value = std::move(text);
  return true;
}

// Replaces both hooks at once; a member left null turns that route off.
void SetServedClassObjects(const ServedClassObjects& served) { g_served = served; }

}  // namespace detail

// Returns CO_E_OBJISREG when the class id is already present, from either registration function;
// the existing entry is kept.
HRESULT RegisterBuiltinClass(REFCLSID clsid, LPFNNewCOMObject create, DWORD contexts) {
  if (!create) return E_INVALIDARG;
  Builtin b;
  b.contexts = contexts;
  b.create = create;
  BuiltinTable& t = Builtins();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.classes.try_emplace(clsid, std::move(b)).second ? S_OK : CO_E_OBJISREG;
}

HRESULT RegisterBuiltinClassCreator(REFCLSID clsid, ClassCreator create, DWORD contexts) {
  if (!create) return E_INVALIDARG;
  Builtin b;
  b.contexts = contexts;
  b.creator = std::move(create);
  BuiltinTable& t = Builtins();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.classes.try_emplace(clsid, std::move(b)).second ? S_OK : CO_E_OBJISREG;
}

// Only removes the entry; factories already handed out keep their own copy.
HRESULT UnregisterBuiltinClass(REFCLSID clsid) {
  BuiltinTable& t = Builtins();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.classes.erase(clsid) ? S_OK : CO_E_OBJNOTREG;
}

// Returns a copy of this thread's message, which is empty after a successful activation.
std::wstring LastActivationError() { return t_lastError; }

// Counts every loaded entry, including idle ones still waiting for CoFreeUnusedLibrariesEx.
size_t LoadedLibraryCount() {
  std::lock_guard<std::mutex> lock(Libraries().mutex);
  return Libraries().byPath.size();
}

bool IsThreadInitialized() { return t_initCount > 0; }

}  // namespace vlx::com

using namespace vlx::com;

// Only the apartment-threaded bit is compared. For example, CoInitialize followed by
// CoInitializeEx(nullptr, COINIT_MULTITHREADED) gets RPC_E_CHANGED_MODE, and the count stays
// unchanged; a matching nested call gets S_FALSE.
HRESULT CoInitializeEx(void*, DWORD coInit) {
  const DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  if (t_initCount > 0) {
    if (mode != t_initMode) return RPC_E_CHANGED_MODE;
    ++t_initCount;
    return S_FALSE;
  }
  t_initMode = mode;
  t_initCount = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Calls beyond the matching count are ignored instead of driving it negative.
  if (t_initCount > 0) --t_initCount;
}

// Routes are tried in order: built-in classes, then classes registered in this process or served
// by a local server, then registered libraries.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  Builtin b;
  if (FindBuiltin(clsid, clsContext, &b)) {
    // A fresh factory per call. The AddRef and Release around QueryInterface free it when riid is
    // unsupported, and otherwise leave only the caller's reference.
    auto* factory = new (std::nothrow) CBuiltinFactory(std::move(b));
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    t_lastError.clear();
    return hr;
  }
  HRESULT hr = GetServedClassObject(clsid, clsContext, riid, ppv);
  if (hr != S_FALSE) return hr;
  Library* lib = nullptr;
  hr = GetRegisteredClassObject(clsid, riid, ppv, &lib);
  if (FAILED(hr)) return hr;
  // The class object keeps the library's object count up while the caller holds it.
  ReleaseLibrary(lib);
  t_lastError.clear();
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Checked before any route runs, so no library is loaded for a request that must fail.
  if (outer && riid != IID_IUnknown) {
    return Fail(CLASS_E_NOAGGREGATION, ERROR_INVALID_PARAMETER,
                L"Class " + GuidToString(clsid) + L": an aggregated object must be asked for IID_IUnknown");
  }
  Builtin b;
  if (FindBuiltin(clsid, clsContext, &b)) {
    HRESULT hr = CreateBuiltin(b, outer, riid, ppv);
    if (FAILED(hr)) {
      return Fail(hr, ERROR_INVALID_FUNCTION,
                  L"Built-in class " + GuidToString(clsid) + L" failed to create an object: " + HexCode(hr));
    }
    t_lastError.clear();
    return hr;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = GetServedClassObject(clsid, clsContext, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (hr != S_FALSE) {
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    if (FAILED(hr)) {
      *ppv = nullptr;
      return Fail(hr, ERROR_INVALID_FUNCTION,
                  L"Class " + GuidToString(clsid) + L": the class object failed to create an object: " + HexCode(hr));
    }
    return hr;
  }
  Library* lib = nullptr;
  hr = GetRegisteredClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory), &lib);
  if (FAILED(hr)) return hr;
  // The factory is released before inflight drops. The library stays marked busy until
  // CreateInstance and that Release have returned, so CoFreeUnusedLibrariesEx cannot unload code
  // still running.
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  ReleaseLibrary(lib);
  if (FAILED(hr)) {
    *ppv = nullptr;
    return Fail(hr, ERROR_INVALID_FUNCTION,
                L"Class " + GuidToString(clsid) + L": the class factory failed with " + HexCode(hr));
  }
  t_lastError.clear();
  return hr;
}

void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD) {
  // A library whose last object was just released may still be running the
  // tail of that object's destructor on another thread: by default a library
  // must have been found unused for a while before it is unloaded.
  constexpr DWORD kDefaultDelayMs = 1000;
  const DWORD delay = unloadDelay == INFINITE ? kDefaultDelayMs : unloadDelay;
  const ULONGLONG now = GetTickCount64() + 1;  // never 0, which means "in use"
  LibraryTable& t = Libraries();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto it = t.byPath.begin(); it != t.byPath.end();) {
    Library& lib = it->second;
    // A library is a candidate only with no activation in flight and its DllCanUnloadNow returning
    // S_OK. Any other state resets its timer, so it must then stay unused for the whole delay
    // again.
    if (lib.inflight > 0 || !lib.canUnloadNow || lib.canUnloadNow() != S_OK) {
      lib.unusedSince = 0;
      ++it;
      continue;
    }
    if (lib.unusedSince == 0) lib.unusedSince = now;
    // For example, with a delay of 1000, a library first found unused when now is 5001 is unloaded
    // by the first call where now is 6001 or more. A delay of 0 unloads it at the first call that
    // finds it unused.
    if (now - lib.unusedSince >= delay) {
      vlx::UnloadTrustedLibrary(lib.handle);
      it = t.byPath.erase(it);
    } else {
      ++it;
    }
  }
}

// INFINITE selects the 1000 ms default delay.
void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }
