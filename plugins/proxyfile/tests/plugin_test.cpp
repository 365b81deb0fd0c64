// The plug-in object in a real graph: the compressed video source reading a
// proxy frame ring written here, the audio source, the AAC encoder, the
// storyboard generator and the file writers, with a muxer stand-in that
// lists what it receives in the proxy file (see MuxerStandIn.h).
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "MuxerStandIn.h"
#include "ProxyFilePlugin.h"
#include "proxyring/ProxyRingWriter.h"
#include "vlx/ProxyRing.h"
#include "vlx/SmpteTimecode.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "vlxtest/registry.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kVideoType = 3;
constexpr int kAudioType = 10;
constexpr int kTimecodeType = 7;

// What the framework's callbacks saw.
struct Callbacks {
  std::mutex mutex;
  std::condition_variable changed;
  int dirty = 0;
  std::vector<std::pair<uint32_t, std::wstring>> scenes;
  std::vector<std::wstring> extents;
  std::function<void()> onScene;  // run on the event thread after recording

  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
  static void Dirty(void* self) {
    auto* c = static_cast<Callbacks*>(self);
    std::lock_guard<std::mutex> guard(c->mutex);
    ++c->dirty;
    c->changed.notify_all();
  }
  static void Scene(void* self, uint32_t frame, const SmpteTimecode* tc) {
    auto* c = static_cast<Callbacks*>(self);
    {
      std::lock_guard<std::mutex> guard(c->mutex);
      c->scenes.emplace_back(frame, tc != nullptr ? vlx::timecode::ToText(*tc) : L"");
      c->changed.notify_all();
    }
    if (c->onScene) c->onScene();
  }
  static void Extent(void* self, wchar_t* name) {
    auto* c = static_cast<Callbacks*>(self);
    std::lock_guard<std::mutex> guard(c->mutex);
    c->extents.emplace_back(name);
    c->changed.notify_all();
  }
};

// One frame request with its completion count.
struct Request {
  FrameRequest request{};
  HRESULT result = static_cast<HRESULT>(0x8000000A);  // E_PENDING until completed
  std::atomic<int> completions{0};
  AudioPacketDesc audio{};
  std::vector<BYTE> pcm;
  FrameStageTable stages{};

  static void Complete(FrameRequest* r) {
    reinterpret_cast<Request*>(reinterpret_cast<char*>(r) - offsetof(Request, request))->completions++;
  }
  Request(int type, int index, uint32_t field, int rate = 5) {
    std::memset(request.timecode, 0xFF, sizeof request.timecode);  // no timecode of its own
    request.result = &result;
    request.type = type;
    request.index = index;
    request.field = field;
    request.rate = rate;
    request.callback = &Complete;
    request.stages = &stages;
    if (vlx::fw::IsAudioEsType(type)) {
      pcm.assign(1600, 0);
      for (size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = static_cast<BYTE>((i / 2 + field * 800) % 64);
      audio.data = pcm.data();
      audio.bytes = static_cast<uint32_t>(pcm.size());
      request.audio = &audio;
    }
  }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* lib : {VLX_COMLIB_VLX_FILEWRITER, VLX_COMLIB_VLX_TEST_MUXER_STANDIN, VLX_COMLIB_TINDREL,
                            VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT, VLX_COMLIB_PLIXO,
                            VLX_COMLIB_VLX_TIMECODESOURCE}) {
      ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    clipDir = fs::path(vlxtest::MachineDir()) / "clips" / "Clip001";
    fs::create_directories(clipDir);
    proxyPath = clipDir / "proxy.mp4";
  }
  void TearDown() override {
    if (plugin != nullptr) delete plugin;  // a test that did not close every stream
    CheckCompletions();
    CoUninitialize();
  }

