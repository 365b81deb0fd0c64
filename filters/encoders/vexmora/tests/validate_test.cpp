// Outside-tool validation of what the encoder filter produces in a graph: the
// decoder configuration followed by the pictures of a run (as delivered
// downstream and as written into the ring) is a raw MPEG-4 part 2 stream that
// ffprobe reads and ffmpeg decodes completely; the thumbnails decode with
// libjpeg. The tools are installed by the set-up step; a missing one fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "FilterFixture.h"
#include "decode_util.h"
#include "vlxtest/machine.h"

using namespace vexmoratest;

namespace {

std::string Tool(const char* name) {
  const std::string path = codectest::FindProgram(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (tools/setup.sh installs it)";
  return path;
}

void WriteFile(const std::string& path, const std::vector<codectest::Bytes>& parts) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& p : parts) f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  ASSERT_TRUE(f.good()) << path;
}

std::string Value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing " + key + ">";
}

struct RunCase {
  int width, height;
  DWORD flags;
  double rate;
  int outWidth, outHeight;
  int thumbWidth, thumbHeight;
};

void PrintTo(const RunCase& r, std::ostream* os) {
  *os << r.width << "x" << r.height << " -> " << r.outWidth << "x" << r.outHeight << " at " << r.rate;
}

class VexmoraValidate : public FilterFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(VexmoraValidate, StreamIsReadByFfprobeAndDecodedByFfmpeg) {
  const RunCase r = GetParam();
  const std::string ffprobe = Tool("ffprobe");
  const std::string ffmpeg = Tool("ffmpeg");
  ASSERT_FALSE(ffprobe.empty() || ffmpeg.empty());

  PushFormat f;
  f.width = r.width;
  f.height = r.height;
  f.controlFlags = r.flags;
  f.avgTimePerFrame = r.rate == 25.0 ? 400000 : 333667;
  Start(f, r.rate, /*sceneSeconds=*/1, /*bitrate=*/1500000);
  const int fps = r.rate == 25.0 ? 25 : 30;
  const int count = 150;
  for (int i = 0; i < count; ++i) {
    // Three scenes, each moving, cut at P-VOPs; the channel records throughout.
    const SmpteTimecode tc = vlx::timecode::Make(9, 0, i / fps, i % fps, false);
    const int scene = i < 40 ? 0 : i < 95 ? 1 : 2;
    ASSERT_EQ(graph_->Push(SceneUyvy(r.width, r.height, scene, i), true, i, &tc), S_OK) << i;
  }

  // The stream as delivered downstream: the connection type's decoder
  // configuration, then every sample.
  const CMediaType type = graph_->Sink()->ConnectionType();
  ASSERT_GT(type.FormatLength(), sizeof(VIDEOINFOHEADER2));
  const codectest::Bytes config(type.Format() + sizeof(VIDEOINFOHEADER2), type.Format() + type.FormatLength());
  std::vector<codectest::Bytes> delivered{config};
  for (const auto& s : graph_->Sink()->Samples()) delivered.push_back(s.data);
  ASSERT_EQ(delivered.size(), static_cast<size_t>(count) + 1);

  // The same from the ring: the header's configuration and the records' video.
  RingView ring(1, 0);
  ASSERT_TRUE(ring.Ok());
  const auto header = ring.Header();
  std::vector<codectest::Bytes> recorded{
      codectest::Bytes(header.decoderConfig, header.decoderConfig + header.configLength)};
  const auto records = ring.Records();
  ASSERT_EQ(records.size(), static_cast<size_t>(count));
  for (const auto& rec : records) recorded.emplace_back(rec.video, rec.video + rec.fields.videoLength);
  EXPECT_EQ(recorded, delivered) << "the ring carries exactly what went downstream";

  const std::string file = vlxtest::MachineDir() + "/proxy.m4v";
  WriteFile(file, delivered);

  std::string out;
  ASSERT_EQ(codectest::RunCommand(ffprobe +
                                      " -v error -f m4v -count_frames -select_streams v:0 -show_entries "
                                      "stream=codec_name,width,height,profile,level,nb_read_frames "
                                      "-of default=noprint_wrappers=1 '" +
                                      file + "' 2>&1",
                                  &out),
            0)
      << out;
  EXPECT_EQ(Value(out, "codec_name"), "mpeg4") << out;
  EXPECT_EQ(Value(out, "width"), std::to_string(r.outWidth));
  EXPECT_EQ(Value(out, "height"), std::to_string(r.outHeight));
  // profile_and_level_indication 0x94.
  EXPECT_EQ(Value(out, "profile"), "Advanced Real Time Simple Profile");
  EXPECT_EQ(Value(out, "level"), "4");
  EXPECT_EQ(Value(out, "nb_read_frames"), std::to_string(count));

  // I-VOPs exactly at the fragment starts.
  ASSERT_EQ(codectest::RunCommand(ffprobe +
                                      " -v error -f m4v -select_streams v:0 -show_entries frame=pict_type "
                                      "-of csv=p=0 '" +
                                      file + "' 2>&1",
                                  &out),
            0)
      << out;
  std::string types, expected;
  for (char c : out) {
    if (c == 'I' || c == 'P' || c == 'B') types += c;
  }
  for (int i = 0; i < count; ++i) expected += i % fps == 0 ? 'I' : 'P';
  EXPECT_EQ(types, expected);

  // Every picture decodes, without a single complaint, and all are counted.
  ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -v error -xerror -f m4v -i '" + file + "' -f null - 2>&1", &out),
            0)
      << out;
  EXPECT_TRUE(out.empty()) << out;
  ASSERT_EQ(
      codectest::RunCommand(ffmpeg + " -nostdin -v error -xerror -f m4v -i '" + file + "' -f framemd5 - 2>&1", &out), 0)
      << out;
  int decoded = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') ++decoded;
  }
  EXPECT_EQ(decoded, count);

  // The thumbnails (the first frame and the two cuts) decode with libjpeg at
  // the size of the standard.
  int thumbnails = 0;
  for (const auto& rec : records) {
    if (!rec.fields.sceneFlag) continue;
    ++thumbnails;
    const std::string jpg = vlxtest::MachineDir() + "/thumb" + std::to_string(rec.fields.frameNumber) + ".jpg";
    WriteFile(jpg, {codectest::Bytes(rec.jpeg, rec.jpeg + rec.fields.jpegLength)});
    std::ifstream in(jpg, std::ios::binary);
    const codectest::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decodedJpeg = codectest::DecodeJpeg(bytes.data(), bytes.size());
    ASSERT_TRUE(decodedJpeg.ok) << jpg;
    EXPECT_EQ(decodedJpeg.width, r.thumbWidth);
    EXPECT_EQ(decodedJpeg.height, r.thumbHeight);
  }
  EXPECT_EQ(thumbnails, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Standards, VexmoraValidate,
    ::testing::Values(RunCase{512, 288, AMCONTROL_USED | AMCONTROL_PAD_TO_4x3, 29.97, 384, 288, 120, 98},
                      RunCase{512, 240, AMCONTROL_USED | AMCONTROL_PAD_TO_16x9, 25.0, 320, 240, 120, 90},
                      RunCase{512, 288, AMCONTROL_USED | AMCONTROL_PAD_TO_16x9, 25.0, 512, 288, 160, 90}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
      return std::to_string(info.param.outWidth) + "x" + std::to_string(info.param.outHeight) + "_at_" +
             (info.param.rate == 25.0 ? "25" : "2997");
    });

}  // namespace
