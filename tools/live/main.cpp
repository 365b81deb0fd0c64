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
// With --clip the seconds are the clip's length: the road runs about ten
// seconds longer (the encoders' first 200 frames are not recorded, and the
// engine runs on past the framework's end). After the account it prints the
// clip's length and checks its lip sync as the demo does (lipsync_check.py).
//
// SIGTERM, SIGINT and SIGHUP (a closed terminal) end the road as its own end
// does: the framework first, which ends the clip as at its own end (last
// fragment, durations and index whole), then the other children, each waited
// for, and the account is printed. A closed output (a pipe whose reader left)
// ends nothing: what is printed there is lost, the road runs on. One vlx-live
// runs in a machine folder at a time; what a vlx-live that was killed outright
// left running is ended by the next (LeftRoad.h). While the road runs, the
// engine, the client and the channel host are watched: one that ends before
// the road ends it is named, with how and when. Whether the run did what it
// was asked, and why not in plain words, is decided in one place from what
// this run's processes did, said and logged (RoadVerdict.h); only a clip this
// run recorded is measured.
//
// Usage: vlx-live [seconds] [29.97|25] [16|24] [--clip folder] [--speed X]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LeftRoad.h"
#include "LiveAccount.h"
#include "RoadVerdict.h"
#include "StderrTee.h"
#include "vlx/cli.h"
#include "vlx/ownerlock.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace {

volatile sig_atomic_t g_signal = 0;
// Written by the signal handler, so that every wait of the road wakes for a signal.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  g_signal = sig;
  const int saved = errno;
  const char byte = 1;
  (void)!write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// The road's children not yet waited for: a signal to vlx-live ends each of them.
std::vector<pid_t> g_children;
// The framework recording the clip: a signal ends it first, while the channel still feeds its ring.
pid_t g_recorder = 0;
bool g_machineLocked = false;  // the road record is this run's to remove
// Children the road asked to end (SIGTERM): their end is the road's own.
std::set<pid_t> g_askedToEnd;
// Wait statuses of children that ended (reaped while another wait watched them).
std::map<pid_t, int> g_status;
// The children's standard error, passed on and kept for the verdict.
vlxlive::CStderrTee* g_tee = nullptr;
const std::chrono::steady_clock::time_point g_roadStart = std::chrono::steady_clock::now();

std::string RoadRecordPath() { return vlx::machine::RuntimeFolder() + "/vlx-live.road"; }

// The road's own programs: the record names no other, and only those are ended by a later vlx-live.
const std::vector<std::string> kRoadPrograms = {VLX_ENGINE_PROGRAM, VLX_CHANNEL_PROGRAM, VLX_TARVEX_PROGRAM,
                                                VLX_FRAMEWORK_PROGRAM};

// The children in the road's record: every one is there before it runs.
std::vector<vlxlive::RoadProcess> g_road;

// Starts a child of the road; with `name`, its standard error is kept under that name.
pid_t Spawn(const std::vector<std::string>& args, const std::string& name = "") {
  if (g_signal != 0) return -1;
  std::string why;
  pid_t recorded = 0;
  const int stderrFd = !name.empty() && g_tee != nullptr ? g_tee->Open(name) : -1;
  const pid_t pid = vlxlive::StartRecorded(
      args,
      [&](const vlxlive::RoadProcess& started) {
        recorded = started.pid;
        g_road.push_back(started);
        if (vlxlive::RecordRoad(RoadRecordPath(), g_road, &why)) return true;
        g_road.pop_back();
        return false;
      },
      &why, stderrFd);
  if (stderrFd >= 0) close(stderrFd);
  if (pid < 0) {
    // A program that did not start stays in the record until the next child's start rewrites it: it is gone.
    std::erase_if(g_road, [&](const vlxlive::RoadProcess& p) { return p.pid == recorded; });
    std::fflush(stdout);
    std::fprintf(stderr, "vlx-live: cannot start %s: %s\n", args[0].c_str(), why.c_str());
    return -1;
  }
  g_children.push_back(pid);
  return pid;
}

void AskToEnd(pid_t pid) {
  if (pid <= 0) return;
  g_askedToEnd.insert(pid);
  kill(pid, SIGTERM);
}

