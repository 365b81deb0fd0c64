// A channel on this machine for tests: the filters registered, the IPM
// library registered by name, the media-engine stand-in started as its own
// process, and the channel's DMA buffer.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "borlix/Borlix.h"
#include "vlx/AacTiming.h"
#include "vlx/ProxyRing.h"
#include "quasset/QuassetCapture.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "vlxtest/registry.h"
#include "win/filemapping.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace tarvextest {

inline void RegisterChannelLibraries() {
  for (const char* lib : {VLX_COMLIB_VELQUIN, VLX_COMLIB_VEXMORA, VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT,
                          VLX_COMLIB_RTPSINK, VLX_COMLIB_SOUNDRENDER}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  ASSERT_EQ(vlxtest::SetRegText(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", L"Vastrel.dll",
                                vlx::text::FromUtf8(VLX_VASTREL_LIBRARY)),
            ERROR_SUCCESS);
}

inline void SetDword(const wchar_t* subKey, const wchar_t* name, DWORD value) {
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, subKey, name, value), ERROR_SUCCESS);
}

inline void SetText(const wchar_t* subKey, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(vlxtest::SetRegText(HKEY_LOCAL_MACHINE, subKey, name, value), ERROR_SUCCESS);
}

// A program run as a child process of the test, killed at the end if still running.
class ChildProcess {
 public:
  // Starts argv[0] with argv; with captureStdout its standard output comes to ReadLine.
  bool Spawn(const std::vector<std::string>& args, bool captureStdout = false, bool withStderr = false) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureStdout) {
      if (pipe(fds) != 0) return false;
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
      posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (captureStdout) {
      close(fds[1]);
      m_out = fds[0];
    }
    return rc == 0;
  }
  // The next line of its standard output (without the newline); empty at its
  // end or when none comes within timeoutMs.
  std::string ReadLine(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t nl = m_pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_pending.substr(0, nl);
        m_pending.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{m_out, POLLIN, 0};
      if (m_out < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
      char buf[512];
      const ssize_t n = read(m_out, buf, sizeof buf);
      if (n <= 0) return {};
      m_pending.append(buf, static_cast<size_t>(n));
    }
  }
  pid_t Pid() const { return m_pid; }
  bool Signal(int sig) const { return m_pid > 0 && kill(m_pid, sig) == 0; }
  // The exit code (128 + signal), waiting at most timeoutMs; -1 on time-out.
  int Wait(int timeoutMs = 10000) {
    if (m_pid <= 0) return -1;
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  ~ChildProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }

 private:
  pid_t m_pid = 0;
  int m_out = -1;
  std::string m_pending;
};

// The engine process of one channel.
class EngineProcess {
 public:
  // Starts vlx-engine with the arguments and waits until it serves the link.
  bool Start(int channel, const std::vector<std::string>& args) {
    std::vector<std::string> all = {VLX_ENGINE_PROGRAM, "--channel", std::to_string(channel)};
    all.insert(all.end(), args.begin(), args.end());
    if (!m_process.Spawn(all)) return false;
    const std::string socket = vlxtest::MachineDir() + "/run/ipm-PRMSOURCE-" + std::to_string(channel - 1);
    for (int i = 0; i < 500; ++i) {
      struct stat st {};
      if (stat(socket.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The exit code (128 + signal), waiting at most timeoutMs; -1 on time-out.
  int Wait(int timeoutMs = 10000) { return m_process.Wait(timeoutMs); }
  bool Signal(int sig) const { return m_process.Signal(sig); }

 private:
  ChildProcess m_process;
};

class DmaBuffer {
 public:
  DmaBuffer() { m_size = m_alloc.AllocFastReadOnlySysMemory(2451648, &m_address, &m_device, &m_handle); }
  ~DmaBuffer() { m_alloc.FreeDmaBuf(m_address, m_handle); }
  bool Ok() const { return m_size == 2451648; }
  uint32_t Device() const { return m_device; }
  BYTE* Data() const { return static_cast<BYTE*>(m_alloc.BufferPointer(m_handle)); }

 private:
  CSysDmaBufAlloc m_alloc;
  long m_size = 0;
  uint32_t m_address = 0, m_device = 0, m_handle = 0;
};

// Polls until done() or the time is up.
template <typename F>
bool WaitUntil(F done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Whether any captured line contains text.
inline bool Logged(const std::vector<QuassetLine>& lines, const std::wstring& text) {
  for (const auto& l : lines) {
    if (l.text.find(text) != std::wstring::npos) return true;
  }
  return false;
}

inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Frame numbers of the complete records from the start of the proxy frame ring
// of channel/stream, in order.
inline std::vector<uint32_t> RingFrameNumbers(int channel, int stream) {
  namespace proxyring = vlx::proxyring;
  std::vector<uint32_t> numbers;
  HANDLE map = OpenFileMappingW(FILE_MAP_READ, FALSE, proxyring::SectionName(channel, stream).c_str());
  if (map == nullptr) return numbers;
  const auto* view = static_cast<const uint8_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, proxyring::kSectionSize));
  if (view != nullptr) {
    uint64_t pos = proxyring::kRingStart;
    while (pos + proxyring::kRecordHeaderSize <= proxyring::kRingEnd && proxyring::IsReadyAt(view + pos)) {
      const ProxyFrameRecord r = proxyring::LoadRecordHeader(view + pos);
      numbers.push_back(r.frameNumber);
      pos += proxyring::FullRecordSize(r.videoLength, r.jpegLength);
    }
    UnmapViewOfFile(view);
  }
  CloseHandle(map);
  return numbers;
}

// "rc=0\n" when ffmpeg decodes the file strictly without a complaint; else its
// complaints. (An elementary video stream has no timestamps: the order of the
// ones ffmpeg guesses is no fault of the stream.)
inline std::string DecodeComplaints(const std::string& path) {
  return RunCommand("(ffmpeg -v error -xerror -i '" + path +
                    "' -f null - 2>&1; echo rc=$?) | grep -v 'non monotonically increasing dts'");
}

// Frames a standard reader counts in the file's first stream (AAC: 1024 samples each).
inline int FramesRead(const std::string& path) {
  return std::atoi(RunCommand("ffprobe -v error -count_frames -select_streams 0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" + path + "'").c_str());
}

// The sink's AAC stream holds the encoder's lead (vlx/AacTiming.h), then the
// sound of every frame to the last one's end, padded to a whole access unit.
inline void ExpectAudioEndsWithVideo(double aacSeconds, double videoSeconds, double fps) {
  const double frame = 1.0 / fps;
  const double heard = aacSeconds - vlx::aac::kFirstInputSampleDelay / 48000.0;
  EXPECT_GT(heard, videoSeconds - frame) << "the last frames' sound is missing";
  EXPECT_LT(heard, videoSeconds + 1024.0 / 48000.0 + frame);
}

}  // namespace tarvextest
