// Result codes of the codec kit. Every call returns one; 0 means success, so a
// caller can log it as a plain number ("status = %d").
#pragma once

namespace vlx::codec {

enum class CodecStatus : int {
  Ok = 0,
  InvalidArgument = 1,  // a size, count, rate, pointer or index the call does not accept
  NotInitialized = 2,   // the object has not been initialised (or was closed)
  OutputTooSmall = 3,   // the result does not fit the caller's buffer; nothing was written
  NothingChanged = 4,   // a parameter change that changes nothing
  OutOfMemory = 5,
  LibraryError = 6,     // the codec library refused the settings or failed
  NoOutput = 7,         // the encoder produced nothing for this input
};

constexpr int StatusCode(CodecStatus s) { return static_cast<int>(s); }
const char* StatusText(CodecStatus s);

}  // namespace vlx::codec
