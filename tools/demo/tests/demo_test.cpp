// Runs the demo program as demo.sh does (filters registered with vlx-regsvr in
// the test's machine folder) and has ffprobe judge the two streams it leaves.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "vlxtest/machine.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

std::string Probe(const std::string& file) {
  return Shell("ffprobe -v error -count_frames -show_entries "
             "stream=codec_name,profile,width,height,sample_rate,channels,nb_read_frames -of compact=p=0 '" +
             file + "' 2>&1");
}

}  // namespace

TEST(Demo, LiveStreamsAreReadByFfprobe) {
  // Before anything is registered the demo says so, where, and how to register.
  const std::string unregistered = Shell(std::string(VLX_DEMO_PROGRAM) + " '" + vlxtest::MachineDir() +
                                         "/none' 1 2>&1; echo exit=$?");
  EXPECT_NE(unregistered.find("0x80040154 (Class not registered)"), std::string::npos) << unregistered;
  EXPECT_NE(unregistered.find("the filters are not registered in the machine folder " + vlxtest::MachineDir()),
            std::string::npos)
      << unregistered;
  EXPECT_NE(unregistered.find("vlx-regsvr /s \"$lib\"; done < " + std::string(VLX_DEMO_FILTER_LIST)), std::string::npos)
      << unregistered;
  EXPECT_NE(unregistered.find("exit=1"), std::string::npos) << unregistered;

  std::ifstream list(VLX_DEMO_FILTER_LIST);
  ASSERT_TRUE(list) << VLX_DEMO_FILTER_LIST;
  std::string lib;
  int registered = 0;
  while (std::getline(list, lib)) {
    if (lib.empty()) continue;
    // Through the registration tool, whose exit code also carries what the
    // sanitizers find in it.
    const std::string said = Shell(std::string(VLX_REGSVR_PROGRAM) + " /s '" + lib + "' 2>&1; echo exit=$?");
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said;
    EXPECT_EQ(said.find("exit=0"), 0u) << said;
    ++registered;
  }
  // The channel host's four filters, the RTP sink and the sound renderer; the proxy
  // file graph's sources, muxer, storyboard generator, file writer and timecode source;
  // the ancillary format creator.
  ASSERT_EQ(registered, 12);

  // A folder that is not there yet is made; one that cannot be is named with the reason.
  const std::string out = vlxtest::MachineDir() + "/new/demo";
  std::ofstream(vlxtest::MachineDir() + "/a-file") << "not a folder";
  const std::string refused = Shell(std::string(VLX_DEMO_PROGRAM) + " '" + vlxtest::MachineDir() +
                                    "/a-file/demo' 1 2>&1; echo exit=$?");
  EXPECT_NE(refused.find("vlx-demo: cannot write " + vlxtest::MachineDir() + "/a-file/demo: Not a directory\nexit=1"),
            std::string::npos)
      << refused;
  const std::string log = Shell(std::string(VLX_DEMO_PROGRAM) + " '" + out + "' 3 2>&1; echo exit=$?");
  ASSERT_NE(log.find("exit=0"), std::string::npos) << log;

  // 3 s at 29.97 fps: 89 pictures, every one decodable.
  const std::string video = Probe(out + "/live_c1s0.m4v");
  EXPECT_NE(video.find("codec_name=mpeg4"), std::string::npos) << video;
  EXPECT_NE(video.find("nb_read_frames=89"), std::string::npos) << video;
  const std::string audio = Probe(out + "/live_c1s0.aac");
  EXPECT_NE(audio.find("codec_name=aac|profile=LC|sample_rate=48000|channels=2"), std::string::npos) << audio;
  EXPECT_EQ(Shell("ffmpeg -v error -xerror -i '" + out + "/live_c1s0.m4v' -f null - 2>&1"), "");
}

namespace {

// Whether a file is whole ADTS frames, the last one ending with the file.
bool WholeAdtsFrames(const std::string& file, std::string* why) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  size_t at = 0, frames = 0;
  while (at + 7 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) break;
    const size_t length = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
    if (length < 7) break;
    at += length;
    ++frames;
  }
  *why = std::to_string(frames) + " frames, ending at " + std::to_string(at) + " of " + std::to_string(bytes.size()) +
         " bytes";
  return frames > 0 && at == bytes.size();
}

}  // namespace

// Ended by a signal while it writes the audio stream (its first bytes are there, the
// video of 30 s done), the demo ends it as at its own end: on a whole frame.
TEST(Demo, ASignalLeavesWholeFrames) {
  std::ifstream list(VLX_DEMO_FILTER_LIST);
  for (std::string lib; std::getline(list, lib);) {
    if (lib.empty()) continue;
    const std::string said = Shell(std::string(VLX_REGSVR_PROGRAM) + " /s '" + lib + "' 2>&1; echo exit=$?");
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said;
  }
  const std::string out = vlxtest::MachineDir() + "/stopped";
  const std::string aac = out + "/live_c1s0.aac";
  const std::string log = Shell(std::string(VLX_DEMO_PROGRAM) + " '" + out + "' 30 > '" + out + ".log' 2>&1 & pid=$!; " +
                                "for i in $(seq 6000); do [ -s '" + aac + "' ] && break; sleep 0.02; done; " +
                                "kill -TERM $pid; wait $pid; echo exit=$?; cat '" + out + ".log'");
  EXPECT_NE(log.find("exit=143"), std::string::npos) << log;
  EXPECT_NE(log.find("vlx-demo: ended by SIGTERM"), std::string::npos) << log;
  std::string why;
  EXPECT_TRUE(WholeAdtsFrames(aac, &why)) << why << "\n" << log;
  EXPECT_EQ(Shell("ffmpeg -v error -xerror -i '" + out + "/live_c1s0.m4v' -f null - 2>&1"), "");
}
