// The service database both managers share: one registry key a service, with
// the values the original keeps there.
#include "servicedb.h"

#include <cwchar>
#include <cwctype>

#include "systemdunit.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace vlx::svc {
namespace {

std::wstring KeyOf(const std::wstring& name) { return std::wstring(kServicesKey) + L"\\" + name; }

class Key {
 public:
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  HKEY* Out() { return &h_; }
  HKEY Get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

DWORD ReadDwordValue(HKEY key, const wchar_t* name, DWORD dflt) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return dflt;
  }
  return value;
}

// The raw text of a REG_SZ / REG_EXPAND_SZ / REG_MULTI_SZ value, or nothing
// when missing or of another type.
bool ReadTextValue(HKEY key, const wchar_t* name, DWORD wanted, std::wstring* text) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != wanted && !(wanted == REG_SZ && type == REG_EXPAND_SZ)) return false;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  buffer.resize(size / sizeof(wchar_t));
  // A string's own terminator is not part of its text.
  if (wanted == REG_SZ) buffer.resize(std::wcslen(buffer.c_str()));
  *text = buffer;
  return true;
}

DWORD SetText(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
  return static_cast<DWORD>(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

DWORD SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return static_cast<DWORD>(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}

DWORD WriteValues(HKEY key, const ServiceConfig& c) {
  std::wstring multi;
  for (const std::wstring& d : c.dependencies) multi += d + L'\0';
  // SetText adds the final terminator of the list.
  const DWORD results[] = {
      SetText(key, L"ImagePath", REG_EXPAND_SZ, c.imagePath),
      SetText(key, L"DisplayName", REG_SZ, c.displayName),
      SetDword(key, L"Start", c.start),
      SetDword(key, L"Type", c.type),
      SetDword(key, L"ErrorControl", c.errorControl),
      SetText(key, L"DependOnService", REG_MULTI_SZ, multi),
      SetDword(key, L"StopTimeoutMs", c.stopTimeoutMs),
  };
  for (DWORD r : results) {
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD CheckServiceName(const std::wstring& name) {
  if (name.empty() || name.size() > 256) return ERROR_INVALID_NAME;
  for (wchar_t c : name) {
    if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

DWORD CheckNewServiceName(const std::wstring& name) {
  if (DWORD r = CheckServiceName(name); r != ERROR_SUCCESS) return r;
  return systemd::UnitNameBytes(name) > kMaxUnitNameBytes ? ERROR_FILENAME_EXCED_RANGE : ERROR_SUCCESS;
}

bool SameServiceName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

DWORD SplitImagePath(const std::wstring& imagePath, ImageCommand* command) {
  // A NUL would cut the program or an argument short at exec.
  if (imagePath.find(L'\0') != std::wstring::npos) return ERROR_INVALID_PARAMETER;
  const std::vector<std::wstring> words = vlx::process::SplitCommandLine(imagePath);
  if (words.empty()) return ERROR_INVALID_PARAMETER;
  const std::string program = vlx::process::HostPathOf(words[0]);
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  command->program = program;
  command->args.clear();
  for (size_t i = 1; i < words.size(); ++i) command->args.push_back(vlx::text::ToUtf8(words[i]));
  return ERROR_SUCCESS;
}

std::string JoinServiceArgs(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    if (!text.empty()) text += ' ';
    text += '"';
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      text += c;
    }
    text.append(backslashes * 2, '\\');  // before the closing quote
    text += '"';
  }
  return text;
}

std::vector<std::string> SplitServiceArgs(const std::string& text) {
  // The first word of a command line follows other rules: give it one.
  std::vector<std::wstring> words = vlx::process::SplitCommandLine(L"x " + vlx::text::FromUtf8(text));
  std::vector<std::string> args;
  for (size_t i = 1; i < words.size(); ++i) args.push_back(vlx::text::ToUtf8(words[i]));
  return args;
}

DWORD CreateServiceKey(const ServiceConfig& config) {
  if (DWORD r = CheckNewServiceName(config.name); r != ERROR_SUCCESS) return r;
  Key key;
  DWORD disposition = 0;
  if (LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(config.name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, key.Out(), &disposition);
      r != ERROR_SUCCESS) {
    return static_cast<DWORD>(r);
  }
  if (disposition != REG_CREATED_NEW_KEY) return ERROR_SERVICE_EXISTS;
  return WriteValues(key.Get(), config);
}

DWORD WriteServiceConfig(const ServiceConfig& config) {
  if (DWORD r = CheckServiceName(config.name); r != ERROR_SUCCESS) return r;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(config.name).c_str(), 0, KEY_ALL_ACCESS, key.Out()) != ERROR_SUCCESS) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  return WriteValues(key.Get(), config);
}

DWORD ReadServiceConfig(const std::wstring& name, ServiceConfig* config) {
  if (DWORD r = CheckServiceName(name); r != ERROR_SUCCESS) return r;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  ServiceConfig c;
  c.name = name;
  for (const std::wstring& stored : ListServices()) {
    if (SameServiceName(stored, name)) c.name = stored;
  }
  ReadTextValue(key.Get(), L"ImagePath", REG_SZ, &c.imagePath);
  if (!ReadTextValue(key.Get(), L"DisplayName", REG_SZ, &c.displayName)) c.displayName = c.name;
  c.start = ReadDwordValue(key.Get(), L"Start", SERVICE_DEMAND_START);
  if (c.start > SERVICE_DISABLED) c.start = SERVICE_DEMAND_START;
  c.type = ReadDwordValue(key.Get(), L"Type", SERVICE_WIN32_OWN_PROCESS);
  c.errorControl = ReadDwordValue(key.Get(), L"ErrorControl", SERVICE_ERROR_NORMAL);
  c.stopTimeoutMs = ReadDwordValue(key.Get(), L"StopTimeoutMs", kDefaultStopTimeoutMs);
  std::wstring multi;
  if (ReadTextValue(key.Get(), L"DependOnService", REG_MULTI_SZ, &multi)) {
    size_t at = 0;
    while (at < multi.size()) {
      const size_t end = multi.find(L'\0', at);
      const std::wstring item = multi.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
      if (!item.empty()) c.dependencies.push_back(item);
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
  }
  *config = c;
  return ERROR_SUCCESS;
}

DWORD DeleteServiceKey(const std::wstring& name) {
  if (DWORD r = CheckServiceName(name); r != ERROR_SUCCESS) return r;
  const LSTATUS r = RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  return static_cast<DWORD>(r);
}

bool MarkedForDeletion(const std::wstring& name) {
  return vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), L"DeleteFlag", 0) == 1;
}

std::vector<std::wstring> ListServices() {
  std::vector<std::wstring> names;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[300];
    DWORD chars = 300;
    if (RegEnumKeyExW(key.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  return names;
}

std::vector<ServiceConfig> AllServiceConfigs() {
  std::vector<ServiceConfig> all;
  for (const std::wstring& name : ListServices()) {
    ServiceConfig c;
    if (ReadServiceConfig(name, &c) == ERROR_SUCCESS) all.push_back(c);
  }
  return all;
}

}  // namespace vlx::svc
