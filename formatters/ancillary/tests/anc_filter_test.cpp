// The ancillary RIFF format creator created by class id and driven as the
// media framework drives it: record placement for both record sizes, buffers
// written when full or passed, partial flushes, discontinuities and refused
// buffer sizes. The file is read back and walked as RIFF.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AncVideoFormat.h"
#include "HwBufferBuilder.h"
#include "quasset/QuassetCapture.h"
#include "tolvane/FormatCreator.h"
#include "vlx/AncRiffFormatCreator.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/comptr.h"

namespace {

using namespace anctest;

constexpr size_t kRecord = 65536;

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// One field list of a record as read back: field number and its chunks.
struct FieldList {
  uint32_t field;
  uint32_t whichOfFrame;
  std::vector<std::string> chunks;  // ids of the packet chunks
  std::vector<uint16_t> lines;
};

struct Record {
  uint32_t firstField, endField, fieldsPerRecord, format;
  std::vector<FieldList> fields;
};

// Walks one 64 KiB record, checking every size and the nesting.
Record WalkRecord(const uint8_t* r) {
  Record out{};
  EXPECT_EQ(std::memcmp(r, "RIFF", 4), 0);
  EXPECT_EQ(Get32(r + 4), kRecord - 8);
  EXPECT_EQ(std::memcmp(r + 8, "VANC", 4), 0);
  size_t pos = 12;
  while (pos < kRecord) {
    EXPECT_LE(pos + 8, kRecord);
    const uint8_t* c = r + pos;
    const uint32_t size = Get32(c + 4);
    EXPECT_LE(pos + 8 + size, kRecord);
    std::string id(reinterpret_cast<const char*>(c), 4);
    if (id == "ahdr") {
      out.firstField = Get32(c + 8);
      out.endField = Get32(c + 12);
      out.fieldsPerRecord = Get32(c + 16);
      out.format = Get32(c + 20);
    } else if (id == "LIST") {
      EXPECT_EQ(std::memcmp(c + 8, "fld ", 4), 0);
      FieldList f{};
      size_t p = 12;
      while (p < 8 + size) {
        const uint8_t* s = c + p;
        std::string sid(reinterpret_cast<const char*>(s), 4);
        const uint32_t ssize = Get32(s + 4);
        EXPECT_LE(p + 8 + ssize, 8 + size);
        if (sid == "fnum") {
          f.field = Get32(s + 8);
          f.whichOfFrame = Get32(s + 12);
        } else {
          f.chunks.push_back(sid);
          f.lines.push_back(static_cast<uint16_t>(s[8] | s[9] << 8));
        }
        p += 8 + ssize;
      }
      out.fields.push_back(f);
    } else {
      EXPECT_EQ(id, "JUNK");
    }
    pos += 8 + size;
  }
  EXPECT_EQ(pos, kRecord);
  return out;
}

class Formatter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_MORVATH), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_AncPacketToRiff, nullptr, CLSCTX_INPROC_SERVER, IID_IVlxFileFormatCreator,
                               creator_.out()),
              S_OK);
    path_ = vlxtest::MachineDir() + "/anc.riff";
    ASSERT_EQ(creator_->SetOutputFile(vlx::text::FromUtf8(path_).c_str()), S_OK);
    ASSERT_EQ(creator_->SetIndexer(&indexer_), S_OK);
    QuassetCaptureBegin();
  }
  void TearDown() override {
    QuassetCaptureEnd();
    creator_.Release();
    CoUninitialize();
  }

  void Format(int rate, int lines, int scan) {
    es_.rate = rate;
    es_.lines = lines;
    es_.scan = scan;
  }
  // One frame whose first field is `field`: an ANC packet per field on the
  // line that names the field (so records can be checked field by field).
  HRESULT Frame(uint32_t field, int* written = nullptr) {
    HwBufferBuilder b;
    b.Anc(field % 2000, Smpte291(0x41, 0x05, {static_cast<uint8_t>(field)})).EndField();
    if (es_.scan != 1) b.Anc((field + 1) % 2000, Smpte291(0x41, 0x05, {1})).EndField();
    return Deliver(field, b, written);
  }
  HRESULT Deliver(uint32_t field, const HwBufferBuilder& b, int* written = nullptr) {
    FrameRequest frame{};
    frame.index = 7;  // the stream index, which must not be taken for the field
    frame.field = field;
    int w = -1;
    HRESULT hr = creator_->DeliverFrame(b.Data(), b.Bytes(), &frame, &es_, &w);
    if (written) *written = w;
    return hr;
  }
  std::vector<uint8_t> File() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Logged(const std::wstring& part) {
    for (const auto& l : QuassetCaptureTake())
      if (l.text.find(part) != std::wstring::npos) return true;
    return false;
  }

  // Records are numbered from field 0: the file's first record holds field 1000's record.
  uint64_t firstRecordPosition_ = 0;
  CIndexer indexer_{L"clip.anc", [this](const EsInfo*, uint32_t) { return firstRecordPosition_; }};
  CComPtr<IVlxFileFormatCreator> creator_;
  EsInfo es_{};
  std::string path_;
};

