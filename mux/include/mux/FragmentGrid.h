// The proxy file's fragment grid: which samples of a continuous stream make
// up fragment n. Video and timecode fragments hold 25 (25 fps) or 30 (29.97
// fps) frames; AAC fragments follow a 13-fragment period of 610 frames (46,
// then twelve of 47), which lasts as long as 13 video fragments at 29.97.
#pragma once

#include <cstdint>

namespace vlx::mp4 {

constexpr uint32_t kAacFramesPerPeriod = 610;
constexpr uint32_t kAacFragmentsPerPeriod = 13;

struct FragmentSpan {
  uint64_t fragment = 0;
  uint64_t firstSample = 0;
  uint32_t samples = 0;
};

// Fixed grid of samplesPerFragment samples.
FragmentSpan FixedFragmentOfSample(uint64_t sample, uint32_t samplesPerFragment);
FragmentSpan FixedFragment(uint64_t fragment, uint32_t samplesPerFragment);
// The AAC grid.
FragmentSpan AudioFragmentOfSample(uint64_t sample);
FragmentSpan AudioFragment(uint64_t fragment);

}  // namespace vlx::mp4