// False while the recorder still ends its clip: the others are ended when it is done.
bool EndChildren() {
  if (std::find(g_children.begin(), g_children.end(), g_recorder) != g_children.end()) {
    AskToEnd(g_recorder);
    return false;
  }
  for (pid_t child : g_children) AskToEnd(child);
  return true;
}

// On a way out that left children running (a failure of vlx-live itself): end them and wait.
void EndAndReapChildren() {
  for (pid_t child : g_children) kill(child, SIGTERM);
  for (pid_t child : g_children) waitpid(child, nullptr, 0);
  g_children.clear();
}

void DrainSignalPipe() {
  char bytes[64];
  while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

// A child that ended: its status kept, and it is no longer the road's to end or record.
void Reaped(pid_t pid, int status) {
  g_status[pid] = status;
  std::erase(g_children, pid);
  std::erase_if(g_road, [&](const vlxlive::RoadProcess& p) { return p.pid == pid; });
}

// ---- The parts of the road, watched while it runs ----------------------------

struct Part {
  std::string role;     // "the media engine"
  std::string program;  // "vlx-engine"
  pid_t pid;
  int pidfd;
  bool child;
  bool ended = false;
};
std::vector<Part> g_parts;
// While on, a part that ends (not asked to by the road) ended early.
bool g_watching = false;
bool g_hostKnown = false;
std::vector<vlxlive::PartEnded> g_endedEarly;
// When the road's own course ends it (the client's hold ends by itself): ends after it are not early.
std::chrono::steady_clock::time_point g_courseEnds = std::chrono::steady_clock::time_point::max();

void WatchPart(const std::string& role, const std::string& program, pid_t pid, bool child) {
  if (pid <= 0) return;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) g_parts.push_back({role, program, pid, pidfd, child});
}

// Parts seen ended at one look.
void PartsEnded(const std::vector<Part*>& ended) {
  std::vector<std::pair<Part*, int>> seen;
  for (Part* part : ended) {
    part->ended = true;
    int status = -1;
    if (part->child && waitpid(part->pid, &status, WNOHANG) == part->pid) Reaped(part->pid, status);
    seen.emplace_back(part, status);
  }
  // From the end of the client's hold on, the road ends by its own course.
  if (std::chrono::steady_clock::now() >= g_courseEnds) g_watching = false;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_roadStart).count();
  for (const auto& [part, status] : seen) {
    if (!g_watching || g_signal != 0 || g_askedToEnd.count(part->pid) != 0) continue;
    g_endedEarly.push_back({part->role, part->program, part->pid,
                            part->child && status != -1 ? vlxlive::HowItEnded(status) : "", seconds});
  }
}

// The channel host is started by the client (as a local server): it is known
// from the channel's lock file, which names it while it serves the channel,
// and believed only when it runs the host's program as this user.
void LearnHost() {
  if (g_hostKnown || !g_watching) return;
  std::string text, why;
  if (!vlx::machine::ReadBack(vlx::machine::RuntimeFolder() + "/tarvex-channel-1.lock", 0, &text, nullptr, &why,
                              vlx::machine::Writers::kOwnerAlone, 256)) {
    return;
  }
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 1) return;
  const std::vector<std::string> host = vlxlive::RealPaths({VLX_TARVEX_PROGRAM});
  if (host.empty() || vlxlive::ProcessProgram(static_cast<pid_t>(pid)) != host.front() ||
      !vlxlive::ProcessIsOurs(static_cast<pid_t>(pid))) {
    return;
  }
  g_hostKnown = true;
  WatchPart("the channel host", "Tarvex", static_cast<pid_t>(pid), false);
}

