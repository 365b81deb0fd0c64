// The emulator object: the configuration server, four channels, the status
// memory and the house clock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "RtpChannel.h"
#include "SharedMemory.h"
#include "dravosk/StatusLayout.h"
#include "dravosk/Timecode.h"

class CRtpConfig;

class CSerrat {
 public:
  explicit CSerrat(int reserved);
  ~CSerrat();
  CSerrat(const CSerrat&) = delete;
  CSerrat& operator=(const CSerrat&) = delete;

  // 1 when the status memory exists and the channels run, else 0.
  int Initialize();
  // Stops everything; safe to call twice. 1.
  int Destroy();

  // Copies channel 0-3's block out of / into the status memory under its
  // mutex (3000 ms). False, copying nothing, for another channel, without
  // the memory or without the lock.
  bool ReadChannelStatus(int channel, void* out);
  bool WriteChannelStatus(int channel, const void* block);

 private:
  static DWORD EveryFrameTaskProc(void* self);
  DWORD EveryFrameTask();
  // Whether the status mutex was had in time; a miss is logged once, and
  // again after the mutex was had.
  bool NoteStatusLock(const CMutexLock& lock);

  int reserved_;
  std::unique_ptr<CRtpConfig> config_;
  std::vector<std::unique_ptr<CRtpChannel>> channels_;
  std::unique_ptr<CSharedMemory> status_;
  BYTE* view_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  CTimecode houseClock_;
  // The clock is the time of day it was set to, plus the real time since:
  // counted ticks would fall behind whenever a tick waits for the mutex.
  CTimecode houseStart_;
  std::chrono::steady_clock::time_point houseStartedAt_;
  std::atomic<bool> statusLockMissed_{false};
};
