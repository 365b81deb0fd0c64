// One emulated channel: its message pipe, its contexts and its status block.
#pragma once

#include <mutex>
#include <vector>

#include "ContextModel.h"
#include "MmioMsg.h"
#include "RtpPipeSrv.h"

class CRtpChannel : public CRtpPipeSrv {
 public:
  static constexpr DWORD kReceiveBufferSize = 40960;
  static constexpr DWORD kReplySize = 1024;

  // Starts the channel's thread, which serves "\\.\pipe\rtp/TmsForeNN".
  CRtpChannel(CSerrat* owner, int index);
  ~CRtpChannel() override;

  // One poll of the pipe: at most one message read and answered.
  BOOL SendRecvChanMsg();
  // 1 when applied; 0 when the record was refused (nothing changed).
  int ApplyContextChange(const dravosk::ContextRecord& record);
  int ResetContext(int index);
  // One tick while a client is connected: advance and publish.
  void UpdateChannelStatus();

 private:
  static DWORD MsgThreadProc(void* self);
  DWORD MsgThread();
  // Handles one received message; returns the acknowledgement's second word.
  int32_t HandleMessage(CEntryPoint& entry, DWORD size);
  // Logs the refusal; the acknowledgement's word for it (code).
  int32_t Refuse(CEntryPoint& entry, int32_t code, const std::string& reason);
  dravosk::SourceReader Reader();

  int index_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::vector<BYTE> receive_;
  CMmioMsg reply_;
  std::mutex lock_;
  dravosk::CContextModel model_;
};
