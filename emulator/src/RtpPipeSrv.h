// The pipe server shared by the channels and the configuration pipe: creates
// its pipe once, attaches waiting clients and drops gone ones.
#pragma once

#include <string>

#include "entrypoint/EntryPoint.h"
#include "win/kernel.h"

class CSerrat;

class CRtpPipeSrv {
 public:
  explicit CRtpPipeSrv(CSerrat* owner);
  virtual ~CRtpPipeSrv();
  CRtpPipeSrv(const CRtpPipeSrv&) = delete;
  CRtpPipeSrv& operator=(const CRtpPipeSrv&) = delete;

  const std::string& PipeName() const { return pipeName_; }
  bool Verbose() const { return verbose_; }

 protected:
  // Creates the pipe on the first call (a failure is logged once and never
  // retried) and attaches a waiting client. True while a client is connected.
  bool PollConnection(CEntryPoint& entry, DWORD bufferSize);
  // Flushes and disconnects the client; the pipe listens again.
  void DropClient();
  // Stops a thread by its manual-reset stop event, waiting up to 5000 ms;
  // logs message when it does not end.
  static void StopThread(CEntryPoint& entry, HANDLE stopEvent, HANDLE& thread, const char* message);

  CSerrat* owner_;
  HANDLE pipe_ = nullptr;  // none yet; INVALID_HANDLE_VALUE after a failed creation
  std::string pipeName_;
  bool connected_ = false;
  bool verbose_ = false;
};
