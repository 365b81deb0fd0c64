// QuickTime and plain MP4 movies of broadcast media: the compressor tables,
// the picture-format atoms byte for byte, chunk lookups, the ".idx" reader,
// the QuickTime header tree with its aliases, and the media copy of a
// self-contained movie, with the faults a bad index or table must report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "BoxBytes.h"
#include "BroadcastTracks.h"
#include "mux/Alias.h"
#include "mux/Compressors.h"
#include "mux/MediaIndex.h"
#include "mux/Movie.h"
#include "mux/PictureAtoms.h"
#include "vlxtest/machine.h"

using namespace vlx::mp4;
using boxbytes::B;
using boxbytes::Be;
using boxbytes::Box;
using boxbytes::Bytes;
using boxbytes::Cat;
using boxbytes::FullBox;

namespace {

// Sizes the buffer from the atom's own GetSize and expects Write to report exactly that many
// bytes. A gap between the declared size and the written length therefore fails the calling test,
// even when the bytes compared afterwards agree.
Bytes Serialise(BaseAtom& atom) {
  Bytes out(atom.GetSize());
  EXPECT_EQ(atom.Write(0, out.data()), out.size());
  return out;
}

// Shared between CollectDebugText and the compressor tests. It gathers every text the library
// sends while the sink is installed, and each table row clears it first so that a text from an
// earlier row cannot satisfy a later one.
std::vector<std::wstring> g_debugTexts;
void CollectDebugText(const std::wstring& text) { g_debugTexts.push_back(text); }

// Every test file is written under this one directory. As a result the clip's media and its movie
// sit side by side, which the alias checks below rely on.
std::string Dir() { return vlxtest::MachineDir(); }

// Truncates first, so a shorter index written over a longer one at the same path leaves only the
// new bytes. The truncated-index tests depend on this.
void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file as raw bytes, so the copy tests can walk the atoms and the frame marks by
// offset.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Widens each char on its own, which keeps the ASCII test paths intact when they are handed to the
// wide-string track and movie constructors.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

using broadcasttracks::IndexRecords;

// ---- compressor tables ----

struct CompressorCase {
  // Passed to SetType and chooses the family of compressor rows. An unknown type such as "hevc"
  // leaves the track unchanged and emits an "Unknown Video type" text.
  const char* type;
  // In the expected texts, standards 1 and 2 are reported as ntsc=1 and standards 3 and 4 as
  // ntsc=0. Standards 2 and 4 select the 720p rows.
  int standard;
  // Whole Mb/s; the test turns it into essenceBitRate in bits per second.
  uint32_t mbps;
  const char* chroma;
  uint32_t width;
  // B and P picture counts per GOP. Long-GOP MPEG rows are told apart by these, for example B=4
  // for 1080i60 against B=3 for 1080i50.
  uint32_t b, p;
  // Becomes mpegFamily. Only the constant-size "mpeg" rows differ on it: "D10" and "IMX" give IMX
  // compressors, while "XDCAM" gives none.
  const char* family;
  // True for DV, AVC-I and IMX rows. The long-GOP rows set it false and then expect 0 bytes per
  // sample.
  bool constantSize;
  uint32_t timeScale;
  // expected
  const char* compressor;
  // The compressorName expected after SetupCodec; "Unknown" marks a row that chose nothing.
  const wchar_t* name;
  // Expected track width, height and bytesPerSample. Rows that choose nothing and keep the 100, 50
  // and 7 the test starts with prove the track was left alone.
  uint32_t outWidth, outHeight, bytes;
  const wchar_t* debugText;  // a debug text that must be emitted, or null
};

// The track starts at 100 x 50 with 7 bytes per sample so that "unchanged" shows.
const CompressorCase kCompressorCases[] = {
    {"dv25", 1, 25, "4_1_1", 720, 0, 0, "", true, 2997, "dvc ", L"MQN DVCPro 25 NTSC", 720, 480, 120000, nullptr},
    {"dvcam", 1, 25, "4_1_1", 720, 0, 0, "", true, 2997, "dvc ", L"MQN DVCAM 25 NTSC", 720, 480, 120000, nullptr},
    {"dv25", 3, 25, "4_2_0", 720, 0, 0, "", true, 2500, "dvpp", L"MQN DVCPro 25 PAL", 720, 576, 144000, nullptr},
    {"dvcam", 3, 25, "4_2_0", 720, 0, 0, "", true, 2500, "dvcp", L"MQN DVCAM 25 PAL", 720, 576, 144000, nullptr},
    {"dv50", 1, 50, "4_2_2", 720, 0, 0, "", true, 2997, "dv5n", L"MQN DVCPro 50 NTSC", 720, 480, 240000, nullptr},
    {"dv50", 3, 50, "4_2_2", 720, 0, 0, "", true, 2500, "dv5p", L"MQN DVCPro 50 PAL", 720, 576, 288000, nullptr},
    {"dv25", 2, 25, "4_1_1", 720, 0, 0, "", true, 2997, "", L"Unknown", 100, 50, 7, nullptr},
    {"dv100-1080i", 1, 100, "4_2_2", 1280, 0, 0, "", true, 2997, "dvh6", L"MQN DVCPro 100 1080i60 NTSC", 1920, 1080, 480000, nullptr},
    {"dv100-1080i", 3, 100, "4_2_2", 1440, 0, 0, "", true, 2500, "dvh5", L"MQN DVCPro 100 1080i50 PAL", 1920, 1080, 576000, nullptr},
    {"dv100-1080i", 4, 100, "4_2_2", 1440, 0, 0, "", true, 2500, "", L"Unknown", 1920, 1080, 7, nullptr},
    {"dv100-720p", 2, 100, "4_2_2", 960, 0, 0, "", true, 5994, "dvhp", L"MQN DVCPro 100 720p NTSC", 1280, 720, 240000, nullptr},
    {"dv100-720p", 3, 100, "4_2_2", 960, 0, 0, "", true, 5000, "dvhq", L"MQN DVCPro 100 720p PAL", 1280, 720, 288000, nullptr},
    {"avci", 1, 50, "4_2_0", 1440, 0, 0, "", true, 2997, "ai56", L"MQN AVC-I 50 1080i60 NTSC", 1440, 1080, 232960, nullptr},
    {"avci", 3, 50, "4_2_0", 1440, 0, 0, "", true, 2500, "ai55", L"MQN AVC-I 50 1080i50 PAL", 1440, 1080, 281088, nullptr},
    {"avci", 2, 50, "4_2_0", 960, 0, 0, "", true, 5994, "ai5p", L"MQN AVC-I 50 720p60 NTSC", 960, 720, 116736, nullptr},
    {"avci", 4, 50, "4_2_0", 960, 0, 0, "", true, 5000, "ai5q", L"MQN AVC-I 50 720p50 PAL", 960, 720, 140800, nullptr},
    {"avci", 1, 100, "4_2_2", 1920, 0, 0, "", true, 2997, "ai16", L"MQN AVC-I 100 1080i60 NTSC", 1920, 1080, 472576, nullptr},
    {"avci", 3, 100, "4_2_2", 1920, 0, 0, "", true, 2500, "ai15", L"MQN AVC-I 100 1080i50 PAL", 1920, 1080, 568832, nullptr},
    {"avci", 2, 100, "4_2_2", 1280, 0, 0, "", true, 5994, "ai1p", L"MQN AVC-I 100 720p60 NTSC", 1280, 720, 236544, nullptr},
    {"avci", 4, 100, "4_2_2", 1280, 0, 0, "", true, 5000, "ai1q", L"MQN AVC-I 100 720p50 PAL", 1280, 720, 284672, nullptr},
    {"avci", 3, 75, "4_2_2", 1920, 0, 0, "", true, 2500, "avc1", L"Unknown", 100, 50, 7, L"Bad AVC-I bit rate 75"},
    {"mpeg", 1, 50, "4_2_2", 720, 0, 0, "D10", true, 2997, "mx5n", L"MQN IMX-50 NTSC", 720, 486, 250000, nullptr},
    {"mpeg", 4, 30, "4_2_2", 720, 0, 0, "IMX", true, 2500, "mx3p", L"MQN IMX-30 PAL", 720, 576, 250000, nullptr},
    {"mpeg", 3, 60, "4_2_2", 720, 0, 0, "D10", true, 2500, "mx6p", L"MQN IMX-60 PAL", 720, 576, 250000, L"Illegal Mpeg SD bitrate of 60 Mb/s\n"},
    {"mpeg", 3, 50, "4_2_2", 720, 0, 0, "XDCAM", true, 2500, "", L"Unknown", 100, 50, 7, nullptr},
    {"mpeg", 4, 18, "4_2_0", 1280, 1, 2, "", false, 5000, "hdv5", L"MQN HDV 720p50-18 PAL", 1280, 720, 0, nullptr},
    {"mpeg", 2, 18, "4_2_0", 1280, 1, 2, "", false, 5994, "hdv1", L"MQN HDV 720p60-18 NTSC", 1280, 720, 0, nullptr},
    {"mpeg", 1, 18, "4_2_0", 1440, 4, 2, "", false, 2997, "xdv2", L"MQN XDCAM 1080i60-18 NTSC", 1440, 1080, 0, nullptr},
    {"mpeg", 3, 18, "4_2_0", 1440, 4, 2, "", false, 2500, "", L"Unknown", 1440, 1080, 0, L"Bad HD-18 CBR pix struct B=4 P=2, ntsc=0"},
    {"mpeg", 3, 18, "4_2_2", 1440, 3, 2, "", false, 2500, "", L"Unknown", 100, 50, 0, L"Bad HD-18: not 4_2_0, pix struct B=3 P=2, ntsc=0"},
    {"mpeg", 1, 25, "4_2_0", 1440, 4, 2, "", false, 2997, "xdv2", L"MQN XDCAM HD 1080i60 CBR-25", 1440, 1080, 0, nullptr},
    {"mpeg", 2, 25, "4_2_0", 1440, 4, 2, "", false, 2997, "hdv8", L"MQN XDCAM HD 1080p30 CBR-25", 1440, 1080, 0, nullptr},
    {"mpeg", 3, 25, "4_2_0", 1440, 3, 2, "", false, 2500, "xdv3", L"MQN XDCAM HD 1080i50 CBR-25", 1440, 1080, 0, nullptr},
    {"mpeg", 2, 25, "4_2_0", 1280, 3, 2, "", false, 5994, "xdv9", L"MQN XDCAM EX 720p60-25 NTSC", 1280, 720, 0, nullptr},
    {"mpeg", 4, 25, "4_2_0", 1280, 3, 2, "", false, 5000, "xdva", L"MQN XDCAM EX 720p50-25 PAL", 1280, 720, 0, nullptr},
    {"mpeg", 4, 25, "4_2_0", 1920, 3, 2, "", false, 5000, "", L"Unknown", 100, 50, 0, nullptr},
    {"mpeg", 3, 25, "4_2_2", 1440, 3, 2, "", false, 2500, "", L"Unknown", 100, 50, 0, nullptr},
    {"mpeg", 1, 35, "4_2_0", 1920, 4, 2, "", false, 2997, "xdvb", L"MQN XDCAM EX 1080i-35 NTSC", 1920, 1080, 0, nullptr},
    {"mpeg", 3, 35, "4_2_0", 1920, 3, 2, "", false, 2500, "xdvc", L"MQN XDCAM EX 1080i-35 PAL", 1920, 1080, 0, nullptr},
    {"mpeg", 1, 35, "4_2_0", 1440, 4, 2, "", false, 2997, "xdv2", L"MQN XDCAM HD 1080i-35 NTSC", 1440, 1080, 0, nullptr},
    {"mpeg", 3, 35, "4_2_0", 1440, 3, 2, "", false, 2500, "xdv3", L"MQN XDCAM HD1080i-35 PAL", 1440, 1080, 0, nullptr},
    {"mpeg", 3, 35, "4_2_0", 720, 3, 2, "", false, 2500, "", L"Unknown", 100, 50, 0, L"Bad picture width 720, 35 Mbps, B=3 P=2, ntsc=0"},
    {"mpeg", 2, 35, "4_2_0", 1280, 3, 2, "", false, 5994, "xdv9", L"MQN XDCAM EX 720p60-35 NTSC", 1280, 720, 0, nullptr},
    {"mpeg", 4, 35, "4_2_0", 1280, 4, 2, "", false, 5000, "", L"Unknown", 1280, 720, 0, L"Bad HD-35p, pix struct B=4 P=2, ntsc=0"},
    {"mpeg", 1, 50, "4_2_2", 1920, 4, 2, "", false, 2997, "xd5b", L"MQN XDCAM HD422 1080i-50 NTSC", 1920, 1080, 0, nullptr},
    {"mpeg", 3, 50, "4_2_2", 1920, 3, 2, "", false, 2500, "xd5c", L"MQN XDCAM HD422 1080i-50 PAL", 1920, 1080, 0, nullptr},
    {"mpeg", 2, 50, "4_2_2", 1280, 3, 2, "", false, 5994, "xd59", L"MQN XDCAM HD422 720p60-50 NTSC", 1280, 720, 0, nullptr},
    {"mpeg", 4, 50, "4_2_2", 1280, 3, 2, "", false, 5000, "xd5a", L"MQN XDCAM HD422 720p50-50 PAL", 1280, 720, 0, nullptr},
    {"mpeg", 3, 50, "4_2_0", 1920, 3, 2, "", false, 2500, "", L"Unknown", 100, 50, 0, L"Bad HD-50, 4_2_0 not supported, pix struct B=3 P=2, ntsc=0"},
    {"mpeg", 3, 42, "4_2_0", 1920, 3, 2, "", false, 2500, "", L"Unknown", 100, 50, 0, L"Unknown bit rate 42 Mbps, B=3 P=2, ntsc=0"},
    {"hevc", 3, 42, "4_2_0", 1920, 3, 2, "", false, 2500, "", L"Unknown", 100, 50, 7, L"Unknown Video type hevc"},
};

// Each row builds a video track, runs SetupCodec and compares the compressor type, name, size and
// bytes per sample. Only rows with a debug text check the texts, and then only for presence, so
// extra texts are allowed. A row can both choose a compressor and warn: IMX at 60 Mb/s still gets
// "mx6p" while emitting "Illegal Mpeg SD bitrate". A long-GOP MPEG row that chooses nothing still
// drops bytesPerSample to 0. A non-MPEG failure such as "hevc" or AVC-I at 75 Mb/s keeps the 7.
TEST(CompressorTables, EveryRowAndItsFailures) {
  // Routes library debug texts into g_debugTexts for the length of this test. The loop has no
  // ASSERT, so the reset to nullptr at the end is always reached and later tests do not fill the
  // vector.
  SetDebugTextSink(CollectDebugText);
  for (const CompressorCase& c : kCompressorCases) {
    SCOPED_TRACE(std::string(c.type) + " standard " + std::to_string(c.standard) + " " + std::to_string(c.mbps) + " Mb/s width " +
                 std::to_string(c.width));
    g_debugTexts.clear();
    VideoTrackDescription track(L"");
    track.SetType(c.type);
    track.standard = c.standard;
    track.timeScale = c.timeScale;
    // Start values that no table row produces, so a row the codec leaves alone shows up as 100 x
    // 50 with 7 bytes.
    track.width = 100;
    track.height = 50;
    track.bytesPerSample = 7;
    // Example: 25 Mb/s becomes 25,000,999 b/s, which is still 25 after integer division by
    // 1,000,000. The row therefore passes only if the lookup works in whole Mb/s.
    track.essenceBitRate = c.mbps * 1000000 + 999;  // Mb/s by integer division
    track.chroma = c.chroma;
    track.codedWidth = c.width;
    track.bFramesPerGop = c.b;
    track.pFramesPerGop = c.p;
    track.mpegFamily = c.family;
    // Every IMX row expects exactly this many bytes per sample, so the IMX sample size is taken
    // from this field rather than from a table.
    track.imxFrameSize = 250000;
    track.SetConstantSize(c.constantSize);
    track.SetupCodec();
    EXPECT_EQ(track.GetCompressorType(), c.compressor);
    EXPECT_EQ(track.compressorName, c.name);
    EXPECT_EQ(track.width, c.outWidth);
    EXPECT_EQ(track.height, c.outHeight);
    EXPECT_EQ(track.bytesPerSample, c.bytes);
    // A row with a text only requires that text to be among those emitted; rows with null check
    // nothing about texts.
    if (c.debugText != nullptr) {
      EXPECT_NE(std::find(g_debugTexts.begin(), g_debugTexts.end(), c.debugText), g_debugTexts.end()) << "missing debug text";
    }
  }
  SetDebugTextSink(nullptr);
}

// Long-GOP MPEG-2 by bit rate: each range of whole Mb/s walked at both of its
// ends and just outside them, and every branch within a range.
struct LongGopCase {
  // Exact bits per second, so the rows can sit on either edge of each whole-Mb/s range.
  uint32_t bitRate;
  int standard;
  const char* chroma;
  uint32_t width, b, p, timeScale;
  // expected
  const char* compressor;
  const wchar_t* name;
  uint32_t outWidth, outHeight;
  // Expected iPicturesAreSync. Only the HDV 720p rows at 18 Mb/s set it.
  bool sync;
  const wchar_t* debugText;  // the one debug text, or null for none
};

// Each range runs from N,000,000 to N,999,999 b/s. One below it and N+1,000,000 both give "Unknown
// bit rate" with the truncated Mb/s, for example 17,999,999 reports "17 Mbps". A row that fails on
// its B and P counts already carries the picture size, as with 1280 x 720 for HD-18 at B=3. A
// wrong width or chroma leaves 100 x 50. A 720p row at 35 Mb/s with width 720, and one at 50 Mb/s
// with width 1920, still get 1280 x 720 compressors. Standard 0 behaves like the PAL 720p standard
// at 18 Mb/s.
const LongGopCase kLongGopCases[] = {
    // 18 Mb/s: HDV 720p, XDCAM 1080i
    {17999999, 4, "4_2_0", 1280, 1, 2, 5000, "", L"Unknown", 100, 50, false, L"Unknown bit rate 17 Mbps, B=1 P=2, ntsc=0"},
    {18000000, 4, "4_2_0", 1280, 1, 2, 5000, "hdv5", L"MQN HDV 720p50-18 PAL", 1280, 720, true, nullptr},
    {18999999, 4, "4_2_0", 1280, 1, 2, 5000, "hdv5", L"MQN HDV 720p50-18 PAL", 1280, 720, true, nullptr},
    {19000000, 4, "4_2_0", 1280, 1, 2, 5000, "", L"Unknown", 100, 50, false, L"Unknown bit rate 19 Mbps, B=1 P=2, ntsc=0"},
    {18000000, 0, "4_2_0", 1280, 1, 2, 5000, "hdv5", L"MQN HDV 720p50-18 PAL", 1280, 720, true, nullptr},
    {18000000, 2, "4_2_0", 1280, 1, 2, 5994, "hdv1", L"MQN HDV 720p60-18 NTSC", 1280, 720, true, nullptr},
    {18000000, 2, "4_2_0", 1280, 3, 2, 5994, "", L"Unknown", 1280, 720, false, L"Bad HD-18 CBR pix struct B=3 P=2, ntsc=1"},
    {18000000, 4, "4_2_2", 1280, 1, 2, 5000, "", L"Unknown", 100, 50, false, L"Bad HD-18: not 4_2_0, pix struct B=1 P=2, ntsc=0"},
    {18000000, 1, "4_2_0", 1440, 4, 2, 2997, "xdv2", L"MQN XDCAM 1080i60-18 NTSC", 1440, 1080, false, nullptr},
    {18000000, 3, "4_2_0", 1440, 3, 2, 2500, "xdv3", L"MQN XDCAM 1080i50-18 PAL", 1440, 1080, false, nullptr},
    {18000000, 1, "4_2_0", 1440, 3, 2, 2997, "", L"Unknown", 1440, 1080, false, L"Bad HD-18 CBR pix struct B=3 P=2, ntsc=1"},
    // 25 Mb/s: XDCAM HD 1440, XDCAM EX 720p
    {24999999, 2, "4_2_0", 1280, 3, 2, 5994, "", L"Unknown", 100, 50, false, L"Unknown bit rate 24 Mbps, B=3 P=2, ntsc=1"},
    {25000000, 2, "4_2_0", 1280, 3, 2, 5994, "xdv9", L"MQN XDCAM EX 720p60-25 NTSC", 1280, 720, false, nullptr},
    {25999999, 2, "4_2_0", 1280, 3, 2, 5994, "xdv9", L"MQN XDCAM EX 720p60-25 NTSC", 1280, 720, false, nullptr},
    {26000000, 2, "4_2_0", 1280, 3, 2, 5994, "", L"Unknown", 100, 50, false, L"Unknown bit rate 26 Mbps, B=3 P=2, ntsc=1"},
    {25000000, 4, "4_2_0", 1280, 3, 2, 5000, "xdva", L"MQN XDCAM EX 720p50-25 PAL", 1280, 720, false, nullptr},
    {25000000, 1, "4_2_0", 1280, 3, 2, 2997, "", L"Unknown", 1280, 720, false, L"Bad HD-25, pix struct B=3 P=2, ntsc=1"},
    {25000000, 1, "4_2_0", 1440, 4, 2, 2997, "xdv2", L"MQN XDCAM HD 1080i60 CBR-25", 1440, 1080, false, nullptr},
    {25000000, 2, "4_2_0", 1440, 4, 2, 2997, "hdv8", L"MQN XDCAM HD 1080p30 CBR-25", 1440, 1080, false, nullptr},
    {25000000, 3, "4_2_0", 1440, 3, 2, 2500, "xdv3", L"MQN XDCAM HD 1080i50 CBR-25", 1440, 1080, false, nullptr},
    {25000000, 4, "4_2_0", 1440, 3, 2, 2500, "", L"Unknown", 1440, 1080, false, L"Bad HD-25, pix struct B=3 P=2, ntsc=0"},
    {25000000, 4, "4_2_0", 1920, 3, 2, 2500, "", L"Unknown", 100, 50, false, nullptr},
    {25000000, 3, "4_2_2", 1440, 3, 2, 2500, "", L"Unknown", 100, 50, false, nullptr},
    // 35 Mb/s: XDCAM EX and HD 1080i, XDCAM EX 720p
    {34999999, 1, "4_2_0", 1920, 4, 2, 2997, "", L"Unknown", 100, 50, false, L"Unknown bit rate 34 Mbps, B=4 P=2, ntsc=1"},
    {35000000, 1, "4_2_0", 1920, 4, 2, 2997, "xdvb", L"MQN XDCAM EX 1080i-35 NTSC", 1920, 1080, false, nullptr},
    {35999999, 1, "4_2_0", 1920, 4, 2, 2997, "xdvb", L"MQN XDCAM EX 1080i-35 NTSC", 1920, 1080, false, nullptr},
    {36000000, 1, "4_2_0", 1920, 4, 2, 2997, "", L"Unknown", 100, 50, false, L"Unknown bit rate 36 Mbps, B=4 P=2, ntsc=1"},
    {35000000, 3, "4_2_0", 1920, 3, 2, 2500, "xdvc", L"MQN XDCAM EX 1080i-35 PAL", 1920, 1080, false, nullptr},
    {35000000, 1, "4_2_0", 1920, 3, 2, 2997, "", L"Unknown", 1920, 1080, false, L"Bad HD-35i, pix struct B=3 P=2, ntsc=1"},
    {35000000, 1, "4_2_0", 1440, 4, 2, 2997, "xdv2", L"MQN XDCAM HD 1080i-35 NTSC", 1440, 1080, false, nullptr},
    {35000000, 3, "4_2_0", 1440, 3, 2, 2500, "xdv3", L"MQN XDCAM HD1080i-35 PAL", 1440, 1080, false, nullptr},
    {35000000, 3, "4_2_0", 1440, 4, 2, 2500, "", L"Unknown", 1440, 1080, false, L"Bad HD-35i, pix struct B=4 P=2, ntsc=0"},
    {35000000, 3, "4_2_0", 720, 3, 2, 2500, "", L"Unknown", 100, 50, false, L"Bad picture width 720, 35 Mbps, B=3 P=2, ntsc=0"},
    {35000000, 2, "4_2_0", 720, 3, 2, 5994, "xdv9", L"MQN XDCAM EX 720p60-35 NTSC", 1280, 720, false, nullptr},
    {35000000, 4, "4_2_0", 1280, 3, 2, 5000, "xdva", L"MQN XDCAM EX 720p50-35 PAL", 1280, 720, false, nullptr},
    {35000000, 4, "4_2_0", 1280, 4, 2, 5000, "", L"Unknown", 1280, 720, false, L"Bad HD-35p, pix struct B=4 P=2, ntsc=0"},
    {35000000, 4, "4_2_2", 1280, 3, 2, 5000, "", L"Unknown", 100, 50, false, nullptr},
    // 50 Mb/s: XDCAM HD422
    {49999999, 3, "4_2_2", 1920, 3, 2, 2500, "", L"Unknown", 100, 50, false, L"Unknown bit rate 49 Mbps, B=3 P=2, ntsc=0"},
    {50000000, 3, "4_2_2", 1920, 3, 2, 2500, "xd5c", L"MQN XDCAM HD422 1080i-50 PAL", 1920, 1080, false, nullptr},
    {50999999, 3, "4_2_2", 1920, 3, 2, 2500, "xd5c", L"MQN XDCAM HD422 1080i-50 PAL", 1920, 1080, false, nullptr},
    {51000000, 3, "4_2_2", 1920, 3, 2, 2500, "", L"Unknown", 100, 50, false, L"Unknown bit rate 51 Mbps, B=3 P=2, ntsc=0"},
    {50000000, 1, "4_2_2", 1920, 4, 2, 2997, "xd5b", L"MQN XDCAM HD422 1080i-50 NTSC", 1920, 1080, false, nullptr},
    {50000000, 1, "4_2_2", 1920, 3, 2, 2997, "", L"Unknown", 1920, 1080, false, L"Bad HD-50 422, pix struct B=3 P=2, ntsc=1"},
    {50000000, 1, "4_2_2", 1440, 4, 2, 2997, "", L"Unknown", 100, 50, false, L"Bad picture width 1440, 50 Mbps, B=4 P=2, ntsc=1"},
    {50000000, 2, "4_2_2", 1280, 3, 2, 5994, "xd59", L"MQN XDCAM HD422 720p60-50 NTSC", 1280, 720, false, nullptr},
    {50000000, 4, "4_2_2", 1920, 3, 2, 5000, "xd5a", L"MQN XDCAM HD422 720p50-50 PAL", 1280, 720, false, nullptr},
    {50000000, 4, "4_2_2", 1280, 1, 2, 5000, "", L"Unknown", 1280, 720, false, L"Bad HD-50p, pix struct B=1 P=2, ntsc=0"},
    {50000000, 3, "4_2_0", 1920, 3, 2, 2500, "", L"Unknown", 100, 50, false, L"Bad HD-50, 4_2_0 not supported, pix struct B=3 P=2, ntsc=0"},
};

// Calls ChooseBroadcastCompressor directly on MPEG inputs, bypassing the track. Unlike the first
// table, the debug texts must match exactly: one text or none.
TEST(CompressorTables, LongGopByBitRateAtEachEndOfItsRange) {
  SetDebugTextSink(CollectDebugText);
  for (const LongGopCase& c : kLongGopCases) {
    SCOPED_TRACE(std::to_string(c.bitRate) + " b/s standard " + std::to_string(c.standard) + " " + c.chroma +
                 " width " + std::to_string(c.width) + " B=" + std::to_string(c.b) + " P=" + std::to_string(c.p));
    g_debugTexts.clear();
    CompressorInputs in;
    in.type = "mpeg";
    in.standard = c.standard;
    in.bitRate = c.bitRate;
    in.chroma = c.chroma;
    in.pictureWidth = c.width;
    in.bFrames = c.b;
    in.pFrames = c.p;
    in.timeScale = c.timeScale;
    CompressorChoice out;
    // Prefilled output values, so any field the chooser leaves alone keeps a value no row expects.
    out.compressorName = L"Unknown";
    out.width = 100;
    out.height = 50;
    out.bytesPerSample = 7;
    // True for every row here, including those that choose no compressor. The choice itself has to
    // be read from the output fields.
    EXPECT_TRUE(ChooseBroadcastCompressor(in, out));
    EXPECT_EQ(out.compressorType, c.compressor);
    EXPECT_EQ(out.compressorName, c.name);
    EXPECT_EQ(out.width, c.outWidth);
    EXPECT_EQ(out.height, c.outHeight);
    // Long-GOP MPEG always clears the preset 7, because these pictures have no fixed size.
    EXPECT_EQ(out.bytesPerSample, 0u);
    EXPECT_EQ(out.iPicturesAreSync, c.sync);
    EXPECT_FALSE(out.setRateFactorOne);
    // Compares the whole vector, so a second or unexpected text fails the row.
    EXPECT_EQ(g_debugTexts, c.debugText == nullptr ? std::vector<std::wstring>{}
                                                   : std::vector<std::wstring>{c.debugText});
  }
  SetDebugTextSink(nullptr);
}

TEST(CompressorTables, AvcIntraChunksFrameByFrameAndHdvMarksSyncPictures) {
  VideoTrackDescription avci(L"");
  avci.SetType("avci");
  avci.standard = 3;
  avci.timeScale = 2500;
  avci.essenceBitRate = 100000000;
  avci.SetupCodec();
  EXPECT_EQ(avci.rateFactor, 1.0f);
  EXPECT_EQ(avci.dataRate, 568832u);

  VideoTrackDescription hdv(L"");
  hdv.SetType("mpeg");
  hdv.standard = 4;
  hdv.timeScale = 5000;
  hdv.essenceBitRate = 18000000;
  hdv.chroma = "4_2_0";
  hdv.bFramesPerGop = 1;
  hdv.pFramesPerGop = 2;
  hdv.SetupCodec();
  EXPECT_TRUE(hdv.iPicturesAreSync);
}

// ---- picture-format atoms ----

Bytes Aperture(const std::string& type, uint32_t w, uint32_t h) { return FullBox(type, 0, 0, B().u32(w).u32(h).d); }
Bytes Tapt(uint32_t clefW, uint32_t clefH, uint32_t profW, uint32_t profH, uint32_t w, uint32_t h) {
  return Box("tapt", Cat({Aperture("clef", clefW, clefH), Aperture("prof", profW, profH), Aperture("enof", w, h)}));
}
// Clean-aperture width and height as numerator and denominator pairs, followed by horizontal and
// vertical offsets of 0/1.
Bytes Clap(uint32_t wn, uint32_t wd, uint32_t hn, uint32_t hd) {
  return Box("clap", B().u32(wn).u32(wd).u32(hn).u32(hd).u32(0).u32(1).u32(0).u32(1).d);
}
// Horizontal and vertical pixel spacing.
Bytes Pasp(uint32_t h, uint32_t v) { return Box("pasp", B().u32(h).u32(v).d); }
// An "nclc" colour atom with primaries, transfer function and matrix indices in that order.
Bytes Colr(uint16_t p, uint16_t t, uint16_t m) { return Box("colr", B().str("nclc").u16(p).u16(t).u16(m).d); }
// Field count, then field order. The progressive 720p rows use 1 and 0, the interlaced rows 2 and
// 9.
Bytes Fiel(uint8_t count, uint8_t order) { return Box("fiel", B().u8(count).u8(order).d); }
// Four zero bytes that end the list of child atoms in a sample entry; the IMX row has no children
// and so no terminator.
const Bytes kTerminator = {0, 0, 0, 0};
// 1.0 in 16.16 fixed point.
constexpr uint32_t F16 = 65536;

struct PictureCase {
  const char* type;
  int standard;
  uint32_t mbps;
  const char* chroma;
  uint32_t width;
  uint32_t b, p;
  uint32_t timeScale;
  const wchar_t* aspect;
  // Null-pointer check: when empty, CreateExtensionAtom must return nothing.
  Bytes tapt;     // empty: none
  Bytes entries;  // the sample entry's children
  // Expected at byte 40 of the serialised stsd: 512 for the long-GOP MPEG rows, 0 for the others.
  uint32_t temporalQuality;
};

// A function rather than a constant table, because the expected bytes are built by the helper
// calls above. The 720-wide IMX row has a tapt but no child atoms. The DV row with aspect "4x5"
// has child atoms but no tapt.
std::vector<PictureCase> PictureCases() {
  return {
      {"dv25", 1, 25, "4_1_1", 720, 0, 0, 2997, L"3x4", Tapt(640 * F16, 480 * F16, 42896291, 480 * F16, 720 * F16, 480 * F16),
       Cat({Clap(704, 1, 480, 1), Pasp(10, 11), Colr(6, 1, 6), Fiel(2, 9), kTerminator}), 0},
      {"dv50", 1, 50, "4_2_2", 720, 0, 0, 2997, L"9x16", Tapt(55924052, 480 * F16, 57195055, 480 * F16, 720 * F16, 480 * F16),
       Cat({Clap(704, 1, 480, 1), Pasp(40, 33), Colr(6, 1, 6), Fiel(2, 9), kTerminator}), 0},
      {"dvcam", 3, 25, "4_2_0", 720, 0, 0, 2500, L"3x4", Tapt(768 * F16, 576 * F16, 51554987, 576 * F16, 720 * F16, 576 * F16),
       Cat({Clap(41472, 59, 576, 1), Pasp(59, 54), Colr(5, 1, 6), Fiel(2, 9), kTerminator}), 0},
      {"dv25", 3, 25, "4_2_0", 720, 0, 0, 2500, L"9x16", Tapt(1024 * F16, 576 * F16, 68739981, 576 * F16, 720 * F16, 576 * F16),
       Cat({Clap(41472, 59, 576, 1), Pasp(118, 81), Colr(5, 1, 6), Fiel(2, 9), kTerminator}), 0},
      {"dv100-1080i", 1, 100, "4_2_2", 1920, 0, 0, 2997, L"9x16",
       Tapt(1888 * F16, 1062 * F16, 1920 * F16, 1080 * F16, 1920 * F16, 1080 * F16),
       Cat({Clap(3776, 3, 1062, 1), Pasp(4, 3), Colr(1, 1, 1), Fiel(2, 9), kTerminator}), 0},
      {"dv100-1080i", 3, 100, "4_2_2", 1920, 0, 0, 2500, L"9x16",
       Tapt(1888 * F16, 1062 * F16, 1920 * F16, 1080 * F16, 1920 * F16, 1080 * F16),
       Cat({Clap(1416, 1, 1062, 1), Pasp(4, 3), Colr(1, 1, 1), Fiel(2, 9), kTerminator}), 0},
      {"dv100-720p", 4, 100, "4_2_2", 1280, 0, 0, 5000, L"9x16",
       Tapt(1248 * F16, 702 * F16, 1280 * F16, 720 * F16, 1280 * F16, 720 * F16),
       Cat({Clap(936, 1, 702, 1), Pasp(4, 3), Colr(1, 1, 1), Fiel(1, 0), kTerminator}), 0},
      {"mpeg", 3, 35, "4_2_0", 1440, 3, 2, 2500, L"9x16",
       Tapt(1888 * F16, 1062 * F16, 1920 * F16, 1080 * F16, 1440 * F16, 1080 * F16),
       Cat({Clap(1416, 1, 1062, 1), Pasp(4, 3), Colr(1, 1, 1), Fiel(2, 9), kTerminator}), 512},
      {"mpeg", 4, 25, "4_2_0", 1280, 3, 2, 5000, L"9x16",
       Tapt(1248 * F16, 702 * F16, 1280 * F16, 720 * F16, 1280 * F16, 720 * F16),
       Cat({Clap(1248, 1, 702, 1), Pasp(1, 1), Colr(1, 1, 1), Fiel(1, 0), kTerminator}), 512},
      {"mpeg", 3, 50, "4_2_2", 1920, 3, 2, 2500, L"9x16",
       Tapt(1888 * F16, 1062 * F16, 1920 * F16, 1080 * F16, 1920 * F16, 1080 * F16),
       Cat({Clap(1888, 1, 1062, 1), Pasp(1, 1), Colr(1, 1, 1), Fiel(2, 9), kTerminator}), 512},
      {"avci", 4, 50, "4_2_0", 960, 0, 0, 5000, L"9x16",
       Tapt(1248 * F16, 702 * F16, 1280 * F16, 720 * F16, 960 * F16, 720 * F16),
       Cat({Clap(936, 1, 702, 1), Pasp(4, 3), Colr(1, 1, 1), Fiel(1, 0), kTerminator}), 0},
      {"avci", 1, 100, "4_2_2", 1920, 0, 0, 2997, L"9x16",
       Tapt(1888 * F16, 1062 * F16, 1920 * F16, 1080 * F16, 1920 * F16, 1080 * F16),
       Cat({Clap(1888, 1, 1062, 1), Pasp(1, 1), Colr(1, 1, 1), Fiel(2, 9), kTerminator}), 0},
      {"mpeg", 1, 50, "4_2_2", 720, 0, 0, 2997, L"3x4", Tapt(720 * F16, 486 * F16, 720 * F16, 486 * F16, 720 * F16, 486 * F16),
       Bytes(), 0},
      // A DV track with an aspect text of neither form gets no tapt.
      {"dv25", 3, 25, "4_2_0", 720, 0, 0, 2500, L"4x5", Bytes(),
       Cat({Clap(41472, 59, 576, 1), Pasp(59, 54), Colr(5, 1, 6), Fiel(2, 9), kTerminator}), 0},
  };
}

// For each family, checks the tapt atom against the expected bytes, then the stsd sample entry:
// its size, its compressor type, the vendor, the two quality fields, and every byte of the picture
// atoms after the fixed part.
TEST(PictureAtoms, ByteForByteForEachFamily) {
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(std::string(c.type) + " standard " + std::to_string(c.standard) + " width " + std::to_string(c.width));
    VideoTrackDescription track(L"");
    track.SetType(c.type);
    track.standard = c.standard;
    track.timeScale = c.timeScale;
    // Exact Mb/s here, unlike the +999 in the compressor table.
    track.essenceBitRate = c.mbps * 1000000;
    track.chroma = c.chroma;
    track.codedWidth = c.width;
    track.bFramesPerGop = c.b;
    track.pFramesPerGop = c.p;
    // The same family for every row; only the constant-size MPEG row, IMX at 720 wide, picks a
    // compressor from it.
    track.mpegFamily = "D10";
    track.imxFrameSize = 250000;
    // Constant size for DV, AVC-I and 720-wide IMX; the long-GOP MPEG rows are variable-size.
    track.SetConstantSize(std::string(c.type) != "mpeg" || c.width == 720);
    track.SetAspect(c.aspect);
    track.SetupCodec();
    // Every row must find a compressor, because the fixed stsd offsets below assume a video sample
    // entry exists.
    ASSERT_FALSE(track.GetCompressorType().empty());

    std::unique_ptr<BaseAtom> tapt = track.CreateExtensionAtom();
    if (c.tapt.empty()) {
      EXPECT_EQ(tapt, nullptr);
    } else {
      ASSERT_NE(tapt, nullptr);
      EXPECT_EQ(Serialise(*tapt), c.tapt);
    }

    // The stsd layout is a 16-byte prefix (header, version/flags, entry count) followed by the
    // sample entry. The entry's size is at 16, its type at 20, the vendor at 36, temporal quality
    // at 40 and spatial quality at 44. Its fixed part is 86 bytes long, so the picture atoms start
    // at 16 + 86 = 102.
    std::unique_ptr<Stsd> stsd = track.BuildStsd();
    const Bytes bytes = Serialise(*stsd);
    ASSERT_GE(bytes.size(), 102u);
    EXPECT_EQ(Bytes(bytes.begin() + 102, bytes.end()), c.entries);
    // Only one sample entry is written, so its size must reach the end of the stsd and include
    // every picture atom.
    EXPECT_EQ(Be(&bytes[16], 4), bytes.size() - 16) << "the sample entry size covers the picture atoms";
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 24), track.GetCompressorType());
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "appl");
    EXPECT_EQ(Be(&bytes[40], 4), c.temporalQuality);
    EXPECT_EQ(Be(&bytes[44], 4), 512u);
  }
}

