// The emulator in its own process, driven through its channel pipes and
// watched through its status memory, as a client of the channel processor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "dravosk/Timecode.h"
#include "emulator_client.h"
#include "vlxtest/files.h"
#include "vlxtest/program.h"
#include "vlxtest/registry.h"
#include "win/registry.h"

using namespace dravosk;
using namespace emutest;

namespace {

class Channels : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    ASSERT_TRUE(WaitUntil(EmulatorProcess::Ready));
    ASSERT_TRUE(status_.Open());
  }
  void TearDown() override { EXPECT_EQ(emulator_.Stop(), 0); }

  // Waits for n more published ticks of a channel.
  ChannelStatusBlock AfterTicks(int channel, int n) {
    const int32_t start = status_.Block(channel).fieldCounter;
    ChannelStatusBlock b{};
    EXPECT_TRUE(WaitUntil([&] {
      b = status_.Block(channel);
      return b.fieldCounter >= start + 2 * n;
    }));
    return b;
  }

  std::string Log() { return vlxtest::ReadText(vlxtest::MachineDir() + "/logs/vlx-serrat.log"); }

  // Fields from one published house clock word to a later one, across midnight.
  static int64_t ClockAdvance(uint32_t from, uint32_t to) {
    auto total = [](uint32_t w) {
      return CTimecode((w >> 24) & 0x1F, (w >> 16) & 0x3F, (w >> 8) & 0x3F, w & 0x3F, 0x1E05).GetTotal();
    };
    const int64_t day = CTimecode(0x1E05).DayLength();
    return (total(to) - total(from) + day) % day;
  }

  EmulatorProcess emulator_;
  StatusView status_;
};

TEST_F(Channels, FreshStatusMemoryAndTheHouseClock) {
  // The house clock ticks: two fields per tick, drop-frame, within a second's 60 fields.
  const uint32_t first = status_.HouseClock();
  uint32_t later = first;
  ASSERT_TRUE(WaitUntil([&] { return (later = status_.HouseClock()) != first; }));
  for (uint32_t w : {first, later}) {
    if (w == 0) continue;
    EXPECT_TRUE(w & 0x20000000u) << std::hex << w;
    EXPECT_LT(w & 0x3F, 60u);
    EXPECT_EQ(w & 0xC0C0C000u, 0u);
  }
  // Two fields per tick of at least 32 ms: over a measured span the clock never
  // runs ahead of that rate.
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t w0 = status_.HouseClock();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const uint32_t w1 = status_.HouseClock();
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  const int64_t advance = ClockAdvance(w0, w1);
  EXPECT_GE(advance, 2);
  EXPECT_EQ(advance % 2, 0);
  EXPECT_LE(advance, 2 * (elapsedMs / 32 + 2));
  // Several more ticks; without clients the channel blocks stay 113 and zeros.
  for (int i = 0; i < 3; ++i) {
    const uint32_t before = status_.HouseClock();
    ASSERT_TRUE(WaitUntil([&] { return status_.HouseClock() != before; }));
  }
  std::vector<uint8_t> all = status_.Snapshot();
  for (size_t at = 0; at < kHouseClockOffset; ++at) {
    const bool mark = at >= 8 && (at - 8) % sizeof(ChannelStatusBlock) == 0;
    if (mark) {
      int32_t v;
      std::memcpy(&v, &all[at], 4);
      EXPECT_EQ(v, 113) << at;
      at += 3;
    } else {
      ASSERT_EQ(all[at], 0) << "byte " << at;
    }
  }
}

