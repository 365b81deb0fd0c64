// The timecode source stand-in: the pin and media type the muxer takes, one
// 8-byte timecode per frame completed before WriteFrame returns, drop-frame
// counting at 29.97, end of stream on Flush.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingSink.h"
#include "SourceTestSupport.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/ITimecodeSourceConfig.h"
#include "vlx/IVlxFrameInjector.h"
#include "vlx/ProxyMediaTypes.h"
#include "vlx/SmpteTimecode.h"
#include "vlxtest/com.h"
#include "win/dshow/dshow.h"
#include "win/objbase.h"

namespace {

struct Completion {
  int calls = 0;
  HRESULT result = E_FAIL;
};
Completion g_done;
void OnDone(FrameRequest* r) {
  ++g_done.calls;
  g_done.result = *r->result;
}

class TimecodeSourceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_TIMECODESOURCE), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    graph.Create(CLSID_TimecodeSource, L"Proxy TC Source");
    config = sourcetest::Query<ITimecodeSourceConfig>(graph.filter, IID_ITimecodeSourceConfig);
    injector = sourcetest::Query<IVlxFrameInjector>(graph.filter, IID_IVlxFrameInjector);
    ASSERT_EQ(config->SetChannelStream(1, 0), S_OK);
    ASSERT_EQ(config->ConfigStandard(GetParam() ? TRUE : FALSE), S_OK);
    EsInfo info{};
    info.type = 7;
    info.rate = GetParam() ? 5 : 6;
    IPin* pin = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(injector->CreateElementaryStream(&info, 0, &pin, &type), S_OK);
    output.reset(pin);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->majortype, MEDIATYPE_Timecode);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_PTCF);
    EXPECT_EQ(type->formattype, FORMAT_ProxyTimecode);
    ASSERT_EQ(type->cbFormat, sizeof(ProxyTimecodeFormat));
    ProxyTimecodeFormat format{};
    std::memcpy(&format, type->pbFormat, sizeof format);
    EXPECT_EQ(format.frameDuration, GetParam() ? 333667 : 400000);
    DeleteMediaType(type);
    EXPECT_EQ(config->ConfigStandard(TRUE), E_UNEXPECTED);  // fixed once the pin exists
    sink = CRecordingSink::Create();
    ASSERT_EQ(graph.builder->AddFilter(sink, L"sink"), S_OK);
    ASSERT_EQ(graph.builder->ConnectDirect(output.get(), sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
  }
  void TearDown() override {
    output.Reset();
    config.Reset();
    injector.Reset();
    graph.Dismantle();
    if (sink != nullptr) sink->Release();
    CoUninitialize();
  }
  // A request without a timecode of its own (all-ones), or with `recorded`.
  HRESULT Write(uint32_t field, const SmpteTimecode* recorded = nullptr) {
    HRESULT result = E_FAIL;
    FrameRequest r{};
    if (recorded != nullptr) {
      std::memcpy(r.timecode, recorded->bytes, sizeof r.timecode);
    } else {
      std::memset(r.timecode, 0xFF, sizeof r.timecode);
    }
    r.result = &result;
    r.type = 7;
    r.field = field;
    r.callback = &OnDone;
    g_done = {};
    EXPECT_EQ(injector->WriteFrame(&r), S_OK);
    EXPECT_EQ(g_done.calls, 1);  // completed before returning
    return result;
  }

  sourcetest::Graph graph;
  sourcetest::Ptr<ITimecodeSourceConfig> config;
  sourcetest::Ptr<IVlxFrameInjector> injector;
  struct PinPtr {
    IPin* p = nullptr;
    void reset(IPin* n) { Reset(); p = n; }
    void Reset() { if (p) p->Release(); p = nullptr; }
    IPin* get() const { return p; }
  } output;
  CRecordingSink* sink = nullptr;
};

TEST_P(TimecodeSourceTest, OneTimecodePerFrameByItsNumber) {
  const bool ntsc = GetParam();
  struct Case {
    uint32_t frame;
    const wchar_t* ntscText;
    const wchar_t* palText;
  };
  const Case cases[] = {
      {0, L"00:00:00;00", L"00:00:00:00"},
      {29, L"00:00:00;29", L"00:00:01:04"},
      {1800, L"00:01:00;02", L"00:01:12:00"},
      {17982, L"00:10:00;00", L"00:11:59:07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(2 * c.frame), S_OK);
    EXPECT_EQ(Write(2 * c.frame + 1), S_OK);  // the second field carries nothing
  }
  const auto samples = sink->Samples();
  ASSERT_EQ(samples.size(), std::size(cases));
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].data.size(), 8u);
    EXPECT_EQ(samples[i].mediaStart, cases[i].frame);
    EXPECT_EQ(samples[i].mediaStop, cases[i].frame + 1);
    SmpteTimecode tc{};
    std::memcpy(tc.bytes, samples[i].data.data(), 8);
    EXPECT_EQ(vlx::timecode::ToText(tc), ntsc ? cases[i].ntscText : cases[i].palText) << cases[i].frame;
  }
}

// The framework's records carry each frame's own timecode (the recording's,
// as the storyboard has it): that is what the track gets, breaks and all; a
// record without one falls back to counting by frame number.
TEST_P(TimecodeSourceTest, EachFrameCarriesTheTimecodeOfItsRecord) {
  const bool ntsc = GetParam();
  struct Case {
    uint32_t frame;
    const SmpteTimecode recorded;
    bool absent;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, vlx::timecode::Make(10, 59, 59, ntsc ? 29 : 24, false), false, ntsc ? L"10:59:59:29" : L"10:59:59:24"},
      {1, vlx::timecode::Make(11, 0, 0, 0, false), false, L"11:00:00:00"},
      {2, vlx::timecode::Make(0, 0, 0, 0, false), false, L"00:00:00:00"},  // a real midnight, not "none"
      {3, vlx::timecode::Make(23, 15, 2, 7, ntsc), false, ntsc ? L"23:15:02;07" : L"23:15:02:07"},
      {4, {}, true, ntsc ? L"00:00:00;04" : L"00:00:00:04"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(2 * c.frame, c.absent ? nullptr : &c.recorded), S_OK);
  const auto samples = sink->Samples();
  ASSERT_EQ(samples.size(), std::size(cases));
  for (size_t i = 0; i < samples.size(); ++i) {
    SmpteTimecode tc{};
    std::memcpy(tc.bytes, samples[i].data.data(), 8);
    EXPECT_EQ(vlx::timecode::ToText(tc), cases[i].text) << i;
    EXPECT_EQ(samples[i].mediaStart, cases[i].frame);
  }
}

TEST_P(TimecodeSourceTest, FlushEndsTheStreamAndRefusesLaterFrames) {
  EXPECT_EQ(Write(0), S_OK);
  EXPECT_EQ(config->Flush(), S_OK);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  EXPECT_EQ(Write(2), S_FALSE);
  EXPECT_EQ(sink->Count(), 1u);
  EXPECT_EQ(config->Flush(), S_FALSE);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, TimecodeSourceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ntsc2997" : "Pal25"; });

}  // namespace
