// Test helpers of the codec kit: decoders (libavcodec, libjpeg), picture
// patterns, a tone detector and an outside-tool runner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/picture.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;

struct DecodedPicture {
  char type = '?';  // 'I', 'P', 'B' as the decoder saw it
  int width = 0;
  int height = 0;
  Bytes y, cb, cr;  // tightly packed planes
};

struct DecodedVideo {
  bool opened = false;
  int errors = 0;             // packets or pictures the decoder refused
  int sarNum = 0, sarDen = 0;  // sample aspect ratio the stream declares
  int timeResolution = 0;     // frame rate the decoder derived from the VOL
  int timeIncrement = 0;
  std::vector<DecodedPicture> pictures;
};

// Decodes an MPEG-4 part 2 stream given as decoder configuration (used as the
// decoder's extradata) and one buffer per VOP, each sent as its own packet.
DecodedVideo DecodeMpeg4(const Bytes& headers, const std::vector<Bytes>& vops);

struct DecodedAudio {
  bool opened = false;
  int errors = 0;
  int channels = 0;
  int sampleRate = 0;
  std::vector<std::vector<float>> samples;  // per decoded channel
};

// Decodes raw AAC access units with the given AudioSpecificConfig.
DecodedAudio DecodeAac(const Bytes& audioSpecificConfig, const std::vector<Bytes>& units);

// Power of `freq` in x[start, start + count) (Goertzel), normalised so that
// a full-scale sine gives about 0.25.
double TonePower(const std::vector<float>& x, size_t start, size_t count, double freq, double rate);

struct DecodedJpeg {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes rgb;  // width x height x 3
};
// Decodes a JPEG with libjpeg.
DecodedJpeg DecodeJpeg(const uint8_t* data, size_t size);

// A textured picture that moves by `index` pixels per picture.
void FillMoving(vlx::codec::CPlanarPicture& pic, int index);
// Pseudo-random content, different for every seed.
void FillNoise(vlx::codec::CPlanarPicture& pic, uint32_t seed);

// Peak signal-to-noise ratio of two planes of the same size, in dB.
double Psnr(const uint8_t* a, size_t aPitch, const uint8_t* b, size_t bPitch, int width, int height);

// Runs a shell command; returns its exit status (-1 when it could not run)
// and its standard output in *out.
int RunCommand(const std::string& command, std::string* out);
// Full path of a program found on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

}  // namespace codectest
