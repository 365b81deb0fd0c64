// A channel against the media-engine stand-in running as its own process:
// frame reports through the link and the ring, dispatch to the encoding
// graphs, and the sink's files read back by ffmpeg; and one run per engine
// fault, each with its log line and a clean stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ChannelCtrlObj.h"
#include "FrameReport.h"
#include "ChannelRig.h"

namespace {

using namespace tarvextest;

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterChannelLibraries();
    ASSERT_TRUE(m_buffer.Ok());
    QuassetCaptureBegin();
  }
  void TearDown() override { QuassetCaptureEnd(); }

  std::unique_ptr<ChannelCtrlObj> Controller(bool encoders, bool is60Hz = true) {
    ChannelConfig settings;
    settings.frameRate = vlx::FrameRate::OfFamily(is60Hz);
    settings.proxyEnabled = settings.streamingEnabled = encoders;
    return std::make_unique<ChannelCtrlObj>(settings, m_buffer.Device(), m_buffer.Data());
  }

  DmaBuffer m_buffer;
  EngineProcess m_engine;
};

// Every report the ring received ends counted exactly once: given up, idle
// (before the encoders ran, or let pass while they started), dropped
// (refused, lost after the ring, or left in the ring at the stop) or
// dispatched. Known after Stop.
void ExpectEveryReportCounted(ChannelCtrlObj& c) {
  EXPECT_EQ(c.Ring().ProducedCount(), c.Ring().GivenUpCount() + c.IdleReports() + c.SkippedReports() +
                                          c.RefusedReports() + c.DroppedReports() + c.LeftAtStop() +
                                          c.DispatchedReports());
}

int CountLines(const std::vector<QuassetLine>& lines, const std::wstring& text) {
  int n = 0;
  for (const auto& l : lines) n += l.text.find(text) != std::wstring::npos ? 1 : 0;
  return n;
}

int CountFrames(const std::string& path) {
  const std::string out = RunCommand("ffprobe -v error -count_frames -select_streams 0 -show_entries stream=nb_read_frames "
                              "-of csv=p=0 '" + path + "'");
  return out.empty() ? -1 : std::atoi(out.c_str());
}

// Seconds of AAC in an ADTS file: 1024 samples at 48 kHz per access unit.
double AacSeconds(const std::string& path) {
  const std::string out = RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                                     path + "'");
  return std::atof(out.c_str()) * 1024.0 / 48000.0;
}

struct RoadCase {
  const char* rate;
  bool is60Hz;
  int bits;
};

