// The encoder filter in a graph, created by class id from its registered
// library: registration, allocator checks, the recording state machine and
// the ring, picture types, lost frames, configuration changes, timecodes and
// scene thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "FilterFixture.h"
#include "decode_util.h"
#include "win/comobj.h"
#include "win/registry.h"

using namespace vexmoratest;
using namespace vlx::proxyring;
using vlx::timecode::Make;

namespace {

constexpr GUID kMp4v = {0x7634706D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

PushFormat Wide() { return PushFormat{}; }
PushFormat Narrow() {
  PushFormat f;
  f.controlFlags = AMCONTROL_USED | AMCONTROL_PAD_TO_4x3;
  f.aspectX = 4;
  f.aspectY = 3;
  return f;
}

// The timecode of frame n at 25 or 30 frames per second, counted from 10:00:00:00.
SmpteTimecode TimecodeOf(int n, int fps) { return Make(10, n / (fps * 60) % 60, n / fps % 60, n % fps, false); }

class VexmoraFilter : public FilterFixture {
 protected:
  // Pushes frame i of a moving picture; sync marks the channel as recording.
  HRESULT PushMoving(int i, bool sync, const SmpteTimecode* tc = nullptr) {
    return graph_->Push(MovingUyvy(512, 288, i), sync, i, tc);
  }
  HRESULT PushEmpty(int i, bool sync) {
    CPushSource::Frame f;
    f.sync = sync;
    f.index = i;
    return graph_->Source()->Push(f);
  }
  // The records from the ring start; their pointers stay valid for the test.
  std::vector<RecordView> Records(int channel = 1, int stream = 0) {
    auto ring = std::make_unique<RingView>(channel, stream);
    EXPECT_TRUE(ring->Ok());
    if (!ring->Ok()) return {};
    auto records = ring->Records();
    rings_.push_back(std::move(ring));
    return records;
  }
  std::vector<std::unique_ptr<RingView>> rings_;
};

TEST_F(VexmoraFilter, RegistersAsZqMp4EncoderWithItsPins) {
  bool found = false;
  for (const auto& f : vlx::com::ListRegisteredFilters()) {
    if (f.clsid != CLSID_Vexmora) continue;
    found = true;
    EXPECT_EQ(f.name, L"Zq MP4 Encoder");
    EXPECT_EQ(f.merit, 0x200000u);
    ASSERT_EQ(f.pins.size(), 2u);
    EXPECT_EQ(f.pins[0].name, L"Input");
    EXPECT_FALSE(f.pins[0].output || f.pins[0].rendered || f.pins[0].zero || f.pins[0].many);
    ASSERT_EQ(f.pins[0].mediaTypes.size(), 1u);
    EXPECT_EQ(f.pins[0].mediaTypes[0].first, MEDIATYPE_Video);
    EXPECT_EQ(f.pins[0].mediaTypes[0].second, MEDIASUBTYPE_UYVY);
    EXPECT_EQ(f.pins[1].name, L"Output");
    EXPECT_TRUE(f.pins[1].output);
    EXPECT_FALSE(f.pins[1].rendered || f.pins[1].zero || f.pins[1].many);
    ASSERT_EQ(f.pins[1].mediaTypes.size(), 1u);
    EXPECT_EQ(f.pins[1].mediaTypes[0].second, kMp4v);
  }
  EXPECT_TRUE(found);

  // The pins of a running filter are the transform's.
  graph_ = std::make_unique<VexmoraGraph>();
  ASSERT_EQ(graph_->Create(Wide()), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(graph_->EncoderPin(L"In")->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"XForm In");
  if (info.pFilter) info.pFilter->Release();
  ASSERT_EQ(graph_->EncoderPin(L"Out")->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"XForm Out");
  if (info.pFilter) info.pFilter->Release();
}

// What the downstream allocator grants decides whether the output connects:
// fewer or smaller buffers than asked, or no room for the timecode in front
// of the data, refuse it.
TEST_F(VexmoraFilter, OutputAllocatorMustGrantBuffersSizeAndPrefix) {
  struct Case {
    const char* what;
    LONG buffers, size, prefix;
    bool insist;
    bool connects;
    LONG grantedPrefix;
  } cases[] = {
      {"enough", 8, 200000, 16, true, true, 8},
      {"four buffers", 4, 200000, 16, true, false, 0},
      {"small buffers", 8, 102399, 16, true, false, 0},
      {"no prefix", 8, 200000, 0, true, false, 0},
      {"short prefix", 8, 200000, 4, true, false, 0},
      {"no prefix, own allocator taken", 8, 200000, 0, false, true, 8},
  };
  for (const Case& c : cases) {
    graph_ = std::make_unique<VexmoraGraph>();
    ASSERT_EQ(graph_->Create(Wide()), S_OK);
    ASSERT_EQ(graph_->Config()->ConfigChanInfo(1, 0, 29.97), S_OK);
    graph_->Sink()->OfferAllocator(c.buffers, c.size, c.prefix, c.insist);
    ASSERT_EQ(graph_->ConnectInput(), S_OK) << c.what;
    const HRESULT hr = graph_->ConnectOutput();
    EXPECT_EQ(SUCCEEDED(hr), c.connects) << c.what << " 0x" << std::hex << hr;
    if (c.connects) {
      const ALLOCATOR_PROPERTIES p = graph_->Sink()->Allocator();
      EXPECT_GE(p.cBuffers, 5) << c.what;
      EXPECT_GE(p.cbBuffer, 102400) << c.what;
      EXPECT_EQ(p.cbPrefix, c.grantedPrefix) << c.what;
    }
  }
  EXPECT_GE(CountLog(L"C1 S0: Output allocator grants a prefix of 0 bytes; the timecode needs 8"), 1);
}

// The recording state machine over sync and non-sync samples: the first
// record of each recording is numbered 1 at the ring start, the output type
// goes with the first sample of each start, and a non-sync sample ends the
// recording by clearing the first record's active flag.
TEST_F(VexmoraFilter, RecordingStateMachine) {
  Start(Wide());
  int i = 0;
  // Not recording: delivered, nothing in the ring.
  for (; i < 3; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  EXPECT_TRUE(Records().empty());

  // A sync point starts the recording; an empty sample keeps its place.
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  ASSERT_EQ(PushEmpty(i++, true), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  auto recs = Records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].position, kRingStart);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(recs[k].fields.frameNumber, k + 1);
    EXPECT_EQ(recs[k].fields.activeFlag, 1u);
    EXPECT_EQ(recs[k].fields.propertiesSize, 8u);
  }
  // The encoder restarts with the recording: its first picture is an I-VOP,
  // although pictures were coded before.
  EXPECT_EQ(recs[0].fields.typeSpecificFlags, kPictureI);
  EXPECT_EQ(recs[1].fields.typeSpecificFlags, kPictureP);
  EXPECT_EQ(recs[2].size, 44u);  // the empty sample: a header-only record
  EXPECT_EQ(recs[2].fields.videoLength, 0u);
  EXPECT_EQ(recs[2].fields.typeSpecificFlags, 0u);
  EXPECT_EQ(recs[2].fields.jpegLength, 0u);
  EXPECT_GT(recs[3].fields.videoLength, 0u);
  const uint32_t secondRecordPosition = recs[1].position;

  // A non-sync sample stops the recording: only the first record's active flag changes.
  ASSERT_EQ(PushMoving(i++, false), S_OK);
  {
    RingView ring(1, 0);
    EXPECT_EQ(ring.Word(kFirstActiveFlagOffset), 0u);
    const auto after = ring.Records();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[1].fields.activeFlag, 1u);
  }
  ASSERT_EQ(PushMoving(i++, false), S_OK);

  // The next recording starts again at the ring start with frame number 1.
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  recs = Records();
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[0].position, kRingStart);
  EXPECT_EQ(recs[0].fields.frameNumber, 1u);
  EXPECT_EQ(recs[0].fields.activeFlag, 1u);
  EXPECT_EQ(recs[0].fields.typeSpecificFlags, kPictureI);
  EXPECT_EQ(recs[1].fields.frameNumber, 2u);
  EXPECT_NE(recs[1].position, secondRecordPosition) << "records are packed by their own sizes";

