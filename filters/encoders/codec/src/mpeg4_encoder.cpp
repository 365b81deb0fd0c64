// MPEG-4 part 2 over libavcodec for the proxy streams; every call answers a
// status code.
#include "codec/mpeg4_encoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "library.h"

namespace vlx::codec {

namespace {

// libavcodec refuses a longer GOP; the regular I-VOPs are ours (see Open).
constexpr int kLibraryGop = CMpeg4Encoder::kMaxIVopDistance;
// A scene-change threshold no picture reaches: the encoder never turns a
// P-VOP into an I-VOP on its own.
constexpr int64_t kSceneChangeOff = 1000000000;
constexpr double kMaxFrameRate = 1000.0;
constexpr int kMaxTimeResolution = 65535;  // 16-bit vop_time_increment_resolution

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

bool InRange(double v, double lo, double hi) { return v >= lo && v < hi; }

// vop_coding_type: the two bits after the VOP start code 00 00 01 B6.
VopType ParseVopType(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
      return static_cast<VopType>((data[i + 4] >> 6) + 1);
    }
  }
  return VopType::Unknown;
}

// The first-pass statistics line that libavcodec writes for every coded
// picture ("... icount:N ..."): N is the number of macroblocks it coded intra.
int ParseIntraCount(const char* stats) {
  if (!stats) return -1;
  const char* p = std::strstr(stats, "icount:");
  if (!p) return -1;
  char* end = nullptr;
  const long n = std::strtol(p + 7, &end, 10);
  if (end == p + 7 || n < 0 || n > 1000000) return -1;
  return static_cast<int>(n);
}

CodecStatus CheckParams(const Mpeg4EncoderParams& p, Mpeg4TimeBase* timeBase) {
  if (p.width <= 0 || p.height <= 0 || p.width > CMpeg4Encoder::kMaxDimension ||
      p.height > CMpeg4Encoder::kMaxDimension) {
    return CodecStatus::InvalidArgument;
  }
  if (p.bitRate <= 0) return CodecStatus::InvalidArgument;
  if (p.iVopDistance < 1 || p.iVopDistance > CMpeg4Encoder::kMaxIVopDistance) return CodecStatus::InvalidArgument;
  if (p.profile < 0 || p.profile > 15 || p.level < 0 || p.level > 15) return CodecStatus::InvalidArgument;
  return Mpeg4TimeBaseForFrameRate(p.frameRate, timeBase);
}

}  // namespace

CodecStatus Mpeg4TimeBaseForFrameRate(double frameRate, Mpeg4TimeBase* timeBase) {
  if (!timeBase) return CodecStatus::InvalidArgument;
  if (!std::isfinite(frameRate) || frameRate <= 0.0 || frameRate > kMaxFrameRate) return CodecStatus::InvalidArgument;
  Mpeg4TimeBase tb;
  if (frameRate == std::floor(frameRate)) {
    tb = {static_cast<int>(frameRate), 1};
  } else if (InRange(frameRate, 23.976, 24.0)) {
    tb = {24000, 1001};
  } else if (InRange(frameRate, 29.97, 30.0)) {
    tb = {30000, 1001};
  } else if (InRange(frameRate, 59.94, 60.0)) {
    tb = {60000, 1001};
  } else {
    const AVRational q = av_d2q(frameRate, kMaxTimeResolution);
    if (q.num <= 0 || q.den <= 0 || q.num > kMaxTimeResolution) return CodecStatus::InvalidArgument;
    tb = {q.num, q.den};
  }
  *timeBase = tb;
  return CodecStatus::Ok;
}

struct CMpeg4Encoder::Impl {
  ContextPtr ctx;
  FramePtr frame;
  PacketPtr packet;
  Mpeg4EncoderParams params;
  int64_t pictureIndex = 0;  // pictures coded since the stream (re)started
  bool forceIntra = false;
  int lastPredictedIntra = 0;

