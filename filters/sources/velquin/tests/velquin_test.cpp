// The uncompressed video source in real graphs: the filter is created by class
// id from its registered library, connected to a recording sink and fed
// frames as the channel host feeds it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <array>
#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingSink.h"
#include "SourceTestSupport.h"
#include "vlx/IVelquinConfig.h"
#include "vlxtest/com.h"
#include "win/dshow/streams.h"
#include "win/kernel.h"

namespace {

using namespace sourcetest;

constexpr LONG kBufferBytes = 0x48000;

// Frame bytes that tell frames apart.
std::vector<BYTE> FrameData(unsigned int index, size_t length) {
  std::vector<BYTE> d(length);
  for (size_t k = 0; k < length; ++k) d[k] = static_cast<BYTE>((index * 31 + k * 7 + 1) & 0xFF);
  return d;
}

std::array<BYTE, 8> Timecode(unsigned int index) {
  // frames, seconds, minutes, hours in BCD, then four user bytes
  return {static_cast<BYTE>(index % 30 / 10 * 16 + index % 10), 0x59, 0x23, 0x01, 0xA0, 0xB1, 0xC2,
          static_cast<BYTE>(index & 0xFF)};
}

// The VIDEOINFOHEADER2 the pin must offer, written field by field.
VIDEOINFOHEADER2 ExpectedFormat(int width, int height, REFERENCE_TIME avgTimePerFrame, bool hd) {
  VIDEOINFOHEADER2 v;
  std::memset(&v, 0, sizeof(v));
  v.rcSource = {0, 0, width, height};
  v.rcTarget = {0, 0, width, height};
  v.dwBitRate = static_cast<DWORD>(width * height * 2);
  v.AvgTimePerFrame = avgTimePerFrame;
  v.dwPictAspectRatioX = hd ? 16 : 4;
  v.dwPictAspectRatioY = hd ? 9 : 3;
  v.dwControlFlags = hd ? 5 : 3;
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 16;
  v.bmiHeader.biCompression = 0x59565955;
  v.bmiHeader.biXPelsPerMeter = width;
  v.bmiHeader.biYPelsPerMeter = height;
  return v;
}

// Sets the size, HD flag and aspect ratio of a format, keeping the rest.
VIDEOINFOHEADER2 Resized(VIDEOINFOHEADER2 v, int width, int height, bool hd) {
  v.rcSource.right = v.rcTarget.right = width;
  v.rcSource.bottom = v.rcTarget.bottom = height;
  v.dwBitRate = static_cast<DWORD>(width * height * 2);
  v.dwControlFlags = hd ? 5 : 3;
  v.bmiHeader.biWidth = v.bmiHeader.biXPelsPerMeter = width;
  v.bmiHeader.biHeight = v.bmiHeader.biYPelsPerMeter = height;
  return v;
}

void ExpectFormatBytes(const std::vector<BYTE>& format, const VIDEOINFOHEADER2& expected) {
  ASSERT_EQ(format.size(), sizeof(VIDEOINFOHEADER2));
  EXPECT_EQ(std::memcmp(format.data(), &expected, sizeof(expected)), 0);
  VIDEOINFOHEADER2 got;
  std::memcpy(&got, format.data(), sizeof(got));
  EXPECT_EQ(got.bmiHeader.biWidth, expected.bmiHeader.biWidth);
  EXPECT_EQ(got.bmiHeader.biHeight, expected.bmiHeader.biHeight);
  EXPECT_EQ(got.dwControlFlags, expected.dwControlFlags);
  EXPECT_EQ(got.dwPictAspectRatioX, expected.dwPictAspectRatioX);
  EXPECT_EQ(got.AvgTimePerFrame, expected.AvgTimePerFrame);
}

// Samples whose SetMediaType fails while g_typeRefusals is above 0, from an
// allocator a sink can offer: a downstream that cannot take a type change.
std::atomic<int> g_typeRefusals{0};

class CTypeRefusingSample : public CMediaSample {
 public:
  using CMediaSample::CMediaSample;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    if (type != nullptr && g_typeRefusals > 0) {
      --g_typeRefusals;
      return E_OUTOFMEMORY;
    }
    return CMediaSample::SetMediaType(type);
  }
  CTypeRefusingSample* Next() { return static_cast<CTypeRefusingSample*>(m_pNext); }
};