// One wait of the road: wakes for a signal, for the end of a watched part and
// for `extra` (whose revents the caller reads), at most `timeoutMs` (-1: none).
void PollRoad(std::vector<pollfd>* extra, int timeoutMs) {
  std::vector<pollfd> fds = {{g_signalPipe[0], POLLIN, 0}};
  const size_t first = fds.size();
  if (extra != nullptr) fds.insert(fds.end(), extra->begin(), extra->end());
  const size_t parts = fds.size();
  std::vector<Part*> watched;
  for (Part& p : g_parts) {
    if (p.ended) continue;
    fds.push_back({p.pidfd, POLLIN, 0});
    watched.push_back(&p);
  }
  // Until the channel host is known, its lock file is looked at every 200 ms.
  if (g_watching && !g_hostKnown && (timeoutMs < 0 || timeoutMs > 200)) timeoutMs = 200;
  if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
  if ((fds[0].revents & POLLIN) != 0) DrainSignalPipe();
  if (extra != nullptr) {
    for (size_t i = 0; i < extra->size(); ++i) (*extra)[i].revents = fds[first + i].revents;
  }
  std::vector<Part*> ended;
  for (size_t i = 0; i < watched.size(); ++i) {
    if ((fds[parts + i].revents & POLLIN) != 0) ended.push_back(watched[i]);
  }
  if (!ended.empty()) PartsEnded(ended);
  LearnHost();
}

// Waits, without polling, for a child to end: its pidfd, the signal pipe and,
// when `watch` is given, an inotify descriptor whose events call `changed`
// (which may end the wait early by returning false: the child is then ended).
// Returns the child's wait status, -1 when there is none.
int WaitExit(pid_t pid, int watch = -1, const std::function<bool()>& changed = {}) {
  if (pid <= 0) return -1;
  static bool childrenEnded = false;  // once, whichever wait sees the signal
  bool ended = false;
  int status = -1;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    if (const auto known = g_status.find(pid); known != g_status.end()) {
      status = known->second;
      break;
    }
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      Reaped(pid, status);
      break;
    }
    if (got < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (g_signal != 0 && !childrenEnded) {
      childrenEnded = EndChildren();
      ended = true;
    }
    std::vector<pollfd> extra = {{pidfd, POLLIN, 0}, {watch, POLLIN, 0}};
    // Without a pidfd (a kernel before 5.3) the child is looked at every 20 ms.
    PollRoad(&extra, pidfd >= 0 ? -1 : 20);
    if ((extra[1].revents & POLLIN) != 0) {
      alignas(inotify_event) char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
      if (!ended && changed && !changed()) {
        AskToEnd(pid);
        ended = true;
      }
    }
  }
  if (pidfd >= 0) close(pidfd);
  return status;
}

// Sleeps until `end` unless a signal comes first, or `enough` says so.
void SleepUntil(std::chrono::steady_clock::time_point end, const std::function<bool()>& enough = {}) {
  while (g_signal == 0 && !(enough && enough())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    PollRoad(nullptr, static_cast<int>(left.count()));
  }
}

// Waits up to timeoutMs for `path` to exist (watching its folder); false on a signal or time-out.
bool WaitForPath(const std::string& path, int timeoutMs) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0) inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool there = false;
  while (g_signal == 0) {
    struct stat st {};
    if ((there = stat(path.c_str(), &st) == 0)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {watch, POLLIN, 0}};
    // Without inotify the path is looked for every 10 ms.
    if (poll(fds, 2, watch >= 0 ? static_cast<int>(left.count()) : 10) > 0) {
      if ((fds[0].revents & POLLIN) != 0) DrainSignalPipe();
      alignas(inotify_event) char events[4096];
      while (watch >= 0 && read(watch, events, sizeof events) > 0) {
      }
    }
  }
  if (watch >= 0) close(watch);
  return there;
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

std::string HostLogPath() { return vlx::machine::LogPath("tarvex"); }

std::string ChannelAccount(std::streamoff from) {
  std::istringstream log(vlxlive::LogSince(HostLogPath(), from));
  return vlxlive::LastChannelAccount(log, 1, 0);
}

// One vlx-live a machine folder: a second would share its channel and ring.
// The lock is an owner lock (vlx/ownerlock.h): whatever else stands at its
// name is replaced, and one still held is refused naming its holder. It ends
// with the process (the descriptor is not handed to the children).
bool LockMachine(std::string* why) {
  int fd = -1;
  const vlx::machine::LockOutcome taken = vlx::machine::TakeOwnerLock(
      vlx::machine::RuntimeFolder() + "/vlx-live.lock", LOCK_EX, std::chrono::milliseconds(0), &fd, why);
  g_machineLocked = taken == vlx::machine::LockOutcome::kTaken;
  if (taken == vlx::machine::LockOutcome::kHeld) {
    *why = "another vlx-live runs in this machine folder (" + *why + "); wait for it or set VLX_MACHINE_DIR to another "
           "machine folder";
  } else if (taken == vlx::machine::LockOutcome::kFailed) {
    *why += "; set VLX_MACHINE_DIR to a machine folder of your own";
  }
  return g_machineLocked;
}

