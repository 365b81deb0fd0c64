// The uncompressed audio source in real graphs: the filter is created by class
// id from its registered library, its track pins connected to recording sinks,
// and fed packets as the channel host (configSource, setData) and the proxy
// file plug-in (CreateElementaryStream, WriteFrame) feed it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingSink.h"
#include "SourceTestSupport.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/IVlxFrameInjector.h"
#include "vlxtest/com.h"
#include "win/dshow/streams.h"
#include "win/kernel.h"

namespace {

using namespace sourcetest;

constexpr int kMaxPacket = 11520;

std::vector<BYTE> Packet(unsigned int index, size_t length, int track = 0) {
  std::vector<BYTE> d(length);
  for (size_t k = 0; k < length; ++k) d[k] = static_cast<BYTE>((index * 13 + k * 5 + track * 101 + 3) & 0xFF);
  return d;
}

// The WAVEFORMATEX the pins must offer, written field by field.
std::vector<BYTE> ExpectedWave(int bits) {
  WAVEFORMATEX w;
  std::memset(&w, 0, sizeof(w));
  w.wFormatTag = 1;
  w.nChannels = 1;
  w.nSamplesPerSec = 48000;
  w.nAvgBytesPerSec = static_cast<DWORD>(bits * 48000 / 8);
  w.nBlockAlign = static_cast<WORD>(bits / 8);
  w.wBitsPerSample = static_cast<WORD>(bits);
  w.cbSize = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(&w);
  return std::vector<BYTE>(p, p + sizeof(w));
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// A frame request of the media framework, with its completion recorded.
struct Request {
  FrameRequest request{};
  AudioPacketDesc audio{};
  HRESULT result = 0x7777;
  std::vector<BYTE> data;
  int completions = 0;
  HRESULT resultAtCompletion = 0x7777;

  // Requests alive now, to find the record of a completed request.
  static std::map<FrameRequest*, Request*>& Live() {
    static std::map<FrameRequest*, Request*> live;
    return live;
  }
  static std::mutex& LiveLock() {
    static std::mutex m;
    return m;
  }
  static void Completed(FrameRequest* r) {
    std::lock_guard<std::mutex> guard(LiveLock());
    auto it = Live().find(r);
    ASSERT_NE(it, Live().end());
    ++it->second->completions;
    it->second->resultAtCompletion = *r->result;
  }

  Request(int type, int index, uint32_t field, std::vector<BYTE> bytes, bool withCallback = true)
      : data(std::move(bytes)) {
    request.result = &result;
    request.type = type;
    request.index = index;
    request.field = field;
    request.callback = withCallback ? &Completed : nullptr;
    request.audio = &audio;
    audio.data = data.empty() ? nullptr : data.data();
    audio.bytes = static_cast<uint32_t>(data.size());
    std::lock_guard<std::mutex> guard(LiveLock());
    Live()[&request] = this;
  }
  ~Request() {
    std::lock_guard<std::mutex> guard(LiveLock());
    Live().erase(&request);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

class OspraneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_OSPRANE), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    graph_.Create(CLSID_Osprane, L"Uncompressed Audio Source");
    ASSERT_TRUE(graph_.filter);
    config_ = Query<IOspraneConfig>(graph_.filter, IID_IOspraneConfig);
    injector_ = Query<IVlxFrameInjector>(graph_.filter, IID_IVlxFrameInjector);
    ASSERT_TRUE(config_ && injector_);
  }
  void TearDown() override {
    for (CRecordingSink* s : sinks_) s->SetGate(true);
    graph_.Dismantle();
    config_.Reset();
    injector_.Reset();
    for (CRecordingSink* s : sinks_) s->Release();
    sinks_.clear();
    CoUninitialize();
  }

  Ptr<IPin> FindPin(const wchar_t* name) {
    Ptr<IPin> pin;
    EXPECT_EQ(graph_.filter->FindPin(name, &pin), S_OK);
    return pin;
  }

  // Connects a pin to a new sink (with the type when given).
  CRecordingSink* Connect(IPin* pin, const AM_MEDIA_TYPE* type = nullptr) {
    CRecordingSink* sink = CRecordingSink::Create();
    sinks_.push_back(sink);
    EXPECT_EQ(graph_.builder->AddFilter(sink, (L"Sink" + std::to_wstring(sinks_.size())).c_str()), S_OK);
    EXPECT_EQ(graph_.builder->ConnectDirect(pin, sink->InputPin(), type), S_OK);
    return sink;
  }

  // The host's graph: two tracks of 16 bits, each to its own sink, running.
  void BuildHostGraph() {
    ASSERT_EQ(config_->configSource(3, 1, 16, 2), S_OK);
    ASSERT_EQ(GetPinCount(), 2);
    Connect(FindPin(L"Out0"));
    Connect(FindPin(L"Out1"));
    ASSERT_EQ(graph_.control->Run(), S_OK);
  }

  // The plug-in's way: one track per audio stream, connected with the type
  // the filter hands out.
  bool AddStream(int esType, int esIndex, CRecordingSink** sink = nullptr) {
    EsInfo info{};
    info.type = esType;
    IPin* pin = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(injector_->CreateElementaryStream(&info, esIndex, &pin, &type), S_OK);
    if (pin == nullptr || type == nullptr) return false;
    CRecordingSink* s = Connect(pin, type);
    if (sink != nullptr) *sink = s;
    DeleteMediaType(type);
    pin->Release();
    return true;
  }

  int GetPinCount() {
    Ptr<IEnumPins> pins;
    EXPECT_EQ(graph_.filter->EnumPins(&pins), S_OK);
    int n = 0;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      ++n;
      pin->Release();
    }
    return n;
  }