  // Every sample was delivered; the output type went with the first sample
  // after the connection and with the first sample of each recording.
  const auto samples = graph_->Sink()->Samples();
  ASSERT_EQ(samples.size(), static_cast<size_t>(i));
  std::vector<int> typed;
  for (int k = 0; k < i; ++k) {
    if (samples[k].hasType) typed.push_back(k);
  }
  EXPECT_EQ(typed, (std::vector<int>{0, 3, 9}));
  EXPECT_TRUE(samples[5].data.empty());
  // The ring holds the very bytes delivered downstream.
  EXPECT_EQ(std::vector<BYTE>(recs[0].video, recs[0].video + recs[0].fields.videoLength), samples[9].data);
  EXPECT_EQ(samples[9].typeFlags, kPictureI);
  EXPECT_EQ(samples[10].typeFlags, kPictureP);
  EXPECT_EQ(samples[10].mediaStart, 10);
  EXPECT_EQ(samples[10].mediaStop, 11);
}

// A new input type rewrites the ring header, so it ends a running recording:
// the next sync point starts a new one at frame 1 behind the new header, and
// no record of the old numbering follows the new header.
TEST_F(VexmoraFilter, NewInputTypeWhileRecordingStartsANewRecording) {
  Start(Wide());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  ASSERT_EQ(Records().size(), 3u);
  const auto picture = MovingUyvy(512, 288, 3);
  const CMediaType narrow = MakeInputType(Narrow());
  CPushSource::Frame f;
  f.data = picture.data();
  f.length = static_cast<LONG>(picture.size());
  f.sync = true;
  f.index = 3;
  f.attach = &narrow;
  ASSERT_EQ(graph_->Source()->Push(f), S_OK);
  ASSERT_EQ(PushMoving(4, true), S_OK);

  const auto samples = graph_->Sink()->Samples();
  ASSERT_EQ(samples.size(), 5u);
  ASSERT_TRUE(samples[3].hasType) << "the new stream's type goes with its first sample";
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].position, kRingStart);
  EXPECT_EQ(recs[0].fields.frameNumber, 1u);
  EXPECT_EQ(recs[1].fields.frameNumber, 2u);
  EXPECT_EQ(recs[0].fields.typeSpecificFlags, kPictureI);
  EXPECT_EQ(std::vector<BYTE>(recs[0].video, recs[0].video + recs[0].fields.videoLength), samples[3].data);
  // The header is the one the new type carries.
  RingView ring(1, 0);
  const auto header = ring.Header();
  const CMediaType& attached = samples[3].type;
  ASSERT_EQ(attached.FormatLength(), sizeof(VIDEOINFOHEADER2) + header.configLength);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(attached.Format())->bmiHeader.biWidth, 384);
  EXPECT_EQ(std::memcmp(attached.Format() + sizeof(VIDEOINFOHEADER2), header.decoderConfig, header.configLength), 0);
}

