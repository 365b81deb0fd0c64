// The lip-sync test signal of a generated channel: every two seconds one frame
// is a full white picture, and both audio tracks carry a beep that starts
// exactly at that frame's first audio sample. Between beeps the tracks hold a
// quiet tone of the same pitch, so the beep's onset stands out.
//
// Frames are counted from 0 at the channel's first frame (the frame count of
// its timecode from 00:00:00:00); audio samples from 0 at the same point, at
// 48000 Hz: 1602, 1601, 1602, 1601, 1602 samples per frame in turn at 29.97
// frames a second (8008 every five frames), 1920 at 25. The media-engine
// stand-in draws the signal into its channel; the media-framework stand-in
// records the same audio for the frames it records.
#pragma once

#include <cmath>
#include <cstdint>

namespace lipsync {

constexpr int kSampleRate = 48000;
constexpr int kBeepSamples = 4800;    // 100 ms
constexpr double kBeepLevel = 0.5;    // of full scale
constexpr double kQuietLevel = 0.01;  // the tone between beeps
// The flash picture: UYVY white (Y 235, U and V 128).
constexpr uint8_t kFlashLuma = 235;
constexpr uint8_t kFlashChroma = 128;

// Frames from one flash to the next: two seconds.
constexpr long FlashPeriod(bool rate2997) { return rate2997 ? 60 : 50; }

// The first flash comes one second in, then one every period.
constexpr bool IsFlashFrame(long frame, bool rate2997) {
  return frame >= 0 && frame % FlashPeriod(rate2997) == FlashPeriod(rate2997) / 2;
}

constexpr int SamplesInFrame(long frame, bool rate2997) {
  if (!rate2997) return 1920;
  constexpr int kPattern[5] = {1602, 1601, 1602, 1601, 1602};
  return kPattern[frame % 5];
}

constexpr int64_t FirstSampleOfFrame(long frame, bool rate2997) {
  if (!rate2997) return static_cast<int64_t>(frame) * 1920;
  constexpr int kBefore[5] = {0, 1602, 3203, 4805, 6406};
  return static_cast<int64_t>(frame / 5) * 8008 + kBefore[frame % 5];
}

constexpr double TrackHz(int track) { return track == 0 ? 1000.0 : 3000.0; }

// Track `track` at sample `sample`, in [-1, 1].
inline double Level(int64_t sample, int track, bool rate2997) {
  const long period = FlashPeriod(rate2997);
  const int64_t first = FirstSampleOfFrame(period / 2, rate2997);
  const int64_t periodSamples = FirstSampleOfFrame(period, rate2997);  // a whole number of 5-frame runs
  const double hz = TrackHz(track);
  if (sample >= first) {
    const int64_t intoBeep = (sample - first) % periodSamples;
    if (intoBeep < kBeepSamples) {
      return kBeepLevel * std::sin(2.0 * M_PI * hz * static_cast<double>(intoBeep) / kSampleRate);
    }
  }
  return kQuietLevel * std::sin(2.0 * M_PI * hz * static_cast<double>(sample) / kSampleRate);
}

// count samples of the track from `first` on, little-endian PCM of `bytes`
// (2 or 3) bytes a sample, into dst.
inline void WritePcm(uint8_t* dst, int64_t first, int count, int track, int bytes, bool rate2997) {
  const double full = bytes == 2 ? 32767.0 : 8388607.0;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<int32_t>(std::lround(Level(first + i, track, rate2997) * full));
    for (int b = 0; b < bytes; ++b) dst[i * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

}  // namespace lipsync
