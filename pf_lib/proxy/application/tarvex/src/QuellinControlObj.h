// QuellinControlObj: the host's end of the frame-report link. It connects to
// the media engine through a Vastrel client, announces the DMA buffer, then
// reads frame reports for the life of the channel into the controller's ring,
// waking the dispatch thread once per report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "FrameReport.h"
#include "vastrel/Vastrel.h"
#include "win/kernel.h"

class ChannelCtrlObj;

class QuellinControlObj {
 public:
  QuellinControlObj(int channel, uint32_t deviceAddress, HANDLE reportReady, ChannelCtrlObj* controller);
  ~QuellinControlObj();
  QuellinControlObj(const QuellinControlObj&) = delete;
  QuellinControlObj& operator=(const QuellinControlObj&) = delete;

  bool Connect(int channelIndex);
  // The connection and read loop; true when it ended by the engine's
  // acknowledgement of the stop request.
  bool Start();
  // Sends the stop request.
  bool Stop();
  // Ends a pending read (the loop then ends as at end of file); for a stop
  // whose acknowledgement does not come.
  void CancelRead();

  int ConsecutiveFrames() const { return m_consecutiveFrames.load(std::memory_order_relaxed); }

 private:
  // One whole message, or false at end of file, on an error or a short read.
  bool ReadMessage(tarvex::FrameReportMessage* message, int* got);
  bool WriteCommand(uint32_t command, const uint8_t* payload = nullptr, size_t payloadBytes = 0);
  void PutReport(const tarvex::FrameReport& report);

  int m_channel;
  uint32_t m_deviceAddress;
  HANDLE m_reportReady;
  ChannelCtrlObj* m_controller;
  std::atomic<int> m_consecutiveFrames{0};
  bool m_lastHadFrameMode = false;
  int m_lastBytesPerSample0 = 0;

  void* m_library = nullptr;
  VastrelCreateByChanFn m_create = nullptr;
  VastrelCancelReadFn m_cancel = nullptr;
  std::mutex m_clientLock;  // the client pointer, between the reader and Stop
  VastrelClient* m_client = nullptr;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_cancelled{false};
};