  HRESULT Data(int track, unsigned int index, size_t length = 3840) {
    const std::vector<BYTE> d = Packet(index, length, track);
    return config_->setData(track, d.data(), static_cast<int>(length), index, nullptr);
  }

  Graph graph_;
  Ptr<IOspraneConfig> config_;
  Ptr<IVlxFrameInjector> injector_;
  std::vector<CRecordingSink*> sinks_;
  Log log_;
};

TEST_F(OspraneTest, RegistersAsAudioSourceWithoutPinsUntilTracksAreMade) {
  bool listed = false;
  for (const auto& f : vlx::com::ListRegisteredFilters()) {
    if (f.clsid != CLSID_Osprane) continue;
    listed = true;
    EXPECT_EQ(f.name, L"Marquent Uncompressed Audio Source Filter");
    EXPECT_EQ(f.merit, 0x200000u);
    ASSERT_EQ(f.pins.size(), 1u);
    EXPECT_EQ(f.pins[0].name, L"Audio Output");
    EXPECT_TRUE(f.pins[0].output);
    EXPECT_TRUE(f.pins[0].zero);
    EXPECT_FALSE(f.pins[0].many);
    ASSERT_EQ(f.pins[0].mediaTypes.size(), 1u);
    EXPECT_EQ(f.pins[0].mediaTypes[0].first, MEDIATYPE_Audio);
    EXPECT_EQ(f.pins[0].mediaTypes[0].second, MEDIASUBTYPE_PCM);
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(GetPinCount(), 0);
  EXPECT_EQ(injector_->CloseElementaryStream(10, 0), S_OK);
}

TEST_F(OspraneTest, HostTracksDeliverPacketsWithIndicesAndDurations) {
  BuildHostGraph();
  for (CRecordingSink* s : sinks_) {
    const CMediaType type = s->ConnectionType();
    EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
    EXPECT_FALSE(type.bFixedSizeSamples);
    EXPECT_EQ(type.lSampleSize, 5760u);
    EXPECT_EQ(std::vector<BYTE>(type.pbFormat, type.pbFormat + type.cbFormat), ExpectedWave(16));
    const ALLOCATOR_PROPERTIES props = s->Allocator();
    EXPECT_EQ(props.cBuffers, 60);
    EXPECT_EQ(props.cbBuffer, kMaxPacket);
    EXPECT_EQ(props.cbPrefix, 0);
  }
  // Packets of 1602 and 1601 samples, as a 29.97-Hz frame delivers them.
  const size_t lengths[] = {3204, 3202, 3204};
  for (unsigned int i = 0; i < 3; ++i) {
    ASSERT_EQ(Data(0, 100 + i, lengths[i]), S_OK);
    ASSERT_EQ(Data(1, 100 + i, lengths[i]), S_OK);
  }
  for (int track = 0; track < 2; ++track) {
    CRecordingSink* sink = sinks_[track];
    ASSERT_TRUE(sink->WaitForCount(3));
    const auto s = sink->Samples();
    REFERENCE_TIME t = 0;
    for (unsigned int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s[i].mediaStart, 100 + i);
      EXPECT_EQ(s[i].mediaStop, 101 + i);
      EXPECT_EQ(s[i].data, Packet(100 + i, lengths[i], track));
      const REFERENCE_TIME duration = 10000000LL * static_cast<LONGLONG>(lengths[i] / 2) / 48000;
      EXPECT_EQ(s[i].start, t);
      EXPECT_EQ(s[i].stop, t + duration);
      t += duration;
    }
    ASSERT_TRUE(s[0].hasType);
    EXPECT_EQ(s[0].format, ExpectedWave(16));
    EXPECT_FALSE(s[1].hasType);
  }
  EXPECT_EQ(sinks_[0]->Samples()[0].stop, 333750);  // 1602 samples
}

