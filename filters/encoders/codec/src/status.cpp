// The codec kit's status codes and their texts: 0 is success, every other code
// has a text.
#include "codec/status.h"

namespace vlx::codec {

const char* StatusText(CodecStatus s) {
  switch (s) {
    case CodecStatus::Ok: return "ok";
    case CodecStatus::InvalidArgument: return "invalid argument";
    case CodecStatus::NotInitialized: return "not initialised";
    case CodecStatus::OutputTooSmall: return "output buffer too small";
    case CodecStatus::NothingChanged: return "nothing changed";
    case CodecStatus::OutOfMemory: return "out of memory";
    case CodecStatus::LibraryError: return "codec library error";
    case CodecStatus::NoOutput: return "no output";
  }
  return "unknown status";
}

}  // namespace vlx::codec