class CTypeRefusingAllocator : public CMemAllocator {
 public:
  explicit CTypeRefusingAllocator(HRESULT* phr) : CMemAllocator(L"CTypeRefusingAllocator", nullptr, phr) {}
  ~CTypeRefusingAllocator() override {
    std::lock_guard<std::mutex> lk(m_lock);
    m_bCommitted = false;
    Free();
  }

 protected:
  HRESULT Alloc() override {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    if (!m_bChanged && m_lAllocated == m_lCount) return S_OK;
    Free();
    for (LONG i = 0; i < m_lCount; ++i) {
      m_blocks.push_back(std::make_unique<BYTE[]>(static_cast<size_t>(m_lPrefix + m_lSize)));
      HRESULT shr = S_OK;
      AddFreeSample(new CTypeRefusingSample(L"refusing sample", this, &shr, m_blocks.back().get() + m_lPrefix, m_lSize));
    }
    m_bChanged = false;
    return S_OK;
  }
  void Free() override {
    auto* s = static_cast<CTypeRefusingSample*>(TakeFreeList());
    while (s != nullptr) {
      CTypeRefusingSample* next = s->Next();
      delete s;
      s = next;
    }
    m_blocks.clear();
  }

 private:
  std::vector<std::unique_ptr<BYTE[]>> m_blocks;
};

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

class VelquinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VELQUIN), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    graph_.Dismantle();
    config_.Reset();
    if (sink_ != nullptr) sink_->Release();
    sink_ = nullptr;
    CoUninitialize();
  }

  // The graph as the host builds it: configure, connect to the sink, run.
  void Build(int width = 512, int height = 288, int isHd = 1, double rate = 29.97, bool run = true) {
    graph_.Create(CLSID_Velquin, L"Uncompressed Video Source");
    ASSERT_TRUE(graph_.filter);
    config_ = Query<IVelquinConfig>(graph_.filter, IID_IVelquinConfig);
    ASSERT_TRUE(config_);
    ASSERT_EQ(config_->configSource(2, 1, width, height, isHd, rate), S_OK);
    sink_ = CRecordingSink::Create();
    ASSERT_EQ(graph_.builder->AddFilter(sink_, L"Sink"), S_OK);
    Ptr<IPin> out;
    ASSERT_EQ(graph_.filter->FindPin(L"Out", &out), S_OK);
    ASSERT_EQ(graph_.builder->ConnectDirect(out, sink_->InputPin(), nullptr), S_OK);
    if (run) {
      ASSERT_EQ(graph_.control->Run(), S_OK);
    }
  }

  HRESULT Frame(unsigned int index, size_t length = 64, int mode = 1) {
    const std::vector<BYTE> data = FrameData(index, length);
    const auto tc = Timecode(index);
    return config_->setFrame(data.data(), static_cast<int>(length), index, tc.data(), mode);
  }

  Graph graph_;
  Ptr<IVelquinConfig> config_;
  CRecordingSink* sink_ = nullptr;
  Log log_;
};