void SayFiltersUnregistered(const std::string& unloaded) {
  std::fprintf(stderr, "vlx-live: the channel host cannot load its filters (\"%s\"): they are not registered in "
               "%s; register them as the README's \"Setting up a machine folder\" shows\n",
               unloaded.c_str(), vlx::machine::Folder().c_str());
}

// Runs a program and returns its standard output (its standard error passes
// through) and its exit code.
int RunForOutput(const std::vector<std::string>& args, std::string* out) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) out->append(buffer, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(pipeFds[0]);
  int status = 0;
  if (spawned != 0) return -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The clip's length and its lip sync, as the lip-sync checker finds them in
// the file; false when it fails (or cannot read the file).
bool ReportClip(const std::string& file) {
  std::string out;
  const int rc = RunForOutput({"python3", VLX_LIPSYNC_CHECK, file}, &out);
  if (rc != 0 && g_signal != 0) {
    // Ctrl-C reaches the checker too (the terminal's job): it was cut short, not failed.
    std::printf("clip: the lip-sync check was cut short by %s; check it with python3 %s %s\n",
                vlx::cli::StopSignalName(g_signal), VLX_LIPSYNC_CHECK, file.c_str());
    return true;
  }
  unsigned frames = 0, flashes = 0;
  double periodMs = 0;
  // The counts are on the checker's one "lipsync: N frames, ..." line, wherever it stands among its notes.
  for (size_t at = out.find("lipsync: "); at != std::string::npos; at = out.find("lipsync: ", at + 1)) {
    if (std::sscanf(out.c_str() + at, "lipsync: %u frames, %u flashes, frame period %lf ms", &frames, &flashes,
                    &periodMs) == 3) {
      std::printf("clip: %u frames (%.1f s) in %s\n", frames, frames * periodMs / 1000.0, file.c_str());
      break;
    }
  }
  // The checker's verdict is its last line.
  std::string verdict = out.substr(0, out.find_last_not_of('\n') + 1);
  verdict = verdict.substr(verdict.rfind('\n') + 1);
  std::printf("clip: %s\n", verdict.empty() ? "the lip-sync checker said nothing" : verdict.c_str());
  std::fflush(stdout);
  if (rc != 0) {
    std::fprintf(stderr, "vlx-live: the clip's lip sync fails (%s); each flash against its beep: python3 %s %s\n",
                 rc == 1 ? "see the line above" : "the checker cannot read it", VLX_LIPSYNC_CHECK, file.c_str());
  }
  return rc == 0;
}

}  // namespace

constexpr char kUsage[] =
    "usage: vlx-live [seconds] [29.97|25] [16|24] [--clip folder] [--speed X]\n"
    "Runs the live road of channel 1 in the machine folder (VLX_MACHINE_DIR): the channel host\n"
    "Tarvex through vlx-channel, fed by the media engine stand-in vlx-engine, for [12] seconds\n"
    "(at least 8) at the frame rate [29.97] and audio bits [16]; the streams go to\n"
    "<machine>/streams. SIGTERM, SIGINT or SIGHUP ends the road cleanly and prints the host's account.\n"
    "  --clip F   also record the lip-sync signal through the proxy file plug-in into F/proxy.mp4;\n"
    "             the seconds are then the clip's length (at least 4), and the road runs about\n"
    "             10 s longer: the encoders' first 200 frames are not recorded. The clip's length\n"
    "             and lip sync are checked at the end (exit code 1 when the lip sync fails).\n"
    "  --speed X  run the engine X times real time (0.25-16) [1]\n"
    "The seconds are a whole number from 1 to 86400 (fewer than the least are raised to it).\n";

