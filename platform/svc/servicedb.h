// The service database both managers share: one registry key a service,
// HKLM\System\CurrentControlSet\Services\<name>, with the values the original
// keeps there (ImagePath, DisplayName, Start, Type, ErrorControl,
// DependOnService) and "StopTimeoutMs", so vlx-reg shows and edits it.
#pragma once

#include <string>
#include <vector>

#include "win/winsvc.h"

namespace vlx::svc {

constexpr const wchar_t* kServicesKey = L"System\\CurrentControlSet\\Services";
constexpr DWORD kDefaultStopTimeoutMs = 30000;

struct ServiceConfig {
  std::wstring name;  // as stored (the key's own spelling)
  std::wstring displayName;
  std::wstring imagePath;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::vector<std::wstring> dependencies;
  DWORD stopTimeoutMs = kDefaultStopTimeoutMs;
};

// 1 to 256 characters, none of them '/', '\' or a control character:
// ERROR_SUCCESS, else ERROR_INVALID_NAME.
DWORD CheckServiceName(const std::wstring& name);

// The longest name a new service may have: everything named after it (its
// systemd unit "vlx-<prefix>-<escaped name>.service", the longest, then
// logs/service-<name>.log and run/services/<name>.pid) fits a file name's
// 255 bytes. In the escaped name a letter, digit, ':', '_' or '.' takes one
// byte, every other byte of the UTF-8 text four, so a name of letters and
// digits may have 234 characters.
constexpr size_t kMaxUnitNameBytes = 255;
// CheckServiceName, and ERROR_FILENAME_EXCED_RANGE for a name too long to be
// a service's: what CreateService checks.
DWORD CheckNewServiceName(const std::wstring& name);

// An ImagePath split into the host path of its program and its arguments.
struct ImageCommand {
  std::string program;
  std::vector<std::string> args;
};
// The program is a drive path or an absolute path, quoted when it holds
// spaces; the arguments follow the original's quoting rules.
// ERROR_INVALID_PARAMETER for an empty or relative program.
DWORD SplitImagePath(const std::wstring& imagePath, ImageCommand* command);

// StartService's arguments as one text for $VLX_SERVICE_ARGS (each word
// quoted under the original's rules), and back.
std::string JoinServiceArgs(const std::vector<std::string>& args);
std::vector<std::string> SplitServiceArgs(const std::string& text);

// Writes a new service (ERROR_SERVICE_EXISTS when a service of that name,
// in any case, exists) or replaces the configuration of one.
DWORD CreateServiceKey(const ServiceConfig& config);
DWORD WriteServiceConfig(const ServiceConfig& config);
// ERROR_SERVICE_DOES_NOT_EXIST when there is no such key. A value missing or
// of the wrong type reads as its default.
DWORD ReadServiceConfig(const std::wstring& name, ServiceConfig* config);
DWORD DeleteServiceKey(const std::wstring& name);
// Whether DeleteService marked the service for deletion (REG_DWORD "DeleteFlag" 1).
bool MarkedForDeletion(const std::wstring& name);
// Every service's name, in the registry's order.
std::vector<std::wstring> ListServices();
// Every service's configuration, in the registry's order.
std::vector<ServiceConfig> AllServiceConfigs();

// True when a and b name the same service.
bool SameServiceName(const std::wstring& a, const std::wstring& b);

}  // namespace vlx::svc
