// The picture check over libavcodec's MPEG-4 part 2 decoder, with every error
// it can recognise made fatal. A P-VOP decodes without its reference (the
// decoder puts a grey one in its place): only the bitstream is judged.
#include "PictureCheck.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace mp4tool {

namespace {

struct ContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

}  // namespace

PictureState CheckPicture(const std::vector<uint8_t>& decoderConfig, const uint8_t* data, size_t size) {
  // What the decoder says of a damaged picture is the answer, not news for the console.
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return PictureState::kUnknown;
  std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!context || !packet || !frame) return PictureState::kUnknown;
  context->extradata = static_cast<uint8_t*>(av_mallocz(decoderConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context->extradata == nullptr) return PictureState::kUnknown;
  std::memcpy(context->extradata, decoderConfig.data(), decoderConfig.size());
  context->extradata_size = static_cast<int>(decoderConfig.size());
  context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return PictureState::kUnknown;
  if (av_new_packet(packet.get(), static_cast<int>(size)) < 0) return PictureState::kUnknown;
  std::memcpy(packet->data, data, size);
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return PictureState::kCutShort;
  avcodec_send_packet(context.get(), nullptr);
  int pictures = 0;
  while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) return PictureState::kCutShort;
    ++pictures;
  }
  return pictures == 1 ? PictureState::kWhole : PictureState::kCutShort;
}

}  // namespace mp4tool
