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

void RegisterFilters() {
  std::ifstream list(VLX_DEMO_FILTER_LIST);
  for (std::string lib; std::getline(list, lib);) {
    if (lib.empty()) continue;
    const std::string said = Shell(std::string(VLX_REGSVR_PROGRAM) + " /s '" + lib + "' 2>&1; echo exit=$?");
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said;
  }
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The names in a folder, sorted, one a line.
std::string Names(const std::string& folder) { return Shell("ls -A '" + folder + "'"); }

}  // namespace

// Seconds outside 1 to 3600, or not a whole number, are refused before
// anything runs; the earlier streams stay.
TEST(Demo, SecondsOutOfTheirRangeAreRefused) {
  const std::string out = vlxtest::MachineDir() + "/range";
  std::filesystem::create_directories(out);
  std::ofstream(out + "/live_c1s0.m4v") << "earlier video";
  std::ofstream(out + "/live_c1s0.aac") << "earlier audio";
  for (const char* seconds : {"0", "-3", "abc", "99999999", "3601", "1.5", ""}) {
    SCOPED_TRACE(seconds);
    const std::string said =
        Shell(std::string(VLX_DEMO_PROGRAM) + " '" + out + "' '" + seconds + "' 2>&1; echo exit=$?");
    EXPECT_NE(said.find("vlx-demo: the seconds must be a whole number from 1 to 3600, not '" +
                        std::string(seconds) + "'"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("exit=2"), std::string::npos) << said;
  }
  EXPECT_EQ(ReadAll(out + "/live_c1s0.m4v"), "earlier video");
  EXPECT_EQ(ReadAll(out + "/live_c1s0.aac"), "earlier audio");
}

// The two streams are one pair: a run ended while it writes the video or the
// audio stream leaves the earlier pair as it was and nothing of its own; a run
// that completes replaces both.
TEST(Demo, AnEndedRunKeepsTheEarlierPair) {
  RegisterFilters();
  const std::string out = vlxtest::MachineDir() + "/stopped";
  std::filesystem::create_directories(out);
  std::ofstream(out + "/live_c1s0.m4v") << "earlier video";
  std::ofstream(out + "/live_c1s0.aac") << "earlier audio";
  const std::string earlier = Names(out);
  struct Case {
    const char* signal;
    int number;
    int written;  // files with bytes when the signal goes: the earlier pair and the run's streams so far
  };
  const Case cases[] = {{"INT", 2, 3}, {"TERM", 15, 4}, {"HUP", 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    // The signal goes once the video stream (3), or the audio stream too (4), has its first bytes.
    const std::string log = Shell(
        std::string(VLX_DEMO_PROGRAM) + " '" + out + "' 60 > '" + out + ".log' 2>&1 & pid=$!; cd '" + out + "'; " +
        "for i in $(seq 6000); do kill -0 $pid || break; [ $(find . -type f -size +0 | wc -l) -ge " +
        std::to_string(c.written) + " ] && break; sleep 0.02; done; " +
        "echo written=$(find . -type f -size +0 | wc -l); kill -" + c.signal + " $pid; wait $pid; echo exit=$?; " +
        "cat '" + out + ".log'");
    EXPECT_GE(std::stoi(log.substr(log.find("written=") + 8)), c.written) << log;
    EXPECT_NE(log.find("exit=" + std::to_string(128 + c.number)), std::string::npos) << log;
    EXPECT_NE(log.find("vlx-demo: ended by SIG" + std::string(c.signal) + " before both streams were complete; the "
                       "earlier streams in " + out + " are kept as they were"),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadAll(out + "/live_c1s0.m4v"), "earlier video");
    EXPECT_EQ(ReadAll(out + "/live_c1s0.aac"), "earlier audio");
    EXPECT_EQ(Names(out), earlier);
  }
  const std::string log = Shell(std::string(VLX_DEMO_PROGRAM) + " '" + out + "' 1 2>&1; echo exit=$?");
  ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
  EXPECT_EQ(Names(out), earlier);
  EXPECT_NE(Probe(out + "/live_c1s0.m4v").find("nb_read_frames=29"), std::string::npos);
  EXPECT_NE(Probe(out + "/live_c1s0.aac").find("codec_name=aac"), std::string::npos);
  // The sizes said are the files'.
  EXPECT_NE(log.find(std::to_string(std::filesystem::file_size(out + "/live_c1s0.m4v")) + " bytes -> " + out +
                     "/live_c1s0.m4v"),
            std::string::npos)
      << log;
}
