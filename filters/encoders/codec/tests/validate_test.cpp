// Outside-tool validation: the streams the kit writes, read by ffprobe and
// decoded by ffmpeg. Both tools are installed by the set-up step; a missing
// tool fails the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/aac_encoder.h"
#include "codec/mpeg4_encoder.h"
#include "decode_util.h"
#include "vlxtest/machine.h"

using namespace vlx::codec;
using codectest::Bytes;

namespace {

std::string Tool(const char* name) {
  const std::string path = codectest::FindProgram(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (tools/setup.sh installs it)";
  return path;
}

void WriteFile(const std::string& path, const std::vector<Bytes>& parts) {
  std::ofstream f(path, std::ios::binary);
  for (const Bytes& p : parts) f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  ASSERT_TRUE(f.good()) << path;
}

// key=value lines of ffprobe's default writer without wrappers.
std::string Value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing " + key + ">";
}

TEST(CodecValidate, Mpeg4StreamIsReadByFfprobeAndDecodedByFfmpeg) {
  const std::string ffprobe = Tool("ffprobe");
  const std::string ffmpeg = Tool("ffmpeg");
  ASSERT_FALSE(ffprobe.empty() || ffmpeg.empty());

  CMpeg4Encoder enc;
  Mpeg4EncoderParams p;
  p.width = 384;
  p.height = 288;
  p.frameRate = 29.97;
  p.iVopDistance = 30;
  p.bitRate = 1500000;
  ASSERT_EQ(enc.Init(p), CodecStatus::Ok);
  Bytes headers(256);
  size_t len = 0;
  ASSERT_EQ(enc.GetHeaders(headers.data(), headers.size(), &len), CodecStatus::Ok);
  headers.resize(len);

  std::vector<Bytes> parts{headers};
  CPlanarPicture pic;
  ASSERT_EQ(pic.Init(384, 288), CodecStatus::Ok);
  const int count = 75;
  for (int i = 0; i < count; ++i) {
    codectest::FillMoving(pic, i);
    Bytes out(102400);
    Mpeg4PictureInfo info;
    ASSERT_EQ(enc.EncodePicture(pic, out.data(), out.size(), &info), CodecStatus::Ok);
    out.resize(info.length);
    parts.push_back(std::move(out));
  }
  const std::string file = vlxtest::MachineDir() + "/proxy.m4v";
  WriteFile(file, parts);

  std::string out;
  ASSERT_EQ(codectest::RunCommand(ffprobe + " -v error -f m4v -count_frames -select_streams v:0 -show_entries "
                                            "stream=codec_name,width,height,profile,level,nb_read_frames "
                                            "-of default=noprint_wrappers=1 '" + file + "' 2>&1",
                                  &out),
            0)
      << out;
  EXPECT_EQ(Value(out, "codec_name"), "mpeg4") << out;
  EXPECT_EQ(Value(out, "width"), "384");
  EXPECT_EQ(Value(out, "height"), "288");
  // profile_and_level_indication 0x94: Advanced Real Time Simple, level 4.
  EXPECT_EQ(Value(out, "profile"), "Advanced Real Time Simple Profile");
  EXPECT_EQ(Value(out, "level"), "4");
  EXPECT_EQ(Value(out, "nb_read_frames"), std::to_string(count));

  ASSERT_EQ(codectest::RunCommand(ffprobe + " -v error -f m4v -select_streams v:0 -show_entries frame=pict_type "
                                            "-of csv=p=0 '" + file + "' 2>&1",
                                  &out),
            0)
      << out;
  std::string types;
  for (char c : out) {
    if (c == 'I' || c == 'P' || c == 'B') types += c;
  }
  std::string expected;
  for (int i = 0; i < count; ++i) expected += i % 30 == 0 ? 'I' : 'P';
  EXPECT_EQ(types, expected);

  // Every picture decodes, without a single complaint.
  ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -v error -xerror -f m4v -i '" + file +
                                      "' -f framemd5 - 2>&1",
                                  &out),
            0)
      << out;
  int decoded = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') ++decoded;
  }
  EXPECT_EQ(decoded, count) << out.substr(0, 2000);
}

