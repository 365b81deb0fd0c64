// The production encoder core over the codec kit's AAC-LC encoder.
#include <new>

#include "AacEncoderCore.h"
#include "codec/aac_encoder.h"
#include "vlx/AacTiming.h"

namespace brivant {

namespace {

using vlx::codec::CodecStatus;
using vlx::codec::CAacEncoder;

// What the stream's consumers are told is what the encoder does.
static_assert(CAacEncoder::kDelayFrames == vlx::aac::kEncoderDelaySamples);
static_assert(CAacEncoder::kOutputLagUnits * CAacEncoder::kFramesPerAccessUnit == CAacEncoder::kDelayFrames);
static_assert(CAacEncoder::kFramesPerAccessUnit == vlx::aac::kFramesPerAccessUnit);
using vlx::codec::StatusCode;

class CCodecAacEncoder final : public IAacEncoderCore {
 public:
  int Init(const AacEncoderParams& params) override {
    // The kit codes AAC LC only and never codes channels jointly.
    if (params.objectType != 2 || params.bitsPerSample != 16) return StatusCode(CodecStatus::InvalidArgument);
    vlx::codec::AacEncoderSettings settings;
    settings.channels = params.channels;
    settings.sampleRate = params.sampleRate;
    settings.bitRate = params.outputBitRate;
    const CodecStatus s = m_encoder.Init(settings);
    if (s == CodecStatus::Ok) m_params = params;
    return StatusCode(s);
  }

  int GetParams(AacEncoderParams* params) override {
    if (params == nullptr) return StatusCode(CodecStatus::InvalidArgument);
    vlx::codec::AacEncoderSettings settings;
    const CodecStatus s = m_encoder.GetSettings(&settings);
    if (s != CodecStatus::Ok) return StatusCode(s);
    *params = m_params;
    params->channels = settings.channels;
    params->sampleRate = settings.sampleRate;
    params->outputBitRate = settings.bitRate;
    return 0;
  }

  int EncodeFrame(const int16_t* interleaved, uint8_t* out, size_t capacity, size_t* length) override {
    const CodecStatus s = m_encoder.EncodeAccessUnit(interleaved, kFramesPerAccessUnit, out, capacity, length);
    return s == CodecStatus::NoOutput ? kNoUnitYet : StatusCode(s);
  }

  int Drain(uint8_t* out, size_t capacity, size_t* length) override {
    const CodecStatus s = m_encoder.Flush(out, capacity, length);
    return s == CodecStatus::NoOutput ? kNoUnitYet : StatusCode(s);
  }

  int Close() override { return StatusCode(m_encoder.Close()); }

  int OutputLagUnits() const override { return CAacEncoder::kOutputLagUnits; }

 private:
  vlx::codec::CAacEncoder m_encoder;
  AacEncoderParams m_params;
};

}  // namespace

std::unique_ptr<IAacEncoderCore> CreateCodecAacEncoder() {
  return std::unique_ptr<IAacEncoderCore>(new (std::nothrow) CCodecAacEncoder());
}

}  // namespace brivant
