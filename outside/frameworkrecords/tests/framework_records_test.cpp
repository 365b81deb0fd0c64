// The framework's records: every field at the byte offset the framework uses,
// stamps and counts that never write past their table, and checked packets.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "vlx/FrameworkRecords.h"

namespace {

using namespace vlx::fw;

// Writes and reads little-endian whatever the host order, so tests state the framework's byte
// offsets directly.
void PutLe32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* b, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
  return v;
}

// ---- Layout -----------------------------------------------------------------------
TEST(FrameworkRecords, EsInfoReadsTheFrameworksBytesAtTheirOffsets) {
  // Filled with 0xCC so that any field read from a wrong offset shows filler instead of a
  // plausible value.
  std::vector<uint8_t> bytes(sizeof(EsInfo), 0xCC);
  PutLe32(bytes, 0x04, 14);
  PutLe32(bytes, 0x14, 6);
  // The narrow-raster bit on top of the 1080-line code, which LineStandardBase must strip back to
  // 1080.
  PutLe32(bytes, 0x18, 0x10004);
  PutLe32(bytes, 0x1C, 2);
  // Type 14 decides its aspect by bit 4 of formatFlagsA, so 0x10 means 16:9.
  PutLe32(bytes, 0x20, 0x10);
  PutLe32(bytes, 0x24, 0);
  EsInfo info;
  std::memcpy(&info, bytes.data(), sizeof info);
  EXPECT_EQ(info.type, 14);
  EXPECT_EQ(info.rate, 6);
  EXPECT_EQ(info.lines, kLines1440x1080);
  EXPECT_EQ(LineStandardBase(info.lines), kLines1080);
  EXPECT_EQ(info.scan, kScanInterlaced);
  EXPECT_EQ(EsAspect16x9(info), std::optional<bool>(true));
}

TEST(FrameworkRecords, StageTableStampsLandAtTheirByteOffsets) {
  FrameStageTable t{};
  // Sentinels in the reserved words prove stamping never writes the table's first eight bytes.
  t.reserved[0] = 0xA5A5A5A5u;
  t.reserved[1] = 0x5A5A5A5Au;
  StampStage(&t, 3);
  StampStage(&t, 6);
  const auto* b = reinterpret_cast<const uint8_t*>(&t);
  // Each stamp is eight bytes, tick then stage, so stamp 0's stage is at 0x0C and stamp 1 starts
  // at 0x10.
  EXPECT_EQ(GetLe32(b, 0x08 + 4), 3u);   // stamp 0: stage
  EXPECT_EQ(GetLe32(b, 0x10 + 4), 6u);   // stamp 1: stage
  EXPECT_EQ(GetLe32(b, 0x08), t.stamps[0].tick);
  EXPECT_EQ(GetLe32(b, 0xD0), 2u);       // count
  EXPECT_EQ(t.reserved[0], 0xA5A5A5A5u);  // never touched
  EXPECT_EQ(t.reserved[1], 0x5A5A5A5Au);
}

TEST(FrameworkRecords, ContextTextFieldsAreUtf16AtTheirByteOffsets) {
  ProxyContext c{};
  c.channel = 2;
  c.sceneDetection = 1;
  SetFieldText(c.profile, L"Large");
  SetFieldText(c.softwareVersion, L"7.1");
  SetFieldText(c.fileServer, L"fs01");
  const auto* b = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(GetLe32(b, 0), 2u);
  EXPECT_EQ(b[4], 1);
  // Each UTF-16 unit takes two bytes, low byte first on this little-endian check: 'L' at 6, its
  // zero high byte at 7, 'a' at 8.
  EXPECT_EQ(b[6], 'L');
  EXPECT_EQ(b[7], 0);
  EXPECT_EQ(b[8], 'a');
  EXPECT_EQ(b[526], '7');
  EXPECT_EQ(b[528], '.');
  // "fs01" runs f at 1046, s at 1048, 0 at 1050, 1 at 1052, with the terminator at 1054.
  EXPECT_EQ(b[1046], 'f');
  EXPECT_EQ(b[1052], '1');
  EXPECT_EQ(b[1054], 0);
}

