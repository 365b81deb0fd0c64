// Video reference standards of the server: an unsigned 8-bit code and its text
// name, and the frame-rate family each code belongs to.
#pragma once

#include <cstdint>
#include <span>

enum VideoFormat : uint8_t {
  Format525_29_97Hz_2To1 = 0,  // also accepted by name: "Format525_60Hz_2To1"
  Format625_25Hz_2To1 = 1,     // also accepted by name: "Format625_50Hz_2To1"
  Format720_59_94Hz_1To1 = 2,
  Format720_60Hz_1To1 = 3,
  Format1080_23_98Hz_1To1 = 4,
  Format1080_24Hz_1To1 = 5,
  Format1080_25Hz_1To1 = 6,
  Format1080_29_97Hz_1To1 = 7,
  Format1080_30Hz_1To1 = 8,
  Format1080_25Hz_2To1 = 9,
  Format1080_29_97Hz_2To1 = 10,
  Format1080_30Hz_2To1 = 11,
  Format1035_30Hz_2To1 = 12,
  Format1035_29_97Hz_2To1 = 13,
  Format720_50Hz_1To1 = 14,
  Format525_59_94Hz_1To1 = 15,
  Format525_60Hz_1To1 = 16,
  Format525_29_97Hz_1To1 = 17,
  Format525_30Hz_1To1 = 18,
  Format625_50Hz_1To1 = 19,
  Format625_25Hz_1To1 = 20,
  Format720_29_97Hz_1To1 = 21,
  Format720_30Hz_1To1 = 22,
  Format720_25Hz_1To1 = 23,
  Format1440x1080_29_97Hz_2To1 = 24,
  Format1440x1080_30Hz_2To1 = 25,
  Format1440x1080_25Hz_2To1 = 26,
  FormatXga_59_94Hz_1To1 = 27,
  FormatXga_50Hz_1To1 = 28,
  FormatWxga_59_94Hz_1To1 = 29,
  FormatWxga_50Hz_1To1 = 30,
  FormatWsxga_59_94Hz_1To1 = 31,
  FormatWsxga_50Hz_1To1 = 32,
  FormatMixed_29_97HzRef = 240,
  FormatMixed_25HzRef = 241,
  FormatUnknown = 254,  // "Unknown Video Format"
  FormatInvalid = 255,  // any text that names no format
};

namespace vlx::video {

// One named code: its name, the second name the parser also accepts (or
// nullptr), and whether it belongs to the 29.97/59.94-Hz family.
struct VideoFormatEntry {
  VideoFormat code;
  const wchar_t* name;
  const wchar_t* alias;
  bool is60HzFamily;
};

// Every named code (0 to 32, 240, 241, 254) in code order.
std::span<const VideoFormatEntry> VideoFormatTable();

}  // namespace vlx::video

// The code whose name (or accepted second name) equals name exactly, letter
// case and blanks included; "Unknown Video Format" gives 254; any other text,
// the empty text and NULL give 255.
VideoFormat VideoFormatFromName(const wchar_t* name);

// The name of a named code (the first name for codes 0 and 1); nullptr for
// 255 and unassigned codes.
const wchar_t* VideoFormatName(VideoFormat code);

// False exactly for the 25/50-Hz family {1, 6, 9, 14, 19, 20, 23, 26, 28, 30,
// 32, 241}; true for every other value, unassigned codes, 254 and 255 included.
bool Is60HzFamily(VideoFormat code);
