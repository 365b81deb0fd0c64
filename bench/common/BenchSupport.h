// Helpers shared by the benchmarks: CPU time of this process and of its
// finished children (the ffmpeg command line run beside the filters), and
// registering a filter library in the benchmark's machine folder.
#pragma once

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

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

// The one-minute load average, as the figures print it beside them.
inline double LoadAverage() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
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

// The best of `runs` runs of a command line that writes `output`: wall and
// CPU seconds and the output's size; ok false (with the command on stderr)
// when a run fails or writes nothing, or when `complete` (given) says a run's
// output lost something (it says what on stderr).
struct CommandResult {
  double wall = 0;
  double cpu = 0;
  double bytes = 0;
  bool ok = true;
};

inline CommandResult RunBest(const std::string& command, const std::string& output, int runs,
                             const std::function<bool()>& complete = {}) {
  CommandResult best;
  best.wall = 1e30;
  for (int i = 0; i < runs; ++i) {
    unlink(output.c_str());
    const double cpu0 = ChildrenCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ChildrenCpuSeconds() - cpu0;
    struct stat st {};
    if (rc != 0 || stat(output.c_str(), &st) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      best.ok = false;
      return best;
    }
    if (complete && !complete()) {
      std::fprintf(stderr, "incomplete output, no figure: %s\n", command.c_str());
      best.ok = false;
      return best;
    }
    if (wall < best.wall) best = CommandResult{wall, cpu, static_cast<double>(st.st_size), true};
  }
  return best;
}

// The CPU seconds (user and system) that ffmpeg's "-benchmark" line gives
// for its transcoding, read from the log it wrote: its own timing of the
// work, without the start-up (loading its libraries, opening the files) that
// moves by a tenth of a second from run to run on a busy machine. A negative
// value when the log holds no such line.
inline double FfmpegBenchmarkSeconds(const std::string& logPath) {
  std::FILE* f = std::fopen(logPath.c_str(), "r");
  if (f == nullptr) return -1;
  double cpu = -1;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    double user = 0, system = 0;
    if (std::sscanf(line, "bench: utime=%lfs stime=%lfs", &user, &system) == 2) cpu = user + system;
  }
  std::fclose(f);
  return cpu;
}

}  // namespace bench
