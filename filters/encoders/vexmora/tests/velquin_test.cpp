// The encoder behind the real uncompressed video source, both created by
// class id: frames handed to the source with frame mode 1 are recorded into
// the ring from frame number 1, with their timecodes, and frame indices the
// host skipped keep their places as empty records.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "CaptureSink.h"
#include "VexmoraGraph.h"
#include "quasset/QuassetCapture.h"
#include "vlx/IVelquinConfig.h"
#include "vlxtest/com.h"
#include "win/objbase.h"

using namespace vexmoratest;
using namespace vlx::proxyring;

namespace {

template <typename I>
void SafeRelease(I*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class VexmoraBehindVelquin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held loaded from here on: registration alone would load and unload the
    // encoder library and its codec libraries once before the graph loads them
    // again, which leaves the C library's thread-local bookkeeping looking like
    // a leak to the leak checker once the source's thread has run.
    held_ = dlopen(VLX_COMLIB_VEXMORA, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held_, nullptr);
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VEXMORA), S_OK);
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VELQUIN), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    sink_ = CCaptureSink::Create();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph_)),
              S_OK);
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Velquin, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&source_)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Vexmora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&encoder_)),
              S_OK);
    ASSERT_EQ(source_->QueryInterface(IID_IVelquinConfig, reinterpret_cast<void**>(&sourceConfig_)), S_OK);
    ASSERT_EQ(encoder_->QueryInterface(IID_IVexmoraConfig, reinterpret_cast<void**>(&encoderConfig_)), S_OK);
    ASSERT_EQ(graph_->AddFilter(source_, L"Uncompressed Video Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(encoder_, L"Zq Mp4 Video Encoder"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_, L"Capture Sink"), S_OK);
  }
  void TearDown() override {
    if (sourceConfig_) sourceConfig_->setEOS();
    if (control_) control_->Stop();
    SafeRelease(sourceConfig_);
    SafeRelease(encoderConfig_);
    if (graph_) {
      graph_->RemoveFilter(sink_);
      if (encoder_) graph_->RemoveFilter(encoder_);
      if (source_) graph_->RemoveFilter(source_);
    }
    SafeRelease(encoder_);
    SafeRelease(source_);
    SafeRelease(control_);
    SafeRelease(graph_);
    SafeRelease(sink_);
    CoUninitialize();
    if (held_ != nullptr) dlclose(held_);  // the COM runtime keeps its own reference
  }
  void Connect() {
    IPin *out = nullptr, *in = nullptr, *encOut = nullptr;
    ASSERT_EQ(source_->FindPin(L"Out", &out), S_OK);
    ASSERT_EQ(encoder_->FindPin(L"In", &in), S_OK);
    ASSERT_EQ(encoder_->FindPin(L"Out", &encOut), S_OK);
    EXPECT_EQ(graph_->ConnectDirect(out, in, nullptr), S_OK);
    EXPECT_EQ(graph_->ConnectDirect(encOut, sink_->InputPin(), nullptr), S_OK);
    out->Release();
    in->Release();
    encOut->Release();
  }
  bool WaitForSamples(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sink_->Count() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IBaseFilter* source_ = nullptr;
  IBaseFilter* encoder_ = nullptr;
  IVelquinConfig* sourceConfig_ = nullptr;
  IVexmoraConfig* encoderConfig_ = nullptr;
  CCaptureSink* sink_ = nullptr;
  void* held_ = nullptr;
};

TEST_F(VexmoraBehindVelquin, RecordsFramesWithTimecodesAndKeepsSkippedOnesInPlace) {
  ASSERT_EQ(sourceConfig_->configSource(1, 0, 512, 288, 0, 25.0), S_OK);  // 4:3: scaled to 384 x 288
  ASSERT_EQ(encoderConfig_->ConfigChanInfo(1, 0, 25.0), S_OK);
  ASSERT_EQ(encoderConfig_->ConfigEncoderOutput(2, 1500000), S_OK);
  ASSERT_EQ(encoderConfig_->EnableProxyFile(TRUE), S_OK);
  ASSERT_EQ(encoderConfig_->EnableSceneChange(1), S_OK);
  Connect();
  ASSERT_EQ(control_->Run(), S_OK);

  // Frame indices 101..104 not recording, then 105..140 recording with
  // 120 and 121 skipped by the host; delivered one by one so that no frame
  // waits for a buffer.
  size_t expected = 0;
  for (unsigned index = 101; index <= 140; ++index) {
    if (index == 120 || index == 121) continue;
    const SmpteTimecode tc = vlx::timecode::Make(11, 0, index / 25, index % 25, false);
    const auto picture = MovingUyvy(512, 288, static_cast<int>(index));
    ASSERT_EQ(sourceConfig_->setFrame(picture.data(), static_cast<int>(picture.size()), index, tc.bytes,
                                      index >= 105 ? 1 : 0),
              S_OK);
    expected += index == 122 ? 3 : 1;  // two empty samples stand in for 120 and 121
    ASSERT_TRUE(WaitForSamples(expected)) << index;
  }

  RingView ring(1, 0);
  ASSERT_TRUE(ring.Ok());
  const auto records = ring.Records();
  ASSERT_EQ(records.size(), 36u);
  for (uint32_t k = 0; k < 36; ++k) {
    const unsigned index = 105 + k;
    EXPECT_EQ(records[k].fields.frameNumber, k + 1);
    const bool skipped = index == 120 || index == 121;
    EXPECT_EQ(records[k].fields.videoLength == 0, skipped) << "record " << k + 1;
    // A header-only record's flags are 0; the others carry the picture type.
    if (!skipped) {
      EXPECT_EQ(records[k].fields.typeSpecificFlags, k % 25 == 0 ? kPictureI : kPictureP) << "record " << k + 1;
    }
  }
  EXPECT_EQ(records[0].position, kRingStart);
  ASSERT_EQ(records[0].fields.sceneFlag, 1u);
  const SmpteTimecode first = vlx::timecode::Make(11, 0, 105 / 25, 105 % 25, false);
  EXPECT_EQ(std::memcmp(records[0].trailer, first.bytes, 8), 0);

  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), expected);
  for (const auto& s : samples) {
    if (s.data.empty()) continue;
    const auto k = s.mediaStart;  // media times count frames from the first accepted one
    const unsigned index = 101 + static_cast<unsigned>(k);
    const SmpteTimecode tc = vlx::timecode::Make(11, 0, index / 25, index % 25, false);
    ASSERT_TRUE(s.hasPrefix);
    EXPECT_EQ(std::memcmp(s.prefix.data(), tc.bytes, 8), 0) << index;
  }
  const CMediaType type = sink_->ConnectionType();
  ASSERT_GE(type.FormatLength(), sizeof(VIDEOINFOHEADER2));
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(type.Format())->bmiHeader.biWidth, 384);
}

