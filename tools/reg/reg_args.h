// Command-line parsing of vlx-reg: key names, switches and value data.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/registry.h"

namespace vlxreg {

// "HKLM\Software\Marquent Group\Proxy" split into its root and sub key.
struct KeyName {
  HKEY root = nullptr;
  std::string rootName;  // long form: HKEY_LOCAL_MACHINE
  std::string subKey;    // without leading or trailing backslash; may be empty
  std::string Display() const { return subKey.empty() ? rootName : rootName + "\\" + subKey; }
};

// Parses a key name; on failure returns false with a message.
bool ParseKeyName(const std::string& text, KeyName* out, std::string* error);

// Positional arguments and /switches (also -switches), switch names
// lower-cased; /v, /t, /d, /s (for add) take the next argument.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::optional<std::string>> switches;
  bool Has(const std::string& s) const { return switches.count(s) > 0; }
  std::string Get(const std::string& s) const {
    auto it = switches.find(s);
    return it == switches.end() || !it->second ? std::string() : *it->second;
  }
};
bool ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags, Args* out, std::string* error);

// A registry type name (REG_SZ ...), or false.
bool ParseTypeName(const std::string& name, DWORD* type);
const char* TypeName(DWORD type);

// The bytes RegSetValueExA takes for /d data of a type; false with a message
// when the data does not fit the type. multiSeparator splits REG_MULTI_SZ.
bool ParseData(DWORD type, const std::string& data, const std::string& multiSeparator, std::vector<BYTE>* out,
               std::string* error);

}  // namespace vlxreg
