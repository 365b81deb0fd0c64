// road_soak [minutes=60]: the whole road of channel 1 at real time for a long
// recording, as the demo runs it (vlx-live: the engine stand-in with the
// lip-sync signal, the channel host Tarvex through vlx-channel, the framework
// stand-in recording the clip through the plug-in), in a temporary machine
// folder. Every minute it prints each process's resident memory and threads;
// at the end each process's growth from the first minute on, the frames the
// framework recorded against the frames in the proxy file, and the lip-sync
// check of the file. Goal: memory flat after the first minute in every
// process, every recorded frame in the file, every beep within a frame of its
// flash. Not a test: run it by hand.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/RoadSupport.h"
#include "vlx/cli.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A process of the road: found by its name among those that run in this
// machine folder (the local server starts Tarvex on its own).
struct Sample {
  double rssMb = 0;
  int threads = 0;
};

std::map<std::string, Sample> RoadProcesses(const std::string& machineDir) {
  std::map<std::string, Sample> found;
  const std::string mark = "VLX_MACHINE_DIR=" + machineDir;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const fs::path dir = fs::path("/proc") / e->d_name;
    std::istringstream env(bench::ReadText(dir / "environ"));
    bool ours = false;
    for (std::string entry; !ours && std::getline(env, entry, '\0');) ours = entry == mark;
    if (!ours) continue;
    std::istringstream status(bench::ReadText(dir / "status"));
    std::string line, name;
    Sample s;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("VmRSS:", 0) == 0) s.rssMb = std::atof(line.c_str() + 6) / 1024.0;
      if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
    }
    if (!name.empty() && name != "sh" && name != "python3") found[name] = s;
  }
  closedir(proc);
  return found;
}

}  // namespace

constexpr char kUsage[] =
    "usage: road_soak [minutes=60]\n"
    "The whole road (vlx-live with a clip) at real time for a long recording: each process's\n"
    "memory and threads every minute, then the frames recorded against the proxy file and the\n"
    "lip sync. Runs in a temporary machine folder of its own (/tmp/road_soak-*), left for you.\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("road_soak", std::string("unknown option ") + option, kUsage);
  }
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
  if (minutes < 1 || minutes > 24 * 60) return vlx::cli::BadUsage("road_soak", "minutes run from 1 to 1440", kUsage);
  char folder[] = "/tmp/road_soak-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string machineDir = folder;
  setenv("VLX_MACHINE_DIR", machineDir.c_str(), 1);
  if (!bench::RegisterDemoFilters(VLX_REGSVR_PROGRAM, VLX_FILTER_LIST, "road_soak")) return 1;
  const std::string clip = machineDir + "/clips/Clip001";
  const std::string output = machineDir + "/live.out";
  // With --clip the seconds are the clip's length.
  const int seconds = minutes * 60;
  std::printf("road_soak: %d minute(s) of recording at real time, machine folder %s\n", minutes, folder);
  std::fflush(stdout);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = {VLX_LIVE_PROGRAM, std::to_string(seconds), "--clip", clip};
  std::vector<char*> argvLive;
  for (auto& a : args) argvLive.push_back(a.data());
  argvLive.push_back(nullptr);
  pid_t live = -1;
  if (posix_spawn(&live, argvLive[0], &actions, nullptr, argvLive.data(), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);

  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, Sample> firstMinute, last;
  int status = 0;
  for (int minute = 1;; ++minute) {
    // Wakes every second to notice the end; samples once a minute.
    bool ended = false;
    while (std::chrono::steady_clock::now() < start + std::chrono::minutes(minute)) {
      if (waitpid(live, &status, WNOHANG) == live) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (ended) break;
    const auto now = RoadProcesses(machineDir);
    std::printf("minute %3d:", minute);
    for (const auto& [name, s] : now) std::printf("  %s %.1f MB %d threads", name.c_str(), s.rssMb, s.threads);
    std::printf("\n");
    std::fflush(stdout);
    for (const auto& [name, s] : now) {
      if (minute == 1 || !firstMinute.count(name)) firstMinute[name] = s;
      last[name] = s;
    }
  }
  const int liveRc = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  const double elapsedMin =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;

  std::printf("\nmemory from the first minute to the last sample:\n");
  for (const auto& [name, first] : firstMinute) {
    const Sample& end = last[name];
    std::printf("  %-14s %.1f MB -> %.1f MB (%+.2f MB/min), threads %d -> %d\n", name.c_str(), first.rssMb,
                end.rssMb, (end.rssMb - first.rssMb) / std::max(1.0, elapsedMin - 1.0), first.threads, end.threads);
  }

  const std::string log = bench::ReadText(output);
  std::smatch m;
  long recorded = -1;
  if (std::regex_search(log, m, std::regex(R"(requests (\d+) pending (\d+) repeated (\d+) failed (\d+) held at most (\d+))"))) {
    recorded = std::stol(m[1]) / 8;  // two fields of video, timecode and two audio tracks a frame
    std::printf("\nframework: %s\n", m[0].str().c_str());
  }
  std::string probe;
  {
    const std::string out = machineDir + "/ffprobe.out";
    bench::RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + clip +
        "/proxy.mp4' > '" + out + "' 2>&1");
    probe = bench::ReadText(out);
  }
  const long inFile = std::atol(probe.c_str());
  std::printf("frames recorded %ld, in the proxy file %ld%s\n", recorded, inFile,
              recorded == inFile ? "" : "  <-- frames missing");
  const std::string lipsyncOut = machineDir + "/lipsync.out";
  const int lipsyncRc = bench::RunCommand("python3 '" VLX_LIPSYNC_CHECK "' '" + clip + "/proxy.mp4' > '" + lipsyncOut + "' 2>&1");
  std::istringstream lipsync(bench::ReadText(lipsyncOut));
  std::string line, lastLine;
  int lines = 0;
  while (std::getline(lipsync, line)) {
    if (!line.empty()) lastLine = line;
    ++lines;
  }
  std::printf("lip sync (%d lines in %s): %s (exit code %d)\n", lines, lipsyncOut.c_str(), lastLine.c_str(), lipsyncRc);
  std::printf("vlx-live exit code %d; its output: %s\n", liveRc, output.c_str());
  return liveRc == 0 && recorded == inFile && lipsyncRc == 0 ? 0 : 1;
}
