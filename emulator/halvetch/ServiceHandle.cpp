// The manager's service calls: each checks its descriptor's fixed text fields
// for their terminator, waits for a state by a bounded number of polls, and
// returns a system error code, never 0 after a failure.
#include "ServiceHandle.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "entrypoint/EntryPoint.h"
#include "win/eventlog.h"
#include "win/kernel.h"
#include "win/registry.h"

namespace {

// Both state waits poll at this interval, so the wait bound is reached in whole polls: a bound of
// 30000 ms gives at most 60 sleeps and 61 status reads.
constexpr DWORD kPollMs = 500;
// Passed to ReadDword as its default, giving a 30000 ms bound; ServiceWaitBoundMs is called afresh
// at the start of every wait.
constexpr DWORD kDefaultWaitSeconds = 30;

// A fixed text field is usable only when it holds its terminator.
bool Terminated(const char (&field)[kServiceTextChars]) {
  // memchr looks over the whole array, so a field filled to its last byte with no 0 fails and is
  // never handed to the service calls as a C string.
  return std::memchr(field, 0, kServiceTextChars) != nullptr;
}

bool DescriptorUsable(const SERVICE_DESCRIPTOR& d) {
  // All three text fields must hold a terminator; CreateService and ChangeServiceConfig refuse the
  // descriptor otherwise, before any field is read as a string.
  return Terminated(d.executablePath) && Terminated(d.displayName) && Terminated(d.serviceName);
}

// The descriptor's program, or this program's own file when it names none.
std::string ExecutablePath(const SERVICE_DESCRIPTOR& d) {
  // An empty executablePath means the service runs this same program; readlink writes no
  // terminator, so its byte count builds the string, and a failed or empty read gives an empty
  // path.
  if (d.executablePath[0] != 0) return d.executablePath;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// The last system error, never 0 after a failed call.
DWORD LastError() {
  // Callers treat 0 as success, so a failed call that left no error code must still report one: 0
  // becomes ERROR_GEN_FAILURE, and any other code passes through.
  const DWORD error = GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

}  // namespace

DWORD ServiceWaitBoundMs() {
  // The bound is configured in whole seconds and returned in milliseconds: a stored 45 gives
  // 45000.
  const DWORD seconds =
      vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Halvetch", L"ServiceWaitSeconds",
                     kDefaultWaitSeconds);
  return seconds * 1000;
}

CServiceHandle::CServiceHandle(DWORD access) {
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::CServiceHandle");
    // An access of 0 asks for full access; on failure m_handle stays null and the system error is
    // left for the caller, as StartServices reads it right after.
    m_handle = OpenSCManagerA(nullptr, nullptr, access != 0 ? access : SC_MANAGER_ALL_ACCESS);
  VLX_END_METHOD_A(entry);
}

// Adopts an already opened service handle, which the new object then closes; the unused int only
// tells this constructor apart from the one that opens the manager.
CServiceHandle::CServiceHandle(SC_HANDLE handle, int) : m_handle(handle) {}

CServiceHandle::~CServiceHandle() {
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::~CServiceHandle");
    if (m_handle != nullptr) CloseServiceHandle(m_handle);
  VLX_END_METHOD_A(entry);
}

std::unique_ptr<CServiceHandle> CServiceHandle::OpenService(const char* name, DWORD access) {
  std::unique_ptr<CServiceHandle> service;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::OpenService");
    // A manager that failed to open yields no service and sets ERROR_INVALID_PARAMETER, so a
    // caller reading the last error sees a nonzero code; a failed OpenServiceA leaves its own
    // error.
    if (m_handle == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else if (SC_HANDLE h = OpenServiceA(m_handle, name, access != 0 ? access : SERVICE_ALL_ACCESS)) {
      service.reset(new CServiceHandle(h, 0));
    }
  VLX_END_METHOD_A(entry);
  return service;
}

std::unique_ptr<CServiceHandle> CServiceHandle::CreateService(const SERVICE_DESCRIPTOR& descriptor) {
  std::unique_ptr<CServiceHandle> service;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::CreateService");
    // An unterminated text field is refused like a missing manager: no service, and
    // ERROR_INVALID_PARAMETER as the last error.
    if (m_handle == nullptr || !DescriptorUsable(descriptor)) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      const std::string path = ExecutablePath(descriptor);
      SC_HANDLE h = CreateServiceA(m_handle, descriptor.serviceName, descriptor.displayName, SERVICE_ALL_ACCESS,
                                   descriptor.serviceType, descriptor.startType, SERVICE_ERROR_NORMAL, path.c_str(),
                                   nullptr, nullptr, descriptor.dependencies, nullptr, nullptr);
      if (h != nullptr) {
        service.reset(new CServiceHandle(h, 0));
      } else if (GetLastError() == ERROR_SERVICE_EXISTS) {
        // A service of that name already exists, so it is opened and reconfigured from the
        // descriptor instead; a failed reconfiguration drops the handle and leaves its error as
        // the last error for InstallService.
        service = OpenService(descriptor.serviceName, SERVICE_ALL_ACCESS);
        if (service != nullptr) {
          const DWORD error = service->ChangeServiceConfig(descriptor);
          if (error != 0) {
            service.reset();
            SetLastError(error);
          }
        }
      }
    }
  VLX_END_METHOD_A(entry);
  return service;
}

DWORD CServiceHandle::StartService(DWORD argc, const char** argv) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::StartService");
    // Returns 0 on success or the system error; a null handle gives ERROR_INVALID_PARAMETER
    // without calling the system.
    if (m_handle != nullptr) error = StartServiceA(m_handle, argc, argv) ? 0 : LastError();
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD CServiceHandle::ControlService(DWORD code) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::ControlService");
    SERVICE_STATUS status{};
    if (m_handle != nullptr) error = ::ControlService(m_handle, code, &status) ? 0 : LastError();
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD CServiceHandle::QueryServiceStatus(SERVICE_STATUS* status) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::QueryServiceStatus");
    if (m_handle != nullptr && status != nullptr) error = ::QueryServiceStatus(m_handle, status) ? 0 : LastError();
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD CServiceHandle::ChangeServiceConfig(const SERVICE_DESCRIPTOR& descriptor) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::ChangeServiceConfig");
    if (m_handle != nullptr && DescriptorUsable(descriptor)) {
      const std::string path = ExecutablePath(descriptor);
      // Type, start type, path, dependencies and display name are all rewritten, with the same
      // empty-path rule as creation.
      error = ChangeServiceConfigA(m_handle, descriptor.serviceType, descriptor.startType, SERVICE_ERROR_NORMAL,
                                   path.c_str(), nullptr, nullptr, descriptor.dependencies, nullptr, nullptr,
                                   descriptor.displayName)
                  ? 0
                  : LastError();
    }
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD CServiceHandle::WaitForState(DWORD state) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::WaitForState");
    // The status is read before each sleep, so a service already in the state returns at once.
    // With a 30000 ms bound, a service that never arrives is read at waited 0, 500 and so on up to
    // 30000, then gets ERROR_SERVICE_REQUEST_TIMEOUT; a read error ends the wait with that error.
    const DWORD bound = ServiceWaitBoundMs();
    // Counted in polls: the thread sleeps between them whatever its clock says.
    for (DWORD waited = 0;; waited += kPollMs) {
      SERVICE_STATUS status{};
      error = QueryServiceStatus(&status);
      if (error != 0 || status.dwCurrentState == state) break;
      // A service that ended during its start will never report running.
      if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED) {
        // LogNotRunning turns this code into an exit-code message rather than a time-out.
        error = ERROR_SERVICE_NOT_ACTIVE;
        break;
      }
      if (waited >= bound) {
        error = ERROR_SERVICE_REQUEST_TIMEOUT;
        break;
      }
      Sleep(kPollMs);
    }
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD CServiceHandle::StopService() {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::StopService");
    // A refused stop control returns its error at once, with no waiting.
    error = ControlService(SERVICE_CONTROL_STOP);
    if (error == 0) {
      const DWORD bound = ServiceWaitBoundMs();
      SERVICE_STATUS status{};
      // The control reaches the service a moment after it is sent: until then
      // it still reports running, as it would while stop-pending.
      for (DWORD waited = 0; (error = QueryServiceStatus(&status)) == 0 &&
                             status.dwCurrentState != SERVICE_STOPPED && waited < bound;
           waited += kPollMs) {
        // The loop's condition reads the status before each sleep and ends on a read error, on the
        // stopped state, or once waited reaches the bound.
        Sleep(kPollMs);
      }
      // Only a successful last read that still shows a state other than stopped becomes a
      // time-out; a read error is returned unchanged.
      if (error == 0 && status.dwCurrentState != SERVICE_STOPPED) error = ERROR_SERVICE_REQUEST_TIMEOUT;
    }
  VLX_END_METHOD_A(entry);
  return error;
}