// ---- sample-to-chunk lookups ----

TEST(SampleToChunk, ChunkForSampleAcrossEntries) {
  // Entries take a 1-based first chunk, a samples-per-chunk count and a description index;
  // GetChunkForSample answers with a 0-based chunk index.
  Stsc stsc;
  // An empty table has no chunk for any sample and answers -1.
  EXPECT_EQ(stsc.GetChunkForSample(0), -1);
  stsc.AddEntry(1, 15, 1);  // chunks 0-2: 15 samples each (0-44)
  stsc.AddEntry(4, 10, 1);  // chunks 3-4: 10 each (45-64)
  stsc.AddEntry(6, 3, 1);   // chunks 5 on: 3 each
  // The last entry covers every later chunk. Sample 1000 is 935 samples past sample 65; 935 / 3 =
  // 311, so the answer is chunk 5 + 311 = 316.
  const std::pair<uint64_t, int64_t> cases[] = {{0, 0},  {14, 0}, {15, 1}, {44, 2}, {45, 3},  {54, 3},
                                                {55, 4}, {64, 4}, {65, 5}, {67, 5}, {68, 6}, {1000, 316}};
  for (const auto& [sample, chunk] : cases) EXPECT_EQ(stsc.GetChunkForSample(sample), chunk) << "sample " << sample;
}

