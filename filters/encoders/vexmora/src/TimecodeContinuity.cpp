// Timecode continuity: each frame is compared with the previous recorded frame,
// also across recordings of one filter.
#include "TimecodeContinuity.h"

namespace vexmora {

bool CTimecodeContinuity::IsDiscontinued(const SmpteTimecode& tc, CVlxEntry& entry, int channel, int stream,
                                         DWORD frame, bool debug) {
  bool result = false;
  const BYTE dropFrame = vlx::timecode::DropFrameBit(tc) ? 1 : 0;
  if (first_) {
    first_ = false;
    previousDropFrame_ = dropFrame;
    result = true;
  } else if (dropFrame != previousDropFrame_) {
    previousDropFrame_ = dropFrame;
    result = true;
  }

  if (vlx::timecode::IsAbsent(tc)) {
    // No timecode: not a discontinuity by itself, but the next present one is.
    missing_ = true;
    return false;
  }
  if (missing_) {
    missing_ = false;
    result = true;
  }

  TimecodeDecoded decoded;
  if (!vlx::timecode::Decode(&tc, fieldRate_, &decoded)) {
    entry.Trace(L"C%d S%d: Translate timecode into TimecodeDecoded failed", channel, stream);
  }

  if (!result) {
    const TimecodeDecoded expected = vlx::timecode::NextExpected(previous_, fieldRate_, previousDropFrame_ != 0);
    const bool continuous = expected.hours == decoded.hours && expected.minutes == decoded.minutes &&
                            expected.seconds == decoded.seconds && expected.frames == decoded.frames;
    if (!continuous) {
      if (debug) {
        entry.Trace(
            L"C%d S%d: Frame %d has discontinued timecode. Pre: %d:%d:%d:%d, Expect: %d:%d:%d:%d, New: %d:%d:%d:%d",
            channel, stream, frame, previous_.hours, previous_.minutes, previous_.seconds, previous_.frames,
            expected.hours, expected.minutes, expected.seconds, expected.frames, decoded.hours, decoded.minutes,
            decoded.seconds, decoded.frames);
      }
      result = true;
    }
  }
  previous_ = decoded;
  return result;
}

}  // namespace vexmora
