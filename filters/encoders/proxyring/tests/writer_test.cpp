// The ring writer against a real named section, inspected through a second
// mapping of the same section as the reader process would open it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "proxyring/ProxyRingWriter.h"
#include "vlxtest/otheruser.h"
#include "vlx/ProxyRing.h"
#include "win/filemapping.h"
#include "win/kernel.h"
#include "win/machine.h"

using namespace vlx::proxyring;

namespace {

// Deterministic bytes, different per seed.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

const uint8_t kTimecode[8] = {0x12, 0x34, 0x56, 0x07, 0x89, 0x0A, 0xBC, 0x0D};

// The section as the reader opens it: by name, whole, read and write.
class Inspector {
 public:
  explicit Inspector(const std::wstring& name) {
    section_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (section_ != nullptr) {
      size_ = VlxGetFileMappingSize(section_);
      base_ = static_cast<uint8_t*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
  }
  ~Inspector() {
    if (base_) UnmapViewOfFile(base_);
    if (section_) CloseHandle(section_);
  }
  bool Ok() const { return base_ != nullptr && size_ >= kSectionSize; }
  uint8_t* At(uint32_t offset) { return base_ + offset; }
  uint32_t Word(uint32_t offset) { return LoadWord(base_ + offset); }
  RecordState Read(uint32_t position, RecordView* rv) { return ReadRecordAt(base_, size_, position, rv); }
  std::vector<uint8_t> Snapshot() { return std::vector<uint8_t>(base_, base_ + kSectionSize); }
  void Fill(uint32_t from, uint32_t to, uint8_t value) { std::memset(base_ + from, value, to - from); }

 private:
  HANDLE section_ = nullptr;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

class ProxyRingWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(writer_.Create(1, 0), S_OK);
    inspector_ = std::make_unique<Inspector>(L"Zq_proxySharedMem10");
    ASSERT_TRUE(inspector_->Ok());
  }

  // A full record of V video bytes (seeded by the frame counter) and, when j is
  // not 0, a j-byte JPEG with the timecode trailer.
  HRESULT Append(uint32_t v, uint32_t j = 0, uint32_t flags = kPictureP) {
    video_ = Bytes(v, writer_.GetFrameCounter());
    jpeg_ = Bytes(j, writer_.GetFrameCounter() + 1000);
    return writer_.AppendFrame(v ? video_.data() : nullptr, v, flags, j ? jpeg_.data() : nullptr, j,
                               j ? kTimecode : nullptr);
  }

  // Checks the complete record at position against the last Append.
  void ExpectRecord(uint32_t position, uint32_t frame, uint32_t flags = kPictureP) {
    RecordView rv;
    ASSERT_EQ(inspector_->Read(position, &rv), RecordState::Ready) << "at " << position;
    EXPECT_EQ(rv.fields.frameNumber, frame);
    EXPECT_EQ(rv.fields.reserved, 0u);
    EXPECT_EQ(rv.fields.propertiesSize, 8u);
    EXPECT_EQ(rv.fields.typeSpecificFlags, flags);
    EXPECT_EQ(rv.fields.activeFlag, 1u);
    ASSERT_EQ(rv.fields.videoLength, video_.size());
    ASSERT_EQ(rv.fields.jpegLength, jpeg_.size());
    EXPECT_TRUE(video_.empty() || std::memcmp(rv.video, video_.data(), video_.size()) == 0);
    if (!jpeg_.empty()) {
      EXPECT_EQ(rv.fields.sceneFlag, 1u);
      EXPECT_EQ(rv.fields.trailerLength, 8u);
      EXPECT_EQ(0, std::memcmp(rv.jpeg, jpeg_.data(), jpeg_.size()));
      EXPECT_EQ(0, std::memcmp(rv.trailer, kTimecode, 8));
    } else {
      EXPECT_EQ(rv.fields.sceneFlag, 0u);
      EXPECT_EQ(rv.fields.trailerLength, 0u);
    }
    // Behind the record: 8 zero bytes, so neither a record nor stale marks.
    EXPECT_EQ(inspector_->Word(rv.next), 0u);
    EXPECT_EQ(inspector_->Word(rv.next + 4), 0u);
  }

