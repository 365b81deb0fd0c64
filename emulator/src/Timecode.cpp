// Time in video fields, and the packed 32-bit clock words it is published as.
#include "dravosk/Timecode.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<TimecodeFormatWord> gDefaultFormat{kDropFrame30};

constexpr int64_t kDroppingMinutesPerDay = 24 * 54;

// a mod b with a non-negative result.
int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

int SetDefaultTimecodeFormat(TimecodeFormatWord word) {
  if (word == 0) return 0;
  gDefaultFormat = word;
  return 1;
}

TimecodeFormatWord GetDefaultTimecodeFormat() { return gDefaultFormat; }

CTimecode::CTimecode(TimecodeFormatWord format) {
  SetFormat(format);
  valid_ = 1;
}

CTimecode::CTimecode(int hours, int minutes, int seconds, int fields, TimecodeFormatWord format) {
  SetFormat(format);
  Set(hours, minutes, seconds, fields);
}

CTimecode::CTimecode(int64_t total, TimecodeFormatWord format) {
  SetFormat(format);
  SetTotal(total);
}

CTimecode::CTimecode(const CTimecode& other) { *this = other; }

CTimecode& CTimecode::operator=(const CTimecode& other) {
  hours_ = other.hours_;
  minutes_ = other.minutes_;
  seconds_ = other.seconds_;
  fields_ = other.fields_;
  valid_ = other.valid_;
  fieldsPerFrame_ = other.fieldsPerFrame_;
  frameRate_ = other.frameRate_;
  dropFrame_ = other.dropFrame_;
  return *this;
}

int CTimecode::SetFormat(TimecodeFormatWord word) {
  if (word == 0) word = GetDefaultTimecodeFormat();
  frameRate_ = static_cast<int>(word >> 8);
  fieldsPerFrame_ = static_cast<int>((word >> 1) & 0x7F);
  dropFrame_ = static_cast<int>(word & 1);
  return 1;
}

TimecodeFormatWord CTimecode::GetFormat() const { return MakeTimecodeFormat(frameRate_, fieldsPerFrame_, dropFrame_); }

int64_t CTimecode::DayLength() const {
  int64_t length = FieldsPerSecond() * 86400;
  if (dropFrame_) length -= DroppedPerMinute() * kDroppingMinutesPerDay;
  return length;
}

int64_t CTimecode::GetTotal() const {
  int64_t total = FieldsPerSecond() * (3600LL * hours_ + 60LL * minutes_ + seconds_) + fields_;
  if (dropFrame_) {
    const int64_t d = DroppedPerMinute();
    total -= d * 54 * hours_ + d * (minutes_ - minutes_ / 10);
  }
  return total;
}

void CTimecode::SetTotal(int64_t n) {
  valid_ = 1;
  const int64_t f = FieldsPerSecond();
  const int64_t length = DayLength();
  if (f <= 0 || length <= 0) {
    // A format without rate counts nothing: every total is zero time.
    hours_ = minutes_ = seconds_ = fields_ = 0;
    return;
  }
  if (wrap_) n = FloorMod(n, length);
  if (!dropFrame_) {
    hours_ = static_cast<int>(n / (f * 3600));
    minutes_ = static_cast<int>(n / (f * 60) % 60);
    seconds_ = static_cast<int>(n / f % 60);
    fields_ = static_cast<int>(n % f);
    return;
  }
  const int64_t d = DroppedPerMinute();
  const int64_t minute = f * 60;
  const int64_t tenMinutes = 9 * (minute - d) + minute;
  const int64_t q = n / tenMinutes;
  int64_t r = n % tenMinutes;
  hours_ = static_cast<int>(q / 6);
  int64_t minutes = (q % 6) * 10;
  if (r >= minute && minute > d) {
    minutes += 1 + (r - minute) / (minute - d);
    r = (r - minute) % (minute - d) + d;
  }
  minutes_ = static_cast<int>(minutes);
  seconds_ = static_cast<int>(r / f);
  fields_ = static_cast<int>(r % f);
}