TEST_F(VelquinTest, RegistersAsVideoSourceWithOneOutputPin) {
  bool listed = false;
  for (const auto& f : vlx::com::ListRegisteredFilters()) {
    if (f.clsid != CLSID_Velquin) continue;
    listed = true;
    EXPECT_EQ(f.name, L"Marquent Uncompressed Video Source Filter");
    EXPECT_EQ(f.merit, 0x200000u);
    ASSERT_EQ(f.pins.size(), 1u);
    EXPECT_EQ(f.pins[0].name, L"Video Output");
    EXPECT_TRUE(f.pins[0].output);
    EXPECT_TRUE(f.pins[0].zero);
    EXPECT_FALSE(f.pins[0].many);
    EXPECT_FALSE(f.pins[0].rendered);
    ASSERT_EQ(f.pins[0].mediaTypes.size(), 1u);
    EXPECT_EQ(f.pins[0].mediaTypes[0].first, MEDIATYPE_Video);
    EXPECT_EQ(f.pins[0].mediaTypes[0].second, MEDIASUBTYPE_UYVY);
  }
  EXPECT_TRUE(listed);

  graph_.Create(CLSID_Velquin, L"Uncompressed Video Source");
  IBaseFilter* f = graph_.filter;
  Ptr<IPin> pin;
  EXPECT_EQ(f->FindPin(L"Video Output", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin.get(), nullptr);
  EXPECT_EQ(f->FindPin(L"Out", nullptr), E_POINTER);
  ASSERT_EQ(f->FindPin(L"Out", &pin), S_OK);
  PIN_DIRECTION dir;
  ASSERT_EQ(pin->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  Ptr<IEnumPins> pins;
  ASSERT_EQ(f->EnumPins(&pins), S_OK);
  IPin* listedPins[3] = {};
  ULONG fetched = 0;
  pins->Next(3, listedPins, &fetched);
  EXPECT_EQ(fetched, 1u);
  for (ULONG i = 0; i < fetched; ++i) listedPins[i]->Release();
}

// The pin offers one type, built from the configuration at the first request;
// the connection asks for 20 buffers of 0x48000 bytes with an 8-byte prefix.
struct FormatCase {
  const char* name;
  int width, height, isHd;
  double rate;
  REFERENCE_TIME avgTimePerFrame;
};

class VelquinFormatTest : public VelquinTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(VelquinFormatTest, ConnectionTypeIsExactVideoInfoHeader2) {
  const FormatCase& c = GetParam();
  Build(c.width, c.height, c.isHd, c.rate);
  const CMediaType type = sink_->ConnectionType();
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_UYVY);
  EXPECT_EQ(type.formattype, FORMAT_VideoInfo2);
  ExpectFormatBytes(std::vector<BYTE>(type.pbFormat, type.pbFormat + type.cbFormat),
                    ExpectedFormat(c.width, c.height, c.avgTimePerFrame, c.isHd == 1));
  const ALLOCATOR_PROPERTIES props = sink_->Allocator();
  EXPECT_EQ(props.cBuffers, 20);
  EXPECT_EQ(props.cbBuffer, kBufferBytes);
  EXPECT_EQ(props.cbPrefix, 8);

  // Sample times advance by the frame duration; the first sample carries the type.
  for (unsigned int i = 1; i <= 3; ++i) ASSERT_EQ(Frame(i, c.width * c.height * 2), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(3));
  const auto samples = sink_->Samples();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i].timeResult, S_OK);
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * c.avgTimePerFrame);
    EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * c.avgTimePerFrame);
    EXPECT_EQ(samples[i].data, FrameData(static_cast<unsigned>(i + 1), c.width * c.height * 2));
  }
  ASSERT_TRUE(samples[0].hasType);
  ExpectFormatBytes(samples[0].format, ExpectedFormat(c.width, c.height, c.avgTimePerFrame, c.isHd == 1));
  EXPECT_FALSE(samples[1].hasType);
}

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Formats, VelquinFormatTest,
                         ::testing::Values(FormatCase{"Hd", 512, 288, 1, 29.97, 333667},
                                           FormatCase{"Sd", 352, 288, 0, 25.0, 400000},
                                           FormatCase{"SdNtsc", 352, 240, 0, 29.97, 333667}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VelquinTest, SizeChangeReachesDownstreamWithTheNextSample) {
  Build();
  ASSERT_EQ(Frame(1), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(1));
  // Same values again: no change.
  ASSERT_EQ(config_->configSource(2, 1, 512, 288, 1, 29.97), S_OK);
  ASSERT_EQ(Frame(2), S_OK);
  ASSERT_EQ(config_->configSource(2, 1, 352, 240, 0, 29.97), S_OK);
  ASSERT_EQ(Frame(3, 352 * 240 * 2), S_OK);
  ASSERT_EQ(Frame(4, 352 * 240 * 2), S_OK);
  // Back to HD with another rate: the size and flags change, the duration
  // and aspect ratio stay as first built.
  ASSERT_EQ(config_->configSource(2, 1, 384, 288, 1, 25.0), S_OK);
  ASSERT_EQ(Frame(5, 384 * 288 * 2), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(5));
  const auto s = sink_->Samples();
  const VIDEOINFOHEADER2 hd = ExpectedFormat(512, 288, 333667, true);
  ASSERT_TRUE(s[0].hasType);
  EXPECT_FALSE(s[1].hasType);
  ASSERT_TRUE(s[2].hasType);
  ExpectFormatBytes(s[2].format, Resized(hd, 352, 240, false));
  EXPECT_FALSE(s[3].hasType);
  ASSERT_TRUE(s[4].hasType);
  ExpectFormatBytes(s[4].format, Resized(hd, 384, 288, true));
  EXPECT_EQ(s[4].start - s[3].start, 333667);
}