  // Builds a fully opened encoder for `p` without touching the current one.
  static CodecStatus Open(const Mpeg4EncoderParams& p, const Mpeg4TimeBase& tb, ContextPtr* ctxOut,
                          FramePtr* frameOut) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return CodecStatus::LibraryError;
    ContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!ctx || !frame) return CodecStatus::OutOfMemory;

    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{tb.increment, tb.resolution};
    ctx->framerate = AVRational{tb.resolution, tb.increment};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    ctx->bit_rate = p.bitRate;
    // Constant-rate control: a half-second buffer drained at the bit rate.
    // Without it the library's average-rate control strays far from the rate
    // over seconds and lets single pictures grow without bound.
    ctx->rc_max_rate = p.bitRate;
    ctx->rc_buffer_size = p.bitRate / 2;
    ctx->max_b_frames = 0;
    // I-VOPs are placed by EncodePicture; the library's own GOP limit is set
    // to its maximum so that it never adds one between them.
    ctx->gop_size = kLibraryGop;
    ctx->thread_count = 1;
    ctx->profile = p.profile;
    ctx->level = p.level;
    // Global header: VOS/VO/VOL go to extradata, not in front of every I-VOP.
    // Bit-exact: no encoder-version user data, so headers depend only on the
    // parameters. Pass 1: the library reports, per picture, how many
    // macroblocks it coded intra; the coded stream is the same as without it.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_PASS1;
    if (av_opt_set_int(ctx->priv_data, "sc_threshold", kSceneChangeOff, 0) < 0) return CodecStatus::LibraryError;

    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return CodecStatus::LibraryError;
    if (!ctx->extradata || ctx->extradata_size <= 0) return CodecStatus::LibraryError;

    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = p.width;
    frame->height = p.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return CodecStatus::OutOfMemory;

    *ctxOut = std::move(ctx);
    *frameOut = std::move(frame);
    return CodecStatus::Ok;
  }

  CodecStatus Start(const Mpeg4EncoderParams& p) {
    Mpeg4TimeBase tb;
    CodecStatus s = CheckParams(p, &tb);
    if (s != CodecStatus::Ok) return s;
    if (!packet) {
      packet.reset(av_packet_alloc());
      if (!packet) return CodecStatus::OutOfMemory;
    }
    ContextPtr newCtx;
    FramePtr newFrame;
    s = Open(p, tb, &newCtx, &newFrame);
    if (s != CodecStatus::Ok) return s;
    ctx = std::move(newCtx);
    frame = std::move(newFrame);
    params = p;
    params.timeBase = tb;
    pictureIndex = 0;
    forceIntra = false;
    lastPredictedIntra = 0;
    return CodecStatus::Ok;
  }
};

CMpeg4Encoder::CMpeg4Encoder() : m_impl(std::make_unique<Impl>()) { detail::PrepareCodecLibrary(); }

CMpeg4Encoder::~CMpeg4Encoder() = default;

CodecStatus CMpeg4Encoder::Init(const Mpeg4EncoderParams& params) { return m_impl->Start(params); }

bool CMpeg4Encoder::IsOpen() const { return m_impl->ctx != nullptr; }

void CMpeg4Encoder::Close() {
  m_impl->ctx.reset();
  m_impl->frame.reset();
  m_impl->pictureIndex = 0;
  m_impl->forceIntra = false;
  m_impl->lastPredictedIntra = 0;
}

CodecStatus CMpeg4Encoder::GetParams(Mpeg4EncoderParams* params) const {
  if (!params) return CodecStatus::InvalidArgument;
  if (!IsOpen()) return CodecStatus::NotInitialized;
  *params = m_impl->params;
  return CodecStatus::Ok;
}

CodecStatus CMpeg4Encoder::GetHeaders(uint8_t* buffer, size_t capacity, size_t* length) const {
  if (!length) return CodecStatus::InvalidArgument;
  if (!IsOpen()) return CodecStatus::NotInitialized;
  const size_t size = static_cast<size_t>(m_impl->ctx->extradata_size);
  *length = size;
  if (size > capacity) return CodecStatus::OutputTooSmall;
  if (!buffer) return CodecStatus::InvalidArgument;
  std::memcpy(buffer, m_impl->ctx->extradata, size);
  return CodecStatus::Ok;
}

