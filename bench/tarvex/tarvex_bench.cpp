// Channel host at the engine's real rate: 1, 2 and 4 channels of two streams
// each, every channel fed by its own engine process, recording throughout.
//
// Latency: from the engine sending a frame report (its CLOCK_MONOTONIC send
// time rides in bytes 28-35 of the report) to the moment that frame's record is
// complete in the proxy frame ring, as an outside reader sees it: a separate
// process (this program with --ring-reader) opens every channel's rings, polls
// them every 250 us and takes each record as the file creator's reader would.
// Record n of a recording is the n-th frame index since the first one
// dispatched (the video source fills a missing index with an empty sample,
// which becomes a header-only record).
//
// Also: host CPU per channel (this process's CPU while frames flow, divided by
// the channels) and frames over the run, summed over the streams: reports from
// the first one dispatched on, dispatched, records in the ring (with the
// header-only ones for missing frames) and frames in the sink's files; and the
// reports the ring gave up before a channel's first dispatch (those only
// delay the start).
//
// With the word "disk" after the channel counts, every configuration runs a
// second time with a disk writer beside it (a process that writes 256 MiB
// files through the page cache in the machine folder, syncing every 64 MiB,
// as a parallel build or a copy loads the disk); the goal there is the
// same: no frame lost.
//
// Run build/<preset>/bench/tarvex/tarvex_bench [seconds per configuration, default 25]
//                                               [channel counts, default 1 2 4] [disk]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vlx/cli.h"
#include "../common/BenchSupport.h"
#include "ChannelCtrlObj.h"
#include "borlix/Borlix.h"
#include "vlx/ProxyRing.h"
#include "win/filemapping.h"
#include "win/machine.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace {

namespace ring = vlx::proxyring;

constexpr int kSkipped = 200;
constexpr double kFrameRate = 30000.0 / 1001.0;
constexpr double kPeriodMs = 1000.0 / kFrameRate;

uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// ---- The outside reader (its own process) -------------------------------------------

std::atomic<bool> g_readerStop{false};

struct RingRecord {
  int channel, stream;
  uint32_t frameNumber;
  uint32_t videoLength;
  uint64_t readyNs;
};

struct OpenRing {
  int channel, stream;
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
  uint32_t position = ring::kRingStart;
};

// Opens each channel's two rings once the encoders have made them, then takes
// records as they become complete until told to stop; writes one line per
// record to `out`.
int RingReader(int channels, const char* out) {
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_readerStop = true; };
  sigaction(SIGTERM, &sa, nullptr);
  std::vector<OpenRing> rings;
  for (int c = 1; c <= channels; ++c) {
    for (int s = 0; s < 2; ++s) rings.push_back(OpenRing{c, s});
  }
  std::vector<RingRecord> records;
  records.reserve(1 << 16);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!g_readerStop) {
    for (auto& r : rings) {
      if (r.view == nullptr) {
        r.mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, ring::SectionName(r.channel, r.stream).c_str());
        if (r.mapping == nullptr) continue;
        r.view = static_cast<uint8_t*>(MapViewOfFile(r.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (r.view == nullptr) {
          CloseHandle(r.mapping);
          r.mapping = nullptr;
          continue;
        }
      }
      for (;;) {
        ring::RecordView v;
        const ring::RecordState state = ring::ReadRecordAt(r.view, ring::kSectionSize, r.position, &v);
        if (state == ring::RecordState::WrapMarker) {
          r.position = ring::kRingStart;
          continue;
        }
        if (state != ring::RecordState::Ready) break;
        if (records.size() < records.capacity()) {
          records.push_back(RingRecord{r.channel, r.stream, v.fields.frameNumber, v.fields.videoLength, NowNs()});
        }
        ring::ConsumeRecord(r.view + r.position);
        r.position = v.next;
      }
    }
    next.tv_nsec += 250000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0 && !g_readerStop) {
    }
  }
  std::FILE* f = std::fopen(out, "w");
  if (f == nullptr) return 1;
  for (const auto& r : records) {
    std::fprintf(f, "%d %d %u %u %llu\n", r.channel, r.stream, r.frameNumber, r.videoLength,
                 static_cast<unsigned long long>(r.readyNs));
  }
  std::fclose(f);
  for (auto& r : rings) {
    if (r.view != nullptr) UnmapViewOfFile(r.view);
    if (r.mapping != nullptr) CloseHandle(r.mapping);
  }
  return 0;
}

