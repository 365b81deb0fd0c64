// A channel on this machine for tests: the filters registered, the IPM
// library registered by name, the media-engine stand-in started as its own
// process, and the channel's DMA buffer.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "borlix/Borlix.h"
#include "quasset/QuassetCapture.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace tarvextest {

inline void RegisterChannelLibraries() {
  for (const char* lib : {VLX_COMLIB_VELQUIN, VLX_COMLIB_VEXMORA, VLX_COMLIB_OSPRANE, VLX_COMLIB_BRIVANT,
                          VLX_COMLIB_RTPSINK, VLX_COMLIB_SOUNDRENDER}) {
    ASSERT_EQ(vlxtest::RegisterComLibrary(lib), S_OK) << lib;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring path = vlx::text::FromUtf8(VLX_VASTREL_LIBRARY);
  RegSetValueExW(key, L"Vastrel.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

inline void SetDword(const wchar_t* subKey, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

inline void SetText(const wchar_t* subKey, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The engine process of one channel.
class EngineProcess {
 public:
  // Starts vlx-engine with the arguments and waits until it serves the link.
  bool Start(int channel, const std::vector<std::string>& args) {
    std::vector<std::string> all = {VLX_ENGINE_PROGRAM, "--channel", std::to_string(channel)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, VLX_ENGINE_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) return false;
    const std::string socket = vlxtest::MachineDir() + "/run/ipm-PRMSOURCE-" + std::to_string(channel - 1);
    for (int i = 0; i < 500; ++i) {
      struct stat st {};
      if (stat(socket.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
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
  ~EngineProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

 private:
  pid_t m_pid = 0;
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

}  // namespace tarvextest
