// The client API: the service database is read and written in the registry
// here; starting, stopping and states go to the backend (systemd or vlx-scm).
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "servicedb.h"
#include "servicegraph.h"
#include "vlx/handletable.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winsvc.h"

namespace {

// What a manager or service handle names.
struct Opened {
  bool isManager = false;
  DWORD access = 0;
  std::wstring name;  // a service's stored name
  // Shared by a manager handle and the service handles opened through it,
  // so that each may be closed first.
  std::shared_ptr<vlx::svc::Backend> backend;
};

// Handles are vlx/handletable.h's service form, so that a closed, stale or
// foreign handle is refused instead of followed.
vlx::handles::Table<std::shared_ptr<const Opened>>& OpenedHandles() {
  static auto* table = new vlx::handles::Table<std::shared_ptr<const Opened>>(vlx::handles::kService);
  return *table;
}

SC_HANDLE NewHandle(Opened opened) {
  const uintptr_t v = OpenedHandles().Insert(std::make_shared<const Opened>(std::move(opened)));
  if (v == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // every handle is taken
  return reinterpret_cast<SC_HANDLE>(v);
}

// The live entry h names, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<const Opened> Find(SC_HANDLE h) {
  std::optional<std::shared_ptr<const Opened>> found = OpenedHandles().Lookup(reinterpret_cast<uintptr_t>(h));
  if (!found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return *found;
}

using vlx::svc::ServiceConfig;
using vlx::text::FromUtf8;
using vlx::text::ToUtf8;

constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::shared_ptr<const Opened> Manager(SC_HANDLE h) {
  std::shared_ptr<const Opened> m = Find(h);
  if (m && !m->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return m;
}

std::shared_ptr<const Opened> Service(SC_HANDLE h, DWORD needed) {
  std::shared_ptr<const Opened> s = Find(h);
  if (!s) return nullptr;
  if (s->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((s->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return s;
}

bool Status(const Opened* s, SERVICE_STATUS_PROCESS* status) {
  vlx::svc::ServiceState st;
  if (DWORD r = s->backend->Query(s->name, &st); r != ERROR_SUCCESS) return Fail(r);
  *status = SERVICE_STATUS_PROCESS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = st.state;
  status->dwControlsAccepted = st.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status->dwWin32ExitCode = st.win32Exit;
  status->dwServiceSpecificExitCode = st.specificExit;
  status->dwProcessId = st.state == SERVICE_STOPPED ? 0 : st.pid;
  return true;
}

bool Status(const Opened* s, SERVICE_STATUS* status) {
  SERVICE_STATUS_PROCESS full{};
  if (!Status(s, &full)) return false;
  std::memcpy(status, &full, sizeof *status);  // SERVICE_STATUS is its first part
  return true;
}

std::vector<std::wstring> MultiSz(LPCWSTR list) {
  std::vector<std::wstring> items;
  for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) items.emplace_back(p);
  return items;
}

// A double-NUL list of UTF-8 texts as the same list of wide ones.
std::wstring WideMultiSz(LPCSTR list) {
  std::wstring out;
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) out += FromUtf8(p) + L'\0';
  return out + L'\0';
}

// Service handles open in this process, by folded name, and the services
// this process marked for deletion: the key goes when the last one closes.
struct OpenHandles {
  std::mutex lock;
  std::map<std::wstring, int> count;
  std::set<std::wstring> deleted;
};
OpenHandles& Handles() {
  static OpenHandles handles;
  return handles;
}
std::wstring Folded(const std::wstring& name) {
  std::wstring f = name;
  for (wchar_t& c : f) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return f;
}

// A narrow argument as its wide form, null kept null.
struct Wide {
  explicit Wide(LPCSTR text) : present(text != nullptr), value(text ? FromUtf8(text) : std::wstring()) {}
  LPCWSTR get() const { return present ? value.c_str() : nullptr; }
  bool present;
  std::wstring value;
};

// Texts of the character type of an A or W record.
std::wstring TextOf(const std::wstring& text, wchar_t) { return text; }
std::string TextOf(const std::wstring& text, char) { return ToUtf8(text); }

// QueryServiceConfig's record with its strings after it in the caller's
// buffer, as on the original; Char is wchar_t (W) or char (A).
template <typename Record, typename Char>
BOOL FillConfig(SC_HANDLE service, Record* config, DWORD bufSize, DWORD* bytesNeeded) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_QUERY_CONFIG);
  if (!s) return FALSE;
  if (bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ServiceConfig c;
  if (DWORD r = vlx::svc::ReadServiceConfig(s->name, &c); r != ERROR_SUCCESS) return Fail(r);
  using Text = std::basic_string<Char>;
  Text deps;
  for (const std::wstring& d : c.dependencies) deps += TextOf(d, Char{}) + Char{};
  deps += Char{};
  const Text image = TextOf(c.imagePath, Char{}), display = TextOf(c.displayName, Char{}), empty;
  const size_t chars = image.size() + 1 + empty.size() + 1 + deps.size() + empty.size() + 1 + display.size() + 1;
  const size_t need = sizeof(Record) + chars * sizeof(Char);
  *bytesNeeded = static_cast<DWORD>(need);
  if (config == nullptr || bufSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  Char* p = reinterpret_cast<Char*>(reinterpret_cast<BYTE*>(config) + sizeof(Record));
  auto put = [&p](const Text& text, bool list) {
    Char* at = p;
    std::memcpy(p, text.data(), text.size() * sizeof(Char));
    p += text.size();
    if (!list) *p++ = Char{};
    return at;
  };
  config->dwServiceType = c.type;
  config->dwStartType = c.start;
  config->dwErrorControl = c.errorControl;
  config->lpBinaryPathName = put(image, false);
  config->lpLoadOrderGroup = put(empty, false);
  config->dwTagId = 0;
  config->lpDependencies = put(deps, true);
  config->lpServiceStartName = put(empty, false);
  config->lpDisplayName = put(display, false);
  return TRUE;
}

template <typename Record, typename Char>
BOOL FillDependents(SC_HANDLE service, DWORD serviceState, Record* services, DWORD bufSize, DWORD* bytesNeeded,
                    DWORD* servicesReturned) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_ENUMERATE_DEPENDENTS);
  if (!s) return FALSE;
  if (bytesNeeded == nullptr || servicesReturned == nullptr || serviceState == 0 || serviceState > SERVICE_STATE_ALL) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::vector<ServiceConfig> all = vlx::svc::AllServiceConfigs();
  using Text = std::basic_string<Char>;
  struct Entry {
    Text name, display;
    DWORD state;
  };
  std::vector<Entry> entries;
  size_t need = 0;
  for (const std::wstring& d : vlx::svc::DependentsInStopOrder(s->name, all)) {
    vlx::svc::ServiceState st;
    if (s->backend->Query(d, &st) != ERROR_SUCCESS) continue;
    const bool active = st.state != SERVICE_STOPPED;
    if (!((serviceState & SERVICE_ACTIVE) && active) && !((serviceState & SERVICE_INACTIVE) && !active)) continue;
    for (const ServiceConfig& c : all) {
      if (!vlx::svc::SameServiceName(c.name, d)) continue;
      Entry e{TextOf(c.name, Char{}), TextOf(c.displayName, Char{}), st.state};
      need += sizeof(Record) + (e.name.size() + 1 + e.display.size() + 1) * sizeof(Char);
      entries.push_back(std::move(e));
    }
  }
  *servicesReturned = 0;
  if (services == nullptr || bufSize < need) {
    *bytesNeeded = static_cast<DWORD>(need);
    return Fail(ERROR_MORE_DATA);
  }
  *bytesNeeded = 0;
  auto* text = reinterpret_cast<Char*>(reinterpret_cast<BYTE*>(services) + entries.size() * sizeof(Record));
  auto put = [&text](const Text& t) {
    Char* at = text;
    std::memcpy(text, t.c_str(), (t.size() + 1) * sizeof(Char));
    text += t.size() + 1;
    return at;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    Record& out = services[i];
    out.lpServiceName = put(entries[i].name);
    out.lpDisplayName = put(entries[i].display);
    out.ServiceStatus = SERVICE_STATUS{};
    out.ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    out.ServiceStatus.dwCurrentState = entries[i].state;
    out.ServiceStatus.dwControlsAccepted = entries[i].state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  }
  *servicesReturned = static_cast<DWORD>(entries.size());
  return TRUE;
}

BOOL Start(SC_HANDLE service, std::vector<std::string> args) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_START);
  if (!s) return FALSE;
  ServiceConfig c;
  if (DWORD r = vlx::svc::ReadServiceConfig(s->name, &c); r != ERROR_SUCCESS) return Fail(r);
  if (c.start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  if (vlx::svc::MarkedForDeletion(c.name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  const DWORD r = s->backend->Start(s->name, args);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR, DWORD access) {
  if (machineName && *machineName) {
    SetLastError(ERROR_ACCESS_DENIED);  // this machine only
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<vlx::svc::Backend> backend = vlx::svc::OpenBackend(&error);
  if (!backend) {
    SetLastError(error);
    return nullptr;
  }
  return NewHandle(Opened{true, access, {}, std::move(backend)});
}

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR, DWORD access) {
  const Wide machine(machineName);
  return OpenSCManagerW(machine.get(), nullptr, access);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access) {
  const std::shared_ptr<const Opened> m = Manager(manager);
  if (!m) return nullptr;
  const std::wstring name = serviceName ? serviceName : L"";
  ServiceConfig c;
  DWORD r = vlx::svc::CheckServiceName(name);
  if (r == ERROR_SUCCESS) r = vlx::svc::ReadServiceConfig(name, &c);
  if (r != ERROR_SUCCESS) {
    SetLastError(r);
    return nullptr;
  }
  SC_HANDLE h = NewHandle(Opened{false, access, c.name, m->backend});
  if (h == nullptr) return nullptr;
  std::lock_guard<std::mutex> l(Handles().lock);
  ++Handles().count[Folded(c.name)];
  return h;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD access) {
  const std::wstring name = FromUtf8(serviceName ? serviceName : "");
  return OpenServiceW(manager, name.c_str(), access);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password) {
  const std::shared_ptr<const Opened> m = Manager(manager);
  if (!m) return nullptr;
  auto fail = [](DWORD error) -> SC_HANDLE {
    SetLastError(error);
    return nullptr;
  };
  if ((m->access & SC_MANAGER_CREATE_SERVICE) == 0) return fail(ERROR_ACCESS_DENIED);
  ServiceConfig c;
  c.name = serviceName ? serviceName : L"";
  if (DWORD r = vlx::svc::CheckNewServiceName(c.name); r != ERROR_SUCCESS) return fail(r);
  // Services run as the manager's user.
  if (serviceStartName || password) return fail(ERROR_INVALID_SERVICE_ACCOUNT);
  vlx::svc::ImageCommand command;
  if (binaryPathName == nullptr || startType > SERVICE_DISABLED || (loadOrderGroup && *loadOrderGroup) || tagId ||
      vlx::svc::SplitImagePath(binaryPathName, &command) != ERROR_SUCCESS) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (vlx::svc::MarkedForDeletion(c.name)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  c.displayName = displayName && *displayName ? displayName : c.name;
  c.type = serviceType;
  c.start = startType;
  c.errorControl = errorControl;
  c.imagePath = binaryPathName;
  c.dependencies = MultiSz(dependencies);
  if (DWORD r = vlx::svc::CreateServiceKey(c); r != ERROR_SUCCESS) return fail(r);
  if (DWORD r = m->backend->Configured(c); r != ERROR_SUCCESS) {
    vlx::svc::DeleteServiceKey(c.name);
    return fail(r);
  }
  return OpenServiceW(manager, c.name.c_str(), access);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         DWORD* tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR password) {
  const Wide name(serviceName), display(displayName), path(binaryPathName), group(loadOrderGroup),
      startName(serviceStartName), secret(password);
  const std::wstring deps = WideMultiSz(dependencies);
  return CreateServiceW(manager, name.get(), display.get(), access, serviceType, startType, errorControl, path.get(),
                        group.get(), tagId, dependencies ? deps.c_str() : nullptr, startName.get(), secret.get());
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_CHANGE_CONFIG);
  if (!s) return FALSE;
  if (serviceStartName || password) return Fail(ERROR_INVALID_SERVICE_ACCOUNT);
  ServiceConfig c;
  if (DWORD r = vlx::svc::ReadServiceConfig(s->name, &c); r != ERROR_SUCCESS) return Fail(r);
  if (vlx::svc::MarkedForDeletion(c.name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  vlx::svc::ImageCommand command;
  if ((startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) || (loadOrderGroup && *loadOrderGroup) ||
      tagId || (binaryPathName && vlx::svc::SplitImagePath(binaryPathName, &command) != ERROR_SUCCESS)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (serviceType != SERVICE_NO_CHANGE) c.type = serviceType;
  if (startType != SERVICE_NO_CHANGE) c.start = startType;
  if (errorControl != SERVICE_NO_CHANGE) c.errorControl = errorControl;
  if (binaryPathName) c.imagePath = binaryPathName;
  if (dependencies) c.dependencies = MultiSz(dependencies);
  if (displayName) c.displayName = displayName;
  if (DWORD r = vlx::svc::WriteServiceConfig(c); r != ERROR_SUCCESS) return Fail(r);
  const DWORD r = s->backend->Configured(c);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCSTR binaryPathName, LPCSTR loadOrderGroup, DWORD* tagId, LPCSTR dependencies,
                          LPCSTR serviceStartName, LPCSTR password, LPCSTR displayName) {
  const Wide path(binaryPathName), group(loadOrderGroup), startName(serviceStartName), secret(password),
      display(displayName);
  const std::wstring deps = WideMultiSz(dependencies);
  return ChangeServiceConfigW(service, serviceType, startType, errorControl, path.get(), group.get(), tagId,
                              dependencies ? deps.c_str() : nullptr, startName.get(), secret.get(), display.get());
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  if (argc > 0 && argv == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(ToUtf8(argv[i] ? argv[i] : L""));
  return Start(service, std::move(args));
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  if (argc > 0 && argv == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return Start(service, std::move(args));
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  const DWORD needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                       : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                                : 0;
  if (needed == 0) return Fail(service ? ERROR_INVALID_SERVICE_CONTROL : ERROR_INVALID_HANDLE);
  const std::shared_ptr<const Opened> s = Service(service, needed);
  if (!s) return FALSE;
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (control == SERVICE_CONTROL_STOP) {
    const DWORD r = s->backend->Stop(s->name);
    if (r != ERROR_SUCCESS) {
      Status(s.get(), status);
      return Fail(r);
    }
    return Status(s.get(), status) ? TRUE : FALSE;
  }
  if (!Status(s.get(), status)) return FALSE;
  return status->dwCurrentState == SERVICE_STOPPED ? Fail(ERROR_SERVICE_NOT_ACTIVE) : TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_QUERY_STATUS);
  if (!s) return FALSE;
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return Status(s.get(), status) ? TRUE : FALSE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_QUERY_STATUS);
  if (!s) return FALSE;
  if (infoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || bufSize < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SERVICE_STATUS_PROCESS status{};
  if (!Status(s.get(), &status)) return FALSE;
  std::memcpy(buffer, &status, sizeof status);
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, DWORD* bytesNeeded) {
  return FillConfig<QUERY_SERVICE_CONFIGW, wchar_t>(service, config, bufSize, bytesNeeded);
}

BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufSize, DWORD* bytesNeeded) {
  return FillConfig<QUERY_SERVICE_CONFIGA, char>(service, config, bufSize, bytesNeeded);
}

namespace {

template <typename Char>
BOOL DisplayName(SC_HANDLE manager, const std::wstring& name, Char* displayName, DWORD* chars) {
  if (!Manager(manager)) return FALSE;
  if (chars == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD room = *chars;
  if (displayName && room > 0) displayName[0] = Char{};  // empty when it fails
  ServiceConfig c;
  DWORD r = vlx::svc::CheckServiceName(name);
  if (r == ERROR_SUCCESS) r = vlx::svc::ReadServiceConfig(name, &c);
  if (r != ERROR_SUCCESS) return Fail(r);
  const std::basic_string<Char> text = TextOf(c.displayName, Char{});
  *chars = static_cast<DWORD>(text.size());
  if (displayName == nullptr || room <= text.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(displayName, text.c_str(), (text.size() + 1) * sizeof(Char));
  return TRUE;
}

}  // namespace

BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR serviceName, LPWSTR displayName, DWORD* chars) {
  return DisplayName(manager, serviceName ? serviceName : L"", displayName, chars);
}

BOOL GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR serviceName, LPSTR displayName, DWORD* chars) {
  return DisplayName(manager, FromUtf8(serviceName ? serviceName : ""), displayName, chars);
}

BOOL DeleteService(SC_HANDLE service) {
  const std::shared_ptr<const Opened> s = Service(service, SERVICE_DELETE);
  if (!s) return FALSE;
  if (vlx::svc::MarkedForDeletion(s->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  const std::wstring key = std::wstring(vlx::svc::kServicesKey) + L"\\" + s->name;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) {
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  }
  const DWORD one = 1;
  const LSTATUS set = RegSetValueExW(h, L"DeleteFlag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(h);
  if (set != ERROR_SUCCESS) return Fail(static_cast<DWORD>(set));
  {
    // The key goes when this process's last handle to it closes (and the service has stopped).
    std::lock_guard<std::mutex> l(Handles().lock);
    Handles().deleted.insert(Folded(s->name));
  }
  const DWORD r = s->backend->Deleted(s->name);
  return r == ERROR_SUCCESS ? TRUE : Fail(r);
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services, DWORD bufSize,
                            DWORD* bytesNeeded, DWORD* servicesReturned) {
  return FillDependents<ENUM_SERVICE_STATUSW, wchar_t>(service, serviceState, services, bufSize, bytesNeeded,
                                                       servicesReturned);
}

BOOL EnumDependentServicesA(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSA services, DWORD bufSize,
                            DWORD* bytesNeeded, DWORD* servicesReturned) {
  return FillDependents<ENUM_SERVICE_STATUSA, char>(service, serviceState, services, bufSize, bytesNeeded,
                                                    servicesReturned);
}

BOOL CloseServiceHandle(SC_HANDLE h) {
  std::optional<std::shared_ptr<const Opened>> taken = OpenedHandles().Remove(reinterpret_cast<uintptr_t>(h));
  if (!taken) return Fail(ERROR_INVALID_HANDLE);
  const Opened* handle = taken->get();
  bool release = false;
  if (!handle->isManager) {
    std::lock_guard<std::mutex> l(Handles().lock);
    const std::wstring folded = Folded(handle->name);
    if (--Handles().count[folded] <= 0) {
      Handles().count.erase(folded);
      release = Handles().deleted.erase(folded) != 0;
    }
  }
  if (release) handle->backend->Released(handle->name);
  return TRUE;
}
