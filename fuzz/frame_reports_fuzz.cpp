// Frame reports as the channel host reads them from the media engine's link:
// whatever the engine sends, a message is read as one kind, and every report
// that gets past the checks makes the dispatch read only inside the DMA
// buffer (the picture inside its slot, each track's packet inside its own,
// padding inside the scratch buffer, silence inside the silence buffer).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioReconciler.h"
#include "ChannelGraph.h"
#include "ReportCheck.h"
#include "vlx/FrameRate.h"

using namespace tarvex;

namespace {

[[noreturn]] void Fail(const char* what, uint32_t frame) {
  std::fprintf(stderr, "frame reports: %s (frame index %u)\n", what, frame);
  std::abort();
}

void CheckRange(size_t offset, int64_t length, size_t limit, const char* what, uint32_t frame) {
  if (length < 0 || offset + static_cast<uint64_t>(length) > limit) Fail(what, frame);
}

}  // namespace

// Input: messages one after another, each a length byte (the bytes the read
// returned, 0 to 255) and that many bytes. The first byte picks the 60-Hz
// family, a window of a few frames and a small threshold, so that the account
// runs short at once and packets are padded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const vlx::FrameRate rate = vlx::FrameRate::OfFamily((data[0] & 1) != 0);
  const int window = 1 + ((data[0] >> 1) & 3);
  const int threshold = 1 + (data[0] >> 3);
  ++data;
  --size;
  const int defaultSamples = rate.MaxSamplesPerFrame();
  AudioReconciler reconciler[2] = {AudioReconciler(window, defaultSamples, threshold),
                                   AudioReconciler(window, defaultSamples, threshold)};
  int bytesPerSample[2] = {2, 2};
  while (size > 0) {
    const size_t length = std::min<size_t>(data[0], size - 1);
    const uint8_t* bytes = data + 1;
    data += 1 + length;
    size -= 1 + length;
    FrameReportMessage message{};
    FrameReport r{};
    const MessageKind kind = InterpretMessage(bytes, static_cast<int>(length), &message, &r);
    if ((kind != MessageKind::Short) != (length == sizeof message)) Fail("message length misread", 0);
    if (kind != MessageKind::Frame) continue;
    const ReportVerdict verdict = CheckReport(r, bytesPerSample);
    if (verdict.picture != ReportProblem::None) continue;
    TakeBytesPerSample(r, verdict, bytesPerSample);
    const int streams = TwoStreams(r) ? 2 : 1;
    for (int s = 0; s < streams; ++s) {
      const int64_t picture = static_cast<int64_t>(Width(r)) * Height(r) * 2;
      CheckRange(0, picture, kVideoSlotBytes, "picture larger than its slot", r.frameIndex);
      CheckRange(VideoOffset(s, static_cast<int>(r.slot)), picture, kDmaBufferBytes, "picture outside the buffer",
                 r.frameIndex);
      const bool dropped = verdict.audio[s] != ReportProblem::None;
      const int b = bytesPerSample[s];
      if (b < 2 || b > 3) Fail("unusable bytes per sample taken", r.frameIndex);
      const AudioReconciler::Result res =
          reconciler[s].Account({dropped ? 0 : SampleCount(r), b, !NoAudio(r, s) && !dropped});
      if (res.silent) {
        CheckRange(0, res.length, ChannelGraph::kSilenceBytes, "silence longer than the silence buffer", r.frameIndex);
        continue;
      }
      const bool padded = res.action == AudioReconciler::Action::Pad;
      CheckRange(0, res.length, padded ? AudioReconciler::kScratchBytes : kAudioPacketBytes,
                 "audio longer than what holds it", r.frameIndex);
      for (int t = 0; t < 2; ++t) {
        CheckRange(AudioOffset(s, t, static_cast<int>(r.slot)), padded ? res.length / 2 : res.length,
                   kDmaBufferBytes, "audio outside the buffer", r.frameIndex);
      }
    }
  }
  return 0;
}
