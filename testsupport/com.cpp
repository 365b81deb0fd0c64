// Registers a COM library in the test's machine folder by calling its own
// registration entry, as the registration tool does.
#include "vlxtest/com.h"

#include <dlfcn.h>

#include <cstdio>

namespace vlxtest {
namespace {

// Fails with E_INVALIDARG before dlopen when the path is empty or does not start with '/', so
// dlopen is only ever given an absolute path.
HRESULT CallEntry(const std::string& absPath, const char* entry, LibraryAfterCall after) {
  if (absPath.empty() || absPath[0] != '/') {
    std::fprintf(stderr, "vlxtest: '%s' is not an absolute library path\n", absPath.c_str());
    return E_INVALIDARG;
  }
  // With RTLD_NODELETE the dlclose below leaves the library mapped, so a later dlopen of the same
  // path gets the same loaded image.
  const int keep = after == LibraryAfterCall::KeepLoaded ? RTLD_NODELETE : 0;
  void* handle = ::dlopen(absPath.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
  if (!handle) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "vlxtest: cannot load %s: %s\n", absPath.c_str(), why ? why : "?");
    return CO_E_DLLNOTFOUND;
  }
  // The entry is called with no arguments and must return an HRESULT; a missing export leaves hr
  // at CO_E_ERRORINDLL.
  auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, entry));
  HRESULT hr = CO_E_ERRORINDLL;
  if (fn) {
    hr = fn();
    // The failing HRESULT is printed as eight hex digits, e.g. 0x80004005.
    if (FAILED(hr)) std::fprintf(stderr, "vlxtest: %s of %s failed: 0x%08X\n", entry, absPath.c_str(), static_cast<unsigned>(hr));
  } else {
    std::fprintf(stderr, "vlxtest: %s does not export %s\n", absPath.c_str(), entry);
  }
  ::dlclose(handle);
  return hr;
}

}  // namespace

HRESULT RegisterComLibrary(const std::string& absPath, LibraryAfterCall after) {
  return CallEntry(absPath, "DllRegisterServer", after);
}
HRESULT UnregisterComLibrary(const std::string& absPath, LibraryAfterCall after) {
  return CallEntry(absPath, "DllUnregisterServer", after);
}

}  // namespace vlxtest
