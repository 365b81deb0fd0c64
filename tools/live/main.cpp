// vlx-live: the live road of one channel on this machine. Registers the
// channel host Tarvex as the local server and the IPM library, starts the
// media engine stand-in for channel 1, and runs the channel client
// vlx-channel for the length of the engine's run: the server starts on
// demand, and the release at the end stops the channel. The RTP sink's
// streams stay in <machine>/streams; the host's account of the channel (from
// its log) is printed at the end.
// The filters, the RTP sink and the sound renderer must be registered first
// (demo.sh does it).
//
// With --clip /abs/folder it runs the whole road: the engine sends the
// lip-sync test signal, and the media framework stand-in vlx-framework records
// the channel's recording window through the proxy file plug-in into
// <folder>/proxy.mp4 (with its index, thumbnails and storyboard), in its own
// process, from the proxy frame ring that the host writes. --speed X runs the
// engine X times faster than real time (the framework always records in real time).
//
// Usage: vlx-live [seconds] [29.97|25] [16|24] [--clip /abs/folder] [--speed X]
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LiveAccount.h"
#include "vlx/cli.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RegisterVastrel() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                  nullptr);
  const std::wstring vastrel = vlx::text::FromUtf8(VLX_VASTREL_LIBRARY);
  RegSetValueExW(key, L"Vastrel.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(vastrel.c_str()),
                 static_cast<DWORD>((vastrel.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::string HostLogPath() { return vlx::machine::LogFolder() + "/tarvex.log"; }

// Where the host's log ends now: what this run logs comes after it.
std::streamoff HostLogEnd() {
  std::ifstream in(HostLogPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

std::string ChannelAccount(std::streamoff from) {
  std::ifstream in(HostLogPath(), std::ios::binary);
  return vlxlive::LastChannelAccount(in, 1, from);
}

}  // namespace

constexpr char kUsage[] =
    "usage: vlx-live [seconds] [29.97|25] [16|24] [--clip /abs/folder] [--speed X]\n"
    "Runs the live road of channel 1 in the machine folder (VLX_MACHINE_DIR): the channel host\n"
    "Tarvex through vlx-channel, fed by the media engine stand-in vlx-engine, for [12] seconds\n"
    "(at least 8) at the frame rate [29.97] and audio bits [16]; the streams go to <machine>/streams.\n"
    "  --clip F   also record the lip-sync signal through the proxy file plug-in into F/proxy.mp4\n"
    "  --speed X  run the engine X times real time (0.25-16) [1]\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  std::vector<std::string> positional;
  std::string clip;
  double speed = 1.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--clip" && i + 1 < argc) {
      clip = argv[++i];
    } else if (a == "--speed" && i + 1 < argc) {
      speed = std::atof(argv[++i]);
    } else if (vlx::cli::LooksLikeOption(argv[i])) {
      return vlx::cli::BadUsage("vlx-live", "unknown option " + a, kUsage);
    } else {
      positional.push_back(a);
    }
  }
  if (!(speed >= 0.25 && speed <= 16) || (!clip.empty() && clip[0] != '/')) {
    return vlx::cli::BadUsage("vlx-live", "", kUsage);
  }
  const int seconds = !positional.empty() ? std::max(8, std::atoi(positional[0].c_str())) : 12;
  const std::string rate = positional.size() > 1 && positional[1] == "25" ? "25" : "29.97";
  const std::string bits = positional.size() > 2 && positional[2] == "24" ? "24" : "16";
  const std::string speedText = std::to_string(speed);

  RegisterVastrel();
  if (WaitExit(Spawn({VLX_TARVEX_PROGRAM, "/RegServer"})) != 0) {
    std::fprintf(stderr, "vlx-live: cannot register the channel host %s\n", VLX_TARVEX_PROGRAM);
    return 1;
  }

  // The engine records from the end of the encoders' start-up skip to two seconds before the end.
  const int fps = rate == "25" ? 25 : 30;
  const int reports = seconds * fps;
  const int recordLast = reports - 2 * fps;
  std::vector<std::string> engineArgs = {VLX_ENGINE_PROGRAM, "--channel", "1", "--rate", rate, "--bits", bits,
                                         "--reports", std::to_string(reports), "--record",
                                         "201:" + std::to_string(recordLast), "--speed", speedText};
  if (!clip.empty()) engineArgs.insert(engineArgs.end(), {"--signal", "flash"});
  const pid_t engine = Spawn(engineArgs);
  if (engine <= 0) return 1;
  const std::string socket = vlx::machine::RuntimeFolder() + "/ipm-PRMSOURCE-0";
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The client holds the channel while the engine sends its reports (at 29.97, a little
  // longer than a whole number of frames a second), then releases it. While the
  // framework records it holds the channel until the clip is done, and at least as long.
  const int holdSeconds = static_cast<int>(seconds * 1.001 / speed) + 1;
  std::vector<std::string> clientArgs = {VLX_CHANNEL_PROGRAM, "--channel", "0", "--rate", rate, "--min-scene", "1"};
  if (clip.empty()) clientArgs.insert(clientArgs.end(), {"--seconds", std::to_string(holdSeconds)});
  const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::seconds(holdSeconds);
  const std::streamoff logStart = HostLogEnd();
  const pid_t clientPid = Spawn(clientArgs);
  int framework = 0;
  if (!clip.empty() && clientPid > 0) {
    // The framework records the window's frames but its last second, from the ring's first frame
    // on, in real time as the framework of a channel does (the ring keeps what it has not read yet).
    std::filesystem::create_directories(clip);
    const int frames = recordLast - 200 - fps;
    framework = WaitExit(Spawn({VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_KESTIVA_LIBRARY, "--clip", clip + "/proxy.mp4",
                                "--frames", std::to_string(frames), "--rate", rate == "25" ? "6" : "5", "--lines",
                                rate == "25" ? "2" : "1", "--scene-detection", "--realtime", "--wait-ring-ms",
                                "60000", "--signal", "flash", "--settle-ms", "300"}));
    if (framework != 0) {
      std::fprintf(stderr, "vlx-live: the framework's clip failed or is dirty (exit code %d)\n", framework);
    }
    std::this_thread::sleep_until(holdEnd);
    kill(clientPid, SIGTERM);
  }
  const int client = WaitExit(clientPid);
  if (client != 0) {
    // A client that never configured the channel leaves the engine waiting for its host.
    kill(engine, SIGTERM);
  }
  WaitExit(engine);
  const std::string account = ChannelAccount(logStart);
  if (!account.empty()) {
    std::printf("channel 1: %s\n", account.c_str());
  } else {
    std::printf("channel 1: the host logged no account of this run (it did not stop the channel)\n");
  }
  return client == 0 && framework == 0 ? 0 : 1;
}
