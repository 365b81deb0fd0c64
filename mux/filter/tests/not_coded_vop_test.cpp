// The muxer's stand-in for a lost picture: a not-coded P-VOP whose time field
// is as wide as the stream's own VOL header makes it.
#include "NotCodedVop.h"

#include <gtest/gtest.h>

#include <vector>

#include "vlxtest/vol.h"

namespace {

using vlx::mux::NotCodedVop;

TEST(NotCodedVop, TheTimeFieldIsAsWideAsTheStreamClockNeeds) {
  struct Case {
    uint32_t resolution;
    std::vector<uint8_t> vop;  // start code, P, time 0, not coded, stuffing
  };
  const Case cases[] = {
      {25, {0x00, 0x00, 0x01, 0xB6, 0x50, 0x4F}},           // 5 bits of time
      {30000, {0x00, 0x00, 0x01, 0xB6, 0x50, 0x00, 0x13}},  // 15 bits
      {2, {0x00, 0x00, 0x01, 0xB6, 0x54}},                  // 1 bit, no stuffing ones
  };
  for (const Case& c : cases) {
    for (uint32_t increment : {0u, 1u}) {
      const auto config = vlxtest::VolConfig(512, 288, c.resolution, increment);
      EXPECT_EQ(NotCodedVop(config.data(), config.size()), c.vop) << c.resolution << "/" << increment;
    }
  }
}

// The clock is all it reads: a configuration cut after the clock still gives
// a picture, one cut inside it or holding no VOL header gives none.
TEST(NotCodedVop, ReadsTheHeaderUpToTheClockOnly) {
  const auto whole = vlxtest::VolConfig(512, 288, 25, 1);
  // The VOL's payload starts after 18 bytes of headers; its clock ends at bit 34.
  const size_t payload = 18;
  struct Case {
    const char* name;
    std::vector<uint8_t> config;
    bool made;
  };
  const Case cases[] = {
      {"whole", whole, true},
      {"cut after the clock", {whole.begin(), whole.begin() + payload + 5}, true},
      {"cut inside the clock", {whole.begin(), whole.begin() + payload + 4}, false},
      {"only the start code", {whole.begin(), whole.begin() + payload}, false},
      {"no VOL header", {whole.begin(), whole.begin() + payload - 4}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!NotCodedVop(c.config.data(), c.config.size()).empty(), c.made) << c.name;
  }
  EXPECT_TRUE(NotCodedVop(nullptr, 64).empty());
}

TEST(NotCodedVop, OnlyRectangularLayersAreRead) {
  auto config = vlxtest::VolConfig(512, 288, 25, 1);
  // video_object_layer_shape is bits 15-16 of the payload: make it binary (01).
  config[18 + 2] |= 0x80;
  EXPECT_TRUE(NotCodedVop(config.data(), config.size()).empty());
}

}  // namespace
