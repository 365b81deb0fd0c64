// The ancillary library stand-in: parity words, checksums, the caption
// template, the packet pool and lists, and the RIFF record's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nerridge/Nerridge.h"
#include "win/machine.h"

namespace {

TEST(CaptionUtil, ParityWordsFollowSmpte291) {
  struct Case {
    unsigned value;
    uint16_t word;
  };
  for (const Case c : {Case{0x00, 0x200}, Case{0x01, 0x101}, Case{0x03, 0x203}, Case{0xFC, 0x2FC},
                       Case{0xFD, 0x1FD}, Case{0x80, 0x180}, Case{0xFF, 0x2FF}}) {
    EXPECT_EQ(CaptionUtil::s_parityLookupTable[c.value], c.word) << c.value;
  }
}

TEST(CaptionUtil, CaptionChecksumZeroesTheByteSum) {
  uint16_t w[5] = {0x296, 0x169, 0x149, 0, 0};
  CaptionUtil::AddCaptionChecksum(w, 3);
  EXPECT_EQ((0x96 + 0x69 + 0x49 + (w[3] & 0xFF)) & 0xFF, 0);
  EXPECT_EQ(w[3], CaptionUtil::s_parityLookupTable[w[3] & 0xFF]);
  EXPECT_EQ(w[4], 0);
  uint16_t counter[2];
  CaptionUtil::WriteSequenceCounter(0x12AB, counter);
  EXPECT_EQ(counter[0], CaptionUtil::s_parityLookupTable[0x12]);
  EXPECT_EQ(counter[1], CaptionUtil::s_parityLookupTable[0xAB]);
}

TEST(CaptionUtil, TemplateIsACaptionDistributionPacket) {
  const uint16_t* t = CaptionUtil::s_708TemplateI;
  EXPECT_EQ(t[0], 0x161);
  EXPECT_EQ(t[1], 0x101);
  EXPECT_EQ(t[2] & 0xFF, 73);  // user words 3-75
  EXPECT_EQ(t[3] & 0xFF, 0x96);
  EXPECT_EQ(t[4] & 0xFF, 0x69);
  EXPECT_EQ(t[5] & 0xFF, 73);  // cdp_length
  EXPECT_EQ(t[10] & 0xFF, 0x72);
  EXPECT_EQ(t[11] & 0x1F, 20);  // cc_count
  EXPECT_EQ(t[72] & 0xFF, 0x74);
  for (int k = 0; k < 77; ++k) EXPECT_EQ(t[k] & 0x300, t[k] & 0x100 ? 0x100 : 0x200) << k;
}

TEST(Packets, LengthComesFromTheDataCountWithinWhatIsAvailable) {
  CAncDataPacket pool(4);
  const uint16_t words[] = {0x241, 0x105, 0x102, 0x101, 0x102, 0x1AB, 0x1CD};
  CAncDataPacket* p = pool.Alloc(words, 7, kFirstField, 9, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetLength(), 12u);  // DID, SDID, DC, 2 user words, checksum
  p->AddChecksum();
  unsigned sum = (0x241 + 0x105 + 0x102 + 0x101 + 0x102) & 0x1FF;
  EXPECT_EQ(p->GetWords()[5], sum | ((~sum & 0x100) << 1));
  CAncDataPacket* cut = pool.Alloc(words, 4, kFirstField, 9, false);  // DC says more than is there
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->GetLength(), 8u);
  CAncDataPacket* vbi = pool.Alloc(words, 7, kSecondField, 14, false);
  vbi->SetKind(CAncDataPacket::kVbiLine);
  EXPECT_EQ(vbi->GetLength(), 14u);
  EXPECT_LT(p->GetOrdinal(), cut->GetOrdinal());
}

