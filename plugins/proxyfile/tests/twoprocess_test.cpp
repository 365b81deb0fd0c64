// The file road across two processes: a child runs the live encoding graph
// (uncompressed video source into the MPEG-4 encoder) that publishes every
// recorded frame, with scene thumbnails, into the proxy frame ring; the media
// framework stand-in, a separate program, records the clip (video, two audio
// tracks, timecode) from that ring through the plug-in into a fragmented MP4
// file that ffprobe reads frame by frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <thread>

#include "ClipRun.h"
#include "RecordingSink.h"
#include "TestSignal.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/IVexmoraConfig.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/objbase.h"
#include "win/text.h"
#include "vlx/SmpteTimecode.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cliprun;

constexpr int kWidth = 512, kHeight = 288;
constexpr int kFrames = 75;  // two whole fragments of video and a partial one

// The filter's first pin of the direction.
CComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION want) {
  CComPtr<IEnumPins> pins;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    CComPtr<IPin> held;
    held.Attach(pin);
    PIN_DIRECTION dir;
    if (SUCCEEDED(held->QueryDirection(&dir)) && dir == want) return held;
  }
  return {};
}

HRESULT ConnectFree(IGraphBuilder* graph, IBaseFilter* from, IPin* to) {
  CComPtr<IPin> out = FirstPin(from, PINDIR_OUTPUT);
  return out ? graph->ConnectDirect(out, to, nullptr) : VFW_E_NOT_FOUND;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  CComPtr<IPin> in = FirstPin(to, PINDIR_INPUT);
  return in ? ConnectFree(graph, from, in) : VFW_E_NOT_FOUND;
}

// The live side: channel 1 stream 0 records args[0] frames into the ring and
// keeps the ring until the file args[1] exists.
VLX_TEST_CHILD(live) {
  const int frames = std::stoi(args.at(0));
  const fs::path done = args.at(1);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 10;
  int rc = 0;
  {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> source, encoder;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.out())) ||
        FAILED(CoCreateInstance(CLSID_Velquin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.out())) ||
        FAILED(CoCreateInstance(CLSID_Vexmora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, encoder.out()))) {
      return 11;
    }
    CComPtr<IMediaControl> control;
    graph.QueryInterface(IID_IMediaControl, &control);
    CComPtr<IVelquinConfig> sourceConfig;
    CComPtr<IVexmoraConfig> encoderConfig;
    source.QueryInterface(IID_IVelquinConfig, &sourceConfig);
    encoder.QueryInterface(IID_IVexmoraConfig, &encoderConfig);
    CRecordingSink* sink = CRecordingSink::Create();
    if (FAILED(sourceConfig->configSource(1, 0, kWidth, kHeight, 1, 29.97)) ||
        FAILED(encoderConfig->ConfigChanInfo(1, 0, 29.97)) || FAILED(encoderConfig->ConfigEncoderOutput(2, 1500000)) ||
        FAILED(encoderConfig->EnableProxyFile(TRUE)) || FAILED(encoderConfig->EnableSceneChange(2)) ||
        FAILED(graph->AddFilter(source, L"Live video")) || FAILED(graph->AddFilter(encoder, L"Zq MP4 Encoder")) ||
        FAILED(graph->AddFilter(sink, L"Streaming sink")) || FAILED(ConnectFilters(graph, source, encoder)) ||
        FAILED(ConnectFree(graph, encoder, sink->InputPin())) || FAILED(control->Run())) {
      rc = 12;
    }
    std::vector<uint8_t> picture;
    for (int n = 1; rc == 0 && n <= frames; ++n) {
      // Keep a few frames in flight, as the live source never waits long.
      while (static_cast<long>(sink->Count()) < n - 8) sink->WaitForCount(n - 8, 1000ms);
      demo::DrawPicture(kWidth, kHeight, n - 1, &picture);
      SmpteTimecode tc = demo::TimecodeOfFrame(n - 1, 30);
      if (FAILED(sourceConfig->setFrame(picture.data(), static_cast<int>(picture.size()), n, &tc, 1))) rc = 13;
    }
    sink->WaitForCount(frames, 20s);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(done) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    sourceConfig->setEOS();
    control->Stop();
    sourceConfig.Release();
    encoderConfig.Release();
    graph.Release();
    source.Release();
    encoder.Release();
    sink->Release();
  }
  CoUninitialize();
  return rc;
}

