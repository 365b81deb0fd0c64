// Test hooks of the error-log library: capture the lines in memory (they are
// still written to the file) and make writes fail on purpose.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

enum class QuassetLineKind { Write, EntryPoint, OwnerInfo, Open, Close };

struct QuassetLine {
  QuassetLineKind kind = QuassetLineKind::Write;
  LONG code = 0;  // write: code; entry point: the chain id or code; owner info: a
  SYSTEMTIME time{};
  int category = 0;
  int level = 0;
  std::wstring file;
  int line = 0;
  DWORD elapsed = 0;
  std::wstring text;  // write: text; entry point: entry name; owner info: "s1 | s2 | s3 | s4"
  LONG chainId = 0;   // write: chain id; entry point: as code; owner info: b
  bool narrow = false;    // written through an 8-bit function
  std::string formatted;  // the line as written to the file, without the newline
};

// Starts capturing (dropping anything captured before).
void QuassetCaptureBegin();
// Hands over what was captured since the last call and keeps capturing.
std::vector<QuassetLine> QuassetCaptureTake();
// Stops capturing and drops what was captured.
void QuassetCaptureEnd();

// The next `after` writes succeed, then `count` writes fail (return 0, write
// and capture nothing); count 0 ends the failing.
void QuassetFailWrites(int after, int count);

// Absolute path of the log file that writes go to now.
std::string QuassetLogPath();