bool CServiceHandle::IsRunning() {
  bool running = false;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::IsRunning");
    SERVICE_STATUS status{};
    // A status that cannot be read counts as not running, so StartServices would try to start such
    // a service and StopServices would skip it.
    running = QueryServiceStatus(&status) == 0 && status.dwCurrentState == SERVICE_RUNNING;
  VLX_END_METHOD_A(entry);
  return running;
}

DWORD CServiceHandle::QueryConfig(QUERY_SERVICE_CONFIGA* buffer, DWORD* size) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::QueryConfig");
    if (m_handle != nullptr && size != nullptr) {
      DWORD needed = 0;
      // With a buffer that is too small or missing, the call fails with ERROR_INSUFFICIENT_BUFFER
      // and the size it needs is written back through size, ready for a second call.
      error = QueryServiceConfigA(m_handle, buffer, *size, &needed) ? 0 : LastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) *size = needed;
    }
  VLX_END_METHOD_A(entry);
  return error;
}

// The configuration in a buffer sized by a first query.
std::unique_ptr<BYTE[]> CServiceHandle::ReadConfig(DWORD* error) {
  DWORD size = 0;
  *error = QueryConfig(nullptr, &size);
  // The sizing call passes no buffer, so only ERROR_INSUFFICIENT_BUFFER lets it go on; a success
  // gave no size and is reported as ERROR_GEN_FAILURE.
  if (*error != ERROR_INSUFFICIENT_BUFFER) {
    if (*error == 0) *error = ERROR_GEN_FAILURE;
    return nullptr;
  }
  auto buffer = std::make_unique<BYTE[]>(size);
  *error = QueryConfig(reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.get()), &size);
  return *error == 0 ? std::move(buffer) : nullptr;
}

