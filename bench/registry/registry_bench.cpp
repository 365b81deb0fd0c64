// Loads a registry store whose one key holds N values, for growing N, and
// prints the time of the first read (the load) and of a lookup per value.
// Linear loading shows as a constant time per value.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vlx/cli.h"
#include "win/machine.h"
#include "win/registry.h"

namespace {

// Wall seconds elapsed since `since`, on the steady clock so that clock changes cannot skew a
// timing.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

constexpr char kUsage[] =
    "usage: registry_bench\n"
    "Registry load time against the number of values in a key.\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc > 1) return vlx::cli::BadUsage("registry_bench", std::string("unexpected argument ") + argv[1], kUsage);
  char tmpl[] = "/tmp/vlxbench-registry-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::printf("%10s %12s %16s %16s\n", "values", "load (s)", "load/value (us)", "lookup (us)");
  // Each count is four times the last, so with linear loading the load/value column stays about
  // flat while the load column grows about fourfold a step.
  for (int n : {5000, 20000, 80000, 320000}) {
    // Each count gets its own machine folder, named by the environment variable, so each size is
    // read from a store of its own.
    const std::string machine = std::string(tmpl) + "/m" + std::to_string(n);
    ::setenv(vlx::machine::kEnvVar, machine.c_str(), 1);
    {
      std::ofstream f(vlx::machine::RegistryFolder() + "/registry.reg", std::ios::binary);
      f << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Bench]\n";
      // The name is decimal and the data hex; i = 26 writes "Value26"=dword:1a, and std::dec
      // restores decimal for the next name.
      for (int i = 0; i < n; ++i) f << "\"Value" << i << "\"=dword:" << std::hex << i << std::dec << "\n";
      f << "\n; end of registry\n";
    }
    // The first read is timed as the load; reading the last value written checks that all n values
    // were loaded.
    auto t0 = std::chrono::steady_clock::now();
    const DWORD last = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Bench",
                                           (L"Value" + std::to_wstring(n - 1)).c_str(), 0);
    const double load = Seconds(t0);
    if (last != static_cast<DWORD>(n - 1)) {
      std::fprintf(stderr, "value %d read as %u\n", n - 1, last);
      return 1;
    }
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Bench", 0, KEY_READ, &key);
    t0 = std::chrono::steady_clock::now();
    constexpr int kLookups = 2000;
    for (int i = 0; i < kLookups; ++i) {
      DWORD v = 0, size = sizeof v;
      // Stepping by 7919 modulo n spreads the lookups over the key; with n = 5000, i = 1 reads
      // Value2919.
      RegQueryValueExW(key, (L"Value" + std::to_wstring((i * 7919) % n)).c_str(), nullptr, nullptr,
                       reinterpret_cast<BYTE*>(&v), &size);
    }
    const double lookup = Seconds(t0) / kLookups;
    RegCloseKey(key);
    std::printf("%10d %12.3f %16.2f %16.2f\n", n, load, load / n * 1e6, lookup * 1e6);
  }
  // The error_code overload keeps a failed cleanup from throwing; the exit status stays 0.
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