  static void SetStandIn(const wchar_t* name, DWORD value) {
    ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, kMuxerStandInKey, name, value), ERROR_SUCCESS);
  }

  void Create(const fs::path& path) {
    plugin = new CProxyFilePlugin(8, 0, nullptr);
    ASSERT_EQ(plugin->Initialize(vlx::text::FromUtf8(path.string()).c_str(), 0, nullptr, 0), S_OK);
  }
  ProxyContext Context(bool sceneDetection, const wchar_t* version = L"1.0") {
    ProxyContext c{};
    c.channel = 0;
    c.sceneDetection = sceneDetection ? 1 : 0;
    vlx::fw::SetFieldText(c.profile, L"Default");
    vlx::fw::SetFieldText(c.softwareVersion, version);
    vlx::fw::SetFieldText(c.fileServer, L"fs01");
    c.dirtyCallback = &Callbacks::Dirty;
    c.dirtyContext = &calls;
    c.sceneChangeCallback = &Callbacks::Scene;
    c.sceneChangeContext = &calls;
    c.freeExtentCallback = &Callbacks::Extent;
    c.freeExtentContext = &calls;
    return c;
  }
  void SetContext(bool sceneDetection, const wchar_t* version = L"1.0") {
    const ProxyContext c = Context(sceneDetection, version);
    ASSERT_EQ(plugin->SetContext(L"Encoder 1", &c, sizeof c), S_OK);
  }
  HRESULT CreateStream(int type, int index, int lines = 1) {
    EsInfo info{};
    info.type = type;
    info.rate = 5;
    info.lines = lines;
    info.scan = 2;
    return plugin->CreateElementaryStream(&info, index, nullptr);
  }
  // Writes one request, expecting it completed exactly once with `outcome`:
  // at once, or (sound and timecode waiting for their pictures) by the time
  // CheckCompletions looks, after the flushes.
  HRESULT Write(int type, int index, uint32_t field, HRESULT outcome = S_OK) {
    auto r = std::make_unique<Request>(type, index, field);
    const HRESULT hr = plugin->WriteFrameAsync(&r->request);
    written.push_back({std::move(r), outcome});
    if (written.back().request->completions.load() != 0) Check(written.back(), 0ms);
    return hr;
  }
  struct Written {
    std::unique_ptr<Request> request;
    HRESULT outcome;
    bool checked = false;
  };
  void Check(Written& w, std::chrono::milliseconds limit) {
    if (w.checked) return;
    w.checked = true;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (w.request->completions.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    const FrameRequest& f = w.request->request;
    EXPECT_EQ(w.request->completions.load(), 1) << "type " << f.type << " field " << f.field;
    EXPECT_EQ(w.request->result, w.outcome) << "type " << f.type << " field " << f.field;
  }
  void CheckCompletions() {
    for (Written& w : written) Check(w, 10s);
  }
  int Close(int type, int index) {
    int remaining = -1;
    plugin->CloseElementaryStream(type, index, &remaining);
    if (remaining == 0) plugin = nullptr;  // it deleted itself
    return remaining;
  }
  bool WaitForFile(const fs::path& path, const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(path) && ReadFile(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  fs::path IndexPath() const { return clipDir / "proxy_mp4.idx"; }
  // Lines of the stand-in muxer's input `pin` in the proxy file.
  size_t InputLines(int pin) const {
    const std::string proxy = ReadFile(proxyPath);
    const std::string prefix = "in" + std::to_string(pin) + " ";
    size_t n = 0;
    std::istringstream lines(proxy);
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // Six fields of the stream of `type` (index 0) and of audio track 0, both
  // flushed; true once the stand-in muxer has written the index file's end.
  bool RecordSixFieldsWithAudio(int type) {
    for (uint32_t field = 0; field < 6; ++field) {
      EXPECT_EQ(Write(type, 0, field), S_OK);
      EXPECT_EQ(Write(kAudioType, 0, field), S_OK);
    }
    EXPECT_EQ(plugin->FlushBuffers(type, 0), S_OK);
    EXPECT_EQ(plugin->FlushBuffers(kAudioType, 0), S_OK);
    return WaitForFile(IndexPath(), "</ZqProxyMetadata>");
  }
  // Channel 1 stream 0's ring with three frames; the first and the third
  // with a thumbnail, at 10:00:00:00 and 10:00:00:02.
  static void FillRing(CProxyRingWriter* ring) {
    ASSERT_EQ(ring->Create(1, 0), S_OK);
    const std::vector<BYTE> config = {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5, 0x09};
    ASSERT_EQ(ring->WriteMp4HdrToSharedMemeory(config.data(), static_cast<DWORD>(config.size()), 3), S_OK);
    const SmpteTimecode tc1 = vlx::timecode::Make(10, 0, 0, 0, false);
    const SmpteTimecode tc3 = vlx::timecode::Make(10, 0, 0, 2, false);
    const std::vector<BYTE> jpeg(600, 0x11), picture(80, 0x55);
    ASSERT_EQ(ring->AppendFrame(picture.data(), 80, vlx::proxyring::kPictureI, jpeg.data(), 600, tc1.bytes), S_OK);
    ASSERT_EQ(ring->AppendFrame(picture.data(), 80, vlx::proxyring::kPictureP, nullptr, 0, tc1.bytes), S_OK);
    ASSERT_EQ(ring->AppendFrame(picture.data(), 80, vlx::proxyring::kPictureP, jpeg.data(), 600, tc3.bytes), S_OK);
  }

  fs::path clipDir;
  fs::path proxyPath;
  CProxyFilePlugin* plugin = nullptr;
  Callbacks calls;
  std::vector<Written> written;  // outlive the plug-in, which may complete them last
};

TEST_F(PluginTest, RecordsVideoAudioThumbnailsAndStoryboard) {
  CProxyRingWriter ring;
  FillRing(&ring);

  Create(proxyPath);
  SetContext(true, L"2.0 <beta> & \"rc\"");
  ASSERT_TRUE(plugin->HasStoryboardBranch());
  ASSERT_EQ(CreateStream(kVideoType, 0), S_OK);
  EXPECT_TRUE(FAILED(CreateStream(kVideoType, 1)));  // one video source per file
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  ASSERT_EQ(CreateStream(kAudioType, 1), S_OK);
  ASSERT_TRUE(plugin->HasStoryboardBranch());

  for (uint32_t field = 0; field < 6; ++field) {
    EXPECT_EQ(Write(kVideoType, 0, field), S_OK);  // odd fields come back at once
    EXPECT_EQ(Write(kAudioType, 0, field), S_OK);
    EXPECT_EQ(Write(kAudioType, 1, field), S_OK);
  }
  EXPECT_EQ(plugin->FlushBuffers(kVideoType, 0), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(kAudioType, 0), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(21, 0), S_OK);

  // The stand-in writes the metadata into the index file once every input ended.
  ASSERT_TRUE(WaitForFile(IndexPath(), "</ZqProxyMetadata>"));
  const std::string index = ReadFile(IndexPath());
  EXPECT_NE(index.find("<SwVersion>2.0 &lt;beta&gt; &amp; &quot;rc&quot;</SwVersion>"), std::string::npos) << index;
  EXPECT_NE(index.find("<Name>Clip001</Name><FileServer>fs01</FileServer><Profile>Default</Profile>"),
            std::string::npos);
  EXPECT_EQ(InputLines(0), 3u) << ReadFile(proxyPath);
  EXPECT_GE(InputLines(1), 1u) << ReadFile(proxyPath);

  ASSERT_TRUE(calls.WaitFor([](Callbacks& c) { return c.scenes.size() >= 2; }));
  EXPECT_EQ(calls.scenes[0], (std::pair<uint32_t, std::wstring>{0, L"10:00:00:00"}));
  EXPECT_EQ(calls.scenes[1], (std::pair<uint32_t, std::wstring>{2, L"10:00:00:02"}));
  // The storyboard is UTF-16 text.
  const std::u16string end = u"</STORYBOARD>";
  ASSERT_TRUE(WaitForFile(clipDir / "Clip001.xml",
                          std::string(reinterpret_cast<const char*>(end.data()), end.size() * 2)));
  EXPECT_EQ(ReadFile(clipDir / "scenechange_0.jpg"), std::string(600, '\x11'));
  EXPECT_EQ(ReadFile(clipDir / "scenechange_2.jpg"), std::string(600, '\x11'));

  EXPECT_EQ(Close(kVideoType, 0), 2);
  EXPECT_EQ(Close(kVideoType, 0), 2);  // closed twice: still alive
  EXPECT_EQ(Close(kAudioType, 1), 1);
  EXPECT_EQ(Close(kAudioType, 0), 0);
  EXPECT_EQ(calls.dirty, 0);
  ring.Close();
}

// The channel's pictures stop (its host, engine or client went): the ring
// holds three frames of the six asked for. The clip ends with its last
// picture: the sound and timecode of the frames after it are not recorded
// (their requests come back as such), and the proxy is dirty, once.
TEST_F(PluginTest, PicturesThatStopEndTheClipsSoundAndTimecodeWithThem) {
  CProxyRingWriter ring;
  FillRing(&ring);
  Create(proxyPath);
  SetContext(false);
  ASSERT_EQ(CreateStream(kVideoType, 0), S_OK);
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  ASSERT_EQ(CreateStream(kTimecodeType, 0), S_OK);
  for (uint32_t field = 0; field < 12; ++field) {
    const HRESULT after = field / 2 < 3 ? S_OK : E_ABORT;  // past the last picture: not recorded
    EXPECT_EQ(Write(kVideoType, 0, field), S_OK);
    EXPECT_EQ(Write(kAudioType, 0, field, after), S_OK);
    EXPECT_EQ(Write(kTimecodeType, 0, field, field % 2 == 1 ? S_OK : after), S_OK);
  }
  EXPECT_EQ(plugin->FlushBuffers(kVideoType, 0), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(kAudioType, 0), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(kTimecodeType, 0), S_OK);
  CheckCompletions();
  EXPECT_EQ(calls.dirty, 1);
  ASSERT_TRUE(WaitForFile(IndexPath(), "</ZqProxyMetadata>"));
  EXPECT_EQ(InputLines(0), 3u) << ReadFile(proxyPath);
  std::string said;
  for (const auto& entry : fs::directory_iterator(fs::path(vlxtest::MachineDir()) / "logs")) {
    said += ReadFile(entry.path());
  }
  EXPECT_NE(said.find("Pictures stopped after frame 3 of 6 (0.1 s into the clip)"), std::string::npos) << said;
  EXPECT_EQ(Close(kVideoType, 0), 2);
  EXPECT_EQ(Close(kTimecodeType, 0), 1);
  EXPECT_EQ(Close(kAudioType, 0), 0);
  EXPECT_EQ(calls.dirty, 1);
  ring.Close();
}

TEST_F(PluginTest, EventsRelayedOnceAndThoseOfTheStopStillArrive) {
  SetStandIn(L"DirtyAtEnd", 3);
  SetStandIn(L"SceneAtEnd", 1);
  SetStandIn(L"ExtentAtStop", 1);
  Create(proxyPath);
  SetContext(false);
  EXPECT_FALSE(plugin->HasStoryboardBranch());
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  for (uint32_t field = 0; field < 4; ++field) EXPECT_EQ(Write(kAudioType, 0, field), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(kAudioType, 0), S_OK);
  ASSERT_TRUE(calls.WaitFor([](Callbacks& c) { return c.dirty >= 1 && !c.scenes.empty(); }));
  EXPECT_EQ(calls.scenes[0], (std::pair<uint32_t, std::wstring>{42, L"01:02:03:04"}));
  EXPECT_TRUE(calls.extents.empty());
  EXPECT_EQ(Close(kAudioType, 0), 0);
  // The extent event raised while the graph stopped reached the framework.
  ASSERT_EQ(calls.extents.size(), 1u);
  EXPECT_EQ(calls.extents[0], vlx::text::FromUtf8(proxyPath.string()));
  EXPECT_EQ(calls.dirty, 1);
  EXPECT_FALSE(fs::exists(clipDir / "Clip001.xml"));
}

TEST_F(PluginTest, GraphThatFailsToRunReportsDirtyOnceAndRefusesLaterFrames) {
  SetStandIn(L"FailRun", 1);
  Create(proxyPath);
  SetContext(false);
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  EXPECT_EQ(Write(kAudioType, 0, 0, E_FAIL), E_FAIL);
  EXPECT_EQ(Write(kAudioType, 0, 1, CProxyFilePlugin::kFailedToRun), CProxyFilePlugin::kFailedToRun);
  EXPECT_EQ(calls.dirty, 1);
  EXPECT_EQ(plugin->State(), CProxyFilePlugin::kFailedToRun);
  EXPECT_EQ(Close(kAudioType, 0), 0);
  EXPECT_EQ(calls.dirty, 1);
}

TEST_F(PluginTest, CallbackThatClosesTheLastStreamDoesNotJoinItsOwnThread) {
  SetStandIn(L"SceneAtEnd", 1);
  Create(proxyPath);
  SetContext(false);
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  std::atomic<int> remainingSeen{-1};
  CProxyFilePlugin* target = plugin;
  calls.onScene = [&] {
    int remaining = -1;
    target->CloseElementaryStream(kAudioType, 0, &remaining);
    remainingSeen = remaining;
  };
  for (uint32_t field = 0; field < 4; ++field) EXPECT_EQ(Write(kAudioType, 0, field), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(kAudioType, 0), S_OK);
  plugin = nullptr;  // the event thread owns its end now
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (remainingSeen.load() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(remainingSeen.load(), 0);
  // The object deletes itself once the callback has returned; give it the moment.
  std::this_thread::sleep_for(200ms);
}

TEST_F(PluginTest, RefusesCallsOutOfOrderAndTracksOpenStreams) {
  Create(proxyPath);
  EXPECT_TRUE(FAILED(CreateStream(kAudioType, 0)));  // before the context
  ProxyContext c = Context(false);
  EXPECT_EQ(plugin->SetContext(L"Enc", &c, sizeof c - 1), E_INVALIDARG);
  EXPECT_EQ(plugin->SetContext(L"Enc", nullptr, sizeof c), E_INVALIDARG);
  EXPECT_EQ(plugin->SetContext(L"Enc", &c, sizeof c), S_OK);
  EXPECT_EQ(plugin->SetContext(L"Enc", &c, sizeof c), E_UNEXPECTED);
  EXPECT_TRUE(FAILED(plugin->CreateElementaryStream(nullptr, 0, nullptr)));
  EXPECT_EQ(plugin->WriteFrameAsync(nullptr), E_POINTER);
  EXPECT_EQ(plugin->CloseElementaryStream(kAudioType, 0, nullptr), E_POINTER);
  const wchar_t* clip = nullptr;
  EXPECT_EQ(plugin->GetClipName(nullptr), E_INVALIDARG);
  EXPECT_EQ(plugin->GetClipName(&clip), S_OK);
  EXPECT_STREQ(clip, L"Clip001");

  // A second field of video completes at once, even without a video stream;
  // a type of no class is refused and still completed.
  EXPECT_EQ(Write(kVideoType, 0, 7, S_OK), S_OK);
  EXPECT_EQ(Write(21, 0, 0, E_UNEXPECTED), E_UNEXPECTED);
  EXPECT_EQ(Write(kAudioType, 0, 0, E_UNEXPECTED), E_UNEXPECTED);  // no audio stream yet

  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  ASSERT_EQ(CreateStream(kAudioType, 1), S_OK);
  EXPECT_TRUE(FAILED(CreateStream(kAudioType, 1)));  // already open
  EXPECT_EQ(Close(21, 0), 2);
  EXPECT_EQ(Close(kVideoType, 0), 2);
  EXPECT_EQ(Close(kAudioType, 0), 1);
  EXPECT_EQ(Close(kAudioType, 0), 1);  // a second close of the same stream changes nothing
  EXPECT_EQ(Close(kAudioType, 1), 0);
}

TEST_F(PluginTest, UnusableClipNameDropsOnlyTheStoryboardBranch) {
  const fs::path odd = clipDir / ".." / "proxy.mp4";  // clip name ".."
  Create(odd);
  SetContext(true);
  EXPECT_FALSE(plugin->HasStoryboardBranch());
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  for (uint32_t field = 0; field < 4; ++field) EXPECT_EQ(Write(kAudioType, 0, field), S_OK);
  EXPECT_EQ(plugin->FlushBuffers(kAudioType, 0), S_OK);
  EXPECT_TRUE(WaitForFile(clipDir.parent_path() / "proxy_mp4.idx", "</ZqProxyMetadata>"));
  EXPECT_NE(ReadFile(clipDir.parent_path() / "proxy.mp4").find("in0 "), std::string::npos);
  EXPECT_EQ(Close(kAudioType, 0), 0);
}

TEST_F(PluginTest, TooLongPathIsRefusedWithoutWritingAnything) {
  const fs::path longPath = clipDir / (std::string(260, 'a') + ".mp4");
  plugin = new CProxyFilePlugin(0, 0, nullptr);
  EXPECT_TRUE(FAILED(plugin->Initialize(vlx::text::FromUtf8(longPath.string()).c_str(), 0, nullptr, 0)));
  delete plugin;
  plugin = nullptr;
  EXPECT_TRUE(fs::is_empty(clipDir));
}

TEST_F(PluginTest, ThumbnailPinThatCannotConnectDropsOnlyTheStoryboardBranch) {
  // The storyboard generator's class now served by a stand-in that takes no thumbnails.
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_TEST_MUXER_STANDIN), S_OK);
  CProxyRingWriter ring;
  FillRing(&ring);
  Create(proxyPath);
  SetContext(true);
  ASSERT_TRUE(plugin->HasStoryboardBranch());
  ASSERT_EQ(CreateStream(kVideoType, 0), S_OK);
  EXPECT_FALSE(plugin->HasStoryboardBranch());
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  ASSERT_TRUE(RecordSixFieldsWithAudio(kVideoType));
  EXPECT_EQ(InputLines(0), 3u) << ReadFile(proxyPath);  // every frame, thumbnails or not
  EXPECT_GE(InputLines(1), 1u) << ReadFile(proxyPath);
  EXPECT_EQ(Close(kVideoType, 0), 1);
  EXPECT_EQ(Close(kAudioType, 0), 0);
  EXPECT_EQ(calls.dirty, 0);
  EXPECT_TRUE(calls.scenes.empty());
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(clipDir)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"proxy.mp4", "proxy_mp4.idx"}));
  ring.Close();
}

