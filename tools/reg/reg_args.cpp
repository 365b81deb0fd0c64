// vlx-reg's command line: key names, switches and value data, parsed before
// anything is done.
#include "reg_args.h"

#include <cstring>

namespace vlxreg {

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list) {
    if (x == s) return true;
  }
  return false;
}

int HexDigit(char c);

// An unsigned number in decimal or 0x hex that fits max: digits only, no
// sign, no space.
bool ParseUnsigned(const std::string& s, unsigned long long max, unsigned long long* out) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  const std::string digits = hex ? s.substr(2) : s;
  if (digits.empty()) return false;
  unsigned long long v = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    if (v > (max - static_cast<unsigned>(d)) / base) return false;
    v = v * base + static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseKeyName(const std::string& text, KeyName* out, std::string* error) {
  if (text.rfind("\\\\", 0) == 0) {
    *error = "remote machines are not supported";
    return false;
  }
  std::string s = text;
  while (!s.empty() && s.back() == '\\') s.pop_back();
  size_t slash = s.find('\\');
  std::string root = Upper(s.substr(0, slash));
  struct Root {
    const char* longName;
    const char* shortName;
    HKEY key;
  };
  const Root roots[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
      {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
      {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
  };
  for (const auto& r : roots) {
    if (root == r.longName || root == r.shortName) {
      out->root = r.key;
      out->rootName = r.longName;
      out->subKey = slash == std::string::npos ? std::string() : s.substr(slash + 1);
      if (out->subKey.find("\\\\") != std::string::npos) {
        *error = "empty key name in '" + text + "'";
        return false;
      }
      return true;
    }
  }
  *error = "invalid key name '" + text + "': it must start with HKLM, HKCU, HKCR or their HKEY_ names";
  return false;
}

bool ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags, Args* out, std::string* error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    std::string name = a.size() >= 2 && (a[0] == '/' || a[0] == '-') ? Lower(a.substr(1)) : std::string();
    // A file path such as /tmp/x.reg is an argument, not a switch.
    bool looksLikeSwitch = !name.empty() && (a[0] == '-' || name.find_first_of("/.\\") == std::string::npos);
    if (!Contains(withValue, name) && !Contains(flags, name) && !looksLikeSwitch) {
      out->positional.push_back(a);
      continue;
    }
    if (Contains(withValue, name)) {
      if (i + 1 >= argv.size()) {
        *error = "/" + name + " needs a value";
        return false;
      }
      if (out->Has(name)) {
        *error = "/" + name + " given twice";
        return false;
      }
      out->switches[name] = argv[++i];
    } else if (Contains(flags, name)) {
      out->switches[name] = std::nullopt;
    } else {
      *error = "unknown switch " + a;
      return false;
    }
  }
  return true;
}

namespace {
struct TypeEntry {
  const char* name;
  DWORD type;
};
const TypeEntry kTypes[] = {
    {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
    {"REG_NONE", REG_NONE},
};
}  // namespace

bool ParseTypeName(const std::string& name, DWORD* type) {
  std::string up = Upper(name);
  for (const auto& t : kTypes) {
    if (up == t.name) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

const char* TypeName(DWORD type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "REG_UNKNOWN";
}

bool ParseData(DWORD type, const std::string& data, const std::string& multiSeparator, std::vector<BYTE>* out,
               std::string* error) {
  out->clear();
  switch (type) {
    case REG_DWORD:
    case REG_QWORD: {
      unsigned long long v = 0;
      unsigned long long max = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
      if (!ParseUnsigned(data, max, &v)) {
        *error = "'" + data + "' is not a " + (type == REG_DWORD ? "32" : "64") +
                 "-bit unsigned number (decimal or 0x hex)";
        return false;
      }
      size_t n = type == REG_DWORD ? 4 : 8;
      for (size_t i = 0; i < n; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
      return true;
    }
    case REG_BINARY:
    case REG_NONE: {
      std::string digits;
      for (char c : data) {
        if (c == ',' || c == ' ') continue;
        if (HexDigit(c) < 0) {
          *error = "binary data must be hex digits, like 0a1b2c";
          return false;
        }
        digits += c;
      }
      if (digits.size() % 2 != 0) {
        *error = "binary data needs an even number of hex digits";
        return false;
      }
      for (size_t i = 0; i < digits.size(); i += 2) {
        out->push_back(static_cast<BYTE>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
      }
      return true;
    }
    case REG_MULTI_SZ: {
      if (multiSeparator.empty()) {
        *error = "the /s separator must not be empty";
        return false;
      }
      size_t start = 0;
      while (!data.empty()) {
        size_t next = data.find(multiSeparator, start);
        std::string part = data.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (part.empty()) {
          *error = "REG_MULTI_SZ data must not contain empty strings";
          return false;
        }
        out->insert(out->end(), part.begin(), part.end());
        out->push_back(0);
        if (next == std::string::npos) break;
        start = next + multiSeparator.size();
      }
      out->push_back(0);
      return true;
    }
    default:  // REG_SZ, REG_EXPAND_SZ
      out->assign(data.begin(), data.end());
      out->push_back(0);
      return true;
  }
}

}  // namespace vlxreg