// A refused bit rate does not take the profile level of the same call with it.
TEST_F(VexmoraFilter, ProfileLevelTakesEffectWhenItsBitRateIsRefused) {
  Start(Wide());
  EXPECT_TRUE(FAILED(graph_->Config()->ConfigEncoderOutput(1, 0)));
  EXPECT_EQ(CountLog(L"C1 S0: MP4ENCODER: ConfigEncoderOutput: video bitrate 0 refused"), 1);
  EXPECT_EQ(CountLog(L"profileLevel=1"), 1);
  // The nominal rate of the level is what the output pin now proposes.
  IPin* out = graph_->EncoderPin(L"Out");
  ASSERT_NE(out, nullptr);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  types->Release();
  ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER2));
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->dwBitRate, 1000000u);
  DeleteMediaType(mt);
}

TEST_F(VexmoraFilter, StopRuleNeedsRecordsSinceTheStart) {
  Start(Wide());
  ASSERT_EQ(PushMoving(0, true), S_OK);
  ASSERT_EQ(PushMoving(1, false), S_OK);  // one record (counter 2): cleared
  RingView ring(1, 0);
  EXPECT_EQ(ring.Word(kFirstActiveFlagOffset), 0u);
  // Mark it again by hand: a further non-sync sample (counter 1) touches nothing.
  StoreWord(const_cast<uint8_t*>(ring.Base()) + kFirstActiveFlagOffset, 1);
  ASSERT_EQ(PushMoving(2, false), S_OK);
  EXPECT_EQ(ring.Word(kFirstActiveFlagOffset), 1u);
}

// The type attached at a recording start takes its aspect ratio from the
// input's 16:9 flag, while the connection type carries the input's own ratio.
TEST_F(VexmoraFilter, TypeAttachedAtRecordingStartFollowsThe16x9Flag) {
  PushFormat f = Narrow();
  f.aspectX = 12;
  f.aspectY = 11;
  Start(f);
  const CMediaType connection = graph_->Sink()->ConnectionType();
  ASSERT_GE(connection.FormatLength(), sizeof(VIDEOINFOHEADER2));
  const auto* cv = reinterpret_cast<const VIDEOINFOHEADER2*>(connection.Format());
  EXPECT_EQ(cv->dwPictAspectRatioX, 12u);
  EXPECT_EQ(cv->dwPictAspectRatioY, 11u);

  const auto picture = MovingUyvy(512, 288, 0);
  ASSERT_EQ(graph_->Push(picture, false, 0), S_OK);
  ASSERT_EQ(graph_->Push(picture, true, 1), S_OK);
  const auto samples = graph_->Sink()->Samples();
  ASSERT_EQ(samples.size(), 2u);
  ASSERT_TRUE(samples[1].hasType);
  const CMediaType& attached = samples[1].type;
  EXPECT_EQ(attached.subtype, kMp4v);
  ASSERT_EQ(attached.FormatLength(), connection.FormatLength());
  const auto* av = reinterpret_cast<const VIDEOINFOHEADER2*>(attached.Format());
  EXPECT_EQ(av->dwPictAspectRatioX, 4u);
  EXPECT_EQ(av->dwPictAspectRatioY, 3u);
  EXPECT_EQ(av->bmiHeader.biWidth, 384);
  // Everything but the aspect ratio is the connection's.
  std::vector<BYTE> a(attached.Format(), attached.Format() + attached.FormatLength());
  std::vector<BYTE> c(connection.Format(), connection.Format() + connection.FormatLength());
  std::memset(&a[56], 0, 8);
  std::memset(&c[56], 0, 8);
  EXPECT_EQ(a, c);
}

