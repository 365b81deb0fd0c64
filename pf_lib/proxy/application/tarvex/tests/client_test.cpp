// The channel host as its outside clients see it: vlx-channel runs as its own
// process and reaches Tarvex only through the local server, which starts on
// demand. A channel runs from the engine to the sink and the proxy frame ring
// and stops at the release; a killed client's channels stop; a client of
// another user is refused while the server serves on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ChannelRig.h"
#include "vlx/ITarvexImp.h"
#include "vlxtest/files.h"
#include "vlxtest/localserver.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {

using namespace tarvextest;

int RunTarvex(const std::string& args) {
  const int status = std::system((std::string(VLX_TARVEX_PROGRAM) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Log(const char* name) { return vlxtest::ReadText(vlxtest::MachineDir() + "/logs/" + name); }

// "VMSharedMem" as the engine sees it: four records of five words, channel 1 first.
class SharedRecords {
 public:
  bool Open() {
    m_map = OpenFileMappingW(FILE_MAP_READ, FALSE, L"VMSharedMem");
    if (m_map != nullptr) m_words = static_cast<const volatile uint32_t*>(MapViewOfFile(m_map, FILE_MAP_READ, 0, 0, 80));
    return m_words != nullptr;
  }
  uint32_t Word(int channel, int word) const { return m_words[(channel - 1) * 5 + word]; }
  ~SharedRecords() {
    if (m_words != nullptr) UnmapViewOfFile(const_cast<uint32_t*>(m_words));
    if (m_map != nullptr) CloseHandle(m_map);
  }

 private:
  HANDLE m_map = nullptr;
  const volatile uint32_t* m_words = nullptr;
};

// The channel's account that the host logs when it stops the channel, whole
// on its line of the log (as vlx-live reads it).
struct ChannelAccount {
  bool found = false;
  unsigned long long received = 0, givenUp = 0, idle = 0, dropped = 0, dispatchedReports = 0, dispatched = 0;
};

ChannelAccount ReadAccount(int channel) {
  ChannelAccount a;
  const std::string c = "C" + std::to_string(channel);
  const std::regex line(c + R"(: (\d+) frame reports received, (\d+) given up, (\d+) idle, (\d+) dropped, (\d+) dispatched\r?\n)");
  const std::regex frames(c + R"(: frames dispatched: (\d+) on stream 0, \d+ on stream 1; )");
  std::smatch m, f;
  const std::string log = Log("tarvex.log");
  if (std::regex_search(log, m, line) && std::regex_search(log, f, frames)) {
    a.found = true;
    a.received = std::stoull(m[1]);
    a.givenUp = std::stoull(m[2]);
    a.idle = std::stoull(m[3]);
    a.dropped = std::stoull(m[4]);
    a.dispatchedReports = std::stoull(m[5]);
    a.dispatched = std::stoull(f[1]);
  }
  return a;
}

class ClientChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterChannelLibraries();
    SetDword(L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9);  // no monitor here
    ASSERT_EQ(RunTarvex("/RegServer"), 0);
  }

  // Starts vlx-channel and waits for its running line of each channel; the
  // server's process id (0 when a channel did not come up).
  static pid_t StartClient(ChildProcess& client, const std::vector<std::string>& args) {
    std::vector<std::string> all = {VLX_CHANNEL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    if (!client.Spawn(all, true)) return 0;
    const std::string line = client.ReadLine(30000);
    const std::regex running(R"(running: .* server pid (\d+)$)");
    std::smatch m;
    if (!std::regex_search(line, m, running)) {
      ADD_FAILURE() << "vlx-channel did not report its channel running: '" << line << "'";
      return 0;
    }
    return static_cast<pid_t>(std::stoi(m[1]));
  }
};

struct Road {
  const char* name;
  const char* rate;
  const char* bits;
  double fps;
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

class ClientRoad : public ClientChannel, public ::testing::WithParamInterface<Road> {};

// The client holds channel 1 until the recording window is over; the ring is
// read while the host still holds it, then the client is told to release.
TEST_P(ClientRoad, AChannelOfAnotherProcessRunsFromEngineToSinkAndRing) {
  const Road& road = GetParam();
  constexpr int kReports = 360, kFirst = 290, kLast = 329, kWindow = kLast - kFirst + 1;
  EngineProcess engine;
  ASSERT_TRUE(engine.Start(1, {"--rate", road.rate, "--bits", road.bits, "--speed", "2", "--reports",
                               std::to_string(kReports), "--record",
                               std::to_string(kFirst) + ":" + std::to_string(kLast)}));
  ChildProcess client;
  const pid_t server = StartClient(client, {"--channel", "0", "--rate", road.rate});
  ASSERT_GT(server, 0);
  ASSERT_NE(server, getpid());
  SharedRecords records;
  ASSERT_TRUE(records.Open());
  EXPECT_EQ(records.Word(1, 0), 1u);
  EXPECT_EQ(records.Word(1, 3), 2451648u);

  const int runMs = static_cast<int>(kReports * 1000 / (road.fps * 2));
  std::vector<uint32_t> numbers;
  WaitUntil([&] { return (numbers = RingFrameNumbers(1, 0)).size() >= static_cast<size_t>(kWindow); }, runMs + 10000);

  ASSERT_TRUE(client.Signal(SIGTERM));
  EXPECT_EQ(client.Wait(), 0);
  EXPECT_EQ(records.Word(1, 0), 0u);
  EXPECT_EQ(records.Word(1, 2), 0u);
  EXPECT_EQ(engine.Wait(), 0);
  EXPECT_TRUE(WaitUntil([&] { return vlxtest::ProcessGone(server); }, 10000)) << "the server outlived its last client";

  const ChannelAccount account = ReadAccount(1);
  ASSERT_TRUE(account.found) << Log("tarvex.log");
  // Every report the host received is counted once.
  EXPECT_EQ(account.received, account.givenUp + account.idle + account.dropped + account.dispatchedReports);
  // The reports that came before the host's encoders ran are idle, counted and
  // not recorded; on a busy machine the encoders may start inside the window.
  // From the first report dispatched on, only a report the host gave up (a
  // lost frame, counted) may be missing from the ring.
  const size_t idleInWindow =
      account.idle >= kFirst ? std::min<size_t>(account.idle - (kFirst - 1), kWindow) : 0;
  ASSERT_LT(idleInWindow, static_cast<size_t>(kWindow))
      << "the host's encoders started after the recording window (" << account.idle << " idle reports)";
  ASSERT_FALSE(numbers.empty());
  EXPECT_LE(numbers.size(), static_cast<size_t>(kWindow - idleInWindow));
  EXPECT_GE(numbers.size() + account.givenUp + idleInWindow, static_cast<size_t>(kWindow))
      << account.givenUp << " given up, " << account.idle << " idle, " << account.dropped
      << " dropped; tarvex.log:\n" << Log("tarvex.log");
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1) << i;

  const std::string base = vlxtest::MachineDir() + "/streams/C1_S0";
  EXPECT_EQ(DecodeComplaints(base + ".m4v"), "rc=0\n");
  EXPECT_EQ(DecodeComplaints(base + ".aac"), "rc=0\n");
  const int videoFrames = FramesRead(base + ".m4v");
  EXPECT_GT(videoFrames, 0);
  EXPECT_EQ(static_cast<unsigned long long>(videoFrames), account.dispatched);
  const double videoSeconds = videoFrames / road.fps;
  const double audioSeconds = FramesRead(base + ".aac") * 1024 / 48000.0;
  ExpectAudioEndsWithVideo(audioSeconds, videoSeconds, road.fps);
}

const Road kRoads[] = {
    {"NtscWith16BitAudio", "29.97", "16", 30000.0 / 1001.0},
    {"PalWith24BitAudio", "25", "24", 25.0},
};
INSTANTIATE_TEST_SUITE_P(Rates, ClientRoad, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

TEST_F(ClientChannel, AKilledClientHasItsChannelStoppedAndTheServerEnds) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start(1, {"--speed", "4", "--record", "1:1000000"}));
  ChildProcess client;
  const pid_t server = StartClient(client, {"--channel", "0", "--no-scene"});
  ASSERT_GT(server, 0);
  SharedRecords records;
  ASSERT_TRUE(records.Open());
  EXPECT_EQ(records.Word(1, 0), 1u);
  // Frames flow: the encoder publishes recorded frames.
  ASSERT_TRUE(WaitUntil([] { return !RingFrameNumbers(1, 0).empty(); }, 20000));

  ASSERT_TRUE(client.Signal(SIGKILL));
  EXPECT_EQ(client.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return records.Word(1, 0) == 0; }, 10000)) << "the dead client's channel runs on";
  EXPECT_EQ(engine.Wait(), 0) << "the engine was not asked to stop";
  EXPECT_NE(Log("tarvex.log").find("C1: Quellin Stop Ok. Read thread quits"), std::string::npos)
      << "the engine did not acknowledge the stop";
  EXPECT_TRUE(WaitUntil([&] { return vlxtest::ProcessGone(server); }, 10000)) << "the idle server did not end";
}

