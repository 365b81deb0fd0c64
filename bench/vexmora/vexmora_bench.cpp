// Throughput of the MPEG-4 encoder filter: pictures per second through the
// uncompressed video source -> MPEG-4 encoder -> a null sink (the encoder
// works on the source's one delivery thread), 512 x 288 UYVY in, 384 x 288 at
// 1.5 Mbit/s out, the channel recording (ring records and scene thumbnails
// included). Beside it, in the same run, the ffmpeg command line encoding the
// same pictures (rawvideo in, scaled to the same size, libavcodec mpeg4 with
// the same rate control, I-VOP distance and no B-VOPs, one thread). Not a
// pass/fail test.
//
// Each side encodes a quarter of the pictures and all of them; the
// difference of the two CPU times is the cost of the pictures alone, without
// what a run pays once (building the graph, opening the encoder), and the
// ratio of those per-picture costs is the figure that counts. ffmpeg's side is
// timed by its own "-benchmark" line, which leaves out its process start-up
// (that moves by a tenth of a second from run to run on a busy machine). A run
// whose output misses a picture gives no figure.
//
//   vexmora_bench [pictures, default 900] [repeats, default 3]
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vlx/cli.h"
#include "CaptureSink.h"
#include "VexmoraGraph.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/IVexmoraConfig.h"
#include "win/objbase.h"
#include "../common/BenchSupport.h"

namespace {

constexpr int kWidth = 512, kHeight = 288;
constexpr int kOutWidth = 384, kOutHeight = 288;
constexpr int kBitRate = 1500000;
constexpr int kDistinct = 150;  // distinct pictures, repeated to the count asked for
constexpr long kAhead = 12;     // frames handed over ahead of the encoder (the source holds 20)
constexpr long kRefill = kAhead / 2;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using bench::ChildrenCpuSeconds;
using bench::CpuSeconds;
using bench::RegisterLibrary;

template <typename I>
void SafeRelease(I*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

struct Result {
  bool ok = false;
  double wall = 0, cpu = 0;
  double whole = 0;  // ffmpeg: CPU of the whole process, start-up included (cpu: its transcoding)
  size_t pictures = 0;
};

Result RunGraph(const std::vector<std::vector<BYTE>>& pictures, int count) {
  Result r;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* encoder = nullptr;
  IVelquinConfig* sourceConfig = nullptr;
  IVexmoraConfig* encoderConfig = nullptr;
  vexmoratest::CCaptureSink* sink = vexmoratest::CCaptureSink::Create();
  sink->SetRecord(false);
  auto ok = [](HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return SUCCEEDED(hr);
  };
  IPin *sourceOut = nullptr, *encoderIn = nullptr, *encoderOut = nullptr;
  bool built =
      ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph)),
         "graph") &&
      ok(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), "control") &&
      ok(CoCreateInstance(CLSID_Velquin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&source)),
         "video source") &&
      ok(CoCreateInstance(CLSID_Vexmora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&encoder)),
         "MPEG-4 encoder") &&
      ok(source->QueryInterface(IID_IVelquinConfig, reinterpret_cast<void**>(&sourceConfig)), "IVelquinConfig") &&
      ok(encoder->QueryInterface(IID_IVexmoraConfig, reinterpret_cast<void**>(&encoderConfig)), "IVexmoraConfig") &&
      ok(graph->AddFilter(source, L"Uncompressed Video Source"), "add source") &&
      ok(graph->AddFilter(encoder, L"Zq Mp4 Video Encoder"), "add encoder") &&
      ok(graph->AddFilter(sink, L"Null Sink"), "add sink") &&
      // 4:3 (not HD): the encoder scales 512 x 288 to 384 x 288.
      ok(sourceConfig->configSource(1, 0, kWidth, kHeight, 0, 29.97), "configSource") &&
      ok(encoderConfig->ConfigChanInfo(1, 0, 29.97), "ConfigChanInfo") &&
      ok(encoderConfig->ConfigEncoderOutput(2, kBitRate), "ConfigEncoderOutput") &&
      ok(encoderConfig->EnableProxyFile(TRUE), "EnableProxyFile") &&
      ok(encoderConfig->EnableSceneChange(2), "EnableSceneChange") &&
      ok(source->FindPin(L"Out", &sourceOut), "source pin") && ok(encoder->FindPin(L"In", &encoderIn), "in pin") &&
      ok(encoder->FindPin(L"Out", &encoderOut), "out pin") &&
      ok(graph->ConnectDirect(sourceOut, encoderIn, nullptr), "connect source") &&
      ok(graph->ConnectDirect(encoderOut, sink->InputPin(), nullptr), "connect sink") && ok(control->Run(), "run");
  if (built) {
    // The feeder runs at the priority of the channel host's dispatch thread,
    // the same as the source's delivery thread.
    const int feederPriority = GetThreadPriority(GetCurrentThread());
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    const double wall0 = Now(), cpu0 = CpuSeconds();
    BYTE timecode[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
      // As a live source: never far ahead of the encoder, so nothing is
      // dropped. At most kAhead frames ahead; the feeder waits once per
      // kRefill frames, until it is only kRefill ahead, and is woken only then.
      if (i >= kAhead && i % kRefill == 0) sink->WaitForCount(static_cast<size_t>(i - kRefill), std::chrono::seconds(120));
      const auto& pic = pictures[static_cast<size_t>(i % kDistinct)];
      timecode[0] = static_cast<BYTE>(i % 10);
      sourceConfig->setFrame(pic.data(), static_cast<int>(pic.size()), static_cast<unsigned>(i + 1), timecode, 1);
    }
    sink->WaitForCount(static_cast<size_t>(count), std::chrono::seconds(120));
    SetThreadPriority(GetCurrentThread(), feederPriority);
    r.wall = Now() - wall0;
    r.cpu = CpuSeconds() - cpu0;
    r.pictures = sink->Count();
    r.ok = static_cast<int>(r.pictures) == count;
    if (!r.ok) std::fprintf(stderr, "only %zu of %d pictures arrived\n", r.pictures, count);
    sourceConfig->setEOS();
    control->Stop();
  }
  SafeRelease(sourceOut);
  SafeRelease(encoderIn);
  SafeRelease(encoderOut);
  SafeRelease(sourceConfig);
  SafeRelease(encoderConfig);
  if (graph != nullptr) {
    graph->RemoveFilter(sink);
    if (encoder) graph->RemoveFilter(encoder);
    if (source) graph->RemoveFilter(source);
  }
  SafeRelease(encoder);
  SafeRelease(source);
  SafeRelease(control);
  SafeRelease(graph);
  sink->Release();
  return r;
}