namespace {
int Run(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
  int rc = 1;
  try {
    rc = Run(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vlx-live: %s\n", e.what());
  }
  // Whatever way out: no child of the road is left running.
  EndAndReapChildren();
  if (g_machineLocked) unlink(RoadRecordPath().c_str());
  return rc;
}

namespace {

// The identity of a file as it stands: a clip this run wrote is another than the one before it.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  off_t size = 0;
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
  }
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return id;
  id = {true, st.st_dev, st.st_ino, st.st_mtim, st.st_size};
  return id;
}

int Run(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  std::vector<std::string> positional;
  std::string clip, speedText = "1";
  bool clipAsked = false;
  double speed = 1.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string why;
    if (a == "--clip") {
      if (!vlx::cli::TakeValue(argc, argv, &i, &clip, &why, "the folder to record the clip into")) {
        return vlx::cli::BadUsage("vlx-live", why, kUsage);
      }
      clipAsked = true;
    } else if (a == "--speed") {
      if (!vlx::cli::TakeValue(argc, argv, &i, &speedText, &why, "a number from 0.25 to 16") ||
          !vlx::cli::ParseNumber(speedText, 0.25, 16, "0.25", "16", "the speed", &speed, &why)) {
        return vlx::cli::BadUsage("vlx-live", why, kUsage);
      }
    } else if (vlx::cli::LooksLikeOption(argv[i])) {
      return vlx::cli::BadUsage("vlx-live", "unknown option " + a, kUsage);
    } else {
      positional.push_back(a);
    }
  }
  long long seconds = 12;
  if (std::string why; !positional.empty() && !vlx::cli::ParseWhole(positional[0], 1, 86400, "the seconds", &seconds,
                                                                      &why)) {
    return vlx::cli::BadUsage("vlx-live", why, kUsage);
  }
  if (positional.size() > 1 && positional[1] != "29.97" && positional[1] != "25") {
    return vlx::cli::BadUsage("vlx-live", "the frame rate is 29.97 or 25, not '" + positional[1] + "'", kUsage);
  }
  if (positional.size() > 2 && positional[2] != "16" && positional[2] != "24") {
    return vlx::cli::BadUsage("vlx-live", "the audio bits are 16 or 24, not '" + positional[2] + "'", kUsage);
  }
  if (positional.size() > 3) return vlx::cli::BadUsage("vlx-live", "too many arguments", kUsage);
  const std::string rate = positional.size() > 1 ? positional[1] : "29.97";
  const std::string bits = positional.size() > 2 ? positional[2] : "16";
  speedText = std::to_string(speed);
  // The framework takes only absolute paths: a relative folder is taken from here.
  if (clipAsked) clip = std::filesystem::absolute(clip).lexically_normal().string();
  seconds = std::max<long long>(clipAsked ? 4 : 8, seconds);
  if (clipAsked) {
    const std::string problem = vlx::cli::FolderWriteProblem(clip);
    if (!problem.empty()) {
      std::fprintf(stderr, "vlx-live: cannot write the clip folder %s: %s\n", clip.c_str(), problem.c_str());
      return 1;
    }
  }

  if (pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("vlx-live: pipe");
    return 1;
  }
  // SIGTERM, SIGINT and SIGHUP end the road as its own end does; a closed output ends nothing.
  vlx::cli::OnStopSignals(&OnSignal);
  if (std::string why; !LockMachine(&why)) {
    std::fprintf(stderr, "vlx-live: %s\n", why.c_str());
    return 1;
  }
  std::vector<std::string> notes;
  const std::vector<std::string> left =
      vlxlive::EndLeftRoad(RoadRecordPath(), kRoadPrograms, std::chrono::seconds(10), &notes);
  for (const std::string& note : notes) std::fprintf(stderr, "vlx-live: %s\n", note.c_str());
  if (!left.empty()) {
    std::string names;
    for (const std::string& l : left) names += (names.empty() ? "" : ", ") + l;
    std::printf("vlx-live: ended what an earlier vlx-live left running in this machine folder: %s\n", names.c_str());
    std::fflush(stdout);
  }
  vlxlive::CStderrTee tee;
  g_tee = &tee;
  struct Untee {
    ~Untee() { g_tee = nullptr; }
  } untee;