// ---- media index ----

TEST(MediaIndex, RecordsAcrossBlockBoundariesAndTruncatedFiles) {
  // Ten records written with the shared index helper and read back one at a time.
  std::vector<MediaIndexRecord> records;
  for (uint32_t i = 0; i < 10; ++i) {
    // Odd records add 2^32 to the offset, so the reader must keep 64-bit offsets. Picture types
    // cycle through 1 to 3 and the last field through 0 to 3.
    records.push_back({0x100000000ull * (i % 2) + i * 1000, 500 + i, static_cast<uint16_t>(1 + i % 3), static_cast<uint16_t>(i % 4)});
  }
  const std::string path = Dir() + "/clip_mxf.idx";
  WriteFile(path, IndexRecords(records));
  // Several block sizes, one of them larger than the whole file, so that record reads cross block
  // boundaries at different points. Every size must yield the same ten records.
  for (size_t block : {1u, 3u, 4u, 10u, 64u}) {
    SCOPED_TRACE("block of " + std::to_string(block));
    CMediaIndexReader reader(block);
    ASSERT_TRUE(reader.Open(path)) << reader.GetError();
    EXPECT_EQ(reader.RecordCount(), 10u);
    for (const MediaIndexRecord& expected : records) {
      MediaIndexRecord r;
      ASSERT_TRUE(reader.ReadRecord(r));
      EXPECT_EQ(r.offset, expected.offset);
      EXPECT_EQ(r.size, expected.size);
      EXPECT_EQ(r.pictureType, expected.pictureType);
      EXPECT_EQ(r.second, expected.second);
    }
    MediaIndexRecord r;
    // Reading past the last record fails, but the error stays empty; that is how a clean end is
    // told apart from a fault.
    EXPECT_FALSE(reader.ReadRecord(r));
    EXPECT_TRUE(reader.GetError().empty()) << "a clean end: " << reader.GetError();
  }

  // Cutting 9 bytes leaves a partial last record. Open detects this at once and reports
  // "truncated", and no record can be read afterwards.
  Bytes shortFile = IndexRecords(records);
  shortFile.resize(shortFile.size() - 9);
  WriteFile(path, shortFile);
  CMediaIndexReader reader(4);
  EXPECT_FALSE(reader.Open(path));
  EXPECT_NE(reader.GetError().find("truncated"), std::string::npos) << reader.GetError();
  MediaIndexRecord r;
  EXPECT_FALSE(reader.ReadRecord(r));

  // A reader built with its default block size; a file that does not exist fails Open with a
  // non-empty error.
  CMediaIndexReader missing;
  EXPECT_FALSE(missing.Open(Dir() + "/none.idx"));
  EXPECT_FALSE(missing.GetError().empty());
}

