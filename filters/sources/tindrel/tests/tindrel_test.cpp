// The compressed video source in real graphs: the filter is created by class id
// from its registered library, its video pin connected to a recording sink (and
// its thumbnail pin to a second one), and fed frame requests while a ring
// writer fills the proxy frame ring of its channel and stream.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "proxyring/ProxyRingWriter.h"
#include "RecordingSink.h"
#include "SourceTestSupport.h"
#include "vlx/ITindrel.h"
#include "vlx/IVlxFrameInjector.h"
#include "vlx/ProxyRing.h"
#include "vlxtest/com.h"
#include "win/dshow/mtype.h"
#include "win/filemapping.h"
#include "win/kernel.h"

namespace {

using namespace sourcetest;

constexpr int kChannel = 2;
constexpr int kStream = 1;
constexpr int kEsType = 3;
constexpr int kEsIndex = 0;
const std::vector<BYTE> kConfig = {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x20};

std::vector<BYTE> Video(unsigned frame, size_t length) {
  std::vector<BYTE> d(length);
  for (size_t k = 0; k < length; ++k) d[k] = static_cast<BYTE>((frame * 37 + k * 11 + 3) & 0xFF);
  return d;
}

std::array<BYTE, 8> Timecode(unsigned frame) {
  return {static_cast<BYTE>(frame & 0xFF), 0x12, 0x34, 0x01, 0xAA, 0xBB, 0xCC, 0xDD};
}

// Completion records of the requests the tests send.
std::atomic<int> g_callbacks{0};
void OnComplete(FrameRequest*) { ++g_callbacks; }

struct Request {
  HRESULT result = static_cast<HRESULT>(0x8000000Au);  // not yet completed
  FrameRequest fr{};
  Request(unsigned field, int type = kEsType, int index = kEsIndex) {
    fr.result = &result;
    fr.type = type;
    fr.index = index;
    fr.field = field;
    fr.callback = &OnComplete;
  }
};

class TindrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_TINDREL), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    g_callbacks = 0;
  }
  void TearDown() override {
    graph_.Dismantle();
    injector_.Reset();
    tindrel_.Reset();
    for (CRecordingSink* s : {sink_, thumbSink_}) {
      if (s != nullptr) s->Release();
    }
    sink_ = thumbSink_ = nullptr;
    writer_.Close();
    CoUninitialize();
  }

  void CreateRing() {
    ASSERT_EQ(writer_.Create(kChannel, kStream), S_OK);
    ASSERT_EQ(writer_.WriteMp4HdrToSharedMemeory(kConfig.data(), static_cast<DWORD>(kConfig.size()), 3), S_OK);
  }

  // Creates, configures and connects the filter; runs the graph when asked.
  void Build(bool run = true, bool thumbnails = false, int width = 512, int height = 288, int rate = 5) {
    graph_.Create(CLSID_FrameSource, L"Compressed Video Source");
    ASSERT_TRUE(graph_.filter);
    tindrel_ = Query<ITindrel>(graph_.filter, IID_ITindrel);
    injector_ = Query<IVlxFrameInjector>(graph_.filter, IID_IVlxFrameInjector);
    ASSERT_TRUE(tindrel_ && injector_);
    ASSERT_EQ(tindrel_->SetChannelStream(kChannel, kStream), S_OK);
    ASSERT_EQ(tindrel_->SetOutputSize(width, height), S_OK);
    EsInfo info{};
    info.type = kEsType;
    info.rate = rate;
    Ptr<IPin> pin;
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(injector_->CreateElementaryStream(&info, kEsIndex, &pin, &type), S_OK);
    ASSERT_NE(type, nullptr);
    createdType_.Set(*type);
    DeleteMediaType(type);
    sink_ = CRecordingSink::Create();
    ASSERT_EQ(graph_.builder->AddFilter(sink_, L"Sink"), S_OK);
    ASSERT_EQ(graph_.builder->ConnectDirect(pin, sink_->InputPin(), nullptr), S_OK);
    if (thumbnails) {
      Ptr<IPin> thumb;
      ASSERT_EQ(tindrel_->GetThumbnailPin(&thumb), S_OK);
      thumbSink_ = CRecordingSink::Create();
      ASSERT_EQ(graph_.builder->AddFilter(thumbSink_, L"Thumbs"), S_OK);
      ASSERT_EQ(graph_.builder->ConnectDirect(thumb, thumbSink_->InputPin(), nullptr), S_OK);
    }
    if (run) {
      ASSERT_EQ(graph_.control->Run(), S_OK);
    }
  }

  HRESULT Send(unsigned field) {
    Request r(field);
    const int before = g_callbacks.load();
    EXPECT_EQ(injector_->WriteFrame(&r.fr), S_OK);
    EXPECT_EQ(g_callbacks.load(), before + 1) << "each request completes exactly once, before WriteFrame returns";
    return r.result;
  }

  void Append(unsigned frame, size_t length, DWORD flags = vlx::proxyring::kPictureP, size_t jpegLength = 0) {
    const auto video = Video(frame, length);
    const auto jpeg = Video(frame + 1000, jpegLength);
    const auto tc = Timecode(frame);
    ASSERT_EQ(writer_.AppendFrame(video.data(), static_cast<DWORD>(length), flags,
                                  jpegLength ? jpeg.data() : nullptr, static_cast<DWORD>(jpegLength), tc.data()),
              S_OK);
  }

  // Waits (generously) until the log holds a line with text.
  bool WaitForLog(const std::wstring& text) {
    for (int i = 0; i < 2000; ++i) {
      if (log_.Count(text) > 0) return true;
      Sleep(10);
    }
    return false;
  }

  Graph graph_;
  Ptr<ITindrel> tindrel_;
  Ptr<IVlxFrameInjector> injector_;
  CRecordingSink* sink_ = nullptr;
  CRecordingSink* thumbSink_ = nullptr;
  CProxyRingWriter writer_;
  CMediaType createdType_;
  Log log_;
};

