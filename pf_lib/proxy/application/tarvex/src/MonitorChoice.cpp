// The operator's audio-monitor choice, read on a thread of its own for the dispatch.
#include "MonitorChoice.h"

#include "entrypoint/EntryPoint.h"
#include "win/registry.h"

namespace tarvex {

namespace {
const wchar_t kMonitorKey[] = L"Software\\Marquent Group\\AudioMonitor";
}

MonitorChoiceReader::MonitorChoiceReader(int channel) : m_channel(channel), m_thread([this] { Run(); }) {}

MonitorChoiceReader::~MonitorChoiceReader() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_quit = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void MonitorChoiceReader::Request() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requested = true;
  }
  m_wake.notify_one();
}

std::optional<MonitorChoice> MonitorChoiceReader::Take() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::optional<MonitorChoice> result;
  result.swap(m_result);
  return result;
}

void MonitorChoiceReader::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [this] { return m_requested || m_quit; });
    if (m_quit) return;
    m_requested = false;
    lock.unlock();
    MonitorChoice choice = Read();
    lock.lock();
    m_result = choice;
  }
}

MonitorChoice MonitorChoiceReader::Read() {
  VLX_BEGIN_METHOD(entry, L"MonitorChoiceReader::Read");
  MonitorChoice choice;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return choice;
  auto read = [&](const wchar_t* name) -> std::optional<DWORD> {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
      return std::nullopt;
    }
    return value;
  };
  choice.channel = read(L"Channel");
  choice.stream = read(L"Stream");
  choice.skipFrames = read(L"SkipAudioFrames");
  // Zero stays zero: it is not written again, and the disk is left alone.
  if (choice.skipFrames.value_or(0) != 0) {
    const DWORD zero = 0;
    if (RegSetValueExW(key, L"SkipAudioFrames", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero) !=
        ERROR_SUCCESS) {
      entry.Trace(L"C%d: The audio monitor's SkipAudioFrames could not be reset to 0", m_channel);
    }
  }
  RegCloseKey(key);
  return choice;
  VLX_END_METHOD(entry);
  return MonitorChoice{};
}

}  // namespace tarvex
