// Throughput of the AAC encoder filter: seconds of two-track 48 kHz audio
// encoded per second of CPU, through the uncompressed audio source -> AAC
// encoder -> a null sink (filters created by class id from their registered
// libraries), beside the ffmpeg command line encoding the same PCM with the
// same encoder (libavcodec "aac", AAC-LC, no joint stereo) and bit rate, in
// the same run. Not a pass/fail test.
//
// Each side runs a quarter of the audio and the whole of it; the difference
// between the two is the cost of the audio alone, without what a run pays
// once (building the graph, opening the encoder), and the ratio of those
// per-unit costs is the figure that counts. ffmpeg's side is timed by its own
// "-benchmark" line, which leaves out its process start-up (loading its
// libraries moves by a tenth of a second from run to run on a busy machine,
// more than the difference itself would bear). A run whose output misses an
// access unit gives no figure.
//
//   brivant_bench [seconds of audio, default 60] [repeats, default 3]
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "vlx/AacTiming.h"
#include "vlx/IBrivantConfig.h"
#include "vlx/IOspraneConfig.h"
#include "win/dshow/streams.h"
#include "win/objbase.h"
#include "../common/BenchSupport.h"

namespace {

constexpr int kRate = 48000;
constexpr int kTracks = 2;
constexpr int kPacketFrames = 1920;      // one 25-Hz frame of audio per packet
constexpr int kBitRatePerTrack = 65536;  // 131072 bit/s for the stream
constexpr int kPacketsAhead = 20;        // as a live source: never far ahead of the encoder
constexpr int kRefill = kPacketsAhead / 2;

// ---- A sink that only counts --------------------------------------------------------------

const CLSID kNullSinkId = {0x3E0C5A71, 0x9B44, 0x4D1E, {0xA2, 0x6F, 0x51, 0x0D, 0x3B, 0x8C, 0x27, 0x10}};

class CNullSink : public CBaseFilter {
 public:
  static CNullSink* Create() {
    auto* s = new CNullSink();
    s->NonDelegatingAddRef();
    return s;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  IPin* InputPin() { return m_pin; }

  void Reset() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_units = 0;
    m_bytes = 0;
    m_ended = false;
  }
  void WaitForUnits(long n) {
    std::unique_lock<std::mutex> g(m_mutex);
    m_awaited = n;
    m_changed.wait(g, [&] { return m_units >= n || m_ended; });
    m_awaited = 0;
  }
  void WaitForEnd() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_changed.wait(g, [&] { return m_ended; });
  }
  long Units() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_units;
  }
  long long Bytes() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_bytes;
  }

 private:
  class CInput : public CBaseInputPin {
   public:
    CInput(CNullSink* sink, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(L"CNullSink::CInput", sink, lock, phr, L"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
      std::lock_guard<std::mutex> g(m_sink->m_mutex);
      ++m_sink->m_units;
      m_sink->m_bytes += sample->GetActualDataLength();
      // Wakes the feeder only when what it waits for is there: a wake per
      // unit would charge the graph with the benchmark's own scheduling.
      if (m_sink->m_awaited > 0 && m_sink->m_units >= m_sink->m_awaited) m_sink->m_changed.notify_all();
      return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
      std::lock_guard<std::mutex> g(m_sink->m_mutex);
      m_sink->m_ended = true;
      m_sink->m_changed.notify_all();
      return S_OK;
    }

   private:
    CNullSink* m_sink;
  };

  CNullSink() : CBaseFilter(L"CNullSink", nullptr, &m_lock, kNullSinkId) {
    HRESULT hr = S_OK;
    m_pin = new CInput(this, &m_lock, &hr);
  }
  ~CNullSink() override { delete m_pin; }

  CCritSec m_lock;
  CInput* m_pin = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long m_units = 0;
  long m_awaited = 0;  // units the feeder waits for; 0 when it does not wait
  long long m_bytes = 0;
  bool m_ended = false;
};

// ---- Helpers --------------------------------------------------------------------------------

using bench::ChildrenCpuSeconds;
using bench::CpuSeconds;
using bench::RegisterLibrary;

// Program material rather than a bare tone (the encoder's work depends on
// it): two tones per track, a slow tremolo and a little noise.
std::vector<int16_t> MakePcm(int frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * kTracks);
  std::mt19937 rng(12345);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
    const double a = env * (6000 * std::sin(2 * M_PI * 440 * t) + 2500 * std::sin(2 * M_PI * 1320 * t)) + noise(rng);
    const double b = env * (5000 * std::sin(2 * M_PI * 660 * t) + 3000 * std::sin(2 * M_PI * 3100 * t)) + noise(rng);
    pcm[static_cast<size_t>(f) * 2] = static_cast<int16_t>(std::clamp(a, -32768.0, 32767.0));
    pcm[static_cast<size_t>(f) * 2 + 1] = static_cast<int16_t>(std::clamp(b, -32768.0, 32767.0));
  }
  return pcm;
}