TEST_F(Channels, MessagesChangeTheChannelAndEveryOneIsAcknowledged) {
  ChannelClient client(1);
  ASSERT_TRUE(client.Valid());
  for (const char* type : {"open", "rfsh", "clos"}) EXPECT_EQ(AckWord(client.Send(Form(type, ""))), kAckTaken);

  ContextRecord activate = Record(2, CTX_STATE | CTX_MODE | CTX_SPEED | CTX_IN | CTX_OUT | CTX_USER_PAIR);
  activate.state = 1;
  activate.mode = kModePlay;
  activate.speed = 1.0f;
  activate.outPoint = 1000000;
  activate.userPair[0] = 5;
  activate.id = 42;
  EXPECT_EQ(AckWord(client.Send(Form("sbuf", Chunk("ctx ", Bytes(activate))))), kAckTaken);
  ChannelStatusBlock b = AfterTicks(1, 2);
  EXPECT_EQ(b.activeContext, 2);
  EXPECT_EQ(b.entries[2].status, kContextActivated);
  EXPECT_EQ(b.entries[2].id, 42);
  EXPECT_EQ(b.mode, kModePlay);
  EXPECT_GT(b.position, 0);  // playing: it moves
  EXPECT_EQ(b.clock48, b.clock88);
  EXPECT_TRUE(b.clock48 & 0x20000000u);

  // A scheduled change other than 4 changes nothing; 4 applies the record after it.
  ContextRecord user = Record(3, CTX_USER1);
  user.user1 = 77;
  EXPECT_EQ(AckWord(client.Send(Form("schc", Chunk("schc", Word(3)) + Chunk("ctx ", Bytes(user))))), kAckTaken);
  EXPECT_EQ(AckWord(client.Send(Form("schc", Chunk("ctx ", Bytes(user)) + Chunk("schc", Word(4))))), kAckRefused);
  EXPECT_EQ(AfterTicks(1, 1).entries[3].user1, 0);
  EXPECT_EQ(AckWord(client.Send(Form("schc", Chunk("schc", Word(4)) + Chunk("ctx ", Bytes(user))))), kAckTaken);
  EXPECT_EQ(AfterTicks(1, 1).entries[3].user1, 77);

  // Closing context 2 keeps its state and mode, zeroes its position and id.
  EXPECT_EQ(AckWord(client.Send(Form("cctx", Chunk("ctx ", Word(2))))), kAckTaken);
  ContextRecord stop = Record(2, CTX_STOP);
  EXPECT_EQ(AckWord(client.Send(Form("sbuf", Chunk("ctx ", Bytes(stop))))), kAckTaken);
  b = AfterTicks(1, 1);
  EXPECT_EQ(b.entries[2].mode, kModePlay);
  EXPECT_EQ(b.entries[2].position, 0);
  EXPECT_EQ(b.entries[2].id, 0);
  EXPECT_EQ(b.entries[2].status, kContextReset);

  // Another channel's block is untouched and its clock has not started.
  EXPECT_EQ(status_.Block(0).fieldCounter, 0);
}