class Road : public Channel, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(Road, EveryDispatchedFrameReachesTheSinkFiles) {
  const RoadCase& c = GetParam();
  constexpr int kReports = 290;  // 200 skipped while the encoders start, 90 dispatched
  ASSERT_TRUE(m_engine.Start(1, {"--rate", c.rate, "--bits", std::to_string(c.bits), "--speed", "2", "--reports",
                                 std::to_string(kReports), "--record", "220:260"}));
  auto ctrl = Controller(true, c.is60Hz);
  ASSERT_TRUE(ctrl->Start());
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ProducedCount() >= kReports; }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= kReports; }, 5000));
  ASSERT_TRUE(ctrl->Stop());
  const uint64_t dispatched = ctrl->DispatchedFrames(0);
  // Every report came before the encoders started, is one of the 200 skipped,
  // was given up (a loaded machine at twice the rate may fall four behind)
  // or was dispatched; the encoders were ready for every one.
  const uint64_t givenUp = ctrl->Ring().GivenUpCount();
  EXPECT_EQ(ctrl->IdleReports() + dispatched + givenUp, static_cast<uint64_t>(kReports - 200));
  EXPECT_LT(ctrl->IdleReports(), 20u);
  EXPECT_GT(dispatched, static_cast<uint64_t>(kReports - 200) / 2);
  EXPECT_EQ(ctrl->NotReadyFrames(), 0u);
  EXPECT_EQ(ctrl->SkippedReports(), 200u);
  ExpectEveryReportCounted(*ctrl);
  ctrl.reset();
  EXPECT_EQ(m_engine.Wait(), 0);

  const std::string base = vlxtest::MachineDir() + "/streams/C1_S0";
  // The encoder starts its timestamps again at a recording start, which the
  // null muxer notes about the raw stream's guessed times; decoding is what counts.
  const std::string check = RunCommand("(ffmpeg -v error -xerror -i '" + base +
                                       ".m4v' -f null - 2>&1; echo rc=$?) | grep -v 'non monotonically increasing dts'");
  EXPECT_EQ(check, "rc=0\n");
  EXPECT_EQ(CountFrames(base + ".m4v"), static_cast<int>(dispatched));
  const std::string audio = RunCommand("ffmpeg -v error -xerror -i '" + base + ".aac' -f null - 2>&1; echo rc=$?");
  EXPECT_EQ(audio, "rc=0\n");
  const double videoSeconds = static_cast<double>(dispatched) / (c.is60Hz ? 29.97 : 25.0);
  ExpectAudioEndsWithVideo(AacSeconds(base + ".aac"), videoSeconds, c.is60Hz ? 29.97 : 25.0);
  EXPECT_FALSE(Logged(QuassetCaptureTake(), L"failed"));
  // The second stream's graph ran but never carried a sample: it leaves no files.
  for (const char* ext : {".m4v", ".aac"}) {
    struct stat st {};
    EXPECT_NE(stat((vlxtest::MachineDir() + "/streams/C1_S1" + ext).c_str(), &st), 0) << ext;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Road,
                         ::testing::Values(RoadCase{"29.97", true, 16}, RoadCase{"25", false, 24}),
                         [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.is60Hz ? "At2997" : "At25"); });

struct FaultCase {
  const char* fault;
  bool encoders;
  const wchar_t* expected;
};

class Fault : public Channel, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Fault, IsLoggedAndTheChannelStopsCleanly) {
  const FaultCase& c = GetParam();
  // Faults that need running encoders come after the 200 reports they skip.
  const char* at = c.encoders ? "230" : "20";
  const char* reports = c.encoders ? "320" : "60";
  const bool burst = std::string(c.fault) == "burst";
  std::vector<std::string> args = {"--speed", c.encoders ? "4" : "2", "--reports", reports, "--fault", c.fault,
                                   "--fault-at", at, "--streams", "2"};
  if (burst) args.insert(args.end(), {"--record", "1:1000"});
  ASSERT_TRUE(m_engine.Start(1, args));
  auto ctrl = Controller(c.encoders);
  if (burst) {
    // A host that keeps up would take the whole burst: the dispatch thread is
    // held at its first frame until the burst is in, so the ring must give up.
    const uint64_t burstEnd = std::atoi(at) + 40 - 1;
    ChannelCtrlObj* raw = ctrl.get();
    auto held = std::make_shared<bool>(false);
    ctrl->SetFrameObserver([raw, held, burstEnd](const tarvex::FrameReport&, int) {
      if (*held) return;
      *held = true;
      WaitUntil([&] { return raw->Ring().ProducedCount() >= burstEnd; }, 15000);
    });
  }
  ASSERT_TRUE(ctrl->Start());
  const std::wstring expected = c.expected;
  std::vector<QuassetLine> lines;
  auto collect = [&] {
    auto more = QuassetCaptureTake();
    lines.insert(lines.end(), more.begin(), more.end());
  };
  WaitUntil(
      [&] {
        collect();
        return Logged(lines, expected) || ctrl->Ring().ProducedCount() >= static_cast<uint64_t>(std::atoi(reports));
      },
      15000);
  if (burst) {
    EXPECT_TRUE(WaitUntil([&] { return ctrl->Ring().GivenUpCount() >= 4; }, 15000));
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ctrl->Stop());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(ChannelCtrlObj::kStopAckTimeoutMs + 10000));
  ExpectEveryReportCounted(*ctrl);
  const uint64_t givenUp = ctrl->Ring().GivenUpCount();
  ctrl.reset();
  collect();
  EXPECT_TRUE(Logged(lines, expected)) << vlx::text::ToUtf8(expected);
  if (burst) {
    // The burst came while the channel recorded: the reports the ring gave up
    // are missing from the run the link counted, said once per loss, not on
    // every frame after it.
    const int said = CountLines(lines, L"C1: ChanCtrlObj: Quellin reported ");
    EXPECT_GE(said, 1);
    EXPECT_LE(static_cast<uint64_t>(said), givenUp / 11);
  }
  EXPECT_EQ(m_engine.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Fault,
    ::testing::Values(
        FaultCase{"burst", true, L"The Quellin Frame Report Queue is full"},
        FaultCase{"badtag", false, L"Quellin read invalid frame report message. tag=305419896 CmdCode = 5"},
        FaultCase{"badslot", false, L"refused: slot index out of range"},
        FaultCase{"bigpicture", false, L"refused: picture does not fit its slot"},
        FaultCase{"badsamples", false, L"C1 S0: Audio of frame report 20 dropped: audio does not fit its packet"},
        FaultCase{"streams", true, L"C1: Quellin reports 2 stream now"},
        FaultCase{"noack", false, L"did not acknowledge the stop request"},
        FaultCase{"close", false, L"C1: Quellin link closed (read 0 bytes)"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.fault); });