  RegisterVastrel();
  const int registered = WaitExit(Spawn({VLX_TARVEX_PROGRAM, "/RegServer"}));
  if (g_signal != 0) {
    std::printf("vlx-live: ended by %s before the road started\n", vlx::cli::StopSignalName(g_signal));
    return 128 + g_signal;
  }
  if (!vlxlive::EndedWell(registered)) {
    std::fprintf(stderr, "vlx-live: cannot register the channel host %s\n", VLX_TARVEX_PROGRAM);
    return 1;
  }

  // The engine records from the end of the encoders' start-up skip to two seconds before the end;
  // a clip's frames follow the skip. The encoders skip 200 reports from their own start, which
  // comes later on a busy machine: the recording holds two seconds of engine time more than the
  // clip (more reports the faster the engine runs), so that the clip's frames all come.
  const int fps = rate == "25" ? 25 : 30;
  const int clipFrames = static_cast<int>(seconds) * fps;
  const int slack = static_cast<int>(std::ceil(2 * fps * std::max(1.0, speed)));
  const int reports = !clipAsked ? static_cast<int>(seconds) * fps : 200 + clipFrames + slack + 2 * fps;
  const int recordLast = reports - 2 * fps;
  std::vector<std::string> engineArgs = {VLX_ENGINE_PROGRAM, "--channel", "1", "--rate", rate, "--bits", bits,
                                         "--reports", std::to_string(reports), "--record",
                                         "201:" + std::to_string(recordLast), "--speed", speedText};
  if (clipAsked) engineArgs.insert(engineArgs.end(), {"--signal", "flash"});
  const pid_t engine = Spawn(engineArgs, "vlx-engine");
  if (engine <= 0) return g_signal != 0 ? 128 + g_signal : 1;
  WatchPart("the media engine", "vlx-engine", engine, true);
  WaitForPath(vlx::machine::RuntimeFolder() + "/ipm-PRMSOURCE-0", 5000);