// A second client for a running channel is refused and changes nothing: the
// first client's recording goes on in the ring, its record stays. When the
// engine dies, the holding client says so on stderr.
TEST_F(ClientChannel, ASecondClientOfARunningChannelIsRefusedAndALostLinkIsSaid) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start(1, {"--speed", "2", "--record", "1:1000000"}));
  ChildProcess first;
  std::vector<std::string> all = {VLX_CHANNEL_PROGRAM, "--channel", "0", "--no-scene"};
  ASSERT_TRUE(first.Spawn(all, true, true));
  ASSERT_NE(first.ReadLine(30000).find("running"), std::string::npos);
  ASSERT_TRUE(WaitUntil([] { return RingFrameNumbers(1, 0).size() >= 5; }, 20000));
  SharedRecords records;
  ASSERT_TRUE(records.Open());
  const uint32_t token = records.Word(1, 2);

  const std::string out = RunCommand(std::string(VLX_CHANNEL_PROGRAM) + " --channel 0 --seconds 1 2>&1; echo rc=$?");
  EXPECT_NE(out.find("HRESULT 0x800700AA"), std::string::npos) << out;
  EXPECT_NE(out.find("another channel object already serves this channel"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("running"), std::string::npos) << out;
  EXPECT_EQ(records.Word(1, 0), 1u);
  EXPECT_EQ(records.Word(1, 2), token);
  const size_t recorded = RingFrameNumbers(1, 0).size();
  EXPECT_TRUE(WaitUntil([&] { return RingFrameNumbers(1, 0).size() > recorded; }, 10000))
      << "the running channel's recording stopped";

  // The link's state is believed only from the host's own file: not from one
  // another user made or may write (the host's file as a member could have
  // left it), however it reads.
  const std::string status = vlx::machine::RuntimeFolder() + "/tarvex-channel-1.lock";
  const std::string published = vlxtest::ReadText(status);
  struct stat own {};
  ASSERT_EQ(::stat(status.c_str(), &own), 0);
  EXPECT_EQ(own.st_mode & 07777, 0600u);
  const struct {
    const char* what;
    uid_t uid;
    mode_t mode;
  } forged[] = {{"another user's file", vlxtest::kNobodyUid, 0600}, {"a file the group may write", ::geteuid(), 0660}};
  for (const auto& f : forged) {
    ASSERT_EQ(::chown(status.c_str(), f.uid, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(status.c_str(), f.mode), 0);
    std::ofstream(status, std::ios::trunc) << "1\nlink lost; waiting for the media engine\n";
    // vlx-channel looks every 200 ms: five looks.
    const std::string said = first.ReadLine(1000);
    EXPECT_EQ(said.find("lost"), std::string::npos) << f.what << ": " << said;
  }
  std::ofstream(status, std::ios::trunc) << published;
  ASSERT_EQ(::chown(status.c_str(), own.st_uid, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(status.c_str(), own.st_mode & 07777), 0);

  ASSERT_TRUE(engine.Signal(SIGKILL));
  std::string line;
  for (int i = 0; i < 20 && line.find("lost") == std::string::npos; ++i) line = first.ReadLine(10000);
  EXPECT_NE(line.find("channel 1 (index 0): link lost"), std::string::npos) << line;
  ASSERT_TRUE(first.Signal(SIGTERM));
  EXPECT_EQ(first.Wait(), 0);
}

// A host killed while it serves a channel leaves its buffer and record; the
// next host's start removes both.
TEST_F(ClientChannel, TheNextStartReclaimsWhatAKilledHostLeft) {
  const std::string prefix = vlx::machine::ShmPrefix().substr(1) + "BorlixDma_";
  auto buffersOf = [&](pid_t pid) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
      const std::string name = e.path().filename().string();
      n += name.rfind(prefix, 0) == 0 && name.find("_" + std::to_string(pid) + "_") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  SharedRecords records;
  ChildProcess client;
  const pid_t killed = StartClient(client, {"--channel", "1", "--no-stream"});
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(records.Open());  // held here, so the record outlives the host
  EXPECT_EQ(records.Word(2, 0), 1u);
  EXPECT_EQ(buffersOf(killed), 1);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  EXPECT_EQ(client.Wait(), 1);
  EXPECT_EQ(buffersOf(killed), 1) << "a killed host leaves its buffer";

  ChildProcess next;
  const pid_t server = StartClient(next, {"--channel", "0", "--no-stream"});
  ASSERT_GT(server, 0);
  EXPECT_EQ(buffersOf(killed), 0);
  EXPECT_EQ(records.Word(2, 0), 0u);
  EXPECT_EQ(records.Word(1, 0), 1u);
  ASSERT_TRUE(next.Signal(SIGTERM));
  EXPECT_EQ(next.Wait(), 0);
}

// A client does not hold a channel that is gone: when its server dies it ends with 1.
TEST_F(ClientChannel, AClientWhoseServerDiesEnds) {
  ChildProcess client;
  const pid_t server = StartClient(client, {"--channel", "0", "--no-stream"});
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_EQ(client.Wait(5000), 1);
}

// Without the host registered, the activation is refused: the client names
// the channel and the HRESULT, and ends with 1.
TEST(ClientRefusal, NamesTheChannelAndTheResult) {
  const std::string out = RunCommand(std::string(VLX_CHANNEL_PROGRAM) + " --channel 3 2>&1; echo rc=$?");
  EXPECT_NE(out.find("channel 4 (index 3)"), std::string::npos) << out;
  EXPECT_NE(out.find("HRESULT 0x80040154"), std::string::npos) << out;
  EXPECT_NE(out.find("Tarvex /RegServer"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("running"), std::string::npos) << out;
}

// As another user: connects to the server's socket and asks for the class
// object as an activation does. 0 when the server closes the connection
// unanswered; 11 no connection; 12 served.
int ActivateAsStranger(const std::string& socketPath) {
  const int fd = vlxtest::RawConnect(socketPath);
  if (fd < 0) return 11;
  // Frame: u32 length 17, operation 1 (class object), the class id's fields little-endian.
  uint8_t frame[21] = {17, 0, 0, 0, 1};
  std::memcpy(frame + 5, &CLSID_TarvexImp, 16);
  (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
  return vlxtest::ClosedByPeer(fd) ? 0 : 12;
}

TEST_F(ClientChannel, AClientOfAnotherUserIsRefusedAndTheServerServesOn) {
  ChildProcess holder;
  const pid_t server = StartClient(holder, {"--channel", "1", "--no-stream"});
  ASSERT_GT(server, 0);
  // Open the way to the socket on purpose: only the server's own check stands.
  const std::string run = vlxtest::MachineDir() + "/run";
  ASSERT_EQ(::chmod(vlxtest::MachineDir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(run.c_str(), 0711), 0);
  const std::string socketPath = vlxtest::LocalServerSocket(CLSID_TarvexImp);
  ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
  const int rc = vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {},
                                    [&] { return ActivateAsStranger(socketPath); });
  ::chmod(socketPath.c_str(), 0600);
  ::chmod(run.c_str(), 0700);
  ::chmod(vlxtest::MachineDir().c_str(), 0700);
  EXPECT_EQ(rc, 0) << "11: no connection, 12: served, 126: not root";
  const std::string events = Log("eventlog.log");
  EXPECT_NE(events.find("refused a client of another user"), std::string::npos) << events;
  EXPECT_NE(events.find("uid 65534"), std::string::npos) << events;

  // No channel came of it: only the holder's record is in use.
  SharedRecords records;
  ASSERT_TRUE(records.Open());
  for (int channel = 1; channel <= 4; ++channel) EXPECT_EQ(records.Word(channel, 0), channel == 2 ? 1u : 0u) << channel;
  // The same server serves this user's next client.
  ChildProcess second;
  EXPECT_EQ(StartClient(second, {"--channel", "2", "--no-stream", "--seconds", "0.2"}), server);
  EXPECT_EQ(second.Wait(), 0);
  ASSERT_TRUE(holder.Signal(SIGINT));
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(WaitUntil([&] { return vlxtest::ProcessGone(server); }, 10000));
}

}  // namespace
