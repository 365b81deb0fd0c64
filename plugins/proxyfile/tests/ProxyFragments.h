// Reads what a reader of the proxy file sees of its fragments: the tracks of
// the moov (handler, time scale) and, per moof, each track's run (first
// decode time, sample count, duration). For the plug-in's tests and its
// benchmark; independent of the muxer's own code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BoxBytes.h"

namespace proxyfrag {

using boxbytes::Be;
using boxbytes::BoxRef;
using boxbytes::Bytes;

struct Track {
  uint32_t id = 0;
  std::string handler;  // "vide", "soun", "tmcd", ...
  uint32_t timescale = 0;
  uint32_t defaultDuration = 0;  // trex
};

struct Run {
  uint32_t trackId = 0;
  uint64_t baseTime = 0;  // tfdt, in the track's time scale
  uint32_t samples = 0;
  uint32_t emptySamples = 0;  // samples of size 0 (known when the trun gives sizes)
  uint64_t duration = 0;  // in the track's time scale
};

// The tracks of a moov box given whole (data holds the moov from offset 0).
inline std::vector<Track> ReadTracks(const Bytes& moov) {
  std::vector<Track> tracks;
  const BoxRef root = boxbytes::Children(moov, 0, moov.size()).at(0);
  std::vector<std::pair<uint32_t, uint32_t>> trex;  // track id, default duration
  for (const BoxRef& box : boxbytes::Children(moov, root)) {
    if (box.type == "mvex") {
      for (const BoxRef& t : boxbytes::Children(moov, box)) {
        if (t.type == "trex") trex.emplace_back(Be(&moov[t.Body() + 4], 4), Be(&moov[t.Body() + 12], 4));
      }
    }
    if (box.type != "trak") continue;
    Track track;
    for (const BoxRef& t : boxbytes::Children(moov, box)) {
      if (t.type == "tkhd") track.id = static_cast<uint32_t>(Be(&moov[t.Body() + (moov[t.Body()] == 1 ? 20 : 12)], 4));
      if (t.type != "mdia") continue;
      for (const BoxRef& m : boxbytes::Children(moov, t)) {
        if (m.type == "mdhd") {
          track.timescale = static_cast<uint32_t>(Be(&moov[m.Body() + (moov[m.Body()] == 1 ? 20 : 12)], 4));
        }
        if (m.type == "hdlr") track.handler.assign(reinterpret_cast<const char*>(&moov[m.Body() + 8]), 4);
      }
    }
    tracks.push_back(track);
  }
  for (Track& track : tracks) {
    for (const auto& [id, duration] : trex) {
      if (id == track.id) track.defaultDuration = duration;
    }
  }
  return tracks;
}

// The runs of a moof box given whole (data holds the moof from offset 0).
inline std::vector<Run> ReadRuns(const Bytes& moof, const std::vector<Track>& tracks) {
  std::vector<Run> runs;
  const BoxRef root = boxbytes::Children(moof, 0, moof.size()).at(0);
  for (const BoxRef& traf : boxbytes::Children(moof, root)) {
    if (traf.type != "traf") continue;
    Run run;
    uint32_t defaultDuration = 0;
    for (const BoxRef& b : boxbytes::Children(moof, traf)) {
      const uint64_t body = b.Body();
      const uint32_t flags = static_cast<uint32_t>(Be(&moof[body + 1], 3));
      if (b.type == "tfhd") {
        run.trackId = static_cast<uint32_t>(Be(&moof[body + 4], 4));
        for (const Track& t : tracks) {
          if (t.id == run.trackId) defaultDuration = t.defaultDuration;
        }
        uint64_t at = body + 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0);
        if (flags & 0x8) defaultDuration = static_cast<uint32_t>(Be(&moof[at], 4));
      } else if (b.type == "tfdt") {
        run.baseTime = Be(&moof[body + 4], moof[body] == 1 ? 8 : 4);
      } else if (b.type == "trun") {
        const uint32_t count = static_cast<uint32_t>(Be(&moof[body + 4], 4));
        uint64_t at = body + 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
        const int perSample = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0) +
                              ((flags & 0x800) ? 4 : 0);
        for (uint32_t i = 0; i < count; ++i, at += perSample) {
          run.duration += (flags & 0x100) ? Be(&moof[at], 4) : defaultDuration;
          if ((flags & 0x200) && Be(&moof[at + ((flags & 0x100) ? 4 : 0)], 4) == 0) ++run.emptySamples;
        }
        run.samples += count;
      }
    }
    runs.push_back(run);
  }
  return runs;
}

inline const Track* FindTrack(const std::vector<Track>& tracks, const std::string& handler) {
  for (const Track& t : tracks) {
    if (t.handler == handler) return &t;
  }
  return nullptr;
}

inline const Run* FindRun(const std::vector<Run>& runs, uint32_t trackId) {
  for (const Run& r : runs) {
    if (r.trackId == trackId) return &r;
  }
  return nullptr;
}

}  // namespace proxyfrag
