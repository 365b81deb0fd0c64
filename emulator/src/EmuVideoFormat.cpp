// The video format codes as the emulator names and times them.
#include "dravosk/EmuVideoFormat.h"

#include <cstring>
#include <string>
#include <vector>

#include "win/text.h"

namespace {

struct NarrowName {
  int code;
  std::string name;
};

// The names of the shared code table, as 8-bit text, in code order (first
// names, then the second names the parser also accepts).
const std::vector<NarrowName>& Names() {
  static const std::vector<NarrowName> names = [] {
    std::vector<NarrowName> out;
    for (const auto& e : vlx::video::VideoFormatTable()) out.push_back({e.code, vlx::text::ToUtf8(e.name)});
    for (const auto& e : vlx::video::VideoFormatTable()) {
      if (e.alias) out.push_back({e.code, vlx::text::ToUtf8(e.alias)});
    }
    return out;
  }();
  return names;
}

bool IsNamedCode(int code) { return (code >= 0 && code <= 32) || code == 240 || code == 241; }

}  // namespace

int VideoFormatFromName(const char* text, int fallback) {
  if (!text) return fallback;
  if (std::strcmp(text, "Unknown") == 0) return FormatUnknown;
  for (const auto& n : Names()) {
    if (n.name == text) return n.code;
  }
  return fallback;
}

const char* VideoFormatName(int code, int alternative) {
  if ((code == FormatUnknown || code == FormatInvalid) && alternative != FormatUnknown) code = alternative;
  if (code == FormatInvalid) return "Invalid Video Format";
  if (!IsNamedCode(code)) return "Unknown";
  for (const auto& n : Names()) {
    if (n.code == code) return n.name.c_str();
  }
  return "Unknown";
}

TimecodeFormatWord GetTimecodeFormat(int code, bool drop) {
  switch (code) {
    case 0: case 2: case 10: case 13: case 15: case 24: case 27: case 29: case 31: case 240:
      return drop ? 0x1E05 : 0x1E04;
    case 7: case 17: case 21:
      return drop ? 0x1E03 : 0x1E02;
    case 3: case 11: case 12: case 16: case 25:
      return 0x1E04;
    case 8: case 18: case 22:
      return 0x1E02;
    case 1: case 9: case 14: case 19: case 26: case 28: case 30: case 32: case 241:
      return 0x1904;
    case 6: case 20: case 23:
      return 0x1902;
    case 4:
      return 0x1803;
    case 5:
      return 0x1802;
    default:
      return 0;
  }
}

TimecodeFormatWord DropTimecodeFormat(int code) { return GetTimecodeFormat(code, true); }

TimecodeFormatWord BasicTimecodeFormat(int code) { return BasicVideoFormatCode(code) < 0 ? 0 : DropTimecodeFormat(code); }

int BasicVideoFormatCode(int code) { return code >= 0 && code <= 13 ? code : -1; }

int VideoFormatScanCode(int code) {
  const bool progressive = (code >= 2 && code <= 8) || (code >= 14 && code <= 23) || (code >= 27 && code <= 32);
  return progressive ? kScanProgressive : kScanInterlaced;
}

int BasicScanCode(int code) { return code >= 2 && code <= 8 ? kScanProgressive : kScanInterlaced; }

int VideoFormatRateHz(int code) {
  switch (code) {
    case 0: case 2: case 3: case 15: case 16: case 27: case 29: case 31:
      return 60;
    case 1: case 14: case 19: case 28: case 30: case 32:
      return 50;
    case 4: case 5:
      return 24;
    case 6: case 9: case 20: case 23: case 26:
      return 25;
    default:
      return code >= 0 && code <= 32 ? 30 : 0;
  }
}

int VideoFormatFamily(int code) {
  if (code < 0 || code > 255) return kNoFamily;
  // Only the broadcast codes at 29.97/59.94 or 25/50 belong to a family.
  switch (code) {
    case 0: case 1: case 2: case 6: case 7: case 9: case 10: case 14: case 15: case 17:
    case 19: case 20: case 21: case 23: case 24: case 26: case 240: case 241:
      return Is60HzFamily(static_cast<VideoFormat>(code)) ? kFamily59_94 : kFamily50;
    default:
      return kNoFamily;
  }
}