// A channel needs no engine to start: it waits for it, and when the engine
// dies it waits again and reconnects to the next one.
TEST_F(Channel, WaitsForItsEngineAndReconnectsWhenItComesBack) {
  auto ctrl = Controller(false);
  ASSERT_TRUE(ctrl->Start());
  using State = ChannelCtrlObj::LinkState;
  ASSERT_TRUE(WaitUntil([&] { return ctrl->GetLinkState() == State::WaitingForEngine; }, 5000));
  ASSERT_TRUE(m_engine.Start(1, {"--speed", "2"}));
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ProducedCount() >= 10; }, 10000)) << "a late engine is never connected";
  ASSERT_TRUE(m_engine.Signal(SIGKILL));
  EXPECT_EQ(m_engine.Wait(), 128 + SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return ctrl->GetLinkState() == State::Lost; }, 5000));
  const uint64_t before = ctrl->Ring().ProducedCount();
  EngineProcess restarted;
  ASSERT_TRUE(restarted.Start(1, {"--speed", "2", "--reports", "20"}));
  EXPECT_TRUE(WaitUntil([&] { return ctrl->Ring().ProducedCount() >= before + 20; }, 10000))
      << "the channel did not reconnect to the restarted engine";
  EXPECT_EQ(ctrl->GetLinkState(), State::Up);
  ASSERT_TRUE(ctrl->Stop());
  ctrl.reset();
  EXPECT_EQ(restarted.Wait(), 0);
  const auto lines = QuassetCaptureTake();
  EXPECT_TRUE(Logged(lines, L"C1: The media engine does not serve the frame-report link (PRMSOURCE 0); waiting for it"));
  EXPECT_TRUE(Logged(lines, L"C1: Quellin link closed (read 0 bytes); waiting for the media engine to serve it again"));
  EXPECT_TRUE(Logged(lines, L"C1: The media engine serves the frame-report link again"));
}