template <typename I>
void SafeRelease(I*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

IPin* FindPin(IBaseFilter* f, const wchar_t* name) {
  IPin* pin = nullptr;
  f->FindPin(name, &pin);
  return pin;
}

// Access units the filter delivers for `frames` samples per track: the
// silent lead and the input, and at end of stream the encoder's flush of the
// last partial unit and its look-ahead.
long UnitsAtEnd(int frames) {
  return (vlx::aac::kLeadingSilenceSamples + static_cast<long>(frames) + vlx::aac::kEncoderDelaySamples +
          vlx::aac::kFramesPerAccessUnit - 1) /
         vlx::aac::kFramesPerAccessUnit;
}

// One run of the graph; the CPU seconds it took, or a negative value on
// failure or when the output misses a unit.
// Times a thread of this process gave up the processor to wait, so far: the
// hand-overs between threads (a busy machine adds preemptions, not these).
long VoluntarySwitches() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_nvcsw;
}

double RunGraph(const std::vector<int16_t>& pcm, int frames, long* unitsOut, long long* bytesOut, long* switchesOut) {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* encoder = nullptr;
  IOspraneConfig* sourceConfig = nullptr;
  IBrivantConfig* encoderConfig = nullptr;
  CNullSink* sink = CNullSink::Create();
  double cpu = -1;
  const int packets = frames / kPacketFrames;
  // Whole units of the silent lead and the input, but for the last, which
  // stays in the encoder's look-ahead until more audio comes.
  const long expected =
      (vlx::aac::kLeadingSilenceSamples + static_cast<long>(packets) * kPacketFrames) / vlx::aac::kFramesPerAccessUnit - 1;
  // Each track's samples apart, before the clock starts: splitting them is the
  // benchmark's work, not the graph's (a host hands each track over as is).
  std::vector<std::vector<int16_t>> tracks(kTracks, std::vector<int16_t>(static_cast<size_t>(packets) * kPacketFrames));
  for (size_t f = 0; f < tracks[0].size(); ++f) {
    for (int t = 0; t < kTracks; ++t) tracks[static_cast<size_t>(t)][f] = pcm[f * kTracks + static_cast<size_t>(t)];
  }

  auto ok = [](HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return SUCCEEDED(hr);
  };
  if (!ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           reinterpret_cast<void**>(&graph)),
          "graph") ||
      !ok(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), "control") ||
      !ok(CoCreateInstance(CLSID_Osprane, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           reinterpret_cast<void**>(&source)),
          "audio source") ||
      !ok(CoCreateInstance(CLSID_BrivantFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                           reinterpret_cast<void**>(&encoder)),
          "AAC encoder") ||
      !ok(source->QueryInterface(IID_IOspraneConfig, reinterpret_cast<void**>(&sourceConfig)), "IOspraneConfig") ||
      !ok(encoder->QueryInterface(IID_IBrivantConfig, reinterpret_cast<void**>(&encoderConfig)), "IBrivantConfig")) {
    goto done;
  }
  graph->AddFilter(source, L"Uncompressed Audio Source");
  graph->AddFilter(encoder, L"AAC Audio Encoder");
  graph->AddFilter(sink, L"Null Sink");
  encoderConfig->ConfigChanInfo(1, 0);
  encoderConfig->ConfigBitRate(kBitRatePerTrack);
  encoderConfig->ConfigStandard(FALSE);
  if (!ok(sourceConfig->configSource(1, 0, 16, kTracks), "configSource")) goto done;
  for (int t = 0; t < kTracks; ++t) {
    IPin* out = FindPin(source, (L"Out" + std::to_wstring(t)).c_str());
    IPin* in = FindPin(encoder, (L"In" + std::to_wstring(t)).c_str());
    const bool connected =
        out != nullptr && in != nullptr && ok(graph->ConnectDirect(out, in, nullptr), "connect track");
    SafeRelease(out);
    SafeRelease(in);
    if (!connected) goto done;
  }
  {
    IPin* out = FindPin(encoder, L"Out");
    const bool connected = out != nullptr && ok(graph->ConnectDirect(out, sink->InputPin(), nullptr), "connect output");
    SafeRelease(out);
    if (!connected) goto done;
  }

  {
    // The feeder runs at the priority of the channel host's dispatch thread
    // that hands the audio over, the same as the source's delivery threads: a
    // lower one would let each delivery thread take the processor from the
    // feeder at every packet, a hand-over the host does not pay.
    const int feederPriority = GetThreadPriority(GetCurrentThread());
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    const double start = CpuSeconds();
    const long switchesBefore = VoluntarySwitches();
    if (!ok(control->Run(), "run")) goto done;
    for (int p = 0; p < packets; ++p) {
      // At most kPacketsAhead packets ahead of the output; the feeder waits
      // once per kRefill packets, until it is only kRefill ahead.
      if (p >= kPacketsAhead && p % kRefill == 0)
        sink->WaitForUnits(2 + (64 + static_cast<long>(p - kRefill) * kPacketFrames) / 1024);
      for (int t = 0; t < kTracks; ++t) {
        sourceConfig->setData(t, tracks[static_cast<size_t>(t)].data() + static_cast<size_t>(p) * kPacketFrames,
                              kPacketFrames * 2, static_cast<unsigned>(p), nullptr);
      }
    }
    sink->WaitForUnits(expected);
    sourceConfig->Flush();
    sink->WaitForEnd();
    cpu = CpuSeconds() - start;
    *switchesOut = VoluntarySwitches() - switchesBefore;
    *unitsOut = sink->Units();
    *bytesOut = sink->Bytes();
    if (*unitsOut != UnitsAtEnd(frames)) {
      std::fprintf(stderr, "lost: %ld access units delivered of %ld; this run gives no figure\n", *unitsOut,
                   UnitsAtEnd(frames));
      cpu = -1;
    }
    control->Stop();
    SetThreadPriority(GetCurrentThread(), feederPriority);
  }