// The last "frame=" count of an ffmpeg progress file.
size_t ProgressFrames(const std::string& path) {
  std::ifstream in(path);
  size_t frames = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frame=", 0) == 0) frames = static_cast<size_t>(std::atol(line.c_str() + 6));
  }
  return frames;
}

Result RunFfmpeg(const std::string& raw, int count) {
  Result r;
  const std::string progress = raw + ".progress";
  const std::string log = raw + ".log";
  std::remove(progress.c_str());
  const int loops = (count + kDistinct - 1) / kDistinct - 1;
  // The same work: UYVY in, B-spline scaling to 384 x 288 with 4:2:0 out, the
  // mpeg4 encoder at the same constant rate, an I-VOP every 30 pictures, no
  // B-VOPs, no scene-change I-VOPs, one thread everywhere.
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -nostats -v info -benchmark -threads 1 -filter_threads 1 -stream_loop " + std::to_string(loops) +
      " -f rawvideo -pix_fmt uyvy422 -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
      " -r 30000/1001 -i '" + raw + "' -frames:v " + std::to_string(count) + " -vf scale=" + std::to_string(kOutWidth) +
      ":" + std::to_string(kOutHeight) +
      ":flags=bicubic+accurate_rnd:param0=1:param1=0,format=yuv420p -c:v mpeg4 -threads 1 -b:v " +
      std::to_string(kBitRate) + " -maxrate " + std::to_string(kBitRate) + " -bufsize " + std::to_string(kBitRate / 2) +
      " -g 30 -bf 0 -sc_threshold 1000000000 -flags +bitexact -progress '" + progress + "' -f null - 2>'" + log + "'";
  const double wall0 = Now(), cpu0 = ChildrenCpuSeconds();
  const int status = std::system(cmd.c_str());
  r.wall = Now() - wall0;
  r.whole = ChildrenCpuSeconds() - cpu0;
  // Its own timing of the transcoding, without its start-up.
  r.cpu = bench::FfmpegBenchmarkSeconds(log);
  r.pictures = ProgressFrames(progress);
  r.ok = status == 0 && static_cast<int>(r.pictures) == count && r.cpu >= 0;
  if (status != 0) std::fprintf(stderr, "ffmpeg failed (%d): %s (its log: %s)\n", status, cmd.c_str(), log.c_str());
  if (status == 0 && r.cpu < 0) std::fprintf(stderr, "ffmpeg printed no benchmark line (%s)\n", log.c_str());
  if (status == 0 && !r.ok) std::fprintf(stderr, "ffmpeg encoded %zu of %d pictures\n", r.pictures, count);
  return r;
}

}  // namespace

