// Test side of the emulator: starts vlx-serrat as its own process and talks
// to it as a client would, through the pipes and the status memory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dravosk/StatusLayout.h"
#include "vlxtest/machine.h"
#include "win/filemapping.h"
#include "win/namedpipe.h"

extern char** environ;

namespace emutest {

// Waits up to 10 s for a condition (a bound, not a timing assertion).
inline bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline std::string ChannelPipe(int channel) { return "\\\\.\\pipe\\rtp/TmsFore0" + std::to_string(channel); }

// vlx-serrat in a process of its own; stopped by SIGTERM.
class EmulatorProcess {
 public:
  EmulatorProcess() {
    std::string log = vlxtest::MachineDir() + "/serrat.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(VLX_SERRAT_TOOL), nullptr};
    if (posix_spawn(&pid_, VLX_SERRAT_TOOL, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~EmulatorProcess() { Stop(); }
  // Exit code after SIGTERM (0 for a clean stop).
  int Stop() { return End(SIGTERM); }
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Ends it as a crash would; the exit code (128 + SIGKILL).
  int Kill() { return End(SIGKILL); }
  // All four channel pipes exist.
  static bool Ready() {
    for (int i = 0; i < dravosk::kChannelCount; ++i) {
      if (!WaitNamedPipeA(ChannelPipe(i).c_str(), 0)) return false;
    }
    return true;
  }

 private:
  int End(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
};

// The status memory, opened as another process opens it.
class StatusView {
 public:
  bool Open() {
    mapping_ = OpenFileMappingW(FILE_MAP_READ, FALSE, dravosk::kStatusMemoryName);
    mutex_ = OpenMutexW(SYNCHRONIZE, FALSE, dravosk::kStatusMutexName);
    if (mapping_) view_ = static_cast<const uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    return view_ && mutex_;
  }
  ~StatusView() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    if (mutex_) CloseHandle(mutex_);
  }
  // The whole content, copied under the mutex.
  std::vector<uint8_t> Snapshot() const {
    std::vector<uint8_t> copy(dravosk::kStatusMemorySize);
    if (WaitForSingleObject(mutex_, 3000) == WAIT_OBJECT_0) {
      std::memcpy(copy.data(), view_, copy.size());
      ReleaseMutex(mutex_);
    }
    return copy;
  }
  dravosk::ChannelStatusBlock Block(int channel) const {
    dravosk::ChannelStatusBlock b;
    std::memcpy(&b, Snapshot().data() + dravosk::ChannelBlockOffset(channel), sizeof b);
    return b;
  }
  uint32_t HouseClock() const {
    uint32_t w;
    std::memcpy(&w, Snapshot().data() + dravosk::kHouseClockOffset, 4);
    return w;
  }
  HANDLE Mutex() const { return mutex_; }

 private:
  HANDLE mapping_ = nullptr;
  HANDLE mutex_ = nullptr;
  const uint8_t* view_ = nullptr;
};

// RIFF bytes built by hand, little-endian, independent of the emulator's code.
inline std::string Word(uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
inline std::string Chunk(const std::string& id, const std::string& data) { return id + Word(static_cast<uint32_t>(data.size())) + data; }
inline std::string Form(const std::string& type, const std::string& body) {
  return "RIFF" + Word(static_cast<uint32_t>(body.size() + 4)) + type + body;
}
inline std::string Bytes(const dravosk::ContextRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }
inline dravosk::ContextRecord Record(int index, uint32_t flags) {
  dravosk::ContextRecord r{};
  r.index = index;
  r.flags = flags;
  r.sourceChannel = r.sourceContext = -1;
  return r;
}

// A client of one channel pipe.
class ChannelClient {
 public:
  explicit ChannelClient(int channel)
      : pipe_(CreateFileA(ChannelPipe(channel).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr)) {}
  ~ChannelClient() { Close(); }
  bool Valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (Valid()) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  // Sends one message and returns the reply ("" when none came).
  std::string Send(const std::string& message) {
    DWORD n = 0;
    if (!WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), &n, nullptr)) return {};
    std::string reply(4096, '\0');
    if (!ReadFile(pipe_, reply.data(), static_cast<DWORD>(reply.size()), &n, nullptr)) return {};
    reply.resize(n);
    return reply;
  }

 private:
  HANDLE pipe_;
};

// The acknowledgement's second word, or -1 when the reply is not an acknowledgement.
inline int AckWord(const std::string& reply) {
  if (reply.size() != 1024) return -1;
  const std::string head = "RIFF" + Word(20) + "repl" + "ack " + Word(8) + Word(0);
  if (reply.compare(0, head.size(), head) != 0) return -1;
  if (reply.find_first_not_of('\0', 28) != std::string::npos) return -1;
  uint32_t w;
  std::memcpy(&w, reply.data() + 24, 4);
  return static_cast<int>(w);
}

}  // namespace emutest