done:
  if (control) control->Stop();
  SafeRelease(encoderConfig);
  SafeRelease(sourceConfig);
  if (graph) {
    for (IBaseFilter* f : {source, encoder, static_cast<IBaseFilter*>(sink)}) {
      if (f) graph->RemoveFilter(f);
    }
  }
  SafeRelease(control);
  SafeRelease(graph);
  SafeRelease(encoder);
  SafeRelease(source);
  static_cast<IBaseFilter*>(sink)->Release();
  return cpu;
}

// ADTS frames in a file (0 when a header is broken).
long CountAdtsFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long frames = 0;
  for (size_t at = 0; at + 7 <= b.size();) {
    if (b[at] != 0xFF || (b[at + 1] & 0xF0) != 0xF0) return 0;
    const size_t length = (static_cast<size_t>(b[at + 3] & 3) << 11) | (static_cast<size_t>(b[at + 4]) << 3) |
                          (b[at + 5] >> 5);
    if (length < 7) return 0;
    at += length;
    ++frames;
  }
  return frames;
}

// ffmpeg encoding the same PCM with the same encoder and rate: the CPU
// seconds of its transcoding by its own "-benchmark" timing (*wholeCpu: of
// the whole process, start-up included), or a negative value when it failed
// or its output misses audio.
double RunFfmpeg(const std::string& pcmFile, int frames, const std::string& outFile, long long* bytes,
                 double* wholeCpu) {
  const std::string rate = std::to_string(kBitRatePerTrack * kTracks);
  const std::string log = outFile + ".log";
  const double before = ChildrenCpuSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "info", "-benchmark", "-f", "s16le",
           "-ar", "48000", "-ac", "2", "-i", pcmFile.c_str(), "-c:a", "aac", "-b:a", rate.c_str(), "-aac_ms", "0",
           "-aac_is", "0", "-aac_pce", "0", "-flags", "+bitexact", "-f", "adts", "-y", outFile.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed (is it installed? tools/setup.sh); its log: %s\n", log.c_str());
    return -1;
  }
  *bytes = static_cast<long long>(std::filesystem::file_size(outFile));
  *wholeCpu = ChildrenCpuSeconds() - before;
  const double cpu = bench::FfmpegBenchmarkSeconds(log);
  if (cpu < 0) {
    std::fprintf(stderr, "ffmpeg printed no benchmark line (%s); this run gives no figure\n", log.c_str());
    return -1;
  }
  // Every input sample in a unit, besides the encoder's priming.
  const long units = CountAdtsFrames(outFile);
  if (units < (frames + vlx::aac::kFramesPerAccessUnit - 1) / vlx::aac::kFramesPerAccessUnit) {
    std::fprintf(stderr, "ffmpeg wrote %ld AAC frames for %d samples; this run gives no figure\n", units, frames);
    return -1;
  }
  return cpu;
}

}  // namespace

