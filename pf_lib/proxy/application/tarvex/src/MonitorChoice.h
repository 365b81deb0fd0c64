// The operator's audio-monitor choice, read from the registry on a thread of
// its own. A registry read may wait for another process's write and a write
// waits for the disk; on a busy machine either can take most of a second,
// longer than the report ring holds reports, so the dispatch never does them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "win/types.h"

namespace tarvex {

// The values found under the monitor key; a missing or mistyped one is empty.
struct MonitorChoice {
  std::optional<DWORD> channel;
  std::optional<DWORD> stream;
  std::optional<DWORD> skipFrames;  // the frames of audio to skip, as it stood before the reset
};

class MonitorChoiceReader {
 public:
  explicit MonitorChoiceReader(int channel);
  ~MonitorChoiceReader();
  MonitorChoiceReader(const MonitorChoiceReader&) = delete;
  MonitorChoiceReader& operator=(const MonitorChoiceReader&) = delete;

  // Asks for one more read; returns at once (asks made while one is due count once).
  void Request();
  // The newest read not yet taken; returns at once.
  std::optional<MonitorChoice> Take();

 private:
  void Run();
  // Reads the choice and resets a skip count that is not zero, so that it
  // is applied once.
  MonitorChoice Read();

  const int m_channel;
  std::mutex m_lock;  // held only to pass requests and results, never across the registry
  std::condition_variable m_wake;
  bool m_requested = false;
  bool m_quit = false;
  std::optional<MonitorChoice> m_result;
  std::thread m_thread;
};

}  // namespace tarvex
