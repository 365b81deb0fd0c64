// The file road across two processes: a child runs the live encoding graph
// (uncompressed video source into the MPEG-4 encoder) that publishes every
// recorded frame, with scene thumbnails, into the proxy frame ring; the media
// framework stand-in, a separate program, records the clip (video, two audio
// tracks, timecode) from that ring through the plug-in into a fragmented MP4
// file that ffprobe reads frame by frame.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 512, kHeight = 288;
constexpr int kFrames = 75;  // two whole fragments of video and a partial one

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

// What the processes of this test logged (for a failure's message).
std::string MachineLogs(const fs::path& root) {
  std::string out;
  if (!fs::exists(root / "logs")) return out;
  for (const auto& entry : fs::directory_iterator(root / "logs")) {
    const std::string text = ReadFile(entry.path());
    out += entry.path().filename().string() + ":\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
  }
  return out;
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

int SpawnProgram(const std::vector<std::string>& args, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

int WaitProgram(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RegisterFilters() {
  for (const char* lib : {VLX_COMLIB_VLX_FILEWRITER, VLX_COMLIB_CORVALE, VLX_COMLIB_VLX_TIMECODESOURCE, VLX_COMLIB_TINDREL,
                          VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT, VLX_COMLIB_PLIXO, VLX_COMLIB_VELQUIN,
                          VLX_COMLIB_VEXMORA}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
}

// ffprobe's compact view of the streams, with every frame read.
std::string ProbeStreams(const fs::path& file, const fs::path& out, int* rc) {
  const std::string command = "ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames "
                              "-of compact '" + file.string() + "' > '" + out.string() + "' 2>&1";
  *rc = std::system(command.c_str());
  return ReadFile(out);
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
  EXPECT_GT(fs::file_size(clipDir / "proxy_mp4.idx"), 0u);

  // Each scene change: one callback, one JPEG, one storyboard element.
  std::vector<int> scenes;
  const std::regex sceneLine(R"(callback scene (\d+) (\d\d:\d\d:\d\d:\d\d))");
  for (std::sregex_iterator it(log.begin(), log.end(), sceneLine), end; it != end; ++it) {
    scenes.push_back(std::stoi((*it)[1]));
    const SmpteTimecode tc = demo::TimecodeOfFrame(scenes.back(), 30);
    EXPECT_EQ((*it)[2].str(), vlx::text::ToUtf8(vlx::timecode::ToText(tc)));
  }
  ASSERT_GE(scenes.size(), 1u) << log;
  EXPECT_EQ(scenes[0], 0);
  const std::string storyboard = ReadFile(clipDir / "Clip001.xml");
  for (int frame : scenes) {
    const std::string jpeg = ReadFile(clipDir / ("scenechange_" + std::to_string(frame) + ".jpg"));
    ASSERT_GT(jpeg.size(), 4u) << frame;
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << frame;
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << frame;
    std::u16string element = u"INDEX=\"" + std::u16string(vlx::text::ToUtf16(std::to_wstring(frame))) + u"\"";
    EXPECT_NE(storyboard.find(std::string(reinterpret_cast<const char*>(element.data()), element.size() * 2)),
              std::string::npos)
        << frame;
  }
  size_t jpegs = 0;
  for (const auto& entry : fs::directory_iterator(clipDir)) jpegs += entry.path().extension() == ".jpg";
  EXPECT_EQ(jpegs, scenes.size());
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
  const std::smatch frames = [&] {
    std::smatch m;
    std::regex_search(streams, m, std::regex(R"(codec_name=mpeg4\|codec_type=video\|nb_read_frames=(\d+))"));
    return m;
  }();
  ASSERT_FALSE(frames.empty()) << streams;
  const int read = std::stoi(frames[1]);
  EXPECT_GE(read, 30) << streams;
  EXPECT_EQ(read % 30, 0) << streams;  // whole fragments only
}

}  // namespace
