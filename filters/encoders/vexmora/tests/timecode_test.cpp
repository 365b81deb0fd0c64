// The SMPTE timecode word: decoding, validity, text form, the expected next
// timecode, and the encoder's continuity test over sequences of frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TimecodeContinuity.h"
#include "quasset/QuassetCapture.h"
#include "vlx/SmpteTimecode.h"

using namespace vlx::timecode;

namespace {

SmpteTimecode Bytes(std::initializer_list<int> b) {
  SmpteTimecode tc{};
  int i = 0;
  for (int v : b) tc.bytes[i++] = static_cast<BYTE>(v);
  return tc;
}

const SmpteTimecode kAbsent = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

TEST(SmpteTimecode, DecodesDigitsIgnoringUserBitsAndFlags) {
  struct Case {
    SmpteTimecode tc;
    int fieldRate;
    int h, m, s, f;
    bool drop, valid;
  } cases[] = {
      // 12:34:56;29 with every user bit and the colour-frame and binary group flags set.
      {Bytes({0xF9, 0xFE, 0xF6, 0xFD, 0xF4, 0xFB, 0xF2, 0xF9}), 60, 12, 34, 56, 29, true, true},
      // The same word at field rate 50: the drop-frame flag is not read there.
      {Bytes({0xF9, 0xFE, 0xF6, 0xFD, 0xF4, 0xFB, 0xF2, 0xF9}), 50, 12, 34, 56, 29, false, true},
      {Make(23, 59, 59, 24, false), 50, 23, 59, 59, 24, false, true},
      {Make(0, 0, 0, 0, false), 60, 0, 0, 0, 0, false, true},
      // Units above 9 and tens above 5 are invalid; the digits are still given.
      {Bytes({0x0A, 0, 0, 0, 0, 0, 0, 0}), 60, 0, 0, 0, 10, false, false},
      {Bytes({0, 0, 0x0C, 0, 0, 0, 0, 0}), 60, 0, 0, 12, 0, false, false},
      {Bytes({0, 0, 0, 0x06, 0, 0, 0, 0}), 60, 0, 0, 60, 0, false, false},
      {Bytes({0, 0, 0, 0, 0, 0x06, 0, 0}), 60, 0, 60, 0, 0, false, false},
      {Bytes({0, 0, 0, 0, 0, 0, 0x0F, 0}), 60, 15, 0, 0, 0, false, false},
      // The two-bit tens of hours and frames always pass (39 hours, 30-something frames).
      {Bytes({0x09, 0x03, 0, 0, 0, 0, 0x09, 0x03}), 60, 39, 0, 0, 39, false, true},
  };
  for (const Case& c : cases) {
    TimecodeDecoded d;
    EXPECT_EQ(Decode(&c.tc, c.fieldRate, &d), c.valid) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
    EXPECT_EQ(d.hours, c.h);
    EXPECT_EQ(d.minutes, c.m);
    EXPECT_EQ(d.seconds, c.s);
    EXPECT_EQ(d.frames, c.f);
    EXPECT_EQ(d.dropFrame != 0, c.drop);
  }
  TimecodeDecoded d;
  EXPECT_FALSE(Decode(nullptr, 60, &d));
}

TEST(SmpteTimecode, AbsentAndTextForm) {
  EXPECT_TRUE(IsAbsent(kAbsent));
  SmpteTimecode almost = kAbsent;
  almost.bytes[7] = 0xFE;
  EXPECT_FALSE(IsAbsent(almost));
  EXPECT_EQ(ToText(Make(1, 2, 3, 4, false)), L"01:02:03:04");
  EXPECT_EQ(ToText(Make(23, 59, 59, 29, true)), L"23:59:59;29");
}

TEST(SmpteTimecode, NextExpected) {
  struct Case {
    TimecodeDecoded previous;
    int fieldRate;
    bool drop;
    TimecodeDecoded next;
  } cases[] = {
      {{0, 0, 59, 29, 1}, 60, true, {0, 1, 0, 2, 1}},    // drop frame at the minute
      {{0, 9, 59, 29, 1}, 60, true, {0, 10, 0, 0, 1}},   // not at the tenth minute
      {{23, 59, 59, 29, 1}, 60, true, {0, 0, 0, 0, 1}},  // day boundary
      {{0, 0, 59, 29, 0}, 60, false, {0, 1, 0, 0, 0}},   // non-drop
      {{10, 20, 30, 24, 0}, 50, false, {10, 20, 31, 0, 0}}, {{10, 20, 30, 23, 0}, 50, false, {10, 20, 30, 24, 0}},
      {{10, 59, 59, 24, 0}, 50, false, {11, 0, 0, 0, 0}},   {{1, 2, 3, 28, 0}, 60, false, {1, 2, 3, 29, 0}},
  };
  for (const Case& c : cases) {
    const TimecodeDecoded n = NextExpected(c.previous, c.fieldRate, c.drop);
    EXPECT_EQ(n.hours, c.next.hours) << c.previous.hours << ":" << c.previous.minutes << ":" << c.previous.seconds;
    EXPECT_EQ(n.minutes, c.next.minutes);
    EXPECT_EQ(n.seconds, c.next.seconds);
    EXPECT_EQ(n.frames, c.next.frames);
  }
}

// The continuity test over sequences of frames, each with the expected answer.
class Continuity : public ::testing::Test {
 protected:
  void SetUp() override { QuassetCaptureBegin(); }
  void TearDown() override { QuassetCaptureEnd(); }