// ---- The host side --------------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, copy[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

pid_t StartEngine(int channel, int reports) {
  // Quiet: its ready and stopped lines would cut into the results.
  const pid_t pid = Spawn({"/bin/sh", "-c",
                           std::string("exec '") + VLX_ENGINE_PROGRAM + "' --channel " + std::to_string(channel) +
                               " --streams 2 --reports " + std::to_string(reports) + " --record 1:1000000 >/dev/null"});
  const std::string socket = vlx::machine::RuntimeFolder() + "/ipm-PRMSOURCE-" + std::to_string(channel - 1);
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

// One dispatched frame of a stream, as the dispatch thread handed it over.
struct Dispatched {
  uint32_t frameIndex;
  uint64_t sentNs;
};

struct StreamLog {
  std::mutex lock;
  std::vector<Dispatched> frames;
};

// MPEG-4 pictures (VOP start codes) in the sink's elementary stream.
uint64_t CountPictures(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t n = 0;
  for (size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && static_cast<uint8_t>(data[i + 3]) == 0xB6) ++n;
  }
  return n;
}

// A process writing files in `folder` until it is killed.
pid_t StartDiskWriter(const std::string& folder) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char> block(1 << 20, 'x');
  const std::string path = folder + "/disk-writer.bin";
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _exit(1);
    for (int mib = 1; mib <= 256; ++mib) {
      if (write(fd, block.data(), block.size()) < 0) _exit(1);
      if (mib % 64 == 0) fsync(fd);
    }
    close(fd);
    unlink(path.c_str());
  }
}

struct Totals {
  uint64_t sent = 0, dispatched = 0, records = 0, emptyRecords = 0, sink = 0, givenUp = 0, refused = 0, notReady = 0;
  uint64_t startGivenUp = 0;
};

