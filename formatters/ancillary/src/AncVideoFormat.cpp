// The video format of an ancillary stream from the framework's rate, line and
// scan codes, and the fields one RIFF record covers.
#include "AncVideoFormat.h"

VideoFormat AncVideoFormatCode(int32_t rate, int32_t lines, int32_t scan) {
  struct Row {
    int32_t lines, scan, rate;  // rate 0: any
    int code;
  };
  static const Row kRows[] = {
      {1, 2, 0, 0},  {1, 1, 1, 16}, {1, 1, 2, 15}, {1, 1, 4, 18}, {1, 1, 5, 17}, {2, 2, 0, 1},
      {2, 1, 3, 19}, {2, 1, 6, 20}, {4, 1, 4, 8},  {4, 1, 5, 7},  {4, 1, 6, 6},  {4, 1, 7, 5},
      {4, 1, 8, 4},  {4, 2, 4, 11}, {4, 2, 5, 10}, {4, 2, 6, 9},  {6, 1, 1, 3},  {6, 1, 2, 2},
      {6, 1, 3, 14}, {6, 1, 4, 22}, {6, 1, 5, 21}, {6, 1, 6, 23},
  };
  const int32_t line = lines & ~0x10000;
  for (const Row& r : kRows) {
    if (r.lines == line && r.scan == scan && (r.rate == 0 || r.rate == rate)) return static_cast<VideoFormat>(r.code);
  }
  return FormatInvalid;
}

int AncFieldsPerRecord(VideoFormat code) { return code == 0 || code == 1 ? 14 : 10; }
