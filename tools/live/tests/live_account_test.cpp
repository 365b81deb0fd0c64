#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
