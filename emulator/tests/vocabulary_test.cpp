// Timecode arithmetic, packing and text forms, and the video format functions.
#include <gtest/gtest.h>

#include <string>

#include "dravosk/EmuVideoFormat.h"
#include "dravosk/Timecode.h"

namespace {

struct HmsF {
  int h, m, s, f;
};

void ExpectTime(const CTimecode& t, HmsF want) {
  EXPECT_EQ(t.Hours(), want.h);
  EXPECT_EQ(t.Minutes(), want.m);
  EXPECT_EQ(t.Seconds(), want.s);
  EXPECT_EQ(t.Fields(), want.f);
}

TEST(Timecode, DropFrameCountingSkipsTheFirstFieldsOfDroppingMinutes) {
  struct Case {
    TimecodeFormatWord format;
    HmsF before;
    int64_t add;
    HmsF after;
  } cases[] = {
      {0x1E05, {0, 0, 59, 59}, 1, {0, 1, 0, 4}},
      {0x1E05, {0, 9, 59, 59}, 1, {0, 10, 0, 0}},
      {0x1E05, {23, 59, 59, 59}, 1, {0, 0, 0, 0}},
      {0x1E05, {0, 0, 0, 0}, -1, {23, 59, 59, 59}},
      {0x1E05, {0, 1, 0, 4}, -1, {0, 0, 59, 59}},
      {0x1E03, {0, 0, 59, 29}, 1, {0, 1, 0, 2}},  // 30 frames of 1 field: 2 dropped
      {0x1803, {0, 0, 59, 23}, 1, {0, 1, 0, 1}},  // 24 frames of 1 field, drop: 1 dropped
      {0x1E04, {0, 0, 59, 59}, 1, {0, 1, 0, 0}},
      {0x1904, {23, 59, 59, 49}, 1, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.before.h << ":" << c.before.m
                                    << ":" << c.before.s << " f" << c.before.f << " + " << c.add);
    CTimecode t(c.before.h, c.before.m, c.before.s, c.before.f, c.format);
    ExpectTime(t, c.before);
    ExpectTime(t + c.add, c.after);
    CTimecode back(t.GetTotal(), c.format);
    EXPECT_EQ(back, t);
  }
}

TEST(Timecode, DayLengthsAndTotalsRoundTripAcrossADay) {
  CTimecode drop(0x1E05);
  EXPECT_EQ(drop.DayLength(), 5178816);
  EXPECT_EQ(CTimecode(0x1904).DayLength(), 50 * 86400);
  // Every total of a day gives back the same total.
  for (int64_t n = 0; n < drop.DayLength(); n += 997) {
    CTimecode t(n, 0x1E05);
    ASSERT_EQ(t.GetTotal(), n);
  }
  EXPECT_EQ(CTimecode(drop.DayLength() + 5, 0x1E05).GetTotal(), 5);
  EXPECT_EQ(CTimecode(-1, 0x1E05).GetTotal(), drop.DayLength() - 1);
}

TEST(Timecode, SetMovesToTheFirstExistingFieldAndCarriesLargeParts) {
  ExpectTime(CTimecode(0, 1, 0, 0, 0x1E05), {0, 1, 0, 4});
  ExpectTime(CTimecode(0, 10, 0, 0, 0x1E05), {0, 10, 0, 0});
  ExpectTime(CTimecode(0, 1, 0, 0, 0x1E04), {0, 1, 0, 0});
  ExpectTime(CTimecode(1, 70, 130, 65, 0x1E04), {2, 12, 11, 5});
  ExpectTime(CTimecode(25, 0, 0, 0, 0x1E04), {1, 0, 0, 0});
  CTimecode noWrap(0x1E04);
  noWrap.SetWrap(false);
  noWrap.Set(25, 0, 0, 0);
  EXPECT_EQ(noWrap.Hours(), 25);
}

TEST(Timecode, TextFormAndParsing) {
  struct Case {
    TimecodeFormatWord format;
    int fields;
    const char* text;
  } cases[] = {
      {0x1E05, 5, "10:20:30;02"},
      {0x1E05, 4, "10:20:30,02"},
      {0x1904, 5, "10:20:30:02"},
      {0x1904, 4, "10:20:30.02"},
      {0x1E03, 4, "10:20:30;04"},
      {0x1E02, 4, "10:20:30:04"},
  };
  for (const auto& c : cases) {
    CTimecode t(10, 20, 30, c.fields, c.format);
    EXPECT_EQ(t.Format(), c.text);
  }
  CTimecode parsed(0x1E05);
  parsed.Parse("10:20:30", 2);
  ExpectTime(parsed, {0, 10, 21, 0});
  EXPECT_EQ(parsed.GetDropFrame(), 0);
  parsed.Parse("01:02:03;04", 2);
  ExpectTime(parsed, {1, 2, 3, 8});
  EXPECT_EQ(parsed.GetDropFrame(), 1);
  CTimecode pal(0x1904);
  pal.Parse("01:02:03;04", 2);
  EXPECT_EQ(pal.GetDropFrame(), 0);  // 25 frames never drop
  pal.Parse("1:2:3:4:5", 2);
  ExpectTime(pal, {0, 0, 0, 0});
  pal.Parse("7", 2);
  ExpectTime(pal, {0, 0, 0, 14});
}

TEST(Timecode, PackedWordLayout) {
  CTimecode t(23, 59, 58, 59, 0x1E05);
  EXPECT_EQ(t.Pack(), 0x20000000u | 23u << 24 | 59u << 16 | 58u << 8 | 59u);
  EXPECT_EQ(CTimecode(1, 2, 3, 4, 0x1904).Pack(), 0x01020304u);
}

TEST(Timecode, ComparisonDifferenceAndMilliseconds) {
  CTimecode a(0, 0, 1, 0, 0x1E04), b(23, 59, 59, 0, 0x1E04);
  EXPECT_LT(a, b);
  EXPECT_EQ(a.Difference(b), 120);  // the short way round midnight
  EXPECT_EQ(b.Difference(a), -120);
  EXPECT_EQ(CTimecode(0, 0, 2, 0, 0x1E04).Difference(a), 60);
  EXPECT_NE(CTimecode(0, 0, 1, 0, 0x1E04), CTimecode(0, 0, 1, 0, 0x1E05));
  // Late in the day the milliseconds pass 32 bits of intermediate product.
  EXPECT_EQ(b.GetMilliseconds(), 86399000u);
  CTimecode copy(0x1E04);
  copy.SetWrap(false);
  copy = a;
  EXPECT_FALSE(copy.GetWrap());  // assignment keeps the wrap mode
}

TEST(Timecode, FormatsWithoutRateDivideNothing) {
  CTimecode zero(0x0001);  // no rate, no fields per frame
  zero.Set(1, 2, 3, 4);
  EXPECT_EQ(zero.GetMilliseconds(), 0u);
  EXPECT_EQ(zero.GetFrames(), 0);
  EXPECT_EQ(zero.Format(), "01:02:03,00");
  zero += 100;
  EXPECT_EQ(zero.GetTotal(), 0);
}

TEST(Timecode, DefaultFormatAndInvalidation) {
  EXPECT_EQ(GetDefaultTimecodeFormat(), 0x1E05u);
  EXPECT_EQ(SetDefaultTimecodeFormat(0), 0);
  EXPECT_EQ(GetDefaultTimecodeFormat(), 0x1E05u);
  EXPECT_EQ(SetDefaultTimecodeFormat(0x1904), 1);
  EXPECT_EQ(CTimecode(0).GetFormat(), 0x1904u);
  SetDefaultTimecodeFormat(0x1E05);
  CTimecode t(0x1E05);
  EXPECT_EQ(t.Valid(), 1);
  t.Invalidate();
  EXPECT_EQ(t.Valid(), 0);
  t.SetZero();
  EXPECT_EQ(t.Valid(), 1);
}

TEST(EmuVideoFormat, NamesBothWays) {
  EXPECT_STREQ(VideoFormatName(31, 254), "FormatWsxga_59_94Hz_1To1");
  EXPECT_EQ(VideoFormatFromName("FormatWsxga_59_94Hz_1To1", -7), 31);
  EXPECT_STREQ(VideoFormatName(254, 3), "Format720_60Hz_1To1");
  EXPECT_STREQ(VideoFormatName(254, 254), "Unknown");
  EXPECT_STREQ(VideoFormatName(255, 254), "Invalid Video Format");
  EXPECT_STREQ(VideoFormatName(77, 254), "Unknown");
  EXPECT_STREQ(VideoFormatName(0, 254), "Format525_29_97Hz_2To1");
  EXPECT_EQ(VideoFormatFromName("Unknown", 9), 254);
  EXPECT_EQ(VideoFormatFromName("Unknown Video Format", 9), 254);
  EXPECT_EQ(VideoFormatFromName("Format525_60Hz_2To1", 9), 0);
  EXPECT_EQ(VideoFormatFromName("format625_25Hz_2To1", 9), 9);
  EXPECT_EQ(VideoFormatFromName(nullptr, 9), 9);
  for (int code : {0, 1, 13, 26, 32, 240, 241}) EXPECT_EQ(VideoFormatFromName(VideoFormatName(code, 254), -1), code);
}

TEST(EmuVideoFormat, RatesScansFamiliesAndTimecodeFormats) {
  struct Case {
    int code;
    TimecodeFormatWord tc, tcDrop, basic;
    int rate, scan, family;
  } cases[] = {
      {0, 0x1E04, 0x1E05, 0x1E05, 60, 2, 0},    {1, 0x1904, 0x1904, 0x1904, 50, 2, 1},
      {2, 0x1E04, 0x1E05, 0x1E05, 60, 1, 0},    {3, 0x1E04, 0x1E04, 0x1E04, 60, 1, 255},
      {4, 0x1803, 0x1803, 0x1803, 24, 1, 255},  {5, 0x1802, 0x1802, 0x1802, 24, 1, 255},
      {6, 0x1902, 0x1902, 0x1902, 25, 1, 1},    {7, 0x1E02, 0x1E03, 0x1E03, 30, 1, 0},
      {8, 0x1E02, 0x1E02, 0x1E02, 30, 1, 255},  {13, 0x1E04, 0x1E05, 0x1E05, 30, 2, 255},
      {14, 0x1904, 0x1904, 0, 50, 1, 1},        {17, 0x1E02, 0x1E03, 0, 30, 1, 0},
      {24, 0x1E04, 0x1E05, 0, 30, 2, 0},        {27, 0x1E04, 0x1E05, 0, 60, 1, 255},
      {32, 0x1904, 0x1904, 0, 50, 1, 255},      {240, 0x1E04, 0x1E05, 0, 0, 2, 0},
      {241, 0x1904, 0x1904, 0, 0, 2, 1},        {300, 0, 0, 0, 0, 2, 255},
      {-1, 0, 0, 0, 0, 2, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(GetTimecodeFormat(c.code, false), c.tc);
    EXPECT_EQ(GetTimecodeFormat(c.code, true), c.tcDrop);
    EXPECT_EQ(DropTimecodeFormat(c.code), c.tcDrop);
    EXPECT_EQ(BasicTimecodeFormat(c.code), c.basic);
    EXPECT_EQ(VideoFormatRateHz(c.code), c.rate);
    EXPECT_EQ(VideoFormatScanCode(c.code), c.scan);
    EXPECT_EQ(VideoFormatFamily(c.code), c.family);
    EXPECT_EQ(BasicVideoFormatCode(c.code), c.code >= 0 && c.code <= 13 ? c.code : -1);
    EXPECT_EQ(BasicScanCode(c.code), c.code >= 2 && c.code <= 8 ? 1 : 2);
  }
}

}  // namespace
