// The hardware ancillary parser against small word-buffer fixtures: each
// packet kind, field ends, short and malformed segments, the built caption and
// subtitle packets word for word, and the packet order.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "AncHwToPacket.h"
#include "HwBufferBuilder.h"
#include "quasset/QuassetCapture.h"

namespace {

using namespace anctest;

class Parser : public ::testing::Test {
 protected:
  void SetUp() override {
    QuassetCaptureBegin();
    for (auto*& l : lists_) {
      l = manager_.Alloc();
      ASSERT_NE(l, nullptr);
    }
  }
  void TearDown() override { QuassetCaptureEnd(); }

  HRESULT Parse(const HwBufferBuilder& b, bool progressive = false) {
    return work_->ConvertToPacketList(b.Bytes(), b.Data(), progressive, lists_);
  }
  const std::vector<CAncDataPacket*>& Field(int j) const { return lists_[j]->packets; }
  // Texts of every error line logged since the last call.
  std::vector<std::wstring> Errors() {
    std::vector<std::wstring> out;
    for (const auto& l : QuassetCaptureTake())
      if (l.kind == QuassetLineKind::Write) out.push_back(l.text);
    return out;
  }
  // Whether an error logged since the last call contains `part` (keeps the
  // lines for the next question until Errors() is called).
  bool Logged(const std::wstring& part) {
    for (auto& t : Errors()) seen_.push_back(std::move(t));
    for (const auto& t : seen_)
      if (t.find(part) != std::wstring::npos) return true;
    return false;
  }
  std::vector<std::wstring> seen_;

  CAncDataPacket pool_{600};
  CAncPacketListMgr manager_{&pool_, 70};
  std::unique_ptr<CAncHwToPacket> work_ = std::make_unique<CAncHwToPacket>();
  anclist* lists_[2] = {nullptr, nullptr};
};

std::vector<uint16_t> Words(const CAncDataPacket* p) { return {p->GetWords(), p->GetWords() + p->GetLength() / 2}; }

// The 8-bit sum of the low bytes from `first` over count + 1 words is zero.
bool CaptionChecksumHolds(const CAncDataPacket* p, unsigned first, unsigned count) {
  unsigned sum = 0;
  for (unsigned k = 0; k <= count; ++k) sum += p->GetWords()[first + k] & 0xFF;
  return (sum & 0xFF) == 0;
}

bool Smpte291ChecksumHolds(const CAncDataPacket* p) {
  const unsigned n = p->GetLength() / 2;
  unsigned sum = 0;
  for (unsigned k = 0; k + 1 < n; ++k) sum += p->GetWords()[k] & 0x1FF;
  sum &= 0x1FF;
  return p->GetWords()[n - 1] == (sum | ((~sum & 0x100) << 1));
}

TEST_F(Parser, EachSegmentKindBecomesItsPacket) {
  const auto anc = Smpte291(0x41, 0x05, {1, 2, 3});
  HwBufferBuilder b;
  b.Anc(11, anc, true).Vbi(14, 7, true).EndField().Anc(274, anc).EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 2u);
  ASSERT_EQ(Field(1).size(), 1u);
  const CAncDataPacket* a = Field(0)[0];
  EXPECT_EQ(a->GetKind(), CAncDataPacket::kAncPacket);
  EXPECT_EQ(Words(a), anc);
  EXPECT_EQ(a->GetLine(), 11u);
  EXPECT_TRUE(a->IsFlagged());
  const CAncDataPacket* v = Field(0)[1];
  EXPECT_EQ(v->GetKind(), CAncDataPacket::kVbiLine);
  EXPECT_EQ(v->GetLength(), 720u);
  EXPECT_EQ(v->GetWords()[359], (7 + 359 * 3) & 0x3FF);
  EXPECT_TRUE(v->GetVbiFlag());
  EXPECT_EQ(lists_[1]->field, kSecondField);
  EXPECT_EQ(Field(1)[0]->GetLine(), 274u);
  EXPECT_FALSE(Field(1)[0]->IsFlagged());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Parser, CaptionPairsMakeOneDistributionPacketPerFrame) {
  HwBufferBuilder b;
  b.Caption(21, 0x94, 0x20, 0x80, 0x80, true, false).EndField().EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 1u);
  EXPECT_TRUE(Field(1).empty());
  const CAncDataPacket* p = Field(0)[0];
  EXPECT_EQ(p->GetLine(), 9u);
  ASSERT_EQ(p->GetLength(), 154u);
  auto w = Words(p);
  EXPECT_EQ(w[0], 0x161);
  EXPECT_EQ(w[1], 0x101);
  EXPECT_EQ(w[12], 0x2FC);
  EXPECT_EQ(w[13], CaptionUtil::s_parityLookupTable[0x94]);
  EXPECT_EQ(w[14], CaptionUtil::s_parityLookupTable[0x20]);
  // Field 2 pair not valid: the template's words stay.
  EXPECT_EQ(w[15], CaptionUtil::s_708TemplateI[15]);
  EXPECT_EQ(w[16], CaptionUtil::s_708TemplateI[16]);
  // Counter 0 in both places, then the caption and packet checksums.
  EXPECT_EQ(w[8], 0x200);
  EXPECT_EQ(w[9], 0x200);
  EXPECT_EQ(w[73], 0x200);
  EXPECT_TRUE(CaptionChecksumHolds(p, 3, 72));
  EXPECT_TRUE(Smpte291ChecksumHolds(p));
  EXPECT_EQ(work_->SequenceCounter(), 1);
}

