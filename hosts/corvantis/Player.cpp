// The simulated player: which transport command is which kind of update, the
// line each one logs, and the clip position and mode a command leaves.
#include "Player.h"

#include <algorithm>
#include <cstdio>

namespace corvantis {

UpdateKind KindOf(std::uintptr_t code) {
  switch (code) {
    case kReverse: case kPlay: case kPause: case kStop: case kLoop:
    case 325: case 319:  // the second commands of play and stop
    case kGoToStart: case kStepBack: case kStepForward: case kGoToEnd: case kLoad:
      return UpdateKind::Transport;
    case kCue:
      return UpdateKind::Cue;
    case kScrub:
      return UpdateKind::Scrub;
    default:
      return UpdateKind::Framework;
  }
}

std::string LogLine(std::uintptr_t code, std::intptr_t value) {
  const char* prefix = "framework update";
  switch (KindOf(code)) {
    case UpdateKind::Transport: prefix = "transport"; break;
    case UpdateKind::Cue: prefix = "cue"; break;
    case UpdateKind::Scrub: prefix = "scrub"; break;
    case UpdateKind::Framework: break;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%s %lu %ld", prefix, static_cast<unsigned long>(code), static_cast<long>(value));
  return line;
}

void CSimulatedPlayer::Load(const std::string& clip) {
  clip_ = clip;
  mode_ = Mode::Stopped;
  position_ = 0;
}

void CSimulatedPlayer::Unload() {
  clip_.clear();
  mode_ = Mode::Stopped;
  position_ = 0;
}

void CSimulatedPlayer::Act(WORD code, std::intptr_t value) {
  if (!Loaded()) return;
  const auto at = [](std::intptr_t percent) { return static_cast<int>(std::clamp<std::intptr_t>(percent, 0, 100) * kClipMs / 100); };
  switch (code) {
    case kReverse: mode_ = Mode::Reverse; break;
    case kPlay: mode_ = Mode::Playing; break;
    case kPause: mode_ = Mode::Paused; break;
    case kStop: mode_ = Mode::Stopped; break;
    case kLoop: loop_ = !loop_; break;
    case kGoToStart: position_ = 0; break;
    case kGoToEnd: position_ = kClipMs; break;
    case kStepBack: position_ = std::max(0, position_ - kStepMs); break;
    case kStepForward: position_ = std::min(kClipMs, position_ + kStepMs); break;
    case kCue:
    case kScrub: position_ = at(value); break;
    default: break;
  }
}

void CSimulatedPlayer::Tick(int ms) {
  if (!Loaded() || (mode_ != Mode::Playing && mode_ != Mode::Reverse)) return;
  position_ += mode_ == Mode::Playing ? ms : -ms;
  if (position_ >= 0 && position_ <= kClipMs) return;
  if (loop_) {
    position_ = (position_ % kClipMs + kClipMs) % kClipMs;
  } else {
    position_ = std::clamp(position_, 0, kClipMs);
    mode_ = Mode::Stopped;
  }
}

std::array<bool, 5> CSimulatedPlayer::Latched() const {
  return {mode_ == Mode::Reverse, mode_ == Mode::Playing, mode_ == Mode::Paused, mode_ == Mode::Stopped, loop_};
}

std::string CSimulatedPlayer::Describe() const {
  if (!Loaded()) return "No clip";
  static const char* const modes[] = {"stopped", "playing", "paused", "playing in reverse"};
  const int frames = position_ * kFramesPerSecond / 1000;
  char text[160];
  std::snprintf(text, sizeof text, "%s  %02d:%02d:%02d:%02d  %s%s", clip_.c_str(), frames / (3600 * kFramesPerSecond),
                frames / (60 * kFramesPerSecond) % 60, frames / kFramesPerSecond % 60, frames % kFramesPerSecond,
                modes[static_cast<int>(mode_)], loop_ ? "  loop" : "");
  return text;
}

}  // namespace corvantis
