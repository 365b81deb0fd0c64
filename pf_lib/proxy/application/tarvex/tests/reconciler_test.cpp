// The audio account against tables of frame sequences: both frame-rate
// families, the 5-frame pattern, constant and zero counts, the threshold.
#include <gtest/gtest.h>

#include <vector>

#include "AudioReconciler.h"

namespace tarvex {
namespace {

using Action = AudioReconciler::Action;
using Message = AudioReconciler::Message;

struct Expect {
  Action action;
  int length;
  long long difference;
  Message message;
};

struct Case {
  const char* name;
  int windowFrames, defaultSamples, threshold;
  std::vector<int> pattern;  // samples per frame, repeated
  int bytes;
  bool hasAudio;
  int framesBefore;             // frames accounted before the checked ones
  std::vector<Expect> expected; // the frames after them
};

class Reconciler : public ::testing::TestWithParam<Case> {};

TEST_P(Reconciler, FollowsTheTable) {
  const Case& c = GetParam();
  AudioReconciler r(c.windowFrames, c.defaultSamples, c.threshold);
  size_t k = 0;
  auto next = [&] { return c.pattern[k++ % c.pattern.size()]; };
  for (int i = 0; i < c.framesBefore; ++i) {
    auto res = r.Account({next(), c.bytes, c.hasAudio});
    ASSERT_EQ(res.action, Action::Pass) << "frame " << i;
  }
  for (size_t i = 0; i < c.expected.size(); ++i) {
    auto res = r.Account({next(), c.bytes, c.hasAudio});
    EXPECT_EQ(res.action, c.expected[i].action) << "checked frame " << i;
    EXPECT_EQ(res.length, c.expected[i].length) << "checked frame " << i;
    EXPECT_EQ(res.difference, c.expected[i].difference) << "checked frame " << i;
    EXPECT_EQ(res.message, c.expected[i].message) << "checked frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reconciler,
    ::testing::Values(
        // 18000 x 1602 = 28,836,000: +7,200 at the window's last frame, which
        // is cut to one sample, as is the next; the third passes.
        Case{"Constant1602", 18000, 1602, 4800, {1602}, 2, true, 17999,
             {{Action::Drop, 2, 5599, Message::Normal},
              {Action::Drop, 2, 3998, Message::Normal},
              {Action::Pass, 3204, 3998, Message::None}}},
        // The 29.97 pattern adds up exactly: nothing happens over two windows.
        Case{"Pattern2997", 18000, 1602, 4800, {1602, 1601, 1602, 1601, 1602}, 2, true, 36000,
             {{Action::Pass, 3204, 0, Message::None}}},
        Case{"Constant1920At25", 15015, 1920, 4800, {1920}, 3, true, 30030,
             {{Action::Pass, 5760, 0, Message::None}}},
        // No count given: the default count of silence, which at 29.97 is too much.
        Case{"ZeroCounts2997", 18000, 1602, 4800, {0}, 2, true, 17999,
             {{Action::Drop, 2, 5599, Message::Normal}}},
        Case{"ZeroCounts25", 15015, 1920, 4800, {0}, 2, true, 15015, {{Action::Pass, 3840, 0, Message::None}}},
        // The threshold itself drops; one more lets it pass.
        Case{"AtThreshold", 18000, 1602, 7200, {1602}, 2, true, 17999, {{Action::Drop, 2, 5599, Message::Normal}}},
        Case{"AboveThreshold", 18000, 1602, 7201, {1602}, 2, true, 17999,
             {{Action::Pass, 3204, 7200, Message::None}}},
        // Too few: padded packets, twice as long; the first message of a long
        // run is the quiet kind, then silence until back within 3 x threshold.
        Case{"TooFewPads", 15015, 1920, 1000, {1919}, 2, true, 15014,
             {{Action::Pad, 7676, -13096, Message::Quiet},
              {Action::Pad, 7676, -11177, Message::None},
              {Action::Pad, 7676, -9258, Message::None}}},
        Case{"TooFewPadsPlain", 15015, 1920, 4800, {1919}, 2, true, 15014,
             {{Action::Pad, 7676, -13096, Message::Normal}}},
        // Without data nothing can be added, and a 24-bit packet of 1924
        // samples padded would not fit the scratch buffer.
        Case{"TooFewNoAudio", 15015, 1920, 4800, {1919}, 2, false, 15014,
             {{Action::CannotPad, 3838, -15015, Message::Quiet}}},
        // A long run of drops says so once, then nothing until back under 3 x threshold.
        Case{"DropQuietRun", 18000, 1602, 1000, {1602}, 2, true, 17999,
             {{Action::Drop, 2, 5599, Message::Quiet},
              {Action::Drop, 2, 3998, Message::None},
              {Action::Drop, 2, 2397, Message::Normal},
              {Action::Drop, 2, 796, Message::Normal},
              {Action::Pass, 3204, 796, Message::None}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReconcilerLimits, APacketTooLongForTheScratchIsNotPadded) {
  AudioReconciler r(2, 1920, 100);
  r.Account({1000, 3, true});
  auto end = r.Account({1000, 3, true});  // window of 2 frames far below nominal
  ASSERT_LT(end.difference, -100);
  auto big = r.Account({1924, 3, true});
  EXPECT_EQ(big.action, Action::CannotPad);
  EXPECT_EQ(big.length, 1924 * 3);
  auto fits = r.Account({1920, 3, true});
  EXPECT_EQ(fits.action, Action::Pad);
  EXPECT_EQ(fits.length, 1920 * 3 * 2);
}

TEST(ReconcilerLimits, ResetClearsTheDifferenceButNotTheWindow) {
  AudioReconciler r(3, 1602, 10);
  r.Account({1602, 2, true});
  r.Account({1602, 2, true});
  r.ResetDifference();
  auto end = r.Account({1602, 2, true});
  EXPECT_TRUE(end.windowEnded);
  EXPECT_EQ(end.windowTotal, 3 * 1602);
}

}  // namespace
}  // namespace tarvex