// The index path is built from the media path: the dot before the extension becomes an underscore
// and ".idx" is appended, while the dot in the folder "a.b" stays. The result uses backslashes,
// and LocalMediaPath turns it back into the slash form.
TEST(MediaIndex, IndexPathBesideTheMedia) {
  VideoTrackDescription track(L"/media/clips/a.b/clip.mxf");
  EXPECT_EQ(track.GetIndexPath(), L"\\media\\clips\\a.b\\clip_mxf.idx");
  EXPECT_EQ(LocalMediaPath(track.GetIndexPath()), "/media/clips/a.b/clip_mxf.idx");
}

// ---- aliases ----

TEST(Alias, RelativeLevelsAndRecordEdits) {
  // "from" follows how deep the movie sits below the folder both paths share, and "to" follows how
  // deep the media sits. In these cases neither goes below 1. In the second case, the media is
  // under media\x\y (3) and the movie under movies (1). In the third, the media is in the shared
  // folder itself and still gives 1.
  const AliasLevels a = RelativeAliasLevels(L"D:\\clips\\media\\a.dv", L"D:\\clips\\movies\\a.mov");
  EXPECT_EQ(a.from, 1);
  EXPECT_EQ(a.to, 1);
  const AliasLevels b = RelativeAliasLevels(L"D:\\media\\x\\y\\a.dv", L"D:\\movies\\a.mov");
  EXPECT_EQ(b.from, 1);
  EXPECT_EQ(b.to, 3);
  const AliasLevels c = RelativeAliasLevels(L"/srv/m/a.dv", L"/srv/m/out/deep/a.mov");
  EXPECT_EQ(c.from, 2);
  EXPECT_EQ(c.to, 1);

  // The record's marker run at bytes 130 to 133 receives the two levels as 16-bit values. The same
  // run of 0xFF at byte 40 must stay untouched.
  Bytes record(150, 0);
  record[40] = record[41] = record[42] = record[43] = 0xFF;  // a run too early: left alone
  for (int i = 130; i < 134; ++i) record[i] = 0xFF;
  // Extra entries start at byte 150. Each is a 16-bit tag, a 16-bit length and data padded to an
  // even length: tag 2 takes bytes 150 to 157, tag 14 bytes 158 to 163, tag 18 bytes 164 to 169,
  // and 0xFFFF ends the list.
  const Bytes extras = Cat({B().u16(2).u16(3).str("a:b").u8(0).d, B().u16(14).u16(2).u16(0x41).d, B().u16(18).u16(1).str("x").u8(0).d,
                            B().u16(0xFFFF).u16(0).d});
  record.insert(record.end(), extras.begin(), extras.end());
  AdjustAliasRecord(record, {2, 3});
  EXPECT_EQ(Bytes(record.begin() + 130, record.begin() + 134), (Bytes{0, 2, 0, 3}));
  EXPECT_EQ(record[40], 0xFF);
  // Tag 2 is left alone, while tags 14 and 18 gain 64 and become 78 and 82.
  EXPECT_EQ(Be(&record[150], 2), 2u);
  EXPECT_EQ(Be(&record[158], 2), 14u + 64);
  EXPECT_EQ(Be(&record[164], 2), 18u + 64);
}

