// The framework's dates and times.
//
// COleDateTime holds an automation DATE: days since 30 December 1899, the
// fraction the time of day (for dates before that day the fraction counts
// forward from the day's start all the same: -1.25 is 29 December 1899, 6:00).
// Years 100 to 9999, whole seconds: milliseconds are ignored on the way in and
// rounded to the nearest second on the way out, as the original's variant-time
// conversions do. A date that cannot be built leaves the status invalid; the
// parts of an invalid or null date read as -1.
//
// CTime holds seconds since 1970 (UTC) and reads and builds its parts in the
// local time zone. Parts out of range throw std::invalid_argument where the
// original asserts.
#pragma once

#include <cstdint>
#include <ctime>

#include "afx/afxstr.h"
#include "win/oleauto.h"
#include "win/types.h"

inline constexpr int AFX_OLE_DATETIME_ERROR = -1;

class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTimeSpan() = default;
  explicit COleDateTimeSpan(double days) : m_span(days) {}
  COleDateTimeSpan(LONG days, int hours, int minutes, int seconds)
      : m_span(days + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0) {}

  double GetTotalDays() const { return m_span; }
  double GetTotalHours() const { return m_span * 24; }
  double GetTotalMinutes() const { return m_span * 24 * 60; }
  double GetTotalSeconds() const { return m_span * 24 * 60 * 60; }
  LONG GetDays() const { return static_cast<LONG>(m_span); }
  DateTimeSpanStatus GetStatus() const { return m_status; }

  bool operator==(const COleDateTimeSpan& o) const { return m_span == o.m_span; }
  bool operator<(const COleDateTimeSpan& o) const { return m_span < o.m_span; }
  COleDateTimeSpan operator-() const { return COleDateTimeSpan(-m_span); }

  double m_span = 0;
  DateTimeSpanStatus m_status = valid;
};

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  // The local time now.
  static COleDateTime GetCurrentTime();

  COleDateTime() = default;
  COleDateTime(DATE date) : m_dt(date) { CheckRange(); }
  COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
  }
  COleDateTime(const SYSTEMTIME& st);
  // Seconds since 1970 (UTC), shown in local time as the original does.
  explicit COleDateTime(std::time_t t);

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  operator DATE() const { return m_dt; }

  // 0 on success; otherwise the status becomes invalid and 1 is returned.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
  int SetTime(int hour, int minute, int second) { return SetDateTime(1899, 12, 30, hour, minute, second); }

  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday
  int GetDayOfYear() const;  // 1 = 1 January
  // false (and st untouched) unless the date is valid.
  bool GetAsSystemTime(SYSTEMTIME& st) const;

  // strftime conversions in the "C" locale (%Y, %m, %d, %H, %M, %S, %A, %B,
  // %j, %x, %X ...). Empty for a null date, "Invalid DateTime" for an invalid
  // one. Without a format: "12/14/2026 17:53:00", the time left out at
  // midnight and the date left out on day 0.
  CString Format(LPCTSTR format) const;
  CString Format(DWORD flags = 0, LCID locale = 0) const;

  bool operator==(const COleDateTime& o) const { return m_status == o.m_status && m_dt == o.m_dt; }
  bool operator!=(const COleDateTime& o) const { return !(*this == o); }
  bool operator<(const COleDateTime& o) const { return Linear() < o.Linear(); }
  bool operator>(const COleDateTime& o) const { return o < *this; }
  bool operator<=(const COleDateTime& o) const { return !(o < *this); }
  bool operator>=(const COleDateTime& o) const { return !(*this < o); }
  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const { return *this + -span; }
  COleDateTimeSpan operator-(const COleDateTime& other) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
  COleDateTime& operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

  DATE m_dt = 0;
  DateTimeStatus m_status = valid;

 private:
  // The DATE on a continuous scale of days (the DATE itself from 30 December
  // 1899 on).
  double Linear() const;
  void CheckRange();
  bool Parts(SYSTEMTIME* st, int* dayOfYear) const;
  int Part(int which) const;
};

class CTimeSpan {
 public:
  CTimeSpan() = default;
  CTimeSpan(std::time_t seconds) : span_(seconds) {}
  CTimeSpan(LONG days, int hours, int minutes, int seconds)
      : span_(((static_cast<std::time_t>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  std::time_t GetTimeSpan() const { return span_; }
  std::time_t GetTotalSeconds() const { return span_; }
  std::time_t GetTotalMinutes() const { return span_ / 60; }
  std::time_t GetTotalHours() const { return span_ / 3600; }
  std::time_t GetDays() const { return span_ / 86400; }
  LONG GetHours() const { return static_cast<LONG>(GetTotalHours() - GetDays() * 24); }
  LONG GetMinutes() const { return static_cast<LONG>(GetTotalMinutes() - GetTotalHours() * 60); }
  LONG GetSeconds() const { return static_cast<LONG>(span_ - GetTotalMinutes() * 60); }

  bool operator==(const CTimeSpan& o) const { return span_ == o.span_; }
  bool operator<(const CTimeSpan& o) const { return span_ < o.span_; }

 private:
  std::time_t span_ = 0;
};

class CTime {
 public:
  static CTime GetCurrentTime();

  CTime() = default;
  CTime(std::time_t t) : time_(t) {}
  // Local time; dst -1 lets the time zone decide, 0 standard time, 1 summer time.
  CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
  CTime(const SYSTEMTIME& st, int dst = -1)
      : CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst) {}

  std::time_t GetTime() const { return time_; }
  int GetYear() const { return Local().tm_year + 1900; }
  int GetMonth() const { return Local().tm_mon + 1; }
  int GetDay() const { return Local().tm_mday; }
  int GetHour() const { return Local().tm_hour; }
  int GetMinute() const { return Local().tm_min; }
  int GetSecond() const { return Local().tm_sec; }
  int GetDayOfWeek() const { return Local().tm_wday + 1; }  // 1 = Sunday
  bool GetAsSystemTime(SYSTEMTIME& st) const;
  // strftime conversions in the "C" locale, in local time or in UTC.
  CString Format(LPCTSTR format) const;
  CString FormatGmt(LPCTSTR format) const;

  bool operator==(const CTime& o) const { return time_ == o.time_; }
  bool operator!=(const CTime& o) const { return time_ != o.time_; }
  bool operator<(const CTime& o) const { return time_ < o.time_; }
  bool operator>(const CTime& o) const { return time_ > o.time_; }
  bool operator<=(const CTime& o) const { return time_ <= o.time_; }
  bool operator>=(const CTime& o) const { return time_ >= o.time_; }
  CTime operator+(const CTimeSpan& span) const { return CTime(time_ + span.GetTimeSpan()); }
  CTime operator-(const CTimeSpan& span) const { return CTime(time_ - span.GetTimeSpan()); }
  CTimeSpan operator-(const CTime& other) const { return CTimeSpan(time_ - other.time_); }

 private:
  std::tm Local() const;

  std::time_t time_ = 0;
};
