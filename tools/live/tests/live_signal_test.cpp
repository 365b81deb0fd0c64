// vlx-live ended by a signal, as a person ends it with kill or Ctrl-C: the road
// ends as its own end does (the engine, the client and the channel host are
// gone, the account is printed, a clip is whole) and the exit code tells the
// signal. Nor does a road end otherwise leave anything running or its channel
// taken: a clip folder it cannot write, vlx-live killed outright.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vlx/ownerlock.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "vlxtest/program.h"
#include "vlxtest/registry.h"
#include "win/machine.h"
#include "win/registry.h"
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" char** environ;

namespace {

// The processes of the road still running in this machine folder.
std::vector<std::string> RoadProcessesLeft(const std::string& machine) {
  std::vector<std::string> left;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    const std::string vars((std::istreambuf_iterator<char>(env)), {});
    if (vars.find(std::string("VLX_MACHINE_DIR=") + machine + '\0') == std::string::npos) continue;
    std::ifstream cmd("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), {});
    for (const char* name : {"vlx-engine", "vlx-channel", "Tarvex", "vlx-live"}) {
      if (line.find(name) != std::string::npos) left.push_back(pid + " " + name);
    }
  }
  closedir(proc);
  return left;
}

// The process of the road in this machine folder that runs `program` (the end of its path); 0 when none.
pid_t RoadProcess(const std::string& machine, const std::string& program) {
  pid_t found = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (found != 0 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    const std::string vars((std::istreambuf_iterator<char>(env)), {});
    if (vars.find(std::string("VLX_MACHINE_DIR=") + machine + '\0') == std::string::npos) continue;
    std::ifstream cmd("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmd, first, '\0');
    if (first.size() > program.size() && first.compare(first.size() - program.size() - 1, std::string::npos,
                                                       "/" + program) == 0) {
      found = static_cast<pid_t>(std::stol(pid));
    }
  }
  closedir(proc);
  return found;
}

// Waits until the road's processes are gone (the host ends a few seconds after its last client); those left.
std::vector<std::string> WaitForRoadEnd(const std::string& machine) {
  std::vector<std::string> left;
  for (int i = 0; i < 150; ++i) {
    left = RoadProcessesLeft(machine);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return left;
}

// The filters of the channel host and of the proxy file graph, registered in this test's machine folder.
void RegisterRoad() {
  for (const char* lib : {VLX_COMLIB_VELQUIN, VLX_COMLIB_VEXMORA, VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT,
                          VLX_COMLIB_RTPSINK, VLX_COMLIB_SOUNDRENDER, VLX_COMLIB_TINDREL,
                          VLX_COMLIB_CORVALE, VLX_COMLIB_PLIXO, VLX_COMLIB_VLX_FILEWRITER,
                          VLX_COMLIB_VLX_TIMECODESOURCE}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  // The audio monitor watches another channel: no sound device here.
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9),
            ERROR_SUCCESS);
}

// Starts vlx-live with `args` in the background, its output in <machine>/<name>.out, waits
// until `started` shows in it, and sends it `signal` (after `delay` more seconds);
// then its output, with "exit=<code>".
std::string SignalLive(const std::string& args, const std::string& started, const std::string& delay,
                       const std::string& signal) {
  const std::string out = vlxtest::MachineDir() + "/live.out";
  std::string said;
  vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " " + args + " > '" + out + "' 2>&1 & pid=$!; " +
                          "for i in $(seq 600); do grep -q '" + started + "' '" + out + "' && break; sleep 0.1; done; " +
                          "sleep " + delay + "; kill -" + signal + " $pid; wait $pid; echo \"exit=$?\"; cat '" + out + "'",
                      &said);
  return said;
}

TEST(LiveSignals, TermAndIntEndTheRoadCleanly) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string machine = vlxtest::MachineDir();
  struct Case {
    const char* signal;
    int exitCode;
  };
  for (const Case& c : {Case{"TERM", 143}, Case{"INT", 130}}) {
    SCOPED_TRACE(c.signal);
    // The channel runs when the engine has taken the host's set-up; then the signal.
    const std::string out = SignalLive("30", "C1 ready", "3", c.signal);
    EXPECT_NE(out.find("exit=" + std::to_string(c.exitCode)), std::string::npos) << out;
    EXPECT_NE(out.find("channel 1: "), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("frame reports received")), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("vlx-live: ended by SIG") + c.signal), std::string::npos) << out;
    // The client's hold ended by its supervisor is a normal end: it says nothing of it.
    EXPECT_EQ(out.find("releasing the channels"), std::string::npos) << out;
    // The host ends a few seconds after its last client lets go.
    const std::vector<std::string> left = WaitForRoadEnd(machine);
    EXPECT_TRUE(left.empty()) << left.front() << " is still running\n" << out;
  }
}

