// The file road across two processes: a child runs the live encoding graph
// (uncompressed video source into the MPEG-4 encoder) that publishes every
// recorded frame, with scene thumbnails, into the proxy frame ring; the media
// framework stand-in, a separate program, records the clip (video, two audio
// tracks, timecode) from that ring through the plug-in into a fragmented MP4
// file that ffprobe reads frame by frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ClipRun.h"
#include "ProxyFragments.h"
#include "RecordingSink.h"
#include "TestSignal.h"
#include "vlx/AacTiming.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/IVexmoraConfig.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/objbase.h"
#include "win/text.h"
#include "vlx/SmpteTimecode.h"
#include "vlx/ownerlock.h"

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

// How many clips the framework's output at `path` reports done.
int ClipsDone(const fs::path& path) {
  const std::string log = ReadFile(path);
  int n = 0;
  for (size_t at = log.find("clip done"); at != std::string::npos; at = log.find("clip done", at + 1)) ++n;
  return n;
}

// The live side: channel 1 stream 0 records args[0] frames into the ring and
// keeps the ring until the file args[1] exists. Optional: args[2] the frame
// rate (29.97 or 25); args[3] recordings of args[0] frames each, the next one
// started once the framework, writing to args[4], has finished the clip
// before (a frame outside the recording ends one recording, the next starts
// again at frame number 1).
VLX_TEST_CHILD(live) {
  const int frames = std::stoi(args.at(0));
  const fs::path done = args.at(1);
  const double rate = args.size() > 2 ? std::stod(args.at(2)) : 29.97;
  const int fps = rate > 26 ? 30 : 25;
  const int recordings = args.size() > 3 ? std::stoi(args.at(3)) : 1;
  const fs::path frameworkOutput = args.size() > 4 ? fs::path(args.at(4)) : fs::path();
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
    if (FAILED(sourceConfig->configSource(1, 0, kWidth, kHeight, 1, rate)) ||
        FAILED(encoderConfig->ConfigChanInfo(1, 0, rate)) || FAILED(encoderConfig->ConfigEncoderOutput(2, 1500000)) ||
        FAILED(encoderConfig->EnableProxyFile(TRUE)) || FAILED(encoderConfig->EnableSceneChange(2)) ||
        FAILED(graph->AddFilter(source, L"Live video")) || FAILED(graph->AddFilter(encoder, L"Zq MP4 Encoder")) ||
        FAILED(graph->AddFilter(sink, L"Streaming sink")) || FAILED(ConnectFilters(graph, source, encoder)) ||
        FAILED(ConnectFree(graph, encoder, sink->InputPin())) || FAILED(control->Run())) {
      rc = 12;
    }
    std::vector<uint8_t> picture;
    int n = 0;  // frames given to the source
    const auto send = [&](int mode) {
      // Keep a few frames in flight, as the live source never waits long.
      ++n;
      while (static_cast<long>(sink->Count()) < n - 8) sink->WaitForCount(n - 8, 1000ms);
      demo::DrawPicture(kWidth, kHeight, n - 1, &picture);
      SmpteTimecode tc = demo::TimecodeOfFrame(n - 1, fps);
      if (FAILED(sourceConfig->setFrame(picture.data(), static_cast<int>(picture.size()), n, &tc, mode))) rc = 13;
    };
    for (int recording = 0; rc == 0 && recording < recordings; ++recording) {
      if (recording > 0) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (ClipsDone(frameworkOutput) < recording && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(20ms);
        }
        send(0);
      }
      for (int i = 0; rc == 0 && i < frames; ++i) send(1);
    }
    sink->WaitForCount(n, 20s);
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

