// vlx-tms against a running emulator, as an operator runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "emulator_client.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {

// Runs the tool; returns its exit code and output.
int RunTool(const std::string& args, std::string* out) {
  // The command goes through the shell with stderr joined to stdout, so `out` holds both streams
  // and shell quoting in the arguments, as in the channel loop below, is honoured.
  FILE* p = ::popen((std::string(VLX_TMS_TOOL) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  out->clear();
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  // pclose gives a wait status; a tool ended by a signal (an abort or a crash) maps to -1, which
  // never equals any exit code the tests expect.
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TmsTool, SendsMessagesAndDumpsTheStatus) {
  std::string out;
  // With no emulator running yet, the tool must refuse the dump with status 1 and say there is no
  // status memory.
  EXPECT_EQ(RunTool("dump", &out), 1);
  EXPECT_NE(out.find("no status memory"), std::string::npos) << out;

  emutest::EmulatorProcess emulator;
  ASSERT_TRUE(emutest::WaitUntil(emutest::EmulatorProcess::Ready));
  // Exit codes the test fixes: 0 with "ack taken" for an accepted message, 3 with "ack refused"
  // for an index the emulator turns down, 2 for a field it does not know.
  EXPECT_EQ(RunTool("send 1 sbuf index=2 flags=0x25 state=1 out=900 id=7", &out), 0) << out;
  EXPECT_EQ(out, "ack taken\n");
  EXPECT_EQ(RunTool("send 1 sbuf index=9 flags=1 state=1", &out), 3) << out;
  EXPECT_EQ(out, "ack refused\n");
  EXPECT_EQ(RunTool("send 1 sbuf speed=fast", &out), 2);
  // Each text is wrapped in single quotes so the shell passes the empty and space-led ones as one
  // argument; every form here, hex, signed or out of range, must be rejected with 2.
  for (const char* channel : {"7", "0x1", "1a", "-0", "", "+1", " 1"}) {
    EXPECT_EQ(RunTool(std::string("send '") + channel + "' open", &out), 2) << channel;
    EXPECT_NE(out.find("is not a channel 0-3"), std::string::npos) << out;
  }

  // The channel publishes while a client is connected: one more message lets a tick through.
  emutest::ChannelClient client(1);
  ASSERT_TRUE(client.Valid());
  ASSERT_EQ(emutest::AckWord(client.Send(emutest::Form("open", ""))), dravosk::kAckTaken);
  emutest::StatusView status;
  ASSERT_TRUE(status.Open());
  // The dump is taken only after block 1's counter has moved, so the published values it prints
  // are there to find.
  ASSERT_TRUE(emutest::WaitUntil([&] { return status.Block(1).fieldCounter > 0; }));
  EXPECT_EQ(RunTool("dump", &out), 0) << out;
  EXPECT_NE(out.find("house clock "), std::string::npos) << out;
  EXPECT_NE(out.find("channel 1: mark 113"), std::string::npos) << out;
  EXPECT_NE(out.find("active 2"), std::string::npos) << out;
  // This line echoes the first send: index 2 with id 7 and out 900.
  EXPECT_NE(out.find("context 2: id 7 status 3 mode 0 position 0 in 0 out 900"), std::string::npos) << out;

  EXPECT_EQ(RunTool("names", &out), 0);
  EXPECT_NE(out.find("/run/pipe/rtp%2fTmsFore00"), std::string::npos) << out;
}

// A member of the machine group that keeps the status mutex makes the
// owner's dump wait its 3 s, no longer, and the refusal names the member's
// process; once it lets go the dump reads.
TEST(TmsTool, ADumpKeptOutByTheMutexNamesItsHolder) {
  // RunAsUser switches to another uid and gid, which needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a member needs root";
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  emutest::EmulatorProcess emulator;
  ASSERT_TRUE(emutest::WaitUntil(emutest::EmulatorProcess::Ready));
  // `held` carries the member's pid, or 0 if it could not take the mutex, to the test; `done`
  // tells the member to let go.
  int held[2], done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::thread member([&] {
    vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&] {
      HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, dravosk::kStatusMutexName);
      // Waits up to 5 s for the mutex; the pid is sent only when the wait succeeded.
      const pid_t me = m && WaitForSingleObject(m, 5000) == WAIT_OBJECT_0 ? ::getpid() : 0;
      (void)!::write(held[1], &me, sizeof me);
      char go;
      (void)!::read(done[0], &go, 1);
      // The release happens on the same thread that took the mutex.
      return m && ReleaseMutex(m) ? 0 : 1;
    });
  });
  pid_t holder = 0;
  // Blocks until the member reports, so the dump below never runs before the mutex is taken.
  EXPECT_EQ(::read(held[0], &holder, sizeof holder), static_cast<ssize_t>(sizeof holder));
  std::string out;
  // Without a holder the refusal checks are skipped; the failure is reported at the assertion
  // after the join.
  if (holder > 0) {
    EXPECT_EQ(RunTool("dump", &out), 1) << out;
    EXPECT_NE(out.find("the status memory's mutex was not free within 3 s: process " + std::to_string(holder) +
                       " ("),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("uid 65534) held it"), std::string::npos) << out;
    // A refused dump prints none of the status.
    EXPECT_EQ(out.find("house clock"), std::string::npos) << out;
  }
  (void)!::write(done[1], "x", 1);
  member.join();
  for (int fd : {held[0], held[1], done[0], done[1]}) ::close(fd);
  // Asserted only after the join and the closes, so a failure here leaves no thread or descriptor
  // behind.
  ASSERT_GT(holder, 0) << "the member could not take the status mutex";
  // With the mutex free again, the same dump must now succeed.
  EXPECT_EQ(RunTool("dump", &out), 0) << out;
  EXPECT_NE(out.find("house clock "), std::string::npos) << out;
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

}  // namespace