  CProxyRingWriter writer_;
  std::unique_ptr<Inspector> inspector_;
  std::vector<uint8_t> video_, jpeg_;
};

TEST_F(ProxyRingWriterTest, FirstRecordOfEveryRecordingIsAtTheRingStartNumberedOne) {
  EXPECT_EQ(writer_.GetFrameCounter(), 1u);
  ASSERT_EQ(Append(1000), S_OK);
  ExpectRecord(2048, 1);
  ASSERT_EQ(Append(333), S_OK);
  ExpectRecord(2048 + 44 + 1000, 2);
  ASSERT_EQ(Append(5000), S_OK);
  EXPECT_EQ(writer_.GetFrameCounter(), 4u);
  EXPECT_EQ(writer_.GetWritePosition(), 2048u + 44 * 3 + 1000 + 333 + 5000);

  // A new recording, wherever the last one stopped writing.
  writer_.ResetFrameCounter();
  ASSERT_EQ(Append(77), S_OK);
  ExpectRecord(2048, 1);
  EXPECT_EQ(writer_.GetWritePosition(), 2048u + 44 + 77);
}

TEST_F(ProxyRingWriterTest, ReopenedSectionStartsAtTheRingStartWhateverWasLeft) {
  ASSERT_EQ(Append(4000), S_OK);
  ASSERT_EQ(Append(4000), S_OK);
  inspector_->Fill(kRingStart, kRingStart + 20000, 0xA5);
  CProxyRingWriter second;
  writer_.Close();
  ASSERT_EQ(second.Create(1, 0), S_OK);
  video_ = Bytes(10, 1);
  jpeg_.clear();
  ASSERT_EQ(second.AppendFrame(video_.data(), 10, kPictureP, nullptr, 0, nullptr), S_OK);
  ExpectRecord(2048, 1);
}

// Thumbnail or not, the record is header, video, JPEG and trailer back to back,
// and whatever lay there before is overwritten or zeroed.
struct ContentCase {
  uint32_t video;
  uint32_t jpeg;
  uint32_t flags;
};

class ProxyRingWriterContent : public ProxyRingWriterTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ProxyRingWriterContent, RecordHoldsExactlyItsParts) {
  const ContentCase& c = GetParam();
  inspector_->Fill(kRingStart, kRingStart + 400000, 0xEE);  // an earlier lap's leftovers
  ASSERT_EQ(Append(17), S_OK);                              // puts the record under test at an odd offset
  const uint32_t pos = writer_.GetWritePosition();
  ASSERT_EQ(Append(c.video, c.jpeg, c.flags), S_OK);
  ExpectRecord(pos, 2, c.flags);
  const uint32_t size = 44 + c.video + c.jpeg + (c.jpeg ? 8 : 0);
  EXPECT_EQ(writer_.GetWritePosition(), pos + size);
  // Nothing past the 8 zeroed bytes was touched.
  EXPECT_EQ(*inspector_->At(pos + size + 8), 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRingWriterContent,
                         ::testing::Values(ContentCase{1000, 0, kPictureI}, ContentCase{1000, 300, kPictureP},
                                           ContentCase{102400, 294912, kPictureB}, ContentCase{0, 0, kPictureOther},
                                           ContentCase{0, 5, kPictureI}),
                         [](const auto& info) {
                           return "video" + std::to_string(info.param.video) + "_jpeg" +
                                  std::to_string(info.param.jpeg);
                         });

// The wrap rule: a record stays in place while position + 44 + V + J + T + 44
// reaches at most the ring end; one byte more and a wrap marker goes to its old
// position and the record to the ring start.
struct WrapCase {
  uint32_t jpeg;
  uint32_t extra;  // bytes beyond the exact fit
};

class ProxyRingWriterWrap : public ProxyRingWriterTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ProxyRingWriterWrap, ExactFitStaysOneByteMoreWraps) {
  const WrapCase& c = GetParam();
  inspector_->Fill(kRingStart, kRingEnd, 0xEE);
  // Leaves the next record at an odd position 19957 bytes before the ring end,
  // far enough from the ring start that a wrapped record does not cover the marker.
  ASSERT_EQ(Append(kRingSize - 20001), S_OK);
  const uint32_t pos = writer_.GetWritePosition();
  ASSERT_EQ(pos, kRingEnd - 19957);
  const uint32_t trailer = c.jpeg ? 8 : 0;
  const uint32_t video = kRingEnd - pos - 88 - c.jpeg - trailer + c.extra;
  ASSERT_EQ(Append(video, c.jpeg), S_OK);
  const uint32_t size = 44 + video + c.jpeg + trailer;
  if (c.extra == 0) {
    ExpectRecord(pos, 2);
    EXPECT_EQ(writer_.GetWritePosition(), kRingEnd - 44);
    EXPECT_EQ(inspector_->Read(kRingStart, nullptr), RecordState::Ready);  // frame 1 untouched
  } else {
    EXPECT_EQ(inspector_->Word(pos), 0xABCDEFEDu);
    EXPECT_EQ(inspector_->Word(pos + 4), 0xCBABCDEFu);
    EXPECT_EQ(inspector_->Read(pos, nullptr), RecordState::WrapMarker);
    ExpectRecord(kRingStart, 2);
    EXPECT_EQ(writer_.GetWritePosition(), kRingStart + size);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRingWriterWrap,
                         ::testing::Values(WrapCase{0, 0}, WrapCase{0, 1}, WrapCase{5000, 0}, WrapCase{5000, 1}),
                         [](const auto& info) {
                           return std::string(info.param.jpeg ? "thumbnail" : "plain") +
                                  (info.param.extra ? "_oneByteMore" : "_exactFit");
                         });

TEST_F(ProxyRingWriterTest, AfterAnExactFitTheNextRecordWrapsAtTheLast44Bytes) {
  ASSERT_EQ(Append(kRingSize - 288), S_OK);
  ASSERT_EQ(Append(156), S_OK);  // position + 44 + 156 + 44 is exactly the ring end
  ASSERT_EQ(writer_.GetWritePosition(), kRingEnd - 44);
  ASSERT_EQ(Append(1), S_OK);
  EXPECT_EQ(inspector_->Read(kRingEnd - 44, nullptr), RecordState::WrapMarker);
  ExpectRecord(kRingStart, 3);
}

TEST_F(ProxyRingWriterTest, HeaderOnlyRecordIsA44ByteHeaderCountedLikeAnyOther) {
  inspector_->Fill(kRingStart, kRingStart + 1000, 0xEE);
  ASSERT_EQ(Append(100), S_OK);
  const uint32_t pos = writer_.GetWritePosition();
  ASSERT_EQ(writer_.AppendHeaderOnly(), S_OK);
  EXPECT_EQ(writer_.GetWritePosition(), pos + 44);

  RecordView rv;
  ASSERT_EQ(inspector_->Read(pos, &rv), RecordState::Ready);
  EXPECT_EQ(rv.fields.frameNumber, 2u);
  EXPECT_EQ(rv.fields.propertiesSize, 8u);
  EXPECT_EQ(rv.fields.activeFlag, 1u);
  EXPECT_EQ(rv.fields.reserved, 0u);
  EXPECT_EQ(rv.fields.typeSpecificFlags, 0u);
  EXPECT_EQ(rv.fields.videoLength, 0u);
  EXPECT_EQ(rv.fields.sceneFlag, 0u);
  EXPECT_EQ(rv.fields.jpegLength, 0u);
  EXPECT_EQ(rv.fields.trailerLength, 0u);
  EXPECT_EQ(rv.size, 44u);
  EXPECT_EQ(inspector_->Word(pos + 44), 0u);
  EXPECT_EQ(inspector_->Word(pos + 48), 0u);
  EXPECT_EQ(*inspector_->At(pos + 52), 0xEE);

  ASSERT_EQ(Append(10), S_OK);
  ExpectRecord(pos + 44, 3);
}

TEST_F(ProxyRingWriterTest, HeaderOnlyRecordAsFirstOfARecordingGoesToTheRingStart) {
  ASSERT_EQ(Append(5000), S_OK);
  writer_.ResetFrameCounter();
  ASSERT_EQ(writer_.AppendHeaderOnly(), S_OK);
  RecordView rv;
  ASSERT_EQ(inspector_->Read(kRingStart, &rv), RecordState::Ready);
  EXPECT_EQ(rv.fields.frameNumber, 1u);
  EXPECT_EQ(rv.fields.videoLength, 0u);
}

// A header-only record stays in place while position + 52 reaches at most the ring end.
class ProxyRingWriterHeaderOnlyWrap : public ProxyRingWriterTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ProxyRingWriterHeaderOnlyWrap, ExactFitStaysOneByteMoreWraps) {
  const uint32_t extra = GetParam();
  // Leaves the write position at ring end - 52 + extra.
  ASSERT_EQ(Append(kRingSize - 96 + extra), S_OK);
  const uint32_t pos = writer_.GetWritePosition();
  ASSERT_EQ(pos, kRingEnd - 52 + extra);
  ASSERT_EQ(writer_.AppendHeaderOnly(), S_OK);
  RecordView rv;
  if (extra == 0) {
    ASSERT_EQ(inspector_->Read(pos, &rv), RecordState::Ready);
    EXPECT_EQ(rv.fields.frameNumber, 2u);
    EXPECT_EQ(writer_.GetWritePosition(), kRingEnd - 8);
  } else {
    EXPECT_EQ(inspector_->Read(pos, &rv), RecordState::WrapMarker);
    ASSERT_EQ(inspector_->Read(kRingStart, &rv), RecordState::Ready);
    EXPECT_EQ(rv.fields.frameNumber, 2u);
    EXPECT_EQ(rv.fields.videoLength, 0u);
    EXPECT_EQ(writer_.GetWritePosition(), kRingStart + 44);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRingWriterHeaderOnlyWrap, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param ? "oneByteMore" : "exactFit"; });

