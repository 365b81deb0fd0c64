// Test helpers for movies of broadcast media: ".idx" record bytes and an
// XDCAM HD 35 Mb/s 1080i50 track as a caller describes it.
#pragma once

#include <cstdint>
#include <vector>

#include "mux/MediaIndex.h"
#include "mux/TrackDescription.h"

namespace broadcasttracks {

// 16-byte little-endian index records.
inline std::vector<uint8_t> IndexRecords(const std::vector<vlx::mp4::MediaIndexRecord>& records) {
  std::vector<uint8_t> out;
  for (const vlx::mp4::MediaIndexRecord& r : records) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(r.offset >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(r.size >> (8 * i)));
    out.insert(out.end(), {static_cast<uint8_t>(r.pictureType), 0, static_cast<uint8_t>(r.second), 0});
  }
  return out;
}

// Long GOP (B=3, P=2, 12 pictures, B runs of 2), 4:2:0, 1440 wide: "xdv3" in PAL.
inline void DescribeXdcamHd35(vlx::mp4::VideoTrackDescription& track) {
  track.SetType("mpeg");
  track.essenceBitRate = 35000000;
  track.chroma = "4_2_0";
  track.codedWidth = 1440;
  track.gopLength = 12;
  track.bFramesPerGop = 3;
  track.pFramesPerGop = 2;
  track.maxBRun = 2;
  track.SetConstantSize(false);
}

}  // namespace broadcasttracks