TEST_F(OspraneTest, DepthChangeReachesTheNextPacketOfBothHostTracks) {
  BuildHostGraph();
  ASSERT_EQ(Data(0, 1), S_OK);
  ASSERT_EQ(Data(1, 1), S_OK);
  ASSERT_EQ(config_->configSource(3, 1, 24, 0), S_OK);
  EXPECT_EQ(GetPinCount(), 2);
  ASSERT_EQ(Data(0, 2, 5760), S_OK);
  ASSERT_EQ(Data(1, 2, 5760), S_OK);
  ASSERT_EQ(Data(0, 3, 5760), S_OK);
  ASSERT_EQ(Data(1, 3, 5760), S_OK);
  for (CRecordingSink* sink : sinks_) {
    ASSERT_TRUE(sink->WaitForCount(3));
    const auto s = sink->Samples();
    EXPECT_EQ(s[0].stop - s[0].start, 400000);  // 1920 samples of 2 bytes
    ASSERT_TRUE(s[1].hasType);
    EXPECT_EQ(s[1].format, ExpectedWave(24));
    EXPECT_EQ(s[1].stop - s[1].start, 400000);  // 1920 samples of 3 bytes
    EXPECT_EQ(s[1].start, 400000);
    EXPECT_FALSE(s[2].hasType);
    EXPECT_EQ(s[2].stop - s[2].start, 400000);
  }
}

TEST_F(OspraneTest, NewDepthTravelsWithTheFirstPacketOfThatDepth) {
  BuildHostGraph();
  // Hold up track 0's thread so that packets of both depths are queued when
  // the depth changes.
  sinks_[0]->SetGate(false);
  ASSERT_EQ(Data(0, 1), S_OK);
  ASSERT_EQ(Data(0, 2), S_OK);
  ASSERT_EQ(config_->configSource(3, 1, 24, 0), S_OK);
  ASSERT_EQ(Data(0, 3, 5760), S_OK);
  ASSERT_EQ(Data(0, 4, 5760), S_OK);
  sinks_[0]->SetGate(true);
  ASSERT_TRUE(sinks_[0]->WaitForCount(4));
  const auto s = sinks_[0]->Samples();
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s[i].stop - s[i].start, 400000) << i;
  ASSERT_TRUE(s[0].hasType);
  EXPECT_EQ(s[0].format, ExpectedWave(16));
  EXPECT_FALSE(s[1].hasType);
  ASSERT_TRUE(s[2].hasType);
  EXPECT_EQ(s[2].format, ExpectedWave(24));
  EXPECT_FALSE(s[3].hasType);
}

