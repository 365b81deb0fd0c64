// Checks a frame report's fields against the DMA buffer before anything is
// read from it: the slot, the picture against its slot, the bytes per sample
// and the audio length against its packet (in 64-bit arithmetic).
#pragma once

#include "FrameReport.h"

namespace tarvex {

enum class ReportProblem { None, Slot, PictureSize, BytesPerSample, AudioLength };

// bytesPerSample[s]: the last nonzero bytes per sample of each stream, used
// when a report leaves the field at 0.
ReportProblem CheckReport(const FrameReport& report, const int bytesPerSample[2]);
const wchar_t* ProblemText(ReportProblem problem);

}  // namespace tarvex