TEST_F(PluginTest, SecondTimecodeStreamIsRefusedWhileTheFirstRecords) {
  Create(proxyPath);
  SetContext(false);
  ASSERT_EQ(CreateStream(kTimecodeType, 0), S_OK);
  EXPECT_TRUE(FAILED(CreateStream(kTimecodeType, 1)));  // the log's chain id, the log says E_UNEXPECTED
  std::string refusal;
  for (const auto& entry : fs::directory_iterator(fs::path(vlxtest::MachineDir()) / "logs")) {
    std::istringstream lines(ReadFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("already has a timecode stream") != std::string::npos) refusal = line;
    }
  }
  EXPECT_NE(refusal.find("code=0x8000FFFF"), std::string::npos) << refusal;
  ASSERT_EQ(CreateStream(kAudioType, 0), S_OK);
  ASSERT_TRUE(RecordSixFieldsWithAudio(kTimecodeType));
  EXPECT_EQ(InputLines(0), 3u) << ReadFile(proxyPath);  // one timecode a frame
  EXPECT_EQ(Close(kTimecodeType, 1), 2);                 // never opened
  EXPECT_EQ(Close(kTimecodeType, 0), 1);
  EXPECT_EQ(Close(kAudioType, 0), 0);
  EXPECT_EQ(calls.dirty, 0);
}

}  // namespace
