// The video standards a broadcast track is described by: line family and scan.
#pragma once

namespace vlx::mp4 {

// Positions count fields for the interlaced ones.
enum Standard : int { kStandardUnset = 0, kNtscInterlaced = 1, kNtscProgressive = 2, kPalInterlaced = 3, kPalProgressive = 4 };

constexpr bool IsNtscFamily(int standard) { return standard == kNtscInterlaced || standard == kNtscProgressive; }
constexpr bool IsPalFamily(int standard) { return standard == kPalInterlaced || standard == kPalProgressive; }
constexpr bool IsInterlacedStandard(int standard) { return standard == kNtscInterlaced || standard == kPalInterlaced; }

}  // namespace vlx::mp4
