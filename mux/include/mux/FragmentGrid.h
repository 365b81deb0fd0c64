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
// The AAC grid at 29.97 fps.
FragmentSpan AudioFragmentOfSample(uint64_t sample);
FragmentSpan AudioFragment(uint64_t fragment);
// The AAC grid at 25 fps: a video fragment lasts 46.875 AAC frames, so
// fragment n starts at the first AAC frame at or after n x 46.875 (a period
// of 8 fragments, 375 frames, seven of 47 and one of 46): audio fragments end
// where the video fragments end, however long the file.
FragmentSpan PalAudioFragmentOfSample(uint64_t sample);
FragmentSpan PalAudioFragment(uint64_t fragment);
// The AAC grid of a movie at 25 fps (pal) or 29.97 fps.
FragmentSpan AacFragmentOfSample(uint64_t sample, bool pal);
FragmentSpan AacFragment(uint64_t fragment, bool pal);

}  // namespace vlx::mp4