TEST(AncVideoFormat, CodesFromTheFrameworkCodes) {
  struct Case {
    int rate, lines, scan, code, fields;
  };
  const Case cases[] = {
      {5, 1, 2, 0, 14},       {3, 2, 2, 1, 14},  {5, 4, 2, 10, 10}, {6, 0x10004, 2, 9, 10}, {3, 6, 1, 14, 10},
      {2, 1, 1, 15, 10},      {6, 2, 1, 20, 10}, {8, 4, 1, 4, 10},  {6, 6, 1, 23, 10},      {3, 4, 2, 255, 10},
      {5, 3, 2, 255, 10},     {9, 6, 1, 255, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.lines << "/" << c.scan);
    EXPECT_EQ(AncVideoFormatCode(c.rate, c.lines, c.scan), c.code);
    EXPECT_EQ(AncFieldsPerRecord(AncVideoFormatCode(c.rate, c.lines, c.scan)), c.fields);
  }
}

TEST_F(Formatter, InterlacedSdFillsFourteenFieldRecordsAndWritesAFullBuffer) {
  Format(5, 1, 2);  // 525 interlaced: 14 fields a record, 4 records = 28 frames a buffer
  firstRecordPosition_ = (1008 / 14) * kRecord;
  int written = 0;
  for (uint32_t f = 1008; f < 1008 + 56; f += 2) {
    ASSERT_EQ(Frame(f, &written), S_OK);
    EXPECT_EQ(written, f + 2 == 1008 + 56 ? 1 : 0) << f;
  }
  auto bytes = File();
  ASSERT_EQ(bytes.size(), 4 * kRecord);
  for (int r = 0; r < 4; ++r) {
    Record rec = WalkRecord(bytes.data() + r * kRecord);
    EXPECT_EQ(rec.firstField, 1008u + 14 * r);
    EXPECT_EQ(rec.endField, 1008u + 14 * (r + 1));
    EXPECT_EQ(rec.fieldsPerRecord, 14u);
    EXPECT_EQ(rec.format, 0u);
    ASSERT_EQ(rec.fields.size(), 14u);
    for (uint32_t k = 0; k < 14; ++k) {
      EXPECT_EQ(rec.fields[k].field, rec.firstField + k);
      EXPECT_EQ(rec.fields[k].whichOfFrame, k % 2 + 1);
      ASSERT_EQ(rec.fields[k].lines.size(), 1u);
      EXPECT_EQ(rec.fields[k].lines[0], (rec.firstField + k) % 2000);
    }
  }
}

TEST_F(Formatter, ProgressiveHdFillsTenFieldRecordsAtTheirOffsets) {
  Format(3, 6, 1);  // 720p50: one field a frame
  ASSERT_EQ(creator_->SetFileBufferSize(2 * kRecord), S_OK);
  firstRecordPosition_ = 100 * kRecord;  // record 100 holds fields 1000-1009
  int written = 0;
  for (uint32_t f = 1000; f < 1025; ++f) ASSERT_EQ(Frame(f, &written), S_OK);
  // Fields 1000-1019 went out with the first buffer; 1020-1024 wait in the second.
  EXPECT_EQ(creator_->Flush(), S_OK);
  auto bytes = File();
  ASSERT_EQ(bytes.size(), 3 * kRecord);
  Record third = WalkRecord(bytes.data() + 2 * kRecord);
  EXPECT_EQ(third.firstField, 1020u);
  EXPECT_EQ(third.format, 14u);
  ASSERT_EQ(third.fields.size(), 5u);
  EXPECT_EQ(third.fields[4].field, 1024u);
  EXPECT_EQ(third.fields[4].whichOfFrame, 1u);
}