TEST_F(Parser, ThreeSubtitleLinesGiveOneOp47Packet) {
  HwBufferBuilder b;
  b.Subtitle(20, 0x10).Subtitle(21, 0x40).Subtitle(22, 0x70).EndField().EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 1u);
  const CAncDataPacket* p = Field(0)[0];
  EXPECT_EQ(p->GetLine(), 12u);
  auto w = Words(p);
  ASSERT_EQ(w.size(), 17u + 45 * 3);
  const uint16_t count = CaptionUtil::s_parityLookupTable[148];
  const std::vector<uint16_t> head = {0x143, 0x102, count, 0x151, 0x115, count, 0x102,
                                      CaptionUtil::s_parityLookupTable[0x80 | 20],
                                      CaptionUtil::s_parityLookupTable[0x80 | 21],
                                      CaptionUtil::s_parityLookupTable[0x80 | 22], 0x200, 0x200};
  EXPECT_EQ(std::vector<uint16_t>(w.begin(), w.begin() + 12), head);
  EXPECT_EQ(w[12 + 45], 0x255);
  EXPECT_EQ(w[14 + 45], 0x227);
  EXPECT_EQ(w[15 + 45], CaptionUtil::s_parityLookupTable[0x40]);  // first teletext byte of line 21
  EXPECT_EQ(w[147], 0x274);
  EXPECT_TRUE(CaptionChecksumHolds(p, 3, 147));
  EXPECT_TRUE(Smpte291ChecksumHolds(p));
}

TEST_F(Parser, SecondFieldSubtitleDescriptorsHaveNoFieldBit) {
  HwBufferBuilder b;
  b.EndField().Subtitle(20, 0x01).EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(1).size(), 1u);
  EXPECT_EQ(Field(1)[0]->GetWords()[7], CaptionUtil::s_parityLookupTable[20]);
}

TEST_F(Parser, CaptionAndFirstFieldSubtitleBothSurvive) {
  HwBufferBuilder b;
  b.Subtitle(20, 0x10).EndField().Caption(21, 0x94, 0x2C, 0x00, 0x00).EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 2u);
  // Sorted by line: the caption packet (line 9) before the subtitle packet (line 12).
  EXPECT_EQ(Field(0)[0]->GetLine(), 9u);
  EXPECT_EQ(Field(0)[1]->GetLine(), 12u);
  EXPECT_EQ(Field(0)[1]->GetWords()[0], 0x143);
  EXPECT_TRUE(CaptionChecksumHolds(Field(0)[1], 3, 57));
  EXPECT_EQ(Field(0)[0]->GetWords()[13], CaptionUtil::s_parityLookupTable[0x94]);
}

