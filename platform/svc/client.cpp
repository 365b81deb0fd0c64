// The client side over vlx-scm: the service database is read and written in
// the registry here; starting, stopping and states go to the manager.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scmwire.h"
#include "servicedb.h"
#include "servicegraph.h"
#include "win/machine.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winsvc.h"

struct VlxScHandle {
  bool isManager = false;
  DWORD access = 0;
  std::wstring name;  // a service's stored name
  int fd = -1;        // a manager's connection
  VlxScHandle* manager = nullptr;
  std::mutex lock;
};

namespace {

namespace wire = vlx::svc::wire;

constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;

std::string ScmProgram() {
  const char* given = std::getenv("VLX_SCM_PROGRAM");
  return given ? given : VLX_SCM_DEFAULT_PROGRAM;
}

int Connect() { return wire::Connect(vlx::machine::RuntimeFolder() + "/scm.sock"); }

// A connection to the machine's manager, started detached when none serves.
int ConnectOrStart() {
  int fd = Connect();
  if (fd >= 0) return fd;
  std::wstring program = vlx::text::FromUtf8(ScmProgram());
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                      &pi)) {
    return -1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 1000 && fd < 0; ++i) {  // up to 10 s for it to listen
    ::usleep(10000);
    fd = Connect();
  }
  return fd;
}