TEST_F(Formatter, PartialFlushWritesEveryRecordHoldingAField) {
  struct Case {
    uint32_t frames;
    size_t bytes;
  };
  for (const Case c : {Case{2, kRecord}, Case{8, 2 * kRecord}}) {  // 4 and 16 fields of 14-field records
    SCOPED_TRACE(c.frames);
    TearDown();
    SetUp();
    Format(5, 1, 2);
    for (uint32_t k = 0; k < c.frames; ++k) ASSERT_EQ(Frame(2 * k), S_OK);
    ASSERT_EQ(creator_->Flush(), S_OK);
    EXPECT_EQ(File().size(), c.bytes);
  }
}

TEST_F(Formatter, FinalBufferIsWrittenAndKept) {
  Format(5, 1, 2);
  ASSERT_EQ(Frame(0), S_OK);
  ASSERT_EQ(creator_->Finish(), S_OK);
  ASSERT_EQ(File().size(), kRecord);
  ASSERT_EQ(Frame(2), S_OK);  // the kept buffer takes more fields
  ASSERT_EQ(creator_->Finish(), S_OK);
  Record r = WalkRecord(File().data());
  EXPECT_EQ(r.fields.size(), 4u);
}

TEST_F(Formatter, DiscontinuityIsLoggedAndTheFrameStoredWhereItBelongs) {
  Format(5, 1, 2);
  firstRecordPosition_ = 70 * kRecord;  // record 70: fields 980-993
  ASSERT_EQ(Frame(988), S_OK);
  ASSERT_EQ(Frame(1000), S_OK);
  EXPECT_TRUE(Logged(L"Discontinuity of 10 fields from field 990 to 1000 in 'clip.anc'"));
  ASSERT_EQ(creator_->Flush(), S_OK);
  auto bytes = File();
  // Field 1000 lies in record 71 (fields 994-1007), the second of the buffer.
  ASSERT_GE(bytes.size(), 2 * kRecord);
  Record second = WalkRecord(bytes.data() + kRecord);
  EXPECT_EQ(second.firstField, 994u);
  ASSERT_EQ(second.fields.size(), 2u);
  EXPECT_EQ(second.fields[0].field, 1000u);
}

TEST_F(Formatter, FrameBeyondTheBufferWritesItWholeAndStartsAnother) {
  Format(5, 1, 2);
  int written = 0;
  ASSERT_EQ(Frame(0, &written), S_OK);
  EXPECT_EQ(written, 0);
  ASSERT_EQ(Frame(200, &written), S_OK);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(File().size(), 4 * kRecord);
}

TEST_F(Formatter, FieldsBeforeTheBufferOrTheFileAreRefused) {
  Format(5, 1, 2);
  firstRecordPosition_ = 10 * kRecord;  // the file starts with field 140
  EXPECT_EQ(Frame(100), E_INVALIDARG);
  EXPECT_TRUE(Logged(L"Field 100 lies before the first record of 'clip.anc'"));
  ASSERT_EQ(Frame(200), S_OK);  // record 14, the file's fifth: a buffer of fields 196-251
  EXPECT_EQ(Frame(150), E_INVALIDARG);
  EXPECT_TRUE(Logged(L"lies before the current buffer"));
  ASSERT_EQ(Frame(202), S_OK);
  ASSERT_EQ(creator_->Flush(), S_OK);
  auto bytes = File();
  ASSERT_EQ(bytes.size(), 5 * kRecord);
  Record r = WalkRecord(bytes.data() + 4 * kRecord);
  EXPECT_EQ(r.firstField, 196u);
  ASSERT_EQ(r.fields.size(), 4u);
  EXPECT_EQ(r.fields[0].field, 200u);
}

