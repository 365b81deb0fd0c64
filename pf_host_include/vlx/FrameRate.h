// The frame rate of a channel: the server runs in one of two families, 29.97
// frames a second (30000/1001, the 59.94-Hz family) or 25 (the 50-Hz family),
// with its sound at 48 kHz. Everything that follows from the rate (the fields
// a timecode counts, the samples of each frame, the frames of a span of sound)
// is derived here; the names and codes that carry the rate between programs
// are converted to and from this value where they arrive or leave.
#pragma once

#include <cstdint>

#include "vlx/FrameworkRecords.h"

namespace vlx {

class FrameRate {
 public:
  static constexpr int kAudioSampleRate = 48000;

  static constexpr FrameRate Ntsc() { return FrameRate(30000, 1001); }
  static constexpr FrameRate Pal() { return FrameRate(25, 1); }
  // The family of a video reference standard (Is60HzFamily of VideoFormat.h).
  static constexpr FrameRate OfFamily(bool is60Hz) { return is60Hz ? Ntsc() : Pal(); }
  // The media framework's rate code: {3, 6} are 25 Hz, every other code 29.97.
  static constexpr FrameRate OfFrameworkCode(int32_t code) { return fw::Is25HzRateCode(code) ? Pal() : Ntsc(); }
  // The filters' configuration calls carry the rate as 29.97 or 25.0; anything but 25.0 counts as 29.97.
  static constexpr FrameRate OfNominal(double framesPerSecond) { return framesPerSecond == 25.0 ? Pal() : Ntsc(); }

  constexpr int Numerator() const { return m_num; }
  constexpr int Denominator() const { return m_den; }
  constexpr bool IsNtsc() const { return m_den != 1; }
  // 29.97 or 25.0, as the configuration calls carry it.
  constexpr double Nominal() const { return IsNtsc() ? 29.97 : 25.0; }
  // Frames a second of timecode counts: 30 or 25.
  constexpr int TimecodeFrames() const { return (m_num + m_den - 1) / m_den; }
  // Fields a second of timecode counts: 60 or 50 (SmpteTimecode.h).
  constexpr int FieldRate() const { return 2 * TimecodeFrames(); }

  // The sound of frame n of a run that starts at frame 0 begins at sample
  // n x 48000 / rate, rounded to the nearest: 1920 samples every frame at 25;
  // at 29.97, 8008 samples in every five frames, 1602, 1601, 1602, 1601, 1602.
  constexpr int64_t FirstSampleOfFrame(int64_t frame) const {
    return (2 * frame * kAudioSampleRate * m_den + m_num) / (2 * m_num);
  }
  constexpr int SamplesInFrame(int64_t frame) const {
    return static_cast<int>(FirstSampleOfFrame(frame + 1) - FirstSampleOfFrame(frame));
  }
  // The most samples a frame carries: 1602 or 1920.
  constexpr int MaxSamplesPerFrame() const { return (kAudioSampleRate * m_den + m_num - 1) / m_num; }
  // The whole frames in a span of samples.
  constexpr int64_t FramesIn(int64_t samples) const { return samples * m_num / (int64_t{kAudioSampleRate} * m_den); }

  friend constexpr bool operator==(FrameRate, FrameRate) = default;

 private:
  constexpr FrameRate(int num, int den) : m_num(num), m_den(den) {}
  int m_num;
  int m_den;
};

}  // namespace vlx