TEST_F(VelquinTest, NewTypeTravelsWithTheFirstFrameOfTheNewSize) {
  Build();
  // Hold up the delivery thread so that frames of both sizes are queued when
  // the size changes.
  sink_->SetGate(false);
  ASSERT_EQ(Frame(1), S_OK);
  ASSERT_EQ(Frame(2), S_OK);
  ASSERT_EQ(config_->configSource(2, 1, 352, 240, 0, 29.97), S_OK);
  ASSERT_EQ(Frame(3, 352 * 240 * 2), S_OK);
  ASSERT_EQ(Frame(4, 352 * 240 * 2), S_OK);
  sink_->SetGate(true);
  ASSERT_TRUE(sink_->WaitForCount(4));
  const auto s = sink_->Samples();
  const VIDEOINFOHEADER2 hd = ExpectedFormat(512, 288, 333667, true);
  ASSERT_TRUE(s[0].hasType);
  ExpectFormatBytes(s[0].format, hd);
  EXPECT_FALSE(s[1].hasType);
  ASSERT_TRUE(s[2].hasType);
  ExpectFormatBytes(s[2].format, Resized(hd, 352, 240, false));
  EXPECT_FALSE(s[3].hasType);
}

// Frame-index sequences: what each call returns and which samples reach the
// sink (media time, and whether it is the real frame or an empty filler).
constexpr unsigned int kEos = 0xEEEEEEEEu;

