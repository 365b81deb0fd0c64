// The road's verdict names each cause the logs show in plain words with what to
// do, and an account that does not add up is said to; a road that recorded
// nothing of what it was asked, or whose part went, fails, said in words.
#include <gtest/gtest.h>

#include "RoadVerdict.h"

#include <functional>
#include <signal.h>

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

// Wait statuses as waitpid gives them.
int Exited(int code) { return code << 8; }
int Killed(int sig) { return sig; }

// A run fails exactly when the verdict names a cause: a part of the road that
// went (the first named, with how and when, those after it as following), a
// framework killed or that recorded nothing (in its own words), a road that
// received nothing or whose ring writer stopped, a program that failed; a
// clean run, or one the road itself ended, names none.
TEST(RoadVerdict, ARoadThatRecordedNothingOrLostAPartFails) {
  const std::string good = "530 frame reports received, 0 given up, 200 idle, 0 dropped, 330 dispatched";
  auto clean = [&] {
    vlxlive::RoadRun r;
    r.clipAsked = true;
    r.clipFile = "/c/proxy.mp4";
    r.account = good;
    r.engine.status = Exited(0);
    r.client = {Exited(0), true, ""};
    r.framework.status = Exited(0);
    r.clipRecorded = true;
    r.machine = "/m";
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(vlxlive::RoadRun*)> change;
    std::vector<std::string> said;  // empty: no cause at all
  };
  const Case cases[] = {
      {"a clean run", [](vlxlive::RoadRun*) {}, {}},
      {"the host killed mid-clip",
       [](vlxlive::RoadRun* r) {
         r->endedEarly = {{"the channel host", "Tarvex", 40, "", 10.1},
                          {"the media engine", "vlx-engine", 41, "exit code 5", 10.2}};
         r->engine.status = Exited(5);
         r->framework.status = Exited(1);
         r->frameworkLog = "x text='clip' Pictures stopped after frame 95 of 240 (3.2 s into the clip): 580 later";
       },
       {"the channel host (Tarvex, pid 40) ended 10.1 s after the road started, before the road ended it; after it "
        "ended the media engine (vlx-engine, pid 41, exit code 5)",
        "\"Pictures stopped after frame 95 of 240 (3.2 s into the clip)\"", "whole up to its last picture"}},
      {"the client killed", [](vlxlive::RoadRun* r) {
         r->endedEarly = {{"the channel client", "vlx-channel", 42, "killed by signal 9 (SIGKILL)", 9.5}};
       }, {"the channel client (vlx-channel, pid 42, killed by signal 9 (SIGKILL)) ended 9.5 s"}},
      {"a framework killed", [](vlxlive::RoadRun* r) { r->framework.status = Killed(SIGKILL); },
       {"vlx-framework was killed by signal 9 (SIGKILL)", "lacks its end"}},
      {"a framework refused the clip folder",
       [](vlxlive::RoadRun* r) {
         r->framework = {Exited(1), false, "vlx-framework: the clip folder /c is being recorded by process 7 (vlx-framework, "
                                          "uid 0); nothing recorded\n"};
       },
       {"the framework recorded nothing: vlx-framework: the clip folder /c is being recorded by process 7"}},
      {"no frame report received",
       [&](vlxlive::RoadRun* r) {
         r->clipAsked = false;
         r->account = "0 frame reports received, 0 given up, 0 idle, 0 dropped, 0 dispatched";
         r->engine = {Exited(2), false, "vlx-engine: C1: cannot serve the frame-report link\n"};
       },
       {"received no frame report from the media engine",
        "(the engine said: vlx-engine: C1: cannot serve the frame-report link)", "vlx-engine ended with exit code 2"}},
      {"the ring writer stopped for good",
       [](vlxlive::RoadRun* r) {
         r->hostLog = "x kind=error C1 S0: Proxy frame ring Zq_proxySharedMem10 was cut short; this encoder writes no "
                      "more records";
       },
       {"proxy frame ring writer stopped for good", "writes no more records"}},
      {"the road's own stop", [](vlxlive::RoadRun* r) {
         r->stopped = true;
         r->account = "40 frame reports received, 0 given up, 40 idle, 0 dropped, 0 dispatched";
         r->framework = {Exited(130), true, "vlx-framework: ended by a signal before the recording started; nothing recorded\n"};
       }, {"the framework recorded nothing"}},
  };
  for (const Case& c : cases) {
    vlxlive::RoadRun run = clean();
    c.change(&run);
    const std::vector<std::string> causes = vlxlive::RoadFailures(run);
    std::string all;
    for (const std::string& s : causes) all += s + "\n";
    EXPECT_EQ(causes.empty(), c.said.empty()) << c.name << ":\n" << all;
    for (const std::string& part : c.said) EXPECT_NE(all.find(part), std::string::npos) << c.name << ":\n" << all;
  }
}

}  // namespace