// I-VOPs start every fragment of the proxy file: every 25th record at 25
// frames per second, every 30th at 29.97, counted from each recording's
// first record whatever the encoder coded before.
class VexmoraPictureTypes : public VexmoraFilter, public ::testing::WithParamInterface<double> {};

TEST_P(VexmoraPictureTypes, IVopAtEveryFragmentStart) {
  const double rate = GetParam();
  const uint32_t fragment = rate == 25.0 ? 25 : 30;
  PushFormat f = Wide();
  f.avgTimePerFrame = rate == 25.0 ? 400000 : 333667;
  Start(f, rate);
  int i = 0;
  for (; i < 7; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  const size_t firstRecorded = static_cast<size_t>(i);
  const uint32_t recorded = 2 * fragment + 7;
  for (uint32_t k = 0; k < recorded; ++k, ++i) ASSERT_EQ(PushMoving(i, true), S_OK);

  const auto recs = Records();
  ASSERT_EQ(recs.size(), recorded);
  const auto samples = graph_->Sink()->Samples();
  for (uint32_t k = 0; k < recorded; ++k) {
    const uint32_t expected = k % fragment == 0 ? kPictureI : kPictureP;
    EXPECT_EQ(recs[k].fields.frameNumber, k + 1);
    EXPECT_EQ(recs[k].fields.typeSpecificFlags, expected) << "record " << k + 1;
    EXPECT_EQ(samples[firstRecorded + k].typeFlags, expected) << "record " << k + 1;
  }
  // Before the recording the encoder kept its own pattern from its start.
  EXPECT_EQ(samples[0].typeFlags, kPictureI);
  for (size_t k = 1; k < firstRecorded; ++k) EXPECT_EQ(samples[k].typeFlags, kPictureP);
}

INSTANTIATE_TEST_SUITE_P(FrameRates, VexmoraPictureTypes, ::testing::Values(25.0, 29.97));

// An empty sample at a fragment start: its record is empty, the next picture
// is coded intra so that decoders recover, and the next fragment start still
// has its I-VOP.
TEST_F(VexmoraFilter, EmptySampleAtFragmentStart) {
  Start(Wide());
  int i = 0;
  for (; i < 30; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  ASSERT_EQ(PushEmpty(i++, true), S_OK);  // record 31
  for (; i < 65; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 65u);
  EXPECT_EQ(recs[30].fields.videoLength, 0u);
  EXPECT_EQ(recs[31].fields.typeSpecificFlags, kPictureI);
  EXPECT_EQ(recs[32].fields.typeSpecificFlags, kPictureP);
  EXPECT_EQ(recs[60].fields.typeSpecificFlags, kPictureI);
  for (uint32_t k = 0; k < 65; ++k) EXPECT_EQ(recs[k].fields.frameNumber, k + 1);
  EXPECT_EQ(CountLog(L"C1 S0: Write Zero sized data to the shared buffer"), 1);
}

// A frame that is lost after the encoder has coded it (larger than the output
// buffer) or before (a sample shorter than a picture) keeps its place: the
// ring gets an empty record for it, the later records keep the framework's
// frame numbers and the I-VOPs stay at the fragment starts.
TEST_F(VexmoraFilter, LostFramesKeepNumberingAndPattern) {
  Start(Wide(), 29.97, 0, 40000000);  // a rate high enough for noise to overflow a buffer
  // Plain pictures with a small moving block stay small even as I-VOPs at that rate.
  auto plain = [](int i) {
    std::vector<BYTE> p(512 * 288 * 2, 0x80);
    for (int y = 100; y < 132; ++y) std::memset(&p[(y * 512 + 8 * i) * 2], 0xE0, 64);
    return p;
  };
  // The failure comes back as the error log's chain id (a failure code).
  EXPECT_TRUE(FAILED(graph_->Push(NoiseUyvy(512, 288, 1), true, 0)));
  int i = 1;
  for (; i < 10; ++i) ASSERT_EQ(graph_->Push(plain(i), true, i), S_OK);
  // A sample that holds half a picture.
  auto half = plain(i);
  half.resize(half.size() / 2);
  EXPECT_TRUE(FAILED(graph_->Push(half, true, i++)));
  for (; i < 35; ++i) ASSERT_EQ(graph_->Push(plain(i), true, i), S_OK);

  const auto recs = Records();
  ASSERT_EQ(recs.size(), 35u);
  for (uint32_t k = 0; k < 35; ++k) EXPECT_EQ(recs[k].fields.frameNumber, k + 1);
  EXPECT_EQ(recs[0].fields.videoLength, 0u);
  EXPECT_EQ(recs[1].fields.typeSpecificFlags, kPictureI) << "decoders recover at once";
  EXPECT_EQ(recs[2].fields.typeSpecificFlags, kPictureP);
  EXPECT_EQ(recs[10].fields.videoLength, 0u);
  EXPECT_EQ(recs[30].fields.typeSpecificFlags, kPictureI) << "the fragment start keeps its I-VOP";
  EXPECT_EQ(recs[31].fields.typeSpecificFlags, kPictureP);
  EXPECT_EQ(graph_->Sink()->Count(), 33u);
  EXPECT_GE(CountLog(L"is bigger than 102400"), 1);
  EXPECT_EQ(CountLog(L"C1 S0: Set Output Sample Data length failed. Hr = 0x8004020d"), 1);
  EXPECT_EQ(CountLog(L"C1 S0: Covert from UYVY color space failed. status = 1"), 1);
}

// Average size of the output samples [from, to).
double AverageSize(const std::vector<CapturedSample>& s, size_t from, size_t to) {
  double total = 0;
  for (size_t k = from; k < to; ++k) total += static_cast<double>(s[k].data.size());
  return total / static_cast<double>(to - from);
}

TEST_F(VexmoraFilter, BitRateChangeWhileNotRecording) {
  Start(Wide(), 29.97, 0, 400000);
  int i = 0;
  for (; i < 20; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  // The same values change nothing.
  ASSERT_EQ(graph_->Config()->ConfigEncoderOutput(2, 400000), S_OK);
  ASSERT_EQ(PushMoving(i++, false), S_OK);
  EXPECT_EQ(CountLog(L"configuration changed"), 0);

  ASSERT_EQ(graph_->Config()->ConfigEncoderOutput(2, 4000000), S_OK);
  EXPECT_EQ(CountLog(L"C1 S0: MP4ENCODER: ConfigEncoderOutput: new video bitrate is 4000000"), 1);
  const size_t changed = static_cast<size_t>(i);
  for (; i < 41; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  EXPECT_EQ(CountLog(L"C1 S0: MP4Encoder configuration changed"), 1);
  const auto samples = graph_->Sink()->Samples();
  EXPECT_EQ(samples[changed].typeFlags, kPictureI) << "the encoder restarts at the new rate";
  EXPECT_GT(AverageSize(samples, changed + 1, 41), 4 * AverageSize(samples, 1, 20));

  // A new profile level alone: the encoder refuses it (nothing to change) and goes on.
  ASSERT_EQ(graph_->Config()->ConfigEncoderOutput(3, 4000000), S_OK);
  ASSERT_EQ(PushMoving(i++, false), S_OK);
  EXPECT_EQ(CountLog(L"C1 S0: MP4Encoder: Encoder configuration changed. SetParams returned status: 4"), 1);
  EXPECT_EQ(graph_->Sink()->Samples().back().typeFlags, kPictureP);
  ASSERT_EQ(PushMoving(i++, false), S_OK);

  // A rate the encoder cannot run at is refused and the running one stays.
  EXPECT_TRUE(FAILED(graph_->Config()->ConfigEncoderOutput(3, 0)));
  ASSERT_EQ(PushMoving(i++, false), S_OK);
  EXPECT_EQ(CountLog(L"C1 S0: MP4Encoder configuration changed"), 2);
}

// While recording, a new bit rate waits for the next fragment start, where
// the encoder's restart makes the I-VOP the fragment needs anyway.
TEST_F(VexmoraFilter, BitRateChangeWhileRecordingWaitsForTheFragmentStart) {
  Start(Wide(), 29.97, 0, 400000);
  int i = 0;
  for (; i < 5; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  ASSERT_EQ(graph_->Config()->ConfigEncoderOutput(2, 4000000), S_OK);
  for (; i < 30; ++i) {
    ASSERT_EQ(PushMoving(i, true), S_OK);
    EXPECT_EQ(CountLog(L"MP4Encoder configuration changed"), 0) << "record " << i + 1;
  }
  ASSERT_EQ(PushMoving(i++, true), S_OK);  // record 31
  EXPECT_EQ(CountLog(L"C1 S0: MP4Encoder configuration changed"), 1);
  for (; i < 45; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 45u);
  for (uint32_t k = 0; k < 45; ++k) {
    EXPECT_EQ(recs[k].fields.typeSpecificFlags, k % 30 == 0 ? kPictureI : kPictureP) << "record " << k + 1;
  }
  const auto samples = graph_->Sink()->Samples();
  EXPECT_GT(AverageSize(samples, 31, 45), 4 * AverageSize(samples, 1, 30));
}

// The frame's timecode, in the 8 bytes in front of the input data, goes in
// front of the output data and behind a thumbnail in the ring.
TEST_F(VexmoraFilter, TimecodeTravelsInPrefixAndRingTrailer) {
  Start(Wide(), 29.97, 1);
  const SmpteTimecode tc0 = Make(1, 2, 3, 4, true), tc1 = Make(1, 2, 3, 5, true);
  ASSERT_EQ(PushMoving(0, true, &tc0), S_OK);
  ASSERT_EQ(PushMoving(1, true, &tc1), S_OK);
  const auto samples = graph_->Sink()->Samples();
  ASSERT_EQ(samples.size(), 2u);
  ASSERT_TRUE(samples[0].hasPrefix);
  EXPECT_EQ(std::memcmp(samples[0].prefix.data(), tc0.bytes, 8), 0);
  EXPECT_EQ(std::memcmp(samples[1].prefix.data(), tc1.bytes, 8), 0);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_NE(recs[0].trailer, nullptr) << "the first recorded frame has a thumbnail";
  EXPECT_EQ(recs[0].fields.trailerLength, 8u);
  EXPECT_EQ(std::memcmp(recs[0].trailer, tc0.bytes, 8), 0);
  EXPECT_EQ(recs[1].trailer, nullptr);
  EXPECT_EQ(recs[1].fields.trailerLength, 0u);
}

TEST_F(VexmoraFilter, InputWithoutPrefixGivesFramesWithoutTimecode) {
  PushFormat f = Wide();
  f.prefix = 0;
  Start(f, 29.97, 1);
  ASSERT_EQ(PushMoving(0, true), S_OK);
  const auto samples = graph_->Sink()->Samples();
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_TRUE(samples[0].hasPrefix);
  for (BYTE b : samples[0].prefix) EXPECT_EQ(b, 0xFF);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_NE(recs[0].trailer, nullptr);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(recs[0].trailer[k], 0xFF);
}

// Thumbnails come at scene changes (cuts the encoder sees, or a break in the
// timecode), never closer than the minimum scene length to the last one; the
// first recorded frame always has one.
TEST_F(VexmoraFilter, SceneThumbnailsSpacedByTheMinimumSceneLength) {
  PushFormat f = Wide();
  f.avgTimePerFrame = 400000;
  Start(f, 25.0, 1);  // one second: 25 frames
  auto sceneOf = [](int frame) { return frame < 10 ? 0 : frame < 40 ? 1 : frame < 50 ? 2 : 3; };
  std::vector<int> withThumbnail;
  for (int frame = 1; frame <= 100; ++frame) {
    // The timecode jumps at frame 80 within scene 3.
    const SmpteTimecode tc = TimecodeOf(frame < 80 ? frame : frame + 500, 25);
    ASSERT_EQ(graph_->Push(SceneUyvy(512, 288, sceneOf(frame), frame), true, frame - 1, &tc), S_OK);
  }
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 100u);
  for (const auto& r : recs) {
    if (r.fields.sceneFlag) withThumbnail.push_back(static_cast<int>(r.fields.frameNumber));
  }
  // The cut at 10 comes too early; the one at 40 follows 39 frames after the
  // last thumbnail; the cut at 50 comes 10 frames after it; the timecode
  // break at 80 comes 40 frames after it.
  EXPECT_EQ(withThumbnail, (std::vector<int>{1, 40, 80}));
  for (const auto& r : recs) {
    if (!r.fields.sceneFlag) continue;
    const auto jpeg = codectest::DecodeJpeg(r.jpeg, r.fields.jpegLength);
    ASSERT_TRUE(jpeg.ok) << r.fields.frameNumber;
    EXPECT_EQ(jpeg.width, 160);
    EXPECT_EQ(jpeg.height, 90);
    const int frame = static_cast<int>(r.fields.frameNumber);
    const SmpteTimecode tc = TimecodeOf(frame < 80 ? frame : frame + 500, 25);
    EXPECT_EQ(std::memcmp(r.trailer, tc.bytes, 8), 0);
  }
}

// With a two-second minimum at 29.97 frames per second (60 frames), after the
// thumbnail at frame 1 a break at frame 61 makes none and one at 62 makes one.
TEST_F(VexmoraFilter, MinimumSceneLengthBoundary) {
  Start(Wide(), 29.97, 2);
  int offset = 0;
  std::vector<int> withThumbnail;
  for (int frame = 1; frame <= 70; ++frame) {
    if (frame == 61 || frame == 62) offset += 100;
    const SmpteTimecode tc = TimecodeOf(frame + offset, 30);
    ASSERT_EQ(graph_->Push(SceneUyvy(512, 288, 0, frame), true, frame - 1, &tc), S_OK);
  }
  for (const auto& r : Records()) {
    if (r.fields.sceneFlag) withThumbnail.push_back(static_cast<int>(r.fields.frameNumber));
  }
  EXPECT_EQ(withThumbnail, (std::vector<int>{1, 62}));
}

// The thumbnail size belongs to the video standard the input stands for.
class VexmoraThumbnailSize : public VexmoraFilter,
                             public ::testing::WithParamInterface<std::tuple<int, int, DWORD, int, int>> {};

TEST_P(VexmoraThumbnailSize, ThumbnailDecodesAsJpegAtTheSizeOfItsStandard) {
  const auto [width, height, flags, thumbWidth, thumbHeight] = GetParam();
  PushFormat f;
  f.width = width;
  f.height = height;
  f.controlFlags = flags;
  Start(f, 29.97, 3);
  const SmpteTimecode tc = Make(0, 0, 1, 0, false);
  ASSERT_EQ(graph_->Push(MovingUyvy(width, height, 0), true, 0, &tc), S_OK);
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0].fields.sceneFlag, 1u);
  const auto jpeg = codectest::DecodeJpeg(recs[0].jpeg, recs[0].fields.jpegLength);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, thumbWidth);
  EXPECT_EQ(jpeg.height, thumbHeight);
  EXPECT_EQ(jpeg.components, 3);
}

INSTANTIATE_TEST_SUITE_P(Standards, VexmoraThumbnailSize,
                         ::testing::Values(std::make_tuple(512, 288, AMCONTROL_USED | AMCONTROL_PAD_TO_16x9, 160, 90),
                                           std::make_tuple(512, 240, AMCONTROL_USED | AMCONTROL_PAD_TO_16x9, 120, 90),
                                           std::make_tuple(512, 288, AMCONTROL_USED | AMCONTROL_PAD_TO_4x3, 120, 98)));

// A thumbnail that codes shorter than the one before carries its own bytes
// only: its length ends at its end-of-image marker, and the timecode follows.
TEST_F(VexmoraFilter, ShorterJpegCarriesOnlyItsOwnBytes) {
  Start(Wide(), 29.97, 1);
  const SmpteTimecode first = Make(0, 0, 0, 0, false), later = Make(5, 0, 0, 0, false);
  ASSERT_EQ(graph_->Push(NoiseUyvy(512, 288, 7), true, 0, &first), S_OK);
  int i = 1;
  for (; i < 40; ++i) {
    const SmpteTimecode tc = Make(0, 0, 0, i % 30, false);  // breaks at 30: a thumbnail only if spaced
    (void)tc;
    const SmpteTimecode cont = TimecodeOf(i, 30);
    ASSERT_EQ(graph_->Push(std::vector<BYTE>(512 * 288 * 2, 0x80), true, i, &cont), S_OK);
  }
  ASSERT_EQ(graph_->Push(std::vector<BYTE>(512 * 288 * 2, 0x80), true, i, &later), S_OK);  // a break
  const auto recs = Records();
  std::vector<const RecordView*> thumbs;
  for (const auto& r : recs) {
    if (r.fields.sceneFlag) thumbs.push_back(&r);
  }
  ASSERT_EQ(thumbs.size(), 2u);
  const uint32_t j1 = thumbs[0]->fields.jpegLength, j2 = thumbs[1]->fields.jpegLength;
  EXPECT_LT(j2, j1);
  ASSERT_GE(j2, 4u);
  EXPECT_EQ(thumbs[1]->jpeg[0], 0xFF);
  EXPECT_EQ(thumbs[1]->jpeg[1], 0xD8);
  EXPECT_EQ(thumbs[1]->jpeg[j2 - 2], 0xFF);
  EXPECT_EQ(thumbs[1]->jpeg[j2 - 1], 0xD9);
  EXPECT_EQ(std::memcmp(thumbs[1]->trailer, later.bytes, 8), 0);
  EXPECT_TRUE(codectest::DecodeJpeg(thumbs[1]->jpeg, j2).ok);
}

TEST_F(VexmoraFilter, SceneChangeOffMakesNoThumbnailsAndNoTimecodeTest) {
  ASSERT_EQ(vlx::reg::ImportText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n"
                                 "\"Debug\"=dword:00000001\n",
                                 nullptr),
            ERROR_SUCCESS);
  Start(Wide(), 29.97, 0);
  for (int i = 0; i < 10; ++i) {
    const SmpteTimecode tc = TimecodeOf(i * 7, 30);  // every frame a break
    ASSERT_EQ(graph_->Push(SceneUyvy(512, 288, i % 3, i), true, i, &tc), S_OK);
  }
  for (const auto& r : Records()) EXPECT_EQ(r.fields.sceneFlag, 0u);
  EXPECT_EQ(CountLog(L"discontinued timecode"), 0);
  // Debug is on: the per-frame traces are there.
  EXPECT_EQ(CountLog(L"C1 S0: Encode is called"), 10);
  EXPECT_EQ(CountLog(L"C1 S0: Done encode call"), 10);
  EXPECT_EQ(CountLog(L"C1 S0: I Picture, 0"), 1);
}

