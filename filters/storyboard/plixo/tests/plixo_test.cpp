// The storyboard generator: its element text, and the filter in a graph fed
// thumbnail by thumbnail, with recording sinks on its two outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PlixoRig.h"
#include "StoryboardElement.h"
#include "vlxtest/com.h"
#include "vlxtest/registry.h"
#include "win/objbase.h"
#include "win/registry.h"

namespace {

using namespace plixotest;
using sourcetest::Log;

// A sink whose own allocator grants no prefix bytes, whatever is asked.
class CNoPrefixSink : public CBaseFilter {
 public:
  static CNoPrefixSink* Create() {
    auto* sink = new CNoPrefixSink();
    sink->AddRef();
    return sink;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  IPin* InputPin() { return m_pin; }
  // Whether the connection uses the sink's own allocator.
  bool UsesOwnAllocator() { return m_pin->usesOwn; }
  std::vector<std::array<BYTE, 8>> Prefixes() {
    CAutoLock lock(&m_lock);
    return m_prefixes;
  }

 private:
  class CShortAllocator : public CMemAllocator {
   public:
    CShortAllocator(HRESULT* phr) : CMemAllocator(L"CShortAllocator", nullptr, phr) {}
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
      ALLOCATOR_PROPERTIES r = *request;
      r.cbPrefix = 0;
      return CMemAllocator::SetProperties(&r, actual);
    }
  };
  class CInput : public CBaseInputPin {
   public:
    CInput(CNoPrefixSink* sink, HRESULT* phr) : CBaseInputPin(L"CNoPrefixSink::CInput", sink, &sink->m_lock, phr, L"In"), sink_(sink) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP GetAllocator(IMemAllocator** out) override {
      HRESULT hr = S_OK;
      if (own_ == nullptr) {
        own_ = new CShortAllocator(&hr);
        own_->NonDelegatingAddRef();
      }
      *out = own_;
      (*out)->AddRef();
      return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
      usesOwn = own_ != nullptr && allocator == static_cast<IMemAllocator*>(own_);
      return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
      const HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::array<BYTE, 8> prefix{};
      std::memcpy(prefix.data(), data - 8, 8);  // safe only on an allocator with a prefix
      CAutoLock lock(&sink_->m_lock);
      sink_->m_prefixes.push_back(prefix);
      return S_OK;
    }
    ~CInput() override {
      if (own_ != nullptr) own_->NonDelegatingRelease();
    }
    bool usesOwn = false;

   private:
    CNoPrefixSink* sink_;
    CShortAllocator* own_ = nullptr;
  };
  CNoPrefixSink() : CBaseFilter(L"CNoPrefixSink", nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    m_pin = new CInput(this, &hr);
  }
  ~CNoPrefixSink() override { delete m_pin; }

  CCritSec m_lock;
  CInput* m_pin = nullptr;
  std::vector<std::array<BYTE, 8>> m_prefixes;
};

const SmpteTimecode kNoTimecode = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

std::vector<BYTE> Jpeg(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 13);
  return v;
}

std::u16string Element(const char16_t* index, const char16_t* timecode) {
  return std::u16string(u"<STORYBOARD_ELEMENT INDEX=\"") + index + u"\" TIMECODE=\"" + timecode +
         u"\" THUMBNAIL=\"scenechange_" + index + u".jpg\" USERMODE=\"FALSE\" />\r\n</STORYBOARD>";
}

TEST(StoryboardElement, TextOfEachElement) {
  struct Case {
    const char* what;
    int64_t frame;
    SmpteTimecode tc;
    bool first;
    std::u16string expected;
  };
  const Case cases[] = {
      {"first, drop frame", 1234, vlx::timecode::Make(1, 2, 3, 4, true), true,
       u"<STORYBOARD>\r\n" + Element(u"1234", u"01:02:03;04")},
      {"later, no drop frame", 1234, vlx::timecode::Make(1, 2, 3, 4, false), false, Element(u"1234", u"01:02:03:04")},
      {"no timecode", 7, kNoTimecode, false, Element(u"7", u"--:--:--:--")},
      {"no timecode, first", 1, kNoTimecode, true, u"<STORYBOARD>\r\n" + Element(u"1", u"--:--:--:--")},
      {"late hours", 5000000000LL, vlx::timecode::Make(23, 59, 59, 29, true), false,
       Element(u"5000000000", u"23:59:59;29")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plixo::FormatElement(c.frame, c.tc, c.first), c.expected) << c.what;
  }
  EXPECT_EQ(std::u16string(u"</STORYBOARD>").size() * 2, plixo::kClosingTagBytes);
}

class PlixoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_PLIXO), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    rig_.Dismantle();
    CoUninitialize();
  }

  void Build() {
    rig_.Create();
    ASSERT_EQ(rig_.ConnectInput(), S_OK);
    rig_.ConnectSinks();
    ASSERT_EQ(rig_.graph.control->Run(), S_OK);
  }

  HRESULT Push(LONGLONG frame, size_t length, const SmpteTimecode& tc) {
    return rig_.source->Push(Thumbnail(frame, Jpeg(length, static_cast<BYTE>(frame)), tc));
  }

  // Applies every storyboard sample at its byte range, as the file writer does.
  std::vector<BYTE> StoryboardFile() {
    std::vector<BYTE> file;
    for (const auto& s : rig_.sbSink->Samples()) {
      const size_t end = static_cast<size_t>(s.start) + s.data.size();
      if (file.size() < end) file.resize(end);
      std::memcpy(file.data() + s.start, s.data.data(), s.data.size());
    }
    return file;
  }

  Rig rig_;
  Log log_;
};

TEST_F(PlixoTest, EachThumbnailBecomesAJpegAnElementAndAnEvent) {
  Build();
  const SmpteTimecode tc1 = vlx::timecode::Make(1, 2, 3, 4, true);
  const SmpteTimecode tc2 = vlx::timecode::Make(10, 20, 30, 24, false);
  ASSERT_EQ(Push(1234, 700, tc1), S_OK);
  ASSERT_EQ(Push(1300, 12288, tc2), S_OK);  // exactly one JPEG buffer
  ASSERT_TRUE(rig_.sbSink->WaitForCount(2));
  ASSERT_TRUE(rig_.jpegSink->WaitForCount(2));

  const auto jpegs = rig_.jpegSink->Samples();
  ASSERT_EQ(jpegs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const LONGLONG frame = i == 0 ? 1234 : 1300;
    const size_t length = i == 0 ? 700 : 12288;
    EXPECT_EQ(jpegs[i].data, Jpeg(length, static_cast<BYTE>(frame)));
    EXPECT_EQ(jpegs[i].mediaStart, frame);
    EXPECT_EQ(jpegs[i].mediaStop, frame + 1);
    EXPECT_EQ(jpegs[i].start, 0);
    EXPECT_EQ(jpegs[i].stop, static_cast<REFERENCE_TIME>(length));
  }

  // The first element at 0 with the head, the second over its closing tag.
  const auto first = Utf16Bytes(u"<STORYBOARD>\r\n" + Element(u"1234", u"01:02:03;04"));
  const auto second = Utf16Bytes(Element(u"1300", u"10:20:30:24"));
  const auto elements = rig_.sbSink->Samples();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].data, first);
  EXPECT_EQ(elements[0].start, 0);
  EXPECT_EQ(elements[0].stop, static_cast<REFERENCE_TIME>(first.size()));
  EXPECT_EQ(elements[1].data, second);
  EXPECT_EQ(elements[1].start, static_cast<REFERENCE_TIME>(first.size() - 26));
  EXPECT_EQ(elements[1].stop, static_cast<REFERENCE_TIME>(first.size() - 26 + second.size()));
  EXPECT_EQ(StoryboardFile(),
            Utf16Bytes(u"<STORYBOARD>\r\n" +
                       Element(u"1234", u"01:02:03;04").substr(0, Element(u"1234", u"01:02:03;04").size() - 13) +
                       Element(u"1300", u"10:20:30:24")));

  const auto events = rig_.TakeSceneChanges();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].frame, 1234);
  EXPECT_EQ(0, std::memcmp(events[0].timecode.data(), tc1.bytes, 8));
  EXPECT_EQ(events[1].frame, 1300);
  EXPECT_EQ(0, std::memcmp(events[1].timecode.data(), tc2.bytes, 8));
}

TEST_F(PlixoTest, TheEventCarriesTheLow32BitsOfTheFrameNumber) {
  Build();
  ASSERT_EQ(Push(0x100000005LL, 100, kNoTimecode), S_OK);
  const auto events = rig_.TakeSceneChanges();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].frame, 5);
  EXPECT_EQ(0, std::memcmp(events[0].timecode.data(), kNoTimecode.bytes, 8));
}

