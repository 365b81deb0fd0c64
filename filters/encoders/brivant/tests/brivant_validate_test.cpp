// Outside-tool validation of the AAC encoder filter's output: the access units
// of a run, each wrapped in an ADTS header built from the stream's
// AudioSpecificConfig, are probed by ffprobe and decoded by ffmpeg at 48 kHz
// with the right channel count; a 1 kHz tone on track 0 and a 3 kHz tone on
// track 1 come back each in its own channel. ffmpeg and ffprobe are installed
// by the set-up step; a missing tool fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "RealEncoderRun.h"
#include "decode_util.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/objbase.h"

namespace {

using namespace brivanttest;

std::string Tool(const std::string& name) { return codectest::FindProgram(name); }

std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

struct ValidateCase {
  int tracks;
  int decodedChannels;
};

class BrivantValidate : public ::testing::TestWithParam<ValidateCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_BRIVANT), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_P(BrivantValidate, AdtsWrappedUnitsDecodeWithFfmpeg) {
  const ValidateCase c = GetParam();
  const std::string ffprobe = Tool("ffprobe");
  const std::string ffmpeg = Tool("ffmpeg");
  ASSERT_FALSE(ffprobe.empty() || ffmpeg.empty()) << "ffmpeg and ffprobe are needed (tools/setup.sh)";

  std::vector<double> tones(static_cast<size_t>(c.tracks), 0.0);
  tones[0] = 1000.0;
  if (c.tracks > 1) tones[1] = 3000.0;
  const EncodedRun run = EncodeTones(tones, 100, 1920);  // 4 s of 25-Hz packets
  ASSERT_EQ(run.format.size(), 20u);
  ASSERT_FALSE(run.units.empty());

  const std::string dir = vlxtest::MachineDir();
  const std::string aac = dir + "/brivant.aac";
  const std::string pcm = dir + "/brivant.f32";
  {
    std::ofstream out(aac, std::ios::binary);
    for (const auto& unit : run.units) {
      const auto frame = AdtsFrame(unit, run.format[18], run.format[19]);
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
  }

  std::string probe;
  ASSERT_EQ(codectest::RunCommand(ffprobe + " -v error -f aac -show_entries stream=codec_name,profile,sample_rate,"
                                            "channels -of default=noprint_wrappers=1 '" + aac + "'",
                                  &probe),
            0)
      << probe;
  const auto kv = KeyValues(probe);
  EXPECT_EQ(kv.at("codec_name"), "aac");
  EXPECT_EQ(kv.at("profile"), "LC");
  EXPECT_EQ(kv.at("sample_rate"), "48000");
  EXPECT_EQ(kv.at("channels"), std::to_string(c.decodedChannels));

  std::string log;
  ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -v error -xerror -f aac -i '" + aac + "' -f f32le -y '" + pcm +
                                      "' 2>&1",
                                  &log),
            0)
      << log;
  std::ifstream in(pcm, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t channels = static_cast<size_t>(c.decodedChannels);
  const size_t frames = bytes.size() / (4 * channels);
  ASSERT_GE(frames, 3 * 48000u);
  std::vector<std::vector<float>> ch(channels, std::vector<float>(frames));
  for (size_t f = 0; f < frames; ++f) {
    for (size_t k = 0; k < channels; ++k) std::memcpy(&ch[k][f], bytes.data() + (f * channels + k) * 4, 4);
  }
  const size_t start = 2112 + 1024 + 4800;  // past the silence and the encoder delay
  const size_t count = 96000;
  const double c0at1k = codectest::TonePower(ch[0], start, count, 1000, 48000);
  const double c0at3k = codectest::TonePower(ch[0], start, count, 3000, 48000);
  EXPECT_GT(c0at1k, 0.005);
  EXPECT_LT(c0at3k, c0at1k / 1000);
  if (c.tracks > 1) {
    const double c1at1k = codectest::TonePower(ch[1], start, count, 1000, 48000);
    const double c1at3k = codectest::TonePower(ch[1], start, count, 3000, 48000);
    EXPECT_GT(c1at3k, 0.005);
    EXPECT_LT(c1at1k, c1at3k / 1000) << "track 0 leaks into channel 1";
  }
  std::remove(aac.c_str());
  std::remove(pcm.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tracks, BrivantValidate,
                         ::testing::Values(ValidateCase{1, 1}, ValidateCase{2, 2}, ValidateCase{8, 8}),
                         [](const auto& info) { return std::to_string(info.param.tracks) + "Tracks"; });

}  // namespace
