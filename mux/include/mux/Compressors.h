// Compressor descriptions of the broadcast video formats (DV 25/50/100, IMX,
// HDV, XDCAM, AVC-Intra): from a video track's type, standard, bit rate,
// chroma, picture width and GOP structure, the QuickTime sample-entry type,
// the compressor name, the picture size and the frame size.
#pragma once

#include <cstdint>
#include <string>

namespace vlx::mp4 {

struct CompressorInputs {
  std::string type;         // "dv25", "dvcam", "dv50", "dv100-1080i", "dv100-720p", "mpeg", "avci"
  int standard = 0;         // Standard.h
  uint32_t bitRate = 0;     // bits per second of the essence
  std::string chroma;       // "4_2_0" or "4_2_2"
  uint32_t pictureWidth = 0;
  uint32_t bFrames = 0;     // the GOP description "B"
  uint32_t pFrames = 0;     // the GOP description "P"
  std::string mpegFamily;   // "D10" or "IMX"
  bool constantSize = false;
  uint32_t imxFrameSize = 0;
  uint32_t timeScale = 0;
};

// Starts from the track's current values; a combination without a row keeps
// them (the caller has set the name "Unknown" and no type).
struct CompressorChoice {
  std::string compressorType;
  std::wstring compressorName;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerSample = 0;
  bool setRateFactorOne = false;   // AVC-Intra: one frame per chunk
  bool iPicturesAreSync = false;   // HDV at 18 Mb/s
};

// Applies the tables; returns false for a type this module does not describe
// (the caller reports it).
bool ChooseBroadcastCompressor(const CompressorInputs& in, CompressorChoice& out);

}  // namespace vlx::mp4
