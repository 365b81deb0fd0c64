// Elementary streams made by the encoders of the codec kit, as the live road
// writes them: an MPEG-4 part 2 stream (decoder configuration, then the VOPs)
// and AAC-LC in ADTS frames, for vlx-mp4's tests and benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

struct TestStreamSpec {
  double seconds = 2;
  bool ntsc = true;  // 29.97 fps, else 25
  int width = 512;
  int height = 288;
  int bitRate = 1000000;
  // Frames that are forced to I-VOPs besides the regular one per fragment.
  std::vector<int> extraIntraFrames;
  // The channel's lip-sync signal: a white picture in the middle of every
  // second with a beep starting at the same time, and the audio led by the
  // encoder filter's silence (vlx::aac::kLeadingSilenceSamples), as the
  // road's own streams are.
  bool lipSync = false;
};

struct TestStreams {
  std::string videoPath;
  std::string audioPath;
  int videoFrames = 0;
  int audioFrames = 0;
};

// Writes <prefix>.m4v and <prefix>.aac; false with *error set on failure.
// The audio holds as many 1024-sample frames as cover the video (and the lead).
bool MakeTestStreams(const std::string& prefix, const TestStreamSpec& wanted, TestStreams* out, std::string* error);

// The seven-byte ADTS header (no CRC) of an AAC-LC frame of `payload` bytes.
std::vector<uint8_t> AdtsHeader(int sampleRateIndex, int channels, size_t payload);

}  // namespace mp4test