// A report whose audio field is bad still delivers its picture: only that
// stream's audio is dropped, with silence in its place, and said once per run.
class BadAudio : public Channel, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadAudio, KeepsThePicture) {
  constexpr int kReports = 320;
  // The channel records throughout, from before the encoders start.
  ASSERT_TRUE(m_engine.Start(1, {"--speed", "4", "--reports", std::to_string(kReports), "--fault", GetParam(),
                                 "--fault-at", "230", "--record", "1:1000"}));
  auto ctrl = Controller(true);
  ASSERT_TRUE(ctrl->Start());
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= kReports; }, 30000));
  ASSERT_TRUE(ctrl->Stop());
  EXPECT_EQ(ctrl->RefusedReports(), 0u);
  EXPECT_GT(ctrl->DroppedAudio(), 0u);
  // Every report is accounted for as idle, given up, dispatched or dropped:
  // none was refused. A picture is dropped only when the machine falls behind
  // the engine's fourfold speed so far that the ring is about to give up.
  EXPECT_EQ(ctrl->IdleReports() + ctrl->DispatchedFrames(0) + ctrl->Ring().GivenUpCount() + ctrl->DroppedReports(),
            static_cast<uint64_t>(kReports - 200));
  if (ctrl->DroppedReports() > 0) {
    EXPECT_GE(ctrl->Ring().DeepestWait() + 1, ctrl->Ring().Entries()) << "a picture dropped while the ring had room";
  }
  ExpectEveryReportCounted(*ctrl);
  const uint64_t dispatched = ctrl->DispatchedFrames(0);
  // The sound of a dropped picture still goes on.
  const uint64_t heardFrames = dispatched + ctrl->SourceDroppedFrames();
  const uint64_t givenUp = ctrl->Ring().GivenUpCount();
  ctrl.reset();
  EXPECT_EQ(m_engine.Wait(), 0);
  const auto lines = QuassetCaptureTake();
  // The reports the encoders let pass at their start were received: nothing
  // was lost between the link and the dispatch unless the ring gave it up.
  if (givenUp <= 10) {
    EXPECT_FALSE(Logged(lines, L"Quellin reported ")) << givenUp << " given up";
  }
  int said = 0;
  for (const auto& l : lines) {
    said += l.text.find(L"C1 S0: Audio of frame report ") != std::wstring::npos &&
                    l.text.find(L" dropped: ") != std::wstring::npos
                ? 1
                : 0;
  }
  EXPECT_EQ(said, 1) << "one line for the whole run";
  EXPECT_TRUE(Logged(lines, L"C1 S0: Audio of frame reports is accepted again from "));
  const std::string base = vlxtest::MachineDir() + "/streams/C1_S0";
  EXPECT_EQ(CountFrames(base + ".m4v"), static_cast<int>(dispatched));
  ExpectAudioEndsWithVideo(AacSeconds(base + ".aac"), heardFrames / 29.97, 29.97);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadAudio, ::testing::Values("badsamples", "badbits"));

}  // namespace

namespace {

using namespace tarvextest;

// The operator's choice in the registry starts a monitor of channel 1,
// stream 0 after the frames it asks to skip; its two renderers receive the
// tracks, and the skip count is reset for the next choice.
TEST_F(Channel, AudioMonitorPlaysTheChosenStream) {
  const wchar_t* key = L"Software\\Marquent Group\\AudioMonitor";
  SetDword(key, L"Channel", 1);
  SetDword(key, L"Stream", 0);
  SetDword(key, L"SkipAudioFrames", 5);
  SetText(key, L"Device", L"vlx_no_such_device");  // cannot open: the renderers write files
  // Files of an earlier run in this process (--gtest_repeat) must not pass for this one's.
  std::filesystem::remove_all(vlxtest::MachineDir() + "/sound");
  ASSERT_TRUE(m_engine.Start(1, {"--speed", "2", "--reports", "1800"}));
  auto ctrl = Controller(false);
  ASSERT_TRUE(ctrl->Start());
  // The monitor plays for 30 reports, however late a busy machine started it.
  ASSERT_TRUE(WaitUntil([&] { return ctrl->MonitorRunning(0); }, 15000));
  const uint64_t startedAt = ctrl->Ring().ConsumedCount();
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= startedAt + 30; }, 15000));
  EXPECT_TRUE(ctrl->MonitorRunning(0));
  EXPECT_FALSE(ctrl->MonitorRunning(1));
  ASSERT_TRUE(ctrl->Stop());
  ctrl.reset();
  EXPECT_EQ(m_engine.Wait(), 0);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, key, L"SkipAudioFrames", 99), 0u);
  auto lines = QuassetCaptureTake();
  EXPECT_TRUE(Logged(lines, L"C1: Will skip 5 frames of audio data"));
  EXPECT_TRUE(Logged(lines, L"C1 S0: AudioMonitor started successfully"));
  // Each renderer wrote its track: a WAV header and one sample fewer than each frame held.
  const std::string listing = RunCommand("ls " + vlxtest::MachineDir() + "/sound/*.wav | wc -l");
  EXPECT_EQ(std::atoi(listing.c_str()), 2);
  const std::string sizes = RunCommand("for f in " + vlxtest::MachineDir() + "/sound/*.wav; do stat -c %s $f; done");
  long a = 0, b = 0;
  ASSERT_EQ(std::sscanf(sizes.c_str(), "%ld %ld", &a, &b), 2);
  EXPECT_GT(a, 44 + 20 * 1600 * 2);  // a loaded machine may give some reports up
  EXPECT_EQ(a, b);
  EXPECT_EQ((a - 44) % 2, 0);
}

}  // namespace

