// The channel account that the host logs when it stops a channel, as vlx-live
// reports it: only a line of this run counts, never one an earlier run left.
#pragma once

#include <fstream>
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

// Follows a log as it grows: each call gives the whole lines written since
// the last one (from `from` at first), so that a watcher never reads the
// same text twice. A log shorter than what was read was started anew.
class LogFollower {
 public:
  LogFollower(std::string path, std::streamoff from) : m_path(std::move(path)), m_offset(from) {}
  std::string NewLines() {
    std::ifstream in(m_path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size < m_offset) {
      m_offset = 0;
      m_partial.clear();
    }
    in.seekg(m_offset);
    std::string text(static_cast<size_t>(size - m_offset), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    m_offset += static_cast<std::streamoff>(text.size());
    text = m_partial + text;
    const size_t end = text.rfind('\n');
    m_partial = end == std::string::npos ? text : text.substr(end + 1);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }

 private:
  std::string m_path;
  std::streamoff m_offset;
  std::string m_partial;  // a line not yet whole
};

}  // namespace vlxlive
