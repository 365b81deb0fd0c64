// Proxy file plug-in throughput and latency: the plug-in, its sources, the AAC
// encoder and the muxer record a clip (512x288 MPEG-4 part 2 at 29.97, two
// PCM tracks, timecode) whose pictures wait in the proxy video ring ahead of
// the requests, as a framework would feed them. Not a test: it prints
//
//  - throughput: frames fed as fast as the file takes them (at most one
//    fragment ahead of what is on disk, since the sources and the muxer drop
//    what they have no buffer for rather than wait, as a live source cannot
//    run ahead either; a run that lost anything does not count), with and
//    without the two audio tracks, beside the ffmpeg command line that remuxes
//    the same elementary streams into a fragmented MP4 and the one that also
//    encodes the same PCM to AAC as the plug-in does, in the same run;
//  - latency: frames fed at the frame rate, from each frame's WriteFrameAsync
//    to the moment the whole fragment holding it (moof and mdat) is in the
//    proxy file, found by watching the file with inotify (p50, p99, max).
//
//   kestiva_bench [seconds] [runs] [latency-seconds]
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vlx/cli.h"
#include "BenchSupport.h"
#include "ElementaryStreams.h"
#include "ProxyFileCounter.h"
#include "TestStreams.h"
#include "proxyring/ProxyRingWriter.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/IVlxFilePlugIn.h"
#include "vlx/ProxyRing.h"
#include "vlx/SmpteTimecode.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kVideoType = 3, kAudioType = 10, kTimecodeType = 7;
constexpr int kRate2997 = 5;
constexpr double kFps = 30000.0 / 1001.0;
constexpr int kFramesPerFragment = 30;
// The throughput run feeds as a framework would, only without waiting for
// the clock: the audio source holds 60 packets (one second; a request waits
// a while for one, no longer) and the AAC encoder hands its units to the
// muxer through 30 buffers without waiting, so a feed further ahead than
// these hold loses audio. Hence:
//  - the first fragment and the encoder's look-ahead go at the frame rate,
//    as the real feeder gives them, so the graph is running before the
//    source's buffers fill (its start is a constant cost that the
//    per-frame figure, a difference of two runs, leaves out);
//  - after that the feed keeps at most one fragment and kLookAheadFrames
//    beyond what is wholly in the file: enough for the muxer to close the
//    next fragment (its audio needs the encoder's look-ahead), and within
//    what the source holds.
constexpr int kLookAheadFrames = 4;
constexpr int kRealRateFrames = kFramesPerFragment + kLookAheadFrames;

// The proxy file as a reader sees it grow: every fragment whose moof and
// mdat are wholly in the file, with the time it was first seen so.
class FragmentWatcher {
 public:
  FragmentWatcher(const std::string& folder, const std::string& file) : counter_(folder + "/" + file) {
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ >= 0) inotify_add_watch(inotify_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { Run(); });
  }
  ~FragmentWatcher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (inotify_ >= 0) close(inotify_);
    inotify_ = -1;
  }
  int FramesOnDisk() const { return framesOnDisk_.load(); }
  // Waits until the count of frames on disk differs from `seen`, or until the deadline.
  void WaitForChange(int seen, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_until(guard, deadline, [&] { return framesOnDisk_.load() != seen; });
  }
  int AudioUnitsOnDisk() const { return audioUnits_.load(); }
  // Time each frame's fragment was complete in the file (frames never seen: none).
  std::vector<Clock::time_point> FrameTimes() {
    std::lock_guard<std::mutex> guard(lock_);
    return frameTimes_;
  }

 private:
  // The file is read again when it changed; the time-out only lets the stop
  // be seen (and covers a missed event).
  void Run() {
    char events[4096];
    while (!stop_) {
      pollfd p{inotify_, POLLIN, 0};
      poll(&p, 1, 50);
      while (inotify_ >= 0 && read(inotify_, events, sizeof events) > 0) {
      }
      Scan();
    }
    Scan();
  }
  void Scan() {
    counter_.Update();
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    const auto seen = static_cast<size_t>(counter_.VideoPictures());
    if (seen > frameTimes_.size()) frameTimes_.insert(frameTimes_.end(), seen - frameTimes_.size(), now);
    framesOnDisk_ = static_cast<int>(frameTimes_.size());
    audioUnits_ = static_cast<int>(counter_.AudioUnits());
    changed_.notify_all();
  }

  bench::ProxyFileCounter counter_;
  int inotify_ = -1;
  std::atomic<int> audioUnits_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> framesOnDisk_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> frameTimes_;
  std::thread thread_;
};