std::vector<std::string> FrameworkArgs(const fs::path& clip, int frames, const std::vector<std::string>& more) {
  std::vector<std::string> args = {VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_COMLIB_KESTIVA, "--clip", clip.string(),
                                   "--frames", std::to_string(frames), "--realtime", "--wait-ring-ms", "30000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One run of the road: the framework (FrameworkArgs with `more`) recording
// `frames` frames a clip into `clip`, the live child given `frames`, the
// "recorded" file it waits for and `liveMore`. The framework's exit code and
// output; the live child must end well.
struct Road {
  int frameworkRc = -1;
  std::string log;
  fs::path output;
};

Road RunRoad(const fs::path& clip, int frames, const std::vector<std::string>& more,
             const std::vector<std::string>& liveMore = {}) {
  const fs::path root = vlxtest::MachineDir();
  fs::create_directories(clip.parent_path());
  Road road;
  road.output = root / "framework.out";
  const fs::path done = root / "recorded";
  const int framework = SpawnProgram(FrameworkArgs(clip, frames, more), road.output);
  EXPECT_GT(framework, 0);
  if (framework <= 0) return road;
  std::vector<std::string> liveArgs = {std::to_string(frames), done.string()};
  liveArgs.insert(liveArgs.end(), liveMore.begin(), liveMore.end());
  const int live = vlxtest::SpawnChild("live", liveArgs);
  road.frameworkRc = WaitProgram(framework);
  std::ofstream(done).put('1');
  EXPECT_EQ(vlxtest::WaitChild(live), 0);
  road.log = ReadFile(road.output);
  return road;
}

TEST(FileRoad, FrameworkRecordsTheClipFromTheLiveRingInAnotherProcess) {
  RegisterFilters();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip001";
  const Road road = RunRoad(clipDir / "proxy.mp4", kFrames, {"--scene-detection"});
  const std::string& log = road.log;
  ASSERT_EQ(road.frameworkRc, 0) << log;
  EXPECT_NE(log.find("pending 0 repeated 0 failed 0"), std::string::npos) << log;
  EXPECT_NE(log.find("clip done ok"), std::string::npos) << log;
  // 600 requests over the clip, a few held at a time.
  ExpectRequestsHeldBriefly(log, 30);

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

// A second framework recording into a clip folder that one records into is
// refused at once, naming the first; the first records its clip whole.
TEST(FileRoad, ASecondFrameworkOnTheSameClipFolderIsRefusedAndTheFirstRecordsOn) {
  RegisterFilters();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip004";
  fs::create_directories(clipDir);
  const fs::path done = root / "recorded";
  const int first = SpawnProgram(FrameworkArgs(clipDir / "proxy.mp4", kFrames, {}), root / "framework.out");
  ASSERT_GT(first, 0);
  // The first holds the folder (it waits for the ring meanwhile).
  const int folder = ::open(clipDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (vlx::machine::FlockHolder(folder) != first && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(vlx::machine::FlockHolder(folder), first);
  ::close(folder);

  const int second = SpawnProgram(FrameworkArgs(clipDir / "proxy.mp4", kFrames, {}), root / "second.out", true);
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitProgram(second), 1);
  const std::string refusal = ReadFile(root / "second.out");
  EXPECT_NE(refusal.find("vlx-framework: the clip folder " + clipDir.string() + " is being recorded by process " +
                         std::to_string(first)),
            std::string::npos)
      << refusal;
  EXPECT_EQ(refusal.find("clip done"), std::string::npos) << refusal;

  const int live = vlxtest::SpawnChild("live", {std::to_string(kFrames), done.string()});
  const int firstRc = WaitProgram(first);
  std::ofstream(done).put('1');
  EXPECT_EQ(vlxtest::WaitChild(live), 0);
  const std::string log = ReadFile(root / "framework.out");
  ASSERT_EQ(firstRc, 0) << log;
  EXPECT_NE(log.find("clip done ok"), std::string::npos) << log;
  int probeRc = -1;
  const std::string streams = ProbeStreams(clipDir / "proxy.mp4", root / "ffprobe.out", &probeRc);
  ASSERT_EQ(probeRc, 0) << streams;
  EXPECT_EQ(VideoFramesRead(streams), kFrames) << streams;
}

// The framework host killed mid-clip: what reached the file up to the last
// whole fragment still reads.
TEST(FileRoad, ClipOfAKilledFrameworkStillReadsUpToItsLastFragment) {
  RegisterFilters();
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip002";
  fs::create_directories(clipDir);
  const fs::path done = root / "recorded";
  const int framework =
      SpawnProgram(FrameworkArgs(clipDir / "proxy.mp4", 150, {"--scene-detection"}), root / "framework.out");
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

  // The killed run's hold on the clip folder went with it (no ring is left:
  // the next run takes the folder and finds nothing to record).
  const int after = SpawnProgram({VLX_FRAMEWORK_PROGRAM, "--plugin", VLX_COMLIB_KESTIVA, "--clip",
                                  (clipDir / "proxy.mp4").string(), "--wait-ring-ms", "1"},
                                 root / "after.out", true);
  ASSERT_GT(after, 0);
  WaitProgram(after);
  const std::string afterOut = ReadFile(root / "after.out");
  EXPECT_NE(afterOut.find("; nothing recorded"), std::string::npos) << afterOut;
  EXPECT_EQ(afterOut.find("is being recorded by"), std::string::npos) << afterOut;
}

// The clip's disk fills up while it records, and space comes back a little
// later (the file writer's VLX_FILEWRITER_DISK_FULL in the framework's
// process). From the first failed write on nothing more is appended to the
// proxy file: it reads up to its last whole fragment, its index names exactly
// those, no thumbnail is left empty or cut, and the framework reports the
// clip dirty and fails.
TEST(FileRoad, ClipOnADiskThatFillsUpEndsWithItsLastWholeFragmentAndIsDirty) {
  RegisterFilters();
  constexpr int kClipFrames = 150;
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip001";
  // About half of the clip (150 KB), then three failed writes.
  ASSERT_EQ(setenv("VLX_FILEWRITER_DISK_FULL", "90000:3", 1), 0);
  const Road road = RunRoad(clipDir / "proxy.mp4", kClipFrames, {"--scene-detection"});
  unsetenv("VLX_FILEWRITER_DISK_FULL");
  const std::string& log = road.log;
  EXPECT_EQ(road.frameworkRc, 1) << log;
  EXPECT_NE(log.find("callback dirty"), std::string::npos) << log;
  EXPECT_NE(log.find("clip dirty: " + (clipDir / "proxy.mp4").string() + " is incomplete"), std::string::npos) << log;
  EXPECT_NE(log.find("pending 0 repeated 0 failed 0"), std::string::npos) << log;

  const fs::path proxy = clipDir / "proxy.mp4";
  int probeRc = -1;
  const std::string streams = ProbeStreams(proxy, root / "ffprobe.out", &probeRc);
  ASSERT_EQ(probeRc, 0) << streams;
  const std::string probed = ReadFile(root / "ffprobe.out");
  EXPECT_EQ(probed.find("rror"), std::string::npos) << probed;
  const int read = VideoFramesRead(streams);
  EXPECT_GT(read, 0) << streams;
  EXPECT_LT(read, kClipFrames) << streams << fs::file_size(proxy) << " bytes";
  EXPECT_EQ(read % 30, 0) << streams;  // whole fragments only
  ExpectIndexMatchesFragments(proxy, clipDir / "proxy_mp4.idx");
  std::string decoded;
  EXPECT_EQ(RunCommand("ffmpeg -v error -xerror -i '" + proxy.string() + "' -f null -", root / "ffmpeg.out", &decoded),
            0);
  EXPECT_EQ(decoded, "");

  // Every thumbnail left in the folder is whole, and every scene reported has its own.
  for (const auto& entry : fs::directory_iterator(clipDir)) {
    if (entry.path().extension() != ".jpg") continue;
    const std::string jpeg = ReadFile(entry.path());
    ASSERT_GT(jpeg.size(), 4u) << entry.path();
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << entry.path();
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << entry.path();
  }
  for (const SceneCallback& scene : SceneCallbacks(log)) {
    EXPECT_TRUE(fs::exists(clipDir / ("scenechange_" + std::to_string(scene.frame) + ".jpg"))) << scene.frame;
  }
  // The storyboard is whole and names only scenes the file holds.
  const std::string board = ReadFile(clipDir / "Clip001.xml");
  std::string text;  // UTF-16LE, ASCII only
  for (size_t i = 0; i + 1 < board.size(); i += 2) text += board[i];
  EXPECT_NE(text.find("</STORYBOARD>"), std::string::npos) << text;
  const std::regex element(R"re(<STORYBOARD_ELEMENT INDEX="(\d+)")re");
  int named = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), element), end; it != end; ++it, ++named) {
    EXPECT_LT(std::stoi((*it)[1]), read) << text;
  }
  EXPECT_GT(named, 0) << text;
}

// Three clips back to back through one framework process: every clip gets
// a plug-in of its own, and its folder holds its own recording whole, its own
// thumbnails and storyboard, with the callbacks between its start and end.
TEST(FileRoad, ClipsRecordedBackToBackKeepToTheirOwnFolders) {
  RegisterFilters();
  constexpr int kClips = 3, kClipFrames = 45;
  const fs::path root = vlxtest::MachineDir();
  const fs::path first = root / "clips" / "Clip001";
  const Road road = RunRoad(first / "proxy.mp4", kClipFrames, {"--scene-detection", "--clips", "3"},
                            {"29.97", std::to_string(kClips), (root / "framework.out").string()});
  const std::string& log = road.log;
  ASSERT_EQ(road.frameworkRc, 0) << log << MachineLogs(root);

  // The log, cut at each clip's start line.
  std::vector<std::string> sections;
  for (size_t at = log.find("clip /"); at != std::string::npos;) {
    const size_t next = log.find("clip /", at + 1);
    sections.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(sections.size(), static_cast<size_t>(kClips)) << log;
  for (int k = 0; k < kClips; ++k) {
    SCOPED_TRACE("clip " + std::to_string(k + 1));
    const std::string name = k == 0 ? "Clip001" : "Clip001_" + std::to_string(k + 1);
    const fs::path folder = first.parent_path() / name;
    const std::string& section = sections[static_cast<size_t>(k)];
    EXPECT_EQ(section.find("clip " + (folder / "proxy.mp4").string()), 0u) << section;
    EXPECT_NE(section.find("pending 0 repeated 0 failed 0"), std::string::npos) << section;
    EXPECT_NE(section.find("clip done ok"), std::string::npos) << section;
    EXPECT_EQ(section.find("callback dirty"), std::string::npos) << section;

    int probeRc = -1;
    const std::string streams = ProbeStreams(folder / "proxy.mp4", root / "ffprobe.out", &probeRc);
    ASSERT_EQ(probeRc, 0) << streams;
    EXPECT_EQ(VideoFramesRead(streams), kClipFrames) << streams;
    EXPECT_NE(streams.find("codec_name=aac|codec_type=audio"), std::string::npos) << streams;

    // Each recording starts with a scene: its first frame, with the timecode
    // the live side gave that frame (one frame outside any recording lies
    // between two clips). Every scene of the clip is in its own folder.
    std::vector<std::pair<int, std::string>> scenes;
    const std::regex sceneLine(R"(callback scene (\d+) (\d\d:\d\d:\d\d:\d\d))");
    for (std::sregex_iterator it(section.begin(), section.end(), sceneLine), end; it != end; ++it) {
      scenes.emplace_back(std::stoi((*it)[1]), (*it)[2].str());
    }
    ASSERT_GE(scenes.size(), 1u) << section;
    EXPECT_EQ(scenes[0].first, 0);
    EXPECT_EQ(scenes[0].second,
              vlx::text::ToUtf8(vlx::timecode::ToText(demo::TimecodeOfFrame(k * (kClipFrames + 1), 30))));
    std::set<std::string> expected = {"proxy.mp4", "proxy_mp4.idx", name + ".xml"};
    for (const auto& scene : scenes) expected.insert("scenechange_" + std::to_string(scene.first) + ".jpg");
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
    const std::string storyboard = ReadFile(folder / (name + ".xml"));
    const std::u16string end = u"</STORYBOARD>";
    EXPECT_NE(storyboard.find(std::string(reinterpret_cast<const char*>(end.data()), end.size() * 2)),
              std::string::npos);
  }
}

// The first frame's rate sets the whole file's timing: at 29.97 and at 25 the
// video fragments hold a second's frames, the audio is 48 kHz, and each
// fragment's audio starts and lasts as its video does, within one AAC frame.
// In the third fragment the framework leaves out the audio of 35 fields: the
// AAC encoder accounts for them as 35 fields of the first frame's rate (whole
// access units of it as a hole in the audio's time line), so the audio after
// the gap still ends with the video; at the other rate's arithmetic it would
// end more than five AAC frames off.
struct RateCase {
  const char* name;
  const char* rate;  // the framework's rate code
  const char* lines;
  const char* liveRate;
  int framesPerFragment;
  uint32_t videoTimescale;
};

class FileRoadRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(FileRoadRate, AudioAndVideoOfEveryFragmentKeepTheFirstFramesRateAcrossAnAudioGap) {
  const RateCase& c = GetParam();
  RegisterFilters();
  const int frames = 3 * c.framesPerFragment + c.framesPerFragment / 2;
  const std::string gap = std::to_string(4 * c.framesPerFragment + 5) + ":35";
  const fs::path root = vlxtest::MachineDir();
  const fs::path clipDir = root / "clips" / "Clip001";
  const Road road =
      RunRoad(clipDir / "proxy.mp4", frames, {"--rate", c.rate, "--lines", c.lines, "--audio-gap", gap},
              {c.liveRate});
  ASSERT_EQ(road.frameworkRc, 0) << road.log << MachineLogs(root);
  EXPECT_EQ(road.log.find("callback dirty"), std::string::npos) << road.log;

  const fs::path proxy = clipDir / "proxy.mp4";
  int probeRc = -1;
  const std::string streams = ProbeStreams(proxy, root / "ffprobe.out", &probeRc);
  ASSERT_EQ(probeRc, 0) << streams;
  EXPECT_EQ(VideoFramesRead(streams), frames) << streams;

  const std::string text = ReadFile(proxy);
  const proxyfrag::Bytes bytes(text.begin(), text.end());
  std::vector<proxyfrag::Track> tracks;
  std::vector<std::vector<proxyfrag::Run>> fragments;
  for (const boxbytes::BoxRef& box : boxbytes::Children(bytes, 0, bytes.size())) {
    const proxyfrag::Bytes whole(bytes.begin() + static_cast<long>(box.pos), bytes.begin() + static_cast<long>(box.End()));
    if (box.type == "moov") tracks = proxyfrag::ReadTracks(whole);
    if (box.type == "moof") fragments.push_back(proxyfrag::ReadRuns(whole, tracks));
  }
  const proxyfrag::Track* video = proxyfrag::FindTrack(tracks, "vide");
  const proxyfrag::Track* audio = proxyfrag::FindTrack(tracks, "soun");
  ASSERT_TRUE(video != nullptr && audio != nullptr);
  EXPECT_EQ(video->timescale, c.videoTimescale);
  EXPECT_EQ(audio->timescale, 48000u);
  ASSERT_EQ(fragments.size(), 4u);
  const double aacFrame = 1024.0 / 48000.0;
  uint32_t videoFrames = 0;
  double videoEnd = 0, audioEnd = 0;
  for (size_t i = 0; i < fragments.size(); ++i) {
    SCOPED_TRACE("fragment " + std::to_string(i + 1));
    const proxyfrag::Run* v = proxyfrag::FindRun(fragments[i], video->id);
    const proxyfrag::Run* a = proxyfrag::FindRun(fragments[i], audio->id);
    ASSERT_TRUE(v != nullptr && a != nullptr);
    videoFrames += v->samples;
    const double videoStart = static_cast<double>(v->baseTime) / video->timescale;
    const double audioStart = static_cast<double>(a->baseTime) / audio->timescale;
    videoEnd = videoStart + static_cast<double>(v->duration) / video->timescale;
    audioEnd = audioStart + static_cast<double>(a->duration) / audio->timescale;
    EXPECT_NEAR(videoStart, static_cast<double>(i * c.framesPerFragment) * 100.0 / video->timescale, 1e-9);
    EXPECT_NEAR(audioStart, videoStart, aacFrame);
    if (i + 1 < fragments.size()) {
      EXPECT_EQ(v->samples, static_cast<uint32_t>(c.framesPerFragment));
    }
    if (i < 2) {  // before the gap
      EXPECT_NEAR(audioEnd - audioStart, videoEnd - videoStart, aacFrame);
    }
  }
  EXPECT_EQ(videoFrames, static_cast<uint32_t>(frames));
  // The audio of the last frame is in the file: played from the edit list
  // (which skips the encoder's lead), the sound ends with the pictures.
  const double lead = vlx::aac::kFirstInputSampleDelay / 48000.0;
  EXPECT_NEAR(audioEnd - lead, videoEnd, aacFrame);
}

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Rates, FileRoadRate,
                         ::testing::Values(RateCase{"NTSC2997", "5", "1", "29.97", 30, 2997},
                                           RateCase{"PAL25", "6", "2", "25", 25, 2500}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

}  // namespace