namespace {

using namespace tarvextest;

// Another process may hold the registry for a while (its writes wait for the
// disk, most of a second on a busy machine). The monitor choice, read again
// every 200 reports, waits for it; the frame reports do not.
TEST_F(Channel, ARegistryHeldElsewhereCostsNoFrameReport) {
  const wchar_t* key = L"Software\\Marquent Group\\AudioMonitor";
  SetDword(key, L"SkipAudioFrames", 5);
  SetText(key, L"Device", L"null");
  constexpr uint64_t kReports = 270;  // 4.5 s; the ring holds about half a second
  ASSERT_TRUE(m_engine.Start(1, {"--speed", "2", "--reports", std::to_string(kReports)}));
  auto ctrl = Controller(false);
  ASSERT_TRUE(ctrl->Start());
  // Once the link runs and the first choice is applied, the registry is held
  // until the ring has passed on more reports after the 200th than it holds.
  ASSERT_TRUE(WaitUntil([&] { return ctrl->MonitorRunning(0); }, 15000));
  ASSERT_LT(ctrl->Ring().ConsumedCount(), 200u) << "too late to hold the registry over the next read";
  const int held = open((vlxtest::MachineDir() + "/registry/registry.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= 200 + 45; }, 10000));
  close(held);
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= kReports; }, 15000));
  ASSERT_TRUE(ctrl->Stop());
  EXPECT_EQ(ctrl->Ring().GivenUpCount(), 0u);
  EXPECT_EQ(ctrl->IdleReports(), kReports);
  ctrl.reset();
  EXPECT_EQ(m_engine.Wait(), 0);
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, key, L"SkipAudioFrames", 99), 0u);
}

// With a device that opens (ALSA's null device) the renderers play to it and write no files.
TEST_F(Channel, AudioMonitorPlaysToTheConfiguredDevice) {
  const wchar_t* key = L"Software\\Marquent Group\\AudioMonitor";
  SetDword(key, L"SkipAudioFrames", 5);
  SetText(key, L"Device", L"null");
  ASSERT_TRUE(m_engine.Start(1, {"--speed", "2", "--reports", "1800"}));
  auto ctrl = Controller(false);
  ASSERT_TRUE(ctrl->Start());
  ASSERT_TRUE(WaitUntil([&] { return ctrl->MonitorRunning(0); }, 15000));
  const uint64_t startedAt = ctrl->Ring().ConsumedCount();
  ASSERT_TRUE(WaitUntil([&] { return ctrl->Ring().ConsumedCount() >= startedAt + 10; }, 15000));
  ASSERT_TRUE(ctrl->Stop());
  ctrl.reset();
  EXPECT_EQ(m_engine.Wait(), 0);
  EXPECT_TRUE(Logged(QuassetCaptureTake(), L"C1 S0: AudioMonitor started successfully"));
  EXPECT_EQ(RunCommand("ls " + vlxtest::MachineDir() + "/sound 2>/dev/null"), "");
}

}  // namespace