// One request of the framework; completed once by the plug-in.
struct Request {
  FrameRequest request{};
  HRESULT result = static_cast<HRESULT>(0x8000000A);
  std::atomic<int> completions{0};
  AudioPacketDesc audio{};
  FrameStageTable stages{};
  static void Complete(FrameRequest* r) {
    reinterpret_cast<Request*>(reinterpret_cast<char*>(r) - offsetof(Request, request))->completions++;
  }
};

// What the filters logged about dropping, from the machine folder's logs.
void PrintDropLines() {
  const std::string logs = std::string(std::getenv("VLX_MACHINE_DIR")) + "/logs";
  std::system(("grep -ihE 'drop|overrun|late|discontinuity' '" + logs + "'/*.log 2>/dev/null | sed 's/^/  log: /' | "
               "head -n 12 >&2")
                  .c_str());
}

struct RunResult {
  bool ok = true;
  int lostFrames = 0;  // pictures missing from the file
  int lostUnits = 0;   // AAC units missing from the file
  double wall = 0;
  double cpu = 0;
  double bytes = 0;
  std::vector<double> latencyMs;  // per frame
};

class Recorder {
 public:
  Recorder(VlxCreateFilePluginFn create, const mp4tool::VideoStream& video, const uint8_t* videoBytes,
           const std::string& folder)
      : create_(create), video_(video), videoBytes_(videoBytes), folder_(folder) {
    // Two tones, long enough for any field's packet to point into.
    for (int track = 0; track < 2; ++track) {
      tone_[track].resize(2 * 48000 + 4096);
      for (size_t s = 0; s < tone_[track].size(); ++s) {
        const double t = static_cast<double>(s) / 48000.0;
        tone_[track][s] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * (track == 0 ? 1000.0 : 3000.0) * t));
      }
    }
  }

  // Records `frames` frames; realtime paces the requests at the frame rate.
  // Writes the same two tones as one stereo 16-bit PCM file of `seconds`, for
  // the command line that encodes the audio as the plug-in does.
  bool WriteTones(const std::string& path, double seconds) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const auto samples = static_cast<size_t>(seconds * 48000.0);
    std::vector<int16_t> stereo(2 * 4800);
    for (size_t at = 0; at < samples; at += 4800) {
      const size_t n = std::min<size_t>(4800, samples - at);
      for (size_t i = 0; i < n; ++i) {
        stereo[2 * i] = tone_[0][(at + i) % 96000];
        stereo[2 * i + 1] = tone_[1][(at + i) % 96000];
      }
      std::fwrite(stereo.data(), sizeof(int16_t), 2 * n, f);
    }
    return std::fclose(f) == 0;
  }

  // Records `frames` frames; realtime paces the requests at the frame rate;
  // without audio only the video and timecode streams are recorded.
  RunResult Record(int frames, bool realtime, bool withAudio = true) {
    RunResult result;
    const std::string path = folder_ + "/proxy.mp4";
    unlink(path.c_str());
    CProxyRingWriter ring;
    if (FAILED(ring.Create(1, 0)) ||
        FAILED(ring.WriteMp4HdrToSharedMemeory(video_.decoderConfig.data(),
                                               static_cast<DWORD>(video_.decoderConfig.size()), 3))) {
      std::fprintf(stderr, "cannot create the proxy frame ring\n");
      result.ok = false;
      return result;
    }
    IVlxFilePlugIn* plugin = nullptr;
    const std::wstring widePath = vlx::text::FromUtf8(path);
    if (FAILED(create_(widePath.c_str(), 0, 0, 0, 0, 0, 0, nullptr, &plugin))) {
      std::fprintf(stderr, "VlxCreateFilePlugin failed\n");
      delete plugin;
      result.ok = false;
      return result;
    }
    ProxyContext context{};
    vlx::fw::SetFieldText(context.profile, L"Default");
    vlx::fw::SetFieldText(context.softwareVersion, L"kestiva_bench");
    vlx::fw::SetFieldText(context.fileServer, L"localhost");
    plugin->SetContext(L"kestiva_bench", &context, sizeof context);
    std::vector<std::array<int, 2>> streams = {{kVideoType, 0}, {kTimecodeType, 0}};
    if (withAudio) streams.insert(streams.end(), {{kAudioType, 0}, {kAudioType, 1}});
    for (const auto& s : streams) {
      EsInfo info{};
      info.type = s[0];
      info.rate = kRate2997;
      info.lines = 1;
      info.scan = 2;
      if (FAILED(plugin->CreateElementaryStream(&info, s[1], nullptr))) {
        std::fprintf(stderr, "stream type %d index %d refused\n", s[0], s[1]);
        result.ok = false;
      }
    }
    FragmentWatcher watcher(folder_, "proxy.mp4");
    std::vector<Clock::time_point> sent(static_cast<size_t>(frames));
    std::deque<Request> requests;
    int written = 0;  // pictures in the ring
    const SmpteTimecode tc = vlx::timecode::Make(10, 0, 0, 0, false);
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = Clock::now();
    for (int f = 0; result.ok && f < frames; ++f) {
      if (realtime) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(f / kFps)));
      } else if (f < kRealRateFrames) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(f / kFps)));
      } else {
        // A fragment the muxer dropped never shows: the wait ends when the
        // file has not grown for ten seconds (the count then says what was lost).
        int seen = watcher.FramesOnDisk();
        auto limit = Clock::now() + std::chrono::seconds(10);
        while (watcher.FramesOnDisk() + kFramesPerFragment + kLookAheadFrames < f && Clock::now() < limit) {
          watcher.WaitForChange(seen, limit);
          if (watcher.FramesOnDisk() != seen) {
            seen = watcher.FramesOnDisk();
            limit = Clock::now() + std::chrono::seconds(10);
          }
        }
      }
      // The ring holds the pictures one fragment ahead of the requests.
      for (; written < frames && written <= f + kFramesPerFragment; ++written) {
        const mp4tool::VideoSample& v = video_.samples[static_cast<size_t>(written)];
        ring.AppendFrame(videoBytes_ + v.bytes.offset, static_cast<DWORD>(v.bytes.size),
                         v.sync ? vlx::proxyring::kPictureI : vlx::proxyring::kPictureP, nullptr, 0, tc.bytes);
      }
      sent[static_cast<size_t>(f)] = Clock::now();
      for (uint32_t field : {static_cast<uint32_t>(2 * f), static_cast<uint32_t>(2 * f + 1)}) {
        for (const auto& s : streams) {
          Request& r = requests.emplace_back();
          std::memset(r.request.timecode, 0xFF, sizeof r.request.timecode);  // none: counted by frame
          r.request.result = &r.result;
          r.request.type = s[0];
          r.request.index = s[1];
          r.request.field = field;
          r.request.rate = kRate2997;
          r.request.callback = &Request::Complete;
          r.request.stages = &r.stages;
          if (s[0] == kAudioType) {
            // 48 kHz over 59.94 fields a second: 800 or 801 samples.
            const auto first = static_cast<size_t>(std::floor(field * 48000.0 / (2 * kFps)));
            const auto next = static_cast<size_t>(std::floor((field + 1) * 48000.0 / (2 * kFps)));
            r.audio.data = &tone_[s[1]][first % 96000];
            r.audio.bytes = static_cast<uint32_t>(2 * (next - first));
            r.request.audio = &r.audio;
          }
          if (FAILED(plugin->WriteFrameAsync(&r.request))) result.ok = false;
        }
      }
    }
    for (const auto& s : streams) {
      if (s[1] == 0 && FAILED(plugin->FlushBuffers(s[0], 0))) result.ok = false;
    }
    int remaining = static_cast<int>(streams.size());
    for (const auto& s : streams) plugin->CloseElementaryStream(s[0], s[1], &remaining);  // deletes it with the last
    result.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    result.cpu = bench::CpuSeconds() - cpu0;
    watcher.Stop();
    for (const Request& r : requests) {
      if (r.completions.load() != 1 || FAILED(r.result)) result.ok = false;
    }
    const std::vector<Clock::time_point> done = watcher.FrameTimes();
    for (size_t f = 0; f < done.size() && f < sent.size(); ++f) {
      result.latencyMs.push_back(std::chrono::duration<double, std::milli>(done[f] - sent[f]).count());
    }
    // Every picture, and an AAC unit for every 1024 samples of the input
    // (the muxer ends the track with the last unit that starts before the
    // last picture ends).
    const int units = withAudio ? static_cast<int>(std::ceil(frames / kFps * 48000.0 / 1024.0)) : 0;
    result.lostFrames = frames - static_cast<int>(done.size());
    result.lostUnits = std::max(0, units - 1 - watcher.AudioUnitsOnDisk());
    if (result.lostFrames != 0 || result.lostUnits != 0) {
      std::fprintf(stderr, "lost: %zu of %d frames, %d of %d AAC frames reached the file\n", done.size(), frames,
                   watcher.AudioUnitsOnDisk(), units);
      PrintDropLines();
      result.ok = false;
    }
    struct stat st {};
    result.bytes = stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
    ring.Close();
    return result;
  }

 private:
  VlxCreateFilePluginFn create_;
  const mp4tool::VideoStream& video_;
  const uint8_t* videoBytes_;
  std::string folder_;
  std::vector<int16_t> tone_[2];
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(v.size())) - 1;
  return v[static_cast<size_t>(std::clamp(rank, 0.0, static_cast<double>(v.size() - 1)))];
}