TEST(Alias, RecordFromTheQuickTimeLibrary) {
  // An empty media path gives a self-reference: an alis with flags 1 and no record.
  std::unique_ptr<Alis> self = MakeAlias(L"", L"x");
  EXPECT_EQ(Serialise(*self), FullBox("alis", 0, 1, {}));

  std::unique_ptr<Alis> alias = MakeAlias(L"D:\\clips\\media\\a.dv", L"D:\\clips\\movies\\a.mov");
  const Bytes& rec = alias->Record();
  ASSERT_GT(rec.size(), 150u);
  // The record's own 16-bit size at byte 4 equals its full length. Bytes 130 to 133 hold levels 1
  // and 1 for media and movie one folder apart, under the same parent.
  EXPECT_EQ(Be(&rec[4], 2), rec.size());
  EXPECT_EQ(Bytes(rec.begin() + 130, rec.begin() + 134), (Bytes{0, 1, 0, 1}));
  // The file name is a length byte followed by its characters: 4, then "a.dv".
  EXPECT_EQ(rec[50], 4);
  EXPECT_EQ(std::string(rec.begin() + 51, rec.begin() + 55), "a.dv");
  const Bytes bytes = Serialise(*alias);
  // The serialised alis is a 12-byte full-box header followed by the record, with flags 0.
  EXPECT_EQ(Be(&bytes[8], 4), 0u) << "flags 0: an alias record follows";
  EXPECT_EQ(bytes.size(), 12 + rec.size());

  // The hidden Unicode file name entry (tag 14 + 64) holds UTF-16 text.
  const std::unique_ptr<Alis> accented = MakeAlias(L"D:\\clips\\Caf\u00e9.dv", L"D:\\clips\\a.mov");
  const Bytes& r = accented->Record();
  bool found = false;
  // Walks the same tag, length and padding layout as the edit test above, stopping at tag 0xFFFF
  // or at the record's end.
  for (size_t p = 150; p + 4 <= r.size();) {
    const uint64_t tag = Be(&r[p], 2);
    const uint64_t length = Be(&r[p + 2], 2);
    if (tag == 0xFFFF) break;
    if (tag == 14 + 64) {
      found = true;
      // The data is a 16-bit count of 7 characters for "Café.dv", followed by big-endian UTF-16
      // code units, é being 0xE9.
      EXPECT_EQ(Bytes(r.begin() + p + 4, r.begin() + p + 4 + length),
                B().u16(7).u16('C').u16('a').u16('f').u16(0xE9).u16('.').u16('d').u16('v').d);
    }
    // Odd lengths are padded by one byte to keep each tag on an even offset.
    p += 4 + length + (length & 1);
  }
  EXPECT_TRUE(found);
}

