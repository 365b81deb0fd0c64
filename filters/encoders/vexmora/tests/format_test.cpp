// The encoder's negotiation, called directly on a filter created in this
// process: which input types it accepts and what it then proposes as output
// type, byte for byte.
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <string>
#include <vector>

#include "PushSource.h"
#include "Vexmora.h"
#include "VexmoraGraph.h"
#include "quasset/QuassetCapture.h"
#include "win/objbase.h"

using namespace vexmoratest;

namespace {

// Compared as a raw GUID against the subtype of every output type the filter proposes.
constexpr GUID kMp4vLiteral = {0x7634706D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// A subtype outside the accepted inputs; the filter refuses it both in CheckInputType and in
// CheckTransform.
constexpr GUID kRgb24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

class VexmoraFormat : public ::testing::Test {
 protected:
  // Capture begins before the filter is created, so CountLog can also see lines written while it
  // is created and configured; an ASSERT failing here skips the test body.
  void SetUp() override {
    QuassetCaptureBegin();
    ASSERT_EQ(vlx::com::CreateInstanceFromNew(CVexmora::CreateInstance, nullptr, IID_IBaseFilter,
                                              reinterpret_cast<void**>(&filter_)),
              S_OK);
    // Two static_casts, IBaseFilter to CBaseFilter and then down to CVexmora, are valid only
    // because CVexmora::CreateInstance made the object.
    vexmora_ = static_cast<CVexmora*>(static_cast<CBaseFilter*>(filter_));
    ASSERT_EQ(filter_->QueryInterface(IID_IVexmoraConfig, reinterpret_cast<void**>(&config_)), S_OK);
    // The 1, 0 pair matches the "C1 S0" prefix of the logged messages and the RingView(1, 0) read
    // later; 29.97 frames per second gives the default frame time 333667 (10,000,000 / 29.97 in
    // 100 ns units).
    ASSERT_EQ(config_->ConfigChanInfo(1, 0, 29.97), S_OK);
  }
  // Releases in reverse order; the null checks cover a SetUp that stopped early.
  void TearDown() override {
    if (config_) config_->Release();
    if (filter_) filter_->Release();
    QuassetCaptureEnd();
  }
  // QuassetCaptureTake drains the capture, so each call counts only exact Write lines written
  // since the previous take.
  int CountLog(const std::wstring& text) {
    int n = 0;
    for (const auto& l : QuassetCaptureTake()) {
      if (l.kind == QuassetLineKind::Write && l.text == text) ++n;
    }
    return n;
  }
  // Copies only the leading VIDEOINFOHEADER2 of output type 0; a shorter format leaves the header
  // zeroed, so the field checks fail instead of reading past the buffer.
  VIDEOINFOHEADER2 OutputHeader(CMediaType* mt) {
    EXPECT_EQ(vexmora_->GetMediaType(0, mt), S_OK);
    VIDEOINFOHEADER2 vih{};
    if (mt->FormatLength() >= sizeof vih) std::memcpy(&vih, mt->Format(), sizeof vih);
    return vih;
  }

  IBaseFilter* filter_ = nullptr;
  IVexmoraConfig* config_ = nullptr;
  CVexmora* vexmora_ = nullptr;
};

// The VIDEOINFOHEADER2 the output type must carry, built field by field.
std::vector<BYTE> ExpectedHeader(int width, int height, DWORD bitRate, REFERENCE_TIME avg, DWORD ax, DWORD ay) {
  // 112 bytes is sizeof(VIDEOINFOHEADER2): 72 bytes of fields, then a 40-byte BITMAPINFOHEADER at
  // offset 72; every field not written below stays zero, including dwControlFlags at 64 and
  // biSizeImage at 92.
  std::vector<BYTE> b(112, 0);
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
  auto put64 = [&](size_t off, int64_t v) { std::memcpy(&b[off], &v, 8); };
  put32(8, static_cast<uint32_t>(width));    // rcSource.right
  put32(12, static_cast<uint32_t>(height));  // rcSource.bottom
  put32(24, static_cast<uint32_t>(width));   // rcTarget.right
  put32(28, static_cast<uint32_t>(height));  // rcTarget.bottom
  // dwBitRate at 32, AvgTimePerFrame at 40, then the picture aspect ratio at 56 and 60.
  put32(32, bitRate);
  put64(40, avg);
  put32(56, ax);
  put32(60, ay);
  put32(72, 40);  // biSize
  put32(76, static_cast<uint32_t>(width));
  put32(80, static_cast<uint32_t>(height));
  b[84] = 1;                                  // biPlanes
  b[86] = 24;                                 // biBitCount
  put32(88, 0x7634706D);                      // 'mp4v'
  put32(96, static_cast<uint32_t>(width));    // biXPelsPerMeter
  put32(100, static_cast<uint32_t>(height));  // biYPelsPerMeter
  return b;
}

// With no input checked yet, the filter proposes its defaults: 512x288, 16:9, 1.5 Mbit/s and the
// 29.97 frame time set in SetUp.
TEST_F(VexmoraFormat, OutputTypeBeforeAnyInputByteForByte) {
  CMediaType mt;
  ASSERT_EQ(vexmora_->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, kMp4vLiteral);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
  // What a fresh media type leaves.
  CMediaType fresh;
  // Compared with a default-constructed CMediaType rather than literals, so these fields must be
  // exactly what GetMediaType leaves untouched.
  EXPECT_EQ(mt.bFixedSizeSamples, fresh.bFixedSizeSamples);
  EXPECT_EQ(mt.bTemporalCompression, fresh.bTemporalCompression);
  EXPECT_EQ(mt.lSampleSize, fresh.lSampleSize);
  ASSERT_EQ(mt.FormatLength(), 112u) << "no decoder configuration before the encoder is prepared";
  const auto expected = ExpectedHeader(512, 288, 1500000, 333667, 16, 9);
  EXPECT_EQ(std::vector<BYTE>(mt.Format(), mt.Format() + 112), expected);

  // The nominal bit rate follows the profile level.
  for (auto [level, rate] : {std::pair{1, 1000000u}, std::pair{3, 2000000u}, std::pair{7, 1500000u}}) {
    // Each GetMediaType rebuilds mt, so the loop reuses it; levels 1, 3 and 7 give 1,000,000,
    // 2,000,000 and 1,500,000 bits per second.
    ASSERT_EQ(config_->ConfigEncoderOutput(level, 1048576), S_OK);
    VIDEOINFOHEADER2 vih = OutputHeader(&mt);
    EXPECT_EQ(vih.dwBitRate, rate) << level;
  }

  // Only index 0 exists: a negative index is invalid, 1 is past the end, and a null type pointer
  // is refused.
  EXPECT_EQ(vexmora_->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(vexmora_->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(vexmora_->GetMediaType(0, nullptr), E_POINTER);
}

// A 4:3 input with a 400000 frame time changes the proposal: 288 * 4 / 3 = 384 wide, aspect 4:3,
// and the input's frame time replaces 333667.
TEST_F(VexmoraFormat, OutputTypeAfterAnInputByteForByte) {
  PushFormat f;
  f.controlFlags = AMCONTROL_USED | AMCONTROL_PAD_TO_4x3;
  f.aspectX = 4;
  f.aspectY = 3;
  f.avgTimePerFrame = 400000;
  CMediaType in = MakeInputType(f);
  // CheckInputType alone, with no pin connection, sets the state that GetMediaType later reads.
  ASSERT_EQ(vexmora_->CheckInputType(&in), S_OK);

  CMediaType mt;
  ASSERT_EQ(vexmora_->GetMediaType(0, &mt), S_OK);
  // Once an input is accepted, the decoder configuration follows the 112-byte header.
  ASSERT_GT(mt.FormatLength(), 112u);
  EXPECT_EQ(std::vector<BYTE>(mt.Format(), mt.Format() + 112), ExpectedHeader(384, 288, 1500000, 400000, 4, 3));

  // The decoder configuration that follows is the one the ring header carries:
  // a visual object sequence with profile_and_level_indication 0x94.
  RingView ring(1, 0);
  ASSERT_TRUE(ring.Ok());
  const auto header = ring.Header();
  // The format is exactly the header plus the ring's configuration, so nothing else is appended.
  ASSERT_EQ(mt.FormatLength(), 112u + header.configLength);
  EXPECT_EQ(header.nominalBitRate, 1500000u);
  EXPECT_EQ(std::memcmp(mt.Format() + 112, header.decoderConfig, header.configLength), 0);
  const BYTE vos[] = {0x00, 0x00, 0x01, 0xB0, 0x94};
  ASSERT_GE(header.configLength, sizeof vos);
  EXPECT_EQ(std::memcmp(header.decoderConfig, vos, sizeof vos), 0);

  // Proposing twice gives the same bytes: the headers are deterministic.
  CMediaType again;
  // The input is checked again before the second proposal, so equality also shows that preparing
  // twice gives identical bytes, format block included.
  ASSERT_EQ(vexmora_->CheckInputType(&in), S_OK);
  ASSERT_EQ(vexmora_->GetMediaType(0, &again), S_OK);
  EXPECT_TRUE(again == mt);
}

// A sequence of input types offered to one filter: what each answers and,
// when accepted, the output size it leads to. The 16:9 flag carries over
// from one accepted type to the next when a type does not tell.
TEST_F(VexmoraFormat, InputTypeNegotiationTable) {
  // One row per input type offered; rows run in order on the same filter, so a row without a pad
  // flag inherits the aspect of the last accepted row.
  struct Case {
    const char* what;
    GUID major;
    GUID subtype;
    GUID formatType;
    int width, height;
    DWORD flags;
    ULONG formatLength;  // 0: the full VIDEOINFOHEADER2
    HRESULT expected;
    int outWidth, outHeight;
    const wchar_t* message;  // logged as a message, or nullptr
  };
  // 16:9 keeps a 512x288 input at 512 wide; 4:3 narrows it to 384.
  const DWORD k16x9 = AMCONTROL_USED | AMCONTROL_PAD_TO_16x9, k4x3 = AMCONTROL_USED | AMCONTROL_PAD_TO_4x3;
  const Case cases[] = {
      {"16:9 UYVY", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 288, k16x9, 0, S_OK, 512, 288, nullptr},
      {"4:3 UYVY", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 288, k4x3, 0, S_OK, 384, 288, nullptr},
      {"no control flag keeps 4:3", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 288, 0, 0, S_OK, 384,
       288, L"C1 S0: CheckInputType. But control flag is not set in the Media Type"},
      {"16:9 YUY2", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 512, 288, k16x9, 0, S_OK, 512, 288, nullptr},
      {"used without pad keeps 16:9", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 288, AMCONTROL_USED,
       0, S_OK, 512, 288, L"C1 S0: CheckInputType. But can not find out if input frame is 16X9 or 4X3"},
      {"512x240 16:9", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 240, k16x9, 0, S_OK, 320, 240,
       nullptr},
      {"512x240 4:3", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 240, k4x3, 0, S_OK, 320, 240,
       nullptr},
      {"other size", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 352, 240, k4x3, 0, S_OK, 512, 288, nullptr},
      {"RGB", MEDIATYPE_Video, kRgb24, FORMAT_VideoInfo2, 512, 288, k16x9, 0, E_FAIL, 0, 0, L"Cannot perform encode."},
      {"audio", MEDIATYPE_Audio, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 288, k16x9, 0, E_FAIL, 0, 0,
       L"CanPerformEncode: mediatype is not MEDIATYPE_Video"},
      {"VideoInfo", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo, 512, 288, k16x9, 0, E_INVALIDARG, 0, 0,
       nullptr},
      {"short format", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, 288, k16x9, 88, E_INVALIDARG, 0, 0,
       nullptr},
      {"odd width", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 511, 288, k16x9, 0, E_INVALIDARG, 0, 0,
       nullptr},
      {"empty", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 0, 0, k16x9, 0, E_INVALIDARG, 0, 0, nullptr},
      {"huge", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 8192, 288, k16x9, 0, E_INVALIDARG, 0, 0, nullptr},
      {"top-down picture", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, 512, -288, k16x9, 0, S_OK, 512, 288,
       nullptr},
  };
  // Drops the log lines from SetUp so CountLog sees only the first case's lines.
  QuassetCaptureTake();
  for (const Case& c : cases) {
    PushFormat f;
    f.subtype = c.subtype;
    f.width = c.width;
    f.height = c.height;
    f.controlFlags = c.flags;
    CMediaType in = MakeInputType(f);
    // Major and format type are overridden after MakeInputType, so each is tested apart from the
    // contents of the format block.
    in.SetType(&c.major);
    in.SetFormatType(&c.formatType);
    // Shrinking to 88 bytes leaves fewer than the 112 of a VIDEOINFOHEADER2, which cuts into
    // bmiHeader.
    if (c.formatLength != 0) in.ReallocFormatBuffer(c.formatLength);
    EXPECT_EQ(vexmora_->CheckInputType(&in), c.expected) << c.what;
    if (c.message != nullptr) {
      // The message must be logged exactly once per case.
      EXPECT_EQ(CountLog(c.message), 1) << c.what;
    }
    if (c.expected == S_OK) {
      CMediaType out;
      // The output size is read only for accepted types; for "top-down picture", a biHeight of
      // -288 is taken as 288.
      const VIDEOINFOHEADER2 vih = OutputHeader(&out);
      EXPECT_EQ(vih.rcSource.right, c.outWidth) << c.what;
      EXPECT_EQ(vih.rcSource.bottom, c.outHeight) << c.what;
      EXPECT_EQ(vih.bmiHeader.biWidth, c.outWidth) << c.what;
      EXPECT_EQ(vih.bmiHeader.biHeight, c.outHeight) << c.what;
    }
    // Drained after each case so one case's message is never counted in the next.
    QuassetCaptureTake();
  }
  EXPECT_EQ(vexmora_->CheckInputType(nullptr), E_POINTER);

  // A height of INT_MIN (with an empty source rectangle) has no positive
  // value: refused, never negated.
  PushFormat f;
  f.width = 512;
  f.height = 288;
  f.controlFlags = k16x9;
  CMediaType in = MakeInputType(f);
  // Edits the format block in place after MakeInputType.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(in.Format());
  vih->rcSource = {};
  vih->bmiHeader.biHeight = INT_MIN;
  EXPECT_EQ(vexmora_->CheckInputType(&in), E_INVALIDARG);
}

// The output type passed is an empty CMediaType, yet UYVY and YUY2 pass; only the input decides,
// and a null type on either side gives E_POINTER.
TEST_F(VexmoraFormat, CheckTransformLooksAtTheInputOnly) {
  PushFormat f;
  CMediaType uyvy = MakeInputType(f);
  f.subtype = MEDIASUBTYPE_YUY2;
  CMediaType yuy2 = MakeInputType(f);
  f.subtype = kRgb24;
  CMediaType rgb = MakeInputType(f);
  CMediaType anything;
  EXPECT_EQ(vexmora_->CheckTransform(&uyvy, &anything), S_OK);
  EXPECT_EQ(vexmora_->CheckTransform(&yuy2, &anything), S_OK);
  EXPECT_EQ(vexmora_->CheckTransform(&rgb, &anything), E_FAIL);
  EXPECT_EQ(vexmora_->CheckTransform(nullptr, &anything), E_POINTER);
  EXPECT_EQ(vexmora_->CheckTransform(&uyvy, nullptr), E_POINTER);
}

TEST_F(VexmoraFormat, BufferSizeNeedsAConnectedInput) {
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES props{};
  // Without a connected input there is nothing to size buffers from, so the call fails before the
  // allocator is used.
  EXPECT_EQ(vexmora_->DecideBufferSize(allocator, &props), E_UNEXPECTED);
  allocator->Release();
}

}  // namespace