void PrintLatency(const char* name, const RunResult& r) {
  std::printf("%-22s frame -> fragment on disk: p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms  (%zu frames)\n", name,
              Percentile(r.latencyMs, 50), Percentile(r.latencyMs, 99), Percentile(r.latencyMs, 100),
              r.latencyMs.size());
}

}  // namespace

constexpr char kUsage[] =
    "usage: kestiva_bench [seconds] [runs] [latency-seconds]\n"
    "The proxy file plug-in recording a clip from the proxy video ring ([120] s, [3] runs), beside\n"
    "ffmpeg on the same streams; then the frame-to-fragment latency ([20] s).\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("kestiva_bench", std::string("unknown option ") + option, kUsage);
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const double latencySeconds = argc > 3 ? std::atof(argv[3]) : 20.0;
  char pattern[] = "/tmp/vlx-kestiva-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string base = dir;
  const std::string clipFolder = base + "/clips/Clip001";
  std::system(("mkdir -p '" + clipFolder + "'").c_str());
  setenv("VLX_MACHINE_DIR", (base + "/machine").c_str(), 1);
  for (const char* lib : {VLX_COMLIB_FILEWRITER, VLX_COMLIB_CORVALE, VLX_COMLIB_TIMECODESOURCE, VLX_COMLIB_TINDREL,
                          VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT}) {
    if (!bench::RegisterLibrary(lib)) return 1;
  }
  void* kestiva = dlopen(VLX_KESTIVA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto create = kestiva != nullptr ? reinterpret_cast<VlxCreateFilePluginFn>(dlsym(kestiva, kVlxCreateFilePluginExport))
                                   : nullptr;
  if (create == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", VLX_KESTIVA_LIBRARY);
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const double longest = std::max(seconds, latencySeconds);
  std::printf("Encoding %.0f s of 512x288 at 29.97 with the codec kit (not timed)...\n", longest);
  mp4test::TestStreamSpec wanted;
  wanted.seconds = longest;
  wanted.bitRate = 1500000;
  mp4test::TestStreams made;
  std::string error;
  mp4tool::MappedFile videoFile;
  mp4tool::VideoStream video;
  if (!mp4test::MakeTestStreams(base + "/clip", wanted, &made, &error) || !videoFile.Open(made.videoPath, &error) ||
      !mp4tool::ParseMpeg4Video(videoFile.Data(), videoFile.Size(), &video, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int frames = std::min(static_cast<int>(std::lround(seconds * kFps)), static_cast<int>(video.samples.size()));
  const int latencyFrames =
      std::min(static_cast<int>(std::lround(latencySeconds * kFps)), static_cast<int>(video.samples.size()));
  Recorder recorder(create, video, videoFile.Data(), clipFolder);

  // Two sizes of work on each side (a quarter of the clip and all of it): the
  // difference is the cost of the frames alone, without what a run pays once
  // (ffmpeg's start-up, building the graph). Every run's file is counted; a
  // run that lost a picture or an AAC unit is a fault, reported, and gives no
  // figure.
  const int sizes[2] = {std::max(kFramesPerFragment, frames / 4), frames};
  int lostRuns = 0;
  const auto bestOf = [&](int count, bool withAudio) {
    RunResult best;
    best.ok = false;
    best.wall = 1e30;
    for (int i = 0; i < runs; ++i) {
      RunResult r = recorder.Record(count, false, withAudio);
      if (!r.ok) ++lostRuns;
      if (r.ok && r.wall < best.wall) best = std::move(r);
    }
    return best;
  };
  const RunResult small = bestOf(sizes[0], true);
  const RunResult best = bestOf(sizes[1], true);
  const RunResult videoOnly = bestOf(sizes[1], false);
  const RunResult live = latencyFrames > 0 ? recorder.Record(latencyFrames, true) : RunResult{};
  if (!live.ok && latencyFrames > 0) ++lostRuns;

  // The command line on the same elementary streams, cut to the same length;
  // and the one that does the plug-in's whole work: the same video, the audio
  // encoded from the same PCM with the same encoder and bit rate.
  const std::string theirs = base + "/ffmpeg.mp4";
  const std::string pcm = base + "/tones.pcm";
  const auto commandFor = [&](int count, bool encodeAudio) {
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", count / kFps);
    return encodeAudio ? "ffmpeg -v error -y -i " + made.videoPath + " -f s16le -ar 48000 -ac 2 -i " + pcm + " -t " +
                             length + " -c:v copy -c:a aac -b:a 131072 -movflags frag_keyframe+empty_moov " + theirs
                       : "ffmpeg -v error -y -i " + made.videoPath + " -i " + made.audioPath + " -t " + length +
                             " -c copy -bsf:a aac_adtstoasc -movflags frag_keyframe+empty_moov " + theirs;
  };
  // The command line's output counted as the plug-in's is.
  const auto complete = [&](bench::CommandResult r, int count) {
    bench::ProxyFileCounter counter(theirs);
    counter.Update();
    if (r.ok && counter.VideoPictures() < count) {
      std::fprintf(stderr, "ffmpeg wrote %ld of %d pictures\n", counter.VideoPictures(), count);
      r.ok = false;
    }
    return r;
  };
  const std::string ffmpeg = commandFor(frames, false);
  const std::string ffmpegAac = commandFor(frames, true);
  const bench::CommandResult b = complete(bench::RunBest(ffmpeg, theirs, runs), frames);
  const bool tones = recorder.WriteTones(pcm, frames / kFps + 1);
  const bench::CommandResult cSmall =
      tones ? complete(bench::RunBest(commandFor(sizes[0], true), theirs, runs), sizes[0]) : bench::CommandResult{0, 0, 0, false};
  const bench::CommandResult c = tones ? complete(bench::RunBest(ffmpegAac, theirs, runs), frames) : bench::CommandResult{0, 0, 0, false};

  const auto print = [&](const char* name, double wall, double cpu, double bytes) {
    std::printf("%-28s %7.3f s wall %7.3f s CPU %7.1f MB/s %8.1f frames/s  (%.1f MB, %d frames)\n", name, wall, cpu,
                bytes / wall / 1e6, frames / wall, bytes / 1e6, frames);
  };
  std::printf("load average at the end: %.2f\n", [] {
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &one) != 1) one = 0;
      std::fclose(f);
    }
    return one;
  }());
  if (best.ok) print("kestiva", best.wall, best.cpu, best.bytes);
  if (videoOnly.ok) print("kestiva, video+timecode only", videoOnly.wall, videoOnly.cpu, videoOnly.bytes);
  if (b.ok) print("ffmpeg -c copy", b.wall, b.cpu, b.bytes);
  if (c.ok) print("ffmpeg, audio encoded", c.wall, c.cpu, c.bytes);
  if (best.ok && small.ok && c.ok && cSmall.ok) {
    // Per frame from the difference of the two sizes, wall time as the
    // throughput goal reads, CPU beside it.
    const double extra = sizes[1] - sizes[0];
    const double oursWall = (best.wall - small.wall) / extra * 1000, theirsWall = (c.wall - cSmall.wall) / extra * 1000;
    const double oursCpu = (best.cpu - small.cpu) / extra * 1000, theirsCpu = (c.cpu - cSmall.cpu) / extra * 1000;
    std::printf("per frame (difference of %d and %d frames): kestiva %.3f ms wall %.3f ms CPU, ffmpeg with the audio "
                "encoded %.3f ms wall %.3f ms CPU\n",
                sizes[0], sizes[1], oursWall, oursCpu, theirsWall, theirsCpu);
    std::printf("per-unit throughput ratio kestiva / ffmpeg with the audio encoded: %.2f   <- the figure that counts "
                "(goal: at least 1)\n",
                theirsWall / oursWall);
  }
  // Whole runs, start-up included; a remux encodes no audio (different work).
  if (best.ok && b.ok) std::printf("whole-run ratio kestiva / ffmpeg -c copy: %.2f\n", b.wall / best.wall);
  if (best.ok && c.ok) std::printf("whole-run ratio kestiva / ffmpeg with the audio encoded: %.2f\n", c.wall / best.wall);
  std::printf("runs that lost a frame or an AAC unit: %d (goal: 0)\n", lostRuns);
  if (best.ok) PrintLatency("fed at full speed", best);
  if (live.ok && latencyFrames > 0) {
    PrintLatency("fed at the frame rate", live);
    const double goal = kFramesPerFragment / kFps * 1000.0 + 100.0;
    std::printf("goal: p99 under one fragment (%.0f ms) + 100 ms = %.0f ms: %s\n", goal - 100.0, goal,
                Percentile(live.latencyMs, 99) < goal ? "met" : "missed");
  }
  std::printf("command lines:\n  %s\n  %s\n", ffmpeg.c_str(), ffmpegAac.c_str());
  CoUninitialize();
  std::system(("rm -rf '" + base + "'").c_str());
  return best.ok && b.ok && lostRuns == 0 ? 0 : 1;
}
