// The manager's view of the service control manager: one handle of the
// manager or of one service, and the free functions built on it. 8-bit text.
#pragma once

#include <memory>

#include "win/format.h"
#include "win/winsvc.h"

// The size of the fixed text fields and of the event texts.
constexpr size_t kServiceTextChars = 260;

// What CreateService installs. Text fields are fixed-size and must be
// zero-terminated; an empty executable path means this program's own file.
struct SERVICE_DESCRIPTOR {
  char executablePath[kServiceTextChars];
  char displayName[kServiceTextChars];
  char serviceName[kServiceTextChars];
  DWORD startType;
  DWORD serviceType;
  const char* dependencies;  // double-zero-terminated list, or null
};

class CServiceHandle {
 public:
  // Opens this machine's service control manager (0 = all access).
  explicit CServiceHandle(DWORD access = 0);
  ~CServiceHandle();
  CServiceHandle(const CServiceHandle&) = delete;
  CServiceHandle& operator=(const CServiceHandle&) = delete;

  // System error codes are returned as they are; 87 when the handle is missing.
  std::unique_ptr<CServiceHandle> OpenService(const char* name, DWORD access);
  // Installs the service, or changes its configuration when it exists already.
  std::unique_ptr<CServiceHandle> CreateService(const SERVICE_DESCRIPTOR& descriptor);
  DWORD StartService(DWORD argc, const char** argv);
  DWORD ControlService(DWORD code);
  DWORD QueryServiceStatus(SERVICE_STATUS* status);
  DWORD ChangeServiceConfig(const SERVICE_DESCRIPTOR& descriptor);
  // Polls every 500 ms until the service reports the state, within the bound
  // (REG_DWORD "ServiceWaitSeconds", default 30): 0, the query's error,
  // ERROR_SERVICE_REQUEST_TIMEOUT after the bound, or ERROR_SERVICE_NOT_ACTIVE
  // when a service awaited running reports stopped.
  DWORD WaitForState(DWORD state);
  // Stop control, then polls until it reports stopped (bounded as above): 0
  // then, else the error (ERROR_SERVICE_REQUEST_TIMEOUT).
  DWORD StopService();
  bool IsRunning();
  // The configuration; *size in: the buffer's size, out: the size needed.
  DWORD QueryConfig(QUERY_SERVICE_CONFIGA* buffer, DWORD* size);
  bool GetDisplayName(char* text, DWORD length);
  bool IsDisabled();
  DWORD DeleteService();

  SC_HANDLE m_handle = nullptr;

 private:
  explicit CServiceHandle(SC_HANDLE handle, int);
  std::unique_ptr<BYTE[]> ReadConfig(DWORD* error);
};

// How long the waits for a service's state may take, in milliseconds.
DWORD ServiceWaitBoundMs();

bool IsServiceRunning(const char* name);
DWORD StartServiceByName(const char* name);
DWORD StartServiceByName(const char* name, DWORD argc, const char** argv);
DWORD StopServiceByName(const char* name);
// Stops, then deletes.
DWORD RemoveService(const char* name);
DWORD InstallService(const SERVICE_DESCRIPTOR& descriptor);
// Allocates *services with malloc (strings inside the same block); the caller frees it.
DWORD EnumDependentServices(const char* name, DWORD state, ENUM_SERVICE_STATUSA** services, DWORD* count);

// Writes one information event under the source; the text is cut to 260 characters.
DWORD ReportInfoEventText(const char* source, const char* text);
template <typename... Args>
DWORD ReportInfoEvent(const char* source, const char* format, const Args&... args) {
  return ReportInfoEventText(source, vlx::Format(kServiceTextChars, format, args...).c_str());
}