void RegisterFilters() {
  for (const char* lib : {VLX_COMLIB_VLX_FILEWRITER, VLX_COMLIB_CORVALE, VLX_COMLIB_VLX_TIMECODESOURCE, VLX_COMLIB_TINDREL,
                          VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT, VLX_COMLIB_PLIXO, VLX_COMLIB_VELQUIN,
                          VLX_COMLIB_VEXMORA}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
}

std::vector<std::string> FrameworkArgs(const fs::path& clip, int frames) {
  return {VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_COMLIB_KESTIVA, "--clip", clip.string(), "--frames",
          std::to_string(frames), "--scene-detection", "--realtime", "--wait-ring-ms", "30000"};
}

TEST(FileRoad, FrameworkRecordsTheClipFromTheLiveRingInAnotherProcess) {
  RegisterFilters();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip001";
  fs::create_directories(clipDir);
  const fs::path done = root / "recorded";
  const fs::path output = root / "framework.out";

  const int framework = SpawnProgram(FrameworkArgs(clipDir / "proxy.mp4", kFrames), output);
  ASSERT_GT(framework, 0);
  const int live = vlxtest::SpawnChild("live", {std::to_string(kFrames), done.string()});
  const int frameworkRc = WaitProgram(framework);
  std::ofstream(done).put('1');
  EXPECT_EQ(vlxtest::WaitChild(live), 0);
  const std::string log = ReadFile(output);
  ASSERT_EQ(frameworkRc, 0) << log;
  EXPECT_NE(log.find("pending 0 repeated 0 failed 0"), std::string::npos) << log;
  EXPECT_NE(log.find("clip done ok"), std::string::npos) << log;

  // Every recorded frame is in the proxy file, and the audio with it.
  const fs::path proxy = clipDir / "proxy.mp4";
  int probeRc = -1;
  const std::string streams = ProbeStreams(proxy, root / "ffprobe.out", &probeRc);
  // VLX_KEEP_FAILED_CLIP names where a proxy file that ffprobe refuses is kept.
  if (probeRc != 0 && std::getenv("VLX_KEEP_FAILED_CLIP") != nullptr) {
    fs::copy_file(proxy, std::getenv("VLX_KEEP_FAILED_CLIP"), fs::copy_options::overwrite_existing);
  }
  ASSERT_EQ(probeRc, 0) << streams << log << fs::file_size(proxy) << " bytes\n" << MachineLogs(root);
  EXPECT_NE(streams.find("codec_name=mpeg4|codec_type=video|nb_read_frames=" + std::to_string(kFrames)),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=aac|codec_type=audio"), std::string::npos) << streams;
  ExpectIndexMatchesFragments(proxy, clipDir / "proxy_mp4.idx");

  // Each scene change: one callback, one JPEG, one storyboard element.
  const std::vector<SceneCallback> scenes = SceneCallbacks(log);
  ASSERT_GE(scenes.size(), 1u) << log;
  EXPECT_EQ(scenes[0].frame, 0);
  for (const SceneCallback& scene : scenes) {
    EXPECT_EQ(scene.timecode, vlx::text::ToUtf8(vlx::timecode::ToText(demo::TimecodeOfFrame(scene.frame, 30))));
  }
  ExpectOneThumbnailPerScene(clipDir, scenes, false);
}

// The framework host killed mid-clip: what reached the file up to the last
// whole fragment still reads.
TEST(FileRoad, ClipOfAKilledFrameworkStillReadsUpToItsLastFragment) {
  RegisterFilters();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip002";
  fs::create_directories(clipDir);
  const fs::path done = root / "recorded";
  const int framework = SpawnProgram(FrameworkArgs(clipDir / "proxy.mp4", 150), root / "framework.out");
  ASSERT_GT(framework, 0);
  const int live = vlxtest::SpawnChild("live", {"150", done.string()});
  // Killed once two fragments are on disk, while the clip goes on.
  const auto fragments = [&] {
    const std::string bytes = ReadFile(clipDir / "proxy.mp4");
    int n = 0;
    for (size_t at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4)) ++n;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (fragments() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_GE(fragments(), 2);
  kill(framework, SIGKILL);
  EXPECT_EQ(WaitProgram(framework), 128 + SIGKILL);
  std::ofstream(done).put('1');
  EXPECT_EQ(vlxtest::WaitChild(live), 0);

  int probeRc = -1;
  const std::string streams = ProbeStreams(clipDir / "proxy.mp4", root / "ffprobe.out", &probeRc);
  ASSERT_EQ(probeRc, 0) << streams;
  const int read = VideoFramesRead(streams);
  ASSERT_GT(read, 0) << streams;
  EXPECT_GE(read, 30) << streams;
  EXPECT_EQ(read % 30, 0) << streams;  // whole fragments only
}

}  // namespace