// ---- Stage stamping -------------------------------------------------------------------
TEST(FrameworkRecords, StampingFromSeveralThreadsFillsEachSlotOnceAndCountsEveryAttempt) {
  // Canary words placed right after the table catch any write past the last stamp slot.
  struct Guarded {
    FrameStageTable table;
    uint32_t after[4];
  };
  Guarded g{};
  for (auto& w : g.after) w = 0xFEEDFACEu;
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&g, t] {
      for (int i = 0; i < kEach; ++i) StampStage(&g.table, 100 + static_cast<uint32_t>(t));
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 50 stamps is 400 attempts; every one is counted though only 25 slots exist.
  EXPECT_EQ(g.table.count, kThreads * kEach);
  EXPECT_EQ(StampsTaken(g.table), kMaxStageStamps);
  for (int i = 0; i < kMaxStageStamps; ++i) {
    auto s = GetStamp(g.table, i);
    ASSERT_TRUE(s.has_value());
    // Each slot must hold a stage from 100 to 107, the range the threads use, so none was skipped
    // or left zero.
    EXPECT_GE(s->stage, 100u) << "slot " << i << " never written";
    EXPECT_LT(s->stage, 100u + kThreads);
  }
  EXPECT_FALSE(GetStamp(g.table, kMaxStageStamps).has_value());
  EXPECT_FALSE(GetStamp(g.table, -1).has_value());
  for (auto w : g.after) EXPECT_EQ(w, 0xFEEDFACEu);
}

TEST(FrameworkRecords, TheTwentySixthStampIsDroppedWhileTheCountGrows) {
  FrameStageTable t{};
  // Stamps 26 to 30 find the table full and are dropped, yet the count reaches 30.
  for (uint32_t s = 1; s <= 30; ++s) StampStage(&t, s);
  EXPECT_EQ(t.count, 30);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(t.stamps[i].stage, static_cast<uint32_t>(i + 1));
  StampStage(nullptr, 1);  // no table: nothing happens
}

TEST(FrameworkRecords, ACorruptCountWritesNothingOutsideTheTable) {
  struct Guarded {
    uint32_t before[4];
    FrameStageTable table;
    uint32_t after[4];
  };
  // Every starting count draws only out-of-range slots: -5 gives -5 to -2, INT32_MAX - 1 wraps
  // into negatives after two increments, 25 and 1000 are past the end.
  for (int32_t start : {-5, INT32_MAX - 1, 25, 1000}) {
    SCOPED_TRACE(start);
    Guarded g{};
    for (auto& w : g.before) w = 0xFEEDFACEu;
    for (auto& w : g.after) w = 0xFEEDFACEu;
    g.table.count = start;
    for (int i = 0; i < 4; ++i) StampStage(&g.table, 9);
    for (auto w : g.before) EXPECT_EQ(w, 0xFEEDFACEu);
    for (auto w : g.after) EXPECT_EQ(w, 0xFEEDFACEu);
    // The table starts zeroed, so stage 0 in every slot proves no stamp landed.
    for (const auto& s : g.table.stamps) EXPECT_EQ(s.stage, 0u);
    EXPECT_LE(StampsTaken(g.table), kMaxStageStamps);
    EXPECT_GE(StampsTaken(g.table), 0);
  }
}

// ---- Code sets --------------------------------------------------------------------------
TEST(FrameworkRecords, TypeCodesClassifyAsSets) {
  const std::set<int> video = {3, 4, 11, 12, 13, 14, 15, 16, 20, 22, 23, 25, 26, 27, 28, 29, 30};
  const std::set<int> timecode = {7, 8, 24};
  const std::set<int> audio = {9, 10, 17, 18, 19};
  // Scanning -2 to 64 checks every code around the three sets, not just members.
  for (int t = -2; t <= 64; ++t) {
    EsClass want = video.count(t) ? EsClass::Video
                   : timecode.count(t) ? EsClass::Timecode
                   : audio.count(t)    ? EsClass::Audio
                                       : EsClass::None;
    EXPECT_EQ(ClassifyEsType(t), want) << "type " << t;
  }
  for (int t : {5, 6, 21, INT32_MIN, INT32_MAX}) EXPECT_EQ(ClassifyEsType(t), EsClass::None) << t;
  EXPECT_EQ(AudioBitsPerSample(9), 24);
  for (int t : {10, 17, 18, 19}) EXPECT_EQ(AudioBitsPerSample(t), 16);
  for (int r = -1; r <= 10; ++r) EXPECT_EQ(Is25HzRateCode(r), r == 3 || r == 6) << r;
}

