// Test streams made by the codec kit's own encoders: moving pictures and tones
// that a test can recognise frame by frame.
#include "TestStreams.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codec/aac_encoder.h"
#include "codec/mpeg4_encoder.h"
#include "vlx/AacTiming.h"

using namespace vlx::codec;

namespace mp4test {

std::vector<uint8_t> AdtsHeader(int sampleRateIndex, int channels, size_t payload) {
  const size_t length = payload + 7;
  return {0xFF,
          0xF1,
          static_cast<uint8_t>((1 << 6) | (sampleRateIndex << 2) | ((channels >> 2) & 1)),
          static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)),
          static_cast<uint8_t>((length >> 3) & 0xFF),
          static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
          0xFC};
}

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A textured picture moving by a few pixels per frame, with a cut every 3 s.
void Fill(CPlanarPicture& pic, int frame, int fps) {
  const int scene = frame / (3 * fps);
  for (int plane = 0; plane < 3; ++plane) {
    uint8_t* row = pic.Plane(plane);
    const int w = pic.PlaneWidth(plane);
    const int h = pic.PlaneHeight(plane);
    for (int y = 0; y < h; ++y, row += pic.Pitch(plane)) {
      for (int x = 0; x < w; ++x) {
        const int v = plane == 0 ? ((x + 3 * frame) ^ (y + scene * 37)) & 0xFF : 128 + ((scene * 29 + plane * 40) & 0x3F);
        row[x] = static_cast<uint8_t>(v);
      }
    }
  }
}

bool IsFlash(int frame, int fps) { return frame % fps == fps / 2; }

// Stream sample n of the audio: the lead's silence, then quiet tones, or a
// loud 1 kHz beep of 100 ms from each flash's time on.
void Sample(long n, const TestStreamSpec& wanted, int16_t* left, int16_t* right) {
  if (!wanted.lipSync) {
    *left = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * n / 48000.0));
    *right = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 3000.0 * n / 48000.0));
    return;
  }
  const long t = n - vlx::aac::kLeadingSilenceSamples;  // input sample
  if (t < 0) {
    *left = *right = 0;
    return;
  }
  const int fps = wanted.ntsc ? 30 : 25;
  // The flash of this second and the input sample its picture starts at.
  const long perSecond = 48000;
  const long second = t / perSecond;
  const long flashFrame = second * fps + fps / 2;
  const long flashAt = wanted.ntsc ? flashFrame * 8008 / 5 : flashFrame * 1920;
  const bool beep = t >= flashAt && t < flashAt + 4800;
  const double level = beep ? 16000 : 300;
  *left = *right = static_cast<int16_t>(level * std::sin(2 * M_PI * 1000.0 * t / 48000.0));
}

}  // namespace

bool MakeTestStreams(const std::string& prefix, const TestStreamSpec& wanted, TestStreams* out, std::string* error) {
  const int fps = wanted.ntsc ? 30 : 25;
  const double rate = wanted.ntsc ? 30000.0 / 1001.0 : 25.0;
  out->videoPath = prefix + ".m4v";
  out->audioPath = prefix + ".aac";
  out->videoFrames = static_cast<int>(std::lround(wanted.seconds * rate));
  const double videoSeconds = out->videoFrames / rate;
  const int lead = wanted.lipSync ? vlx::aac::kFirstInputSampleDelay : 0;
  out->audioFrames = static_cast<int>(std::ceil((videoSeconds * 48000.0 + lead) / 1024.0));

  CMpeg4Encoder enc;
  Mpeg4EncoderParams p;
  p.width = wanted.width;
  p.height = wanted.height;
  p.frameRate = wanted.ntsc ? 29.97 : 25.0;
  p.bitRate = wanted.bitRate;
  p.iVopDistance = fps;
  if (enc.Init(p) != CodecStatus::Ok) {
    *error = "cannot open the MPEG-4 encoder";
    return false;
  }
  File video(std::fopen(out->videoPath.c_str(), "wb"));
  File audio(std::fopen(out->audioPath.c_str(), "wb"));
  if (!video || !audio) {
    *error = "cannot create the stream files under " + prefix;
    return false;
  }
  std::vector<uint8_t> buf(1 << 20);
  size_t len = 0;
  if (enc.GetHeaders(buf.data(), buf.size(), &len) != CodecStatus::Ok) {
    *error = "no MPEG-4 headers";
    return false;
  }
  std::fwrite(buf.data(), 1, len, video.get());
  CPlanarPicture pic;
  pic.Init(wanted.width, wanted.height);
  for (int i = 0; i < out->videoFrames; ++i) {
    for (int extra : wanted.extraIntraFrames) {
      if (extra == i) enc.ForceIntraNext();
    }
    Fill(pic, i, fps);
    if (wanted.lipSync && IsFlash(i, fps)) {
      for (int plane = 0; plane < 3; ++plane) {
        uint8_t* row = pic.Plane(plane);
        for (int y = 0; y < pic.PlaneHeight(plane); ++y, row += pic.Pitch(plane)) {
          std::memset(row, plane == 0 ? 235 : 128, static_cast<size_t>(pic.PlaneWidth(plane)));
        }
      }
    }
    Mpeg4PictureInfo info;
    if (enc.EncodePicture(pic, buf.data(), buf.size(), &info) != CodecStatus::Ok) {
      *error = "MPEG-4 encoding failed at frame " + std::to_string(i);
      return false;
    }
    std::fwrite(buf.data(), 1, info.length, video.get());
  }

  CAacEncoder aac;
  AacEncoderSettings s;
  s.channels = 2;
  s.sampleRate = 48000;
  s.bitRate = 128000;
  if (aac.Init(s) != CodecStatus::Ok) {
    *error = "cannot open the AAC encoder";
    return false;
  }
  std::vector<int16_t> pcm(2 * 1024);
  long n = 0;
  // The encoder hands out each unit one call later (its priming): one call more.
  int written = 0;
  for (int unit = 0; written < out->audioFrames; ++unit) {
    for (int i = 0; i < 1024; ++i, ++n) Sample(n, wanted, &pcm[2 * i], &pcm[2 * i + 1]);
    const CodecStatus status = aac.EncodeAccessUnit(pcm.data(), 1024, buf.data(), buf.size(), &len);
    if (status == CodecStatus::NoOutput && unit == 0) continue;
    if (status != CodecStatus::Ok) {
      *error = "AAC encoding failed at frame " + std::to_string(unit);
      return false;
    }
    ++written;
    const std::vector<uint8_t> header = AdtsHeader(3, 2, len);
    std::fwrite(header.data(), 1, header.size(), audio.get());
    std::fwrite(buf.data(), 1, len, audio.get());
  }
  if (std::fflush(video.get()) != 0 || std::fflush(audio.get()) != 0) {
    *error = "cannot write the stream files";
    return false;
  }
  return true;
}

}  // namespace mp4test
