// Reading the video object layer header: picture size and frame rate, and the
// proxy rate from the clock where the header fixes none.
#include "vlx/Mpeg4Vol.h"

#include <gtest/gtest.h>

#include "vlxtest/vol.h"

namespace {

using vlx::mpeg4::FindVolHeader;
using vlx::mpeg4::VolHeader;

TEST(Mpeg4Vol, SizeAndFixedRateFromTheHeader) {
  struct Case {
    uint32_t width, height, resolution, increment;
    double rate;
  };
  const Case cases[] = {
      {512, 288, 30000, 1001, 30000.0 / 1001}, {384, 288, 25, 1, 25.0}, {320, 240, 30000, 0, 0.0}, {1, 2, 2, 1, 2.0}};
  for (const Case& c : cases) {
    const auto config = vlxtest::VolConfig(c.width, c.height, c.resolution, c.increment);
    VolHeader vol;
    ASSERT_TRUE(FindVolHeader(config.data(), config.size(), &vol)) << c.width;
    EXPECT_EQ(vol.width, c.width);
    EXPECT_EQ(vol.height, c.height);
    EXPECT_DOUBLE_EQ(vol.FrameRate(), c.rate) << c.width;
  }
}

// Encoders that fix no rate still give the clock of the rate they encode at.
TEST(Mpeg4Vol, TheProxyRateFromTheClockWhenNoneIsFixed) {
  struct Case {
    uint32_t resolution, increment;
    double rate;
  };
  const Case cases[] = {{25, 0, 25.0}, {30000, 0, 30000.0 / 1001}, {30000, 1200, 25.0}, {1000, 0, 0.0}};
  for (const Case& c : cases) {
    const auto config = vlxtest::VolConfig(512, 288, c.resolution, c.increment);
    VolHeader vol;
    ASSERT_TRUE(FindVolHeader(config.data(), config.size(), &vol));
    EXPECT_DOUBLE_EQ(vol.ProxyFrameRate(), c.rate) << c.resolution << "/" << c.increment;
  }
}

TEST(Mpeg4Vol, ACutOrMissingHeaderIsNotRead) {
  const auto config = vlxtest::VolConfig(512, 288, 25, 1);
  VolHeader vol;
  for (size_t cut : {size_t{0}, size_t{17}, size_t{20}, config.size() - 3}) {
    EXPECT_FALSE(FindVolHeader(config.data(), cut, &vol)) << cut;
  }
  EXPECT_EQ(vol.width, 0u);
}

}  // namespace
