// The emulator's view of the video format codes: 8-bit names, timecode
// formats, display rates, scan types and frame-rate families.
#pragma once

#include "dravosk/Timecode.h"
#include "vlx/VideoFormat.h"

// Code of an 8-bit name ("Unknown" and "Unknown Video Format" give 254); any
// other text, and NULL, give fallback.
int VideoFormatFromName(const char* text, int fallback);
// 8-bit name of a code; for 254 and 255 the alternative is named when it is
// not 254. Unassigned codes are "Unknown", 255 is "Invalid Video Format".
const char* VideoFormatName(int code, int alternative);

// Timecode format of a code; drop is honoured only by the 29.97-based codes.
TimecodeFormatWord GetTimecodeFormat(int code, bool drop);
TimecodeFormatWord DropTimecodeFormat(int code);
// Timecode format of codes 0-13 (drop-frame wherever 29.97-based), else 0.
TimecodeFormatWord BasicTimecodeFormat(int code);
// The code for 0-13, else -1.
int BasicVideoFormatCode(int code);

constexpr int kScanProgressive = 1;
constexpr int kScanInterlaced = 2;
int VideoFormatScanCode(int code);
int BasicScanCode(int code);

// Display rate in whole hertz; 0 for codes above 32.
int VideoFormatRateHz(int code);

constexpr int kFamily59_94 = 0;
constexpr int kFamily50 = 1;
constexpr int kNoFamily = 255;
// 29.97/59.94 or 25/50 family of the broadcast codes; 255 for the computer
// (XGA, WXGA, WSXGA), integer-rate and 23.98 codes and anything else.
int VideoFormatFamily(int code);