TEST_F(OspraneTest, TrackCountIsBoundedByEight) {
  EXPECT_EQ(config_->configSource(3, 1, 16, 9), E_FAIL);
  EXPECT_EQ(log_.Count(L"C3 S1: Audio Track Count 9 is bigger than MAX_TRACK_COUNT", kLevelError), 1u);
  EXPECT_EQ(GetPinCount(), 0);
  EXPECT_EQ(config_->configSource(3, 1, 16, -1), E_INVALIDARG);
  EXPECT_EQ(config_->configSource(3, 1, 12, 2), E_INVALIDARG);
  EXPECT_EQ(GetPinCount(), 0);
  ASSERT_EQ(config_->configSource(3, 1, 16, 2), S_OK);
  EXPECT_EQ(config_->configSource(3, 1, 16, 7), E_FAIL);
  EXPECT_EQ(GetPinCount(), 2);
  // The framework's streams add tracks up to eight.
  for (int i = 0; i < 6; ++i) {
    EsInfo info{};
    info.type = 10;
    IPin* pin = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(injector_->CreateElementaryStream(&info, 10 + i, &pin, &type), S_OK);
    PIN_INFO pi{};
    ASSERT_EQ(pin->QueryPinInfo(&pi), S_OK);
    EXPECT_EQ(std::wstring(pi.achName), L"Out" + std::to_wstring(2 + i));
    if (pi.pFilter) pi.pFilter->Release();
    pin->Release();
    DeleteMediaType(type);
  }
  EXPECT_EQ(GetPinCount(), 8);
  EsInfo info{};
  info.type = 10;
  IPin* pin = nullptr;
  AM_MEDIA_TYPE* type = nullptr;
  log_.Forget();
  EXPECT_EQ(injector_->CreateElementaryStream(&info, 20, &pin, &type), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(log_.Count(L"C3 S1: Audio Track Count 9 is bigger than MAX_TRACK_COUNT", kLevelError), 1u);
  EXPECT_EQ(GetPinCount(), 8);
  EXPECT_EQ(injector_->CreateElementaryStream(nullptr, 20, &pin, &type), E_POINTER);
}

// Requests of the framework: the index comes from the field number (by
// packet size), the duration from the byte count and the stream's depth.
struct WriteCase {
  const char* name;
  int esType;
  size_t bytes;
  uint32_t field;
  LONGLONG audioIndex;
  REFERENCE_TIME duration;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class OspraneWriteFrameTest : public OspraneTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(OspraneWriteFrameTest, IndexFromFieldAndDurationFromBytes) {
  const WriteCase& c = GetParam();
  ASSERT_EQ(config_->setChannelStream(2, 0), S_OK);
  CRecordingSink* sink = nullptr;
  ASSERT_TRUE(AddStream(c.esType, 5, &sink));
  const int bits = c.esType == 9 ? 24 : 16;
  const CMediaType type = sink->ConnectionType();
  EXPECT_EQ(std::vector<BYTE>(type.pbFormat, type.pbFormat + type.cbFormat), ExpectedWave(bits));
  ASSERT_EQ(graph_.control->Run(), S_OK);

  Request first(c.esType, 5, c.field, Packet(1, c.bytes));
  Request second(c.esType, 5, c.field + 2, Packet(2, c.bytes));
  EXPECT_EQ(injector_->WriteFrame(&first.request), S_OK);
  EXPECT_EQ(injector_->WriteFrame(&second.request), S_OK);
  for (Request* r : {&first, &second}) {
    EXPECT_EQ(r->completions, 1);
    EXPECT_EQ(r->resultAtCompletion, S_OK);
    EXPECT_EQ(r->result, S_OK);
  }
  ASSERT_TRUE(sink->WaitForCount(2));
  const auto s = sink->Samples();
  EXPECT_EQ(s[0].mediaStart, c.audioIndex);
  EXPECT_EQ(s[0].mediaStop, c.audioIndex + 1);
  EXPECT_EQ(s[0].start, 0);
  EXPECT_EQ(s[0].stop, c.duration);
  EXPECT_EQ(s[0].data, Packet(1, c.bytes));
  EXPECT_EQ(s[1].start, c.duration);
  EXPECT_EQ(s[1].stop, 2 * c.duration);
  ASSERT_TRUE(s[0].hasType);
  EXPECT_EQ(s[0].format, ExpectedWave(bits));
}

INSTANTIATE_TEST_SUITE_P(Requests, OspraneWriteFrameTest,
                         ::testing::Values(WriteCase{"Frame16", 10, 3840, 101, 50, 400000},
                                           WriteCase{"Field16", 17, 1600, 101, 101, 166666},
                                           WriteCase{"Frame24", 9, 5760, 101, 50, 400000},
                                           WriteCase{"Field24", 9, 2400, 101, 101, 166666},
                                           WriteCase{"JustOverAField16", 18, 2002, 7, 3, 208541}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OspraneTest, EveryRequestIsCompletedOnceWithItsOutcome) {
  ASSERT_EQ(config_->setChannelStream(2, 0), S_OK);
  CRecordingSink* sink = nullptr;
  ASSERT_TRUE(AddStream(10, 0, &sink));

  // Before the graph runs.
  {
    Request r(10, 0, 40, Packet(0, 3840));
    EXPECT_EQ(injector_->WriteFrame(&r.request), S_OK);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.resultAtCompletion, E_INVALIDARG);
    EXPECT_EQ(log_.Count(L"C2 S0: Zq Uncompressed Audio Source Filter not yet active: COsprane error for field 40 "
                         L"media 10 idx 0",
                         kLevelError),
              1u)
        << log_.Dump();
  }
  ASSERT_EQ(graph_.control->Run(), S_OK);

  struct Bad {
    const char* what;
    int index;
    std::vector<BYTE> data;
    bool descriptor;
    HRESULT expected;
    const wchar_t* logged;
  } bad[] = {
      {"empty", 0, {}, true, E_UNEXPECTED,
       L"C2 S0: Zq Uncompressed Audio Source Filter: zero length data from WriteFrame at field 41 media 10 idx 0"},
      {"unknown stream", 3, Packet(0, 3840), true, E_FAIL,
       L"C2 S0 T3: WriteFrame failed. Can't find audio pin associated to this track number."},
      {"too large", 0, Packet(0, kMaxPacket + 1), true, E_INVALIDARG, L"11521 bytes of audio at field 41"},
      {"no descriptor", 0, Packet(0, 3840), false, E_POINTER, L"no audio data at field 41"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Request r(10, b.index, 41, b.data);
    if (!b.descriptor) r.request.audio = nullptr;
    EXPECT_EQ(injector_->WriteFrame(&r.request), S_OK);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.resultAtCompletion, b.expected);
    EXPECT_EQ(log_.Count(b.logged, kLevelError), 1u) << log_.Dump();
  }
  // Without a callback the request cannot be given back: that is logged.
  {
    Request r(10, 0, 42, Packet(42, 3840), /*withCallback=*/false);
    EXPECT_EQ(injector_->WriteFrame(&r.request), S_OK);
    EXPECT_EQ(r.completions, 0);
    EXPECT_EQ(log_.Count(L"C2 S0: Invalid frame release parameters!", kLevelError), 1u);
  }
  // A good one after all that is delivered.
  {
    Request r(10, 0, 44, Packet(44, 3840));
    EXPECT_EQ(injector_->WriteFrame(&r.request), S_OK);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.resultAtCompletion, S_OK);
  }
  ASSERT_TRUE(sink->WaitForCount(2));
  EXPECT_EQ(sink->Samples()[0].data, Packet(42, 3840));
  EXPECT_EQ(sink->Samples()[1].data, Packet(44, 3840));

  // After Flush: refused with S_FALSE, still completed once.
  ASSERT_EQ(config_->Flush(), S_OK);
  {
    Request r(10, 0, 46, Packet(46, 3840));
    EXPECT_EQ(injector_->WriteFrame(&r.request), S_OK);
    EXPECT_EQ(r.completions, 1);
    EXPECT_EQ(r.resultAtCompletion, S_FALSE);
  }
  EXPECT_EQ(log_.Count(L"C2 S0 T0: setData is called after reached EOS, ignore the setData call", kLevelTrace), 1u);
}

TEST_F(OspraneTest, DropsWhileBuffersAreHeldDownstreamThenRecovers) {
  BuildHostGraph();
  sinks_[0]->SetHold(true);
  for (unsigned int i = 1; i <= 60; ++i) ASSERT_EQ(Data(0, i), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForCount(60));
  // Each packet that finds no buffer is dropped, and the caller told so.
  for (unsigned int i = 61; i <= 63; ++i) EXPECT_EQ(Data(0, i), S_FALSE);
  // Track 1 has buffers of its own.
  ASSERT_EQ(Data(1, 61), S_OK);
  ASSERT_TRUE(sinks_[1]->WaitForCount(1));
  EXPECT_EQ(sinks_[0]->Count(), 60u);
  const auto timeout = log_.Find(L"C3 S1: T0 GetDeliveryBuffer returns TIME_OUT.", kLevelError);
  ASSERT_EQ(timeout.size(), 1u) << log_.Dump();
  EXPECT_EQ(timeout[0].file, L"Osprane");
  EXPECT_EQ(timeout[0].line, 285);
  EXPECT_EQ(log_.Count(L"C3 S1 T0: Starts dropping audio on AudioIndex 61 .", kLevelError), 1u);
  EXPECT_EQ(log_.Count(L"Starts dropping audio"), 1u);

  sinks_[0]->SetHold(false);
  sinks_[0]->ReleaseHeld();
  ASSERT_EQ(Data(0, 64), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForCount(61));
  EXPECT_EQ(log_.Count(L"C3 S1 T0: Stop dropping audio on AudioIndex 64.", kLevelTrace), 1u);
  const auto s = sinks_[0]->Samples();
  EXPECT_EQ(s[60].mediaStart, 64);
  EXPECT_EQ(s[60].data, Packet(64, 3840));
}

// The framework's requests wait for the downstream to give a buffer back
// instead of losing the packet; a graph that stops ends the wait, and the
// packet it could not take comes back as a failure the framework counts.
struct HeldCase {
  const char* name;
  bool stop;  // stop the graph instead of giving the buffers back
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class OspraneHeldBuffersTest : public OspraneTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(OspraneHeldBuffersTest, RequestsWaitWhileEveryBufferIsHeldDownstream) {
  const HeldCase& c = GetParam();
  CRecordingSink* sink = nullptr;
  ASSERT_TRUE(AddStream(10, 0, &sink));
  ASSERT_EQ(graph_.control->Run(), S_OK);
  sink->SetHold(true);
  std::vector<std::unique_ptr<Request>> requests;
  for (uint32_t field = 0; field < 62; ++field) {
    requests.push_back(std::make_unique<Request>(10, 0, field, Packet(field, 1920)));
  }
  for (uint32_t field = 0; field < 60; ++field) ASSERT_EQ(injector_->WriteFrame(&requests[field]->request), S_OK);
  ASSERT_TRUE(sink->WaitForCount(60));
  auto late = std::async(std::launch::async, [&] {
    for (uint32_t field = 60; field < 62; ++field) injector_->WriteFrame(&requests[field]->request);
  });
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(requests[60]->completions, 0);
  if (c.stop) {
    ASSERT_EQ(graph_.control->Stop(), S_OK);
  } else {
    sink->SetHold(false);
    sink->ReleaseHeld();
  }
  ASSERT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (uint32_t field = 60; field < 62; ++field) {
    EXPECT_EQ(requests[field]->completions, 1);
    if (c.stop) {
      EXPECT_TRUE(FAILED(requests[field]->resultAtCompletion)) << std::hex << requests[field]->resultAtCompletion;
    } else {
      EXPECT_EQ(requests[field]->resultAtCompletion, S_OK);
    }
  }
  if (c.stop) {
    EXPECT_EQ(log_.Count(L"C0 S0 T0: WriteFrame: audio of field 60 lost: no free buffer", kLevelError), 1u)
        << log_.Dump();
    return;
  }
  ASSERT_TRUE(sink->WaitForCount(62));
  const auto s = sink->Samples();
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].mediaStart, static_cast<LONGLONG>(i));
  EXPECT_EQ(s[61].data, Packet(61, 1920));
  EXPECT_EQ(log_.Count(L"dropping audio"), 0u) << log_.Dump();
}

