// vlx-mp4 throughput on pre-encoded streams (10 minutes of 512x288 at 29.97
// by default), beside the ffmpeg command line that writes a fragmented MP4
// from the same streams, in the same run. Not a test: it prints MB/s,
// frames/s and CPU seconds of each and their ratio. Every run's file must
// hold every picture and AAC unit of the streams; a run that lost anything
// gives no figure.
//
//   mp4_bench [minutes] [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vlx/cli.h"
#include "BenchSupport.h"
#include "ProxyFileCounter.h"
#include "TestStreams.h"

namespace {

using Result = bench::CommandResult;

void Print(const char* name, const Result& r, int frames) {
  std::printf("%-8s %8.3f s wall %8.3f s CPU %9.1f MB/s %10.0f frames/s  (%.1f MB)\n", name, r.wall, r.cpu,
              r.bytes / r.wall / 1e6, frames / r.wall, r.bytes / 1e6);
}

// Whether the fragmented file at `path` holds every picture and AAC unit of
// the streams, none of them empty; says what it misses on stderr.
bool HoldsAll(const char* name, const std::string& path, const mp4test::TestStreams& streams) {
  bench::ProxyFileCounter counter(path);
  counter.Update();
  if (counter.VideoPictures() == streams.videoFrames && counter.AudioUnits() == streams.audioFrames &&
      counter.EmptySamples() == 0) {
    return true;
  }
  std::fprintf(stderr, "lost: %s wrote %ld of %d pictures and %ld of %d AAC units (%ld empty, %ld fragments)\n", name,
               counter.VideoPictures(), streams.videoFrames, counter.AudioUnits(), streams.audioFrames,
               counter.EmptySamples(), counter.Fragments());
  return false;
}

}  // namespace

constexpr char kUsage[] =
    "usage: mp4_bench [minutes] [runs]\n"
    "vlx-mp4 throughput on [10] minutes of streams, [3] runs, beside ffmpeg.\n"
    "Runs in a temporary machine folder of its own and prints its figures.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("mp4_bench", std::string("unknown option ") + option, kUsage);
  }
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  char pattern[] = "/tmp/vlx-mp4-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string base = dir;
  std::printf("Encoding %.1f minutes of 512x288 at 29.97 with the codec kit (not timed)...\n", minutes);
  mp4test::TestStreamSpec wanted;
  wanted.seconds = minutes * 60;
  wanted.bitRate = 1500000;
  mp4test::TestStreams streams;
  std::string error;
  if (!mp4test::MakeTestStreams(base + "/clip", wanted, &streams, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string ours = base + "/vlx.mp4";
  const std::string theirs = base + "/ffmpeg.mp4";
  // The command line of the comparison; ADTS input needs the bitstream filter
  // before ffmpeg's MP4 muxer takes it.
  const std::string ffmpeg = "ffmpeg -v error -y -i " + streams.videoPath + " -i " + streams.audioPath +
                             " -c copy -bsf:a aac_adtstoasc -movflags frag_keyframe+empty_moov " + theirs;
  const std::string vlx = std::string(VLX_MP4_PROGRAM) + " -q -v " + streams.videoPath + " -a " + streams.audioPath +
                          " -o " + ours + " -t 10:00:00:00";
  const Result a = bench::RunBest(vlx, ours, runs, [&] { return HoldsAll("vlx-mp4", ours, streams); });
  const Result b = bench::RunBest(ffmpeg, theirs, runs, [&] { return HoldsAll("ffmpeg", theirs, streams); });
  std::printf("every run's file holds all %d pictures and %d AAC units: %s\n", streams.videoFrames,
              streams.audioFrames, a.ok && b.ok ? "yes" : "no (no figure for that side)");
  if (a.ok) Print("vlx-mp4", a, streams.videoFrames);
  if (b.ok) Print("ffmpeg", b, streams.videoFrames);
  if (a.ok && b.ok) std::printf("throughput ratio vlx-mp4 / ffmpeg: %.2f (goal: at least 1)\n", b.wall / a.wall);
  std::printf("command line: %s\n", ffmpeg.c_str());
  for (const char* name : {"/clip.m4v", "/clip.aac", "/vlx.mp4", "/ffmpeg.mp4"}) unlink((base + name).c_str());
  rmdir(base.c_str());
  return a.ok && b.ok ? 0 : 1;
}