struct Call {
  unsigned int index;  // kEos: setEOS
  HRESULT expected;
};
struct Delivered {
  LONGLONG mediaStart;
  int frame;  // index of the real frame, or -1 for an empty sample
};
struct SequenceCase {
  const char* name;
  std::vector<Call> calls;
  std::vector<Delivered> delivered;
  size_t skipTraces;
  size_t orderErrors;
  unsigned int marker;  // the index that follows the sequence (0: it ended)
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class VelquinSequenceTest : public VelquinTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(VelquinSequenceTest, QueuesFramesAndFillsGaps) {
  const SequenceCase& c = GetParam();
  Build();
  bool ended = false;
  for (const Call& call : c.calls) {
    if (call.index == kEos) {
      EXPECT_EQ(config_->setEOS(), call.expected);
      ended = true;
    } else {
      EXPECT_EQ(Frame(call.index), call.expected) << "frame index " << call.index;
    }
  }
  if (!ended) {
    // A marker frame after the sequence: once it arrives, everything queued
    // before it has arrived too.
    EXPECT_EQ(Frame(c.marker), S_OK);
  }
  const size_t expected = c.delivered.size() + (ended ? 0 : 1);
  ASSERT_TRUE(sink_->WaitForCount(expected));
  const auto s = sink_->Samples();
  ASSERT_GE(s.size(), c.delivered.size());
  for (size_t i = 0; i < c.delivered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].mediaResult, S_OK);
    EXPECT_EQ(s[i].mediaStart, c.delivered[i].mediaStart);
    EXPECT_EQ(s[i].mediaStop, c.delivered[i].mediaStart + 1);
    if (c.delivered[i].frame < 0) {
      EXPECT_TRUE(s[i].data.empty());
    } else {
      EXPECT_EQ(s[i].data, FrameData(static_cast<unsigned>(c.delivered[i].frame), 64));
      const auto tc = Timecode(static_cast<unsigned>(c.delivered[i].frame));
      EXPECT_TRUE(s[i].hasPrefix);
      EXPECT_EQ(s[i].prefix, tc);
    }
  }
  if (!ended) {
    EXPECT_EQ(s.size(), expected);
    EXPECT_EQ(s.back().data, FrameData(c.marker, 64));
    EXPECT_EQ(s.back().mediaStart, c.delivered.back().mediaStart + 1);
  } else {
    EXPECT_EQ(log_.Count(L"C2 S1: CVelquin: SetEOS is called", kLevelTrace), 1u);
  }
  EXPECT_EQ(log_.Count(L"is skipped, adding one empty frame", kLevelTrace), c.skipTraces) << log_.Dump();
  EXPECT_EQ(log_.Count(L"is smaller than prev frameIndex", kLevelError), c.orderErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VelquinSequenceTest,
    ::testing::Values(
        SequenceCase{"GapFilledWithEmptySample", {{7, S_OK}, {9, S_OK}}, {{0, 7}, {1, -1}, {2, 9}}, 1, 0, 10},
        SequenceCase{"LongerGap",
                     {{3, S_OK}, {4, S_OK}, {8, S_OK}},
                     {{0, 3}, {1, 4}, {2, -1}, {3, -1}, {4, -1}, {5, 8}},
                     3, 0, 9},
        SequenceCase{"RepeatRefused", {{7, S_OK}, {7, E_FAIL}, {8, S_OK}}, {{0, 7}, {1, 8}}, 0, 1, 9},
        SequenceCase{"BackwardsRefused", {{7, S_OK}, {8, S_OK}, {5, E_FAIL}}, {{0, 7}, {1, 8}}, 0, 1, 9},
        SequenceCase{"ZeroAfterFramesIgnored", {{7, S_OK}, {0, S_OK}, {8, S_OK}}, {{0, 7}, {1, 8}}, 0, 0, 9},
        SequenceCase{"SequenceStartingAtZero",
                     {{0, S_OK}, {0, E_FAIL}, {1, S_OK}, {3, S_OK}},
                     {{0, 0}, {1, 1}, {2, -1}, {3, 3}},
                     1, 1, 4},
        SequenceCase{"AfterEndOfStream",
                     {{7, S_OK}, {8, S_OK}, {kEos, S_OK}, {9, S_FALSE}},
                     {{0, 7}, {1, 8}},
                     0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VelquinTest, EndOfStreamDeliversWhatIsQueuedAndEndsTheThread) {
  Build();
  sink_->SetHold(true);
  const size_t threadsRunning = ThreadCount();
  for (unsigned int i = 1; i <= 5; ++i) ASSERT_EQ(Frame(i), S_OK);
  ASSERT_EQ(config_->setEOS(), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(5));
  // The thread ends after the last queued sample (no end of stream goes
  // downstream from this filter).
  for (int i = 0; i < 2000 && ThreadCount() >= threadsRunning; ++i) Sleep(5);
  EXPECT_EQ(ThreadCount(), threadsRunning - 1);
  EXPECT_EQ(sink_->EndOfStreamCount(), 0);
  EXPECT_EQ(Frame(6), S_FALSE);
  EXPECT_EQ(log_.Count(L"C2 S1: setFrame is called after reached EOS, ignore the setFrame call", kLevelTrace), 1u);
  sink_->ReleaseHeld();
}

TEST_F(VelquinTest, SyncPointFollowsFrameModeAndTimecodeTravelsInPrefix) {
  Build();
  const BYTE tc[8] = {0x29, 0x59, 0x59, 0x23, 0x11, 0x22, 0x33, 0x44};
  const std::vector<BYTE> data = FrameData(1, 100);
  ASSERT_EQ(config_->setFrame(data.data(), 100, 1, tc, 1), S_OK);   // recording
  ASSERT_EQ(config_->setFrame(data.data(), 100, 3, tc, 0), S_OK);   // not recording; 2 is an empty filler
  ASSERT_EQ(config_->setFrame(data.data(), 100, 4, nullptr, 1), S_OK);  // no timecode
  ASSERT_TRUE(sink_->WaitForCount(4));
  const auto s = sink_->Samples();
  EXPECT_TRUE(s[0].sync);
  EXPECT_EQ(std::memcmp(s[0].prefix.data(), tc, 8), 0);
  EXPECT_TRUE(s[1].sync);  // the empty sample carries the flag of the last real frame
  EXPECT_TRUE(s[1].data.empty());
  EXPECT_FALSE(s[2].sync);
  EXPECT_EQ(std::memcmp(s[2].prefix.data(), tc, 8), 0);
  EXPECT_TRUE(s[3].sync);
  EXPECT_EQ(s[3].prefix, (std::array<BYTE, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(VelquinTest, DropsWhileBuffersAreHeldDownstreamThenRecovers) {
  Build();
  sink_->SetHold(true);
  for (unsigned int i = 1; i <= 20; ++i) ASSERT_EQ(Frame(i), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(20));
  // Every buffer is held downstream: the frames are dropped without waiting,
  // and the caller is told that each was not queued.
  for (unsigned int i = 21; i <= 23; ++i) EXPECT_EQ(Frame(i), S_FALSE);
  EXPECT_EQ(sink_->Count(), 20u);
  const auto starts = log_.Find(L"C2 S1: Starts dropping source video frames. Frame index = 21", kLevelError);
  ASSERT_EQ(starts.size(), 1u) << log_.Dump();
  EXPECT_EQ(starts[0].file, L"Velquin");
  EXPECT_EQ(starts[0].line, 274);
  EXPECT_EQ(starts[0].code < 0, true);
  EXPECT_EQ(log_.Count(L"Starts dropping source video frames"), 1u);
  EXPECT_EQ(log_.Count(L"C2 S1: GetDeliveryBuffer returns TIME_OUT. Frame index = 21", kLevelTrace), 1u);
  EXPECT_EQ(log_.Count(L"GetDeliveryBuffer returns TIME_OUT"), 1u);

  sink_->SetHold(false);
  sink_->ReleaseHeld();
  ASSERT_EQ(Frame(24), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(24));
  EXPECT_EQ(log_.Count(L"C2 S1: Stop dropping source video frames.", kLevelTrace), 1u);
  const auto s = sink_->Samples();
  for (size_t i = 20; i < 23; ++i) {
    EXPECT_EQ(s[i].mediaStart, static_cast<LONGLONG>(i));
    EXPECT_TRUE(s[i].data.empty());
  }
  EXPECT_EQ(s[23].mediaStart, 23);
  EXPECT_EQ(s[23].data, FrameData(24, 64));
}

// A stall downstream (every buffer held) loses the frames that come meanwhile:
// each is counted, and the run of drops ends, at the next free buffer or at
// the end of the stream, with one error naming how many were lost and which.
// A second stall adds to the count since creation.
TEST_F(VelquinTest, AStallCountsAndLogsEveryLostFrame) {
  struct Case {
    unsigned int lost;  // frames that come while the buffers are held (fewer than 20, so the gap fits after)
    bool endsAtEos;     // the stream ends before a buffer is free again
  };
  const Case cases[] = {{1, false}, {7, false}, {19, false}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lost << " frames lost, " << (c.endsAtEos ? "end of stream" : "recovery"));
    Build();
    log_.Forget();
    unsigned int next = 1;
    unsigned int lostSoFar = 0;
    const int stalls = c.endsAtEos ? 1 : 2;
    for (int stall = 0; stall < stalls; ++stall) {
      // Every one of the 20 buffers delivered and held downstream, one frame
      // at a time: a frame delivered means the delivery thread has given back
      // the buffer of the one before, so none is lost on the way.
      const size_t base = sink_->Count();
      sink_->SetHold(true);
      for (size_t i = 1; i <= 20; ++i) {
        ASSERT_EQ(Frame(next++), S_OK);
        ASSERT_TRUE(sink_->WaitForCount(base + i));
      }
      const unsigned int firstLost = next;
      for (unsigned int i = 0; i < c.lost; ++i) ASSERT_EQ(Frame(next++), S_FALSE);
      EXPECT_EQ(sink_->Count(), base + 20);
      lostSoFar += c.lost;
      // Nothing is summed up while the stall lasts.
      EXPECT_EQ(log_.Count(L"source video frames dropped"), static_cast<size_t>(stall)) << log_.Dump();
      if (c.endsAtEos) {
        ASSERT_EQ(config_->setEOS(), S_OK);
      } else {
        sink_->SetHold(false);
        sink_->ReleaseHeld();
        // The gap's empty samples and the frame need every buffer, the one
        // the delivery thread may still hold for a moment included.
        ASSERT_TRUE(sink_->WaitForAllBuffersFree());
        ASSERT_EQ(Frame(next++), S_OK);
        ASSERT_TRUE(sink_->WaitForCount(base + 20 + c.lost + 1));
      }
      const std::wstring run = L"C2 S1: " + std::to_wstring(c.lost) +
                               L" source video frames dropped for want of a free buffer, frame index " +
                               std::to_wstring(firstLost) + L" to " + std::to_wstring(firstLost + c.lost - 1) + L"; " +
                               std::to_wstring(lostSoFar) + L" dropped since the source was created";
      const auto logged = log_.Find(run, kLevelError);
      ASSERT_EQ(logged.size(), 1u) << log_.Dump();
      EXPECT_EQ(logged[0].file, L"Velquin");
      EXPECT_LT(logged[0].code, 0);
    }
    EXPECT_EQ(log_.Count(L"source video frames dropped"), static_cast<size_t>(stalls));
    EXPECT_EQ(log_.Count(L"Starts dropping source video frames", kLevelError), static_cast<size_t>(stalls));
    sink_->SetHold(false);
    sink_->ReleaseHeld();
    graph_.Dismantle();
    config_.Reset();
    sink_->Release();
    sink_ = nullptr;
  }
}

TEST_F(VelquinTest, RefusesSizesThatDoNotFit) {
  Build();
  ASSERT_EQ(Frame(1), S_OK);
  // A frame larger than a delivery buffer is refused; nothing is queued and
  // its index is filled by the next frame.
  std::vector<BYTE> big(kBufferBytes + 1, 0x55);
  EXPECT_EQ(config_->setFrame(big.data(), kBufferBytes + 1, 2, nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(config_->setFrame(big.data(), -1, 2, nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(config_->setFrame(nullptr, 64, 2, nullptr, 1), E_POINTER);
  EXPECT_EQ(log_.Count(L"does not fit the 294912-byte sample buffer", kLevelError), 2u) << log_.Dump();
  // The largest frame fits exactly.
  ASSERT_EQ(Frame(3, kBufferBytes), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(3));
  const auto s = sink_->Samples();
  EXPECT_TRUE(s[1].data.empty());
  EXPECT_EQ(s[2].data, FrameData(3, kBufferBytes));

  // Sizes that no buffer fits and rates that give no duration are refused;
  // the frame duration stays as the type was built.
  const struct {
    int w, h;
    double rate;
  } bad[] = {{0, 288, 25}, {512, -1, 25}, {720, 576, 25}, {512, 288, 0}, {512, 288, -29.97}, {512, 288, 1e300}};
  for (const auto& b : bad) {
    EXPECT_EQ(config_->configSource(2, 1, b.w, b.h, 1, b.rate), E_INVALIDARG) << b.w << "x" << b.h << "@" << b.rate;
  }
  ASSERT_EQ(Frame(4), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(4));
  EXPECT_FALSE(sink_->Samples()[3].hasType);
  EXPECT_EQ(sink_->Samples()[3].start - sink_->Samples()[2].start, 333667);
}

// A call with one unusable value refuses that value only: channel, stream and
// the values that fit still take effect, so a host that changes the size
// keeps working.
TEST_F(VelquinTest, ConfigurationKeepsWhatFitsAndRefusesTheRest) {
  Build();
  ASSERT_EQ(Frame(1), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(1));
  EXPECT_EQ(config_->configSource(3, 0, 720, 576, 1, 29.97), E_INVALIDARG);
  EXPECT_EQ(log_.Count(L"C3 S0: configSource: a picture of 720x576 does not fit", kLevelError), 1u) << log_.Dump();
  // Nothing that fits changed: the next frame carries no new type.
  ASSERT_EQ(Frame(2), S_OK);
  EXPECT_EQ(config_->configSource(3, 0, 352, 240, 0, 0.0), E_INVALIDARG);
  EXPECT_EQ(log_.Count(L"C3 S0: configSource: frame rate", kLevelError), 1u);
  ASSERT_EQ(Frame(3, 352 * 240 * 2), S_OK);
  EXPECT_EQ(log_.Count(L"C3 S0: SetFrame parameter frameIndex(3)"), 0u);
  ASSERT_TRUE(sink_->WaitForCount(3));
  const auto s = sink_->Samples();
  EXPECT_FALSE(s[1].hasType);
  ASSERT_TRUE(s[2].hasType);
  ExpectFormatBytes(s[2].format, Resized(ExpectedFormat(512, 288, 333667, true), 352, 240, false));
  EXPECT_EQ(s[2].start - s[1].start, 333667);
  // Messages name the channel and stream of the last call.
  EXPECT_EQ(config_->setFrame(nullptr, 64, 4, nullptr, 1), E_POINTER);
  EXPECT_EQ(log_.Count(L"C3 S0: SetFrame: no data for frame index 4", kLevelError), 1u);
}

// A format change that could not be attached to its sample is not lost: the
// next sample carries it.
TEST_F(VelquinTest, AFormatChangeThatFailsToAttachRidesOnTheNextSample) {
  graph_.Create(CLSID_Velquin, L"Uncompressed Video Source");
  ASSERT_TRUE(graph_.filter);
  config_ = Query<IVelquinConfig>(graph_.filter, IID_IVelquinConfig);
  ASSERT_EQ(config_->configSource(2, 1, 512, 288, 1, 29.97), S_OK);
  sink_ = CRecordingSink::Create();
  HRESULT hr = S_OK;
  auto* allocator = new CTypeRefusingAllocator(&hr);
  allocator->NonDelegatingAddRef();
  sink_->OfferAllocator(allocator);
  allocator->NonDelegatingRelease();
  ASSERT_EQ(graph_.builder->AddFilter(sink_, L"Sink"), S_OK);
  Ptr<IPin> out;
  ASSERT_EQ(graph_.filter->FindPin(L"Out", &out), S_OK);
  ASSERT_EQ(graph_.builder->ConnectDirect(out, sink_->InputPin(), nullptr), S_OK);
  ASSERT_EQ(graph_.control->Run(), S_OK);

  ASSERT_EQ(Frame(1), S_OK);
  ASSERT_EQ(config_->configSource(2, 1, 352, 240, 0, 29.97), S_OK);
  g_typeRefusals = 1;
  ASSERT_EQ(Frame(2, 352 * 240 * 2), S_OK);
  EXPECT_EQ(g_typeRefusals.load(), 0);
  EXPECT_EQ(log_.Count(L"C2 S1: CVideoOutputPin:SetMediaType failed.", kLevelError), 1u);
  ASSERT_EQ(Frame(3, 352 * 240 * 2), S_OK);
  ASSERT_EQ(Frame(4, 352 * 240 * 2), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(4));
  const auto s = sink_->Samples();
  EXPECT_TRUE(s[0].hasType);
  EXPECT_FALSE(s[1].hasType);
  ASSERT_TRUE(s[2].hasType);
  ExpectFormatBytes(s[2].format, Resized(ExpectedFormat(512, 288, 333667, true), 352, 240, false));
  EXPECT_FALSE(s[3].hasType);
}

TEST_F(VelquinTest, SecondRunKeepsOneDeliveryThread) {
  Build();
  ASSERT_EQ(Frame(1), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(1));
  const size_t running = ThreadCount();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(graph_.control->Stop(), S_OK);
    ASSERT_EQ(graph_.control->Run(), S_OK);
    EXPECT_EQ(ThreadCount(), running) << "round " << round;
  }
  // The one thread still delivers, in order.
  for (unsigned int i = 2; i <= 10; ++i) ASSERT_EQ(Frame(i), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(10));
  const auto s = sink_->Samples();
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].mediaStart, static_cast<LONGLONG>(i));
}

TEST_F(VelquinTest, FramesBeforeTheGraphRunsAreDroppedAndLogged) {
  Build(512, 288, 1, 29.97, /*run=*/false);
  EXPECT_EQ(Frame(1), S_FALSE);
  EXPECT_EQ(log_.Count(L"C2 S1: GetDeliveryBuffer failed, frame index = 1", kLevelTrace), 1u) << log_.Dump();
  EXPECT_EQ(log_.Count(L"Starts dropping source video frames. Frame index = 1", kLevelError), 1u);
  ASSERT_EQ(graph_.control->Run(), S_OK);
  ASSERT_EQ(Frame(2), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(1));
  EXPECT_EQ(sink_->Samples()[0].data, FrameData(2, 64));
}

TEST_F(VelquinTest, ReleasedWithFramesQueuedLeavesNothingBehind) {
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  Build();
  sink_->SetReceiveResult(E_FAIL);
  for (unsigned int i = 1; i <= 12; ++i) ASSERT_EQ(Frame(i), S_OK);
  graph_.Dismantle();
  config_.Reset();
  sink_->Release();
  sink_ = nullptr;
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
  EXPECT_GE(log_.Count(L"C2 S1: Deliver Uncom Video Sample failed.", kLevelError), 1u);
}

}  // namespace
