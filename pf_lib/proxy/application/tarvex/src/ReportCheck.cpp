#include "ReportCheck.h"

#include <cstdint>

namespace tarvex {

ReportProblem CheckReport(const FrameReport& r, const int bytesPerSample[2]) {
  if (r.slot >= kSlotCount) return ReportProblem::Slot;
  const int64_t width = Width(r), height = Height(r);
  if (width == 0 || height == 0 || width * height * 2 > static_cast<int64_t>(kVideoSlotBytes)) {
    return ReportProblem::PictureSize;
  }
  const int streams = TwoStreams(r) ? 2 : 1;
  for (int s = 0; s < streams; ++s) {
    const int field = BytesPerSampleField(r, s);
    if (field == 1) return ReportProblem::BytesPerSample;
    const int64_t b = field != 0 ? field : bytesPerSample[s];
    if (static_cast<int64_t>(SampleCount(r)) * b > static_cast<int64_t>(kAudioPacketBytes)) {
      return ReportProblem::AudioLength;
    }
  }
  return ReportProblem::None;
}

const wchar_t* ProblemText(ReportProblem problem) {
  switch (problem) {
    case ReportProblem::Slot: return L"slot index out of range";
    case ReportProblem::PictureSize: return L"picture does not fit its slot";
    case ReportProblem::BytesPerSample: return L"unusable bytes per audio sample";
    case ReportProblem::AudioLength: return L"audio does not fit its packet";
    case ReportProblem::None: break;
  }
  return L"none";
}

}  // namespace tarvex