// One request and its answer; reconnects once when the manager has gone.
bool Call(VlxScHandle* manager, wire::Op op, std::vector<wire::Field> fields, wire::Message* answer) {
  wire::Message m;
  m.code = static_cast<uint32_t>(op);
  m.fields = std::move(fields);
  const std::string bytes = wire::Encode(m);
  if (bytes.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> l(manager->lock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (manager->fd < 0) manager->fd = ConnectOrStart();
    if (manager->fd < 0) break;
    if (::send(manager->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
      std::string data(wire::kMaxMessage, '\0');
      const ssize_t n = ::recv(manager->fd, data.data(), data.size(), 0);
      std::string why;
      if (n > 0 && wire::Decode(data.data(), static_cast<size_t>(n), answer, &why)) return true;
    }
    ::close(manager->fd);
    manager->fd = -1;
  }
  SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
  return false;
}

// The answer's code as the call's result.
BOOL Result(const wire::Message& answer) {
  if (answer.code != ERROR_SUCCESS) {
    SetLastError(answer.code);
    return FALSE;
  }
  return TRUE;
}

VlxScHandle* Service(SC_HANDLE h, DWORD needed) {
  if (h == nullptr || h->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((h->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return h;
}

bool Status(VlxScHandle* s, SERVICE_STATUS* status) {
  wire::Message answer;
  if (!Call(s->manager, wire::Op::Query, {vlx::text::ToUtf8(s->name)}, &answer) || !Result(answer)) return false;
  DWORD v[4] = {};
  for (size_t i = 0; i < 4; ++i) answer.Dword(i, &v[i]);
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = v[0];
  status->dwControlsAccepted = v[0] == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status->dwWin32ExitCode = v[1];
  status->dwServiceSpecificExitCode = v[2];
  return true;
}

std::vector<std::wstring> MultiSz(LPCWSTR list) {
  std::vector<std::wstring> items;
  for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) items.emplace_back(p);
  return items;
}

bool MarkedForDeletion(const std::wstring& name) {
  const std::wstring key = std::wstring(vlx::svc::kServicesKey) + L"\\" + name;
  return vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, key.c_str(), L"DeleteFlag", 0) == 1;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR, DWORD access) {
  if (machineName && *machineName) {
    SetLastError(ERROR_ACCESS_DENIED);  // this machine only
    return nullptr;
  }
  auto* h = new VlxScHandle;
  h->isManager = true;
  h->access = access;
  wire::Message answer;
  if (!Call(h, wire::Op::Hello, {}, &answer)) {
    delete h;
    return nullptr;
  }
  return h;
}

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR, DWORD access) {
  const std::wstring machine = vlx::text::FromUtf8(machineName ? machineName : "");
  return OpenSCManagerW(machine.c_str(), nullptr, access);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access) {
  if (manager == nullptr || !manager->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::wstring name = serviceName ? serviceName : L"";
  if (DWORD r = vlx::svc::CheckServiceName(name); r != ERROR_SUCCESS) {
    SetLastError(r);
    return nullptr;
  }
  vlx::svc::ServiceConfig c;
  if (DWORD r = vlx::svc::ReadServiceConfig(name, &c); r != ERROR_SUCCESS) {
    SetLastError(r);
    return nullptr;
  }
  auto* h = new VlxScHandle;
  h->access = access;
  h->name = c.name;
  h->manager = manager;
  return h;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD access) {
  const std::wstring name = vlx::text::FromUtf8(serviceName ? serviceName : "");
  return OpenServiceW(manager, name.c_str(), access);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password) {
  if (manager == nullptr || !manager->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((manager->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  vlx::svc::ServiceConfig c;
  c.name = serviceName ? serviceName : L"";
  if (DWORD r = vlx::svc::CheckServiceName(c.name); r != ERROR_SUCCESS) {
    SetLastError(r);
    return nullptr;
  }
  if (serviceStartName || password) {
    SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);  // services run as the manager's user
    return nullptr;
  }
  vlx::svc::ImageCommand command;
  if (binaryPathName == nullptr || startType > SERVICE_DISABLED || (loadOrderGroup && *loadOrderGroup) || tagId ||
      vlx::svc::SplitImagePath(binaryPathName, &command) != ERROR_SUCCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (MarkedForDeletion(c.name)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return nullptr;
  }
  c.displayName = displayName && *displayName ? displayName : c.name;
  c.type = serviceType;
  c.start = startType;
  c.errorControl = errorControl;
  c.imagePath = binaryPathName;
  c.dependencies = MultiSz(dependencies);
  if (DWORD r = vlx::svc::CreateServiceKey(c); r != ERROR_SUCCESS) {
    SetLastError(r);
    return nullptr;
  }
  return OpenServiceW(manager, c.name.c_str(), access);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName) {
  VlxScHandle* s = Service(service, SERVICE_CHANGE_CONFIG);
  if (!s) return FALSE;
  if (serviceStartName || password) {
    SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
    return FALSE;
  }
  vlx::svc::ServiceConfig c;
  if (DWORD r = vlx::svc::ReadServiceConfig(s->name, &c); r != ERROR_SUCCESS) {
    SetLastError(r);
    return FALSE;
  }
  vlx::svc::ImageCommand command;
  if ((startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) || (loadOrderGroup && *loadOrderGroup) ||
      tagId || (binaryPathName && vlx::svc::SplitImagePath(binaryPathName, &command) != ERROR_SUCCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (serviceType != SERVICE_NO_CHANGE) c.type = serviceType;
  if (startType != SERVICE_NO_CHANGE) c.start = startType;
  if (errorControl != SERVICE_NO_CHANGE) c.errorControl = errorControl;
  if (binaryPathName) c.imagePath = binaryPathName;
  if (dependencies) c.dependencies = MultiSz(dependencies);
  if (displayName) c.displayName = displayName;
  if (DWORD r = vlx::svc::WriteServiceConfig(c); r != ERROR_SUCCESS) {
    SetLastError(r);
    return FALSE;
  }
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  VlxScHandle* s = Service(service, SERVICE_START);
  if (!s) return FALSE;
  wire::Message answer;
  return Call(s->manager, wire::Op::Start, {vlx::text::ToUtf8(s->name)}, &answer) && Result(answer);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  const DWORD needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                       : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                                : 0;
  if (needed == 0) {
    SetLastError(service ? ERROR_INVALID_SERVICE_CONTROL : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  VlxScHandle* s = Service(service, needed);
  if (!s || status == nullptr) {
    if (s) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (control == SERVICE_CONTROL_STOP) {
    wire::Message answer;
    if (!Call(s->manager, wire::Op::Stop, {vlx::text::ToUtf8(s->name)}, &answer)) return FALSE;
    if (answer.code != ERROR_SUCCESS) {
      Status(s, status);
      SetLastError(answer.code);
      return FALSE;
    }
    return Status(s, status) ? TRUE : FALSE;
  }
  if (!Status(s, status)) return FALSE;
  if (status->dwCurrentState == SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  VlxScHandle* s = Service(service, SERVICE_QUERY_STATUS);
  if (!s) return FALSE;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Status(s, status) ? TRUE : FALSE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, DWORD* bytesNeeded) {
  VlxScHandle* s = Service(service, SERVICE_QUERY_CONFIG);
  if (!s) return FALSE;
  if (bytesNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  vlx::svc::ServiceConfig c;
  if (DWORD r = vlx::svc::ReadServiceConfig(s->name, &c); r != ERROR_SUCCESS) {
    SetLastError(r);
    return FALSE;
  }
  std::wstring deps;
  for (const std::wstring& d : c.dependencies) deps += d + L'\0';
  deps += L'\0';
  const std::wstring group, startName;
  // The strings follow the record in the caller's buffer, as on the original.
  const size_t chars = c.imagePath.size() + 1 + group.size() + 1 + deps.size() + startName.size() + 1 +
                       c.displayName.size() + 1;
  const size_t need = sizeof(QUERY_SERVICE_CONFIGW) + chars * sizeof(wchar_t);
  *bytesNeeded = static_cast<DWORD>(need);
  if (config == nullptr || bufSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wchar_t* p = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(config) + sizeof(QUERY_SERVICE_CONFIGW));
  auto put = [&p](const std::wstring& text, bool list) {
    wchar_t* at = p;
    std::memcpy(p, text.data(), text.size() * sizeof(wchar_t));
    p += text.size();
    if (!list) *p++ = L'\0';
    return at;
  };
  config->dwServiceType = c.type;
  config->dwStartType = c.start;
  config->dwErrorControl = c.errorControl;
  config->lpBinaryPathName = put(c.imagePath, false);
  config->lpLoadOrderGroup = put(group, false);
  config->dwTagId = 0;
  config->lpDependencies = put(deps, true);
  config->lpServiceStartName = put(startName, false);
  config->lpDisplayName = put(c.displayName, false);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  VlxScHandle* s = Service(service, SERVICE_DELETE);
  if (!s) return FALSE;
  if (MarkedForDeletion(s->name)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  const std::wstring key = std::wstring(vlx::svc::kServicesKey) + L"\\" + s->name;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  const DWORD one = 1;
  RegSetValueExW(h, L"DeleteFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(h);
  // The manager removes the key once the service is stopped (at once when it is).
  wire::Message answer;
  return Call(s->manager, wire::Op::Forget, {vlx::text::ToUtf8(s->name)}, &answer) && Result(answer);
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services, DWORD bufSize,
                            DWORD* bytesNeeded, DWORD* servicesReturned) {
  VlxScHandle* s = Service(service, SERVICE_ENUMERATE_DEPENDENTS);
  if (!s) return FALSE;
  if (bytesNeeded == nullptr || servicesReturned == nullptr || serviceState == 0 || serviceState > SERVICE_STATE_ALL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  wire::Message answer;
  if (!Call(s->manager, wire::Op::Dependents, {vlx::text::ToUtf8(s->name)}, &answer) || !Result(answer)) return FALSE;
  struct Entry {
    vlx::svc::ServiceConfig config;
    DWORD state;
  };
  std::vector<Entry> entries;
  size_t need = 0;
  for (size_t i = 0; i + 1 < answer.fields.size(); i += 2) {
    std::string name;
    DWORD state = 0;
    if (!answer.Text(i, &name) || !answer.Dword(i + 1, &state)) continue;
    const bool active = state != SERVICE_STOPPED;
    if (!((serviceState & SERVICE_ACTIVE) && active) && !((serviceState & SERVICE_INACTIVE) && !active)) continue;
    Entry e{{}, state};
    if (vlx::svc::ReadServiceConfig(vlx::text::FromUtf8(name), &e.config) != ERROR_SUCCESS) continue;
    need += sizeof(ENUM_SERVICE_STATUSW) + (e.config.name.size() + 1 + e.config.displayName.size() + 1) * sizeof(wchar_t);
    entries.push_back(e);
  }
  *servicesReturned = 0;
  if (services == nullptr || bufSize < need) {
    *bytesNeeded = static_cast<DWORD>(need);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  *bytesNeeded = 0;
  auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(services) + entries.size() * sizeof(ENUM_SERVICE_STATUSW));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ENUM_SERVICE_STATUSW& out = services[i];
    out.lpServiceName = text;
    std::memcpy(text, e.config.name.c_str(), (e.config.name.size() + 1) * sizeof(wchar_t));
    text += e.config.name.size() + 1;
    out.lpDisplayName = text;
    std::memcpy(text, e.config.displayName.c_str(), (e.config.displayName.size() + 1) * sizeof(wchar_t));
    text += e.config.displayName.size() + 1;
    out.ServiceStatus = SERVICE_STATUS{};
    out.ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    out.ServiceStatus.dwCurrentState = e.state;
  }
  *servicesReturned = static_cast<DWORD>(entries.size());
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (handle->fd >= 0) ::close(handle->fd);
  delete handle;
  return TRUE;
}