// ---- QuickTime atoms ----

TEST(QuickTimeAtoms, Layouts) {
  Tmci tmci;
  // The tmci atom is 46 bytes in all.
  EXPECT_EQ(Serialise(tmci).size(), 46u);
  Gmin gmin;
  // Graphics mode 0x40, three op-colour components of 0x8000, then balance and a reserved 16 bits,
  // both zero.
  EXPECT_EQ(Serialise(gmin), FullBox("gmin", 0, 0, B().u16(0x40).u16(0x8000).u16(0x8000).u16(0x8000).u16(0).u16(0).d));
  TerminatorAtom end;
  // An 8-byte atom whose size is 8 and whose type is four zero bytes.
  EXPECT_EQ(Serialise(end), (Bytes{0, 0, 0, 8, 0, 0, 0, 0}));
  IodsAtom iods;
  EXPECT_EQ(Serialise(iods), FullBox("iods", 0, 0, {0x10, 7, 0x00, 0x4F, 0xFF, 0xFF, 0x28, 0x15, 0xFF}));
  Elst elst;
  elst.AddEntry(2500, 0);
  // One entry: duration 2500, media time 0 and rate 1.0 as 0x10000.
  EXPECT_EQ(Serialise(elst), FullBox("elst", 0, 0, B().u32(1).u32(2500).u32(0).u32(0x10000).d));
  // A duration of 2^32 does not fit in 32 bits, so the whole list switches to version 1, with
  // 64-bit durations and times for every entry, the first one included.
  elst.AddEntry(0x100000000ull, 0);  // past 32 bits: version 1
  EXPECT_EQ(Serialise(elst),
            FullBox("elst", 1, 0, B().u32(2).u64(2500).u64(0).u32(0x10000).u64(0x100000000ull).u64(0).u32(0x10000).d));
  Des des(L"Caf\u00e9");
  // The length counts UTF-8 bytes, not characters: "Café" is 5 bytes because é takes two. A
  // language code of 0 follows the length.
  EXPECT_EQ(Serialise(des), Box("\xA9" "des", B().u16(5).u16(0).str("Caf\xC3\xA9").d));
}

// Rows map the track time scale to the timecode's time scale, frame duration, frames per second
// and flags. 5994 and 5000 are halved to 2997 and 2500 with a duration of 100. 60 becomes 30 with
// a duration of 1. Drop frame adds 1 to the base flags of 2.
TEST(QuickTimeAtoms, TimecodeDescriptionByTimeScale) {
  const struct {
    uint32_t scale;
    int drop;
    uint32_t outScale, duration, frames, flags;
  } cases[] = {{2997, 0, 2997, 100, 30, 2}, {5994, 1, 2997, 100, 30, 3}, {2500, 0, 2500, 100, 25, 2},
               {5000, 0, 2500, 100, 25, 2}, {25, 0, 25, 1, 25, 2},       {60, 0, 30, 1, 30, 2}};
  for (const auto& c : cases) {
    TimecodeTrackDescription track(L"", false);
    track.SetType("tmcd");
    track.standard = 3;
    track.timeScale = c.scale;
    track.dropFrame = c.drop;
    track.SetupCodec();
    EXPECT_EQ(track.GetCompressorType(), "tmcd");
    auto stsd = track.BuildStsd();
    const Bytes b = Serialise(*stsd);
    // 50 bytes in all: the 16-byte stsd prefix and a 34-byte tmcd entry with no child atoms. Its
    // flags sit at 36, the time scale at 40, the frame duration at 44 and the frame count at byte
    // 48.
    ASSERT_EQ(b.size(), 8u + 24 + 18) << c.scale;
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 24), "tmcd");
    EXPECT_EQ(Be(&b[36], 4), c.flags) << c.scale;
    EXPECT_EQ(Be(&b[40], 4), c.outScale) << c.scale;
    EXPECT_EQ(Be(&b[44], 4), c.duration) << c.scale;
    EXPECT_EQ(b[48], c.frames) << c.scale;
  }
}

// ---- movies ----

constexpr uint32_t kDvFrame = 144000;
// Twenty frames of PAL DV25 at 144,000 bytes each, the DV25 PAL bytes per sample from the
// compressor table.
constexpr uint32_t kFrames = 20;

// A PAL DV25 clip, 48 kHz 16-bit stereo PCM and a QuickTime timecode track.
struct BroadcastClip {
  // Media and movie share one directory, so a reference movie's alias gives levels 1 and 1.
  std::string dir = Dir();
  std::string dvPath = dir + "/clip.dv";
  std::string pcmPath = dir + "/clip.pcm";
  MovieDescription description{Wide(dir + "/movie.mov")};
  VideoTrackDescription video{Wide(dvPath)};
  AudioTrackDescription audio{Wide(pcmPath)};
  TimecodeTrackDescription timecode{L"", false};

  // The tests pass true to build a reference movie whose tracks point into the media files, and
  // false to build the self-contained copy.
  explicit BroadcastClip(bool external, uint32_t frames = kFrames) {
    Bytes dv(static_cast<size_t>(kDvFrame) * frames);
    // The first byte of each frame holds its 1-based frame number. The copy test reads these marks
    // to prove that the chunk offsets land on the right frames.
    for (size_t i = 0; i < dv.size(); i += kDvFrame) dv[i] = static_cast<uint8_t>(i / kDvFrame + 1);  // frame marks
    WriteFile(dvPath, dv);
    // 1920 stereo 16-bit samples per 25 fps frame at 48 kHz, so 4 bytes per sample and 153,600
    // bytes for 20 frames.
    Bytes pcm(static_cast<size_t>(1920) * 4 * frames, 0x11);
    WriteFile(pcmPath, pcm);
    // Fixed times keep the header bytes the same from run to run.
    description.creationTime = description.modificationTime = 0x12345678;
    description.prerollEnabled = false;
    description.configureTracks = external;
    // Time scale 2500. The video edit list and the timecode sample then span 100 units per frame,
    // 2000 for the clip.
    description.SetStandard(false, false, 2500);
    video.SetType("dv25");
    video.SetConstantSize(true);
    audio.SetType("Pcm16");
    audio.channels = 2;
    audio.SetConstantSize(true);
    // Two chunks of half the audio each.
    audio.samplesPerChunk = {1920 * frames / 2, 1920 * frames / 2};
    audio.chunkOffsets = {0, 1920ull * 4 * frames / 2};
    timecode.SetType("tmcd");
    timecode.selfReference = true;
    timecode.chunkOffsets = {40};
    description.AddTrack(&video);
    description.AddTrack(&audio);
    description.AddTrack(&timecode);
    // ApplyToTracks comes after every track is added. Each end count is set last, giving 20 video
    // samples and 38,400 audio samples.
    description.ApplyToTracks();
    for (TrackDescription* t : description.Tracks()) t->SetEndCount(frames);
  }
};

