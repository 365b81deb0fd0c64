// What the multi-process tests of the file road share: starting outside
// programs with their output in a file, reading what the processes logged,
// and checking a recorded clip folder the way a user would (ffprobe and
// ffmpeg read the proxy file, the index file names every fragment, each scene
// change left one JPEG, one storyboard element and one callback).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "win/text.h"

extern char** environ;

namespace cliprun {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the processes of a test logged (the tail of each log, for a failure's message).
inline std::string MachineLogs(const fs::path& root) {
  std::string out;
  if (!fs::exists(root / "logs")) return out;
  for (const auto& entry : fs::directory_iterator(root / "logs")) {
    const std::string text = ReadFile(entry.path());
    out += entry.path().filename().string() + ":\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
  }
  return out;
}

// Starts a program with its standard output (and error, when asked) in a file; the pid or -1.
inline int SpawnProgram(const std::vector<std::string>& args, const fs::path& output, bool withErrors = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// The exit code, or 128 + signal.
inline int WaitProgram(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a shell command with its output (both streams) in `out`; the exit code.
inline int RunCommand(const std::string& command, const fs::path& out, std::string* text) {
  const int status = std::system((command + " > '" + out.string() + "' 2>&1").c_str());
  *text = ReadFile(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// ffprobe's compact view of the streams, with every frame read.
inline std::string ProbeStreams(const fs::path& file, const fs::path& out, int* rc) {
  std::string text;
  *rc = RunCommand("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames "
                   "-of compact '" + file.string() + "'",
                   out, &text);
  return text;
}

// The video frames ffprobe read, -1 when it names none.
inline int VideoFramesRead(const std::string& streams) {
  std::smatch m;
  if (!std::regex_search(streams, m, std::regex(R"(codec_name=mpeg4\|codec_type=video\|nb_read_frames=(\d+))"))) {
    return -1;
  }
  return std::stoi(m[1]);
}

// The most requests the framework held at once (its output's "held at most"), -1 without it.
inline int RequestsHeldAtMost(const std::string& frameworkLog) {
  std::smatch m;
  if (!std::regex_search(frameworkLog, m, std::regex(R"(held at most (\d+))"))) return -1;
  return std::stoi(m[1]);
}

// The framework holds a request only until it is completed: never more than a
// second of them (8 requests a frame: two fields of video, timecode and two
// audio tracks), however long the clip.
inline void ExpectRequestsHeldBriefly(const std::string& frameworkLog, int framesPerSecond) {
  const int held = RequestsHeldAtMost(frameworkLog);
  EXPECT_GE(held, 1) << frameworkLog;
  EXPECT_LT(held, 8 * framesPerSecond) << frameworkLog;
}

// The frame numbers of the framework's scene-change callbacks, with their timecode texts.
struct SceneCallback {
  int frame;
  std::string timecode;
};
inline std::vector<SceneCallback> SceneCallbacks(const std::string& frameworkLog) {
  std::vector<SceneCallback> scenes;
  const std::regex sceneLine(R"(callback scene (\d+) (\d\d:\d\d:\d\d[:;]\d\d))");
  for (std::sregex_iterator it(frameworkLog.begin(), frameworkLog.end(), sceneLine), end; it != end; ++it) {
    scenes.push_back({std::stoi((*it)[1]), (*it)[2].str()});
  }
  return scenes;
}

// Each scene change: one JPEG (whole, and decoding with djpeg when asked),
// one element of the storyboard <clip>.xml; no other JPEG in the folder.
inline void ExpectOneThumbnailPerScene(const fs::path& clipDir, const std::vector<SceneCallback>& scenes,
                                       bool decode) {
  const std::string storyboard = ReadFile(clipDir / (clipDir.filename().string() + ".xml"));
  for (const SceneCallback& scene : scenes) {
    const fs::path file = clipDir / ("scenechange_" + std::to_string(scene.frame) + ".jpg");
    const std::string jpeg = ReadFile(file);
    ASSERT_GT(jpeg.size(), 4u) << scene.frame;
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << scene.frame;
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << scene.frame;
    if (decode) {
      std::string out;
      EXPECT_EQ(RunCommand("djpeg '" + file.string() + "' > /dev/null", clipDir.parent_path() / "djpeg.out", &out), 0)
          << file << out;
    }
    std::u16string element = u"INDEX=\"" + std::u16string(vlx::text::ToUtf16(std::to_wstring(scene.frame))) + u"\"";
    EXPECT_NE(storyboard.find(std::string(reinterpret_cast<const char*>(element.data()), element.size() * 2)),
              std::string::npos)
        << scene.frame;
  }
  size_t jpegs = 0;
  for (const auto& entry : fs::directory_iterator(clipDir)) jpegs += entry.path().extension() == ".jpg";
  EXPECT_EQ(jpegs, scenes.size());
}

inline uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint64_t Le64(const std::string& b, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}
inline uint32_t Be32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
}

// The index file names every fragment of the proxy file, in order: its count
// is the number of moof boxes, and entry k gives fragment k's moof offset and
// the size of its moof and mdat.
inline void ExpectIndexMatchesFragments(const fs::path& proxy, const fs::path& index) {
  const std::string file = ReadFile(proxy);
  const std::string idx = ReadFile(index);
  ASSERT_GE(idx.size(), 8192u) << index;
  ASSERT_EQ(idx.size() % 4096, 0u);
  std::vector<std::pair<uint64_t, uint32_t>> fragments;  // moof offset, moof + mdat size
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint32_t size = Be32(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (size < 8) break;
    if (type == "moof") fragments.push_back({at, size + Be32(file, at + size)});
    at += size;
  }
  ASSERT_GE(fragments.size(), 1u);
  EXPECT_EQ(Le32(idx, 16), fragments.size());
  for (size_t k = 0; k < fragments.size(); ++k) {
    const size_t entry = 4096 * (1 + k / 256) + 16 * (k % 256);
    EXPECT_EQ(Le64(idx, entry), fragments[k].first) << "fragment " << k;
    EXPECT_EQ(Le32(idx, entry + 8), fragments[k].second) << "fragment " << k;
  }
}

}  // namespace cliprun