bool CServiceHandle::GetDisplayName(char* text, DWORD length) {
  bool done = false;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::GetDisplayName");
    DWORD error = 0;
    const auto buffer = ReadConfig(&error);
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buffer.get());
    if (config != nullptr && config->lpDisplayName != nullptr && text != nullptr && length > 0) {
      const size_t n = std::strlen(config->lpDisplayName);
      // The name and its terminator must both fit: a 20-character name needs a length of 21 or
      // more, and a longer name leaves text unwritten, so DisplayNameOf keeps the service name.
      if (n < length) {
        std::memcpy(text, config->lpDisplayName, n + 1);
        done = true;
      }
    }
  VLX_END_METHOD_A(entry);
  return done;
}

bool CServiceHandle::IsDisabled() {
  bool disabled = false;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::IsDisabled");
    DWORD error = 0;
    const auto buffer = ReadConfig(&error);
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buffer.get());
    disabled = config != nullptr && config->dwStartType == SERVICE_DISABLED;
  VLX_END_METHOD_A(entry);
  return disabled;
}

DWORD CServiceHandle::DeleteService() {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "CServiceHandle::DeleteService");
    if (m_handle != nullptr) error = ::DeleteService(m_handle) ? 0 : LastError();
  VLX_END_METHOD_A(entry);
  return error;
}

namespace {

// Opens the named service through a manager handle of its own.
std::unique_ptr<CServiceHandle> OpenNamed(const char* name, DWORD managerAccess, DWORD access, DWORD* error) {
  // The manager object is local and is closed when this returns, leaving the caller only the
  // service handle.
  CServiceHandle manager(managerAccess);
  if (manager.m_handle == nullptr) {
    *error = LastError();
    return nullptr;
  }
  auto service = manager.OpenService(name, access);
  *error = service != nullptr ? 0 : LastError();
  return service;
}

}  // namespace