// Builds a reference movie and walks its atom tree. It checks the order of children at each level
// and compares whole atoms byte for byte where the values follow from the clip.
TEST(QuickTimeMovie, HeaderTreeOfAReferenceMovie) {
  BroadcastClip clip(true);
  CQtMovie movie;
  ASSERT_EQ(movie.Build(&clip.description), S_OK) << movie.GetError();
  Bytes header(48);
  uint64_t n = 0;
  // The buffer offers 48 bytes, but a reference movie's header is only the 32-byte ftyp, with no
  // mdat after it.
  ASSERT_EQ(movie.WriteHeader(header.data(), header.size(), &n), S_OK);
  ASSERT_EQ(n, 32u);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 32),
            Box("ftyp", B().str("qt  ").u32(0x20050300).str("qt  ").zeros(12).d));
  Bytes moov(movie.GetMoovSize());
  ASSERT_EQ(movie.WriteMoov(moov.data(), moov.size(), &n), S_OK);

  std::vector<std::string> top;
  for (const auto& c : boxbytes::Children(moov, boxbytes::Find(moov, {"moov"}))) top.push_back(c.type);
  // The tracks follow the order in which they were added: video, sound, timecode.
  EXPECT_EQ(top, (std::vector<std::string>{"mvhd", "trak", "trak", "trak", "udta"}));
  std::vector<std::string> udta;
  for (const auto& c : boxbytes::Children(moov, boxbytes::Find(moov, {"moov", "udta"}))) udta.push_back(c.type);
  EXPECT_EQ(udta, (std::vector<std::string>{"\xA9swr", "\xA9hst", "\xA9mod", "\xA9" "des"}));

  // The moov's children, so index 0 is mvhd and the tracks sit at 1, 2 and 3.
  const auto traks = boxbytes::Children(moov, boxbytes::Find(moov, {"moov"}));
  auto types = [&](const boxbytes::BoxRef& parent) {
    std::vector<std::string> out;
    for (const auto& c : boxbytes::Children(moov, parent)) out.push_back(c.type);
    return out;
  };
  // Returns the first child of that type, or an empty reference when there is none.
  auto child = [&](const boxbytes::BoxRef& parent, const std::string& type) {
    for (const auto& c : boxbytes::Children(moov, parent)) {
      if (c.type == type) return c;
    }
    return boxbytes::BoxRef{};
  };
  // Video: tapt, edit list, QuickTime handlers, alias to the media.
  const auto video = traks[1];
  EXPECT_EQ(types(video), (std::vector<std::string>{"tkhd", "tapt", "edts", "mdia"}));
  // A single edit of 20 frames x 100 = 2000 units, starting at media time 0, at rate 1.0.
  const auto elst = child(child(video, "edts"), "elst");
  EXPECT_EQ(Bytes(moov.begin() + elst.pos, moov.begin() + elst.End()),
            FullBox("elst", 0, 0, B().u32(1).u32(kFrames * 100).u32(0).u32(0x10000).d));
  const auto minf = child(child(video, "mdia"), "minf");
  EXPECT_EQ(types(minf), (std::vector<std::string>{"vmhd", "hdlr", "dinf", "stbl"}));
  const auto stbl = child(minf, "stbl");
  // Constant-size video needs no sync or composition tables, and chunk offsets are always written
  // as 64-bit co64.
  EXPECT_EQ(types(stbl), (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "co64"}));
  const auto stsc = child(stbl, "stsc");
  // Chunk 1 holds 15 frames and every chunk from 2 on holds 5, which with 20 frames gives exactly
  // two chunks.
  EXPECT_EQ(Bytes(moov.begin() + stsc.pos, moov.begin() + stsc.End()),
            FullBox("stsc", 0, 0, B().u32(2).u32(1).u32(15).u32(1).u32(2).u32(5).u32(1).d));
  const auto co64 = child(stbl, "co64");
  EXPECT_EQ(Bytes(moov.begin() + co64.pos, moov.begin() + co64.End()),
            FullBox("co64", 0, 0, B().u32(2).u64(0).u64(15ull * kDvFrame).d));
  const auto stsz = child(stbl, "stsz");
  // One sample size for all 20 samples, so no size table follows.
  EXPECT_EQ(Bytes(moov.begin() + stsz.pos, moov.begin() + stsz.End()), FullBox("stsz", 0, 0, B().u32(kDvFrame).u32(kFrames).d));
  auto alisOf = [&](const boxbytes::BoxRef& minfBox) {
    // dref's own 8 bytes of version, flags and entry count come before its first entry.
    return boxbytes::Children(moov, child(child(minfBox, "dinf"), "dref"), 8).at(0);  // after version, flags and count
  };
  const auto alis = alisOf(minf);
  // 12 bytes of alis header, then a record longer than 150 bytes; flags are 0 because a record
  // follows.
  ASSERT_GT(alis.size, 12u + 150);
  EXPECT_EQ(Be(&moov[alis.pos + 8], 4), 0u);
  EXPECT_EQ(Bytes(moov.begin() + alis.pos + 12 + 130, moov.begin() + alis.pos + 12 + 134), (Bytes{0, 1, 0, 1}))
      << "the media lies beside the movie";
  // The second child of minf is the data handler. Its body starts with version and flags, then
  // component type "dhlr" and subtype "alis".
  const auto dataHandler = boxbytes::Children(moov, minf)[1];
  EXPECT_EQ(std::string(moov.begin() + dataHandler.Body() + 4, moov.begin() + dataHandler.Body() + 12), "dhlralis");

  // Sound: version-1 sowt with two chunks of the listed bytes.
  const auto soundStbl = child(child(child(traks[2], "mdia"), "minf"), "stbl");
  const auto soundStsd = child(soundStbl, "stsd");
  // The format follows the stsd body's version/flags, its entry count and the entry size, at body
  // + 12. The sound description version sits 16 bytes into the entry, at body + 24.
  EXPECT_EQ(std::string(moov.begin() + soundStsd.Body() + 12, moov.begin() + soundStsd.Body() + 16), "sowt");
  EXPECT_EQ(Be(&moov[soundStsd.Body() + 24], 2), 1u) << "sound description version 1";
  const auto soundStts = child(soundStbl, "stts");
  EXPECT_EQ(Bytes(moov.begin() + soundStts.pos, moov.begin() + soundStts.End()),
            FullBox("stts", 0, 0, B().u32(1).u32(1920 * kFrames).u32(1).d));

  // Timecode: gmhd with tmcd/tcmi, self reference, one sample spanning the clip.
  const auto tc = traks[3];
  const auto tcMinf = child(child(tc, "mdia"), "minf");
  EXPECT_EQ(types(tcMinf), (std::vector<std::string>{"gmhd", "hdlr", "dinf", "stbl"}));
  EXPECT_EQ(types(child(tcMinf, "gmhd")), (std::vector<std::string>{"gmin", "tmcd"}));
  const auto tcAlis = alisOf(tcMinf);
  // The timecode's data lives in the movie itself, so its alias is the flags-1 self-reference with
  // no record.
  EXPECT_EQ(Bytes(moov.begin() + tcAlis.pos, moov.begin() + tcAlis.End()), FullBox("alis", 0, 1, {}));
  const auto tcStts = child(child(tcMinf, "stbl"), "stts");
  EXPECT_EQ(Bytes(moov.begin() + tcStts.pos, moov.begin() + tcStts.End()),
            FullBox("stts", 0, 0, B().u32(1).u32(1).u32(kFrames * 100).d));
  const auto tcMdhd = child(child(tc, "mdia"), "mdhd");
  // In a version-0 mdhd the duration follows version/flags, creation, modification and time scale,
  // at body + 16: 2000 units.
  EXPECT_EQ(Be(&moov[tcMdhd.Body() + 16], 4), kFrames * 100u);
  const auto tcTkhd = child(tc, "tkhd");
  // Flags 15: enabled, in movie, in preview and in poster.
  EXPECT_EQ(Be(&moov[tcTkhd.Body()], 4), 15u) << "QuickTime timecode tracks are enabled";
  // In a version-0 tkhd the track height sits at body + 80, here 20.0 in 16.16 fixed point.
  EXPECT_EQ(Be(&moov[tcTkhd.Body() + 80], 4), 20u << 16);
}

// For a self-contained movie, the header written ahead of the media is ftyp (32) + wide (8) + the
// mdat header (8) = 48 bytes. Both the QuickTime and the MP4 builds are checked, and the 0xEE fill
// shows any byte left unwritten.
TEST(QuickTimeMovie, HeaderWithTheMediaDataAfterIt) {
  for (bool mp4 : {false, true}) {
    BroadcastClip clip(false);
    std::unique_ptr<CQtMovie> movie = mp4 ? std::make_unique<CMpeg4Movie>() : std::make_unique<CQtMovie>();
    ASSERT_EQ(movie->Build(&clip.description), S_OK) << movie->GetError();
    ASSERT_TRUE(movie->HasMdatInHeader());
    Bytes h(64, 0xEE);
    uint64_t n = 0;
    movie->SetMdatSize(1000);
    ASSERT_EQ(movie->WriteHeader(h.data(), h.size(), &n), S_OK);
    EXPECT_EQ(n, 48u);
    // A size of 1000 fits in 32 bits: wide stays, and mdat's size is 1008, counting its 8-byte
    // header.
    EXPECT_EQ(Bytes(h.begin() + 32, h.begin() + 48), Cat({Box("wide", {}), B().u32(1008).str("mdat").d})) << mp4;
    movie->SetMdatSize(0xFFFFFFF8ull);
    ASSERT_EQ(movie->WriteHeader(h.data(), h.size(), &n), S_OK);
    EXPECT_EQ(n, 48u);
    // 0xFFFFFFF8 + 8 = 2^32 no longer fits in 32 bits. The 8 bytes of wide become the 64-bit size
    // instead: size field 1, then 0xFFFFFFF8 + 16. The header stays 48 bytes.
    EXPECT_EQ(Bytes(h.begin() + 32, h.begin() + 48), B().u32(1).str("mdat").u64(0xFFFFFFF8ull + 16).d) << mp4;
  }
}

TEST(QuickTimeMovie, MediaDataStartsOnA512KiBBoundary) {
  // The media starts on the first 512 KiB (524,288) boundary at or after header + 24. 524,264 + 24
  // lands exactly on 524,288, while one byte more, 524,265 + 24, moves the start to 1,048,576.
  const std::pair<uint64_t, uint64_t> cases[] = {{600000, 1048576}, {524264, 524288}, {524265, 1048576}, {100, 524288}};
  for (const auto& [header, start] : cases) {
    EXPECT_EQ(CQtMovie::MediaDataStartFor(header), start) << header;
  }
  // free, wide and the mdat header fill the gap, so free takes start - header - 16: 1,048,576 -
  // 600,000 - 16 = 448,560.
  EXPECT_EQ(CQtMovie::MediaDataStartFor(600000) - 600000 - 24 + 8, 448560u) << "the free atom of a 600,000-byte root";
}

