// AAC-LC over libavcodec for up to eight mono tracks; every call answers a
// status code.
#include "codec/aac_encoder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "library.h"

namespace vlx::codec {

namespace {

constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

int SamplingFrequencyIndex(int sampleRate) {
  for (int i = 0; i < static_cast<int>(std::size(kSampleRates)); ++i) {
    if (kSampleRates[i] == sampleRate) return i;
  }
  return -1;
}

// Channel layouts (in libavcodec's channel order) that the encoder codes as
// the standard channel configurations, by coded channel count.
AVChannelLayout LayoutForCodedChannels(int channels) {
  switch (channels) {
    case 1: return AV_CHANNEL_LAYOUT_MONO;
    case 2: return AV_CHANNEL_LAYOUT_STEREO;
    case 3: return AV_CHANNEL_LAYOUT_SURROUND;       // FL FR FC
    case 4: return AV_CHANNEL_LAYOUT_4POINT0;        // FL FR FC BC
    case 5: return AV_CHANNEL_LAYOUT_5POINT0_BACK;   // FL FR FC BL BR
    case 6: return AV_CHANNEL_LAYOUT_5POINT1_BACK;   // FL FR FC LFE BL BR
    case 8: return AV_CHANNEL_LAYOUT_7POINT1;        // FL FR FC LFE BL BR SL SR
    default: return AVChannelLayout{};
  }
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

CodecStatus AacDescribeTracks(int tracks, AacTrackLayout* layout) {
  if (!layout || tracks < 1 || tracks > kAacMaxTracks) return CodecStatus::InvalidArgument;
  AacTrackLayout l;
  l.decodedChannelOfTrack.fill(-1);
  if (tracks == 7) {
    l.codedChannels = 8;
    l.channelConfiguration = 7;
    l.lowFrequencyChannel = 3;
    for (int t = 0; t < tracks; ++t) l.decodedChannelOfTrack[t] = t < 3 ? t : t + 1;
  } else {
    l.codedChannels = tracks;
    l.channelConfiguration = tracks == 8 ? 7 : tracks;
    l.lowFrequencyChannel = tracks >= 6 ? 3 : -1;
    for (int t = 0; t < tracks; ++t) l.decodedChannelOfTrack[t] = t;
  }
  *layout = l;
  return CodecStatus::Ok;
}

CodecStatus AacLcAudioSpecificConfig(int tracks, int sampleRate, std::array<uint8_t, 2>* config) {
  if (!config) return CodecStatus::InvalidArgument;
  AacTrackLayout layout;
  if (AacDescribeTracks(tracks, &layout) != CodecStatus::Ok) return CodecStatus::InvalidArgument;
  const int sfi = SamplingFrequencyIndex(sampleRate);
  if (sfi < 0) return CodecStatus::InvalidArgument;
  constexpr int kObjectTypeLc = 2;
  // audioObjectType(5) samplingFrequencyIndex(4) channelConfiguration(4)
  // frameLengthFlag(1) dependsOnCoreCoder(1) extensionFlag(1), all flags 0.
  (*config)[0] = static_cast<uint8_t>(kObjectTypeLc << 3 | sfi >> 1);
  (*config)[1] = static_cast<uint8_t>((sfi & 1) << 7 | layout.channelConfiguration << 3);
  return CodecStatus::Ok;
}

struct CAacEncoder::Impl {
  std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  AacEncoderSettings settings;
  AacTrackLayout layout;
  std::array<uint8_t, 2> config{};
  std::vector<int> unfedChannels;          // coded channels no track is decoded from
  std::deque<std::vector<uint8_t>> ready;  // units the library has written, oldest first
  std::vector<std::vector<uint8_t>> spare; // buffers of units already taken
  int64_t pts = 0;
  bool flushed = false;  // the library was told the stream ended

  void Free() {
    ctx.reset();
    frame.reset();
    ready.clear();
    pts = 0;
    flushed = false;
  }

  // Collects every unit the library has written so far.
  CodecStatus Collect() {
    for (;;) {
      const int r = avcodec_receive_packet(ctx.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return CodecStatus::Ok;
      if (r < 0) return CodecStatus::LibraryError;
      // A buffer of an earlier unit is reused: no allocation per unit.
      std::vector<uint8_t> unit;
      if (!spare.empty()) {
        unit = std::move(spare.back());
        spare.pop_back();
      }
      unit.assign(packet->data, packet->data + packet->size);
      ready.push_back(std::move(unit));
      av_packet_unref(packet.get());
    }
  }

  // Moves the oldest ready unit into out.
  CodecStatus TakeUnit(uint8_t* out, size_t capacity, size_t* length) {
    if (ready.empty()) return CodecStatus::NoOutput;
    std::vector<uint8_t> unit = std::move(ready.front());
    ready.pop_front();
    *length = unit.size();
    const bool fits = unit.size() <= capacity;
    if (fits && !unit.empty()) std::memcpy(out, unit.data(), unit.size());
    spare.push_back(std::move(unit));
    return fits ? CodecStatus::Ok : CodecStatus::OutputTooSmall;
  }

  // Hands one access unit of input to the library and collects what it writes.
  CodecStatus Send(const int16_t* interleaved) {
    if (av_frame_make_writable(frame.get()) < 0) return CodecStatus::OutOfMemory;
    const int tracks = settings.channels;
    // Coded channels that no track feeds (the low-frequency channel of seven
    // tracks) stay silent; every other channel is written whole below.
    for (const int c : unfedChannels) std::memset(frame->data[c], 0, sizeof(float) * kFramesPerAccessUnit);
    for (int t = 0; t < tracks; ++t) {
      auto* dst = reinterpret_cast<float*>(frame->data[layout.decodedChannelOfTrack[t]]);
      const int16_t* src = interleaved + t;
      for (int i = 0; i < kFramesPerAccessUnit; ++i) dst[i] = static_cast<float>(src[i * tracks]) * (1.0f / 32768.0f);
    }
    frame->pts = pts;
    pts += kFramesPerAccessUnit;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return CodecStatus::LibraryError;
    return Collect();
  }
};

CAacEncoder::CAacEncoder() : m_impl(std::make_unique<Impl>()) { detail::PrepareCodecLibrary(); }

CAacEncoder::~CAacEncoder() = default;

bool CAacEncoder::IsOpen() const { return m_impl->ctx != nullptr; }

CodecStatus CAacEncoder::Close() {
  m_impl->Free();
  return CodecStatus::Ok;
}

CodecStatus CAacEncoder::Init(const AacEncoderSettings& settings) {
  AacTrackLayout layout;
  if (AacDescribeTracks(settings.channels, &layout) != CodecStatus::Ok) return CodecStatus::InvalidArgument;
  std::array<uint8_t, 2> config{};
  if (AacLcAudioSpecificConfig(settings.channels, settings.sampleRate, &config) != CodecStatus::Ok) {
    return CodecStatus::InvalidArgument;
  }
  if (settings.bitRate <= 0 || settings.bitRate / settings.channels > kMaxBitRatePerTrack) {
    return CodecStatus::InvalidArgument;
  }

  Impl& m = *m_impl;
  m.Free();
  if (!m.packet) {
    m.packet.reset(av_packet_alloc());
    if (!m.packet) return CodecStatus::OutOfMemory;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return CodecStatus::LibraryError;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!ctx || !frame) return CodecStatus::OutOfMemory;

  ctx->sample_rate = settings.sampleRate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->ch_layout = LayoutForCodedChannels(layout.codedChannels);
  ctx->bit_rate = settings.bitRate;
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->time_base = AVRational{1, settings.sampleRate};
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  // Mid/side and intensity stereo code a channel pair jointly: off, so that
  // each track decodes from its own data only.
  if (av_opt_set_int(ctx->priv_data, "aac_ms", 0, 0) < 0 || av_opt_set_int(ctx->priv_data, "aac_is", 0, 0) < 0 ||
      av_opt_set_int(ctx->priv_data, "aac_pce", 0, 0) < 0) {
    return CodecStatus::LibraryError;
  }
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return CodecStatus::LibraryError;
  if (ctx->frame_size != kFramesPerAccessUnit) return CodecStatus::LibraryError;
  // The library's configuration (2 bytes, then possibly an explicit "no SBR"
  // extension) must say what the stream's consumers will be told.
  if (!ctx->extradata || ctx->extradata_size < 2 || ctx->extradata[0] != config[0] ||
      ctx->extradata[1] != config[1]) {
    return CodecStatus::LibraryError;
  }

  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = kFramesPerAccessUnit;
  frame->sample_rate = settings.sampleRate;
  if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0) return CodecStatus::OutOfMemory;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return CodecStatus::OutOfMemory;

  m.ctx = std::move(ctx);
  m.frame = std::move(frame);
  m.settings = settings;
  m.layout = layout;
  m.unfedChannels.clear();
  for (int c = 0; c < layout.codedChannels; ++c) {
    const auto& fed = layout.decodedChannelOfTrack;
    if (std::find(fed.begin(), fed.begin() + settings.channels, c) == fed.begin() + settings.channels) {
      m.unfedChannels.push_back(c);
    }
  }
  m.config = config;
  // Nothing is fed ahead of the caller's input: any such unit would delay the
  // audio beyond the encoder's own priming.
  return CodecStatus::Ok;
}

CodecStatus CAacEncoder::GetSettings(AacEncoderSettings* settings) const {
  if (!settings) return CodecStatus::InvalidArgument;
  if (!IsOpen()) return CodecStatus::NotInitialized;
  *settings = m_impl->settings;
  return CodecStatus::Ok;
}

CodecStatus CAacEncoder::GetAudioSpecificConfig(std::array<uint8_t, 2>* config) const {
  if (!config) return CodecStatus::InvalidArgument;
  if (!IsOpen()) return CodecStatus::NotInitialized;
  *config = m_impl->config;
  return CodecStatus::Ok;
}

CodecStatus CAacEncoder::EncodeAccessUnit(const int16_t* interleaved, size_t frames, uint8_t* out, size_t capacity,
                                          size_t* length) {
  if (!length) return CodecStatus::InvalidArgument;
  *length = 0;
  if (!IsOpen()) return CodecStatus::NotInitialized;
  if (!interleaved || frames != static_cast<size_t>(kFramesPerAccessUnit)) return CodecStatus::InvalidArgument;
  if (!out && capacity > 0) return CodecStatus::InvalidArgument;

  Impl& m = *m_impl;
  if (m.flushed) return CodecStatus::LibraryError;
  const CodecStatus s = m.Send(interleaved);
  if (s != CodecStatus::Ok) return s;
  return m.TakeUnit(out, capacity, length);
}

CodecStatus CAacEncoder::Flush(uint8_t* out, size_t capacity, size_t* length) {
  if (!length) return CodecStatus::InvalidArgument;
  *length = 0;
  if (!IsOpen()) return CodecStatus::NotInitialized;
  if (!out && capacity > 0) return CodecStatus::InvalidArgument;
  Impl& m = *m_impl;
  if (!m.flushed) {
    // An empty frame tells the library the stream ended: it writes what its
    // look-ahead still holds.
    m.flushed = true;
    if (avcodec_send_frame(m.ctx.get(), nullptr) < 0) return CodecStatus::LibraryError;
    const CodecStatus s = m.Collect();
    if (s != CodecStatus::Ok) return s;
  }
  return m.TakeUnit(out, capacity, length);
}

}  // namespace vlx::codec