// The first frame of a run carries the type the connection agreed on: the
// encoder prepared at connection is used as it is, while a new size prepares it again.
TEST_F(VexmoraBehindVelquin, FirstFrameUsesTheEncoderPreparedAtConnection) {
  ASSERT_EQ(sourceConfig_->configSource(1, 0, 512, 288, 1, 29.97), S_OK);
  ASSERT_EQ(encoderConfig_->ConfigChanInfo(1, 0, 29.97), S_OK);
  ASSERT_EQ(encoderConfig_->ConfigEncoderOutput(2, 1048576), S_OK);
  Connect();
  ASSERT_EQ(control_->Run(), S_OK);
  QuassetCaptureBegin();
  auto preparations = [] {
    size_t n = 0;
    for (const auto& line : QuassetCaptureTake()) n += line.text.find(L"Config MP4 Encoder") != std::wstring::npos;
    return n;
  };
  const SmpteTimecode tc = vlx::timecode::Make(10, 0, 0, 0, true);
  auto picture = MovingUyvy(512, 288, 1);
  ASSERT_EQ(sourceConfig_->setFrame(picture.data(), static_cast<int>(picture.size()), 1, tc.bytes, 1), S_OK);
  ASSERT_TRUE(WaitForSamples(1));
  EXPECT_EQ(preparations(), 0u);
  EXPECT_FALSE(sink_->Samples()[0].data.empty());

  ASSERT_EQ(sourceConfig_->configSource(1, 0, 352, 240, 0, 29.97), S_OK);
  picture = MovingUyvy(352, 240, 2);
  ASSERT_EQ(sourceConfig_->setFrame(picture.data(), static_cast<int>(picture.size()), 2, tc.bytes, 1), S_OK);
  ASSERT_TRUE(WaitForSamples(2));
  EXPECT_EQ(preparations(), 1u);
  QuassetCaptureEnd();
}

}  // namespace
