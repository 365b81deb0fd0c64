// Frame statistics of the encoder for streaming diagnosis: a thread that,
// every five minutes, traces how many frames were sent in the period and in
// total. Started at most once per filter, and only when asked for.
#pragma once

#include <atomic>

#include "win/types.h"

namespace vexmora {

class CEncoderStatistics {
 public:
  static constexpr DWORD kPeriodMs = 300000;

  // Creates the stop semaphore (initial 0, maximum 0x7FFFFFFF, unnamed).
  CEncoderStatistics();
  // Releases the semaphore once, waits for the thread to end and closes the handles.
  ~CEncoderStatistics();
  CEncoderStatistics(const CEncoderStatistics&) = delete;
  CEncoderStatistics& operator=(const CEncoderStatistics&) = delete;

  bool HasSemaphore() const { return semaphore_ != nullptr; }

  // Starts the thread the first time it is called; later calls do nothing. A
  // failed start is traced and not retried.
  void StartOnce(int channel, int stream);
  bool StartAttempted() const { return startAttempted_.load(); }

  // One more frame sent (after every successful encode).
  void CountFrame() {
    periodFrames_.fetch_add(1, std::memory_order_relaxed);
    totalFrames_.fetch_add(1, std::memory_order_relaxed);
  }
  uint32_t TotalFrames() const { return totalFrames_.load(std::memory_order_relaxed); }

 private:
  static DWORD ThreadMain(void* self);
  void Run();

  HANDLE semaphore_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> startAttempted_{false};
  std::atomic<uint32_t> periodFrames_{0};
  std::atomic<uint32_t> totalFrames_{0};
  uint32_t periods_ = 0;
  int channel_ = 0;
  int stream_ = 0;
};

}  // namespace vexmora
