// COleDateTime and CTime: calendar arithmetic on the proleptic Gregorian
// calendar, text through strftime in the "C" locale.
#include "afx/afxdate.h"

#include <cmath>
#include <locale.h>
#include <stdexcept>
#include <string>
#include <wchar.h>

namespace {

// The first and the day after the last day a DATE may name: 1 January 100 and
// 1 January 10000.
constexpr double kMinDate = -657434.0;
constexpr double kEndDate = 2958466.0;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

// Day 0 of a DATE: 30 December 1899.
const int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// A DATE from a point on the continuous scale of days.
DATE FromLinear(double linear) {
  double d = std::floor(linear);
  return d >= 0 ? linear : d - (linear - d);
}

CString FormatTm(const std::tm& tm, LPCTSTR format) {
  if (!format || !*format) return CString();
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  for (size_t size = 256; size <= 65536; size *= 4) {
    std::wstring buffer(size, L'\0');
    size_t n = cLocale ? wcsftime_l(buffer.data(), size, format, &tm, cLocale) : wcsftime(buffer.data(), size, format, &tm);
    if (n > 0) return CString(buffer.c_str(), static_cast<int>(n));
  }
  return CString();  // too long, or a format that prints nothing
}

void FillSystemTime(const std::tm& tm, SYSTEMTIME& st) {
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = 0;
}

}  // namespace

// ---- COleDateTime -------------------------------------------------------------

COleDateTime COleDateTime::GetCurrentTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return COleDateTime(st);
}

COleDateTime::COleDateTime(const SYSTEMTIME& st) {
  SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

COleDateTime::COleDateTime(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) {
    m_status = invalid;
    return;
  }
  SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void COleDateTime::CheckRange() {
  m_status = (std::isfinite(m_dt) && m_dt >= kMinDate && m_dt < kEndDate) ? valid : invalid;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  bool ok = year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
            day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
            second >= 0 && second <= 59;
  if (!ok) {
    m_dt = 0;
    m_status = invalid;
    return 1;
  }
  int64_t days = DaysFromCivil(year, month, day) - kDateEpoch;
  int64_t seconds = days * kSecondsPerDay + (hour * 60 + minute) * 60 + second;
  m_dt = FromLinear(static_cast<double>(seconds) / kSecondsPerDay);
  m_status = valid;
  return 0;
}

double COleDateTime::Linear() const {
  if (m_dt >= 0) return m_dt;
  double d = std::ceil(m_dt);
  return d + (d - m_dt);
}

bool COleDateTime::Parts(SYSTEMTIME* st, int* dayOfYear) const {
  if (m_status != valid) return false;
  auto seconds = static_cast<int64_t>(std::llround(Linear() * kSecondsPerDay));
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int y, m, d;
  CivilFromDays(days + kDateEpoch, &y, &m, &d);
  if (y < 100 || y > 9999) return false;  // rounding past the last second
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 1970-01-01 was a Thursday.
  int64_t unixDays = days + kDateEpoch;
  st->wDayOfWeek = static_cast<WORD>(((unixDays % 7) + 7 + 4) % 7);
  st->wHour = static_cast<WORD>(rest / 3600);
  st->wMinute = static_cast<WORD>(rest / 60 % 60);
  st->wSecond = static_cast<WORD>(rest % 60);
  st->wMilliseconds = 0;
  if (dayOfYear) *dayOfYear = static_cast<int>(unixDays - DaysFromCivil(y, 1, 1)) + 1;
  return true;
}

int COleDateTime::Part(int which) const {
  SYSTEMTIME st;
  int doy = 0;
  if (!Parts(&st, &doy)) return AFX_OLE_DATETIME_ERROR;
  switch (which) {
    case 0: return st.wYear;
    case 1: return st.wMonth;
    case 2: return st.wDay;
    case 3: return st.wHour;
    case 4: return st.wMinute;
    case 5: return st.wSecond;
    case 6: return st.wDayOfWeek + 1;
    default: return doy;
  }
}

int COleDateTime::GetYear() const { return Part(0); }
int COleDateTime::GetMonth() const { return Part(1); }
int COleDateTime::GetDay() const { return Part(2); }
int COleDateTime::GetHour() const { return Part(3); }
int COleDateTime::GetMinute() const { return Part(4); }
int COleDateTime::GetSecond() const { return Part(5); }
int COleDateTime::GetDayOfWeek() const { return Part(6); }
int COleDateTime::GetDayOfYear() const { return Part(7); }

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
  SYSTEMTIME out;
  if (!Parts(&out, nullptr)) return false;
  st = out;
  return true;
}

CString COleDateTime::Format(LPCTSTR format) const {
  if (m_status == null) return CString();
  SYSTEMTIME st;
  int doy = 0;
  if (!Parts(&st, &doy)) return CString(L"Invalid DateTime");
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_wday = st.wDayOfWeek;
  tm.tm_yday = doy - 1;
  return FormatTm(tm, format);
}

CString COleDateTime::Format(DWORD, LCID) const {
  SYSTEMTIME st;
  if (m_status == valid && Parts(&st, nullptr)) {
    bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    if (dayZero && !midnight) return Format(L"%H:%M:%S");
    if (midnight) return Format(L"%m/%d/%Y");
  }
  return Format(L"%m/%d/%Y %H:%M:%S");
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  COleDateTime r;
  if (m_status != valid || span.m_status != COleDateTimeSpan::valid) {
    r.m_status = (m_status == null || span.m_status == COleDateTimeSpan::null) ? null : invalid;
    return r;
  }
  r.m_dt = FromLinear(Linear() + span.m_span);
  r.CheckRange();
  return r;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  COleDateTimeSpan r(Linear() - other.Linear());
  if (m_status != valid || other.m_status != valid) r.m_status = COleDateTimeSpan::invalid;
  return r;
}

// ---- CTime ----------------------------------------------------------------------

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
  bool ok = year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 &&
            minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
  if (!ok) {
    throw std::invalid_argument("CTime: no such time " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                                std::to_string(day) + " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                                std::to_string(second));
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = dst < 0 ? -1 : (dst > 0 ? 1 : 0);
  time_ = std::mktime(&tm);
}

std::tm CTime::Local() const {
  std::tm tm{};
  localtime_r(&time_, &tm);
  return tm;
}

bool CTime::GetAsSystemTime(SYSTEMTIME& st) const {
  std::tm tm{};
  if (!localtime_r(&time_, &tm) || tm.tm_year + 1900 > 9999) return false;
  FillSystemTime(tm, st);
  return true;
}

CString CTime::Format(LPCTSTR format) const { return FormatTm(Local(), format); }

CString CTime::FormatGmt(LPCTSTR format) const {
  std::tm tm{};
  gmtime_r(&time_, &tm);
  return FormatTm(tm, format);
}
