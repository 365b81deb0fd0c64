// The simulated player behind the stand-in's player view: one clip, a
// position, a mode and a loop switch, acting on the transport strip's
// commands as a player would. No windows here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace corvantis {

enum class Mode { Stopped, Playing, Paused, Reverse };

// What a framework update message is, by its code.
enum class UpdateKind { Transport, Cue, Scrub, Framework };
UpdateKind KindOf(std::uintptr_t code);
// The log line of an update: "transport 306 0", "scrub 360 42", "cue 354 56",
// "framework update 103 0".
std::string LogLine(std::uintptr_t code, std::intptr_t value);

// Commands of the strip's buttons (and the cue bar's end zones).
constexpr WORD kReverse = 337, kPlay = 306, kPause = 336, kStop = 300, kLoop = 301;
constexpr WORD kGoToStart = 315, kStepBack = 317, kStepForward = 318, kGoToEnd = 316, kLoad = 358;
constexpr WORD kCue = 354, kScrub = 360;

class CSimulatedPlayer {
 public:
  static constexpr int kClipMs = 60000;
  static constexpr int kStepMs = 1000;
  static constexpr int kFramesPerSecond = 25;

  void Load(const std::string& clip);
  void Unload();
  bool Loaded() const { return !clip_.empty(); }
  const std::string& Clip() const { return clip_; }

  // Acts on a command with its value (a percentage for cue and scrub).
  // Without a clip nothing changes.
  void Act(WORD code, std::intptr_t value);
  // Playback moves on by ms; the end stops or, looping, starts over.
  void Tick(int ms);

  Mode GetMode() const { return mode_; }
  bool Looping() const { return loop_; }
  int PositionMs() const { return position_; }
  float Fraction() const { return static_cast<float>(position_) / kClipMs; }
  // The looks of the five latched buttons (state ids 439-443 in order):
  // reverse, play, pause, stop, loop.
  std::array<bool, 5> Latched() const;
  // "Clip001  00:00:12:05  playing  loop"
  std::string Describe() const;

 private:
  std::string clip_;
  Mode mode_ = Mode::Stopped;
  bool loop_ = false;
  int position_ = 0;
};

}  // namespace corvantis