void CTimecode::Set(int hours, int minutes, int seconds, int fields) {
  const int64_t d = DroppedPerMinute();
  if (dropFrame_ && fields >= 0 && fields < d && seconds == 0 && minutes % 10 != 0) fields = static_cast<int>(d);
  SetTotal(fields);

  int64_t v = static_cast<int64_t>(seconds) + seconds_;
  if (wrap_) v = FloorMod(v, 86400);
  hours_ += static_cast<int>(v / 3600);
  minutes_ += static_cast<int>(v / 60 % 60);
  seconds_ = static_cast<int>(v % 60);

  v = static_cast<int64_t>(minutes) + minutes_;
  if (wrap_) v = FloorMod(v, 1440);
  hours_ += static_cast<int>(v / 60);
  minutes_ = static_cast<int>(v % 60);

  v = static_cast<int64_t>(hours) + hours_;
  if (wrap_) v = FloorMod(v, 24);
  hours_ = static_cast<int>(v);
}

CTimecode CTimecode::operator+(int64_t n) const {
  CTimecode result(*this);
  result.SetTotal(GetTotal() + n);
  return result;
}

CTimecode& CTimecode::operator+=(int64_t n) {
  SetTotal(GetTotal() + n);
  return *this;
}

bool CTimecode::operator==(const CTimecode& other) const {
  return hours_ == other.hours_ && minutes_ == other.minutes_ && seconds_ == other.seconds_ &&
         fields_ == other.fields_ && frameRate_ == other.frameRate_ && fieldsPerFrame_ == other.fieldsPerFrame_ &&
         dropFrame_ == other.dropFrame_;
}

int CTimecode::Compare(const CTimecode& other) const {
  const int mine[] = {hours_, minutes_, seconds_, fields_};
  const int theirs[] = {other.hours_, other.minutes_, other.seconds_, other.fields_};
  for (int i = 0; i < 4; ++i) {
    if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
  }
  return 0;
}

int64_t CTimecode::Difference(const CTimecode& other) const {
  const int64_t t = GetTotal();
  const int64_t o = other.GetTotal();
  const int64_t a = t - o;
  const int64_t tAround = hours_ >= 12 ? t - DayLength() : t;
  const int64_t oAround = other.hours_ >= 12 ? o - other.DayLength() : o;
  const int64_t b = tAround - oAround;
  return std::llabs(b) < std::llabs(a) ? b : a;
}

uint64_t CTimecode::GetMilliseconds() const {
  const int64_t f = FieldsPerSecond();
  if (f <= 0) return 0;
  return static_cast<uint64_t>(GetTotal()) * 1000u / static_cast<uint64_t>(f);
}

std::string CTimecode::Format() const {
  const bool oddField = fieldsPerFrame_ == 1 || (fields_ & 1) != 0;
  char separator = dropFrame_ ? (oddField ? ';' : ',') : (oddField ? ':' : '.');
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", hours_, minutes_, seconds_, separator, GetFrames());
  return text;
}

void CTimecode::Format(char* out, size_t size) const {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", Format().c_str());
}

void CTimecode::Parse(const char* text, int fieldsPerFrame) {
  if (!text) text = "";
  dropFrame_ = (std::strchr(text, ',') || std::strchr(text, ';')) ? 1 : 0;
  if (frameRate_ == 25) dropFrame_ = 0;
  fieldsPerFrame_ = fieldsPerFrame;

  // Numbers between the separators, each read as a decimal integer.
  int numbers[5] = {};
  int count = 0;
  const char* p = text;
  while (true) {
    const char* end = p + std::strcspn(p, ":;.,");
    if (count < 5) {
      long value = std::strtol(p, nullptr, 10);
      if (value > 1000000) value = 1000000;
      if (value < -1000000) value = -1000000;
      numbers[count] = static_cast<int>(value);
    }
    ++count;
    if (*end == '\0') break;
    p = end + 1;
  }
  int h = 0, m = 0, s = 0, f = 0;
  switch (count) {
    case 4: h = numbers[0], m = numbers[1], s = numbers[2], f = numbers[3]; break;
    case 3: m = numbers[0], s = numbers[1], f = numbers[2]; break;
    case 2: s = numbers[0], f = numbers[1]; break;
    case 1: f = numbers[0]; break;
    default: break;
  }
  Set(h, m, s, fieldsPerFrame * f);
}

PackedTimecodeWord CTimecode::Pack() const {
  return (static_cast<uint32_t>(fields_) & 0x3F) | (static_cast<uint32_t>(seconds_) & 0x3F) << 8 |
         (static_cast<uint32_t>(minutes_) & 0x3F) << 16 | (static_cast<uint32_t>(hours_) & 0x1F) << 24 |
         (dropFrame_ ? 1u : 0u) << 29;
}
