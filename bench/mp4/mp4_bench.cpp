// vlx-mp4 throughput on pre-encoded streams (10 minutes of 512x288 at 29.97
// by default), beside the ffmpeg command line that writes a fragmented MP4
// from the same streams, in the same run. Not a test: it prints MB/s,
// frames/s and CPU seconds of each and their ratio.
//
//   mp4_bench [minutes] [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "TestStreams.h"

namespace {

struct Result {
  double wall = 0;
  double cpu = 0;
  double bytes = 0;
  bool ok = true;
};

Result Run(const std::string& command, const std::string& output, int runs) {
  Result best;
  best.wall = 1e30;
  for (int i = 0; i < runs; ++i) {
    unlink(output.c_str());
    const double cpu0 = bench::ChildrenCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::ChildrenCpuSeconds() - cpu0;
    struct stat st {};
    if (rc != 0 || stat(output.c_str(), &st) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      best.ok = false;
      return best;
    }
    if (wall < best.wall) best = Result{wall, cpu, static_cast<double>(st.st_size), true};
  }
  return best;
}

void Print(const char* name, const Result& r, int frames) {
  std::printf("%-8s %8.3f s wall %8.3f s CPU %9.1f MB/s %10.0f frames/s  (%.1f MB)\n", name, r.wall, r.cpu,
              r.bytes / r.wall / 1e6, frames / r.wall, r.bytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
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
  mp4test::TestStreamSpec spec;
  spec.seconds = minutes * 60;
  spec.bitRate = 1500000;
  mp4test::TestStreams streams;
  std::string error;
  if (!mp4test::MakeTestStreams(base + "/clip", spec, &streams, &error)) {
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
  const Result a = Run(vlx, ours, runs);
  const Result b = Run(ffmpeg, theirs, runs);
  if (a.ok) Print("vlx-mp4", a, streams.videoFrames);
  if (b.ok) Print("ffmpeg", b, streams.videoFrames);
  if (a.ok && b.ok) std::printf("throughput ratio vlx-mp4 / ffmpeg: %.2f (goal: at least 1)\n", b.wall / a.wall);
  std::printf("command line: %s\n", ffmpeg.c_str());
  for (const char* name : {"/clip.m4v", "/clip.aac", "/vlx.mp4", "/ffmpeg.mp4"}) unlink((base + name).c_str());
  rmdir(base.c_str());
  return a.ok && b.ok ? 0 : 1;
}
