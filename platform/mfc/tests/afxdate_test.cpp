// COleDateTime and CTime: known DATE serials, invalid dates marked, arithmetic
// across day zero, formatting, and local time on UTC seconds.
#include "afx/afxdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

SYSTEMTIME Sys(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

// Known DATE values, the day of the week (0 = Sunday) and the day of the year.
TEST(COleDateTimeTest, SystemTimeRoundTripAndKnownSerials) {
  struct Case {
    SYSTEMTIME st;
    double date;
    int dayOfWeek, dayOfYear;
  };
  // Serials count days from 30 December 1899 as day 0, so 1 March 1900 is 2 + 31 + 28 = 61; below
  // zero the whole part picks the day and the fraction the time, so -1.25 is 29 December at 6:00.
  const Case cases[] = {
      {Sys(1899, 12, 30), 0.0, 6, 364},
      {Sys(1899, 12, 30, 12), 0.5, 6, 364},
      {Sys(1899, 12, 29, 6), -1.25, 5, 363},  // before day 0 the fraction still counts forward
      {Sys(1899, 12, 29, 18), -1.75, 5, 363},
      {Sys(1900, 1, 1), 2.0, 1, 1},
      {Sys(1900, 3, 1), 61.0, 4, 60},  // 1900 is no leap year
      {Sys(2000, 1, 1), 36526.0, 6, 1},
      {Sys(2000, 12, 31, 23, 59, 59), 36891.0 + 86399.0 / 86400, 0, 366},
      {Sys(2026, 12, 14, 17, 53, 5), 46370.0 + (17 * 3600 + 53 * 60 + 5) / 86400.0, 1, 348},
      {Sys(100, 1, 1), -657434.0, 5, 1},
      {Sys(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400, 5, 365},
  };
  for (const auto& c : cases) {
    COleDateTime dt(c.st);
    ASSERT_EQ(dt.GetStatus(), COleDateTime::valid);
    EXPECT_NEAR(dt.m_dt, c.date, 1e-9) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
    SYSTEMTIME back{};
    ASSERT_TRUE(COleDateTime(c.date).GetAsSystemTime(back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.date;
    // GetDayOfWeek counts from 1 = Sunday, one more than wDayOfWeek.
    EXPECT_EQ(dt.GetDayOfWeek(), c.dayOfWeek + 1);
    EXPECT_EQ(dt.GetDayOfYear(), c.dayOfYear) << c.date;
    EXPECT_EQ(dt.GetYear(), c.st.wYear);
    EXPECT_EQ(dt.GetSecond(), c.st.wSecond);
  }
}

TEST(COleDateTimeTest, MillisecondsIgnoredInAndRoundedOut) {
  COleDateTime in(Sys(2001, 2, 3, 4, 5, 6, 999));
  // The 999 milliseconds are dropped on the way in, not rounded.
  EXPECT_EQ(in, COleDateTime(2001, 2, 3, 4, 5, 6));
  // Two fifths of a second before 1 January 1900 rounds up into it.
  COleDateTime late(1.0 + 86399.6 / 86400);
  EXPECT_EQ(late.GetYear(), 1900);
  EXPECT_EQ(late.GetDay(), 1);
  EXPECT_EQ(late.GetHour(), 0);
  // Being 0.4 second short of midnight rounds down, keeping 31 December at 23:59:59.
  COleDateTime early(1.0 + 86399.4 / 86400);
  EXPECT_EQ(early.GetDay(), 31);
  EXPECT_EQ(early.GetSecond(), 59);
}

TEST(COleDateTimeTest, InvalidDatesAreMarkedNotBuilt) {
  struct Case {
    int y, mo, d, h, mi, s;
  };
  // Each case breaks one rule: 29 February in 2001, month 13, year 99 below the lowest year 100,
  // year 10000, hour 24, minute 60, second 60, 31 April, month 0 and day 0.
  const Case cases[] = {{2001, 2, 29, 0, 0, 0}, {2000, 13, 1, 0, 0, 0}, {99, 12, 31, 0, 0, 0}, {10000, 1, 1, 0, 0, 0},
                        {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0}, {2000, 1, 1, 0, 0, 60}, {2000, 4, 31, 0, 0, 0},
                        {2000, 0, 1, 0, 0, 0},  {2000, 1, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    COleDateTime dt;
    // SetDateTime returns 1 on failure and 0 on success, as SetDate below shows.
    EXPECT_EQ(dt.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 1);
    EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(dt.GetYear(), AFX_OLE_DATETIME_ERROR);
    SYSTEMTIME st = Sys(1, 1, 1);
    EXPECT_FALSE(dt.GetAsSystemTime(st));
    EXPECT_EQ(st.wYear, 1);  // untouched
    EXPECT_STREQ(dt.Format(L"%Y"), L"Invalid DateTime");
  }
  // 2958466.0 is the day after 31 December 9999, -657434.5 lies below -657434.0 (the serial of 1
  // January 100), and NaN is no date at all.
  EXPECT_EQ(COleDateTime(2958466.0).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(-657434.5).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(std::nan("")).GetStatus(), COleDateTime::invalid);
  COleDateTime null;
  null.SetStatus(COleDateTime::null);
  // A null date formats as empty text, unlike an invalid one.
  EXPECT_STREQ(null.Format(L"%Y"), L"");
  COleDateTime ok;
  EXPECT_EQ(ok.SetDate(2000, 2, 29), 0);
  EXPECT_EQ(ok.GetStatus(), COleDateTime::valid);
}

TEST(COleDateTimeTest, ArithmeticAndOrderAcrossDayZero) {
  COleDateTime a(-1.25), b(-1.75), c(0.5);
  EXPECT_TRUE(a < b);  // 29 December 6:00 before 18:00, though -1.25 > -1.75
  EXPECT_TRUE(b < c);
  // b - a spans 29 December from 6:00 to 18:00, twelve hours, where plain subtraction of the
  // serials would give -0.5.
  EXPECT_NEAR((b - a).GetTotalHours(), 12.0, 1e-9);
  // 29 December 12:00 plus a day is 30 December 12:00, serial 0.5, crossing day 0; taking 36 hours
  // off then returns to 29 December 0:00.
  COleDateTime d = COleDateTime(1899, 12, 29, 12, 0, 0) + COleDateTimeSpan(1, 0, 0, 0);
  EXPECT_EQ(d, c);
  d -= COleDateTimeSpan(0, 36, 0, 0);
  EXPECT_EQ(d, COleDateTime(1899, 12, 29, 0, 0, 0));
  COleDateTime leap = COleDateTime(2000, 2, 28, 23, 0, 0) + COleDateTimeSpan(0, 2, 0, 0);
  EXPECT_EQ(leap.GetMonth(), 2);
  EXPECT_EQ(leap.GetDay(), 29);
  EXPECT_EQ(leap.GetHour(), 1);
  // A day past 31 December 9999 leaves the range, and the result is invalid.
  EXPECT_EQ((COleDateTime(9999, 12, 31, 0, 0, 0) + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
}

TEST(COleDateTimeTest, Format) {
  COleDateTime dt(2026, 12, 14, 17, 53, 5);
  EXPECT_STREQ(dt.Format(L"%Y-%m-%d %H:%M:%S %A %B %j"), L"2026-12-14 17:53:05 Monday December 348");
  // With no format the time is left out at midnight and the date is left out on day 0, as the next
  // two lines check.
  EXPECT_STREQ(dt.Format(), L"12/14/2026 17:53:05");
  EXPECT_STREQ(COleDateTime(2026, 12, 14, 0, 0, 0).Format(), L"12/14/2026");
  EXPECT_STREQ(COleDateTime(0.25).Format(), L"06:00:00");
  EXPECT_STREQ(COleDateTime(100, 1, 1, 0, 0, 0).Format(L"%Y"), L"100");
}

class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertions below expect local time one hour ahead of UTC in January and two hours ahead
    // in July.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    // Clearing TZ and reading it again keeps this zone out of later tests.
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(TimeZone, CTimeIsLocalTimeOnUtcSeconds) {
  CTime summer(2026, 7, 1, 12, 0, 0);
  EXPECT_EQ(summer.GetTime(), 1782900000);  // 2026-07-01 10:00:00 UTC
  EXPECT_STREQ(summer.FormatGmt(L"%H:%M"), L"10:00");
  EXPECT_STREQ(summer.Format(L"%Y-%m-%d %H:%M:%S"), L"2026-07-01 12:00:00");
  CTime winter(Sys(2026, 1, 15, 12, 30, 15));
  EXPECT_STREQ(winter.FormatGmt(L"%H:%M:%S"), L"11:30:15");
  // CTime counts weekdays from 1 = Sunday, SYSTEMTIME from 0.
  EXPECT_EQ(winter.GetDayOfWeek(), 5);  // Thursday
  SYSTEMTIME st{};
  ASSERT_TRUE(winter.GetAsSystemTime(st));
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 15);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wSecond, 15);
  EXPECT_EQ(st.wDayOfWeek, 4);
  // 15 January 12:30:15 to 1 July 12:00 is 166 days 23:29:45 by the wall clock and an hour less in
  // UTC seconds; either way it is 166 whole days.
  EXPECT_EQ((summer - winter).GetDays(), 166);
  EXPECT_EQ((winter + CTimeSpan(1, 2, 3, 4)).GetHour(), 14);

  // The same local wall time through COleDateTime.
  COleDateTime fromUtc(summer.GetTime());
  // Built from UTC seconds, COleDateTime holds the local 12:00, not 10:00.
  EXPECT_EQ(fromUtc, COleDateTime(2026, 7, 1, 12, 0, 0));

  // CTime throws for dates it cannot hold, where COleDateTime marks them invalid.
  EXPECT_THROW(CTime(1899, 12, 31, 0, 0, 0), std::invalid_argument);
  EXPECT_THROW(CTime(2026, 13, 1, 0, 0, 0), std::invalid_argument);
}

TEST(CurrentTime, BothClocksAgree) {
  COleDateTime ole = COleDateTime::GetCurrentTime();
  COleDateTime fromCTime(CTime::GetCurrentTime().GetTime());
  ASSERT_EQ(ole.GetStatus(), COleDateTime::valid);
  // The two clocks are read one after the other, so a gap of up to 2 seconds is allowed.
  EXPECT_LT(std::fabs((ole - fromCTime).GetTotalSeconds()), 2.0);
}

}  // namespace