TEST(FrameworkRecords, AspectBitsDecideOnlyForTypesElevenToSixteen) {
  struct Case {
    int32_t type;
    uint32_t a, b;
    std::optional<bool> want;
  };
  // 12 with 0x13 in flagsA is still 4:3 because only flagsB bit 1 decides for 11 and 12; 14 with
  // bit 0 set is 4:3 because it needs bit 4.
  const Case cases[] = {
      {11, 0, 0x2, true}, {12, 0x13, 0, false}, {12, 0, 0x2, true},
      {13, 0x10, 0, true}, {14, 0x1, 0x2, false},
      {15, 0x1, 0, true}, {16, 0x10, 0x2, false},
      {3, 0xFF, 0xFF, std::nullopt}, {20, 0xFF, 0xFF, std::nullopt}, {9, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EsInfo info{};
    info.type = c.type;
    info.formatFlagsA = c.a;
    info.formatFlagsB = c.b;
    EXPECT_EQ(EsAspect16x9(info), c.want) << "type " << c.type;
  }
}

// ---- Frame requests -------------------------------------------------------------------
struct Completion {
  int calls = 0;
  // A marker value, so a callback that never ran is told apart from one that saw a result.
  HRESULT seenResult = 0x12345678;
};
Completion g_completion;
void OnComplete(FrameRequest* r) {
  ++g_completion.calls;
  // Reading the result through the request inside the callback shows it was stored before the
  // call; 0x0BADBAD0 marks a missing result pointer.
  g_completion.seenResult = r->result != nullptr ? *r->result : 0x0BADBAD0;
}

TEST(FrameworkRecords, CompletionStoresTheResultBeforeTheCallbackRuns) {
  g_completion = {};
  HRESULT result = S_FALSE;
  FrameRequest r{};
  r.result = &result;
  r.callback = OnComplete;
  EXPECT_TRUE(CompleteFrameRequest(&r, E_INVALIDARG));
  EXPECT_EQ(g_completion.calls, 1);
  EXPECT_EQ(g_completion.seenResult, E_INVALIDARG);

  // Without a callback nothing is touched and the caller is told.
  g_completion = {};
  // S_FALSE as the prior value lets the check see that a refused completion wrote nothing.
  result = S_FALSE;
  r.callback = nullptr;
  EXPECT_FALSE(CompleteFrameRequest(&r, E_FAIL));
  EXPECT_EQ(result, S_FALSE);
  EXPECT_FALSE(CompleteFrameRequest(nullptr, E_FAIL));

  // Without a result pointer the callback still runs.
  r.callback = OnComplete;
  r.result = nullptr;
  EXPECT_TRUE(CompleteFrameRequest(&r, S_OK));
  // One call, because the counter was reset and the two refused completions called nothing.
  EXPECT_EQ(g_completion.calls, 1);
}

TEST(FrameworkRecords, FieldNumbersGiveFramesAndSecondFields) {
  EXPECT_EQ(FrameNumberOfField(2000), 1000u);
  EXPECT_EQ(FrameNumberOfField(2001), 1000u);
  EXPECT_FALSE(IsSecondField(2000));
  EXPECT_TRUE(IsSecondField(7));
  // The largest field number halves without overflow.
  EXPECT_EQ(FrameNumberOfField(0xFFFFFFFFu), 0x7FFFFFFFu);
}

TEST(FrameworkRecords, AudioPacketsAreCheckedBeforeUse) {
  uint8_t pcm[16] = {};
  struct Case {
    const char* what;
    bool hasDesc;
    void* data;
    uint32_t bytes;
    HRESULT want;
    uint32_t wantBytes;
  };
  // 11520 is passed as maxBytes, so 11521 is one over; ReadAudioPacket checks only the pointer and
  // length, never the bytes, so the 16-byte buffer serves every length.
  const Case cases[] = {
      {"whole packet", true, pcm, 16, S_OK, 16},
      {"at the limit", true, pcm, 11520, S_OK, 11520},
      {"beyond the limit", true, pcm, 11521, E_INVALIDARG, 0},
      {"no descriptor", false, pcm, 16, E_POINTER, 0},
      {"no data", true, nullptr, 16, E_POINTER, 0},
      {"empty, left to the caller", true, nullptr, 0, S_OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AudioPacketDesc desc{};
    desc.data = c.data;
    desc.bytes = c.bytes;
    FrameRequest r{};
    r.type = 10;
    r.audio = c.hasDesc ? &desc : nullptr;
    // Prefilled so a refused packet can be seen to leave the output unchanged.
    AudioPcm out{reinterpret_cast<const uint8_t*>(1), 77};
    HRESULT hr = ReadAudioPacket(&r, 11520, &out);
    EXPECT_EQ(hr, c.want);
    if (hr == S_OK) {
      EXPECT_EQ(out.bytes, c.wantBytes);
      EXPECT_EQ(out.data, static_cast<const uint8_t*>(c.data));
    } else {
      EXPECT_EQ(out.bytes, 77u) << "a refused packet leaves the output alone";
    }
  }
  AudioPcm out;
  EXPECT_EQ(ReadAudioPacket(nullptr, 100, &out), E_POINTER);
}

// ---- Context -----------------------------------------------------------------------------
void DirtyCb(void*) {}
void SceneCb(void*, uint32_t, const SmpteTimecode*) {}
void FreeCb(void*, wchar_t*) {}

// Distinct pointer values for each context let the copy test catch a callback or context moved to
// the wrong member.
ProxyContext MakeContext() {
  ProxyContext c{};
  c.channel = 1;
  c.sceneDetection = 1;
  SetFieldText(c.profile, L"Default");
  SetFieldText(c.softwareVersion, L"10.2.3");
  SetFieldText(c.fileServer, L"fs01");
  c.dirtyCallback = DirtyCb;
  c.dirtyContext = reinterpret_cast<void*>(0x10);
  c.sceneChangeCallback = SceneCb;
  c.sceneChangeContext = reinterpret_cast<void*>(0x20);
  c.freeExtentCallback = FreeCb;
  c.freeExtentContext = reinterpret_cast<void*>(0x30);
  return c;
}

TEST(FrameworkRecords, ContextIsCopiedWhole) {
  ProxyContext c = MakeContext();
  ProxyContextCopy copy;
  ASSERT_EQ(ReadProxyContext(&c, sizeof c, &copy), S_OK);
  EXPECT_EQ(copy.channel, 1);
  EXPECT_TRUE(copy.sceneDetection);
  EXPECT_EQ(copy.profile, L"Default");
  EXPECT_EQ(copy.softwareVersion, L"10.2.3");
  EXPECT_EQ(copy.fileServer, L"fs01");
  EXPECT_EQ(copy.dirtyCallback, &DirtyCb);
  EXPECT_EQ(copy.dirtyContext, reinterpret_cast<void*>(0x10));
  EXPECT_EQ(copy.sceneChangeCallback, &SceneCb);
  EXPECT_EQ(copy.sceneChangeContext, reinterpret_cast<void*>(0x20));
  EXPECT_EQ(copy.freeExtentCallback, &FreeCb);
  EXPECT_EQ(copy.freeExtentContext, reinterpret_cast<void*>(0x30));
  EXPECT_FALSE(copy.textCut);
}

TEST(FrameworkRecords, ContextOfAnotherSizeOrNoneIsRefusedAndNothingCopied) {
  ProxyContext c = MakeContext();
  const int native = static_cast<int>(sizeof(ProxyContext));
  // Native size plus and minus one, the framework's 32-bit size 1100 and its neighbours, zero and
  // -1; native is erased so on a 32-bit build 1100 is not expected to fail.
  std::set<int> sizes = {native - 1, native + 1, 1099, 1101, 0, -1, 1100};
  sizes.erase(native);
  for (int size : sizes) {
    ProxyContextCopy copy;
    copy.profile = L"untouched";
    EXPECT_EQ(ReadProxyContext(&c, size, &copy), E_INVALIDARG) << size;
    EXPECT_EQ(copy.profile, L"untouched");
  }
  ProxyContextCopy copy;
  EXPECT_EQ(ReadProxyContext(nullptr, native, &copy), E_INVALIDARG);
  EXPECT_EQ(ReadProxyContext(&c, native, nullptr), E_INVALIDARG);
  // INT32_MAX is refused because channel + 1, the number filters get, would overflow.
  for (int32_t channel : {-1, INT32_MIN, INT32_MAX}) {
    c.channel = channel;
    EXPECT_EQ(ReadProxyContext(&c, native, &copy), E_INVALIDARG) << channel;
  }
}

TEST(FrameworkRecords, TextIsReadOnlyWithinItsField) {
  ProxyContext c = MakeContext();
  ProxyContextCopy copy;

  // 14 characters and the terminator: whole.
  SetFieldText(c.fileServer, L"ABCDEFGHIJKLMN");
  ASSERT_EQ(ReadProxyContext(&c, sizeof c, &copy), S_OK);
  EXPECT_EQ(copy.fileServer, L"ABCDEFGHIJKLMN");
  EXPECT_FALSE(copy.textCut);

  // 15 characters, no terminator: cut to 14, and said so.
  for (size_t i = 0; i < kProxyContextFileServerChars; ++i) c.fileServer[i] = u'A' + static_cast<char16_t>(i);
  ASSERT_EQ(ReadProxyContext(&c, sizeof c, &copy), S_OK);
  EXPECT_EQ(copy.fileServer, L"ABCDEFGHIJKLMN");
  EXPECT_TRUE(copy.textCut);

  // No half surrogate pair at a cut.
  SetFieldText(c.fileServer, L"");
  for (size_t i = 0; i < 13; ++i) c.fileServer[i] = u'x';
  // A high surrogate at 13 and its low half at 14: cutting to 14 would end on the high half, so it
  // is dropped too, leaving 13 characters.
  c.fileServer[13] = 0xD83C;
  c.fileServer[14] = 0xDFA5;
  ASSERT_EQ(ReadProxyContext(&c, sizeof c, &copy), S_OK);
  EXPECT_EQ(copy.fileServer, std::wstring(13, L'x'));

  // A profile without terminator stops at the end of its field, never beyond.
  for (auto& ch : c.profile) ch = u'p';
  for (auto& ch : c.softwareVersion) ch = u'v';
  SetFieldText(c.fileServer, L"fs");
  ASSERT_EQ(ReadProxyContext(&c, sizeof c, &copy), S_OK);
  EXPECT_EQ(copy.profile, std::wstring(kProxyContextTextChars - 1, L'p'));
  EXPECT_EQ(copy.softwareVersion, std::wstring(kProxyContextTextChars - 1, L'v'));
  EXPECT_EQ(copy.fileServer, L"fs");
  EXPECT_TRUE(copy.textCut);
}

TEST(FrameworkRecords, SetFieldTextCutsAndTerminates) {
  char16_t field[5];
  // 0xFF filler shows which units SetFieldText leaves unwritten.
  std::memset(field, 0xFF, sizeof field);
  SetFieldText(field, L"abcdefgh");
  EXPECT_EQ(std::u16string(field), u"abcd");
  SetFieldText(field, L"ab");
  // After the shorter text every unit past it is zeroed, up to the last at index 4.
  EXPECT_EQ(field[2], 0);
  EXPECT_EQ(field[4], 0);
  SetFieldText(field, L"abc\U0001F3A5");  // the pair would be cut in half: left out
  EXPECT_EQ(std::u16string(field), u"abc");
  bool cut = true;
  // Read back from a terminated field, FieldText reports no cut.
  EXPECT_EQ(FieldText(field, &cut), L"abc");
  EXPECT_FALSE(cut);
}

}  // namespace