constexpr char kUsage[] =
    "usage: vexmora_bench [pictures] [repeats]\n"
    "MPEG-4 encoder throughput on [900] pictures, [3] repeats, beside ffmpeg on the same pictures.\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("vexmora_bench", std::string("unknown option ") + option, kUsage);
  }
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 900;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  char tmpl[] = "/tmp/vexmora-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) return 2;
  setenv("VLX_MACHINE_DIR", dir, 1);
  if (!RegisterLibrary(VELQUIN_LIBRARY) || !RegisterLibrary(VEXMORA_LIBRARY)) return 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  std::vector<std::vector<BYTE>> pictures;
  for (int i = 0; i < kDistinct; ++i) pictures.push_back(vexmoratest::MovingUyvy(kWidth, kHeight, i));
  const std::string raw = std::string(dir) + "/pictures.uyvy";
  {
    std::ofstream f(raw, std::ios::binary);
    for (const auto& p : pictures)
      f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }

  // Two sizes of work on each side: a quarter of the pictures and all of them.
  const int sizes[2] = {std::max(1, count / 4), count};
  Result bestGraph[2], bestFfmpeg[2];
  bool failed = false;
  for (int k = 0; k < repeats && !failed; ++k) {
    for (int i = 0; i < 2 && !failed; ++i) {
      const Result g = RunGraph(pictures, sizes[i]);
      const Result f = RunFfmpeg(raw, sizes[i]);
      failed = !g.ok || !f.ok;
      if (failed) break;
      if (!bestGraph[i].ok || g.cpu < bestGraph[i].cpu) bestGraph[i] = g;
      if (!bestFfmpeg[i].ok || f.cpu < bestFfmpeg[i].cpu) bestFfmpeg[i] = f;
    }
  }
  CoUninitialize();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (failed || sizes[1] == sizes[0]) {
    std::fprintf(stderr, "no figure: a run lost pictures or failed\n");
    return 1;
  }

  const double extra = sizes[1] - sizes[0];
  const double oursMs = (bestGraph[1].cpu - bestGraph[0].cpu) / extra * 1000;
  const double theirsMs = (bestFfmpeg[1].cpu - bestFfmpeg[0].cpu) / extra * 1000;
  std::printf("%d and %d pictures 512x288 UYVY -> MPEG-4 384x288 at 1.5 Mbit/s, best of %d each, every picture out\n",
              sizes[0], sizes[1], repeats);
  std::printf("  Velquin -> Vexmora -> null sink: %.3f s and %.3f s CPU (%.3f s wall for %d)\n", bestGraph[0].cpu,
              bestGraph[1].cpu, bestGraph[1].wall, sizes[1]);
  std::printf("  ffmpeg command line:             %.3f s and %.3f s CPU transcoding by its -benchmark line, %.3f s and "
              "%.3f s whole (%.3f s wall for %d)\n",
              bestFfmpeg[0].cpu, bestFfmpeg[1].cpu, bestFfmpeg[0].whole, bestFfmpeg[1].whole, bestFfmpeg[1].wall,
              sizes[1]);
  std::printf("  per picture (difference):        Vexmora %.3f ms CPU, ffmpeg %.3f ms CPU\n", oursMs, theirsMs);
  std::printf("  per-unit cost ratio (Vexmora / ffmpeg): %.3f   <- the figure that counts (goal: at most 1.05)\n",
              oursMs / theirsMs);
  std::printf("  whole-run throughput ratio at %d pictures (start-up included): %.2f\n", sizes[1],
              bestFfmpeg[1].whole / bestGraph[1].cpu);
  return 0;
}