// Field numbers are 32 bits on the way in: past 2^32 the count wraps and the
// records go on where the fields belong, their headers keeping the low bits.
TEST_F(Formatter, FieldNumbersWrapPastThirtyTwoBits) {
  Format(5, 1, 2);
  const uint32_t first = 4294967290u;
  firstRecordPosition_ = static_cast<uint64_t>(first / 14) * kRecord;
  for (uint32_t k = 0; k < 30; ++k) ASSERT_EQ(Frame(first + 2 * k), S_OK) << k;
  EXPECT_FALSE(Logged(L"lies before"));
  ASSERT_EQ(creator_->Flush(), S_OK);
  auto bytes = File();
  ASSERT_EQ(bytes.size() % kRecord, 0u);
  std::vector<uint32_t> fields;
  for (size_t r = 0; r < bytes.size() / kRecord; ++r) {
    Record rec = WalkRecord(bytes.data() + r * kRecord);
    EXPECT_EQ(rec.endField - rec.firstField, 14u) << r;  // also across the wrap
    if (rec.firstField == 4294967292u) {
      EXPECT_EQ(rec.endField, 10u);
    }
    for (const auto& f : rec.fields) fields.push_back(f.field);
  }
  ASSERT_EQ(fields.size(), 60u);
  for (uint32_t k = 0; k < 60; ++k) EXPECT_EQ(fields[k], first + k) << k;
}

// 11 VBI lines a field do not fit 14 fields into a record: what is left out is
// counted and logged, field by field, also for fields whose list found no room.
TEST_F(Formatter, DataThatDoesNotFitItsRecordIsCountedAndLogged) {
  Format(5, 1, 2);
  for (uint32_t k = 0; k < 20; ++k) {
    HwBufferBuilder b;
    for (int field = 0; field < 2; ++field) {
      for (unsigned line = 10; line < 21; ++line) b.Vbi(line + 263 * field, static_cast<uint16_t>(k + line));
      b.EndField();
    }
    ASSERT_EQ(Deliver(2 * k, b), S_OK);
  }
  CComPtr<IAncRiffLosses> losses;
  ASSERT_EQ(creator_->QueryInterface(IID_IAncRiffLosses, losses.out()), S_OK);
  ULONGLONG packets = 1, lines = 0;
  ASSERT_EQ(losses->GetNotRecorded(&packets, &lines), S_OK);
  EXPECT_EQ(packets, 0u);
  // Per 14 fields: 8 whole, 1 line of the ninth, then only lists for three more.
  EXPECT_EQ(lines, 2u * (10 + 11 * 5) + (10 + 11 * 3));
  std::wstring log;
  for (const auto& l : QuassetCaptureTake()) log += l.text + L"\n";
  EXPECT_NE(log.find(L"0 packets and 10 VBI lines of field 8 did not fit their record of 'clip.anc'"), std::wstring::npos);
  EXPECT_NE(log.find(L"0 packets and 11 VBI lines of field 13 did not fit"), std::wstring::npos);
}

TEST_F(Formatter, BufferSizesWithoutRoomForOneToEightRecordsAreRefused) {
  Format(5, 1, 2);
  for (unsigned size : {32768u, 9u * 65536u}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(creator_->SetFileBufferSize(size), S_OK);
    EXPECT_EQ(Frame(0), E_INVALIDARG);
    EXPECT_TRUE(Logged(L"does not hold 1 to 8 records"));
  }
  ASSERT_EQ(creator_->SetFileBufferSize(8 * 65536), S_OK);
  EXPECT_EQ(Frame(0), S_OK);
}

TEST_F(Formatter, OversizedHardwareBufferStoresNothingButAdvances) {
  Format(5, 1, 2);
  std::vector<uint16_t> big(8200, 0xF800);
  FrameRequest frame{};
  frame.field = 0;
  int written = 0;
  EXPECT_EQ(creator_->DeliverFrame(big.data(), 16400, &frame, &es_, &written), E_INVALIDARG);
  ASSERT_EQ(Frame(2), S_OK);  // no discontinuity
  EXPECT_FALSE(Logged(L"Discontinuity"));
  ASSERT_EQ(creator_->Flush(), S_OK);
  Record r = WalkRecord(File().data());
  ASSERT_EQ(r.fields.size(), 2u);
  EXPECT_EQ(r.fields[0].field, 2u);
}

TEST_F(Formatter, RegistersUnderItsNameAndAnswersItsBaseClassId) {
  CComPtr<IBaseFilter> filter;
  ASSERT_EQ(creator_->QueryInterface(IID_IBaseFilter, filter.out()), S_OK);
  CLSID id{};
  ASSERT_EQ(filter->GetClassID(&id), S_OK);
  EXPECT_EQ(id, CLSID_AncFormatCreatorBase);
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(pins->Next(1, &pin, nullptr), S_FALSE);
}

}  // namespace