constexpr char kUsage[] =
    "usage: brivant_bench [seconds] [repeats]\n"
    "AAC encoder throughput on [60] seconds of PCM, [3] repeats, beside ffmpeg on the same PCM.\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("brivant_bench", std::string("unknown option ") + option, kUsage);
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // A machine folder of its own: registry and logs of this run only.
  char dirTemplate[] = "/tmp/brivant-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  setenv("VLX_MACHINE_DIR", dir.c_str(), 1);
  int rc = 0;
  {
    if (!RegisterLibrary(OSPRANE_LIBRARY) || !RegisterLibrary(BRIVANT_LIBRARY)) {
      std::filesystem::remove_all(dir);
      return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Two sizes of work on each side: a quarter of the audio and all of it.
    const int frames = seconds * kRate / kPacketFrames * kPacketFrames;
    const int smallFrames = std::max(kPacketFrames, frames / 4 / kPacketFrames * kPacketFrames);
    const std::vector<int16_t> pcm = MakePcm(frames);
    const int sizes[2] = {smallFrames, frames};
    std::string pcmFiles[2];
    for (int i = 0; i < 2; ++i) {
      pcmFiles[i] = dir + "/input" + std::to_string(i) + ".s16le";
      std::ofstream out(pcmFiles[i], std::ios::binary);
      out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(sizes[i]) * kTracks * 2);
    }
    const std::string outFile = dir + "/ffmpeg.aac";

    double bestGraph[2] = {1e300, 1e300}, bestFfmpeg[2] = {1e300, 1e300}, bestFfmpegWhole[2] = {1e300, 1e300};
    long units = 0;
    long fewestSwitches = 1L << 40;
    long long graphBytes = 0, ffmpegBytes = 0;
    for (int r = 0; r < repeats && rc == 0; ++r) {
      for (int i = 0; i < 2 && rc == 0; ++i) {
        long switches = 0;
        const double g = RunGraph(pcm, sizes[i], &units, &graphBytes, &switches);
        if (i == 1) fewestSwitches = std::min(fewestSwitches, switches);
        double whole = 0;
        const double f = RunFfmpeg(pcmFiles[i], sizes[i], outFile, &ffmpegBytes, &whole);
        if (g < 0 || f < 0) {
          rc = 1;
          break;
        }
        bestGraph[i] = std::min(bestGraph[i], g);
        bestFfmpeg[i] = std::min(bestFfmpeg[i], f);
        bestFfmpegWhole[i] = std::min(bestFfmpegWhole[i], whole);
      }
    }
    if (rc == 0) {
      const double audioSeconds = static_cast<double>(frames) / kRate;
      const double extraSeconds = static_cast<double>(frames - smallFrames) / kRate;
      // CPU seconds per 60 s of audio, from the difference of the two sizes.
      const double oursPerMinute = (bestGraph[1] - bestGraph[0]) / extraSeconds * 60;
      const double theirsPerMinute = (bestFfmpeg[1] - bestFfmpeg[0]) / extraSeconds * 60;
      std::printf("two-track 48 kHz audio, %.0f s and %.0f s, AAC-LC at %d bit/s, best of %d each\n",
                  static_cast<double>(smallFrames) / kRate, audioSeconds, kBitRatePerTrack * kTracks, repeats);
      std::printf("  source -> Brivant -> null sink : %.3f s and %.3f s CPU (%ld units, all delivered; %lld bytes)\n",
                  bestGraph[0], bestGraph[1], units, graphBytes);
      std::printf("  ffmpeg command line             : %.3f s and %.3f s CPU transcoding by its -benchmark line, "
                  "%.3f s and %.3f s whole (%lld bytes ADTS)\n",
                  bestFfmpeg[0], bestFfmpeg[1], bestFfmpegWhole[0], bestFfmpegWhole[1], ffmpegBytes);
      std::printf("  per 60 s of audio (difference)  : Brivant %.3f s CPU, ffmpeg %.3f s CPU\n", oursPerMinute,
                  theirsPerMinute);
      // Hand-overs between the graph's threads, whatever the machine's load.
      std::printf("  waits (voluntary switches), %.0f s: %ld (%.2f an access unit)\n", audioSeconds, fewestSwitches,
                  static_cast<double>(fewestSwitches) / static_cast<double>(units));
      std::printf("  per-unit cost ratio (Brivant / ffmpeg): %.3f   <- the figure that counts (goal: at most 1.05)\n",
                  oursPerMinute / theirsPerMinute);
      std::printf("  whole-run throughput ratio at %.0f s (start-up included): %.3f\n", audioSeconds,
                  bestFfmpegWhole[1] / bestGraph[1]);
    }
    CoUninitialize();
  }
  std::filesystem::remove_all(dir);
  return rc;
}