TEST(QuickTimeMovie, SelfContainedCopyPointsAtTheCopiedChunks) {
  for (bool mp4 : {false, true}) {
    SCOPED_TRACE(mp4 ? "plain MP4" : "QuickTime");
    BroadcastClip clip(false);
    if (mp4) {  // MP4 tables come from the chunk lists
      // Chunks of 15 and 5 frames, the second at 2,160,000 bytes into the DV file, as in the
      // reference movie.
      clip.video.samplesPerChunk = {15, 5};
      clip.video.chunkOffsets = {0, 15ull * kDvFrame};
    }
    std::unique_ptr<CQtMovie> movie = mp4 ? std::make_unique<CMpeg4Movie>() : std::make_unique<CQtMovie>();
    ASSERT_EQ(movie->Build(&clip.description), S_OK) << movie->GetError();
    const uint64_t start = movie->GetMediaDataStart();
    EXPECT_EQ(start % 524288, 0u);
    EXPECT_GE(start, movie->GetLayoutHeaderSize() + 24);
    EXPECT_LT(start, movie->GetLayoutHeaderSize() + 24 + 524288);
    const std::string out = clip.dir + (mp4 ? "/self.mp4" : "/self.mov");
    ASSERT_EQ(movie->WriteSelfContained(out), S_OK) << movie->GetError();
    const Bytes file = ReadFile(out);
    // 20 DV frames (2,880,000 bytes) plus 153,600 bytes of PCM: 3,033,600 bytes copied after the
    // media start.
    const uint64_t media = kDvFrame * kFrames + 1920ull * 4 * kFrames;
    ASSERT_EQ(file.size(), start + media);
    const auto top = boxbytes::Children(file, 0, file.size());
    // ftyp, moov, free, wide, mdat: five top-level atoms.
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top[2].type, "free");
    EXPECT_EQ(top[3].type, "wide");
    EXPECT_EQ(top[4].type, "mdat");
    // mdat's body starts exactly at the aligned start, so its 8-byte header sits in the bytes just
    // before it.
    EXPECT_EQ(top[4].Body(), start);
    EXPECT_EQ(top[4].size, media + 8);
    EXPECT_EQ(top[2].size, start - movie->GetLayoutHeaderSize() - 16) << "free fills the gap up to wide and mdat";
    // Every video chunk offset points at its first frame's mark.
    const auto co64 = boxbytes::Find(file, {"moov", "trak", "mdia", "minf", "stbl", "co64"});
    ASSERT_EQ(Be(&file[co64.Body() + 4], 4), 2u);
    for (uint32_t chunk = 0; chunk < 2; ++chunk) {
      const uint64_t offset = Be(&file[co64.Body() + 8 + 8 * chunk], 8);
      ASSERT_LT(offset, file.size());
      // Chunk 0 must start on mark 1 and have mark 15 fourteen frames later. Chunk 1 must start on
      // mark 16 and reach mark 20 four frames later. This proves each chunk was copied whole, in
      // order, to the offset its table gives.
      EXPECT_EQ(file[offset], 1 + 15 * chunk);
      EXPECT_EQ(file[offset + (chunk == 0 ? 14 : 4) * kDvFrame], chunk == 0 ? 15 : 20);
    }
  }
}

// The self-contained movie is a new file put in place once whole: a link at
// its name is replaced, the file it points at never written.
TEST(QuickTimeMovie, ASelfContainedMovieNeverWritesThroughALinkAtItsName) {
  BroadcastClip clip(false);
  CQtMovie movie;
  ASSERT_EQ(movie.Build(&clip.description), S_OK) << movie.GetError();
  const std::string precious = clip.dir + "/precious.mov";
  WriteFile(precious, Bytes(10, 7));
  const std::string out = clip.dir + "/linked.mov";
  // The output name is made a symbolic link to a file with known contents before the copy is
  // written.
  ASSERT_EQ(::symlink(precious.c_str(), out.c_str()), 0);
  ASSERT_EQ(movie.WriteSelfContained(out), S_OK) << movie.GetError();
  EXPECT_EQ(ReadFile(precious), Bytes(10, 7));
  struct stat st {};
  // lstat looks at the name itself rather than its target: after the copy it must be a regular
  // file of the full movie size.
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), movie.GetMediaDataStart() + kDvFrame * kFrames + 1920ull * 4 * kFrames);
}

TEST(QuickTimeMovie, BadMediaEndsTheBuildWithAClearError) {
  {  // a constant-size table longer than the media file
    BroadcastClip clip(true);
    // 21 frames of 144,000 bytes against a 20-frame file: the last sample would lie past the end,
    // and the build must fail with an "outside" error.
    clip.video.SetEndCount(kFrames + 1);
    CQtMovie movie;
    EXPECT_EQ(movie.Build(&clip.description), E_FAIL);
    EXPECT_NE(movie.GetError().find("outside"), std::string::npos) << movie.GetError();
  }
  {  // an index of an MPEG-2 stream: a record past the file, a truncated index, an empty frame
    const std::string mpeg = Dir() + "/clip.m2v";
    WriteFile(mpeg, Bytes(10000, 0));
    const std::string idx = Dir() + "/clip_m2v.idx";
    // Writes the index at the path the track derives from clip.m2v, then builds a one-track movie
    // of three frames and returns the build's result together with its error text.
    auto build = [&](const Bytes& index) {
      WriteFile(idx, index);
      MovieDescription description(Wide(Dir() + "/m.mov"));
      description.prerollEnabled = false;
      description.SetStandard(false, false, 2500);
      VideoTrackDescription video(Wide(mpeg));
      broadcasttracks::DescribeXdcamHd35(video);
      description.AddTrack(&video);
      video.SetEndCount(3);
      CQtMovie movie;
      const HRESULT hr = movie.Build(&description);
      return std::make_pair(hr, movie.GetError());
    };
    // Three records fill the 10,000-byte file exactly: 4000 + 3000 + 3000.
    const auto good = build(IndexRecords({{0, 4000, 1, 0}, {4000, 3000, 2, 0}, {7000, 3000, 3, 0}}));
    EXPECT_EQ(good.first, S_OK) << good.second;
    // The last record ends at 10,001, one byte past the file, so the build reports "outside".
    const auto outside = build(IndexRecords({{0, 4000, 1, 0}, {4000, 3000, 2, 0}, {7000, 3001, 3, 0}}));
    EXPECT_EQ(outside.first, E_FAIL);
    EXPECT_NE(outside.second.find("outside"), std::string::npos) << outside.second;
    Bytes truncated = IndexRecords({{0, 4000, 1, 0}, {4000, 3000, 2, 0}, {7000, 3000, 3, 0}});
    // One byte short leaves a partial record, which the build reports as "truncated".
    truncated.pop_back();
    const auto shortIndex = build(truncated);
    EXPECT_EQ(shortIndex.first, E_FAIL);
    EXPECT_NE(shortIndex.second.find("truncated"), std::string::npos) << shortIndex.second;
    // Three frames are asked for but the index holds only two records; the error names both
    // counts.
    const auto fewer = build(IndexRecords({{0, 4000, 1, 0}, {4000, 3000, 2, 0}}));
    EXPECT_EQ(fewer.first, E_FAIL);
    EXPECT_NE(fewer.second.find("2 records for 3 frames"), std::string::npos) << fewer.second;
    // A zero-size frame fails the build with "empty", even though every record lies inside the
    // file.
    const auto empty = build(IndexRecords({{0, 4000, 1, 0}, {4000, 0, 2, 0}, {4000, 3000, 3, 0}}));
    EXPECT_EQ(empty.first, E_FAIL);
    EXPECT_NE(empty.second.find("empty"), std::string::npos) << empty.second;
  }
}

TEST(QuickTimeMovie, LongGopTablesFromTheIndex) {
  const std::string mpeg = Dir() + "/gop.m2v";
  // Decode order I P B B P B B I B B: chunks start at each I picture.
  const int types[] = {1, 2, 3, 3, 2, 3, 3, 1, 3, 3};
  std::vector<MediaIndexRecord> records;
  uint64_t offset = 0;
  for (int t : types) {
    // I, P and B pictures of 3000, 1000 and 500 bytes. The offsets become 0, 3000, 4000, 4500,
    // 5000, 6000, 6500, 7000, 10,000 and 10,500, for 11,000 bytes in all.
    const uint32_t size = t == 1 ? 3000 : t == 2 ? 1000 : 500;
    records.push_back({offset, size, static_cast<uint16_t>(t), 0});
    offset += size;
  }
  WriteFile(mpeg, Bytes(offset, 0));
  WriteFile(Dir() + "/gop_m2v.idx", IndexRecords(records));
  MovieDescription description(Wide(Dir() + "/m.mov"));
  description.prerollEnabled = false;
  description.SetStandard(false, false, 2500);
  VideoTrackDescription video(Wide(mpeg));
  broadcasttracks::DescribeXdcamHd35(video);
  description.AddTrack(&video);
  video.SetEndCount(10);
  CQtMovie movie;
  ASSERT_EQ(movie.Build(&description), S_OK) << movie.GetError();
  Bytes moov(movie.GetMoovSize());
  uint64_t n = 0;
  ASSERT_EQ(movie.WriteMoov(moov.data(), moov.size(), &n), S_OK);
  std::vector<std::string> children;
  const auto stbl = boxbytes::Find(moov, {"moov", "trak", "mdia", "minf", "stbl"});
  for (const auto& c : boxbytes::Children(moov, stbl)) children.push_back(c.type);
  // Long-GOP media adds ctts, cslg, stss, stps and sdtp between stts and stsc.
  EXPECT_EQ(children, (std::vector<std::string>{"stsd", "stts", "ctts", "cslg", "stss", "stps", "sdtp", "stsc", "stsz", "co64"}));
  auto box = [&](const char* type) {
    const auto b = boxbytes::Find(moov, {"moov", "trak", "mdia", "minf", "stbl", type});
    return Bytes(moov.begin() + b.pos, moov.begin() + b.End());
  };
  EXPECT_EQ(box("stsc"), FullBox("stsc", 0, 0, B().u32(2).u32(1).u32(7).u32(1).u32(2).u32(3).u32(1).d));
  EXPECT_EQ(box("co64"), FullBox("co64", 0, 0, B().u32(2).u64(0).u64(records[7].offset).d));
  EXPECT_EQ(box("stss"), FullBox("stss", 0, 0, B().u32(1).u32(1).d));
  EXPECT_EQ(box("stps"), FullBox("stps", 0, 0, B().u32(1).u32(8).d));
  EXPECT_EQ(box("ctts"), FullBox("ctts", 0, 0,
                                 B().u32(7).u32(1).u32(0).u32(1).u32(200).u32(2).u32(-100).u32(1).u32(200).u32(2).u32(-100)
                                     .u32(1).u32(200).u32(2).u32(-100).d));
  EXPECT_EQ(box("sdtp"), FullBox("sdtp", 0, 0, {0x60, 0x40, 0x08, 0x08, 0x40, 0x08, 0x08, 0x60, 0x08, 0x08}));
  const auto stsd = boxbytes::Find(moov, {"moov", "trak", "mdia", "minf", "stbl", "stsd"});
  // The track's description picks "xdv3", the XDCAM HD 1080i50 compressor, for this PAL 35 Mb/s
  // stream.
  EXPECT_EQ(std::string(moov.begin() + stsd.Body() + 12, moov.begin() + stsd.Body() + 16), "xdv3");
}

}  // namespace
