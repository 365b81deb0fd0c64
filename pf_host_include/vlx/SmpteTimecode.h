// The 8-byte SMPTE 12M timecode that travels with every video frame: in the
// frame report, in the 8-byte prefix of raw, encoded and thumbnail samples and
// in the proxy frame ring behind a thumbnail. Every user decodes it with the
// rules below.
//
// Bits 0 to 63 of the linear timecode word (the sync word left out), bit 0 in
// the least significant bit of byte 0, so byte i holds bits 8i to 8i + 7:
//
//   bits  0-3  frame units          bits 32-35 minutes units
//   bits  8-9  frame tens           bits 40-42 minutes tens
//   bit  10    drop-frame flag      bits 48-51 hours units
//   bit  11    colour-frame flag    bits 56-57 hours tens
//   bits 16-19 seconds units        bits 4-7, 12-15, 20-23, 28-31, 36-39, 44-47,
//   bits 24-26 seconds tens         52-55, 60-63: user bit groups 1 to 8
//
// (bits 27, 43, 58 and 59 are the binary group flags and the polarity bit,
// placed by the frame rate; nothing here reads them). All eight bytes 0xFF
// means the frame has no timecode.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>

#include "win/types.h"

struct SmpteTimecode {
  BYTE bytes[8];
};
static_assert(sizeof(SmpteTimecode) == 8);

// The unpacked digits of a timecode, as the MPEG-4 encoder keeps the previous one.
struct TimecodeDecoded {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  BYTE dropFrame = 0;
};

namespace vlx::timecode {

// Field rates a decoder is told: 50 for the 25 frames-per-second standards, 60
// for the 29.97 ones (24 is accepted and treated like 50).
constexpr int kFieldRate50 = 50;
constexpr int kFieldRate60 = 60;

// All eight bytes 0xFF: the frame has no timecode.
inline bool IsAbsent(const SmpteTimecode& tc) {
  for (BYTE b : tc.bytes) {
    if (b != 0xFF) return false;
  }
  return true;
}

// Bit 10, the drop-frame flag, as the word carries it (whatever the rate).
inline bool DropFrameBit(const SmpteTimecode& tc) { return (tc.bytes[1] & 0x04) != 0; }

// Unpacks the digits into *out and tells whether the timecode is valid: the
// units of hours, minutes, seconds and frames at most 9, the tens of minutes
// and seconds at most 5 (the two-bit tens of hours and frames always pass).
// The digits are filled in also when the result is false. The drop-frame flag
// is read at field rate 60 only. A missing argument gives false.
inline bool Decode(const SmpteTimecode* tc, int fieldRate, TimecodeDecoded* out) {
  if (tc == nullptr || out == nullptr) return false;
  const BYTE* b = tc->bytes;
  const int frameUnits = b[0] & 0x0F, frameTens = b[1] & 0x03;
  const int secondUnits = b[2] & 0x0F, secondTens = b[3] & 0x07;
  const int minuteUnits = b[4] & 0x0F, minuteTens = b[5] & 0x07;
  const int hourUnits = b[6] & 0x0F, hourTens = b[7] & 0x03;
  out->frames = frameUnits + 10 * frameTens;
  out->seconds = secondUnits + 10 * secondTens;
  out->minutes = minuteUnits + 10 * minuteTens;
  out->hours = hourUnits + 10 * hourTens;
  out->dropFrame = (fieldRate == kFieldRate60 && DropFrameBit(*tc)) ? 1 : 0;
  return hourUnits <= 9 && minuteUnits <= 9 && secondUnits <= 9 && frameUnits <= 9 && minuteTens <= 5 &&
         secondTens <= 5;
}

// The timecode that follows `previous` at field rate R (frames per second R / 2).
// With dropFrame set, frames 0 and 1 are skipped at every minute that is not a
// multiple of ten (whatever the rate); hours wrap to 0 at 24.
inline TimecodeDecoded NextExpected(const TimecodeDecoded& previous, int fieldRate, bool dropFrame) {
  TimecodeDecoded next = previous;
  next.frames = previous.frames + 1;
  if (static_cast<uint32_t>(next.frames) >= static_cast<uint32_t>(fieldRate / 2)) {
    next.seconds += 1;
    next.frames = 0;
    if (static_cast<uint32_t>(next.seconds) >= 60u) {
      next.seconds = 0;
      next.minutes += 1;
      next.frames = (dropFrame && next.minutes % 10 != 0) ? 2 : 0;
      if (static_cast<uint32_t>(next.minutes) >= 60u) {
        next.minutes = 0;
        next.hours += 1;
        if (static_cast<uint32_t>(next.hours) >= 24u) next.hours = 0;
      }
    }
  }
  return next;
}

// Packs digits into the word (user bits and flags other than drop frame 0).
// Digits outside their fields are cut to the field's bits.
inline SmpteTimecode Make(int hours, int minutes, int seconds, int frames, bool dropFrame) {
  SmpteTimecode tc{};
  tc.bytes[0] = static_cast<BYTE>((frames % 10) & 0x0F);
  tc.bytes[1] = static_cast<BYTE>(((frames / 10) & 0x03) | (dropFrame ? 0x04 : 0));
  tc.bytes[2] = static_cast<BYTE>((seconds % 10) & 0x0F);
  tc.bytes[3] = static_cast<BYTE>((seconds / 10) & 0x07);
  tc.bytes[4] = static_cast<BYTE>((minutes % 10) & 0x0F);
  tc.bytes[5] = static_cast<BYTE>((minutes / 10) & 0x07);
  tc.bytes[6] = static_cast<BYTE>((hours % 10) & 0x0F);
  tc.bytes[7] = static_cast<BYTE>((hours / 10) & 0x03);
  return tc;
}

// The timecode of the frame `frame` frames after 00:00:00:00: drop-frame at
// 29.97 (frame numbers 0 and 1 skipped at every minute but the tenth), plain
// 25 otherwise.
inline SmpteTimecode OfFrameCount(uint64_t frame, bool rate2997) {
  if (!rate2997) {
    return Make(static_cast<int>(frame / 90000 % 24), static_cast<int>(frame / 1500 % 60),
                static_cast<int>(frame / 25 % 60), static_cast<int>(frame % 25), false);
  }
  constexpr uint64_t kFramesPer10Minutes = 17982;
  constexpr uint64_t kFramesPerDroppingMinute = 1798;
  const uint64_t tens = frame / kFramesPer10Minutes;
  const uint64_t rest = frame % kFramesPer10Minutes;
  const uint64_t skipped = 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / kFramesPerDroppingMinute));
  const uint64_t n = frame + skipped;
  return Make(static_cast<int>(n / 108000 % 24), static_cast<int>(n / 1800 % 60), static_cast<int>(n / 30 % 60),
              static_cast<int>(n % 30), true);
}

// The text form "hh:mm:ss:ff", with ';' before the frames when bit 10 is set.
inline std::wstring ToText(const SmpteTimecode& tc) {
  TimecodeDecoded d;
  Decode(&tc, kFieldRate60, &d);
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], L"%02d:%02d:%02d%lc%02d", d.hours, d.minutes, d.seconds,
                static_cast<wint_t>(DropFrameBit(tc) ? L';' : L':'), d.frames);
  return text;
}

}  // namespace vlx::timecode
