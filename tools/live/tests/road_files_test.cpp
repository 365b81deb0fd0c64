// The files vlx-live reads back, as a member of the machine group would try
// them: the road's record, which it acts on (it ends what it names), and the
// logs it reads its account and verdict from. Nothing a member put there is
// acted on, read or waited on, and the record is the owner's alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "LeftRoad.h"
#include "LiveAccount.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {

namespace fs = std::filesystem;
using vlxtest::kNobodyUid;
using vlxtest::kNogroupGid;

extern "C" char** environ;

// A machine folder in group mode (the group "nogroup", whose member is
// "nobody"), under a sticky folder of root's so that the member reaches it.
class GroupMachine {
 public:
  GroupMachine() : old_(vlx::machine::Folder()) {
    char tmpl[] = "/tmp/vlxroad-XXXXXX";
    scratch_ = ::mkdtemp(tmpl);
    ::chmod(scratch_.c_str(), 01777);
    ::setenv(vlx::machine::kEnvVar, (scratch_ + "/machine").c_str(), 1);
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  }
  ~GroupMachine() {
    ::unsetenv(vlx::machine::kGroupEnvVar);
    ::setenv(vlx::machine::kEnvVar, old_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

 private:
  std::string old_, scratch_;
};

// Runs `plant` as the member; true when it did what it was asked.
bool AsMember(const std::function<bool()>& plant) {
  return vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, [&] { return plant() ? 0 : 1; }) == 0;
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

std::string SleepProgram() { return vlxlive::RealPaths({"/bin/sleep"}).front(); }

// A process of the owner's that a forged record could name.
pid_t StartSleeper() {
  std::string program = SleepProgram();
  std::string seconds = "300";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// Whether the sleeper still runs; one that ended is reaped.
bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

void Reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A record names a process: only one that still is what the road recorded,
// its own program of this user in this boot, is ended; a record the owner's
// road did not write itself is not acted on at all, and says why.
TEST(RoadRecord, OnlyTheRoadsOwnProcessesOfThisBootAreEnded) {
  GroupMachine machine;
  const std::string record = vlx::machine::RuntimeFolder() + "/vlx-live.road";
  const std::string run = vlx::machine::RuntimeFolder();
  const std::string boot = vlxlive::BootId();
  ASSERT_FALSE(boot.empty());
  auto text = [&](pid_t pid, unsigned long long start) {
    return vlxlive::RoadRecordText({{pid, start}}, boot);
  };
  auto byRoad = [&](pid_t pid, unsigned long long start) {
    std::string why;
    return vlxlive::RecordRoad(record, {{pid, start}}, &why);
  };
  struct Case {
    const char* what;
    std::function<bool(pid_t pid, unsigned long long start)> write;
    std::vector<std::string> programs;
    bool ended;
    const char* said;  // what the refusal says, when the record is not believed
  };
  const std::vector<std::string> road = {SleepProgram()};
  const std::vector<std::string> notRoad = {"/bin/true"};
  const Case cases[] = {
      {"the road's own process", byRoad, road, true, ""},
      {"a process that runs no program of the road", byRoad, notRoad, false, ""},
      {"a start time that is not the process's", [&](pid_t p, unsigned long long s) { return byRoad(p, s + 1); },
       road, false, ""},
      {"a record of another boot",
       [&](pid_t p, unsigned long long s) {
         return WriteFile(record, vlxlive::RoadRecordText({{p, s}}, "00000000-0000-0000-0000-000000000000"), 0600);
       },
       road, false, "before the machine last started"},
      {"a record in the form of before (no boot)",
       [&](pid_t p, unsigned long long s) { return WriteFile(record, std::to_string(p) + " " + std::to_string(s) + "\n", 0600); },
       road, false, "not a road record"},
      {"a member's record", [&](pid_t p, unsigned long long s) { return AsMember([&] { return WriteFile(record, text(p, s), 0666); }); },
       road, false, "a file of uid 65534"},
      {"a member's link to a record of the owner's",
       [&](pid_t p, unsigned long long s) {
         return WriteFile(run + "/elsewhere", text(p, s), 0600) &&
                AsMember([&] { return ::symlink((run + "/elsewhere").c_str(), record.c_str()) == 0; });
       },
       road, false, "a link to"},
      {"the owner's record its group may read",
       [&](pid_t p, unsigned long long s) { return WriteFile(record, text(p, s), 0640); }, road, false,
       "others may open it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(record.c_str());
    ::unlink((run + "/elsewhere").c_str());
    const pid_t sleeper = StartSleeper();
    ASSERT_GT(sleeper, 0);
    const unsigned long long start = vlxlive::ProcessStartTime(sleeper);
    ASSERT_NE(start, 0u);
    ASSERT_TRUE(c.write(sleeper, start));
    std::vector<std::string> notes;
    testing::internal::CaptureStderr();
    const std::vector<std::string> ended = vlxlive::EndLeftRoad(record, c.programs, std::chrono::seconds(10), &notes);
    notes.push_back(testing::internal::GetCapturedStderr());  // a refusal is reported where it is made
    EXPECT_EQ(!Alive(sleeper), c.ended);
    EXPECT_EQ(ended.size(), c.ended ? 1u : 0u);
    std::string all;
    for (const std::string& n : notes) all += n + "\n";
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    if (*c.said != '\0') {
      EXPECT_NE(all.find("vlx-live.road"), std::string::npos) << all;
    }
    Reap(sleeper);
  }
}

// The record is the owner's alone also in group mode: whatever a member put
// at its name first (a file, a folder) is replaced by a file of 0600.
TEST(RoadRecord, IsTheOwnersAloneWhateverStoodThere) {
  GroupMachine machine;
  const std::string record = vlx::machine::RuntimeFolder() + "/vlx-live.road";
  struct Case {
    const char* what;
    std::function<bool()> plant;  // as the member
  };
  const Case cases[] = {
      {"nothing", [] { return true; }},
      {"a member's file", [&] { return WriteFile(record, "1 1\n", 0666); }},
      {"a member's folder", [&] { return ::mkdir(record.c_str(), 0777) == 0 && WriteFile(record + "/x", "", 0666); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(AsMember(c.plant));
    std::string why;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(vlxlive::RecordRoad(record, {{::getpid(), vlxlive::ProcessStartTime(::getpid())}}, &why)) << why;
    testing::internal::GetCapturedStderr();
    struct stat st {};
    ASSERT_EQ(::lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const vlxlive::LeftRecord read = vlxlive::ReadRoadRecord(record);
    ASSERT_EQ(read.road.size(), 1u);
    EXPECT_EQ(read.road[0].pid, ::getpid());
    ::unlink(record.c_str());
  }
}

// A child of the road runs only once it is in the record: a child whose
// start could not be recorded never runs its program, and one that runs
// finds itself there.
TEST(RoadRecord, NoChildRunsBeforeItIsRecorded) {
  const std::string record = vlx::machine::RuntimeFolder() + "/vlx-live.road";
  const std::string marker = vlxtest::MachineDir() + "/ran";
  std::vector<vlxlive::RoadProcess> road;
  std::string why;
  // The program says whether its own pid stood in the record when it began.
  const std::vector<std::string> args = {"/bin/sh", "-c",
                                         "grep -q \"^$$ \" '" + record + "' && echo in > '" + marker + "'"};
  const pid_t refused = vlxlive::StartRecorded(args, [](const vlxlive::RoadProcess&) { return false; }, &why);
  EXPECT_EQ(refused, -1);
  EXPECT_FALSE(fs::exists(marker));
  why.clear();
  const pid_t started = vlxlive::StartRecorded(
      args,
      [&](const vlxlive::RoadProcess& p) {
        road.push_back(p);
        return vlxlive::RecordRoad(record, road, &why);
      },
      &why);
  ASSERT_GT(started, 0) << why;
  int status = 0;
  ASSERT_EQ(::waitpid(started, &status, 0), started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(marker));
  // A program that does not exist is said, not run.
  why.clear();
  EXPECT_EQ(vlxlive::StartRecorded({"/nonexistent/program"}, [](const vlxlive::RoadProcess&) { return true; }, &why),
            -1);
  EXPECT_NE(why.find("/nonexistent/program: No such file or directory"), std::string::npos) << why;
}

// A log's place taken by a member (a FIFO, a link, a file of the member's, a
// socket) neither hangs the road nor is read as its log: it reads as an
// empty log, and the refusal names what stands there and whose it is.
TEST(RoadLogs, WhatAMemberPutsInALogsPlaceIsNeitherWaitedOnNorRead) {
  GroupMachine machine;
  const std::string log = vlx::machine::LogPath("vlx-framework");
  const std::string secret = vlx::machine::Folder() + "/owners-secret";
  ASSERT_TRUE(WriteFile(secret, "the owner's secret\n", 0600));
  struct Case {
    const char* what;
    std::function<bool()> plant;  // as the member
    const char* said;
  };
  const Case cases[] = {
      {"a FIFO", [&] { return ::mkfifo(log.c_str(), 0666) == 0; }, "a FIFO of uid 65534"},
      {"a link to the owner's file", [&] { return ::symlink(secret.c_str(), log.c_str()) == 0; },
       "a link to '"},
      {"a member's file with lines of its own",
       [&] { return WriteFile(log, "x kind=msg 'proxy.mp4' Writing stopped\n", 0666); }, "a file of uid 65534"},
      {"a member's socket",
       [&] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", log.c_str());
         return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
       },
       "a socket of uid 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(log.c_str());
    ASSERT_TRUE(AsMember(c.plant));
    testing::internal::CaptureStderr();
    auto reading = std::async(std::launch::async, [&] {
      vlxlive::LogFollower follower(log, 0);
      return std::to_string(vlxlive::LogEnd(log)) + "|" + vlxlive::LogSince(log, 0) + "|" + follower.NewLines();
    });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the log hangs";
      ::close(::open(log.c_str(), O_WRONLY | O_NONBLOCK));  // let it go
    }
    EXPECT_EQ(reading.get(), "0||");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(log + " is not read: " + c.said), std::string::npos) << said;
  }
  // The owner's own log is read back.
  ::unlink(log.c_str());
  std::string why;
  const int fd = vlx::machine::OpenLog("vlx-framework", &why);
  ASSERT_GE(fd, 0) << why;
  ASSERT_EQ(::write(fd, "one\ntwo\n", 8), 8);
  ::close(fd);
  EXPECT_EQ(vlxlive::LogEnd(log), 8);
  EXPECT_EQ(vlxlive::LogSince(log, 4), "two\n");
}

}  // namespace
