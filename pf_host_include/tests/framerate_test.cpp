// The channel's frame rate from each form it arrives in, and what follows from it.
#include <gtest/gtest.h>

#include <string>

#include "vlx/FrameRate.h"
#include "vlx/VideoFormat.h"

namespace {

using vlx::FrameRate;

// Each row is one input form: form labels the trace, rate is what the FrameRate factory made of
// it, and ntsc names the family it must land in (true means FrameRate::Ntsc(), false
// FrameRate::Pal()).
struct Arrival {
  const char* form;
  FrameRate rate;
  bool ntsc;
};

// Pal is expected only for the 625 and 720 50 Hz references, codes kRate50 and kRate25, and
// nominal 25.0. Nominal 50.0 and 24.999, codes 0 and 9 and an unmatched reference name all expect
// Ntsc, so here only an exact PAL form gives Pal.
const Arrival kArrivals[] = {
    {"reference Format525_29_97Hz_2To1", FrameRate::OfFamily(Is60HzFamily(VideoFormatFromName(L"Format525_29_97Hz_2To1"))), true},
    {"reference Format625_25Hz_2To1", FrameRate::OfFamily(Is60HzFamily(VideoFormatFromName(L"Format625_25Hz_2To1"))), false},
    {"reference Format720_50Hz_1To1", FrameRate::OfFamily(Is60HzFamily(VideoFormatFromName(L"Format720_50Hz_1To1"))), false},
    {"reference Format1080_24Hz_1To1", FrameRate::OfFamily(Is60HzFamily(VideoFormatFromName(L"Format1080_24Hz_1To1"))), true},
    {"reference naming nothing", FrameRate::OfFamily(Is60HzFamily(VideoFormatFromName(L"625"))), true},
    {"framework code 1", FrameRate::OfFrameworkCode(vlx::fw::kRate60), true},
    {"framework code 2", FrameRate::OfFrameworkCode(vlx::fw::kRate59_94), true},
    {"framework code 3", FrameRate::OfFrameworkCode(vlx::fw::kRate50), false},
    {"framework code 5", FrameRate::OfFrameworkCode(vlx::fw::kRate29_97), true},
    {"framework code 6", FrameRate::OfFrameworkCode(vlx::fw::kRate25), false},
    {"framework code 0", FrameRate::OfFrameworkCode(0), true},
    {"framework code 9", FrameRate::OfFrameworkCode(9), true},
    {"nominal 29.97", FrameRate::OfNominal(29.97), true},
    {"nominal 25.0", FrameRate::OfNominal(25.0), false},
    {"nominal 50.0", FrameRate::OfNominal(50.0), true},
    {"nominal 24.999", FrameRate::OfNominal(24.999), true},
};

// Both checks are needed: IsNtsc alone would pass a rate of the right family but the wrong value,
// while the equality ties each arrival to one of the two canonical rates.
TEST(FrameRate, EachFormItArrivesInGivesItsFamily) {
  for (const Arrival& a : kArrivals) {
    SCOPED_TRACE(a.form);
    EXPECT_EQ(a.rate.IsNtsc(), a.ntsc);
    EXPECT_EQ(a.rate, a.ntsc ? FrameRate::Ntsc() : FrameRate::Pal());
  }
}

struct Derived {
  FrameRate rate;
  int num, den;
  double nominal;
  int timecodeFrames, fieldRate, maxSamples;
  int64_t framesInWindow;  // 28,828,800 samples: the audio account's window
};

// Worked check of the window column: Pal gives 25 × 1920 = 48000 samples a second and 15015 × 1920
// = 28,828,800. Ntsc runs 30000/1001 frames a second, and 18000 frames are 3600 five-frame
// cadences of 8008 samples, again 28,828,800.
const Derived kDerived[] = {
    {FrameRate::Ntsc(), 30000, 1001, 29.97, 30, 60, 1602, 18000},
    {FrameRate::Pal(), 25, 1, 25.0, 25, 50, 1920, 15015},
};

TEST(FrameRate, WhatFollowsFromEachRate) {
  for (const Derived& d : kDerived) {
    SCOPED_TRACE(d.num);
    EXPECT_EQ(d.rate.Numerator(), d.num);
    EXPECT_EQ(d.rate.Denominator(), d.den);
    EXPECT_EQ(d.rate.Nominal(), d.nominal);
    EXPECT_EQ(FrameRate::OfNominal(d.rate.Nominal()), d.rate);
    EXPECT_EQ(d.rate.TimecodeFrames(), d.timecodeFrames);
    EXPECT_EQ(d.rate.FieldRate(), d.fieldRate);
    EXPECT_EQ(d.rate.MaxSamplesPerFrame(), d.maxSamples);
    EXPECT_EQ(d.rate.FramesIn(28828800), d.framesInWindow);
  }
}

// The starts 0, 5, 18000 and 1000000005 are all multiples of 5, so the same 1602/1601 pattern must
// come out at each; the last shows the cadence still holds far from zero.
TEST(FrameRate, SamplesOfEachFrameFollowTheCadence) {
  const int kNtsc[] = {1602, 1601, 1602, 1601, 1602};
  for (int64_t start : {int64_t{0}, int64_t{5}, int64_t{18000}, int64_t{1000000005}}) {
    SCOPED_TRACE(start);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(FrameRate::Ntsc().SamplesInFrame(start + k), kNtsc[k]) << k;
      EXPECT_EQ(FrameRate::Pal().SamplesInFrame(start + k), 1920) << k;
    }
    // 8008 = 1602 + 1601 + 1602 + 1601 + 1602, so five frames from any multiple-of-5 start span
    // exactly one full cadence.
    EXPECT_EQ(FrameRate::Ntsc().FirstSampleOfFrame(start + 5) - FrameRate::Ntsc().FirstSampleOfFrame(start), 8008);
  }
  EXPECT_EQ(FrameRate::Ntsc().FirstSampleOfFrame(3), 1602 + 1601 + 1602);
  EXPECT_EQ(FrameRate::Pal().FirstSampleOfFrame(15015), 28828800);
  EXPECT_EQ(FrameRate::Ntsc().FirstSampleOfFrame(18000), 28828800);
}

}  // namespace