TEST_F(Channels, MalformedMessagesAreRefusedAndChangeNothing) {
  ChannelClient client(0);
  ASSERT_TRUE(client.Valid());
  ContextRecord good = Record(1, CTX_STATE | CTX_POSITION);
  good.state = 2;
  good.position = 300;
  // A long valid message first, so the receive buffer holds stale bytes.
  ASSERT_EQ(AckWord(client.Send(Form("sbuf", Chunk("ctx ", Bytes(good)) + Chunk("pad ", std::string(4000, 'z'))))),
            kAckTaken);
  const ChannelStatusBlock before = AfterTicks(0, 1);
  ASSERT_EQ(before.entries[1].position, 300);

  auto withIndex = [](int index) {
    ContextRecord r = Record(index, CTX_POSITION);
    r.position = 999;
    return Form("sbuf", Chunk("ctx ", Bytes(r)));
  };
  ContextRecord badSource = Record(1, CTX_SOURCE | CTX_POSITION);
  badSource.sourceChannel = 9;
  badSource.sourceContext = 0;
  const std::string valid = withIndex(1);
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"three bytes", "RIF"},
      {"not a RIFF form", "LIST" + valid.substr(4)},
      {"form size beyond the message", valid.substr(0, 60)},
      {"form size near 4 GiB", "RIFF" + Word(0xFFFFFFF0u) + valid.substr(8)},
      {"chunk size beyond its form", Form("sbuf", "ctx " + Word(84) + Bytes(good))},
      {"short context chunk", Form("sbuf", Chunk("ctx ", Bytes(good).substr(0, 76)))},
      {"long context chunk", Form("sbuf", Chunk("ctx ", Bytes(good) + "1234"))},
      {"context index 8", withIndex(8)},
      {"context index 1000000", withIndex(1000000)},
      {"source channel 9", Form("sbuf", Chunk("ctx ", Bytes(badSource)))},
      {"context chunk missing", Form("sbuf", Chunk("ctxx", Bytes(good)))},
      {"close context 8", Form("cctx", Chunk("ctx ", Word(8)))},
      {"close context -1", Form("cctx", Chunk("ctx ", Word(0xFFFFFFFFu)))},
      {"unknown form", Form("zzzz", Chunk("ctx ", Bytes(good)))},
      {"larger than the receive buffer", Form("sbuf", Chunk("ctx ", Bytes(good)) + std::string(50000, 'q'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AckWord(client.Send(c.message)), kAckRefused);
  }
  const ChannelStatusBlock after = AfterTicks(0, 1);
  EXPECT_EQ(std::memcmp(before.entries, after.entries, sizeof before.entries), 0);
  EXPECT_EQ(after.activeContext, before.activeContext);
  // The pipe still serves: the next good message is applied.
  EXPECT_EQ(AckWord(client.Send(valid)), kAckTaken);
  EXPECT_EQ(AfterTicks(0, 1).entries[1].position, 999);
  const std::string log = Log();
  EXPECT_NE(log.find("refused message: context index 8 out of range"), std::string::npos);
  EXPECT_NE(log.find("MORE_DATA error occurred reading from pipe"), std::string::npos);
}

TEST_F(Channels, AClientThatLeavesMakesRoomForTheNext) {
  {
    ChannelClient first(3);
    ASSERT_TRUE(first.Valid());
    EXPECT_EQ(AckWord(first.Send(Form("open", ""))), kAckTaken);
  }
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Client has closed connection to pipe '\\\\.\\pipe\\rtp/TmsFore03'") != std::string::npos; }));
  const int32_t counter = status_.Block(3).fieldCounter;
  ChannelClient second(3);
  ASSERT_TRUE(second.Valid());
  EXPECT_EQ(AckWord(second.Send(Form("rfsh", ""))), kAckTaken);
  EXPECT_GT(AfterTicks(3, 1).fieldCounter, counter);
}

// A reader that keeps the mutex past the emulator's 3 s wait holds its
// writes back, and the emulator's log names it; the house clock is late
// meanwhile, never behind: once the mutex is free it publishes the time the
// hold took as well.
TEST_F(Channels, AReaderHoldingTheMutexDelaysThePublishingButNotTheClock) {
  ChannelClient client(2);
  ASSERT_TRUE(client.Valid());
  EXPECT_EQ(AckWord(client.Send(Form("open", ""))), kAckTaken);
  AfterTicks(2, 1);
  const uint32_t clockBefore = status_.HouseClock();  // published before `before`
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitForSingleObject(status_.Mutex(), 3000), WAIT_OBJECT_0);
  std::vector<uint8_t> held(kStatusMemorySize);
  auto snapshotUnlocked = [&] {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kStatusMemoryName);
    auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    std::vector<uint8_t> copy(view, view + kStatusMemorySize);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return copy;
  };
  held = snapshotUnlocked();
  std::this_thread::sleep_for(std::chrono::milliseconds(3400));
  EXPECT_EQ(snapshotUnlocked(), held);
  // The emulator says so within its wait's limit, naming the holder.
  const std::string holder = "(process " + std::to_string(::getpid()) + " (";
  EXPECT_TRUE(WaitUntil([&] {
    const std::string log = Log();
    return log.find("the status memory's mutex was not free within 3 s " + holder) != std::string::npos;
  })) << Log();
  const auto released = std::chrono::steady_clock::now();
  ReleaseMutex(status_.Mutex());
  // Publishing resumes.
  EXPECT_TRUE(WaitUntil([&] { return status_.Block(2).fieldCounter > 0 && status_.Snapshot() != held; }));
  const int32_t counter = status_.Block(2).fieldCounter;
  EXPECT_GT(AfterTicks(2, 2).fieldCounter, counter);
  // A clock published after the release counts every 32 ms of the hold.
  uint32_t heldClock;
  std::memcpy(&heldClock, held.data() + kHouseClockOffset, 4);
  uint32_t clockAfter = heldClock;
  ASSERT_TRUE(WaitUntil([&] { return (clockAfter = status_.HouseClock()) != heldClock; }));
  const int64_t heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(released - before).count();
  EXPECT_GE(ClockAdvance(clockBefore, clockAfter), 2 * (heldMs / 32) - 2)
      << "the house clock fell behind the real time of a " << heldMs << " ms hold";
}