TEST_F(ProxyRingWriterTest, StopClearsOnlyTheFirstRecordsActiveFlag) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Append(3000 + i, i == 2 ? 100 : 0), S_OK);
  std::vector<uint8_t> before = inspector_->Snapshot();
  EXPECT_TRUE(writer_.StopRecording());
  EXPECT_EQ(writer_.GetFrameCounter(), 1u);
  std::vector<uint8_t> after = inspector_->Snapshot();
  EXPECT_EQ(LoadWord(after.data() + 2048 + 40), 0u);
  std::memcpy(after.data() + 2048 + 40, before.data() + 2048 + 40, 4);
  EXPECT_TRUE(before == after) << "the stop rule changed more than the activeFlag word";

  // A second stop (counter 1) changes nothing.
  before = inspector_->Snapshot();
  EXPECT_FALSE(writer_.StopRecording());
  EXPECT_TRUE(before == inspector_->Snapshot());

  // The next recording starts over at the ring start.
  ASSERT_EQ(Append(50), S_OK);
  ExpectRecord(2048, 1);
}

TEST_F(ProxyRingWriterTest, StopAfterASingleRecordingFrameAppliesTheRule) {
  ASSERT_EQ(Append(10), S_OK);
  EXPECT_TRUE(writer_.StopRecording());
  EXPECT_EQ(inspector_->Word(2048 + 40), 0u);
}