TEST_F(TindrelTest, ThumbnailPinAndRequestsBeforeRunning) {
  CreateRing();
  graph_.Create(CLSID_FrameSource, L"Compressed Video Source");
  tindrel_ = Query<ITindrel>(graph_.filter, IID_ITindrel);
  Ptr<IPin> thumb;
  EXPECT_EQ(tindrel_->GetThumbnailPin(nullptr), E_INVALIDARG);
  EXPECT_EQ(tindrel_->GetThumbnailPin(&thumb), S_FALSE);
  EXPECT_EQ(thumb.get(), nullptr);
  EXPECT_EQ(tindrel_->Flush(), E_INVALIDARG);
  EXPECT_EQ(log_.Count(L"Can't get the first output pin"), 1u);
  graph_.Dismantle();
  tindrel_.Reset();

  Build(/*run=*/false);
  EXPECT_EQ(Send(2000), E_INVALIDARG);
  EXPECT_EQ(log_.Count(L"ComVidSrc Filter not yet active", kLevelError), 1u);
  Ptr<IPin> thumbAfter;
  EXPECT_EQ(tindrel_->GetThumbnailPin(&thumbAfter), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(thumbAfter->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Thumbnail");
  if (info.pFilter) info.pFilter->Release();
}

TEST_F(TindrelTest, DeliversFramesInOrderWithTheRingsDecoderConfiguration) {
  CreateRing();
  Build();
  // The media type handed out at stream creation already carries the configuration.
  ASSERT_EQ(createdType_.FormatLength(), sizeof(VIDEOINFOHEADER2) + kConfig.size());
  const DWORD flags[] = {vlx::proxyring::kPictureI, vlx::proxyring::kPictureP, vlx::proxyring::kPictureB,
                         vlx::proxyring::kPictureP, vlx::proxyring::kPictureOther};
  for (unsigned f = 1; f <= 5; ++f) Append(f, 100 + f * 13, flags[f - 1]);
  for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(Send(2000 + 2 * k), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(5));
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (unsigned k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(samples[k].data, Video(k + 1, 100 + (k + 1) * 13));
    EXPECT_EQ(samples[k].mediaResult, S_OK);
    EXPECT_EQ(samples[k].mediaStart, static_cast<LONGLONG>(k));
    EXPECT_EQ(samples[k].mediaStop, static_cast<LONGLONG>(k + 1));
    EXPECT_TRUE(samples[k].sync);
    EXPECT_EQ(samples[k].hasType, k == 0) << "only the first frame carries the type";
  }
  // The first sample's type: mp4v in a VIDEOINFOHEADER2 followed by the configuration.
  const ReceivedSample& first = samples[0];
  EXPECT_EQ(first.majortype, MEDIATYPE_Video);
  EXPECT_EQ(first.subtype, static_cast<GUID>(FOURCCMap(0x7634706D)));
  EXPECT_EQ(first.formattype, FORMAT_VideoInfo2);
  ASSERT_EQ(first.format.size(), sizeof(VIDEOINFOHEADER2) + kConfig.size());
  VIDEOINFOHEADER2 vih;
  std::memcpy(&vih, first.format.data(), sizeof vih);
  EXPECT_EQ(vih.rcSource.right, 512);
  EXPECT_EQ(vih.rcTarget.bottom, 288);
  EXPECT_EQ(vih.dwBitRate, 2000000u);
  EXPECT_EQ(vih.AvgTimePerFrame, static_cast<REFERENCE_TIME>(10000000.0 / 29.97));
  EXPECT_EQ(vih.dwPictAspectRatioX, 16u);
  EXPECT_EQ(vih.dwPictAspectRatioY, 9u);
  EXPECT_EQ(vih.bmiHeader.biCompression, 0x7634706Du);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
  EXPECT_EQ(vih.bmiHeader.biXPelsPerMeter, 512);
  EXPECT_EQ(std::vector<BYTE>(first.format.begin() + sizeof vih, first.format.end()), kConfig);
  EXPECT_EQ(g_callbacks.load(), 5);
  // A field number that skips is traced and the frame number follows the field.
  Append(6, 50);
  Append(7, 50);
  EXPECT_EQ(Send(2012), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(6));
  EXPECT_EQ(sink_->Samples()[5].data, Video(7, 50));
  EXPECT_EQ(sink_->Samples()[5].mediaStart, 6);
  EXPECT_EQ(log_.Count(L"WriteFrame: FrameCnt (2010) doesn't match field position (2012)."), 1u);
}

TEST_F(TindrelTest, ThumbnailRecordReachesTheThumbnailPinWithItsTimecode) {
  CreateRing();
  Build(true, /*thumbnails=*/true, 320, 240, 6);
  Append(1, 80, vlx::proxyring::kPictureI, 500);
  Append(2, 60);
  Append(3, 70, vlx::proxyring::kPictureI, 28800);  // exactly one thumbnail buffer
  for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(Send(10 + 2 * k), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(3));
  ASSERT_TRUE(thumbSink_->WaitForCount(2));
  const auto thumbs = thumbSink_->Samples();
  ASSERT_EQ(thumbs.size(), 2u);
  const unsigned frames[] = {1, 3};
  const size_t lengths[] = {500, 28800};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(thumbs[i].data, Video(frames[i] + 1000, lengths[i]));
    ASSERT_TRUE(thumbs[i].hasPrefix);
    EXPECT_EQ(thumbs[i].prefix, Timecode(frames[i]));
    EXPECT_EQ(thumbs[i].mediaStart, static_cast<LONGLONG>(frames[i] - 1));
    EXPECT_EQ(thumbs[i].mediaStop, static_cast<LONGLONG>(frames[i]));
  }
  EXPECT_EQ(thumbSink_->ConnectionType().subtype, static_cast<GUID>(FOURCCMap(MAKEFOURCC('I', 'J', 'P', 'G'))));
  // 4:3 at 320 x 240, 25 frames per second.
  VIDEOINFOHEADER2 vih;
  std::memcpy(&vih, sink_->Samples()[0].format.data(), sizeof vih);
  EXPECT_EQ(vih.dwPictAspectRatioX, 4u);
  EXPECT_EQ(vih.AvgTimePerFrame, 400000);
  // Flush sends end of stream on both pins.
  EXPECT_EQ(tindrel_->Flush(), S_OK);
  EXPECT_TRUE(sink_->WaitForEndOfStream(1));
  EXPECT_TRUE(thumbSink_->WaitForEndOfStream(1));
}

TEST_F(TindrelTest, FrameRequestedBeforeItIsWrittenIsRetriedOnTheNextRequest) {
  CreateRing();
  Build();
  EXPECT_EQ(Send(4000), S_OK);  // frame 0: ring frame 1, not written yet
  Sleep(100);
  EXPECT_EQ(sink_->Count(), 0u);
  Append(1, 40);
  EXPECT_EQ(Send(4002), S_OK);  // the head is tried again now
  ASSERT_TRUE(sink_->WaitForCount(1));
  Append(2, 41);
  EXPECT_EQ(Send(4004), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(2));
  const auto samples = sink_->Samples();
  EXPECT_EQ(samples[0].data, Video(1, 40));
  EXPECT_EQ(samples[1].data, Video(2, 41));
  EXPECT_EQ(samples[1].mediaStart, 1);
  // Frame 2 (ring 3) never comes: Flush ends the thread at it and sends end of stream.
  EXPECT_EQ(tindrel_->Flush(), S_OK);
  EXPECT_TRUE(sink_->WaitForEndOfStream(1));
  EXPECT_EQ(sink_->Count(), 2u);
  EXPECT_EQ(log_.Count(L"Proxy creation process is exiting", kLevelError), 1u);
}

TEST_F(TindrelTest, AFrameNeverWrittenIsDroppedAfterTenTries) {
  CreateRing();
  Build();
  // Nothing is ever written: the head is tried once per request and dropped after the tenth try.
  for (unsigned k = 0; k < 11; ++k) EXPECT_EQ(Send(2 * k), S_OK);
  ASSERT_TRUE(WaitForLog(L"Tried 10 times, but can't find data from Shared Memory. Drop frame @index 0"));
  EXPECT_EQ(sink_->Count(), 0u);
}

TEST_F(TindrelTest, FollowsTheWriterAcrossTheRingEnd) {
  CreateRing();
  Build();
  constexpr unsigned kFrames = 60;
  constexpr size_t kLength = 90000;  // about 23 frames per lap
  bool wrapped = false;
  DWORD lastPos = writer_.GetWritePosition();
  for (unsigned f = 1; f <= kFrames; ++f) {
    Append(f, kLength + f);
    wrapped = wrapped || writer_.GetWritePosition() < lastPos;
    lastPos = writer_.GetWritePosition();
    EXPECT_EQ(Send(2 * (f - 1)), S_OK);
    // The reader takes each frame before the writer can come round again.
    ASSERT_TRUE(sink_->WaitForCount(f));
  }
  EXPECT_TRUE(wrapped);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), kFrames);
  for (unsigned f = 1; f <= kFrames; ++f) {
    EXPECT_EQ(samples[f - 1].data, Video(f, kLength + f)) << f;
    EXPECT_EQ(samples[f - 1].mediaStart, static_cast<LONGLONG>(f - 1));
  }
}

