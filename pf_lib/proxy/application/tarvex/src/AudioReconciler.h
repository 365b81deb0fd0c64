// The running account of one stream's audio samples against the exact nominal
// total of a ten-minute window (28,828,800 samples: 18000 frames at 29.97 or
// 15015 at 25). When the account is off by the threshold or more, whole
// packets are dropped (one sample sent in place of the frame's) or padded
// (the packet sent twice as long, silence first) until it is back within it.
#pragma once

#include <cstdint>

namespace tarvex {

class AudioReconciler {
 public:
  static constexpr int64_t kWindowSamples = 28828800;
  static constexpr int kScratchBytes = 11520;  // room for a padded packet of both halves

  AudioReconciler(int windowFrames, int defaultSamples, int threshold)
      : m_windowFrames(windowFrames), m_defaultSamples(defaultSamples), m_threshold(threshold) {}

  struct Frame {
    int samples;         // per track, 0 = not given
    int bytesPerSample;  // 2 or 3
    bool hasAudio;       // the report did not say "no audio"
  };
  enum class Action { Pass, Drop, Pad, CannotPad };
  // Normal: the plain message; Quiet: the first message of a long run, after
  // which the same kind stays silent until the difference is back under 3 x threshold.
  enum class Message { None, Normal, Quiet };
  struct Result {
    Action action = Action::Pass;
    bool silent = false;  // send silence (no data) of `length` bytes
    int length = 0;       // bytes per track to send
    int samples = 0;      // samples of this frame (v)
    bool windowEnded = false;
    int64_t windowTotal = 0;  // samples of the window that just ended
    int64_t difference = 0;   // the account after this frame
    Message message = Message::None;
  };

  Result Account(const Frame& frame);
  // The encoders start again: the account restarts at zero.
  void ResetDifference() { m_difference = 0; }
  int64_t Difference() const { return m_difference; }
  int Threshold() const { return m_threshold; }

 private:
  Message Say(bool plain);

  int m_windowFrames;
  int m_defaultSamples;
  int m_threshold;
  int m_frames = 0;
  int64_t m_sum = 0;
  int64_t m_difference = 0;
  bool m_suppressed = false;
};

}  // namespace tarvex
