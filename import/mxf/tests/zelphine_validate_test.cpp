// The correction tool run as a user would, its output checked by xmllint:
// well-formed, valid against the clip schema (every mark and length a
// non-negative 32-bit integer), and the values read back as expected.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "vlxtest/machine.h"

namespace {

struct ShellRun {
  int exitCode;
  std::string out;
};

ShellRun Shell(const std::string& command) {
  ShellRun r{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return r;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Write(const std::string& name, const std::string& text) {
  const std::string path = vlxtest::MachineDir() + "/" + name;
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

const char kClip[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<Clip xmlns='urn:test:omneon-clip' Name='Caf\xC3\xA9 &amp; co'>\n"
    "  <Movie MarkIn='0' MarkOut='5000' MaxMarkOut='9000'>\n"
    "    <Track TrackLength='3000'><Segment Duration='2500'><MediaSegment MediaOut='2400'/></Segment></Track>\n"
    "    <Track TrackLength='800'><Segment Duration='700'><MediaSegment MediaOut='600'/></Segment></Track>\n"
    "    <Track><Segment Duration='100'/></Track>\n"
    "  </Movie>\n"
    "</Clip>\n";

struct ValidateCase {
  const char* offset;
  std::vector<std::pair<const char*, const char*>> values;  // XPath -> string value
};

// Namespaced names are matched by local name: xmllint --xpath binds no prefixes.
#define MOVIE "/*[local-name()=\"Clip\"]/*[local-name()=\"Movie\"]"
#define TRACK(n) MOVIE "/*[local-name()=\"Track\"][" #n "]"
#define SEGMENT(n) TRACK(n) "/*[local-name()=\"Segment\"]"

const ValidateCase kCases[] = {
    {"0", {{MOVIE "/@MarkOut", "5000"}, {SEGMENT(1) "/@Duration", "2500"}}},
    {"1000",
     {{MOVIE "/@MarkOut", "4000"},
      {MOVIE "/@MaxMarkOut", "4000"},
      {TRACK(1) "/@TrackLength", "2000"},
      {SEGMENT(1) "/@Duration", "1500"},
      {SEGMENT(1) "/*[local-name()=\"MediaSegment\"]/@MediaOut", "1400"},
      {TRACK(2) "/@TrackLength", "0"},
      {SEGMENT(2) "/*[local-name()=\"MediaSegment\"]/@MediaOut", "0"},
      {"count(" TRACK(3) "/@TrackLength)", "0"},
      {SEGMENT(3) "/@Duration", "0"},
      {"/*[local-name()=\"Clip\"]/@Name", "Caf\xC3\xA9 & co"}}},
    {"0x100000000", {{MOVIE "/@MarkOut", "0"}, {SEGMENT(1) "/@Duration", "0"}}},
};

TEST(MxfCorrectTool, OutputIsValidAndReadsBackTheCorrectedValues) {
  const std::string clip = Write("clip.xml", kClip);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    const ShellRun corrected = Shell(Quote(VLX_MXF_CORRECT) + " " + Quote(clip) + " " + c.offset);
    ASSERT_EQ(corrected.exitCode, 0);
    const std::string out = Write("corrected.xml", corrected.out);

    const ShellRun valid = Shell("xmllint --noout --schema " + Quote(VLX_MXF_SCHEMA) + " " + Quote(out) + " 2>&1");
    EXPECT_EQ(valid.exitCode, 0) << valid.out;
    EXPECT_NE(valid.out.find("validates"), std::string::npos) << valid.out;

    for (const auto& [xpath, expected] : c.values) {
      const ShellRun value = Shell("xmllint --xpath " + Quote(std::string("string(") + xpath + ")") + " " + Quote(out));
      EXPECT_EQ(value.exitCode, 0) << xpath;
      std::string got = value.out;
      if (!got.empty() && got.back() == '\n') got.pop_back();  // xmllint ends the value with a line feed
      EXPECT_EQ(got, expected) << xpath;
    }
  }
}

// A value the offset would take below zero is corrected to 0: the output is
// the corrected document, and standard error says which values and why.
TEST(MxfCorrectTool, SaysWhatItCorrectedToZero) {
  const std::string clip = Write("clip.xml", kClip);
  const std::string err = vlxtest::MachineDir() + "/err.txt";
  const ShellRun r = Shell(Quote(VLX_MXF_CORRECT) + " " + Quote(clip) + " 2600 2>" + Quote(err));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("TrackLength=\"400\""), std::string::npos) << r.out;
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* value : {"@TrackLength 800 is less than the start offset 2600: corrected to 0",
                            "@Duration 2500 is less than the start offset 2600: corrected to 0",
                            "@MediaOut 2400 is less than the start offset 2600: corrected to 0"}) {
    EXPECT_NE(said.find(clip + ": " + value), std::string::npos) << value << "\n" << said;
  }
  EXPECT_EQ(said.find("MarkOut"), std::string::npos) << said;  // 5000 - 2600 needs no clamp
}

TEST(MxfCorrectTool, RefusesBadInputWithAClearErrorAndNoOutput) {
  const std::string clip = Write("clip.xml", kClip);
  const std::string bad = Write("bad.xml", "<Clip xmlns='urn:test:omneon-clip'><Movie MarkOut='soon'/></Clip>");
  struct Case {
    std::string arguments;
    int exitCode;
    std::string says = "vlx-mxf-correct";
  };
  const Case cases[] = {
      {Quote(bad) + " 10", 1, "the correction failed: 0x"},  // not a number in the document
      // What is wrong with a document the correction cannot use is said, not only logged.
      {Quote(Write("empty.xml", "")) + " 1000", 1, "empty.xml: the correction failed: 0x80004005 (Unspecified error); "
                                                   "the document is empty"},
      {Quote(Write("text.xml", "just some text\n")) + " 1000", 1,
       "text.xml: the correction failed: 0x80004005 (Unspecified error); the document is not well-formed XML (line 1"},
      {Quote(Write("other.xml", "<Clip xmlns='urn:test:omneon-clip'><Other MarkOut='5'/></Clip>")) + " 1000", 1,
       "other.xml: the document has no Movie element, which the correction needs; nothing corrected"},
      {Quote(vlxtest::MachineDir() + "/none.xml") + " 10", 1, "none.xml: no such file"},
      {Quote(clip) + " -5", 2},
      {Quote(clip) + " 12abc", 2},
      {Quote(clip), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ShellRun r = Shell(Quote(VLX_MXF_CORRECT) + " " + c.arguments + " 2>" + Quote(vlxtest::MachineDir() + "/err.txt"));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    std::ifstream err(vlxtest::MachineDir() + "/err.txt");
    const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("vlx-mxf-correct"), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

}  // namespace
