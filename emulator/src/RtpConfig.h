// The configuration pipe "\\.\pipe\rtp/XmlServer": copies the system
// description file of the configuration folder to where a SystemInfo request
// names it.
#pragma once

#include <string>
#include <vector>

#include "RtpPipeSrv.h"

class CRtpConfig : public CRtpPipeSrv {
 public:
  static constexpr DWORD kMessageSize = 4092;

  // Reads the configuration folder and starts the configuration thread.
  explicit CRtpConfig(CSerrat* owner);
  ~CRtpConfig() override;

  int InitConfigPath();
  // One poll of the pipe: at most one message read and answered.
  BOOL SendRecvConfigMsg();
  // Whether the attached client is this process's own user; a refusal is logged.
  bool RequestedByThisUser(CEntryPoint& entry);
  // Copies systemInfo.xml to the request's Filename: 1 on success, else 0.
  int CreateTempSystemInfoXML(const char* text);

  const std::string& ConfigPath() const { return configPath_; }

 private:
  static DWORD ConfigThreadProc(void* self);
  DWORD ConfigThread();

  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::vector<BYTE> message_;
  std::string configPath_;
};
