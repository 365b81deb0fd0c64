// Helpers shared by the benchmarks: CPU time of this process and of its
// finished children (the ffmpeg command line run beside the filters), and
// registering a filter library in the benchmark's machine folder.
#pragma once

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "win/types.h"

namespace bench {

inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double ChildrenCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Loads the library by its absolute path (kept loaded) and calls DllRegisterServer.
inline bool RegisterLibrary(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return false;
  }
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  const bool ok = reg != nullptr && SUCCEEDED(reg());
  if (!ok) std::fprintf(stderr, "cannot register %s\n", path);
  return ok;
}

}  // namespace bench
