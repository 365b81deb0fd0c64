// Test support for COM: registers a built in-process server library in this
// test process's machine folder, as the registration tool would.
#pragma once

#include <string>

#include "win/types.h"

namespace vlxtest {

// Loads the library by its absolute path and calls its DllRegisterServer /
// DllUnregisterServer. E_INVALIDARG for a relative path, CO_E_DLLNOTFOUND
// when it cannot be loaded, CO_E_ERRORINDLL without the export; else the
// function's result. The failure is also printed, for the test log.
//
// By default the library stays loaded: unloading it and loading it again later
// (when a graph creates the filter) leaves the C library's thread bookkeeping
// of the first load behind, which LeakSanitizer reports as a leak. Tests of
// library unloading itself ask for Unload.
enum class LibraryAfterCall { KeepLoaded, Unload };
HRESULT RegisterComLibrary(const std::string& absPath, LibraryAfterCall after = LibraryAfterCall::KeepLoaded);
HRESULT UnregisterComLibrary(const std::string& absPath, LibraryAfterCall after = LibraryAfterCall::KeepLoaded);

}  // namespace vlxtest
