// Checks of a frame report against the DMA buffer: nothing is read from the
// buffer on a report's word until its fields are checked.
#include "ReportCheck.h"

#include <cstring>

namespace tarvex {

MessageKind InterpretMessage(const void* bytes, int length, FrameReportMessage* message, FrameReport* report) {
  if (bytes == nullptr || length != static_cast<int>(sizeof(FrameReportMessage))) return MessageKind::Short;
  std::memcpy(message, bytes, sizeof *message);
  if (message->tag != kFrameReportTag) return MessageKind::BadTag;
  if (message->command == kCmdFrame) {
    std::memcpy(report, message->payload, sizeof *report);
    return MessageKind::Frame;
  }
  return message->command == kCmdStop ? MessageKind::StopAck : MessageKind::Other;
}

ReportVerdict CheckReport(const FrameReport& r, const int bytesPerSample[2]) {
  ReportVerdict v;
  const int64_t width = Width(r), height = Height(r);
  if (r.slot >= kSlotCount) {
    v.picture = ReportProblem::Slot;
  } else if (width == 0 || height == 0 || width * height * 2 > static_cast<int64_t>(kVideoSlotBytes)) {
    v.picture = ReportProblem::PictureSize;
  }
  const int streams = TwoStreams(r) ? 2 : 1;
  for (int s = 0; s < streams; ++s) {
    const int field = BytesPerSampleField(r, s);
    const int64_t b = field != 0 ? field : bytesPerSample[s];
    if (field == 1 || b < 2 || b > 3) {
      v.audio[s] = ReportProblem::BytesPerSample;
    } else if (static_cast<int64_t>(SampleCount(r)) * b > static_cast<int64_t>(kAudioPacketBytes)) {
      v.audio[s] = ReportProblem::AudioLength;
    }
  }
  return v;
}

void TakeBytesPerSample(const FrameReport& report, const ReportVerdict& verdict, int bytesPerSample[2]) {
  for (int s = 0; s < 2; ++s) {
    const int field = BytesPerSampleField(report, s);
    // 1 is never a depth, also in a stream the report does not carry (and so was not checked).
    if (verdict.audio[s] == ReportProblem::None && (field == 2 || field == 3)) bytesPerSample[s] = field;
  }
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
