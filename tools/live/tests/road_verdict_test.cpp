// The road's verdict names each cause the logs show in plain words with what to
// do, and an account that does not add up is said to.
#include <gtest/gtest.h>

#include "RoadVerdict.h"

namespace {

// Each cause the logs show is named in plain words with what to do; a run
// whose logs show none points at the logs.
TEST(RoadVerdict, EveryCauseInPlainWords) {
  struct Case {
    const char* name;
    std::string account, hostLog, frameworkLog;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"busy machine", "600 frame reports received, 9 given up; frames dispatched: 591 on stream 0", "", "",
       {"gave up 9 of 600 frames because this machine was too busy"}},
      {"full disk", "600 frame reports received, 0 given up", "",
       "x kind=msg 'proxy.mp4' Writing stopped: the proxy file ends at offset 0x100",
       {"the disk of the clip's folder was full"}},
      {"late reader", "600 frame reports received, 0 given up", "",
       "x 'proxy.mp4' Proxy discontinuity, expected frag 3, actual frag 5", {"read the proxy frame ring too late"}},
      {"filters not registered", "", "x kind=error C1 S0: LoadFilter Uncompressed Video Source failed", "",
       {"could not load its filters (\"LoadFilter Uncompressed Video Source failed\")", "not registered in /m"}},
      {"busy and full", "600 frame reports received, 2 given up", "", "Writing stopped", {"gave up 2 of 600", "full"}},
      {"nothing known", "600 frame reports received, 0 given up", "", "", {"the logs name no known cause"}},
      {"dropped after the ring", "600 frame reports received, 0 given up, 200 idle, 3 dropped, 397 dispatched", "",
       "", {"dropped 3 of 600 frames"}},
      {"an account that does not add up", "600 frame reports received, 0 given up, 200 idle, 0 dropped, 399 dispatched",
       "", "", {"does not add up: 600 frame reports received, but 0 given up + 200 idle + 0 dropped + 399 dispatched make 599"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> causes = vlxlive::ExplainClipFailure(c.account, c.hostLog, c.frameworkLog, "/m");
    std::string all;
    for (const std::string& s : causes) all += s + "\n";
    for (const std::string& part : c.said) EXPECT_NE(all.find(part), std::string::npos) << c.name << ":\n" << all;
  }
}

// Every kind of the account is read; lost frames are given up and dropped ones.
TEST(RoadVerdict, TheAccountAddsEveryKind) {
  struct Case {
    const char* account;
    bool read, whole, addsUp;
    unsigned long long lost;
    size_t warnings;
  };
  const Case cases[] = {
      {"600 frame reports received, 0 given up, 200 idle, 0 dropped, 400 dispatched",
       true, true, true, 0, 0},
      {"600 frame reports received, 2 given up, 200 idle, 1 dropped, 397 dispatched", true, true, true, 3, 1},
      {"600 frame reports received, 0 given up, 200 idle, 0 dropped, 398 dispatched", true, true, false, 0, 1},
      {"600 frame reports received, 4 given up; frames dispatched: 396 on stream 0", true, false, true, 4, 1},
      {"the host logged no account", false, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    vlxlive::ChannelAccountCounts counts;
    EXPECT_EQ(vlxlive::ReadAccountCounts(c.account, &counts), c.read) << c.account;
    EXPECT_EQ(counts.whole, c.whole) << c.account;
    EXPECT_EQ(counts.AddsUp(), c.addsUp) << c.account;
    EXPECT_EQ(counts.Lost(), c.lost) << c.account;
    EXPECT_EQ(vlxlive::AccountWarnings(counts).size(), c.warnings) << c.account;
  }
}

}  // namespace