  // The client holds the channel while the engine sends its reports (at 29.97, a little
  // longer than a whole number of frames a second), then releases it. While the
  // framework records it holds the channel until the clip is done, and at least as long.
  const int holdSeconds = static_cast<int>(reports / fps * 1.001 / speed) + 1;
  std::vector<std::string> clientArgs = {VLX_CHANNEL_PROGRAM, "--channel", "0", "--rate", rate, "--min-scene", "1"};
  if (!clipAsked) clientArgs.insert(clientArgs.end(), {"--seconds", std::to_string(holdSeconds)});
  const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::seconds(holdSeconds);
  const std::streamoff logStart = vlxlive::LogEnd(HostLogPath());
  const std::string frameworkLog = vlx::machine::LogPath("vlx-framework");
  const std::streamoff frameworkLogStart = vlxlive::LogEnd(frameworkLog);
  const std::string clipFile = clipAsked ? clip + "/proxy.mp4" : "";
  const FileIdentity clipBefore = IdentityOf(clipFile);
  const pid_t clientPid = Spawn(clientArgs, "vlx-channel");
  WatchPart("the channel client", "vlx-channel", clientPid, true);
  // Without a clip the client ends its hold by itself (at its seconds): the channel stops then.
  if (!clipAsked) g_courseEnds = holdEnd - std::chrono::seconds(1);
  g_watching = clientPid > 0;
  std::string unloaded;
  int framework = -1;
  if (clipAsked && clientPid > 0) {
    // The framework records the window's frames but its last second, from the ring's first frame
    // on, in real time as the framework of a channel does (the ring keeps what it has not read yet).
    // While the framework waits for the ring, a host that cannot load its filters ends the wait.
    const pid_t frameworkPid = Spawn({VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_KESTIVA_LIBRARY, "--clip", clipFile,
                                      "--frames", std::to_string(clipFrames), "--rate", rate == "25" ? "6" : "5",
                                      "--scene-detection", "--realtime", "--wait-ring-ms", "60000", "--signal",
                                      "flash", "--settle-ms", "300"},
                                     "vlx-framework");
    g_recorder = frameworkPid;
    // The host's log is read as it grows (inotify on its folder), only what is new each time.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, vlx::machine::LogFolder().c_str(), IN_MODIFY | IN_CREATE);
    vlxlive::LogFollower hostLog(HostLogPath(), logStart);
    framework = WaitExit(frameworkPid, watch, [&] {
      unloaded = vlxlive::UnloadedFilter(hostLog.NewLines());
      return unloaded.empty();
    });
    if (watch >= 0) close(watch);
    if (!unloaded.empty()) SayFiltersUnregistered(unloaded);
    // The channel keeps its client until the engine is done, unless the road already broke.
    if (unloaded.empty() && g_endedEarly.empty()) SleepUntil(holdEnd, [] { return !g_endedEarly.empty(); });
    g_watching = false;
    AskToEnd(clientPid);
  }
  const int client = WaitExit(clientPid);
  g_watching = false;
  if (!vlxlive::EndedWell(client) && g_askedToEnd.count(clientPid) == 0) {
    // A client that never configured the channel leaves the engine waiting for its host.
    AskToEnd(engine);
    // Without a clip nothing watched the host's log: a filter it could not load is the cause to name.
    if (unloaded.empty() && g_signal == 0) {
      unloaded = vlxlive::UnloadedFilter(vlxlive::LogSince(HostLogPath(), logStart));
      if (!unloaded.empty()) SayFiltersUnregistered(unloaded);
    }
  }
  const int engineStatus = WaitExit(engine);
  const std::string account = ChannelAccount(logStart);
  if (!account.empty()) {
    std::printf("channel 1: %s\n", account.c_str());
    vlxlive::ChannelAccountCounts counts;
    if (vlxlive::ReadAccountCounts(account, &counts)) {
      for (const std::string& warning : vlxlive::AccountWarnings(counts)) std::printf("channel 1: %s\n", warning.c_str());
    }
  } else {
    std::printf("channel 1: the host logged no account of this run (it did not stop the channel)\n");
  }
  // Only a clip this run wrote is measured: one the framework ended (at its end or a signal's).
  const bool clipRecorded = clipAsked && !(IdentityOf(clipFile) == clipBefore) && IdentityOf(clipFile).exists;
  const bool frameworkEnded = vlxlive::EndedWell(framework) || (g_signal != 0 && framework != -1 && !WIFSIGNALED(framework));
  const bool clipMeasured = clipRecorded && unloaded.empty() && frameworkEnded;
  const bool clipOk = !clipMeasured || ReportClip(clipFile);
  if (clipAsked && !clipRecorded && framework != -1) {
    std::printf("clip: this run recorded nothing into %s%s\n", clip.c_str(),
                clipBefore.exists ? " (the clip there from before is left as it was)" : "");
  }
  tee.Drain(500);
  if (g_signal != 0) {
    std::printf("vlx-live: ended by %s\n", vlx::cli::StopSignalName(g_signal));
    return 128 + g_signal;
  }
  vlxlive::RoadRun run;
  run.clipAsked = clipAsked;
  run.clipFile = clipFile;
  run.account = account;
  run.hostLog = vlxlive::LogSince(HostLogPath(), logStart);
  run.frameworkLog = vlxlive::LogSince(frameworkLog, frameworkLogStart);
  run.engine = {engineStatus, g_askedToEnd.count(engine) != 0, tee.Said("vlx-engine")};
  run.client = {client, g_askedToEnd.count(clientPid) != 0, tee.Said("vlx-channel")};
  run.framework = {framework, g_askedToEnd.count(g_recorder) != 0, tee.Said("vlx-framework")};
  run.endedEarly = g_endedEarly;
  run.clipRecorded = clipRecorded;
  run.machine = vlx::machine::Folder();
  const std::vector<std::string> causes = vlxlive::RoadFailures(run);
  if (!causes.empty() && unloaded.empty()) {
    std::fflush(stdout);
    if (clipAsked && framework != -1 && !vlxlive::EndedWell(framework)) {
      std::fprintf(stderr, "vlx-live: the clip in %s failed (vlx-framework %s):\n", clip.c_str(),
                   vlxlive::HowItEnded(framework).c_str());
    } else {
      std::fprintf(stderr, "vlx-live: the road failed:\n");
    }
    for (const std::string& cause : causes) std::fprintf(stderr, "  - %s\n", cause.c_str());
  }
  return causes.empty() && unloaded.empty() && clipOk ? 0 : 1;
}

}  // namespace
