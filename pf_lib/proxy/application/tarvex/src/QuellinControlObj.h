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

  // Loads the link library on the first call and makes the client: Connected,
  // NoEngine (nobody serves the endpoint yet) or NoLibrary (the library or
  // its exports are missing).
  enum class ConnectResult { Connected, NoEngine, NoLibrary };
  ConnectResult Connect(int channelIndex);
  // The connection and read loop. A link that closes, or an engine that is not
  // there yet, is waited for and connected (again) when the engine serves it.
  // True when the loop ended by the engine's acknowledgement of the stop
  // request or by a stop while no engine was connected; false when the link
  // library cannot be used or a read was cancelled.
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
  // Closes the link: the engine sees its end at once, and a later connection starts anew.
  void CloseClient();
  // Waits up to ms for a stop; true when one came.
  bool StopWithin(DWORD ms);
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
  HANDLE m_wake = nullptr;  // set by Stop and CancelRead: ends a wait for the engine
};