INSTANTIATE_TEST_SUITE_P(Downstream, OspraneHeldBuffersTest,
                         ::testing::Values(HeldCase{"released", false}, HeldCase{"stopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OspraneTest, FlushDeliversWhatIsQueuedThenEndOfStream) {
  BuildHostGraph();
  // Hold up the first track's thread in its first delivery, so that the
  // other packets are still queued when Flush comes.
  sinks_[0]->SetGate(false);
  for (unsigned int i = 1; i <= 12; ++i) {
    ASSERT_EQ(Data(0, i), S_OK);
    ASSERT_EQ(Data(1, i), S_OK);
  }
  auto flushed = std::async(std::launch::async, [&] { return config_->Flush(); });
  // Flush waits for the held-up thread to deliver the rest.
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  sinks_[0]->SetGate(true);
  ASSERT_EQ(flushed.get(), S_OK);
  for (CRecordingSink* sink : sinks_) {
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
    EXPECT_EQ(sink->Count(), 12u);
    EXPECT_EQ(sink->CountAtEndOfStream(), 12);
    const auto s = sink->Samples();
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].mediaStart, static_cast<LONGLONG>(i + 1));
  }
  EXPECT_EQ(config_->Flush(), S_OK);
  EXPECT_EQ(sinks_[0]->EndOfStreamCount(), 1);
  EXPECT_EQ(Data(1, 14), S_FALSE);
}