// ADTS header (7 bytes, no CRC) in front of one raw access unit.
Bytes Adts(const Bytes& unit, int channelConfiguration) {
  const size_t frameLength = unit.size() + 7;
  Bytes out(7);
  out[0] = 0xFF;
  out[1] = 0xF1;                                           // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((1 << 6) | (3 << 2) | (channelConfiguration >> 2));  // LC, 48 kHz
  out[3] = static_cast<uint8_t>(((channelConfiguration & 3) << 6) | (frameLength >> 11));
  out[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);
  out[6] = 0xFC;
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

class CodecValidateAac : public ::testing::TestWithParam<int> {};

TEST_P(CodecValidateAac, AdtsWrappedUnitsDecodeWithFfmpegTrackByTrack) {
  const std::string ffprobe = Tool("ffprobe");
  const std::string ffmpeg = Tool("ffmpeg");
  ASSERT_FALSE(ffprobe.empty() || ffmpeg.empty());
  const int tracks = GetParam();
  AacTrackLayout layout;
  ASSERT_EQ(AacDescribeTracks(tracks, &layout), CodecStatus::Ok);
  auto freq = [&](int t) { return t == 0 ? 1000.0 : (t == 1 ? 3000.0 : 5000.0 + 1000.0 * t); };

  CAacEncoder enc;
  ASSERT_EQ(enc.Init({tracks, 48000, tracks * 65536}), CodecStatus::Ok);
  std::vector<Bytes> frames;
  const int units = 50;
  for (int u = 0; u < units; ++u) {
    std::vector<int16_t> pcm(1024 * tracks);
    for (int i = 0; i < 1024; ++i) {
      const long n = u * 1024L + i;
      for (int t = 0; t < tracks; ++t) {
        if (layout.decodedChannelOfTrack[t] == layout.lowFrequencyChannel) continue;
        pcm[i * tracks + t] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * freq(t) * n / 48000)));
      }
    }
    Bytes au(16384);
    size_t len = 0;
    // The first call only fills the encoder's look-ahead.
    const CodecStatus expected = u == 0 ? CodecStatus::NoOutput : CodecStatus::Ok;
    ASSERT_EQ(enc.EncodeAccessUnit(pcm.data(), 1024, au.data(), au.size(), &len), expected);
    if (u == 0) continue;
    au.resize(len);
    frames.push_back(Adts(au, layout.channelConfiguration));
  }
  const std::string file = vlxtest::MachineDir() + "/audio.aac";
  WriteFile(file, frames);

  std::string out;
  ASSERT_EQ(codectest::RunCommand(ffprobe + " -v error -f aac -show_entries stream=codec_name,profile,sample_rate,"
                                            "channels -of default=noprint_wrappers=1 '" + file + "' 2>&1",
                                  &out),
            0)
      << out;
  EXPECT_EQ(Value(out, "codec_name"), "aac") << out;
  EXPECT_EQ(Value(out, "profile"), "LC");
  EXPECT_EQ(Value(out, "sample_rate"), "48000");
  EXPECT_EQ(Value(out, "channels"), std::to_string(layout.codedChannels));

  const std::string pcmFile = vlxtest::MachineDir() + "/audio.f32";
  ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -v error -xerror -f aac -i '" + file + "' -f f32le -y '" +
                                      pcmFile + "' 2>&1",
                                  &out),
            0)
      << out;
  std::ifstream in(pcmFile, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int channels = layout.codedChannels;
  const size_t samples = raw.size() / sizeof(float) / channels;
  ASSERT_EQ(samples, static_cast<size_t>(units - 1) * 1024);
  std::vector<std::vector<float>> ch(channels, std::vector<float>(samples));
  for (size_t i = 0; i < samples; ++i) {
    for (int c = 0; c < channels; ++c) std::memcpy(&ch[c][i], raw.data() + (i * channels + c) * sizeof(float), sizeof(float));
  }
  const size_t start = 8 * 1024, count = 36 * 1024;
  for (int t = 0; t < tracks; ++t) {
    const int c = layout.decodedChannelOfTrack[t];
    if (c == layout.lowFrequencyChannel) continue;
    const double own = codectest::TonePower(ch[c], start, count, freq(t), 48000);
    EXPECT_GT(own, 0.01) << "track " << t;
    for (int o = 0; o < tracks; ++o) {
      if (o == t || layout.decodedChannelOfTrack[o] == layout.lowFrequencyChannel) continue;
      EXPECT_LT(codectest::TonePower(ch[c], start, count, freq(o), 48000), own * 1e-3)
          << "track " << o << " heard in channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, CodecValidateAac, ::testing::Values(1, 2, 8));

}  // namespace
