// The channel account that the host logs when it stops a channel, as vlx-live
// reports it: only a line of this run counts, never one an earlier run left.
// The road's logs are read back only as the platform reads back what this
// user's programs wrote (vlx::machine::ReadBack): never through a link, never
// waiting on a FIFO, only a file nobody else may write; anything else in a
// log's place is reported and read as an empty log.
#pragma once

#include <istream>
#include <string>

#include "win/machine.h"

namespace vlxlive {

// Where a log ends now: what this run logs comes after it (0 when it is
// missing or refused: what the run's program then makes is all this run's).
inline std::streamoff LogEnd(const std::string& path) {
  std::string text, why;
  long long size = 0;
  return vlx::machine::ReadBack(path, 0, &text, &size, &why, vlx::machine::Writers::kOwnerOnly, 0) ? size : 0;
}

// What a log holds after `from` (where it ended when this run began); all of
// it when it is shorter (started anew).
inline std::string LogSince(const std::string& path, std::streamoff from) {
  std::string text, why;
  vlx::machine::ReadBack(path, from, &text, nullptr, &why);
  return text;
}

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
    std::string text, why;
    long long size = 0;
    if (!vlx::machine::ReadBack(m_path, m_offset, &text, &size, &why)) return {};
    if (size < m_offset) {
      m_offset = 0;
      m_partial.clear();
    }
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