TEST_F(Parser, SixthTeletextLineIsSkippedWithAMessage) {
  HwBufferBuilder b;
  for (unsigned k = 0; k < 6; ++k) b.Subtitle(7 + k, static_cast<uint8_t>(k));
  b.EndField().EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 1u);
  EXPECT_EQ(Field(0)[0]->GetLength() / 2, 17u + 45 * 5);
  EXPECT_TRUE(Logged(L"More than 5 teletext lines"));
}

TEST_F(Parser, TeletextLineBeyondADescriptorIsSkipped) {
  HwBufferBuilder b;
  b.Subtitle(300, 1).Subtitle(20, 2).EndField().EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 1u);
  EXPECT_EQ(Field(0)[0]->GetWords()[7], CaptionUtil::s_parityLookupTable[0x80 | 20]);
  EXPECT_EQ(Field(0)[0]->GetWords()[8], 0x200);
  EXPECT_TRUE(Logged(L"does not fit a line descriptor"));
}

TEST_F(Parser, OrderIsHardwareOrderUnlessAPacketWasBuilt) {
  const auto anc = Smpte291(0x41, 0x05, {9});
  HwBufferBuilder plain;
  plain.Anc(15, anc).Anc(9, anc).EndField().EndField();
  ASSERT_EQ(Parse(plain), S_OK);
  ASSERT_EQ(Field(0).size(), 2u);
  EXPECT_EQ(Field(0)[0]->GetLine(), 15u);
  EXPECT_EQ(Field(0)[1]->GetLine(), 9u);

  manager_.Free(lists_[0]);
  manager_.Free(lists_[1]);
  lists_[0] = manager_.Alloc();
  lists_[1] = manager_.Alloc();
  HwBufferBuilder built;
  built.Anc(15, anc).Anc(12, anc, false).Anc(12, anc, true).Subtitle(20, 3).Anc(9, anc).EndField().EndField();
  ASSERT_EQ(Parse(built), S_OK);
  ASSERT_EQ(Field(0).size(), 5u);
  std::vector<std::pair<unsigned, bool>> order;
  for (auto* p : Field(0)) order.emplace_back(p->GetLine(), p->IsFlagged());
  // Line 12: the flagged packet, then the unflagged one in arrival order, then the subtitle packet (built last).
  const std::vector<std::pair<unsigned, bool>> expected = {{9, false}, {12, true}, {12, false}, {12, false}, {15, false}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(Field(0)[3]->GetWords()[0], 0x143);
}

struct MalformedCase {
  const char* name;
  std::vector<uint16_t> words;  // after one good ANC packet in field 1
  const wchar_t* message;
};

TEST_F(Parser, MalformedSegmentsAreLoggedAndEarlierPacketsKept) {
  const auto anc = Smpte291(0x41, 0x05, {1});
  const MalformedCase cases[] = {
      {"unknown word", {0x1234, 0x8002, 0x8800}, L"Unexpected data ID from hardware!"},
      {"anc without trailer", {0x8002, 0x8809, 0x0101, 0x0102}, L"has no trailer"},
      {"vbi cut short", {0x8032, 0x880E, 0x0001, 0x0002}, L"cut short"},
      {"caption cut short", {0x8012, 0x8815, 0x2094}, L"cut short"},
      {"subtitle cut short", {0x8022, 0x8814, 1, 2, 3}, L"cut short"},
      {"header 1 alone", {0x8002}, L"cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.Free(lists_[0]);
    manager_.Free(lists_[1]);
    lists_[0] = manager_.Alloc();
    lists_[1] = manager_.Alloc();
    Errors();
    seen_.clear();
    HwBufferBuilder b;
    b.Anc(10, anc);
    for (uint16_t w : c.words) b.Raw({w});
    EXPECT_EQ(Parse(b), S_OK);
    ASSERT_EQ(Field(0).size(), 1u);
    EXPECT_EQ(Words(Field(0)[0]), anc);
    EXPECT_TRUE(Field(1).empty());
    EXPECT_TRUE(Logged(c.message));
  }
}

// A segment with no payload words gives no packet; it is not a full pool, and
// the packets after it, in both fields, are kept.
TEST_F(Parser, EmptyAncSegmentsAreSkippedAndParsingGoesOn) {
  const auto anc = Smpte291(0x41, 0x05, {1});
  HwBufferBuilder b;
  b.Raw({0x8000, 0x8809, 0x9000}).Anc(10, anc).EndField().Raw({0x8002, 0x8A3C, 0x9000}).Anc(572, anc).EndField();
  ASSERT_EQ(Parse(b), S_OK);
  ASSERT_EQ(Field(0).size(), 1u);
  EXPECT_EQ(Field(0)[0]->GetLine(), 10u);
  ASSERT_EQ(Field(1).size(), 1u);
  EXPECT_EQ(Field(1)[0]->GetLine(), 572u);
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);  // once per frame
  EXPECT_NE(errors[0].find(L"Empty ancillary data segment on line 9 skipped"), std::wstring::npos) << errors[0];
}

TEST_F(Parser, NoWordsAtAllGiveEmptyLists) {
  EXPECT_EQ(work_->ConvertToPacketList(0, nullptr, false, lists_), S_OK);
  EXPECT_TRUE(Field(0).empty());
  EXPECT_TRUE(Field(1).empty());
  EXPECT_EQ(lists_[1]->field, kSecondField);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Parser, BadHeader2AndTrailerAreLoggedAndParsingGoesOn) {
  const auto anc = Smpte291(0x41, 0x05, {1});
  HwBufferBuilder b;
  b.Raw({0x8002, 0x0010});  // header 2 missing its tag: line 16
  for (uint16_t w : anc) b.Raw({w});
  b.Raw({0x9000});
  b.Raw({0x8012, 0x8815, 0x2094, 0x0000, 0x1234});  // caption with a bad trailer
  b.Anc(12, anc).EndField().EndField();
  ASSERT_EQ(Parse(b), S_OK);
  auto errors = Errors();
  ASSERT_GE(errors.size(), 2u);
  EXPECT_NE(errors[0].find(L"Expected Header 2."), std::wstring::npos);
  EXPECT_NE(errors[1].find(L"Expected Trailer"), std::wstring::npos);
  // Both ANC packets, and an opened caption packet with no valid pair.
  ASSERT_EQ(Field(0).size(), 3u);
  EXPECT_EQ(Field(0)[0]->GetLine(), 9u);
  EXPECT_EQ(Field(0)[0]->GetWords()[12], CaptionUtil::s_708TemplateI[12]);
}

TEST_F(Parser, AncLengthLimit) {
  std::vector<uint16_t> longest(259, 0x101);
  HwBufferBuilder ok;
  ok.Anc(10, longest).EndField().EndField();
  ASSERT_EQ(Parse(ok), S_OK);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(Field(0).size(), 1u);

  manager_.Free(lists_[0]);
  lists_[0] = manager_.Alloc();
  std::vector<uint16_t> tooLong(260, 0x101);
  HwBufferBuilder bad;
  bad.Anc(10, tooLong).EndField().EndField();
  ASSERT_EQ(Parse(bad), S_OK);
  EXPECT_TRUE(Logged(L"Ancillary data from hardware is too long"));
  EXPECT_EQ(Field(0).size(), 1u);  // still allocated
}

TEST_F(Parser, BufferSizeLimit) {
  std::vector<uint16_t> words(8192, 0xF800);
  EXPECT_EQ(work_->ConvertToPacketList(16384, words.data(), false, lists_), S_OK);
  words.push_back(0xF800);
  Errors();
  EXPECT_EQ(work_->ConvertToPacketList(16386, words.data(), false, lists_), E_INVALIDARG);
  EXPECT_TRUE(Logged(L"Hardware buffer too large: size = 16386"));
}

TEST_F(Parser, ProgressiveTouchesOnlyTheFirstList) {
  anclist* only[1] = {lists_[0]};
  HwBufferBuilder b;
  b.Subtitle(20, 1).EndField().Subtitle(21, 2).EndField();
  ASSERT_EQ(work_->ConvertToPacketList(b.Bytes(), b.Data(), true, only), S_OK);
  EXPECT_EQ(Field(0).size(), 1u);
  EXPECT_TRUE(Field(1).empty());
}

TEST_F(Parser, SequenceCounterRunsOnAcrossPackets) {
  HwBufferBuilder b;
  b.Caption(21, 0x94, 0x20, 0, 0).Subtitle(20, 1).EndField().Subtitle(21, 2).EndField();
  ASSERT_EQ(Parse(b), S_OK);
  // Field 1, field 2, then the caption packet of the frame.
  EXPECT_EQ(work_->SequenceCounter(), 3);
  const CAncDataPacket* second = Field(1)[0];
  EXPECT_EQ(second->GetWords()[13 + 45], CaptionUtil::s_parityLookupTable[0]);
  EXPECT_EQ(second->GetWords()[14 + 45], CaptionUtil::s_parityLookupTable[1]);
}

TEST_F(Parser, ExhaustedPoolStopsParsingButFinishesBuiltPackets) {
  CAncDataPacket small(2);
  CAncPacketListMgr manager(&small, 2);
  anclist* lists[2] = {manager.Alloc(), manager.Alloc()};
  const auto anc = Smpte291(0x41, 0x05, {1});
  HwBufferBuilder b;
  b.Caption(21, 0x94, 0x20, 0, 0).Anc(10, anc).Anc(11, anc).Anc(12, anc).EndField().EndField();
  ASSERT_EQ(work_->ConvertToPacketList(b.Bytes(), b.Data(), false, lists), S_OK);
  EXPECT_TRUE(Logged(L"Data packet object allocation failed!"));
  EXPECT_TRUE(Logged(L"Captioning packet object allocation failed!"));
  EXPECT_EQ(lists[0]->packets.size(), 2u);
}

// Random damage to a well-formed frame never reads or writes outside the
// buffers (the sanitizer build checks) and never leaves a list inconsistent.
TEST_F(Parser, MutatedBuffersAreParsedSafely) {
  const auto anc = Smpte291(0x41, 0x05, {1, 2, 3, 4});
  HwBufferBuilder seed;
  seed.Anc(9, anc).Caption(21, 0x94, 0x20, 0x94, 0x2C, true, true).Subtitle(20, 5).Vbi(14, 3).EndField();
  seed.Subtitle(333, 7).Anc(272, anc, true).EndField();
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint16_t> w = seed.Words();
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: w[rng() % w.size()] = static_cast<uint16_t>(rng()); break;
        case 1: w[rng() % w.size()] ^= static_cast<uint16_t>(1u << (rng() % 16)); break;
        case 2: w.resize(rng() % (w.size() + 1)); break;
        case 3: w.insert(w.begin() + static_cast<long>(rng() % (w.size() + 1)), static_cast<uint16_t>(0x8000 | (rng() % 0x800))); break;
      }
      if (w.empty()) w.push_back(0xF800);
    }
    for (auto* l : lists_) manager_.Free(l);
    lists_[0] = manager_.Alloc();
    lists_[1] = manager_.Alloc();
    ASSERT_EQ(work_->ConvertToPacketList(static_cast<unsigned>(w.size() * 2), w.data(), rng() % 2 == 0, lists_), S_OK);
    for (auto* l : lists_)
      for (auto* p : l->packets) ASSERT_LE(p->GetLength() / 2, CAncDataPacket::kMaxWords);
  }
  for (auto* l : lists_) manager_.Free(l);
  EXPECT_EQ(pool_.FreeCount(), 600u);
}

}  // namespace