// A signal while the clip records ends the clip as its own end does: the
// file is whole (its index at the end, its duration that of its frames) and
// its length is printed with the account.
TEST(LiveSignals, ASignalEndsTheClipWhole) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string clip = vlxtest::MachineDir() + "/clip";
  // A scene at frame 30 or later (the signal flashes every 60) is the
  // framework's word that the clip holds more than 30 frames: then the signal.
  const std::string out =
      SignalLive("30 --clip '" + clip + "'", "^callback scene \\([3-9][0-9]\\|[0-9]\\{3,\\}\\) ", "0", "INT");
  EXPECT_NE(out.find("exit=130"), std::string::npos) << out;
  EXPECT_NE(out.find("clip ended by a signal after"), std::string::npos) << out;
  EXPECT_NE(out.find("frame reports received"), std::string::npos) << out;
  std::ifstream in(clip + "/proxy.mp4", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(file.size(), 16u) << out;
  // The movie fragment random access box closes a finished fragmented file.
  EXPECT_EQ(file.substr(file.size() - 16 + 4, 4), "mfro") << out;
  std::string probe;
  vlxtest::RunCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames:format=duration "
                      "-select_streams v -of default=nw=1 '" + clip + "/proxy.mp4'", &probe);
  int frames = 0;
  double duration = 0;
  std::sscanf(probe.c_str() + probe.find("nb_read_frames="), "nb_read_frames=%d", &frames);
  std::sscanf(probe.c_str() + probe.find("duration="), "duration=%lf", &duration);
  EXPECT_GT(frames, 30) << probe;
  EXPECT_NEAR(duration, frames / 29.97, 0.2) << probe;
  EXPECT_NE(out.find("clip: " + std::to_string(frames) + " frames"), std::string::npos) << out;
  EXPECT_TRUE(WaitForRoadEnd(vlxtest::MachineDir()).empty()) << out;
}

// A clip folder that cannot be written is refused before anything starts.
TEST(LiveClip, AFolderItCannotWriteIsRefusedFirst) {
  const std::string machine = vlxtest::MachineDir();
  std::ofstream(machine + "/a-file") << "not a folder";
  struct Case {
    std::string folder, cause;
  };
  for (const Case& c : {Case{machine + "/a-file", "it is not a folder"},
                        Case{machine + "/a-file/clip", "Not a directory"},
                        Case{"/proc/vlx-none/clip", "No such file or directory"}}) {
    std::string out;
    EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " 8 --clip '" + c.folder + "'", &out), 1) << out;
    EXPECT_NE(out.find("vlx-live: cannot write the clip folder " + c.folder + ": " + c.cause), std::string::npos)
        << out;
    EXPECT_TRUE(RoadProcessesLeft(machine).empty()) << out;
  }
}

// The clip is as long as the seconds say, and its lip sync is checked.
TEST(LiveClip, HoldsTheSecondsAskedWithItsLipSyncChecked) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string clip = vlxtest::MachineDir() + "/clip25";
  std::string out;
  const int rc = vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " 4 25 24 --clip '" + clip + "'", &out);
  // A machine too busy for real time gives a dirty clip, which vlx-live explains; the test then says so.
  if (rc != 0 && out.find("because this machine was too busy") != std::string::npos) {
    GTEST_SKIP() << "the machine was too busy for real time:\n" << out;
  }
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("clip: 100 frames (4.0 s) in " + clip + "/proxy.mp4"), std::string::npos) << out;
  EXPECT_NE(out.find("clip: lipsync ok: "), std::string::npos) << out;
}