TEST_F(TindrelTest, FrameOverwrittenByTheWriterGoesOutEmptyAndTouchesNoRecord) {
  CreateRing();
  Build();
  // Equal records: the second lap puts its records at the first lap's positions.
  constexpr size_t kLength = 90000;
  Append(1, kLength);
  EXPECT_EQ(Send(0), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(1));
  const DWORD slot1 = writer_.GetWritePosition();
  unsigned perLap = 0;
  for (unsigned f = 2; f <= 40; ++f) {
    Append(f, kLength);
    if (perLap == 0 && writer_.GetWritePosition() <= slot1) perLap = f - 1;
  }
  ASSERT_GT(perLap, 0u);
  // Frame 2's place now holds frame perLap + 2.
  EXPECT_EQ(Send(2), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(2));
  EXPECT_TRUE(sink_->Samples()[1].data.empty());
  EXPECT_EQ(sink_->Samples()[1].mediaStart, 1);
  EXPECT_EQ(sink_->Samples()[1].mediaStop, 2);
  EXPECT_EQ(log_.Count(L"Will send 0 sized sample"), 1u);
  // That record was not consumed: asking for it delivers it.
  EXPECT_EQ(Send(2 * (perLap + 1)), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(3));
  EXPECT_EQ(sink_->Samples()[2].data, Video(perLap + 2, kLength));
  EXPECT_EQ(sink_->Samples()[2].mediaStart, static_cast<LONGLONG>(perLap + 1));
}

