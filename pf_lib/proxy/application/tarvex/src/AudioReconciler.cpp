// The audio account of a stream: whole packets are dropped or padded so that a
// ten-minute window holds exactly its nominal number of samples.
#include "AudioReconciler.h"

namespace tarvex {

AudioReconciler::Message AudioReconciler::Say(bool plain) {
  if (plain) {
    m_suppressed = false;
    return Message::Normal;
  }
  if (m_suppressed) return Message::None;
  m_suppressed = true;
  return Message::Quiet;
}

AudioReconciler::Result AudioReconciler::Account(const Frame& f) {
  Result r;
  const int b = f.bytesPerSample;
  r.silent = !f.hasAudio || f.samples == 0;
  r.length = (f.samples == 0 ? m_defaultSamples : f.samples) * b;
  r.samples = r.length / b;

  ++m_frames;
  m_sum += r.samples;
  if (m_frames == m_windowFrames) {
    r.windowEnded = true;
    r.windowTotal = m_sum;
    m_difference += m_sum - kWindowSamples;
    m_frames = 0;
    m_sum = 0;
  }

  const int64_t t = m_threshold;
  if (m_difference >= t) {
    r.action = Action::Drop;
    m_difference = m_difference - r.samples + 1;
    r.length = b;
    r.message = Say(m_difference < 3 * t);
  } else if (m_difference <= -t) {
    if (!r.silent && 2 * r.length <= kScratchBytes) {
      r.action = Action::Pad;
      r.length *= 2;
      m_difference += r.samples;
    } else {
      r.action = Action::CannotPad;
    }
    r.message = Say(m_difference > -3 * t);
  }
  r.difference = m_difference;
  return r;
}

}  // namespace tarvex
