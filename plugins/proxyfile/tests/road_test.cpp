// The whole road of a recorded clip, every side in its own process: the media
// engine stand-in sends channel 1 with the lip-sync test signal and a
// recording window; the channel host encodes it live and publishes the
// recorded frames in the proxy frame ring; the media framework stand-in
// records the clip from that ring through the plug-in. The clip folder must
// hold a proxy file that players read with every recorded frame, its index,
// one thumbnail and storyboard element per scene change, and sound in sync
// with the pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ChannelRig.h"
#include "ClipRun.h"
#include "TarvexImp.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/comptr.h"
#include "win/msxml.h"
#include "win/objbase.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cliprun;

// The engine runs four times faster than real time. The host lets its first
// 200 reports pass while its encoders start; the recording begins well after
// them and lasts 150 frames (five seconds of 29.97), of which the framework
// records the first 120 (two flashes of the signal, four fragments).
constexpr const char* kSpeed = "4";
constexpr int kReports = 440;
constexpr const char* kRecordWindow = "261:410";
constexpr int kClipFrames = 120;

// The channel host: one channel object configured as a client does, held
// until the file args[0] exists.
VLX_TEST_CHILD(host) {
  const fs::path done = args.at(0);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 10;
  int rc = 0;
  {
    CComPtr<ITarvexImp> host;
    CComPtr<IXMLDOMDocument2> doc;
    if (FAILED(CTarvexImp::CreateInstance(IID_ITarvexImp, host.out())) ||
        FAILED(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()))) {
      return 11;
    }
    BSTR xml = SysAllocString(
        L"<Config><System><SystemVideoReference referenceStandard='Format525_29_97Hz_2To1'/></System>"
        L"<Channel channelIndex='0'><Proxy enabled='true' streamEnabled='true' sceneEnabled='true' "
        L"minSceneLength='1' videoSize='Medium'><Mpeg4 fDataRate='1'/><AAC fDataRate='64'/></Proxy></Channel>"
        L"</Config>");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    doc->loadXML(xml, &loaded);
    SysFreeString(xml);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = doc;
    if (loaded != VARIANT_TRUE || host->UpdateChannelConfig(v) != S_OK) rc = 12;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!fs::exists(done) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  }  // the release stops the channel
  CoUninitialize();
  return rc;
}

void RegisterRoad() {
  tarvextest::RegisterChannelLibraries();
  for (const char* lib : {VLX_COMLIB_VLX_FILEWRITER, VLX_COMLIB_CORVALE, VLX_COMLIB_VLX_TIMECODESOURCE,
                          VLX_COMLIB_TINDREL, VLX_COMLIB_PLIXO}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  // The audio monitor watches another channel: no sound device here.
  tarvextest::SetDword(L"Software\\Marquent Group\\AudioMonitor", L"Channel", 9);
}

TEST(WholeRoad, EngineHostAndFrameworkRecordAClipInSync) {
  RegisterRoad();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip001";
  fs::create_directories(clipDir);
  const fs::path proxy = clipDir / "proxy.mp4";
  const fs::path done = root / "recorded";

  tarvextest::EngineProcess engine;
  ASSERT_TRUE(engine.Start(1, {"--signal", "flash", "--speed", kSpeed, "--reports", std::to_string(kReports),
                               "--record", kRecordWindow}));
  const int host = vlxtest::SpawnChild("host", {done.string()});
  ASSERT_GT(host, 0);
  const int framework = SpawnProgram(
      {VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_COMLIB_KESTIVA, "--clip", proxy.string(), "--frames",
       std::to_string(kClipFrames), "--scene-detection", "--realtime", "--speed", kSpeed, "--wait-ring-ms", "60000",
       "--signal", "flash", "--settle-ms", "300"},
      root / "framework.out", true);
  ASSERT_GT(framework, 0);
  const int frameworkRc = WaitProgram(framework);
  std::ofstream(done).put('1');
  EXPECT_EQ(vlxtest::WaitChild(host), 0);
  EXPECT_EQ(engine.Wait(30000), 0);

  const std::string log = ReadFile(root / "framework.out");
  ASSERT_EQ(frameworkRc, 0) << log << MachineLogs(root);
  EXPECT_NE(log.find("pending 0 repeated 0 failed 0"), std::string::npos) << log;
  EXPECT_NE(log.find("clip done ok"), std::string::npos) << log;

  // Players read every recorded frame, and decoding finds no error.
  int rc = -1;
  const std::string streams = ProbeStreams(proxy, root / "ffprobe.out", &rc);
  ASSERT_EQ(rc, 0) << streams << MachineLogs(root);
  EXPECT_EQ(VideoFramesRead(streams), kClipFrames) << streams;
  EXPECT_NE(streams.find("codec_name=aac|codec_type=audio"), std::string::npos) << streams;
  std::string decoded;
  EXPECT_EQ(RunCommand("ffmpeg -v error -xerror -i '" + proxy.string() + "' -f null -", root / "ffmpeg.out", &decoded),
            0);
  EXPECT_EQ(decoded, "");
  ExpectIndexMatchesFragments(proxy, clipDir / "proxy_mp4.idx");

  // Each scene change: one callback, one JPEG that decodes, one storyboard element.
  const std::vector<SceneCallback> scenes = SceneCallbacks(log);
  ASSERT_GE(scenes.size(), 2u) << log;
  EXPECT_EQ(scenes[0].frame, 0);
  ExpectOneThumbnailPerScene(clipDir, scenes, true);

  // Each flash is heard within one frame.
  std::string lipsync;
  EXPECT_EQ(RunCommand("python3 '" VLX_LIPSYNC_CHECK "' --min-flashes 2 '" + proxy.string() + "'",
                       root / "lipsync.out", &lipsync),
            0)
      << lipsync;
  EXPECT_NE(lipsync.find("lipsync ok: 2 flashes"), std::string::npos) << lipsync;
}

}  // namespace
