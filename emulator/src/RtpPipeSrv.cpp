// The pipe server: the pipe is created once; a client that is gone is dropped
// without holding up the others.
#include "RtpPipeSrv.h"

#include "win/namedpipe.h"
#include "win/registry.h"

CRtpPipeSrv::CRtpPipeSrv(CSerrat* owner) : owner_(owner) {
  // A switch: read-only access is enough.
  verbose_ = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group", L"EmulatorDebug", 0) == 1;
}

CRtpPipeSrv::~CRtpPipeSrv() {
  if (pipe_ && pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
}

bool CRtpPipeSrv::PollConnection(CEntryPoint& entry, DWORD bufferSize) {
  if (!pipe_) {
    connected_ = false;
    pipe_ = CreateNamedPipeA(pipeName_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT,
                             1, bufferSize, bufferSize, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) {
      entry.LogError(E_FAIL, VLX_HERE_A, "Create error(%d): could not create pipe '%s'",
                     static_cast<int>(GetLastError()), pipeName_);
    } else {
      entry.Trace("Created pipe '%s'", pipeName_);
    }
  }
  if (pipe_ == INVALID_HANDLE_VALUE) return false;
  if (!connected_) {
    const BOOL ok = ConnectNamedPipe(pipe_, nullptr);
    connected_ = ok || GetLastError() == ERROR_PIPE_CONNECTED;
    if (connected_) entry.Trace("Client connected to pipe '%s'\n", pipeName_);
  }
  return connected_;
}

void CRtpPipeSrv::DropClient() {
  FlushFileBuffers(pipe_);
  DisconnectNamedPipe(pipe_);
  connected_ = false;
}

void CRtpPipeSrv::StopThread(CEntryPoint& entry, HANDLE stopEvent, HANDLE& thread, const char* message) {
  if (stopEvent) SetEvent(stopEvent);
  if (thread) {
    if (WaitForSingleObject(thread, 5000) == WAIT_TIMEOUT) entry.LogError(E_FAIL, VLX_HERE_A, "%s", message);
    CloseHandle(thread);
    thread = nullptr;
  }
}