CodecStatus CMpeg4Encoder::EncodePicture(const CPlanarPicture& picture, uint8_t* out, size_t capacity,
                                         Mpeg4PictureInfo* info) {
  if (!info) return CodecStatus::InvalidArgument;
  *info = Mpeg4PictureInfo{};
  if (!IsOpen()) return CodecStatus::NotInitialized;
  if (!out && capacity > 0) return CodecStatus::InvalidArgument;
  Impl& m = *m_impl;
  if (!picture.IsAllocated() || picture.Width() != m.params.width || picture.Height() != m.params.height) {
    return CodecStatus::InvalidArgument;
  }

  // The library may still hold the previous picture; this gives a buffer of
  // our own to write into.
  if (av_frame_make_writable(m.frame.get()) < 0) return CodecStatus::OutOfMemory;
  for (int plane = 0; plane < CPlanarPicture::kPlaneCount; ++plane) {
    av_image_copy_plane(m.frame->data[plane], m.frame->linesize[plane], picture.Plane(plane), picture.Pitch(plane),
                        picture.PlaneWidth(plane), picture.PlaneHeight(plane));
  }
  const bool regularIntra = m.pictureIndex % m.params.iVopDistance == 0;
  m.frame->pict_type = (regularIntra || m.forceIntra) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m.frame->pts = m.pictureIndex;

  if (avcodec_send_frame(m.ctx.get(), m.frame.get()) < 0) return CodecStatus::LibraryError;
  // From here on the picture is coded: it is the reference for the next one.
  ++m.pictureIndex;
  m.forceIntra = false;

  const int r = avcodec_receive_packet(m.ctx.get(), m.packet.get());
  if (r == AVERROR(EAGAIN)) return CodecStatus::NoOutput;
  if (r < 0) return CodecStatus::LibraryError;

  const size_t size = static_cast<size_t>(m.packet->size);
  info->length = size;
  info->type = ParseVopType(m.packet->data, size);
  info->intraMacroblocks = ParseIntraCount(m.ctx->stats_out);
  if (info->type == VopType::P && info->intraMacroblocks >= 0) m.lastPredictedIntra = info->intraMacroblocks;

  CodecStatus status = CodecStatus::Ok;
  if (size > capacity) {
    status = CodecStatus::OutputTooSmall;
  } else {
    std::memcpy(out, m.packet->data, size);
  }
  av_packet_unref(m.packet.get());
  return status;
}

CodecStatus CMpeg4Encoder::SetParams(const Mpeg4EncoderParams& params) {
  if (!IsOpen()) return CodecStatus::NotInitialized;
  Mpeg4EncoderParams next = m_impl->params;
  if (params.bitRate == next.bitRate && params.frameRate == next.frameRate) return CodecStatus::NothingChanged;
  next.bitRate = params.bitRate;
  next.frameRate = params.frameRate;
  return m_impl->Start(next);
}

CodecStatus CMpeg4Encoder::Reset() {
  if (!IsOpen()) return CodecStatus::NotInitialized;
  const Mpeg4EncoderParams current = m_impl->params;
  return m_impl->Start(current);
}

void CMpeg4Encoder::ForceIntraNext() { m_impl->forceIntra = true; }

bool CMpeg4Encoder::IsSceneChange() const { return m_impl->lastPredictedIntra > kSceneChangeIntraMacroblocks; }

int CMpeg4Encoder::LastPredictedIntraMacroblocks() const { return m_impl->lastPredictedIntra; }

int CMpeg4Encoder::MacroblocksPerPicture() const {
  if (!IsOpen()) return 0;
  return ((m_impl->params.width + 15) / 16) * ((m_impl->params.height + 15) / 16);
}

}  // namespace vlx::codec
