// Whether an MPEG-4 part 2 picture is whole. A VOP carries no length: a
// stream cut inside its last picture still splits into pictures, and only
// decoding tells that the last one's data stops short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mp4tool {

enum class PictureState { kWhole, kCutShort, kUnknown };

// Decodes the picture (its VOP with any headers ahead of it) after the stream's
// decoder configuration: kCutShort when its data runs out or is in error,
// kUnknown when no decoder is at hand.
PictureState CheckPicture(const std::vector<uint8_t>& decoderConfig, const uint8_t* data, size_t size);

}  // namespace mp4tool
