// The encoder's timecode continuity test: does this frame's timecode follow
// the previous recorded frame's? The state lives as long as the filter, so the
// first frame of a recording is compared with the last frame of the one before.
#pragma once

#include "entrypoint/EntryPoint.h"
#include "vlx/SmpteTimecode.h"

namespace vexmora {

class CTimecodeContinuity {
 public:
  // 50 for 25 frames per second, 60 otherwise.
  void SetFieldRate(int fieldRate) { fieldRate_ = fieldRate; }
  int FieldRate() const { return fieldRate_; }

  // True when tc does not follow the previous timecode: the first timecode ever
  // seen, a change of the drop-frame bit, the first present timecode after an
  // absent one (all 0xFF, which itself never counts), or digits other than the
  // expected next ones. An invalid timecode is traced and its digits used. The
  // traces go through entry with "C%d S%d:" of channel and stream; frame is the
  // frame counter named in the Debug trace of a discontinuity.
  bool IsDiscontinued(const SmpteTimecode& tc, CVlxEntry& entry, int channel, int stream, DWORD frame, bool debug);

  const TimecodeDecoded& Previous() const { return previous_; }

 private:
  bool first_ = true;
  BYTE previousDropFrame_ = 0;
  bool missing_ = false;
  TimecodeDecoded previous_{};
  int fieldRate_ = vlx::timecode::kFieldRate60;
};

}  // namespace vexmora
