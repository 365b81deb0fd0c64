// The stand-in's simulated player: what each command does to the mode, the
// loop switch and the place, playback to the ends, and the log lines.
#include <gtest/gtest.h>

#include "Player.h"

namespace {

using corvantis::CSimulatedPlayer;
using corvantis::Mode;

// Each case starts from a fresh player with Clip001 loaded and cued to 50 (30000 ms, stopped, no
// loop), then gives one command and checks mode, loop and place.
TEST(CorvantisPlayer, CommandsAsAPlayerTakesThem) {
  struct Case {
    WORD code;
    std::intptr_t value;
    Mode mode;
    bool loop;
    int positionMs;
  } cases[] = {
      // From stopped at 30 s, not looping.
      {306, 0, Mode::Playing, false, 30000},  {337, 0, Mode::Reverse, false, 30000},
      {336, 0, Mode::Paused, false, 30000},   {300, 0, Mode::Stopped, false, 30000},
      {301, 0, Mode::Stopped, true, 30000},   {325, 0, Mode::Stopped, false, 30000},
      {315, 0, Mode::Stopped, false, 0},      {316, 0, Mode::Stopped, false, 60000},
      {317, 0, Mode::Stopped, false, 29000},  {318, 0, Mode::Stopped, false, 31000},
      {354, 25, Mode::Stopped, false, 15000}, {360, 100, Mode::Stopped, false, 60000},
      {360, 250, Mode::Stopped, false, 60000}, {354, -4, Mode::Stopped, false, 0},
      {103, 0, Mode::Stopped, false, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CSimulatedPlayer p;
    p.Load("Clip001");
    // Cue 50 of a 60000 ms clip is 30000 ms; cue 25 gives 15000, and cues below 0 or above 100 are
    // clamped to 0 and 60000.
    p.Act(354, 50);
    p.Act(c.code, c.value);
    EXPECT_EQ(p.GetMode(), c.mode);
    EXPECT_EQ(p.Looping(), c.loop);
    EXPECT_EQ(p.PositionMs(), c.positionMs);
  }
}

TEST(CorvantisPlayer, WithoutAClipNothingMoves) {
  CSimulatedPlayer p;
  // Without a loaded clip, play, loop, end and cue all leave it stopped at 0.
  for (WORD code : {306, 301, 316, 354}) p.Act(code, 50);
  p.Tick(1000);
  EXPECT_EQ(p.GetMode(), Mode::Stopped);
  EXPECT_FALSE(p.Looping());
  EXPECT_EQ(p.PositionMs(), 0);
  EXPECT_EQ(p.Describe(), "No clip");
}

TEST(CorvantisPlayer, PlaybackStopsAtTheEndsOrStartsOverWhenLooping) {
  CSimulatedPlayer p;
  p.Load("Clip001");
  p.Act(316, 0);
  // End (60000) and then one second back.
  p.Act(317, 0);  // 59 s
  p.Act(306, 0);
  // 600 ms of play from 59000 gives 59600; latch index 1 is play's.
  p.Tick(600);
  EXPECT_EQ(p.PositionMs(), 59600);
  EXPECT_EQ(p.Latched(), (std::array<bool, 5>{false, true, false, false, false}));
  // Another 600 ms would pass the end: it stops at 60000 and the stop latch (index 3) is down.
  p.Tick(600);
  EXPECT_EQ(p.PositionMs(), 60000);
  EXPECT_EQ(p.GetMode(), Mode::Stopped);
  EXPECT_EQ(p.Latched(), (std::array<bool, 5>{false, false, false, true, false}));

  p.Act(301, 0);
  p.Act(337, 0);
  // With loop on, 60200 ms backwards from 60000 passes the start by 200 and goes on from the end:
  // 59800.
  p.Tick(60200);  // past the start, backwards: round to the end
  EXPECT_EQ(p.PositionMs(), 59800);
  EXPECT_EQ(p.GetMode(), Mode::Reverse);
  EXPECT_EQ(p.Latched(), (std::array<bool, 5>{true, false, false, false, true}));
  EXPECT_EQ(p.Describe(), "Clip001  00:00:59:20  playing in reverse  loop");
  // Paused, a tick does not move the place.
  p.Act(336, 0);
  p.Tick(1000);
  EXPECT_EQ(p.PositionMs(), 59800);
}

TEST(CorvantisPlayer, LogLinesByKind) {
  // Cue (354) and scrub (360) have their own prefixes; 103 and unknown codes such as 999 log as
  // framework updates.
  EXPECT_EQ(corvantis::LogLine(306, 0), "transport 306 0");
  EXPECT_EQ(corvantis::LogLine(325, 0), "transport 325 0");
  EXPECT_EQ(corvantis::LogLine(358, 0), "transport 358 0");
  EXPECT_EQ(corvantis::LogLine(360, 42), "scrub 360 42");
  EXPECT_EQ(corvantis::LogLine(354, 56), "cue 354 56");
  EXPECT_EQ(corvantis::LogLine(103, 0), "framework update 103 0");
  EXPECT_EQ(corvantis::LogLine(999, -1), "framework update 999 -1");
}

}  // namespace
