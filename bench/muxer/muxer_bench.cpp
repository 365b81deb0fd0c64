// Muxer throughput on pre-encoded streams (10 minutes of 512x288 at 29.97 by
// default): push sources -> muxer -> file writers, with the timecode source,
// beside the ffmpeg command line that writes a fragmented MP4 from the same
// streams, in the same run. Not a test: it prints fragments/s, MB/s and CPU
// seconds of each and their ratio. The sources never run more than two
// fragments ahead of what is wholly in the file, as a live source cannot
// either (the muxer's inputs drop what they have no buffer for rather than
// wait); every run's file is counted (fragments, pictures, AAC units) and a
// run that lost anything gives no figure.
//
//   muxer_bench [minutes] [runs]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vlx/cli.h"
#include "BenchSupport.h"
#include "ProxyFileCounter.h"
#include "MuxerFileGraph.h"
#include "TestStreams.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

using Result = bench::CommandResult;

// Fragments fed beyond what is wholly in the proxy file.
constexpr long kFragmentsAhead = 2;

Result RunMuxer(const muxtest::EncodedStreams& streams, const std::string& base, int runs) {
  Result best;
  best.wall = 1e30;
  const std::string file = base + "/muxer.mp4";
  const std::string index = base + "/muxer_mp4.idx";
  const size_t frames = streams.video.samples.size();
  for (int i = 0; i < runs; ++i) {
    unlink(file.c_str());
    unlink(index.c_str());
    muxtest::FileGraph graph;
    if (FAILED(graph.Build(streams, true, vlx::text::FromUtf8(file), vlx::text::FromUtf8(index))) ||
        FAILED(graph.control->Run())) {
      std::fprintf(stderr, "cannot build the muxer graph\n");
      best.ok = false;
      return best;
    }
    bench::ProxyFileCounter counter(file);
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t fragment = 0; fragment * 30 < frames; ++fragment) {
      // A fragment that never shows must not hold the run forever.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (counter.Update(); counter.Fragments() + kFragmentsAhead < static_cast<long>(fragment) &&
                             std::chrono::steady_clock::now() < limit;
           counter.Update()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (FAILED(graph.Push(fragment * 30, (fragment + 1) * 30))) best.ok = false;
    }
    graph.End();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::CpuSeconds() - cpu0;
    graph.Dismantle();
    counter.Update();
    const long audioUnits = static_cast<long>(graph.AudioPushed());
    if (counter.VideoPictures() != static_cast<long>(frames) || counter.AudioUnits() != audioUnits ||
        counter.EmptySamples() != 0) {
      std::fprintf(stderr,
                   "lost: the file holds %ld of %zu pictures and %ld of %ld AAC units (%ld empty samples, %ld "
                   "fragments); this run gives no figure\n",
                   counter.VideoPictures(), frames, counter.AudioUnits(), audioUnits, counter.EmptySamples(),
                   counter.Fragments());
      best.ok = false;
    } else {
      std::printf("muxer run %d: the file holds %ld fragments, %ld of %zu pictures, %ld of %ld AAC units\n", i + 1,
                  counter.Fragments(), counter.VideoPictures(), frames, counter.AudioUnits(), audioUnits);
    }
    struct stat st {};
    if (!best.ok || stat(file.c_str(), &st) != 0) {
      best.ok = false;
      return best;
    }
    if (wall < best.wall) best = Result{wall, cpu, static_cast<double>(st.st_size), true};
  }
  unlink(file.c_str());
  unlink(index.c_str());
  return best;
}

void Print(const char* name, const Result& r, double fragments) {
  std::printf("%-8s %8.3f s wall %8.3f s CPU %9.1f MB/s %10.1f fragments/s  (%.1f MB)\n", name, r.wall, r.cpu,
              r.bytes / r.wall / 1e6, fragments / r.wall, r.bytes / 1e6);
}

}  // namespace

constexpr char kUsage[] =
    "usage: muxer_bench [minutes] [runs]\n"
    "Muxer filter throughput on [10] minutes of streams, [3] runs, beside ffmpeg -c copy.\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("muxer_bench", std::string("unknown option ") + option, kUsage);
  }
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  char pattern[] = "/tmp/vlx-muxer-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string base = dir;
  setenv("VLX_MACHINE_DIR", (base + "/machine").c_str(), 1);
  if (!bench::RegisterLibrary(VLX_COMLIB_CORVALE) || !bench::RegisterLibrary(VLX_COMLIB_FILEWRITER) ||
      !bench::RegisterLibrary(VLX_COMLIB_TIMECODESOURCE)) {
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::printf("Encoding %.1f minutes of 512x288 at 29.97 with the codec kit (not timed)...\n", minutes);
  mp4test::TestStreamSpec wanted;
  wanted.seconds = minutes * 60;
  wanted.bitRate = 1500000;
  mp4test::TestStreams made;
  std::string error;
  muxtest::EncodedStreams streams;
  if (!mp4test::MakeTestStreams(base + "/clip", wanted, &made, &error) ||
      !streams.Open(made.videoPath, made.audioPath, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double fragments = (made.videoFrames + 29) / 30;
  const std::string theirs = base + "/ffmpeg.mp4";
  const std::string ffmpeg = "ffmpeg -v error -y -i " + made.videoPath + " -i " + made.audioPath +
                             " -c copy -bsf:a aac_adtstoasc -movflags frag_keyframe+empty_moov " + theirs;
  const Result a = RunMuxer(streams, base, runs);
  const Result b = bench::RunBest(ffmpeg, theirs, runs);
  unlink(theirs.c_str());
  if (a.ok) Print("muxer", a, fragments);
  if (b.ok) Print("ffmpeg", b, fragments);
  if (a.ok && b.ok) std::printf("throughput ratio muxer / ffmpeg: %.2f (goal: at least 1)\n", b.wall / a.wall);
  std::printf("command line: %s\n", ffmpeg.c_str());
  CoUninitialize();
  std::system(("rm -rf '" + base + "'").c_str());
  return a.ok && b.ok ? 0 : 1;
}
