// The channel account that the host logs when it stops a channel, as vlx-live
// reports it: only a line of this run counts, never one an earlier run left.
#pragma once

#include <istream>
#include <string>

namespace vlxlive {

// The last account line of channel (1-based) in the log after offset `from`
// (where the log ended when this run began), without its "C<n>: " mark;
// empty when this run logged none, as when the host died. A log shorter
// than `from` was started anew, and all of it is this run's.
inline std::string LastChannelAccount(std::istream& log, int channel, std::streamoff from) {
  log.clear();
  log.seekg(0, std::ios::end);
  const std::streamoff size = log.tellg();
  log.seekg(size < from ? 0 : from);
  const std::string mark = "C" + std::to_string(channel) + ": ";
  std::string line, found;
  while (std::getline(log, line)) {
    const size_t at = line.find(mark);
    if (at != std::string::npos && line.find("frame reports received", at) != std::string::npos) {
      found = line.substr(at + mark.size());
    }
  }
  return found;
}

}  // namespace vlxlive
