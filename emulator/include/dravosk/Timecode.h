// Time as the channel processor counts it: in video fields, published as
// packed 32-bit clock words.
#pragma once

#include <cstdint>
#include <string>

// Format of a timecode: rate << 8 | fieldsPerFrame * 2 | drop.
using TimecodeFormatWord = uint32_t;
// A clock as published: fields, seconds, minutes, hours, drop flag in bit 29.
using PackedTimecodeWord = uint32_t;

constexpr TimecodeFormatWord kDropFrame30 = 0x1E05;

constexpr TimecodeFormatWord MakeTimecodeFormat(int rate, int fieldsPerFrame, int drop) {
  return static_cast<TimecodeFormatWord>(rate) << 8 | (static_cast<uint32_t>(fieldsPerFrame * 2) & 0xFF) |
         (drop ? 1u : 0u);
}

// Process-wide format taken by a CTimecode given format 0. 0 is refused (returns 0).
int SetDefaultTimecodeFormat(TimecodeFormatWord word);
TimecodeFormatWord GetDefaultTimecodeFormat();

class CTimecode {
 public:
  explicit CTimecode(TimecodeFormatWord format = 0);
  CTimecode(int hours, int minutes, int seconds, int fields, TimecodeFormatWord format);
  CTimecode(int64_t total, TimecodeFormatWord format);
  CTimecode(const CTimecode& other);
  // Copies the time, the valid mark and the format; the wrap mode stays.
  CTimecode& operator=(const CTimecode& other);

  int SetFormat(TimecodeFormatWord word);
  TimecodeFormatWord GetFormat() const;

  void Set(int hours, int minutes, int seconds, int fields);
  void SetZero() { Set(0, 0, 0, 0); }
  void SetTotal(int64_t total);
  int64_t GetTotal() const;

  CTimecode operator+(int64_t n) const;
  CTimecode operator+(const CTimecode& other) const { return *this + other.GetTotal(); }
  CTimecode operator-(int64_t n) const { return *this + -n; }
  CTimecode operator-(const CTimecode& other) const { return *this + -other.GetTotal(); }
  CTimecode& operator+=(int64_t n);
  CTimecode& operator+=(const CTimecode& other) { return *this += other.GetTotal(); }
  CTimecode& operator-=(int64_t n) { return *this += -n; }
  CTimecode& operator-=(const CTimecode& other) { return *this += -other.GetTotal(); }

  bool operator==(const CTimecode& other) const;
  bool operator!=(const CTimecode& other) const { return !(*this == other); }
  bool operator<(const CTimecode& other) const { return Compare(other) < 0; }
  bool operator<=(const CTimecode& other) const { return Compare(other) <= 0; }
  bool operator>(const CTimecode& other) const { return Compare(other) > 0; }
  bool operator>=(const CTimecode& other) const { return Compare(other) >= 0; }

  // Signed field distance to other, the shorter way round midnight.
  int64_t Difference(const CTimecode& other) const;
  // Total in milliseconds, in 64 bits (a day of fields overflows 32 bits of
  // milliseconds times 1000); 0 when the format has no rate.
  uint64_t GetMilliseconds() const;
  int GetFrames() const { return fieldsPerFrame_ > 0 ? fields_ / fieldsPerFrame_ : 0; }
  int GetDropFrame() const { return dropFrame_; }
  void Invalidate() { valid_ = 0; }
  void AddDay() { hours_ += 24; }
  bool GetWrap() const { return wrap_; }
  void SetWrap(bool wrap) { wrap_ = wrap; }

  // "hh:mm:ss<sep>ff" (the separator tells drop-frame and the field).
  std::string Format() const;
  void Format(char* out, size_t size) const;
  void Parse(const char* text, int fieldsPerFrame);

  // The clock as published (Packed word layout).
  PackedTimecodeWord Pack() const;

  int Hours() const { return hours_; }
  int Minutes() const { return minutes_; }
  int Seconds() const { return seconds_; }
  int Fields() const { return fields_; }
  int Valid() const { return valid_; }
  int FieldsPerFrame() const { return fieldsPerFrame_; }
  int FrameRate() const { return frameRate_; }

  // Fields per second, fields dropped per dropping minute, fields in a day.
  int64_t FieldsPerSecond() const { return static_cast<int64_t>(frameRate_) * fieldsPerFrame_; }
  int64_t DroppedPerMinute() const { return static_cast<int64_t>(fieldsPerFrame_) * 2 * frameRate_ / 30; }
  int64_t DayLength() const;

 private:
  int Compare(const CTimecode& other) const;

  int hours_ = 0;
  int minutes_ = 0;
  int seconds_ = 0;
  int fields_ = 0;
  int valid_ = 0;
  int fieldsPerFrame_ = 0;
  int frameRate_ = 0;
  int dropFrame_ = 0;
  bool wrap_ = true;
};