// A receiver that is flushing answers S_FALSE: the frame went out and is not
// tried again (as an empty sample with the same media time).
TEST_F(TindrelTest, AFrameTheReceiverAnswersWithSFalseIsNotSentAgain) {
  CreateRing();
  Build();
  for (unsigned f = 1; f <= 3; ++f) Append(f, 40 + f);
  EXPECT_EQ(Send(0), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(1));
  sink_->SetReceiveResult(S_FALSE);
  EXPECT_EQ(Send(2), S_OK);
  for (int i = 0; i < 2000 && sink_->RefusedCount() == 0; ++i) Sleep(5);
  ASSERT_EQ(sink_->RefusedCount(), 1u);
  sink_->SetReceiveResult(S_OK);
  EXPECT_EQ(Send(4), S_OK);
  ASSERT_TRUE(sink_->WaitForCount(2));
  Sleep(100);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].mediaStart, 2);
  EXPECT_EQ(samples[1].data, Video(3, 43));
  EXPECT_EQ(sink_->RefusedCount(), 1u);
}

TEST_F(TindrelTest, FlushDeliversWhatIsQueuedThenEndOfStream) {
  CreateRing();
  Build();
  for (unsigned f = 1; f <= 6; ++f) Append(f, 30 + f);
  sink_->SetGate(false);
  for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(Send(2 * k), S_OK);
  std::thread flusher([&] { EXPECT_EQ(tindrel_->Flush(), S_OK); });
  Sleep(50);
  sink_->SetGate(true);
  flusher.join();
  ASSERT_TRUE(sink_->WaitForEndOfStream(1));
  EXPECT_EQ(sink_->CountAtEndOfStream(), 6);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 6u);
  for (unsigned f = 1; f <= 6; ++f) EXPECT_EQ(samples[f - 1].data, Video(f, 30 + f));
}

