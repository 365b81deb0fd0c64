// What the reader of the frame-report link makes of one message, and the
// checks of a frame report's fields against the DMA buffer before anything is
// read from it: the slot and the picture against its slot (a failure refuses
// the whole report), and each stream's bytes per sample and audio length
// against its packet (a failure drops only that stream's audio, so that a bad
// audio field never costs a picture). Lengths are computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FrameReport.h"

namespace tarvex {

enum class MessageKind {
  Short,     // not a whole 72-byte message: the link is broken
  BadTag,    // another tag: logged and skipped
  Frame,     // command 5: *report holds the frame report
  StopAck,   // command 4: the engine's answer to the stop request
  Other,     // any other command: ignored
};
// The kind of a message of `length` bytes read from the link.
MessageKind InterpretMessage(const void* bytes, int length, FrameReportMessage* message, FrameReport* report);

enum class ReportProblem { None, Slot, PictureSize, BytesPerSample, AudioLength };

struct ReportVerdict {
  ReportProblem picture = ReportProblem::None;                         // refuses the whole report
  ReportProblem audio[2] = {ReportProblem::None, ReportProblem::None};  // drops that stream's audio
};

// bytesPerSample[s]: the last nonzero bytes per sample of each stream, used
// when a report leaves the field at 0. Only the streams the report carries
// are checked.
ReportVerdict CheckReport(const FrameReport& report, const int bytesPerSample[2]);
const wchar_t* ProblemText(ReportProblem problem);
// After a report that was not refused: each stream whose audio was good and
// whose field is 2 or 3 takes the report's bytes per sample as its last one.
void TakeBytesPerSample(const FrameReport& report, const ReportVerdict& verdict, int bytesPerSample[2]);

}  // namespace tarvex
