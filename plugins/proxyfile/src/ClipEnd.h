// A clip whose proxy file ended early (its disk filled up): the storyboard
// kept only for the scenes the file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestiva {

// The video frames of a fragmented proxy file's whole fragments (a moof with
// the whole mdat after it); nullopt when the file cannot be read.
std::optional<uint64_t> VideoFramesInProxyFile(const std::string& path);

// Takes out of the storyboard document (UTF-16LE, one element a line) every
// element at frame `frames` or later, in place of the file; the number taken
// out, or nullopt when it cannot be read or written (left as it was).
std::optional<size_t> KeepScenesBefore(const std::string& storyboardPath, uint64_t frames);

}  // namespace kestiva