TEST(Packets, PoolAndListsHandOutWhatTheyHaveAndTakeItBack) {
  CAncDataPacket pool(2);
  CAncPacketListMgr lists(&pool, 1);
  anclist* l = lists.Alloc();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(lists.Alloc(), nullptr);
  const uint16_t w[] = {0x241, 0x105, 0x200, 0x200};
  l->packets.push_back(pool.Alloc(w, 4, kFirstField, 1, false));
  l->packets.push_back(pool.Alloc(w, 4, kFirstField, 2, false));
  EXPECT_EQ(pool.Alloc(w, 4, kFirstField, 3, false), nullptr);
  lists.Free(l);
  EXPECT_EQ(pool.FreeCount(), 2u);
  EXPECT_NE(lists.Alloc(), nullptr);
}

TEST(RiffRecord, PacketsThatDoNotFitAreRefusedAndTheRecordStaysWhole) {
  std::vector<uint8_t> slice(CAncRiffRecord::kRecordBytes + 16, 0xEE);
  CAncRiffRecord r;
  r.data = slice.data();
  r.firstField = 28;
  r.endField = 42;
  r.Init(14, 0);
  ASSERT_EQ(r.SetFieldNum(28, 1), S_OK);
  std::vector<uint16_t> line(360, 0x155);
  int added = 0;
  while (r.AddVbiLine(line.data(), 28, 10, false) == S_OK) ++added;
  // 65,536 bytes less the header and field list, in 732-byte VBI chunks.
  EXPECT_EQ(added, static_cast<int>((65536 - 12 - 24 - 20) / 732));
  EXPECT_EQ(r.AddPacket(line.data(), 3, 28, 9, false, false), S_OK);  // a small one still fits
  for (int k = 0; k < 16; ++k) EXPECT_EQ(slice[CAncRiffRecord::kRecordBytes + k], 0xEE);
  // The chunks tile the record exactly.
  size_t pos = 12;
  while (pos < CAncRiffRecord::kRecordBytes) {
    uint32_t size;
    std::memcpy(&size, slice.data() + pos + 4, 4);
    pos += 8 + size;
  }
  EXPECT_EQ(pos, CAncRiffRecord::kRecordBytes);
}

// A full record refuses what does not fit, all of a field whose list did not
// fit, and says so once per field.
TEST(RiffRecord, RefusalsAreLoggedOncePerField) {
  auto refusals = [] {
    std::ifstream f(vlx::machine::LogFolder() + "/eventlog.log");
    int n = 0;
    for (std::string line; std::getline(f, line);) n += line.find("Ancillary RIFF record full") != std::string::npos;
    return n;
  };
  std::vector<uint8_t> slice(CAncRiffRecord::kRecordBytes, 0);
  CAncRiffRecord r;
  r.data = slice.data();
  r.Init(14, 0);
  std::vector<uint16_t> line(360, 0x155);
  ASSERT_EQ(r.SetFieldNum(28, 1), S_OK);
  while (r.AddVbiLine(line.data(), 28, 10, false) == S_OK) {
  }
  EXPECT_EQ(r.AddVbiLine(line.data(), 28, 11, false), E_OUTOFMEMORY);
  EXPECT_EQ(refusals(), 1);
  // Fill the rest, so that the next field's list finds no room.
  while (r.AddPacket(line.data(), 1, 28, 9, false, false) == S_OK) {
  }
  EXPECT_EQ(r.SetFieldNum(29, 2), E_OUTOFMEMORY);
  EXPECT_EQ(r.AddPacket(line.data(), 3, 29, 9, false, false), E_OUTOFMEMORY);
  EXPECT_EQ(r.AddVbiLine(line.data(), 29, 12, false), E_OUTOFMEMORY);
  EXPECT_EQ(refusals(), 2);
}

TEST(RiffRecord, HeaderKeepsTheLowBitsOfFieldsPastThirtyTwoBits) {
  std::vector<uint8_t> slice(CAncRiffRecord::kRecordBytes, 0);
  CAncRiffRecord r;
  r.data = slice.data();
  r.firstField = 0xFFFFFFFCull;
  r.endField = 0x10000000Aull;
  r.Init(14, 0);
  uint32_t first = 0, end = 0;
  std::memcpy(&first, slice.data() + 20, 4);
  std::memcpy(&end, slice.data() + 24, 4);
  EXPECT_EQ(first, 0xFFFFFFFCu);
  EXPECT_EQ(end, 10u);
}

}  // namespace
