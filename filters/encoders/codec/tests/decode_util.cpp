// Decoders and measurements for the codec kit's tests: what an encoder wrote
// is decoded by an independent library (libavcodec, libjpeg) before it is judged.
#include "decode_util.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace codectest {

namespace {

struct DecoderSession {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~DecoderSession() {
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
  }
  bool Open(AVCodecID id, const Bytes& extradata) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec || !pkt || !frame) return false;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx) return false;
    ctx->thread_count = 1;
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, extradata.data(), extradata.size());
    ctx->extradata_size = static_cast<int>(extradata.size());
    return avcodec_open2(ctx, codec, nullptr) == 0;
  }
  // Sends one packet (or the end, for nullptr) and hands every frame out.
  template <typename OnFrame>
  int Feed(const Bytes* data, OnFrame onFrame) {
    int errors = 0;
    int r;
    if (data) {
      if (av_new_packet(pkt, static_cast<int>(data->size())) < 0) return 1;
      std::memcpy(pkt->data, data->data(), data->size());
      r = avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
    } else {
      r = avcodec_send_packet(ctx, nullptr);
    }
    if (r < 0) ++errors;
    for (;;) {
      r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        ++errors;
        break;
      }
      onFrame(frame);
      av_frame_unref(frame);
    }
    return errors;
  }
};

Bytes CopyPlane(const uint8_t* src, int pitch, int w, int h) {
  Bytes out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(out.data() + static_cast<size_t>(y) * w, src + static_cast<size_t>(y) * pitch, w);
  return out;
}

}  // namespace

DecodedVideo DecodeMpeg4(const Bytes& headers, const std::vector<Bytes>& vops) {
  DecodedVideo out;
  DecoderSession s;
  if (!s.Open(AV_CODEC_ID_MPEG4, headers)) return out;
  out.opened = true;
  auto onFrame = [&](AVFrame* f) {
    DecodedPicture p;
    p.type = av_get_picture_type_char(f->pict_type);
    p.width = f->width;
    p.height = f->height;
    p.y = CopyPlane(f->data[0], f->linesize[0], f->width, f->height);
    p.cb = CopyPlane(f->data[1], f->linesize[1], (f->width + 1) / 2, (f->height + 1) / 2);
    p.cr = CopyPlane(f->data[2], f->linesize[2], (f->width + 1) / 2, (f->height + 1) / 2);
    out.pictures.push_back(std::move(p));
  };
  for (const Bytes& v : vops) out.errors += s.Feed(&v, onFrame);
  out.errors += s.Feed(nullptr, onFrame);
  out.sarNum = s.ctx->sample_aspect_ratio.num;
  out.sarDen = s.ctx->sample_aspect_ratio.den;
  out.timeResolution = s.ctx->framerate.num;
  out.timeIncrement = s.ctx->framerate.den;
  return out;
}

DecodedAudio DecodeAac(const Bytes& audioSpecificConfig, const std::vector<Bytes>& units) {
  DecodedAudio out;
  DecoderSession s;
  if (!s.Open(AV_CODEC_ID_AAC, audioSpecificConfig)) return out;
  out.opened = true;
  auto onFrame = [&](AVFrame* f) {
    const int channels = f->ch_layout.nb_channels;
    out.channels = channels;
    out.sampleRate = f->sample_rate;
    if (out.samples.size() < static_cast<size_t>(channels)) out.samples.resize(channels);
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < f->nb_samples; ++i) {
        float v = 0;
        if (f->format == AV_SAMPLE_FMT_FLTP) {
          v = reinterpret_cast<const float*>(f->extended_data[c])[i];
        } else if (f->format == AV_SAMPLE_FMT_S16P) {
          v = reinterpret_cast<const int16_t*>(f->extended_data[c])[i] / 32768.0f;
        }
        out.samples[c].push_back(v);
      }
    }
  };
  for (const Bytes& u : units) out.errors += s.Feed(&u, onFrame);
  out.errors += s.Feed(nullptr, onFrame);
  return out;
}

double TonePower(const std::vector<float>& x, size_t start, size_t count, double freq, double rate) {
  if (start >= x.size()) return 0;
  if (start + count > x.size()) count = x.size() - start;
  const double w = 2.0 * M_PI * freq / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < count; ++i) {
    const double s0 = x[start + i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (static_cast<double>(count) * count);
}

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Only plain C objects live in this frame, so the error jump skips nothing
// that needs destroying; the output vector belongs to the caller.
bool DecodeJpegInto(const uint8_t* data, size_t size, DecodedJpeg* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->components = cinfo.num_components;
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->rgb.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  const bool clean = err.mgr.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

}  // namespace

DecodedJpeg DecodeJpeg(const uint8_t* data, size_t size) {
  DecodedJpeg out;
  out.ok = DecodeJpegInto(data, size, &out);
  return out;
}

void FillMoving(vlx::codec::CPlanarPicture& pic, int index) {
  for (int p = 0; p < vlx::codec::CPlanarPicture::kPlaneCount; ++p) {
    const int scale = p == 0 ? 1 : 2;
    for (int y = 0; y < pic.PlaneHeight(p); ++y) {
      uint8_t* row = pic.Plane(p) + static_cast<size_t>(y) * pic.Pitch(p);
      for (int x = 0; x < pic.PlaneWidth(p); ++x) {
        const int gx = x * scale + index * 2;
        const int gy = y * scale + index;
        int v;
        if (p == 0) {
          v = 64 + ((gx / 8 + gy / 8) % 2) * 96 + static_cast<int>(30 * std::sin(gx * 0.05) * std::cos(gy * 0.07));
        } else {
          v = 128 + static_cast<int>(40 * std::sin((gx + (p == 1 ? 0 : 50)) * 0.02));
        }
        row[x] = static_cast<uint8_t>(v < 16 ? 16 : (v > 235 ? 235 : v));
      }
    }
  }
}

void FillNoise(vlx::codec::CPlanarPicture& pic, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 12345u;
  for (int p = 0; p < vlx::codec::CPlanarPicture::kPlaneCount; ++p) {
    for (int y = 0; y < pic.PlaneHeight(p); ++y) {
      uint8_t* row = pic.Plane(p) + static_cast<size_t>(y) * pic.Pitch(p);
      for (int x = 0; x < pic.PlaneWidth(p); ++x) {
        state = state * 1664525u + 1013904223u;
        row[x] = static_cast<uint8_t>(16 + (state >> 24) % 220);
      }
    }
  }
}

double Psnr(const uint8_t* a, size_t aPitch, const uint8_t* b, size_t bPitch, int width, int height) {
  double sse = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d = static_cast<double>(a[y * aPitch + x]) - b[y * bPitch + x];
      sse += d * d;
    }
  }
  if (sse == 0) return 99.0;
  const double mse = sse / (static_cast<double>(width) * height);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  const int status = ::pclose(pipe);
  if (out) *out = text;
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string full = dir + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

}  // namespace codectest