TEST(ChannelsVerbose, TheDebugSwitchLogsEveryMessage) {
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group", L"EmulatorDebug", 1), ERROR_SUCCESS);
  EmulatorProcess emulator;
  ASSERT_TRUE(WaitUntil(EmulatorProcess::Ready));
  {
    ChannelClient client(0);
    ASSERT_TRUE(client.Valid());
    EXPECT_EQ(AckWord(client.Send(Form("sbuf", Chunk("ctx ", Bytes(Record(1, CTX_STATE)))))), kAckTaken);
    EXPECT_EQ(AckWord(client.Send(Form("what", ""))), kAckRefused);
  }
  EXPECT_EQ(emulator.Stop(), 0);
  const std::string log = vlxtest::ReadText(vlxtest::MachineDir() + "/logs/vlx-serrat.log");
  EXPECT_NE(log.find("\\\\.\\pipe\\rtp/TmsFore00: Received 100 byte message"), std::string::npos) << log;
  EXPECT_NE(log.find("Received context change RIFF message"), std::string::npos);
  EXPECT_NE(log.find("Received unknown RIFF message"), std::string::npos);
  EXPECT_NE(log.find("RtpChannel(3) shutting down"), std::string::npos);
}

// One emulator a machine folder: a second vlx-serrat is refused at once,
// naming the first, which serves on; a crashed emulator's hold goes with it.
TEST(OneEmulator, ASecondOnTheMachineFolderIsRefusedAndTheFirstServesOn) {
  EmulatorProcess first;
  ASSERT_TRUE(first.Running());
  ASSERT_TRUE(WaitUntil(EmulatorProcess::Ready));
  std::string out;
  // Bounded: without the refusal the second would run until stopped.
  EXPECT_EQ(vlxtest::RunCommand(std::string("timeout 10 '") + VLX_SERRAT_TOOL + "'", &out), 1) << out;
  EXPECT_NE(out.find("vlx-serrat: an emulator already runs in the machine folder " + vlxtest::MachineDir() +
                     " (" + vlxtest::MachineDir() + "/run/serrat.lock is held by process " +
                     std::to_string(first.Pid()) + " (vlx-serrat"),
            std::string::npos)
      << out;
  {
    ChannelClient client(1);
    ASSERT_TRUE(client.Valid());
    EXPECT_EQ(AckWord(client.Send(Form("sbuf", Chunk("ctx ", Bytes(Record(1, CTX_STATE)))))), kAckTaken);
  }
  EXPECT_EQ(first.Stop(), 0);

  EmulatorProcess crashed;
  ASSERT_TRUE(WaitUntil(EmulatorProcess::Ready));
  EXPECT_EQ(crashed.Kill(), 128 + SIGKILL);
  EmulatorProcess next;  // its stdout replaces the crashed one's
  EXPECT_TRUE(WaitUntil([] {
    return vlxtest::ReadText(vlxtest::MachineDir() + "/serrat.out").find("vlx-serrat: running in") != std::string::npos;
  }));
  EXPECT_EQ(next.Stop(), 0);
}

}  // namespace