// What a vlx-live killed outright left running is ended by the next, which then has the channel.
TEST(LiveLeftRoad, TheNextStartEndsWhatAKilledRoadLeft) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string machine = vlxtest::MachineDir();
  const std::string killed = SignalLive("30", "C1 ready", "1", "KILL");
  ASSERT_NE(killed.find("exit=137"), std::string::npos) << killed;
  ASSERT_FALSE(RoadProcessesLeft(machine).empty()) << killed;
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " 8", &out), 0) << out;
  EXPECT_NE(out.find("vlx-live: ended what an earlier vlx-live left running in this machine folder: vlx-engine (pid "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("vlx-channel (pid "), std::string::npos) << out;
  EXPECT_NE(out.find("frame reports received"), std::string::npos) << out;
  const std::vector<std::string> left = WaitForRoadEnd(machine);
  EXPECT_TRUE(left.empty()) << left.front() << " is still running\n" << out;
}

// One vlx-live a machine folder, by an owner lock: a road that runs is named
// by its process, and a file a member of the machine group put at the lock's
// name (open to all, held) keeps no vlx-live out. The road's record is then
// the owner's alone.
TEST(LiveLock, TheRoadThatRunsIsNamedAndAMembersFileKeepsNoneOut) {
  {
    int fd = -1;
    std::string why;
    ASSERT_EQ(vlx::machine::TakeOwnerLock(vlx::machine::RuntimeFolder() + "/vlx-live.lock", LOCK_EX,
                                          std::chrono::milliseconds(0), &fd, &why),
              vlx::machine::LockOutcome::kTaken)
        << why;
    std::string out;
    EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " 8", &out), 1) << out;
    EXPECT_NE(out.find("another vlx-live runs in this machine folder (" + vlx::machine::RuntimeFolder() +
                       "/vlx-live.lock is held by process " + std::to_string(::getpid())),
              std::string::npos)
        << out;
    ::close(fd);
  }
  // Group mode, in a machine folder under a sticky folder of root's that the member reaches.
  char tmpl[] = "/tmp/vlxlock-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  ::chmod(scratch.c_str(), 01777);
  const std::string machine = scratch + "/machine";
  const std::string old = vlx::machine::Folder();
  ::setenv(vlx::machine::kEnvVar, machine.c_str(), 1);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string run = vlx::machine::RuntimeFolder();
  const pid_t member = vlxtest::KeepAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&] {
    const int fd = ::open((run + "/vlx-live.lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ::unsetenv(vlx::machine::kGroupEnvVar);
  ::setenv(vlx::machine::kEnvVar, old.c_str(), 1);
  ASSERT_GT(member, 0);
  // Once it has started its first child the road stands in its record: then it is ended.
  const std::string record = run + "/vlx-live.road";
  std::string out;
  vlxtest::RunCommand("export VLX_MACHINE_DIR='" + machine + "' VLX_MACHINE_GROUP=nogroup; " + VLX_LIVE_PROGRAM +
                          " 8 > '" + scratch + "/out' 2>&1 & pid=$!; for i in $(seq 300); do [ -e '" + record +
                          "' ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; stat -c 'record %a %U' '" +
                          record + "'; kill -TERM $pid; wait $pid; cat '" + scratch + "/out'",
                      &out);
  EXPECT_EQ(out.find("another vlx-live runs"), std::string::npos) << out;
  EXPECT_NE(out.find("vlx-live.lock is not safe to use"), std::string::npos) << out;
  EXPECT_NE(out.find("replaced by a new file"), std::string::npos) << out;
  EXPECT_NE(out.find("record 600 root"), std::string::npos) << out;
  ::kill(member, SIGKILL);
  EXPECT_TRUE(WaitForRoadEnd(machine).empty()) << out;
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

// What ffprobe says of a stream of the file: its duration in seconds (-1 when none).
double StreamDuration(const std::string& file, const char* select) {
  std::string probe;
  vlxtest::RunCommand(std::string("ffprobe -v error -select_streams ") + select +
                          " -show_entries stream=duration -of default=nw=1:nk=1 '" + file + "'",
                      &probe);
  return probe.empty() ? -1 : std::atof(probe.c_str());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// vlx-live started with `args` (its output in <machine>/live.out), in a process
// group of its own as a terminal's job is; Wait gives its output with "exit=<code>".
class Live {
 public:
  explicit Live(const std::vector<std::string>& args) : out_(vlxtest::MachineDir() + "/live.out") {
    std::vector<std::string> all = {VLX_LIVE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  pid_t Pid() const { return pid_; }
  // Waits (up to a minute) until the output holds `text`.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (ReadText(out_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return ReadText(out_) + "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ~Live() {
    if (pid_ > 0) Wait();
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// A part of the road killed outright while the clip records (its host, its
// engine, its client, the framework): the road names the part that went,
// with how and when, and fails; the clip is dirty and ends with its last
// picture (its sound and timecode no longer than its pictures), or, with the
// framework killed, is said to lack its end. Nothing is left running.
TEST(LiveBrokenRoad, APartKilledMidClipIsNamedAndTheClipEndsWithItsPictures) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string machine = vlxtest::MachineDir();
  struct Case {
    const char* program;
    std::vector<std::string> said;
    bool dirty;
  };
  const Case cases[] = {
      {"Tarvex", {"the channel host (Tarvex, pid ", "s after the road started, before the road ended it"},
       true},
      {"vlx-engine", {"the media engine (vlx-engine, pid ", "killed by signal 9 (SIGKILL)) ended"}, true},
      {"vlx-channel", {"the channel client (vlx-channel, pid ", "killed by signal 9 (SIGKILL)) ended"}, true},
      {"vlx-framework", {"vlx-framework was killed by signal 9 (SIGKILL)", "lacks its end"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string clip = machine + "/broken" + std::to_string(n++);
    Live live({"4", "--clip", clip});
    // The recording has begun (the framework's first scene is frame 0): a second later the part goes.
    ASSERT_TRUE(live.WaitFor("callback scene 0 ")) << live.Wait();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t part = RoadProcess(machine, c.program);
    ASSERT_GT(part, 0) << live.Wait();
    ASSERT_EQ(kill(part, SIGKILL), 0);
    const std::string out = live.Wait();
    EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
    for (const std::string& words : c.said) EXPECT_NE(out.find(words), std::string::npos) << out;
    EXPECT_EQ(out.find("clip done ok"), std::string::npos) << out;
    EXPECT_EQ(out.find("lipsync ok"), std::string::npos) << out;
    if (c.dirty) {
      EXPECT_NE(out.find("clip dirty"), std::string::npos) << out;
      EXPECT_NE(out.find("the clip's pictures stopped there"), std::string::npos) << out;
      // The sound ends with the pictures (a normal clip's sound runs 0.07 s past them: the AAC end).
      const double video = StreamDuration(clip + "/proxy.mp4", "v");
      const double audio = StreamDuration(clip + "/proxy.mp4", "a");
      EXPECT_GT(video, 0.5) << out;
      EXPECT_LT(audio - video, 0.15) << video << " s of pictures, " << audio << " s of sound\n" << out;
    }
    const std::vector<std::string> left = WaitForRoadEnd(machine);
    EXPECT_TRUE(left.empty()) << left.front() << " is still running\n" << out;
  }
}

// A closed output (`| head -3`) ends nothing: the road runs to its end and
// the clip is whole. A closed terminal (SIGHUP to the job's group) ends the
// road as SIGTERM does: the clip finished whole, the account printed, the
// road's record gone, nothing left running.
TEST(LiveClosedOutput, APipeClosedEndsNothingAndAHangUpEndsTheRoadCleanly) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string machine = vlxtest::MachineDir();
  {
    const std::string clip = machine + "/piped";
    std::string out;
    const int rc = vlxtest::RunCommand("bash -c \"" + std::string(VLX_LIVE_PROGRAM) + " 4 --speed 2 --clip '" + clip +
                                           "' 2>'" + machine + "/piped.err' | head -3; exit \\${PIPESTATUS[0]}\"",
                                       &out);
    const std::string err = ReadText(machine + "/piped.err");
    EXPECT_EQ(rc, 0) << out << err;
    const std::string file = ReadText(clip + "/proxy.mp4");
    ASSERT_GT(file.size(), 16u) << err;
    EXPECT_EQ(file.substr(file.size() - 16 + 4, 4), "mfro") << err;
    EXPECT_GT(ReadText(clip + "/proxy_mp4.idx").size(), 0u) << err;
    EXPECT_TRUE(WaitForRoadEnd(machine).empty()) << err;
  }
  {
    const std::string clip = machine + "/hungup";
    Live live({"30", "--clip", clip});
    ASSERT_TRUE(live.WaitFor("callback scene 0 ")) << live.Wait();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(-live.Pid(), SIGHUP), 0);  // the whole job, as a closed terminal does
    const std::string out = live.Wait();
    EXPECT_NE(out.find("exit=129"), std::string::npos) << out;
    EXPECT_NE(out.find("vlx-live: ended by SIGHUP"), std::string::npos) << out;
    EXPECT_NE(out.find("frame reports received"), std::string::npos) << out;
    const std::string file = ReadText(clip + "/proxy.mp4");
    ASSERT_GT(file.size(), 16u) << out;
    EXPECT_EQ(file.substr(file.size() - 16 + 4, 4), "mfro") << out;
    EXPECT_FALSE(std::filesystem::exists(vlx::machine::RuntimeFolder() + "/vlx-live.road")) << out;
    EXPECT_TRUE(WaitForRoadEnd(machine).empty()) << out;
  }
}

// Only what this run recorded is reported: a clip folder that holds a clip,
// and Ctrl-C before the new clip starts: nothing is measured, the run says it
// recorded nothing, and the clip there is kept as it was.
TEST(LiveClip, AClipFromBeforeIsNeitherReportedNorLost) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string clip = vlxtest::MachineDir() + "/before";
  std::filesystem::create_directories(clip);
  std::ofstream(clip + "/proxy.mp4") << "the clip of an earlier run";
  Live live({"4", "--clip", clip});
  ASSERT_TRUE(live.WaitFor("running:")) << live.Wait();
  ASSERT_EQ(kill(live.Pid(), SIGINT), 0);
  const std::string out = live.Wait();
  EXPECT_NE(out.find("exit=130"), std::string::npos) << out;
  EXPECT_EQ(out.find("clip: lipsync"), std::string::npos) << out;
  EXPECT_EQ(out.find(" frames ("), std::string::npos) << out;
  EXPECT_NE(out.find("this run recorded nothing into " + clip + " (the clip there from before is left as it was)"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadText(clip + "/proxy.mp4"), "the clip of an earlier run");
}

// Sets or clears the file system's immutable flag of a folder (what chattr
// +i does); false where the file system or our rights do not allow it.
static bool SetImmutable(const std::string& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A road that received nothing of what it was asked (the engine could not
// serve the frame-report link: a folder stands at its name that not even its
// owner may move, so the engine cannot put it aside) fails, in words.
TEST(LiveBrokenRoad, ARoadThatReceivedNothingFails) {
  ASSERT_NO_FATAL_FAILURE(RegisterRoad());
  const std::string link = vlx::machine::RuntimeFolder() + "/ipm-PRMSOURCE-0";
  std::filesystem::create_directories(link + "/in-the-way");
  if (!SetImmutable(link, true)) GTEST_SKIP() << "this file system or user cannot make a folder immovable";
  struct Unpin {
    std::string folder;
    ~Unpin() { SetImmutable(folder, false); }
  } unpin{link};
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " 8 --speed 16", &out), 1) << out;
  EXPECT_NE(out.find("vlx-live: the road failed:"), std::string::npos) << out;
  EXPECT_NE(out.find("the channel host received no frame report from the media engine"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot serve the frame-report link"), std::string::npos) << out;
  SetImmutable(link, false);
  std::filesystem::remove_all(link);
  EXPECT_TRUE(WaitForRoadEnd(vlxtest::MachineDir()).empty()) << out;
}

// What is wrong with a command line is said with what is wanted.
TEST(LiveArguments, EachMistakeIsSaidWithWhatIsWanted) {
  struct Case {
    std::string args;
    const char* said;
  };
  const Case cases[] = {
      {"0", "the seconds must be a whole number from 1 to 86400, not '0'"},
      {"100000", "the seconds must be a whole number from 1 to 86400, not '100000'"},
      {"--clip", "--clip needs a value: the folder to record the clip into"},
      {"8 --clip --speed 2", "--clip needs a value: the folder to record the clip into"},
      {"8 --clip ''", "--clip needs a value: the folder to record the clip into, not an empty one"},
      {"8 --speed", "--speed needs a value: a number from 0.25 to 16"},
      {"8 --speed abc", "the speed must be a number from 0.25 to 16, not 'abc'"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_LIVE_PROGRAM) + " " + c.args, &out), 2) << c.args << ": " << out;
    EXPECT_NE(out.find(std::string("vlx-live: ") + c.said), std::string::npos) << c.args << ": " << out;
    EXPECT_TRUE(RoadProcessesLeft(vlxtest::MachineDir()).empty()) << c.args;
  }
}

}  // namespace
