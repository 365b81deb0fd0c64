// road_cost [seconds=60] [pairs=3]: what the whole road costs in processor
// time per minute of media, beside ffmpeg doing the same encode.
//
// Our side: vlx-live with a clip (the engine stand-in, the channel host Tarvex
// with two streams of MPEG-4 and AAC for the sink, the framework stand-in
// writing the proxy file through the plug-in). The host is started detached by
// the local server, so this program makes itself the subreaper of everything
// the road starts: every process of the road ends as a child it waits for, and
// their processor time adds up in its RUSAGE_CHILDREN, less the lip-sync check
// vlx-live runs at its end. The media is the proxy file's duration as ffprobe
// reads it.
// ffmpeg's side: the same length of generated pictures at the engine's size
// and rate and a tone, scaled to the proxy size and encoded with
// -c:v mpeg4 -b:v 1000k -g 30 -bf 0 -c:a aac.
//
// Each pair prints both sides' CPU per minute of media and their ratio, with
// the one-minute load when it started. A pair whose road did not finish, or
// whose file cannot be read, is not measured: the program says so and exits 1.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchSupport.h"
#include "../common/RoadSupport.h"
#include "vlx/cli.h"

extern char** environ;

namespace {

// Our children: the road's processes that ended up ours as subreaper.
std::vector<pid_t> Children() {
  std::vector<pid_t> found;
  std::istringstream list(bench::ReadText("/proc/self/task/" + std::to_string(getpid()) + "/children"));
  for (pid_t pid; list >> pid;) found.push_back(pid);
  return found;
}

// Waits for every child (and, as subreaper, every orphan of the road) until
// none is left or the limit passes; then kills what is left. False when
// something had to be killed.
bool ReapAll(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  bool clean = true;
  for (;;) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid < 0 && errno == ECHILD) return clean;
    if (pid > 0) continue;
    if (std::chrono::steady_clock::now() > end) {
      for (pid_t child : Children()) kill(child, SIGKILL);
      clean = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

double MediaSeconds(const std::string& file, const std::string& scratch) {
  const std::string out = scratch + "/duration.txt";
  if (bench::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' > '" + out +
                        "' 2>/dev/null") != 0) {
    return 0;
  }
  return std::atof(bench::ReadText(out).c_str());
}

struct Side {
  double cpu = 0;    // seconds of processor time, every process of the side
  double media = 0;  // seconds of media written
  std::string failure;
};

Side RunRoad(int seconds, const std::string& folder) {
  Side side;
  const std::string clip = folder + "/clips/Clip001";
  const std::string output = folder + "/live.out";
  const double cpu0 = bench::ChildrenCpuSeconds();
  const int rc = bench::RunCommand(std::string("'") + VLX_LIVE_PROGRAM + "' " + std::to_string(seconds) +
                                   " --clip '" + clip + "' > '" + output + "' 2>&1");
  // The host ends once its channel is released; give it and the rest a limit.
  if (!ReapAll(std::chrono::seconds(30))) side.failure = "a process of the road was still running 30 s after its end";
  side.cpu = bench::ChildrenCpuSeconds() - cpu0;
  side.media = MediaSeconds(clip + "/proxy.mp4", folder);
  // vlx-live ends by checking the clip's lip sync, which is no work of the road:
  // the same check is run again here and its cost taken off.
  const double check0 = bench::ChildrenCpuSeconds();
  bench::RunCommand("python3 '" VLX_LIPSYNC_CHECK "' '" + clip + "/proxy.mp4' > /dev/null 2>&1");
  side.cpu -= bench::ChildrenCpuSeconds() - check0;
  if (rc != 0) side.failure = "vlx-live exited with " + std::to_string(rc) + " (its output: " + output + ")";
  if (side.failure.empty() && side.media <= 0) side.failure = "the proxy file has no duration";
  return side;
}

Side RunFfmpeg(double seconds, const std::string& folder) {
  Side side;
  const std::string file = folder + "/ffmpeg.mp4";
  char length[32];
  std::snprintf(length, sizeof length, "%.3f", seconds);
  const std::string command =
      std::string("ffmpeg -v error -y -f lavfi -i 'testsrc2=size=512x288:rate=30000/1001:duration=") + length +
      ",format=uyvy422' -f lavfi -i 'sine=frequency=1000:sample_rate=48000:duration=" + length +
      "' -vf scale=384:288 -c:v mpeg4 -b:v 1000k -g 30 -bf 0 -c:a aac -ac 2 '" + file + "'";
  const double cpu0 = bench::ChildrenCpuSeconds();
  const int rc = bench::RunCommand(command);
  side.cpu = bench::ChildrenCpuSeconds() - cpu0;
  side.media = MediaSeconds(file, folder);
  if (rc != 0 || side.media <= 0) side.failure = "ffmpeg failed: " + command;
  return side;
}

}  // namespace

constexpr char kUsage[] =
    "usage: road_cost [seconds=60] [pairs=3]\n"
    "The whole road (vlx-live with a clip) beside ffmpeg's same encode, [pairs] times: processor\n"
    "time of every process per minute of media on each side and the ratio. Runs in a temporary\n"
    "machine folder of its own; exit code 1 when a pair could not be measured.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("road_cost", std::string("unknown option ") + option, kUsage);
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (seconds < 20 || seconds > 3600) return vlx::cli::BadUsage("road_cost", "seconds run from 20 to 3600", kUsage);
  if (pairs < 1 || pairs > 20) return vlx::cli::BadUsage("road_cost", "pairs run from 1 to 20", kUsage);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("road_cost: cannot become the road's subreaper");
    return 1;
  }
  char folder[] = "/tmp/road_cost-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("VLX_MACHINE_DIR", folder, 1);
  if (!bench::RegisterDemoFilters(VLX_REGSVR_PROGRAM, VLX_FILTER_LIST, "road_cost")) return 1;
  bool measured = true;
  for (int pair = 1; pair <= pairs; ++pair) {
    const double load = bench::LoadAverage();
    bench::RunCommand(std::string("rm -rf '") + folder + "/clips' '" + folder + "/streams'");
    const Side road = RunRoad(seconds, folder);
    const Side ffmpeg = road.failure.empty() ? RunFfmpeg(road.media, folder) : Side{};
    const std::string& failure = road.failure.empty() ? ffmpeg.failure : road.failure;
    if (!failure.empty()) {
      std::printf("pair %d, load %.1f: could not measure: %s\n", pair, load, failure.c_str());
      measured = false;
      continue;
    }
    const double ours = road.cpu * 60.0 / road.media;
    const double theirs = ffmpeg.cpu * 60.0 / ffmpeg.media;
    std::printf("pair %d, load %.1f: road %.2f s of CPU per minute of media (%.1f s in %.1f s of media), "
                "ffmpeg %.2f s (%.1f s in %.1f s); ratio %.2f\n",
                pair, load, ours, road.cpu, road.media, theirs, ffmpeg.cpu, ffmpeg.media, ours / theirs);
    std::fflush(stdout);
  }
  bench::RunCommand(std::string("rm -rf '") + folder + "'");
  return measured ? 0 : 1;
}
