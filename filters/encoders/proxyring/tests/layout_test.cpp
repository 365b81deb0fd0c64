// The ring layout as the reader sees it: names, figures, and the checks that
// keep a reader from trusting a damaged or half-written record.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "vlx/ProxyRing.h"

using namespace vlx::proxyring;

namespace {

TEST(ProxyRingLayout, SectionNameIsPrefixChannelStream) {
  EXPECT_EQ(SectionName(1, 0), L"Zq_proxySharedMem10");
  EXPECT_EQ(SectionName(2, 1), L"Zq_proxySharedMem21");
  EXPECT_EQ(SectionName(12, 1), L"Zq_proxySharedMem121");
  // Only 1-based channels and streams 0 and 1 name a ring: with stream 11,
  // channel 1 would share a name with channel 11, stream 1.
  EXPECT_TRUE(IsValidChannelStream(1, 0));
  EXPECT_TRUE(IsValidChannelStream(4, 1));
  EXPECT_FALSE(IsValidChannelStream(0, 0));
  EXPECT_FALSE(IsValidChannelStream(-1, 0));
  EXPECT_FALSE(IsValidChannelStream(1, 2));
  EXPECT_FALSE(IsValidChannelStream(1, 11));
}

TEST(ProxyRingLayout, NominalBitRateByProfileLevel) {
  EXPECT_EQ(NominalBitRate(1), 1000000u);
  EXPECT_EQ(NominalBitRate(3), 2000000u);
  EXPECT_EQ(NominalBitRate(2), 1500000u);
  EXPECT_EQ(NominalBitRate(0), 1500000u);
  EXPECT_EQ(kRingSize, 0x200000u);
  EXPECT_EQ(kMaxConfigLength, 2040u);
}

// A section-sized buffer in which records are built by hand, as a writer would.
class ProxyRingHandBuilt : public ::testing::Test {
 protected:
  ProxyRingHandBuilt() : section_(kSectionSize, 0) {}

  uint8_t* At(uint32_t position) { return section_.data() + position; }

  // A complete record with V video bytes of 0x11 and, with J, 0x22 JPEG bytes and a trailer of 0x33.
  void Put(uint32_t position, uint32_t frame, uint32_t v, uint32_t j, bool publish = true) {
    uint8_t* p = At(position);
    ProxyFrameRecord f{};
    f.frameNumber = frame;
    f.propertiesSize = kPropertiesSize;
    f.typeSpecificFlags = kPictureP;
    f.videoLength = v;
    f.sceneFlag = j != 0 ? 1 : 0;
    f.jpegLength = j;
    f.trailerLength = j != 0 ? kTrailerSize : 0;
    f.activeFlag = 1;
    StoreRecordFields(p, f);
    std::memset(p + kRecordHeaderSize, 0x11, v);
    std::memset(p + kRecordHeaderSize + v, 0x22, j);
    if (j != 0) std::memset(p + kRecordHeaderSize + v + j, 0x33, kTrailerSize);
    if (publish) PublishReadyMarks(p);
  }

  std::vector<uint8_t> section_;
};

TEST_F(ProxyRingHandBuilt, ReadyRecordAtUnalignedPositionIsParsed) {
  const uint32_t pos = kRingStart + 1001;  // odd: every field unaligned
  Put(pos, 7, 300, 40);
  RecordView rv;
  ASSERT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, &rv), RecordState::Ready);
  EXPECT_EQ(rv.fields.frameNumber, 7u);
  EXPECT_EQ(rv.fields.typeSpecificFlags, kPictureP);
  EXPECT_EQ(rv.fields.videoLength, 300u);
  EXPECT_EQ(rv.fields.jpegLength, 40u);
  EXPECT_EQ(rv.size, 44u + 300 + 40 + 8);
  EXPECT_EQ(rv.next, pos + rv.size);
  EXPECT_EQ(rv.video, At(pos + 44));
  EXPECT_EQ(rv.jpeg, At(pos + 44 + 300));
  EXPECT_EQ(rv.trailer, At(pos + 44 + 340));
  EXPECT_EQ(rv.trailer[7], 0x33);

  // Taken by the reader: the marks go to 0 and the record is no longer there.
  ConsumeRecord(At(pos));
  EXPECT_EQ(LoadWord(At(pos)), 0u);
  EXPECT_EQ(LoadWord(At(pos + 4)), 0u);
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, &rv), RecordState::NotReady);
}

TEST_F(ProxyRingHandBuilt, RecordNeedsBothReadyMarks) {
  const uint32_t pos = kRingStart + 3;
  Put(pos, 1, 10, 0, /*publish=*/false);
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, nullptr), RecordState::NotReady);
  StoreWord(At(pos + 4), kReadyMark1);
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, nullptr), RecordState::NotReady);
  StoreWord(At(pos), kReadyMark0);
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, nullptr), RecordState::Ready);
  StoreWord(At(pos + 4), 0);
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, nullptr), RecordState::NotReady);
}