TEST_F(OspraneTest, DeliveryFailuresAreLoggedOncePerRun) {
  BuildHostGraph();
  sinks_[0]->SetReceiveResult(E_FAIL);
  for (unsigned int i = 1; i <= 3; ++i) ASSERT_EQ(Data(0, i), S_OK);
  for (int i = 0; i < 4000 && sinks_[0]->RefusedCount() < 3; ++i) Sleep(5);
  ASSERT_EQ(sinks_[0]->RefusedCount(), 3u);
  sinks_[0]->SetReceiveResult(S_OK);
  ASSERT_EQ(Data(0, 4), S_OK);
  ASSERT_EQ(Data(0, 5), S_OK);
  // The thread logs each delivery's outcome before it takes the next sample.
  ASSERT_TRUE(sinks_[0]->WaitForCount(2));
  EXPECT_EQ(log_.Count(L"C3 S1: Deliver Uncom audio Sample failed.", kLevelError), 1u) << log_.Dump();
  EXPECT_EQ(log_.Count(L"C3 S1: Deliver Uncom audio Sample succeeded.", kLevelTrace), 1u);
  // The samples that were refused still advanced the stream time.
  EXPECT_EQ(sinks_[0]->Samples()[0].start, 3 * 400000);
}

TEST_F(OspraneTest, RefusesPacketsThatDoNotFit) {
  BuildHostGraph();
  std::vector<BYTE> big(kMaxPacket + 1, 1);
  EXPECT_EQ(config_->setData(0, big.data(), kMaxPacket + 1, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(config_->setData(0, big.data(), -5, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(config_->setData(2, big.data(), 100, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(config_->setData(-1, big.data(), 100, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(config_->setData(0, nullptr, 100, 1, nullptr), E_POINTER);
  EXPECT_EQ(log_.Count(L"C3 S1 T0: setData: packet of 11521 bytes does not fit the 11520-byte sample buffer",
                       kLevelError),
            1u)
      << log_.Dump();
  EXPECT_EQ(log_.Count(L"C3 S1 T2: setData: no audio pin for this track (2 tracks)", kLevelError), 1u);
  // The largest packet fits.
  ASSERT_EQ(Data(0, 2, kMaxPacket), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForCount(1));
  EXPECT_EQ(sinks_[0]->Samples()[0].data, Packet(2, kMaxPacket));
  EXPECT_EQ(sinks_[0]->Samples()[0].stop, 1200000);
}

TEST_F(OspraneTest, PacketsForAnInactivePinAreIgnored) {
  ASSERT_EQ(config_->configSource(3, 1, 16, 2), S_OK);
  Connect(FindPin(L"Out0"));
  EXPECT_EQ(Data(0, 1), S_OK);
  EXPECT_EQ(Data(1, 1), S_OK);  // not even connected
  EXPECT_EQ(log_.Count(L"GetDeliveryBuffer"), 0u);
  ASSERT_EQ(graph_.control->Run(), S_OK);
  ASSERT_EQ(Data(0, 2), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForCount(1));
  EXPECT_EQ(sinks_[0]->Samples()[0].mediaStart, 2);
}

TEST_F(OspraneTest, SecondRunKeepsOneDeliveryThreadPerTrack) {
  BuildHostGraph();
  ASSERT_EQ(Data(0, 1), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForCount(1));
  const size_t running = ThreadCount();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(graph_.control->Stop(), S_OK);
    ASSERT_EQ(graph_.control->Run(), S_OK);
    EXPECT_EQ(ThreadCount(), running) << "round " << round;
  }
  for (unsigned int i = 2; i <= 10; ++i) ASSERT_EQ(Data(0, i), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForCount(10));
  const auto s = sinks_[0]->Samples();
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].mediaStart, static_cast<LONGLONG>(i + 1));
  // End of stream ends both threads.
  ASSERT_EQ(config_->Flush(), S_OK);
  // (A joined thread may linger a moment in the process's task list.)
  for (int i = 0; i < 4000 && ThreadCount() > running - 2; ++i) Sleep(5);
  EXPECT_EQ(ThreadCount(), running - 2);
}

TEST_F(OspraneTest, ReleasedWithPacketsQueuedLeavesNothingBehind) {
  BuildHostGraph();
  sinks_[1]->SetReceiveResult(E_FAIL);
  for (unsigned int i = 1; i <= 30; ++i) {
    ASSERT_EQ(Data(0, i), S_OK);
    ASSERT_EQ(Data(1, i), S_OK);
  }
  graph_.Dismantle();
  config_.Reset();
  injector_.Reset();
  for (CRecordingSink* s : sinks_) s->Release();
  sinks_.clear();
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

}  // namespace