struct HeaderCase {
  uint32_t length;
  int profileLevel;
  uint32_t bitRate;
};

class ProxyRingWriterHeader : public ProxyRingWriterTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ProxyRingWriterHeader, ConfigurationThatFitsIsWritten) {
  const HeaderCase& c = GetParam();
  inspector_->Fill(0, kHeaderSize, 0xEE);
  std::vector<uint8_t> config = Bytes(c.length, 42);
  ASSERT_EQ(writer_.WriteMp4HdrToSharedMemeory(config.data(), c.length, c.profileLevel), S_OK);
  HeaderView hv;
  std::vector<uint8_t> section = inspector_->Snapshot();
  ASSERT_TRUE(ReadHeader(section.data(), section.size(), &hv));
  EXPECT_EQ(hv.configLength, c.length);
  EXPECT_EQ(hv.nominalBitRate, c.bitRate);
  EXPECT_TRUE(c.length == 0 || std::memcmp(hv.decoderConfig, config.data(), c.length) == 0);
  if (8 + c.length < kHeaderSize) {
    EXPECT_EQ(section[8 + c.length], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRingWriterHeader,
                         ::testing::Values(HeaderCase{0, 1, 1000000}, HeaderCase{27, 3, 2000000},
                                           HeaderCase{256, 2, 1500000}, HeaderCase{2040, 0, 1500000}),
                         [](const auto& info) {
                           return "length" + std::to_string(info.param.length) + "_level" +
                                  std::to_string(info.param.profileLevel);
                         });

TEST_F(ProxyRingWriterTest, ConfigurationTooLongForTheHeaderIsRefusedAndNothingWritten) {
  std::vector<uint8_t> good = Bytes(30, 1);
  ASSERT_EQ(writer_.WriteMp4HdrToSharedMemeory(good.data(), 30, 1), S_OK);
  std::vector<uint8_t> before = inspector_->Snapshot();
  std::vector<uint8_t> big = Bytes(5000, 2);
  for (uint32_t length : {2041u, 5000u}) {
    EXPECT_EQ(writer_.WriteMp4HdrToSharedMemeory(big.data(), length, 3), E_FAIL) << length;
  }
  // A length that would wrap a 32-bit sum is refused as well, before any byte is read.
  EXPECT_EQ(writer_.WriteMp4HdrToSharedMemeory(big.data(), 0xFFFFFFFCu, 3), E_FAIL);
  EXPECT_EQ(writer_.WriteMp4HdrToSharedMemeory(nullptr, 10, 3), E_POINTER);
  EXPECT_TRUE(before == inspector_->Snapshot());
}

TEST_F(ProxyRingWriterTest, RecordsThatCanNeverFitOrLackTheirDataAreRefused) {
  ASSERT_EQ(Append(100), S_OK);
  std::vector<uint8_t> before = inspector_->Snapshot();
  std::vector<uint8_t> huge(kRingSize);
  // 44 + V + 44 must fit the ring even from its start.
  EXPECT_EQ(writer_.AppendFrame(huge.data(), kRingSize - 87, kPictureI, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(writer_.AppendFrame(huge.data(), 100, kPictureI, huge.data(), kRingSize - 100 - 88 - 8 + 1, kTimecode),
            E_INVALIDARG);
  EXPECT_EQ(writer_.AppendFrame(huge.data(), 0xFFFFFFFFu, kPictureI, huge.data(), 0xFFFFFFFFu, kTimecode),
            E_INVALIDARG);
  EXPECT_EQ(writer_.AppendFrame(nullptr, 10, kPictureI, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(writer_.AppendFrame(huge.data(), 10, kPictureI, nullptr, 10, kTimecode), E_POINTER);
  EXPECT_EQ(writer_.AppendFrame(huge.data(), 10, kPictureI, huge.data(), 10, nullptr), E_POINTER);
  EXPECT_TRUE(before == inspector_->Snapshot());
  EXPECT_EQ(writer_.GetFrameCounter(), 2u);

  // The largest record that fits goes to the ring start (covering the wrap
  // marker it left behind).
  ASSERT_EQ(Append(kRingSize - 88), S_OK);
  ExpectRecord(kRingStart, 2);
  EXPECT_EQ(writer_.GetWritePosition(), kRingEnd - 44);
}

TEST(ProxyRingSection, ChannelAndStreamNameTheSectionWhichOnlyTheOwnerMayOpen) {
  CProxyRingWriter writer;
  ASSERT_EQ(writer.Create(2, 1), S_OK);
  EXPECT_EQ(writer.GetName(), L"Zq_proxySharedMem21");
  Inspector inspector(L"Zq_proxySharedMem21");
  ASSERT_TRUE(inspector.Ok());
  EXPECT_EQ(Inspector(L"Zq_proxySharedMem10").Ok(), false);

  // Every shared-memory object of this machine is the owner's (and the
  // configured group's at most), none writable by others.
  std::string prefix = vlx::machine::ShmPrefix().substr(1);
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, vlx::machine::SharedMode()) << name;
    EXPECT_EQ(st.st_mode & 0007, 0u) << name;
    ++seen;
  }
  EXPECT_GE(seen, 1);
}

TEST(ProxyRingSection, WithoutASectionNothingIsWrittenAndNothingFails) {
  for (auto [channel, stream] : {std::pair{0, 0}, std::pair{1, 2}, std::pair{-3, 1}}) {
    CProxyRingWriter writer;
    EXPECT_EQ(writer.Create(channel, stream), E_FAIL);
    EXPECT_FALSE(writer.HasRing());
    uint8_t data[16] = {};
    EXPECT_EQ(writer.WriteMp4HdrToSharedMemeory(data, 16, 1), S_OK);
    EXPECT_EQ(writer.AppendFrame(data, 16, kPictureI, data, 4, kTimecode), S_FALSE);
    EXPECT_EQ(writer.AppendHeaderOnly(), S_FALSE);
    // Frames are numbered as with a ring, so the filter behaves the same.
    EXPECT_EQ(writer.GetFrameCounter(), 3u);
    EXPECT_TRUE(writer.StopRecording());
    EXPECT_EQ(writer.GetFrameCounter(), 1u);
  }
}

TEST(ProxyRingSection, ExistingSectionTooSmallForTheLayoutIsRefused) {
  HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_proxySharedMem30");
  ASSERT_NE(other, nullptr);
  CProxyRingWriter writer;
  EXPECT_EQ(writer.Create(3, 0), E_FAIL);
  EXPECT_FALSE(writer.HasRing());
  uint8_t data[16] = {};
  EXPECT_EQ(writer.AppendFrame(data, 16, kPictureI, nullptr, 0, nullptr), S_FALSE);
  CloseHandle(other);
}

// A second encoder on the same channel and stream takes the ring over; the
// first then writes nothing, and neither its later writes nor its destruction
// disturb the new owner.
TEST(ProxyRingSection, SecondWriterTakesTheRingOverAndTheFirstStops) {
  uint8_t data[64];
  std::memset(data, 0x5A, sizeof data);
  auto first = std::make_unique<CProxyRingWriter>();
  ASSERT_EQ(first->Create(1, 1), S_OK);
  ASSERT_EQ(first->AppendFrame(data, 64, kPictureI, nullptr, 0, nullptr), S_OK);
  ASSERT_EQ(first->AppendFrame(data, 64, kPictureP, nullptr, 0, nullptr), S_OK);

  CProxyRingWriter second;
  ASSERT_EQ(second.Create(1, 1), S_OK);
  Inspector inspector(L"Zq_proxySharedMem11");
  ASSERT_TRUE(inspector.Ok());
  ASSERT_EQ(second.AppendFrame(data, 10, kPictureI, nullptr, 0, nullptr), S_OK);

  std::vector<uint8_t> before = inspector.Snapshot();
  EXPECT_EQ(first->AppendFrame(data, 64, kPictureP, nullptr, 0, nullptr), S_FALSE);
  EXPECT_EQ(first->AppendHeaderOnly(), S_FALSE);
  EXPECT_EQ(first->WriteMp4HdrToSharedMemeory(data, 64, 1), S_OK);
  EXPECT_TRUE(first->StopRecording());  // its own counter goes back to 1 ...
  EXPECT_TRUE(before == inspector.Snapshot());  // ... but the ring is not touched
  EXPECT_FALSE(first->HasRing());
  first.reset();

  ASSERT_EQ(second.AppendFrame(data, 20, kPictureP, nullptr, 0, nullptr), S_OK);
  RecordView rv;
  ASSERT_EQ(inspector.Read(kRingStart + 44 + 10, &rv), RecordState::Ready);
  EXPECT_EQ(rv.fields.frameNumber, 2u);
  EXPECT_TRUE(second.HasRing());

  // And a third takes it from the second the same way.
  CProxyRingWriter third;
  ASSERT_EQ(third.Create(1, 1), S_OK);
  EXPECT_EQ(second.AppendHeaderOnly(), S_FALSE);
  EXPECT_EQ(third.AppendHeaderOnly(), S_OK);
}

// Group mode: a member's reader marks the records it took, so the group may
// write the section. A member that cuts it short costs this writer its ring
// (logged, no more records), never its process.
TEST(ProxyRingSection, AMemberCuttingTheRingShortStopsTheWriterNotItsProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a member needs root";
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  CProxyRingWriter writer;
  ASSERT_EQ(writer.Create(2, 0), S_OK);
  const std::string shm = vlx::machine::ShmName("Zq_proxySharedMem20");
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm" + shm).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  uint8_t data[64] = {};
  ASSERT_EQ(writer.AppendFrame(data, 64, kPictureI, nullptr, 0, nullptr), S_OK);
  ASSERT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, [&] {
              const int fd = ::shm_open(shm.c_str(), O_RDWR, 0);
              return fd >= 0 && ::ftruncate(fd, 0) == 0 ? 0 : 1;
            }),
            0);
  // The first write after the cut faults and lands on zero pages; the writer
  // sees its ring gone and writes no more.
  writer.AppendFrame(data, 64, kPictureP, nullptr, 0, nullptr);
  EXPECT_EQ(writer.AppendFrame(data, 64, kPictureP, nullptr, 0, nullptr), S_FALSE);
  EXPECT_FALSE(writer.HasRing());
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

}  // namespace
