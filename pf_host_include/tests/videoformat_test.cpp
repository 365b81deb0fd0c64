// The server's video standards: each name maps to its code and back, texts
// that name none give 255, and each code belongs to its rate family.
#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

#include "vlx/VideoFormat.h"

namespace {

// One row of the expected table: the code, the exact name the server uses, and whether the code
// counts in the 60 Hz (29.97) family rather than the 25 Hz family.
struct Named {
  int code;
  const wchar_t* name;
  bool is60;
};

// The table as the server names its standards.
const Named kNamed[] = {
    {0, L"Format525_29_97Hz_2To1", true},        {1, L"Format625_25Hz_2To1", false},
    {2, L"Format720_59_94Hz_1To1", true},        {3, L"Format720_60Hz_1To1", true},
    {4, L"Format1080_23_98Hz_1To1", true},       {5, L"Format1080_24Hz_1To1", true},
    {6, L"Format1080_25Hz_1To1", false},         {7, L"Format1080_29_97Hz_1To1", true},
    {8, L"Format1080_30Hz_1To1", true},          {9, L"Format1080_25Hz_2To1", false},
    {10, L"Format1080_29_97Hz_2To1", true},      {11, L"Format1080_30Hz_2To1", true},
    {12, L"Format1035_30Hz_2To1", true},         {13, L"Format1035_29_97Hz_2To1", true},
    {14, L"Format720_50Hz_1To1", false},         {15, L"Format525_59_94Hz_1To1", true},
    {16, L"Format525_60Hz_1To1", true},          {17, L"Format525_29_97Hz_1To1", true},
    {18, L"Format525_30Hz_1To1", true},          {19, L"Format625_50Hz_1To1", false},
    {20, L"Format625_25Hz_1To1", false},         {21, L"Format720_29_97Hz_1To1", true},
    {22, L"Format720_30Hz_1To1", true},          {23, L"Format720_25Hz_1To1", false},
    {24, L"Format1440x1080_29_97Hz_2To1", true}, {25, L"Format1440x1080_30Hz_2To1", true},
    {26, L"Format1440x1080_25Hz_2To1", false},   {27, L"FormatXga_59_94Hz_1To1", true},
    {28, L"FormatXga_50Hz_1To1", false},         {29, L"FormatWxga_59_94Hz_1To1", true},
    {30, L"FormatWxga_50Hz_1To1", false},        {31, L"FormatWsxga_59_94Hz_1To1", true},
    {32, L"FormatWsxga_50Hz_1To1", false},       {240, L"FormatMixed_29_97HzRef", true},
    {241, L"FormatMixed_25HzRef", false},        {254, L"Unknown Video Format", true},
};

// Checks each row both ways and its family flag, then checks that the module's own table holds the
// same rows in the same order.
TEST(VideoFormat, EveryNameGivesItsCodeAndEveryCodeItsName) {
  for (const auto& n : kNamed) {
    SCOPED_TRACE(testing::Message() << "code " << n.code);
    EXPECT_EQ(VideoFormatFromName(n.name), n.code);
    const wchar_t* name = VideoFormatName(static_cast<VideoFormat>(n.code));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, n.name);
    EXPECT_EQ(Is60HzFamily(static_cast<VideoFormat>(n.code)), n.is60);
  }
  // The module's own table says the same, in code order, and nothing more.
  auto table = vlx::video::VideoFormatTable();
  // An assertion rather than an expectation, so a length mismatch stops the test before the loop
  // indexes kNamed past its end.
  ASSERT_EQ(table.size(), std::size(kNamed));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].code, kNamed[i].code);
    EXPECT_STREQ(table[i].name, kNamed[i].name);
    EXPECT_EQ(table[i].is60HzFamily, kNamed[i].is60);
  }
}

// Codes 0 and 1 each accept two spellings, a 60Hz or 50Hz name beside the 29_97Hz or 25Hz one, but
// map back to only one name.
TEST(VideoFormat, SecondNamesOfCodesZeroAndOneAreAccepted) {
  EXPECT_EQ(VideoFormatFromName(L"Format525_60Hz_2To1"), Format525_29_97Hz_2To1);
  EXPECT_EQ(VideoFormatFromName(L"Format525_29_97Hz_2To1"), Format525_29_97Hz_2To1);
  EXPECT_EQ(VideoFormatFromName(L"Format625_50Hz_2To1"), Format625_25Hz_2To1);
  EXPECT_EQ(VideoFormatFromName(L"Format625_25Hz_2To1"), Format625_25Hz_2To1);
  // The name given for a code is always the first one.
  EXPECT_STREQ(VideoFormatName(Format525_29_97Hz_2To1), L"Format525_29_97Hz_2To1");
  EXPECT_STREQ(VideoFormatName(Format625_25Hz_2To1), L"Format625_25Hz_2To1");
}

// Lookup is exact. Letter case, a leading or trailing blank, a prefix, an extra character or a
// name the table lacks each give FormatInvalid. A null pointer does too.
TEST(VideoFormat, TextsThatNameNoFormatGive255) {
  const wchar_t* misses[] = {
      L"",
      L"Unknown",
      L"formatmixed_25hzref",      // letter case matters
      L"FORMAT525_29_97HZ_2TO1",
      L"Format525_29_97Hz_2To1 ",  // trailing blank
      L" Format525_29_97Hz_2To1",
      L"Format525_29_97Hz_2To",    // a prefix
      L"Format525_29_97Hz_2To1x",
      L"Unknown Video Format ",
      L"Invalid Video Format",
      L"Format1440x1080_25Hz_1To1",
  };
  for (const wchar_t* m : misses) {
    // The message gives the text's length, which tells the empty text apart from the others.
    EXPECT_EQ(VideoFormatFromName(m), FormatInvalid) << "'" << std::wstring(m).size() << "'";
  }
  EXPECT_EQ(VideoFormatFromName(nullptr), FormatInvalid);
  // A miss counts as the 29.97 family; the right spelling of 241 as 25 Hz.
  EXPECT_TRUE(Is60HzFamily(VideoFormatFromName(L"formatmixed_25hzref")));
  EXPECT_FALSE(Is60HzFamily(VideoFormatFromName(L"FormatMixed_25HzRef")));
  EXPECT_EQ(VideoFormatFromName(L"Unknown Video Format"), FormatUnknown);
}

// Only the twelve codes in family25 are the 25 Hz family. Every other code, including unassigned
// ones, 254 and 255, reports the 60 Hz family.
TEST(VideoFormat, SixtyHertzFamilyOverEveryCode) {
  const std::set<int> family25 = {1, 6, 9, 14, 19, 20, 23, 26, 28, 30, 32, 241};
  for (int code = 0; code <= 255; ++code) {
    EXPECT_EQ(Is60HzFamily(static_cast<VideoFormat>(code)), family25.count(code) == 0) << "code " << code;
  }
}

// The codes with no name are 33 to 239, 242 to 253 and 255. For each of them, VideoFormatName
// returns null instead of a fallback text.
TEST(VideoFormat, UnassignedCodesAndInvalidHaveNoName) {
  std::set<int> named;
  for (const auto& n : kNamed) named.insert(n.code);
  for (int code = 0; code <= 255; ++code) {
    if (named.count(code) == 0) {
      EXPECT_EQ(VideoFormatName(static_cast<VideoFormat>(code)), nullptr) << code;
    }
  }
  // FormatInvalid, the value lookups give on a miss, also has no name, so a failed lookup cannot
  // turn back into text.
  EXPECT_EQ(VideoFormatName(FormatInvalid), nullptr);
}

}  // namespace
