// A "not coded" MPEG-4 part 2 P-VOP (vop_coded 0): decoders repeat the
// previous picture. It stands in for a frame that was lost before the muxer,
// so that the track keeps one sample per frame and no sample is empty (readers
// refuse files with empty samples).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlx::mux {

// Built for the stream whose decoder configuration (VOS/VO/VOL headers) is
// given: the VOL's time increment resolution fixes the field widths. Empty
// when the configuration holds no readable VOL header.
std::vector<uint8_t> NotCodedVop(const uint8_t* config, size_t length);

}  // namespace vlx::mux