// False when the run could not be measured (said on standard output).
bool Run(const char* self, int channels, double seconds, bool diskWriter) {
  const int after = static_cast<int>(std::lround(seconds * kFrameRate));
  const int reports = kSkipped + after;
  const std::string streams = vlx::machine::Folder() + "/streams";
  std::system(("rm -rf '" + streams + "'").c_str());
  const pid_t writer = diskWriter ? StartDiskWriter(vlx::machine::Folder()) : -1;
  const double load = bench::LoadAverage();

  std::vector<std::unique_ptr<StreamLog>> logs;
  for (int i = 0; i < channels * 2; ++i) logs.push_back(std::make_unique<StreamLog>());
  std::vector<std::unique_ptr<CSysDmaBufAlloc>> allocs;
  std::vector<std::unique_ptr<ChannelCtrlObj>> ctrls;
  std::vector<pid_t> engines;
  for (int c = 1; c <= channels; ++c) {
    engines.push_back(StartEngine(c, reports));
    auto alloc = std::make_unique<CSysDmaBufAlloc>();
    uint32_t buf = 0, dev = 0, handle = 0;
    alloc->AllocFastReadOnlySysMemory(2451648, &buf, &dev, &handle);
    ChannelConfig settings;
    settings.channel = c;
    settings.proxyEnabled = settings.streamingEnabled = true;
    auto ctrl = std::make_unique<ChannelCtrlObj>(settings, dev, static_cast<BYTE*>(alloc->BufferPointer(handle)));
    for (int s = 0; s < 2; ++s) logs[(c - 1) * 2 + s]->frames.reserve(static_cast<size_t>(reports));
    ctrl->SetFrameObserver([&logs, c](const tarvex::FrameReport& r, int s) {
      uint64_t sent = 0;
      std::memcpy(&sent, r.unused1, sizeof sent);
      StreamLog& log = *logs[(c - 1) * 2 + s];
      std::lock_guard<std::mutex> guard(log.lock);
      log.frames.push_back(Dispatched{r.frameIndex, sent});
    });
    allocs.push_back(std::move(alloc));
    ctrls.push_back(std::move(ctrl));
  }
  const std::string recordsFile = vlx::machine::Folder() + "/ring-records.txt";
  const pid_t reader = Spawn({self, "--ring-reader", std::to_string(channels), recordsFile});

  for (auto& ctrl : ctrls) ctrl->Start();
  // CPU is measured while frames flow: from the first frame every channel dispatched.
  // Reports the ring gave up before a channel's first dispatch only delay it:
  // they are counted apart from those lost once frames flow.
  std::vector<uint64_t> startGivenUp(static_cast<size_t>(channels), 0);
  std::vector<bool> started(static_cast<size_t>(channels), false);
  auto dispatching = [&] {
    bool all = true;
    for (int i = 0; i < channels; ++i) {
      if (!started[i] && ctrls[i]->DispatchedFrames(0) != 0) {
        started[i] = true;
        startGivenUp[i] = ctrls[i]->Ring().GivenUpCount();
      }
      all = all && started[i];
    }
    return all;
  };
  // Every wait has a limit: an engine that gave up on its host, or a host that
  // never started a channel, leaves a run that cannot be measured.
  auto engineGone = [&]() -> int {
    for (int i = 0; i < channels; ++i) {
      if (engines[i] > 0 && waitpid(engines[i], nullptr, WNOHANG) == engines[i]) {
        engines[i] = 0;
        return i + 1;
      }
    }
    return 0;
  };
  std::string failure;
  const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (failure.empty() && !dispatching()) {
    if (const int gone = engineGone()) {
      failure = "the engine of channel " + std::to_string(gone) + " ended before its channel dispatched a frame";
    } else if (std::chrono::steady_clock::now() > startLimit) {
      failure = "not every channel dispatched a frame within 60 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double cpu0 = bench::CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  // The engines send at the real rate: twice the run's length and a minute more.
  const auto runLimit = wall0 + std::chrono::seconds(60 + static_cast<int>(2 * reports / kFrameRate));
  for (int i = 0; failure.empty() && i < channels; ++i) {
    while (ctrls[i]->Ring().ProducedCount() < static_cast<uint64_t>(reports)) {
      if (std::chrono::steady_clock::now() > runLimit) {
        failure = "channel " + std::to_string(i + 1) + " received " + std::to_string(ctrls[i]->Ring().ProducedCount()) +
                  " of " + std::to_string(reports) + " reports within the run's limit";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const double cpu = bench::CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last frames through the encoders

  Totals t;
  for (int i = 0; i < channels; ++i) {
    ChannelCtrlObj& ctrl = *ctrls[i];
    ctrl.Stop();
    t.startGivenUp += startGivenUp[i];
    t.givenUp += ctrl.Ring().GivenUpCount() - startGivenUp[i];
    t.refused += ctrl.RefusedReports();
    t.notReady += ctrl.NotReadyFrames();
    t.dispatched += ctrl.DispatchedFrames(0) + ctrl.DispatchedFrames(1);
    // Every report from the first one dispatched on (frame indices count reports from 1).
    const uint64_t first = logs[i * 2]->frames.empty() ? 0 : logs[i * 2]->frames.front().frameIndex;
    if (first != 0) t.sent += 2 * (ctrl.Ring().ProducedCount() - first + 1);
  }
  ctrls.clear();  // the encoders close their rings and the sink its files
  if (writer > 0) {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    unlink((vlx::machine::Folder() + "/disk-writer.bin").c_str());
  }
  for (pid_t pid : engines) {
    if (pid <= 0) continue;
    if (!failure.empty()) kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  kill(reader, SIGTERM);
  waitpid(reader, nullptr, 0);
  if (!failure.empty()) {
    std::printf("%d channel(s) x 2 streams, load %.1f%s: could not measure: %s\n", channels, load,
                diskWriter ? ", a disk writer beside it" : "", failure.c_str());
    std::fflush(stdout);
    return false;
  }

  // Ring records to send times: record n is frame index (first dispatched + n - 1).
  std::vector<double> latencies;
  std::ifstream in(recordsFile);
  int c = 0, s = 0;
  unsigned number = 0, video = 0;
  unsigned long long readyNs = 0;
  double worst = 0;
  std::string worstAt = "-";
  std::vector<std::map<uint32_t, uint64_t>> sentByIndex(static_cast<size_t>(channels * 2));
  std::vector<uint32_t> firstIndex(static_cast<size_t>(channels * 2), 0);
  for (int i = 0; i < channels * 2; ++i) {
    for (const auto& d : logs[i]->frames) sentByIndex[i][d.frameIndex] = d.sentNs;
    if (!logs[i]->frames.empty()) firstIndex[i] = logs[i]->frames.front().frameIndex;
  }
  while (in >> c >> s >> number >> video >> readyNs) {
    if (video == 0) {
      ++t.emptyRecords;
      continue;
    }
    ++t.records;
    const int i = (c - 1) * 2 + s;
    const auto it = sentByIndex[i].find(firstIndex[i] + number - 1);
    if (it == sentByIndex[i].end()) continue;
    latencies.push_back(static_cast<double>(readyNs - it->second) / 1e6);
    if (latencies.back() > worst) {
      worst = latencies.back();
      worstAt = "C" + std::to_string(c) + " S" + std::to_string(s) + " record " + std::to_string(number);
    }
  }
  for (int ch = 1; ch <= channels; ++ch) {
    for (int st = 0; st < 2; ++st) {
      t.sink += CountPictures(streams + "/C" + std::to_string(ch) + "_S" + std::to_string(st) + ".m4v");
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  const auto late = static_cast<size_t>(latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), kPeriodMs));
  std::printf("%d channel(s) x 2 streams, %.0f s at real rate, load %.1f%s:\n", channels, wall, load,
              diskWriter ? ", a disk writer beside it" : "");
  std::printf("  report -> ring record: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%s); %zu of %zu over one period "
              "(%.2f ms)\n",
              pct(0.50), pct(0.99), worst, worstAt.c_str(), late, latencies.size(), kPeriodMs);
  std::printf("  host CPU %.1f%% of a core per channel\n", 100.0 * cpu / wall / channels);
  std::printf("  frames (all streams): reports %llu, dispatched %llu, ring records %llu (+%llu empty for missing "
              "frames), sink %llu; reports given up %llu, refused %llu, encoder not ready %llu; reports given up "
              "before the first dispatch %llu\n",
              static_cast<unsigned long long>(t.sent), static_cast<unsigned long long>(t.dispatched),
              static_cast<unsigned long long>(t.records), static_cast<unsigned long long>(t.emptyRecords),
              static_cast<unsigned long long>(t.sink), static_cast<unsigned long long>(t.givenUp),
              static_cast<unsigned long long>(t.refused), static_cast<unsigned long long>(t.notReady),
              static_cast<unsigned long long>(t.startGivenUp));
  std::fflush(stdout);
  return true;
}

}  // namespace

constexpr char kUsage[] =
    "usage: tarvex_bench [seconds per configuration] [channel counts...] [disk]\n"
    "The channel host's live road at the engine's real rate, [25] s for each of [1 2 4] channels;\n"
    "with \"disk\", each again with a disk writer beside it.\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--ring-reader") == 0) return RingReader(std::atoi(argv[2]), argv[3]);
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("tarvex_bench", std::string("unknown option ") + option, kUsage);
  }
  const double seconds = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 25.0;
  std::vector<int> counts;
  bool disk = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "disk") == 0) {
      disk = true;
    } else {
      counts.push_back(std::clamp(std::atoi(argv[i]), 1, 4));
    }
  }
  if (counts.empty()) counts = {1, 2, 4};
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
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  bool measured = true;
  for (int channels : counts) measured = Run(self, channels, seconds, false) && measured;
  if (disk) {
    for (int channels : counts) measured = Run(self, channels, seconds, true) && measured;
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return measured ? 0 : 1;
}
