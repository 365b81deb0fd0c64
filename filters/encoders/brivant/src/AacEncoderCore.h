// The AAC encoder as the filter drives it: take the settings, encode 1024
// interleaved 16-bit frames per call into one raw access unit, close, and be
// created anew. Production uses the codec kit's libavcodec encoder; tests can
// hand the filter a recording stand-in through the factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace brivant {

constexpr int kFramesPerAccessUnit = 1024;

// How channels are coded. Tracks are always coded independently: a track's
// sound must never leak into another track's channel.
enum class StereoMode : int { Mono = 0, Independent = 1 };

struct AacEncoderParams {
  int objectType = 2;  // AAC LC, no extension object
  StereoMode stereoMode = StereoMode::Mono;
  int channels = 0;
  int sampleRate = 0;      // input and output
  int bitsPerSample = 16;  // PCM input
  int inputBitRate = 0;    // sample rate x 16
  int outputBitRate = 0;   // total over all channels, bits per second
};

// EncodeFrame's answer while the encoder holds its input for look-ahead and
// has no unit to give yet; not a failure.
constexpr int kNoUnitYet = 1000;

// Every call returns a status: 0 for success, anything else but kNoUnitYet is
// a failure the filter logs as a number.
class IAacEncoderCore {
 public:
  virtual ~IAacEncoderCore() = default;
  virtual int Init(const AacEncoderParams& params) = 0;
  // The settings the encoder runs with.
  virtual int GetParams(AacEncoderParams* params) = 0;
  // Encodes kFramesPerAccessUnit frames of `channels` interleaved samples and
  // writes the unit that is ready into out (capacity bytes); *length is the
  // unit's size. kNoUnitYet while the first OutputLagUnits() calls fill the
  // encoder's look-ahead.
  virtual int EncodeFrame(const int16_t* interleaved, uint8_t* out, size_t capacity, size_t* length) = 0;
  // End of stream: writes the next unit the encoder still holds for its
  // look-ahead into out, kNoUnitYet once none is left. After the first call
  // the encoder takes no more input.
  virtual int Drain(uint8_t* out, size_t capacity, size_t* length) {
    (void)out;
    (void)capacity;
    *length = 0;
    return kNoUnitYet;
  }
  virtual int Close() = 0;
  // L: a unit comes out L calls after the call that fed its input, and it
  // decodes to the audio fed L calls before its own (the encoder's priming).
  // The filter stamps units by it so that decoded audio lags its time stamps
  // by exactly L access units, whatever the gaps in the numbering.
  virtual int OutputLagUnits() const { return 0; }
};

// Makes a new, uninitialised encoder; nullptr when out of memory.
using AacEncoderFactory = std::function<std::unique_ptr<IAacEncoderCore>()>;

// The production encoder: AAC-LC over libavcodec (codec kit), one access unit
// out for every call after the first (output lag 1, vlx::aac::kEncoderDelaySamples).
std::unique_ptr<IAacEncoderCore> CreateCodecAacEncoder();

}  // namespace brivant
