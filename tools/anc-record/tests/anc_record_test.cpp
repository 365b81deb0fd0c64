// vlx-anc-record as a user runs it on crafted inputs: it never loses input or
// data without saying so and exiting with an error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "HwBufferBuilder.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"

namespace {

using namespace anctest;

// Runs the tool; its exit code, with stdout and stderr in *out.
int Record(const std::string& args, std::string* out) {
  FILE* p = ::popen((std::string(VLX_ANC_RECORD) + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  out->clear();
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Frames(const std::vector<HwBufferBuilder>& frames) {
  std::string bytes;
  for (const auto& b : frames) {
    const uint32_t n = b.Bytes();
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes.append(static_cast<const char*>(b.Data()), n);
  }
  return bytes;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AncRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_MORVATH), S_OK);
    dir_ = vlxtest::MachineDir();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return dir_ + "/" + name;
  }
  // The names in the folder.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  std::string dir_;
};

TEST_F(AncRecord, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
  HwBufferBuilder b;
  b.Anc(10, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  const std::string bytes = Frames({b, b});
  const std::string input = Write("hw.bin", bytes);
  ASSERT_EQ(::link(input.c_str(), (dir_ + "/other-name.bin").c_str()), 0);
  for (const std::string& output : {input, dir_ + "/../" + dir_.substr(dir_.rfind('/') + 1) + "/hw.bin",
                                    dir_ + "/other-name.bin"}) {
    SCOPED_TRACE(output);
    std::string out;
    EXPECT_EQ(Record("'" + input + "' '" + output + "'", &out), 2) << out;
    EXPECT_NE(out.find("is the input file"), std::string::npos) << out;
    EXPECT_EQ(Read(input), bytes);
  }
}

// A run that records nothing leaves an existing output as it was; one that
// records puts its file in place. No temporary file stays behind either way.
TEST_F(AncRecord, ARunThatRecordsNothingLeavesTheExistingOutput) {
  HwBufferBuilder b;
  b.Anc(10, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  std::string out;
  const std::string output = dir_ + "/out.riff";
  ASSERT_EQ(Record("'" + Write("good.bin", Frames({b})) + "' '" + output + "'", &out), 0) << out;
  const std::string recorded = Read(output);
  ASSERT_EQ(Count(recorded, "fnum"), 2u);
  // Frames whose lengths are right but whose words are no hardware's, and
  // frames of fields without data: records of field lists alone.
  HwBufferBuilder noData;
  noData.EndField().EndField();
  std::string garbage;
  for (int k = 0; k < 2; ++k) garbage += std::string("\x40\0\0\0", 4) + std::string(64, '\x5A');
  struct Case {
    const char* what;
    std::string input;
    std::string said;
  };
  const Case cases[] = {
      {"garbage", std::string("\x98\xC9\xCA\xAF") + std::string(64, 'x'), "frame 0 claims 2949302680 bytes"},
      {"a first frame cut short", std::string("\x10\0\0\0xx", 6), "frame 0 is cut short"},
      {"an empty input", "", "bad.bin holds no frame"},
      {"frames of garbage with valid lengths", garbage,
       "the 2 frames of " + dir_ + "/bad.bin hold no ancillary packet or VBI line; give a file of the capture "
       "hardware's ancillary word buffers"},
      {"frames without any packet", Frames({noData, noData, noData}), "the 3 frames of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Record("'" + Write("bad.bin", c.input) + "' '" + output + "'", &out), 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_NE(out.find("nothing recorded; " + output + " is left as it was"), std::string::npos) << out;
    EXPECT_TRUE(Read(output) == recorded) << "the output is no longer the earlier recording";
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    }
  }
}

// An input that bears the name the output's temporary file once had
// ("<output>.part") is read and left as it was; the run leaves no temporary.
TEST_F(AncRecord, AnInputNamedAfterTheOutputsTemporaryIsKept) {
  HwBufferBuilder b;
  b.Anc(10, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  const std::string bytes = Frames({b, b});
  const std::string input = Write("rec.riff.part", bytes);
  std::string out;
  ASSERT_EQ(Record("'" + input + "' '" + dir_ + "/rec.riff'", &out), 0) << out;
  EXPECT_EQ(Read(input), bytes);
  EXPECT_EQ(Count(Read(dir_ + "/rec.riff"), "fnum"), 4u);
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "rec.riff.part" || name.find(".part") == std::string::npos) << name;
  }
}

// An input that cannot be read is refused with the cause; the output stays.
TEST_F(AncRecord, AnInputThatCannotBeReadIsRefusedWithItsCause) {
  const std::string output = Write("out.riff", "earlier recording");
  ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0755), 0);
  struct Case {
    std::string input;
    std::string said;
  };
  const Case cases[] = {
      {dir_ + "/folder", "cannot read " + dir_ + "/folder: it is a folder; name the file of frames in it"},
      {dir_ + "/none.bin", "cannot read " + dir_ + "/none.bin: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    EXPECT_EQ(Record("'" + c.input + "' '" + output + "'", &out), 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(Read(output), "earlier recording");
  }
}

// An output that cannot be written is said with the code's text, the fix
// and what is wrong with its folder.
TEST_F(AncRecord, AnOutputThatCannotBeOpenedSaysWhy) {
  HwBufferBuilder b;
  b.Anc(10, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  const std::string input = Write("hw.bin", Frames({b}));
  Write("plain", "a file, not a folder");
  struct Case {
    std::string output;
    std::string said;
  };
  const Case cases[] = {
      {dir_ + "/none/a.riff", "the folder " + dir_ + "/none: it does not exist"},
      {dir_ + "/plain/a.riff", "the folder " + dir_ + "/plain: it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string out;
    EXPECT_EQ(Record("'" + input + "' '" + c.output + "'", &out), 1) << out;
    EXPECT_NE(out.find("cannot open " + c.output + ": 0x800703F3 (The file could not be opened.): check that the "
                       "file's folder exists and that you may write in it; " + c.said),
              std::string::npos)
        << out;
  }
}

// A bad code says which values are valid; --help lists every code.
TEST_F(AncRecord, TheFormatCodesAreExplained) {
  const std::string files = "'" + Write("hw.bin", "") + "' '" + dir_ + "/a.riff'";
  struct Case {
    std::string args;
    const char* said;
  };
  const Case cases[] = {
      {"--rate 9", "bad value for --rate '9': a rate code 1 to 8 (the codes: --help)"},
      {"--scan 3", "bad value for --scan '3': 1 (progressive) or 2 (interlaced)"},
      {"--lines x", "bad value for --lines 'x': a line code 1, 2, 4 or 6"},
      {"--rate 3 --lines 1 --scan 1", "--rate 3 --lines 1 --scan 1 is no format the ancillary formatter records"},
      {"--lines 3", "--rate 5 --lines 3 --scan 2 is no format"},
      {"--rate 0", "bad value for --rate '0': a rate code 1 to 8"},
      {"--buffer-bytes 0", "bad value for --buffer-bytes '0': 65536 to 524288 (1 to 8 records of 65536 bytes)"},
      {"--buffer-bytes 1048576", "bad value for --buffer-bytes '1048576': 65536 to 524288"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Record(c.args + " " + files, &out), 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
  std::string help;
  EXPECT_EQ(Record("--help", &help), 0);
  for (const char* code : {"5 29.97", "8 23.98", "1 525, 2 625, 4 1080, 6 720", "1 progressive, 2 interlaced",
                           "Exit codes: 0 done"}) {
    EXPECT_NE(help.find(code), std::string::npos) << code << "\n" << help;
  }
}

// An output that is a folder or an empty name is refused before anything is
// recorded (the rename at the end would fail after the whole run).
TEST_F(AncRecord, AnOutputThatIsAFolderOrNoNameIsRefused) {
  HwBufferBuilder b;
  b.Anc(10, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  const std::string input = Write("hw.bin", Frames({b}));
  ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0755), 0);
  struct Case {
    std::string args;
    std::string said;
  };
  const Case cases[] = {
      {"'" + input + "' '" + dir_ + "/folder'",
       "the output " + dir_ + "/folder is a folder; name a file (e.g. " + dir_ + "/folder/anc.riff)"},
      {"'" + input + "' ''", "the input and the output are file names, not empty"},
      {"'' '" + dir_ + "/a.riff'", "the input and the output are file names, not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Record(c.args, &out), 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("frames,"), std::string::npos) << out;
  }
}

// Ctrl-C, SIGTERM or a closed terminal while the input still comes (a pipe
// that waits) ends the run: nothing recorded, the output as it was, nothing
// of the run's own left, and the exit code says which signal.
TEST_F(AncRecord, ASignalEndsTheRunAndKeepsTheOutput) {
  HwBufferBuilder b;
  b.Anc(10, Smpte291(0x41, 0x05, {1})).EndField().EndField();
  const std::string frames = Write("hw.bin", Frames({b, b, b}));
  const std::string output = Write("out.riff", "earlier recording");
  const std::string fifo = dir_ + "/frames.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::set<std::string> before = Entries();
  const std::pair<const char*, int> signals[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (const auto& [name, code] : signals) {
    SCOPED_TRACE(name);
    // The writer's open returns once the program opened the pipe, its handlers
    // in place; the pipe ends after the signal, so a program that took no
    // notice of it (a shell's background job ignores SIGINT) ends all the same.
    const std::string command = "'" + std::string(VLX_ANC_RECORD) + "' '" + fifo + "' '" + output +
                                "' 2>&1 & pid=$!; exec 7>'" + fifo + "'; cat '" + frames + "' >&7; kill -" + name +
                                " $pid; exec 7>&-; wait $pid; echo exit=$?";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    EXPECT_NE(out.find("vlx-anc-record: ended by SIG" + std::string(name) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nothing recorded; " + output + " is left as it was"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=" + std::to_string(code)), std::string::npos) << out;
    EXPECT_EQ(Read(output), "earlier recording");
    EXPECT_EQ(Entries(), before);
  }
}

// A cut input keeps the frames before the cut, wherever the cut falls.
TEST_F(AncRecord, CutInputIsAnErrorAndKeepsTheFramesBefore) {
  std::vector<HwBufferBuilder> frames(3);
  for (uint8_t k = 0; k < 3; ++k) frames[k].Anc(10, Smpte291(0x41, 0x05, {k})).EndField().EndField();
  const std::string whole = Frames(frames);
  const size_t lastFrame = whole.size() - (4 + frames[2].Bytes());
  struct Case {
    const char* what;
    size_t keep;
    const char* message;
  };
  const Case cases[] = {
      {"count cut after 2 bytes", lastFrame + 2, "byte count of frame 2 is cut short"},
      {"count cut after 1 byte", lastFrame + 1, "byte count of frame 2 is cut short"},
      {"body cut", whole.size() - 3, "frame 2 is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = Write("hw.bin", whole.substr(0, c.keep));
    std::string out;
    EXPECT_EQ(Record("'" + input + "' '" + dir_ + "/anc.riff'", &out), 2) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(Count(Read(dir_ + "/anc.riff"), "fnum"), 4u);  // two frames of two fields
  }
  std::string out;
  EXPECT_EQ(Record("'" + Write("hw.bin", whole) + "' '" + dir_ + "/anc.riff'", &out), 0) << out;
  EXPECT_EQ(Count(Read(dir_ + "/anc.riff"), "fnum"), 6u);
}

TEST_F(AncRecord, DataThatDoesNotFitItsRecordIsCountedAndFailsTheRun) {
  std::vector<HwBufferBuilder> frames(20);
  for (unsigned k = 0; k < 20; ++k) {
    for (unsigned field = 0; field < 2; ++field) {
      for (unsigned line = 10; line < 21; ++line) frames[k].Vbi(line + 263 * field, static_cast<uint16_t>(k));
      frames[k].EndField();
    }
  }
  std::string out;
  EXPECT_EQ(Record("'" + Write("hw.bin", Frames(frames)) + "' '" + dir_ + "/anc.riff'", &out), 1) << out;
  EXPECT_NE(out.find("20 frames, 0 refused"), std::string::npos) << out;
  EXPECT_NE(out.find("not recorded (records full): 0 packets, 173 VBI lines"), std::string::npos) << out;
  // What did fit is in the file.
  EXPECT_EQ(Count(Read(dir_ + "/anc.riff"), "vbi "), 440u - 173u);
}

}  // namespace