TEST_F(ProxyRingHandBuilt, WrapMarkerIsSeenBeforeAnything) {
  const uint32_t pos = kRingEnd - 100;
  StoreWrapMarker(At(pos));
  EXPECT_EQ(LoadWord(At(pos)), 0xABCDEFEDu);
  EXPECT_EQ(LoadWord(At(pos + 4)), 0xCBABCDEFu);
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, nullptr), RecordState::WrapMarker);
  // The last 8 bytes of the ring hold a marker but never a record.
  StoreWrapMarker(At(kRingEnd - 8));
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), kRingEnd - 8, nullptr), RecordState::WrapMarker);
}

// Records whose words contradict each other or reach past the ring are not
// trusted: a reader would otherwise hand out memory beyond the mapping.
struct BadRecord {
  const char* what;
  uint32_t position;
  uint32_t videoLength;
  uint32_t jpegLength;
  void (*spoil)(uint8_t* record);
};

class ProxyRingHandBuiltBad : public ProxyRingHandBuilt, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(ProxyRingHandBuiltBad, IsRefused) {
  const BadRecord& c = GetParam();
  if (c.position + kRecordHeaderSize <= kRingEnd) {
    Put(c.position, 3, 0, 0, false);
    ProxyFrameRecord f = LoadRecordHeader(At(c.position));
    f.videoLength = c.videoLength;
    f.jpegLength = c.jpegLength;
    f.sceneFlag = c.jpegLength != 0;
    f.trailerLength = c.jpegLength != 0 ? 8 : 0;
    StoreRecordFields(At(c.position), f);
    if (c.spoil) c.spoil(At(c.position));
  }
  if (c.position + kMarkSize <= kSectionSize) PublishReadyMarks(At(c.position));
  EXPECT_EQ(ReadRecordAt(section_.data(), section_.size(), c.position, nullptr), RecordState::Invalid) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRingHandBuiltBad,
    ::testing::Values(
        BadRecord{"properties size not 8", kRingStart, 10, 0,
                  [](uint8_t* r) { StoreWord(r + offsetof(ProxyFrameRecord, propertiesSize), 4); }},
        BadRecord{"trailer without JPEG", kRingStart, 10, 0,
                  [](uint8_t* r) { StoreWord(r + offsetof(ProxyFrameRecord, trailerLength), 8); }},
        BadRecord{"JPEG without trailer", kRingStart, 10, 20,
                  [](uint8_t* r) { StoreWord(r + offsetof(ProxyFrameRecord, trailerLength), 0); }},
        BadRecord{"scene flag without JPEG", kRingStart, 10, 0,
                  [](uint8_t* r) { StoreWord(r + offsetof(ProxyFrameRecord, sceneFlag), 1); }},
        BadRecord{"scene flag not 0 or 1", kRingStart, 10, 20,
                  [](uint8_t* r) { StoreWord(r + offsetof(ProxyFrameRecord, sceneFlag), 2); }},
        BadRecord{"video past the ring end", kRingEnd - 1000, 1000 - 44 - 8 + 1, 0, nullptr},
        BadRecord{"JPEG past the ring end", kRingEnd - 1000, 100, 1000 - 44 - 100 - 16 + 1, nullptr},
        BadRecord{"lengths that overflow 32 bits", kRingStart, 0xFFFFFFF0u, 0x20, nullptr},
        BadRecord{"record header past the ring end", kRingEnd - 40, 0, 0, nullptr},
        BadRecord{"position inside the header", kRingStart - 44, 0, 0, nullptr},
        BadRecord{"position at the last 7 bytes", kRingEnd - 7, 0, 0, nullptr}),
    [](const auto& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(ProxyRingHandBuilt, RecordThatEndsExactlyWithRoomForTheNextMarksIsAccepted) {
  const uint32_t pos = kRingEnd - 1000;
  Put(pos, 1, 1000 - 44 - 8, 0);
  RecordView rv;
  ASSERT_EQ(ReadRecordAt(section_.data(), section_.size(), pos, &rv), RecordState::Ready);
  EXPECT_EQ(rv.next, kRingEnd - 8);
}

TEST_F(ProxyRingHandBuilt, ViewSmallerThanTheLayoutIsRefused) {
  Put(kRingStart, 1, 10, 0);
  EXPECT_EQ(ReadRecordAt(section_.data(), kSectionSize - 1, kRingStart, nullptr), RecordState::Invalid);
  HeaderView hv;
  EXPECT_FALSE(ReadHeader(section_.data(), kSectionSize - 1, &hv));
}

TEST_F(ProxyRingHandBuilt, HeaderWithConfigurationLongerThanItsRoomIsRefused) {
  auto* h = reinterpret_cast<ProxySharedMemHeader*>(section_.data());
  StoreWord(section_.data() + 4, 2000000);
  HeaderView hv;
  for (uint32_t length : {0u, 17u, 2040u}) {
    StoreConfigLength(h, length);
    ASSERT_TRUE(ReadHeader(section_.data(), section_.size(), &hv)) << length;
    EXPECT_EQ(hv.configLength, length);
    EXPECT_EQ(hv.nominalBitRate, 2000000u);
    EXPECT_EQ(hv.decoderConfig, section_.data() + 8);
  }
  for (uint32_t length : {2041u, 0xFFFFFFFFu}) {
    StoreConfigLength(h, length);
    EXPECT_FALSE(ReadHeader(section_.data(), section_.size(), &hv)) << length;
  }
}

}  // namespace
