// Outside readers judge an ancillary RIFF file recorded by vlx-anc-record
// from hardware buffers carrying a pop-on caption, SMPTE 291 packets,
// teletext and VBI lines: an independent RIFF walker (Python's standard
// library) checks every record and packet, and ffmpeg decodes the caption
// bytes read back from the records.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HwBufferBuilder.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"

namespace {

using namespace anctest;

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  *status = pclose(p);
  return out;
}

// The pop-on caption "HELLO WORLD" as CEA-608 pairs, one pair per frame,
// erased after three seconds; null pairs elsewhere.
std::vector<std::pair<uint8_t, uint8_t>> CaptionPairs(unsigned frames) {
  std::vector<std::pair<uint8_t, uint8_t>> code = {{0x94, 0x20}, {0x94, 0x20}, {0x94, 0xAE}, {0x94, 0xAE},
                                                   {0x94, 0x70}, {0x94, 0x70}};
  const std::string text = "HELLO WORLD ";
  for (size_t k = 0; k + 1 < text.size(); k += 2) code.emplace_back(Cea608(text[k]), Cea608(text[k + 1]));
  code.emplace_back(0x94, 0x2F);
  code.emplace_back(0x94, 0x2F);
  std::vector<std::pair<uint8_t, uint8_t>> pairs(frames, {0x80, 0x80});
  for (size_t k = 0; k < code.size(); ++k) pairs[30 + k] = code[k];
  pairs[150] = pairs[151] = {0x94, 0x2C};  // erase displayed memory
  return pairs;
}

// Records the frames with vlx-anc-record from the first field and walks the
// file: the walker's line of counts, or what failed.
std::string RecordAndWalk(const std::vector<HwBufferBuilder>& frames, const std::string& firstField) {
  const std::string dir = vlxtest::MachineDir();
  {
    std::ofstream in(dir + "/hw.bin", std::ios::binary);
    for (const auto& b : frames) {
      const uint32_t bytes = b.Bytes();
      in.write(reinterpret_cast<const char*>(&bytes), 4);
      in.write(static_cast<const char*>(b.Data()), bytes);
    }
  }
  int status = 0;
  const std::string log = Shell(std::string(VLX_ANC_RECORD) + " --first-field " + firstField + " '" + dir +
                                    "/hw.bin' '" + dir + "/anc.riff' 2>&1",
                                &status);
  if (status != 0) return "recording failed: " + log;
  const std::string counts =
      Shell("python3 '" VLX_ANC_CHECK "' '" + dir + "/anc.riff' '" + dir + "/captions.scc' 2>&1", &status);
  return status == 0 ? counts : "walk failed: " + counts;
}

TEST(AncValidate, RecordedRiffPassesTheWalkerAndItsCaptionsDecode) {
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_MORVATH), S_OK);
  const std::string dir = vlxtest::MachineDir();
  const unsigned frames = 200;
  const auto pairs = CaptionPairs(frames);
  std::vector<HwBufferBuilder> buffers(frames);
  for (unsigned f = 0; f < frames; ++f) {
    buffers[f]
        .Caption(21, pairs[f].first, pairs[f].second, 0x80, 0x80, true, f % 2 == 0)
        .Anc(13, Smpte291(0x41, 0x05, {static_cast<uint8_t>(f), static_cast<uint8_t>(f >> 8), 0x5A}))
        .Vbi(14, static_cast<uint16_t>(f))
        .Subtitle(20, static_cast<uint8_t>(f))
        .EndField()
        .Anc(276, Smpte291(0x45, 0x01, {1, 2, 3, 4}), f % 3 == 0)
        .Subtitle(21, static_cast<uint8_t>(f + 1))
        .EndField();
  }
  // 400 fields from 2000: records 142-170 of 14 fields, all of them written.
  std::ostringstream expected;
  expected << "records=" << (2399 / 14 - 2000 / 14 + 1)
           << " fields=400 anc=400 cdp=200 sdp=400 vbi=200 short=0 pairs=200\n";
  ASSERT_EQ(RecordAndWalk(buffers, "2000"), expected.str());

  int status = 0;
  Shell("ffmpeg -v error -y -i '" + dir + "/captions.scc' '" + dir + "/captions.srt' 2>&1", &status);
  ASSERT_EQ(status, 0);
  std::ifstream srt(dir + "/captions.srt");
  std::string text((std::istreambuf_iterator<char>(srt)), {});
  EXPECT_NE(text.find("HELLO WORLD"), std::string::npos) << text;
  // Frame 1030 (field 2060) at 30 labels a second: 34 s and 10 frames.
  EXPECT_NE(text.find("00:00:34,33"), std::string::npos) << text;
}

// Packets of one or two words (from one- and two-word hardware payloads) and
// field numbers that wrap past 32 bits are both what a recorder may write.
TEST(AncValidate, ShortPacketsAndWrappedFieldNumbersPassTheWalker) {
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_MORVATH), S_OK);
  std::vector<HwBufferBuilder> frames(30);
  for (auto& b : frames) {
    b.Anc(9, {0x101}).Anc(10, {0x141, 0x105}).Anc(11, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  }
  EXPECT_EQ(RecordAndWalk(frames, "4294967290"), "records=6 fields=60 anc=30 cdp=0 sdp=0 vbi=0 short=60 pairs=0\n");
}

}  // namespace
