// Channel host at the engine's real rate: 1, 2 and 4 channels of two streams
// each, every channel fed by its own engine process. For each run: latency
// from the engine sending a frame report to the host handing that frame's
// video to its encoding graph (p50, p99), host CPU per channel, and frames
// not dispatched (reports given up by the ring or refused).
// Run build/<preset>/bench/tarvex/tarvex_bench [reports after the skip, default 150].
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchSupport.h"
#include "ChannelCtrlObj.h"
#include "borlix/Borlix.h"
#include "win/machine.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace {

constexpr int kSkipped = 200;

uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

pid_t StartEngine(int channel, int reports) {
  std::vector<std::string> args = {VLX_ENGINE_PROGRAM, "--channel", std::to_string(channel), "--streams", "2",
                                   "--reports", std::to_string(reports), "--record", "1:1000000"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VLX_ENGINE_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) return 0;
  const std::string socket = vlx::machine::RuntimeFolder() + "/ipm-PRMSOURCE-" + std::to_string(channel - 1);
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

void Run(int channels, int reportsAfterSkip) {
  const int reports = kSkipped + reportsAfterSkip;
  std::mutex lock;
  std::vector<double> latenciesMs;
  std::vector<std::unique_ptr<CSysDmaBufAlloc>> allocs;
  std::vector<std::unique_ptr<ChannelCtrlObj>> ctrls;
  std::vector<pid_t> engines;
  for (int c = 1; c <= channels; ++c) {
    engines.push_back(StartEngine(c, reports));
    auto alloc = std::make_unique<CSysDmaBufAlloc>();
    uint32_t buf = 0, dev = 0, handle = 0;
    alloc->AllocFastReadOnlySysMemory(2451648, &buf, &dev, &handle);
    auto ctrl = std::make_unique<ChannelCtrlObj>(c, true, L"", dev, static_cast<BYTE*>(alloc->BufferPointer(handle)),
                                                 true, true, 0, 1048576, 65536);
    ctrl->SetFrameObserver([&](const tarvex::FrameReport& r, int) {
      uint64_t sent = 0;
      std::memcpy(&sent, r.unused1, sizeof sent);
      const double ms = static_cast<double>(NowNs() - sent) / 1e6;
      std::lock_guard<std::mutex> guard(lock);
      latenciesMs.push_back(ms);
    });
    allocs.push_back(std::move(alloc));
    ctrls.push_back(std::move(ctrl));
  }
  const double cpu0 = bench::CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (auto& ctrl : ctrls) ctrl->Start();
  for (auto& ctrl : ctrls) {
    while (ctrl->Ring().ProducedCount() < static_cast<uint64_t>(reports)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu = bench::CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  uint64_t lost = 0, dispatched = 0;
  for (auto& ctrl : ctrls) {
    ctrl->Stop();
    lost += ctrl->Ring().GivenUpCount() + ctrl->RefusedReports();
    dispatched += ctrl->DispatchedFrames(0) + ctrl->DispatchedFrames(1);
  }
  ctrls.clear();
  for (pid_t pid : engines) waitpid(pid, nullptr, 0);
  std::sort(latenciesMs.begin(), latenciesMs.end());
  auto pct = [&](double p) {
    return latenciesMs.empty() ? 0.0 : latenciesMs[std::min(latenciesMs.size() - 1, static_cast<size_t>(p * latenciesMs.size()))];
  };
  std::printf("%d channel(s) x 2 streams: %llu frames dispatched, latency p50 %.2f ms p99 %.2f ms (period 33.37 ms), "
              "host CPU %.1f%% of a core per channel, reports lost %llu\n",
              channels, static_cast<unsigned long long>(dispatched), pct(0.50), pct(0.99),
              100.0 * cpu / wall / channels, static_cast<unsigned long long>(lost));
}

}  // namespace

int main(int argc, char** argv) {
  const int after = argc > 1 ? std::max(30, std::atoi(argv[1])) : 150;
  char dir[] = "/tmp/tarvex-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv(vlx::machine::kEnvVar, dir, 1);
  for (const char* lib : {VELQUIN_LIBRARY, VEXMORA_LIBRARY, OSPRANE_LIBRARY, BRIVANT_LIBRARY, RTPSINK_LIBRARY}) {
    if (!bench::RegisterLibrary(lib)) return 1;
  }
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                  nullptr);
  const std::wstring vastrel = vlx::text::FromUtf8(VASTREL_LIBRARY);
  RegSetValueExW(key, L"Vastrel.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(vastrel.c_str()),
                 static_cast<DWORD>((vastrel.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  // No monitor: the operator's choice is a channel that does not exist.
  DWORD none = 99;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", 0, nullptr, 0, KEY_WRITE, nullptr,
                  &key, nullptr);
  RegSetValueExW(key, L"Channel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), sizeof none);
  RegCloseKey(key);
  for (int channels : {1, 2, 4}) Run(channels, after);
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