// A record whose words do not hold is refused and costs only its own frame:
// that frame goes out empty at its media time, and the frames behind it are
// delivered, whether the record can be passed by its lengths or must be
// searched past.
TEST_F(TindrelTest, ARefusedRecordCostsOnlyItsOwnFrame) {
  struct Damage {
    const char* what;
    uint32_t offset;  // of the header word
    uint32_t value;
  };
  const Damage cases[] = {
      {"video length beyond the ring", 24, 0x7FFFFFF0u},
      {"trailer length without a thumbnail", 36, 8},
      {"scene flag without a thumbnail", 28, 1},
      {"properties size", 16, 12},
  };
  size_t refusals = 0;  // the log is the machine's, kept across the cases
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    CreateRing();
    Build();
    Append(1, 64);
    const DWORD damaged = writer_.GetWritePosition();
    Append(2, 66);
    HANDLE mapping =
        OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, vlx::proxyring::SectionName(kChannel, kStream).c_str());
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    vlx::proxyring::StoreWord(view + damaged + d.offset, d.value);
    // The reader reaches the damaged record before anything stands behind it.
    EXPECT_EQ(Send(0), S_OK);
    EXPECT_EQ(Send(2), S_OK);
    ASSERT_TRUE(sink_->WaitForCount(2));
    for (unsigned f = 3; f <= 5; ++f) Append(f, 64 + f);
    for (unsigned k = 2; k < 5; ++k) EXPECT_EQ(Send(2 * k), S_OK);
    ASSERT_TRUE(sink_->WaitForCount(5));
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (unsigned k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(samples[k].mediaStart, static_cast<LONGLONG>(k));
      EXPECT_EQ(samples[k].mediaStop, static_cast<LONGLONG>(k + 1));
      if (k == 1) {
        EXPECT_TRUE(samples[k].data.empty());
      } else {
        EXPECT_EQ(samples[k].data, Video(k + 1, 64 + (k == 0 ? 0 : k + 1)));
      }
    }
    EXPECT_EQ(log_.Count(L"does not hold together, refused", kLevelError), ++refusals);
    EXPECT_EQ(log_.Count(L"Tried 10 times"), 0u);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    TearDown();
    SetUp();
  }
}

TEST_F(TindrelTest, UnknownStreamIsRefusedThroughTheCallback) {
  CreateRing();
  Build();
  Request r(0, kEsType, 7);
  EXPECT_EQ(injector_->WriteFrame(&r.fr), S_OK);
  EXPECT_EQ(r.result, E_INVALIDARG);
  EXPECT_EQ(log_.Count(L"Cannot resolve media type (3:7) to a delivery pin", kLevelError), 1u);
}

}  // namespace
