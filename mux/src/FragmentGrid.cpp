// The fragment grid: which samples make up fragment n, computed from n alone,
// so every stream of a file agrees.
#include "mux/FragmentGrid.h"

namespace vlx::mp4 {

namespace {
constexpr uint32_t kFirstAudioFragment = 46;
constexpr uint32_t kOtherAudioFragment = 47;
}  // namespace

FragmentSpan FixedFragmentOfSample(uint64_t sample, uint32_t samplesPerFragment) {
  return FixedFragment(sample / samplesPerFragment, samplesPerFragment);
}

FragmentSpan FixedFragment(uint64_t fragment, uint32_t samplesPerFragment) {
  return {fragment, fragment * samplesPerFragment, samplesPerFragment};
}

FragmentSpan AudioFragmentOfSample(uint64_t sample) {
  const uint64_t period = sample / kAacFramesPerPeriod;
  const uint64_t r = sample % kAacFramesPerPeriod;
  const uint64_t j = r < kFirstAudioFragment ? 0 : (r - kFirstAudioFragment) / kOtherAudioFragment + 1;
  return AudioFragment(period * kAacFragmentsPerPeriod + j);
}

FragmentSpan AudioFragment(uint64_t fragment) {
  const uint64_t period = fragment / kAacFragmentsPerPeriod;
  const uint64_t j = fragment % kAacFragmentsPerPeriod;
  const uint64_t first = period * kAacFramesPerPeriod + (j == 0 ? 0 : kFirstAudioFragment + (j - 1) * kOtherAudioFragment);
  return {fragment, first, j == 0 ? kFirstAudioFragment : kOtherAudioFragment};
}

namespace {
constexpr uint64_t kPalAacFramesPerPeriod = 375;
constexpr uint64_t kPalFragmentsPerPeriod = 8;
uint64_t PalFirst(uint64_t fragment) {
  return (fragment * kPalAacFramesPerPeriod + kPalFragmentsPerPeriod - 1) / kPalFragmentsPerPeriod;
}
}  // namespace

FragmentSpan PalAudioFragmentOfSample(uint64_t sample) {
  return PalAudioFragment(sample * kPalFragmentsPerPeriod / kPalAacFramesPerPeriod);
}

FragmentSpan PalAudioFragment(uint64_t fragment) {
  const uint64_t first = PalFirst(fragment);
  return {fragment, first, static_cast<uint32_t>(PalFirst(fragment + 1) - first)};
}

FragmentSpan AacFragmentOfSample(uint64_t sample, bool pal) {
  return pal ? PalAudioFragmentOfSample(sample) : AudioFragmentOfSample(sample);
}

FragmentSpan AacFragment(uint64_t fragment, bool pal) { return pal ? PalAudioFragment(fragment) : AudioFragment(fragment); }

}  // namespace vlx::mp4