  struct Step {
    SmpteTimecode tc;
    bool discontinued;
  };
  void Run(int fieldRate, const std::vector<Step>& steps, bool debug = true) {
    continuity_.SetFieldRate(fieldRate);
    DWORD frame = 1;
    for (const Step& s : steps) {
      CVlxEntry entry(L"Continuity::Run");
      EXPECT_EQ(continuity_.IsDiscontinued(s.tc, entry, 1, 0, frame, debug), s.discontinued)
          << "step " << frame << " "
          << (IsAbsent(s.tc) ? std::string("absent") : std::string(ToText(s.tc).begin(), ToText(s.tc).end()));
      ++frame;
    }
  }
  std::vector<std::wstring> Texts() {
    std::vector<std::wstring> t;
    for (const auto& l : QuassetCaptureTake()) {
      if (l.kind == QuassetLineKind::Write) t.push_back(l.text);
    }
    return t;
  }
  vexmora::CTimecodeContinuity continuity_;
};

TEST_F(Continuity, DropFrameAtMinuteTenMinuteAndDayBoundaries) {
  Run(60, {
              {Make(0, 0, 59, 28, true), true},  // the first timecode ever seen
              {Make(0, 0, 59, 29, true), false},
              {Make(0, 1, 0, 2, true), false},  // 00:01:00;00 and ;01 do not exist
              {Make(0, 1, 0, 3, true), false},
              {Make(0, 9, 59, 29, true), true},  // a jump
              {Make(0, 10, 0, 0, true), false},  // the tenth minute keeps frames 0 and 1
              {Make(23, 59, 59, 29, true), true},
              {Make(0, 0, 0, 0, true), false},  // the day wraps
              {Make(0, 0, 0, 1, false), true},  // the drop-frame bit changed
              {Make(0, 0, 0, 2, false), false},
          });
}

TEST_F(Continuity, DropFrameMinuteWithoutTheSkipIsADiscontinuity) {
  Run(60, {{Make(0, 0, 59, 29, true), true}, {Make(0, 1, 0, 0, true), true}, {Make(0, 1, 0, 1, true), false}});
}

TEST_F(Continuity, TwentyFiveFramesPerSecond) {
  Run(50, {
              {Make(10, 20, 30, 23, false), true},
              {Make(10, 20, 30, 24, false), false},
              {Make(10, 20, 31, 0, false), false},
              {Make(10, 20, 31, 2, false), true},  // 10:20:31:01 skipped
              {Make(10, 20, 31, 3, false), false},
              {Make(10, 20, 31, 3, false), true},  // repeated
          });
  // The Debug trace names the frame, the previous, expected and new digits.
  bool found = false;
  for (const auto& t : Texts()) {
    if (t == L"C1 S0: Frame 4 has discontinued timecode. Pre: 10:20:31:0, Expect: 10:20:31:1, New: 10:20:31:2") {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(Continuity, AbsentTimecodeNeverCountsButTheNextPresentOneDoes) {
  Run(60, {
              {kAbsent, false},  // absent, even as the very first
              {Make(1, 0, 0, 0, false), true},
              {Make(1, 0, 0, 1, false), false},
              {kAbsent, false},
              {kAbsent, false},
              {Make(1, 0, 0, 2, false), true},  // follows the last present one, still counts
              {Make(1, 0, 0, 3, false), false},
          });
  // An absent timecode leaves the previous one as it was.
  EXPECT_EQ(continuity_.Previous().frames, 3);
}

TEST_F(Continuity, InvalidTimecodeIsTracedAndItsDigitsUsed) {
  const SmpteTimecode invalid = Bytes({0x0A, 0, 0, 0, 0, 0, 0x01, 0});  // 01:00:00:10 with frame units 10
  Run(60, {{Make(1, 0, 0, 9, false), true}, {invalid, false}, {Make(1, 0, 0, 11, false), false}});
  int traced = 0;
  for (const auto& t : Texts()) {
    if (t == L"C1 S0: Translate timecode into TimecodeDecoded failed") ++traced;
  }
  EXPECT_EQ(traced, 1);
}

TEST_F(Continuity, WithoutDebugNoDiscontinuityTrace) {
  Run(50, {{Make(0, 0, 0, 0, false), true}, {Make(0, 0, 0, 5, false), true}}, /*debug=*/false);
  EXPECT_TRUE(Texts().empty());
}

}  // namespace