TEST_F(PlixoTest, JpegsThatDoNotFitOrAreEmptyProduceNothing) {
  Build();
  EXPECT_EQ(Push(10, 12289, kNoTimecode), S_OK);
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' JPEG 12289 bytes too big (> 12288 bytes) on 'JPEG input 0', dropping JPEG for frame 10"),
            1u)
      << log_.Dump();
  EXPECT_EQ(Push(11, 0, kNoTimecode), E_INVALIDARG);
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' zero-sized JPEG 11 recvd on 'JPEG input 0'"), 1u);
  ASSERT_EQ(Push(12, 50, kNoTimecode), S_OK);
  ASSERT_TRUE(rig_.sbSink->WaitForCount(1));
  EXPECT_EQ(rig_.jpegSink->Count(), 1u);
  EXPECT_EQ(rig_.sbSink->Samples()[0].start, 0) << "the first stored element is the document's head";
}

TEST_F(PlixoTest, TheEleventhThumbnailWhileTenAreHeldIsDroppedAndTheRecoveryCounted) {
  Build();
  rig_.jpegSink->SetGate(false);  // the story-board thread stalls on its first JPEG
  for (LONGLONG frame = 1; frame <= 11; ++frame) {
    EXPECT_EQ(Push(frame, 64, kNoTimecode), S_OK) << frame;
  }
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' Overrun on 'JPEG input 0', dropping JPEG for frame 11"), 1u) << log_.Dump();
  rig_.jpegSink->SetGate(true);
  ASSERT_TRUE(rig_.sbSink->WaitForCount(10));
  ASSERT_EQ(Push(12, 64, kNoTimecode), S_OK);
  ASSERT_TRUE(rig_.sbSink->WaitForCount(11));
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' Overrun recovery on 'JPEG input 0' @ JPEG frame 12, dropped 1 JPEGs."), 1u);
  std::vector<LONGLONG> frames;
  for (const auto& s : rig_.jpegSink->Samples()) frames.push_back(s.mediaStart);
  EXPECT_EQ(frames, (std::vector<LONGLONG>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
  EXPECT_EQ(rig_.TakeSceneChanges().size(), 11u);
}

TEST_F(PlixoTest, ALostElementLeavesNoHoleAndSendsNoEvent) {
  Build();
  // The first element fails downstream: the next one is the document's head.
  rig_.sbSink->SetReceiveResult(E_FAIL);
  ASSERT_EQ(Push(1, 64, kNoTimecode), S_OK);
  ASSERT_TRUE(rig_.jpegSink->WaitForCount(1));
  for (int i = 0; i < 200 && rig_.sbSink->RefusedCount() < 1; ++i) Sleep(10);
  EXPECT_EQ(rig_.sbSink->RefusedCount(), 1u);
  rig_.sbSink->SetReceiveResult(S_OK);
  ASSERT_EQ(Push(2, 64, kNoTimecode), S_OK);
  ASSERT_TRUE(rig_.sbSink->WaitForCount(1));
  const auto head = rig_.sbSink->Samples()[0];
  EXPECT_EQ(head.start, 0);
  EXPECT_EQ(head.data, Utf16Bytes(u"<STORYBOARD>\r\n" + Element(u"2", u"--:--:--:--")));

  // Ten elements held downstream: the next one is lost to the overrun, the
  // offset stays and the element after it closes the gap.
  rig_.sbSink->SetHold(true);
  for (LONGLONG frame = 3; frame <= 12; ++frame) {
    ASSERT_EQ(Push(frame, 64, kNoTimecode), S_OK);
    ASSERT_TRUE(rig_.sbSink->WaitForCount(static_cast<size_t>(frame - 1)));  // one JPEG in flight at a time
  }
  ASSERT_EQ(Push(13, 64, kNoTimecode), S_OK);
  ASSERT_TRUE(rig_.jpegSink->WaitForCount(13));
  for (int i = 0; i < 200 && log_.Count(L"SB file buffer overrun") == 0; ++i) Sleep(10);
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' SB file buffer overrun @ frame 13, "), 1u) << log_.Dump();
  rig_.sbSink->SetHold(false);
  rig_.sbSink->ReleaseHeld();
  ASSERT_EQ(Push(14, 64, kNoTimecode), S_OK);
  ASSERT_TRUE(rig_.sbSink->WaitForCount(12));
  const auto samples = rig_.sbSink->Samples();
  EXPECT_EQ(samples[11].start, samples[10].stop - 26);
  EXPECT_EQ(samples[11].data, Utf16Bytes(Element(u"14", u"--:--:--:--")));
  std::vector<LONG_PTR> frames;
  for (const auto& e : rig_.TakeSceneChanges()) frames.push_back(e.frame);
  EXPECT_EQ(frames, (std::vector<LONG_PTR>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}));
  EXPECT_EQ(rig_.sbSink->RefusedCount(), 1u);
}

TEST_F(PlixoTest, EndOfStreamFollowsTheQueuedThumbnailsOnceOnEachOutput) {
  Build();
  for (LONGLONG frame = 1; frame <= 5; ++frame) ASSERT_EQ(Push(frame, 64, kNoTimecode), S_OK);
  ASSERT_EQ(rig_.source->PushEndOfStream(), S_OK);
  // DribbleEos waited for the thread: everything is out when it returns.
  EXPECT_EQ(rig_.jpegSink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig_.sbSink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig_.jpegSink->CountAtEndOfStream(), 5);
  EXPECT_EQ(rig_.sbSink->CountAtEndOfStream(), 5);

  ASSERT_EQ(rig_.source->PushEndOfStream(), S_OK);
  EXPECT_EQ(Push(6, 64, kNoTimecode), E_UNEXPECTED);
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' Receiving sample 6 after EOS on 'JPEG input 0', dropping sample!"), 1u);
  Sleep(50);
  EXPECT_EQ(rig_.jpegSink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig_.sbSink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig_.jpegSink->Count(), 5u);

  // A new run starts a new thread, but end of stream is never sent again.
  ASSERT_EQ(rig_.graph.control->Stop(), S_OK);
  ASSERT_EQ(rig_.graph.control->Run(), S_OK);
  Sleep(50);
  EXPECT_EQ(rig_.jpegSink->EndOfStreamCount(), 1);
}

TEST_F(PlixoTest, ThumbnailsStillQueuedAtDestructionAreReleased) {
  const LONG before = CBaseObject::ObjectsActive();
  Build();
  rig_.jpegSink->SetGate(false);
  for (LONGLONG frame = 1; frame <= 6; ++frame) ASSERT_EQ(Push(frame, 64, kNoTimecode), S_OK);
  // The thread is stalled on frame 1 with five thumbnails queued behind it;
  // the stall ends while the filter is being destroyed.
  CRecordingSink* jpeg = rig_.jpegSink;
  jpeg->AddRef();
  Sleep(50);  // lets the thread reach its stalled delivery
  std::thread opener([jpeg] {
    Sleep(200);
    jpeg->SetGate(true);
  });
  rig_.Dismantle();
  opener.join();
  jpeg->Release();
  // A queued buffer that was never released would keep its allocator alive.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST_F(PlixoTest, AnUpstreamAllocatorWithoutTimecodePrefixIsRefused) {
  rig_.Create(/*sourcePrefix=*/0);
  EXPECT_TRUE(FAILED(rig_.ConnectInput()));
  EXPECT_GE(log_.Count(L"has no 8-byte timecode prefix"), 1u) << log_.Dump();
}

TEST_F(PlixoTest, AnOutputAllocatorWithoutPrefixIsReplacedByTheFiltersOwn) {
  rig_.Create();
  ASSERT_EQ(rig_.ConnectInput(), S_OK);
  CNoPrefixSink* jpeg = CNoPrefixSink::Create();
  rig_.sbSink = CRecordingSink::Create();
  ASSERT_EQ(rig_.graph.builder->AddFilter(jpeg, L"JPEG sink"), S_OK);
  ASSERT_EQ(rig_.graph.builder->AddFilter(rig_.sbSink, L"SB sink"), S_OK);
  ASSERT_EQ(rig_.graph.builder->ConnectDirect(rig_.Pin(1), jpeg->InputPin(), nullptr), S_OK);
  ASSERT_EQ(rig_.graph.builder->ConnectDirect(rig_.Pin(2), rig_.sbSink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(log_.Count(L"SB: Output memory allocator did not negotiate prefix"), 1u);
  EXPECT_FALSE(jpeg->UsesOwnAllocator());
  ASSERT_EQ(rig_.graph.control->Run(), S_OK);
  const SmpteTimecode tc = vlx::timecode::Make(9, 8, 7, 6, false);
  ASSERT_EQ(Push(3, 64, tc), S_OK);
  ASSERT_TRUE(rig_.sbSink->WaitForCount(1));
  const auto prefixes = jpeg->Prefixes();
  ASSERT_EQ(prefixes.size(), 1u);
  EXPECT_EQ(0, std::memcmp(prefixes[0].data(), tc.bytes, 8));
  // Take the scene change (and free its timecode block) before the graph goes:
  // it may still be on its way when the storyboard sample arrived.
  EXPECT_EQ(rig_.TakeSceneChanges().size(), 1u);
  rig_.Dismantle();
  jpeg->Release();
}

TEST_F(PlixoTest, OutsideAGraphTheEventCannotBeSentAndTheTimecodeCopyIsFreed) {
  // Filters connected pin to pin and run by hand, without a graph manager.
  sourcetest::Ptr<IBaseFilter> plixo;
  ASSERT_EQ(CoCreateInstance(CLSID_Plixoerator, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, plixo.out()), S_OK);
  auto* source = vlxtest::CSamplePushSource::Create(ThumbnailFormat());
  CRecordingSink* sinks[] = {CRecordingSink::Create(), CRecordingSink::Create()};
  sourcetest::Ptr<IEnumPins> pins;
  ASSERT_EQ(plixo->EnumPins(&pins), S_OK);
  IPin* p[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(3, p, &fetched), S_OK);
  ASSERT_EQ(source->OutputPin()->Connect(p[0], nullptr), S_OK);
  ASSERT_EQ(p[1]->Connect(sinks[0]->InputPin(), nullptr), S_OK);
  ASSERT_EQ(p[2]->Connect(sinks[1]->InputPin(), nullptr), S_OK);
  IBaseFilter* order[] = {sinks[0], sinks[1], plixo, source};
  for (IBaseFilter* f : order) ASSERT_EQ(f->Run(0), S_OK);
  ASSERT_EQ(source->Push(Thumbnail(3, Jpeg(64, 1), kNoTimecode)), S_OK);
  ASSERT_TRUE(sinks[1]->WaitForCount(1));
  for (int i = 0; i < 200 && log_.Count(L"error sending scene change event") == 0; ++i) Sleep(10);
  EXPECT_EQ(log_.Count(L"SB: 'Proxy' error sending scene change event @ frame 3"), 1u) << log_.Dump();
  for (IBaseFilter* f : order) f->Stop();
  source->OutputPin()->Disconnect();
  for (int i = 0; i < 3; ++i) {
    IPin* peer = nullptr;
    if (p[i]->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      peer->Release();
    }
    p[i]->Disconnect();
    p[i]->Release();
  }
  source->Release();
  for (CRecordingSink* s : sinks) s->Release();
}

TEST_F(PlixoTest, TracesOnlyWithSbDebug) {
  for (DWORD on : {0u, 1u}) {
    ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Proxy", L"SbDebug", on),
              ERROR_SUCCESS);
    log_.Forget();
    Build();
    ASSERT_EQ(Push(1, 64, kNoTimecode), S_OK);
    ASSERT_TRUE(rig_.sbSink->WaitForCount(1));
    EXPECT_EQ(log_.Count(L"    SB: 'Proxy' Recvd JPEG (1): 64 bytes"), on) << on;
    rig_.Dismantle();
  }
}

TEST_F(PlixoTest, PinsNamesAndTypes) {
  rig_.Create();
  const wchar_t* names[] = {L"JPEG input 0", L"JPG stream", L"SB XML stream"};
  for (int i = 0; i < 3; ++i) {
    PIN_INFO info{};
    ASSERT_EQ(rig_.Pin(i)->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), names[i]);
    EXPECT_EQ(info.dir, i == 0 ? PINDIR_INPUT : PINDIR_OUTPUT);
    info.pFilter->Release();
  }
  EXPECT_EQ(rig_.Pin(3), nullptr);
  // The outputs offer the file stream types.
  const GUID subtypes[] = {MEDIASUBTYPE_IJPG, MEDIASUBTYPE_TXTS};
  for (int i = 1; i < 3; ++i) {
    sourcetest::Ptr<IEnumMediaTypes> types;
    ASSERT_EQ(rig_.Pin(i)->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt->subtype, subtypes[i - 1]);
    DeleteMediaType(mt);
  }
  // The input takes thumbnails only.
  CMediaType other;
  other.SetType(&MEDIATYPE_Video);
  other.SetSubtype(&MEDIASUBTYPE_MP4V);
  EXPECT_NE(rig_.Pin(0)->QueryAccept(&other), S_OK);
}

}  // namespace