TEST_F(VexmoraFilter, StatisticsThreadOnlyWithItsSwitchAndOnlyOnce) {
  ASSERT_EQ(vlx::reg::ImportText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Marquent Group\\Proxy]\n"
                                 "\"DebugForStreaming\"=dword:00000001\n\"Debug\"=\"1\"\n",
                                 nullptr),
            ERROR_SUCCESS);
  Start(Wide());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (CountLog(L"C1 S0: MP4Encoder Timer started") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 5; i < 10; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  EXPECT_EQ(CountLog(L"C1 S0: MP4Encoder Timer started"), 1);
  // "Debug" as text is not a DWORD: off.
  EXPECT_EQ(CountLog(L"Encode is called"), 0);
  graph_.reset();  // the filter ends its thread on destruction
}

TEST_F(VexmoraFilter, NoSwitchesNoStatisticsThreadNoDebugTraces) {
  Start(Wide());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(CountLog(L"Timer started"), 0);
  EXPECT_EQ(CountLog(L"Encode is called"), 0);
}

TEST_F(VexmoraFilter, RingIsNamedByChannelAndStream) {
  Start(Wide(), 29.97, 0, 1048576, 2, /*channel=*/2, /*stream=*/1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  RingView ring(2, 1);
  ASSERT_TRUE(ring.Ok());
  EXPECT_EQ(ring.Records().size(), 3u);
  EXPECT_GT(ring.Header().configLength, 0u);
  EXPECT_EQ(ring.Header().nominalBitRate, 1500000u);
  RingView other(1, 0);
  EXPECT_FALSE(other.Ok());
}

TEST_F(VexmoraFilter, WithoutARingTheFilterStillEncodesAndDelivers) {
  Start(Wide(), 29.97, 1, 1048576, 2, /*channel=*/0, /*stream=*/0);
  EXPECT_EQ(CountLog(L"C0 S0: MP4Encoder creates shared mem failed"), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PushMoving(i, true), S_OK);
  EXPECT_EQ(graph_->Sink()->Count(), 5u);
}

TEST_F(VexmoraFilter, ProxyFileSwitchTakesEffectAtTheNextStart) {
  Start(Wide());
  int i = 0;
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  ASSERT_EQ(graph_->Config()->EnableProxyFile(FALSE), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  EXPECT_EQ(Records().size(), 3u) << "a running recording goes on";
  ASSERT_EQ(PushMoving(i++, false), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  {
    RingView ring(1, 0);
    EXPECT_EQ(ring.Word(kFirstActiveFlagOffset), 0u) << "no new recording started";
  }
  ASSERT_EQ(graph_->Config()->EnableProxyFile(TRUE), S_OK);
  ASSERT_EQ(PushMoving(i++, true), S_OK);
  const auto recs = Records();
  ASSERT_GE(recs.size(), 1u);
  EXPECT_EQ(recs[0].fields.frameNumber, 1u);
  EXPECT_EQ(recs[0].fields.activeFlag, 1u);
  EXPECT_EQ(graph_->Sink()->Count(), static_cast<size_t>(i));
}

// UYVY and YUY2 of the same picture code to the same stream; a 512 x 240
// input is scaled to 320 x 240.
TEST_F(VexmoraFilter, Yuy2AndScaledInputs) {
  Start(Wide());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PushMoving(i, false), S_OK);
  const auto uyvy = graph_->Sink()->Samples();

  PushFormat f = Wide();
  f.subtype = MEDIASUBTYPE_YUY2;
  Start(f);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(graph_->Push(UyvyToYuy2(MovingUyvy(512, 288, i)), false, i), S_OK);
  const auto yuy2 = graph_->Sink()->Samples();
  ASSERT_EQ(uyvy.size(), yuy2.size());
  for (size_t k = 0; k < uyvy.size(); ++k) EXPECT_EQ(uyvy[k].data, yuy2[k].data) << k;

  f = Wide();
  f.height = 240;
  Start(f);
  const CMediaType type = graph_->Sink()->ConnectionType();
  std::vector<codectest::Bytes> vops;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(graph_->Push(MovingUyvy(512, 240, i), false, i), S_OK);
  }
  for (const auto& s : graph_->Sink()->Samples()) vops.push_back(s.data);
  const codectest::Bytes config(type.Format() + sizeof(VIDEOINFOHEADER2), type.Format() + type.FormatLength());
  const auto decoded = codectest::DecodeMpeg4(config, vops);
  ASSERT_TRUE(decoded.opened);
  EXPECT_EQ(decoded.errors, 0);
  ASSERT_EQ(decoded.pictures.size(), 5u);
  EXPECT_EQ(decoded.pictures[0].width, 320);
  EXPECT_EQ(decoded.pictures[0].height, 240);
}

}  // namespace