bool IsServiceRunning(const char* name) {
  bool running = false;
  VLX_BEGIN_METHOD_A(entry, "IsServiceRunning");
    DWORD error = 0;
    // Connect and status-query rights are enough for IsRunning; any failure to open reads as not
    // running.
    const auto service = OpenNamed(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, &error);
    running = service != nullptr && service->IsRunning();
  VLX_END_METHOD_A(entry);
  return running;
}

DWORD StartServiceByName(const char* name) { return StartServiceByName(name, 0, nullptr); }

DWORD StartServiceByName(const char* name, DWORD argc, const char** argv) {
  DWORD error = 0;
  VLX_BEGIN_METHOD_A(entry, "StartServiceByName");
    const auto service = OpenNamed(name, 0, 0, &error);
    if (service != nullptr) error = service->StartService(argc, argv);
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD StopServiceByName(const char* name) {
  DWORD error = 0;
  VLX_BEGIN_METHOD_A(entry, "StopServiceByName");
    const auto service = OpenNamed(name, 0, 0, &error);
    if (service != nullptr) error = service->StopService();
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD RemoveService(const char* name) {
  DWORD error = 0;
  VLX_BEGIN_METHOD_A(entry, "RemoveService");
    const auto service = OpenNamed(name, 0, 0, &error);
    if (service != nullptr) {
      // A service that is not running has nothing to stop.
      if (service->IsRunning()) service->StopService();
      error = service->DeleteService();
    }
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD InstallService(const SERVICE_DESCRIPTOR& descriptor) {
  DWORD error = 0;
  VLX_BEGIN_METHOD_A(entry, "InstallService");
    CServiceHandle manager(0);
    if (manager.m_handle == nullptr) {
      error = LastError();
    } else {
      // An existing service is reconfigured rather than reported as an error, so this returns 0
      // for a new service and for an updated one alike.
      error = manager.CreateService(descriptor) != nullptr ? 0 : LastError();
    }
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD EnumDependentServices(const char* name, DWORD state, ENUM_SERVICE_STATUSA** services, DWORD* count) {
  DWORD error = ERROR_INVALID_PARAMETER;
  VLX_BEGIN_METHOD_A(entry, "EnumDependentServices");
    if (services != nullptr && count != nullptr) {
      *services = nullptr;
      *count = 0;
      const auto service = OpenNamed(name, 0, SERVICE_ENUMERATE_DEPENDENTS, &error);
      if (service != nullptr) {
        DWORD needed = 0;
        DWORD returned = 0;
        // The first call passes no buffer: success means there are no dependents in the state
        // asked for, and ERROR_MORE_DATA gives the size for the second call.
        if (EnumDependentServicesA(service->m_handle, state, nullptr, 0, &needed, &returned)) {
          error = 0;  // none
        } else if ((error = LastError()) == ERROR_MORE_DATA) {
          // The block goes to the caller, who releases it with free; after a failure or an empty
          // result it is freed here and services stays null.
          auto* block = static_cast<ENUM_SERVICE_STATUSA*>(std::malloc(needed));
          if (block == nullptr) {
            error = ERROR_NOT_ENOUGH_MEMORY;
          } else if (EnumDependentServicesA(service->m_handle, state, block, needed, &needed, &returned)) {
            error = 0;
            if (returned > 0) {
              *services = block;
              *count = returned;
            } else {
              std::free(block);
            }
          } else {
            error = LastError();
            std::free(block);
          }
        }
      }
    }
  VLX_END_METHOD_A(entry);
  return error;
}

DWORD ReportInfoEventText(const char* source, const char* text) {
  DWORD error = 0;
  VLX_BEGIN_METHOD_A(entry, "ReportInfoEvent");
    // A source is registered for each report and deregistered after it; the text goes in as the
    // event's single string, with event ID 0.
    HANDLE log = RegisterEventSourceA(nullptr, source);
    if (log == nullptr) {
      error = LastError();
    } else {
      const char* strings[] = {text};
      error = ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr) ? 0 : LastError();
      DeregisterEventSource(log);
    }
  VLX_END_METHOD_A(entry);
  return error;
}
