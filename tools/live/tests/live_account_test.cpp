// The live account counts only this run's lines of its channel, and a follower
// reads each whole line once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "LiveAccount.h"

namespace {

const char kOldRun[] =
    "2026-12-14 10:00:00.000 pid=10 tid=11 kind=trace code=0x00000000 C1: 900 frame reports received, 0 given up; "
    "frames dispatched: 700 on stream 0, 0 on stream 1\n";
const char kThisRun[] =
    "2026-12-14 11:00:00.000 pid=20 tid=21 kind=trace code=0x00000000 C1: 360 frame reports received, 2 given up; "
    "frames dispatched: 158 on stream 0, 0 on stream 1\n";
const char kOtherChannel[] =
    "2026-12-14 11:00:00.100 pid=20 tid=22 kind=trace code=0x00000000 C2: 5 frame reports received, 0 given up; "
    "frames dispatched: 0 on stream 0, 0 on stream 1\n";

struct Case {
  const char* name;
  std::string log;
  std::streamoff from;
  std::string expected;
};

TEST(LiveAccount, OnlyThisRunsLineCounts) {
  const std::streamoff oldEnd = sizeof kOldRun - 1;
  const Case cases[] = {
      // The host died: the run logged nothing, the earlier run's line is not this run's account.
      {"host died", std::string(kOldRun) + "2026-12-14 11:00:00.000 pid=20 tid=21 kind=write C1: started\n", oldEnd, ""},
      {"this run's line", std::string(kOldRun) + kThisRun + kOtherChannel, oldEnd,
       "360 frame reports received, 2 given up; frames dispatched: 158 on stream 0, 0 on stream 1"},
      {"log started anew", std::string(kThisRun), oldEnd + 500,
       "360 frame reports received, 2 given up; frames dispatched: 158 on stream 0, 0 on stream 1"},
      {"no log", "", 0, ""},
  };
  for (const Case& c : cases) {
    std::istringstream log(c.log);
    EXPECT_EQ(vlxlive::LastChannelAccount(log, 1, c.from), c.expected) << c.name;
  }
}

// A watcher of the host's log reads each whole line once, as the log grows,
// never a half-written line and never what the log held before the run.
TEST(LiveAccount, AFollowerReadsEachWholeLineOnce) {
  char path[] = "/tmp/vlx_live_follow_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto append = [&](const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
  };
  append("before the run\n");
  vlxlive::LogFollower follower(path, 15);
  EXPECT_EQ(follower.NewLines(), "");
  append("one\ntw");
  EXPECT_EQ(follower.NewLines(), "one\n");
  append("o\nthree\n");
  EXPECT_EQ(follower.NewLines(), "two\nthree\n");
  EXPECT_EQ(follower.NewLines(), "");
  // Started anew (shorter than what was read): read from its start.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "new\n";
  EXPECT_EQ(follower.NewLines(), "new\n");
  std::remove(path);
}

}  // namespace
