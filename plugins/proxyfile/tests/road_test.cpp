// The whole road of a recorded clip, every side in its own process: the media
// engine stand-in sends channel 1 with the lip-sync test signal and a
// recording window; the channel client vlx-channel has the channel host (the
// local server Tarvex, started on demand) encode it live and publish the
// recorded frames in the proxy frame ring; the media framework stand-in
// records the clip from that ring through the plug-in. The clip folder must
// hold a proxy file that players read with every recorded frame, its index,
// one thumbnail and storyboard element per scene change, and sound in sync
// with the pictures.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ChannelRig.h"
#include "ClipRun.h"
#include "vlx/SmpteTimecode.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cliprun;

// The engine runs four times faster than real time. The host lets its first
// 200 reports pass while its encoders start; the recording begins well after
// them and lasts 150 frames, of which the framework records the first 120
// (two or three flashes of the signal, four fragments) in real time, as the
// framework of a channel does: the ring holds what it has not read yet.
constexpr const char* kSpeed = "4";
constexpr int kReports = 440;
constexpr const char* kRecordWindow = "261:410";
constexpr int kClipFrames = 120;

void RegisterRoad() {
  tarvextest::RegisterChannelLibraries();
  for (const char* lib : {VLX_COMLIB_VLX_FILEWRITER, VLX_COMLIB_CORVALE, VLX_COMLIB_VLX_TIMECODESOURCE,
                          VLX_COMLIB_TINDREL, VLX_COMLIB_PLIXO}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  // The audio monitor watches another channel: no sound device here.
  tarvextest::SetDword(L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9);
  std::string out;
  ASSERT_EQ(RunCommand(std::string(VLX_TARVEX_PROGRAM) + " /RegServer", vlxtest::MachineDir() + "/regserver.out", &out),
            0)
      << out;
}

struct Standard {
  const char* name;
  const char* rate;       // of the engine and the channel client
  const char* rateCode;   // the framework's frame-rate code
};

void PrintTo(const Standard& s, std::ostream* os) { *os << s.name; }

class WholeRoad : public ::testing::TestWithParam<Standard> {};

TEST_P(WholeRoad, EngineHostAndFrameworkRecordAClipInSync) {
  const Standard& standard = GetParam();
  RegisterRoad();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip001";
  fs::create_directories(clipDir);
  const fs::path proxy = clipDir / "proxy.mp4";

  tarvextest::EngineProcess engine;
  ASSERT_TRUE(engine.Start(1, {"--signal", "flash", "--rate", standard.rate, "--speed", kSpeed, "--reports",
                               std::to_string(kReports), "--record", kRecordWindow}));
  // Channel index 0 with scene detection, a thumbnail at most every second.
  tarvextest::ChildProcess client;
  ASSERT_TRUE(client.Spawn({VLX_CHANNEL_PROGRAM, "--channel", "0", "--rate", standard.rate, "--min-scene", "1"}, true));
  const std::string running = client.ReadLine(30000);
  ASSERT_NE(running.find("running"), std::string::npos) << running << MachineLogs(root);
  const int framework = SpawnProgram(
      {VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_COMLIB_KESTIVA, "--clip", proxy.string(), "--frames",
       std::to_string(kClipFrames), "--rate", standard.rateCode, "--scene-detection",
       "--realtime", "--wait-ring-ms", "60000", "--signal", "flash", "--settle-ms", "300"},
      root / "framework.out", true);
  ASSERT_GT(framework, 0);
  const int frameworkRc = WaitProgram(framework);
  // The client releases the channel; the host stops the engine.
  ASSERT_TRUE(client.Signal(SIGTERM));
  EXPECT_EQ(client.Wait(30000), 0);
  EXPECT_EQ(engine.Wait(30000), 0);

  const std::string log = ReadFile(root / "framework.out");
  ASSERT_EQ(frameworkRc, 0) << log << MachineLogs(root);
  EXPECT_NE(log.find("pending 0 repeated 0 failed 0"), std::string::npos) << log;
  EXPECT_NE(log.find("clip done ok"), std::string::npos) << log;
  ExpectRequestsHeldBriefly(log, 30);

  // Players read every recorded frame, and decoding finds no error.
  int rc = -1;
  const std::string streams = ProbeStreams(proxy, root / "ffprobe.out", &rc);
  ASSERT_EQ(rc, 0) << streams << MachineLogs(root);
  EXPECT_EQ(VideoFramesRead(streams), kClipFrames) << streams;
  EXPECT_NE(streams.find("codec_name=aac|codec_type=audio"), std::string::npos) << streams;
  // The framework describes the channel it records (the channel client's
  // Medium picture): the track header gives the stream's own size, so players
  // that size the picture by the track show it as it was encoded.
  std::string pictureSize;
  ASSERT_EQ(RunCommand("mediainfo --Output='Video;%Width%,%Height%,%Width_Original%,%Height_Original%' '" +
                           proxy.string() + "'",
                       root / "mediainfo.out", &pictureSize),
            0);
  EXPECT_EQ(pictureSize.substr(0, pictureSize.find_last_not_of("\n") + 1), "512,288,,") << pictureSize;
  std::string decoded;
  EXPECT_EQ(RunCommand("ffmpeg -v error -xerror -i '" + proxy.string() + "' -f null -", root / "ffmpeg.out", &decoded),
            0);
  EXPECT_EQ(decoded, "");
  // GStreamer's demuxer skips the timecode track it does not know and still
  // decodes both streams to the end.
  std::string gst;
  EXPECT_EQ(RunCommand("timeout 60 gst-launch-1.0 filesrc location='" + proxy.string() +
                           "' ! qtdemux name=d d.video_0 ! queue ! avdec_mpeg4 ! fakesink d.audio_0 ! queue ! "
                           "avdec_aac ! fakesink",
                       root / "gst.out", &gst),
            0)
      << gst;
  EXPECT_NE(gst.find("Got EOS from element"), std::string::npos) << gst;
  ExpectIndexMatchesFragments(proxy, clipDir / "proxy_mp4.idx");

  // Each scene change: one callback, one JPEG that decodes, one storyboard element.
  const std::vector<SceneCallback> scenes = SceneCallbacks(log);
  ASSERT_GE(scenes.size(), 2u) << log;
  EXPECT_EQ(scenes[0].frame, 0);
  ExpectOneThumbnailPerScene(clipDir, scenes, true);
  // The timecode track carries the recording's own timecode: its first
  // sample (found where ffprobe reads it) is the one the storyboard gives the
  // first scene, frame 0.
  std::string position;
  ASSERT_EQ(RunCommand("ffprobe -v error -select_streams d:0 -read_intervals '%+#1' -show_entries packet=pos,size "
                       "-of csv=p=0 '" + proxy.string() + "'",
                       root / "tcpos.out", &position),
            0)
      << position;
  const std::string bytes = ReadFile(proxy);
  unsigned long long size = 0, at = 0;  // ffprobe prints size, then pos
  ASSERT_EQ(std::sscanf(position.c_str(), "%llu,%llu", &size, &at), 2) << position;
  ASSERT_EQ(size, 8u) << position;
  ASSERT_LE(at + 8, bytes.size()) << position;
  SmpteTimecode first{};
  std::memcpy(first.bytes, bytes.data() + at, 8);
  EXPECT_EQ(vlx::text::ToUtf8(vlx::timecode::ToText(first)), scenes[0].timecode);

  // Each flash is heard within one frame.
  std::string lipsync;
  EXPECT_EQ(RunCommand("python3 '" VLX_LIPSYNC_CHECK "' --min-flashes 2 '" + proxy.string() + "'",
                       root / "lipsync.out", &lipsync),
            0)
      << lipsync << MachineLogs(root);
  EXPECT_NE(lipsync.find("lipsync ok"), std::string::npos) << lipsync;
}

INSTANTIATE_TEST_SUITE_P(Standards, WholeRoad,
                         ::testing::Values(Standard{"Ntsc2997", "29.97", "5"}, Standard{"Pal25", "25", "6"}),
                         [](const ::testing::TestParamInfo<Standard>& info) { return std::string(info.param.name); });

}  // namespace
