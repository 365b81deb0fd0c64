// vlx-reg: the registry of this machine (VLX_MACHINE_DIR) from the command
// line, in the manner of the Windows reg tool.
//
// Exit codes: 0 done; 1 the operation failed (key or value missing, access
// refused, a bad file); 2 the command line is wrong.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "reg_args.h"
#include "vlx/output_file.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using vlxreg::Args;
using vlxreg::KeyName;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Value names are at most 16383 characters: 4 UTF-8 bytes each, and the terminator.
constexpr DWORD kMaxNameBytes = 16383 * 4 + 1;

const char kUsageText[] =
    "Usage:\n"
    "  vlx-reg query  KEY [/v NAME | /ve] [/s]\n"
    "  vlx-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]\n"
    "  vlx-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  vlx-reg import FILE.reg     (a regular file of at most 64 MiB)\n"
    "  vlx-reg export KEY FILE.reg [/y]\n"
    "\n"
    "KEY    ROOT\\SubKey with ROOT one of HKLM, HKCU, HKCR (or HKEY_LOCAL_MACHINE,\n"
    "       HKEY_CURRENT_USER, HKEY_CLASSES_ROOT); quote names with spaces.\n"
    "TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY\n"
    "DATA   REG_DWORD/REG_QWORD: decimal or 0x hex; REG_BINARY: hex digits (0a1b2c);\n"
    "       REG_MULTI_SZ: strings separated by SEP (default \\0).\n"
    "/f     no confirmation (needed when not run from a terminal); /y overwrite FILE.\n"
    "The registry is the one of the machine folder named by VLX_MACHINE_DIR.\n";

int Usage(const std::string& error) {
  if (!error.empty()) std::cerr << "ERROR: " << error << "\n";
  std::cerr << kUsageText;
  return kUsage;
}

int Fail(const std::string& error) {
  std::cerr << "ERROR: " << error << "\n";
  return kFailed;
}

std::string Describe(LSTATUS st) {
  switch (st) {
    case ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return "Invalid key or value name, or data not suited to the type.";
    case ERROR_KEY_DELETED:
      return "The key was deleted meanwhile.";
    case ERROR_CANTWRITE:
      return "The registry file could not be written.";
    case ERROR_CANTREAD:
      return "The registry file could not be read.";
    case ERROR_REGISTRY_CORRUPT:
      return "The registry file is unusable.";
    case ERROR_NO_SYSTEM_RESOURCES:
      return "The registry file would grow beyond its 64 MiB limit; nothing was changed.";
    default:
      return "Registry error " + std::to_string(st) + ".";
  }
}

std::wstring W(const std::string& s) { return vlx::text::FromUtf8(s); }

// Asks on the terminal; without a terminal, only /f (force) answers yes.
// `confirmSwitch` is the switch of the command that confirms at once ("f", export's "y").
bool Confirm(const std::string& question, const Args& args, const char* confirmSwitch) {
  if (args.Has(confirmSwitch)) return true;
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << "ERROR: " << question << " Add /" << confirmSwitch
              << " to confirm when not running from a terminal.\n";
    return false;
  }
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

struct OpenKey {
  HKEY h = nullptr;
  ~OpenKey() {
    if (h) RegCloseKey(h);
  }
};

// ---- query ----------------------------------------------------------------------

std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  char buf[32];
  switch (type) {
    case REG_DWORD:
      if (data.size() == 4) {
        std::snprintf(buf, sizeof buf, "0x%x",
                      static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                            (static_cast<unsigned>(data[3]) << 24)));
        return buf;
      }
      break;
    case REG_QWORD:
      if (data.size() == 8) {
        unsigned long long v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | data[static_cast<size_t>(i)];
        std::snprintf(buf, sizeof buf, "0x%llx", v);
        return buf;
      }
      break;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
      // 8-bit data: strings separated by NULs, the last ones terminators.
      std::string s(data.begin(), data.end());
      while (!s.empty() && s.back() == '\0') s.pop_back();
      std::string out;
      for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
      return out;
    }
    default:
      break;
  }
  std::string out;
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

void PrintValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << vlxreg::TypeName(type) << "    "
            << FormatData(type, data) << "\n";
}

// Reads one value with the 8-bit calls (text comes back as UTF-8).
LSTATUS ReadValue(HKEY key, const std::string& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LSTATUS st = RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size);
  while (st == ERROR_SUCCESS) {
    data->assign(size, 0);
    st = RegQueryValueExA(key, name.c_str(), nullptr, type, data->data(), &size);
    if (st == ERROR_MORE_DATA) {
      st = ERROR_SUCCESS;  // changed meanwhile: ask again with the new size
      continue;
    }
    if (st == ERROR_SUCCESS) data->resize(size);
    break;
  }
  return st;
}

LSTATUS PrintKey(HKEY key, const std::string& display, bool recurse) {
  std::cout << "\n" << display << "\n";
  std::vector<char> name(kMaxNameBytes);
  for (DWORD i = 0;; ++i) {
    DWORD chars = kMaxNameBytes;
    DWORD type = 0;
    LSTATUS st = RegEnumValueA(key, i, name.data(), &chars, nullptr, &type, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) return st;
    std::vector<BYTE> data;
    if (ReadValue(key, name.data(), &type, &data) == ERROR_SUCCESS) PrintValue(name.data(), type, data);
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    DWORD chars = kMaxNameBytes;
    LSTATUS st = RegEnumKeyExA(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) return st;
    subkeys.emplace_back(name.data(), chars);
  }
  if (!recurse) {
    if (!subkeys.empty()) std::cout << "\n";
    for (const auto& s : subkeys) std::cout << display << "\\" << s << "\n";
    return ERROR_SUCCESS;
  }
  for (const auto& s : subkeys) {
    OpenKey sub;
    if (RegOpenKeyExA(key, s.c_str(), 0, KEY_READ, &sub.h) != ERROR_SUCCESS) continue;  // deleted meanwhile
    if (LSTATUS st = PrintKey(sub.h, display + "\\" + s, true)) return st;
  }
  return ERROR_SUCCESS;
}

int Query(const KeyName& key, const Args& args) {
  if (args.Has("v") && args.Has("ve")) return Usage("/v and /ve exclude each other");
  OpenKey k;
  LSTATUS st = RegOpenKeyExA(key.root, key.subKey.c_str(), 0, KEY_READ, &k.h);
  if (st != ERROR_SUCCESS) return Fail(Describe(st));
  if (args.Has("v") || args.Has("ve")) {
    std::string name = args.Get("v");
    DWORD type = 0;
    std::vector<BYTE> data;
    st = ReadValue(k.h, name, &type, &data);
    if (st != ERROR_SUCCESS) return Fail(Describe(st));
    std::cout << "\n" << key.Display() << "\n";
    PrintValue(name, type, data);
    return kOk;
  }
  st = PrintKey(k.h, key.Display(), args.Has("s"));
  return st == ERROR_SUCCESS ? kOk : Fail(Describe(st));
}

// ---- add / delete -------------------------------------------------------------------

int Add(const KeyName& key, const Args& args) {
  if (args.Has("v") && args.Has("ve")) return Usage("/v and /ve exclude each other");
  DWORD type = REG_SZ;
  if (args.Has("t") && !vlxreg::ParseTypeName(args.Get("t"), &type)) {
    return Usage("unknown type '" + args.Get("t") + "'");
  }
  bool setsValue = args.Has("v") || args.Has("ve") || args.Has("t") || args.Has("d");
  std::vector<BYTE> data;
  std::string error;
  std::string separator = args.Has("s") ? args.Get("s") : std::string("\\0");
  if (setsValue && (type == REG_DWORD || type == REG_QWORD) && !args.Has("d")) {
    return Usage(std::string(vlxreg::TypeName(type)) + " needs /d data");
  }
  if (setsValue && !vlxreg::ParseData(type, args.Get("d"), separator, &data, &error)) return Usage(error);
  if (key.subKey.empty() && !setsValue) return Usage("name a key below the root");

  OpenKey k;
  LSTATUS st = RegCreateKeyExA(key.root, key.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &k.h, nullptr);
  if (st != ERROR_SUCCESS) return Fail(Describe(st));
  if (setsValue) {
    std::string name = args.Get("v");
    DWORD size = 0;
    if (RegQueryValueExA(k.h, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
        !Confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite?", args,
                 "f")) {
      return kFailed;
    }
    st = RegSetValueExA(k.h, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    if (st != ERROR_SUCCESS) return Fail(Describe(st));
  }
  std::cout << "The operation completed successfully.\n";
  return kOk;
}

int Delete(const KeyName& key, const Args& args) {
  int which = args.Has("v") + args.Has("ve") + args.Has("va");
  if (which > 1) return Usage("/v, /ve and /va exclude each other");
  OpenKey k;
  LSTATUS st = RegOpenKeyExA(key.root, key.subKey.c_str(), 0, KEY_ALL_ACCESS, &k.h);
  if (st != ERROR_SUCCESS) return Fail(Describe(st));
  if (which == 0) {
    if (key.subKey.empty()) return Fail("a root key cannot be deleted");
    if (!Confirm("Permanently delete the registry key " + key.Display() + "?", args, "f")) return kFailed;
    st = RegDeleteTreeA(key.root, key.subKey.c_str());
  } else if (args.Has("va")) {
    if (!Confirm("Delete all values under the registry key " + key.Display() + "?", args, "f")) return kFailed;
    std::vector<char> name(kMaxNameBytes);
    while (st == ERROR_SUCCESS) {
      DWORD chars = kMaxNameBytes;
      st = RegEnumValueA(k.h, 0, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
      if (st == ERROR_SUCCESS) st = RegDeleteValueA(k.h, name.data());
    }
    if (st == ERROR_NO_MORE_ITEMS) st = ERROR_SUCCESS;
  } else {
    std::string name = args.Get("v");
    DWORD size = 0;
    st = RegQueryValueExA(k.h, name.c_str(), nullptr, nullptr, nullptr, &size);
    if (st != ERROR_SUCCESS) return Fail(Describe(st));
    if (!Confirm("Delete the registry value " + (name.empty() ? std::string("(Default)") : name) + "?", args,
                 "f")) {
      return kFailed;
    }
    st = RegDeleteValueA(k.h, name.c_str());
  }
  if (st != ERROR_SUCCESS) return Fail(Describe(st));
  std::cout << "The operation completed successfully.\n";
  return kOk;
}

// ---- import / export ----------------------------------------------------------------

// No file can hold more than the store may grow to.
constexpr size_t kMaxImportBytes = 64u << 20;

// Feeds the file to the import piece by piece as it reads it: a regular file
// only (a FIFO or device is neither waited on nor read without end), within
// the limit. Memory holds what was parsed, never the whole file.
bool ReadImportFile(const std::string& file, vlx::reg::TextImport* import, std::string* why) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open '" + file + "': " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *why = "'" + file + "' is not a regular file; import reads regular files only";
  if (ok && static_cast<unsigned long long>(st.st_size) > kMaxImportBytes) {
    ok = false;
    *why = "'" + file + "' is larger than 64 MiB, the most a registry holds";
  }
  std::vector<char> piece(ok ? 64u << 10 : 0);
  size_t have = 0;
  while (ok) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      *why = "cannot read '" + file + "': " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > kMaxImportBytes) {  // it grew while read
      ok = false;
      *why = "'" + file + "' is larger than 64 MiB, the most a registry holds";
      break;
    }
    import->Add(std::string_view(piece.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return ok;
}

int Import(const std::string& file) {
  vlx::reg::TextImport import;
  std::string why;
  if (!ReadImportFile(file, &import, &why)) return Fail(why + "; nothing was imported");
  std::vector<std::string> problems;
  LSTATUS st = import.Finish(&problems);
  for (const auto& p : problems) std::cerr << "ERROR: " << file << ": " << p << "\n";
  if (!problems.empty()) return Fail("nothing was imported from '" + file + "'");
  if (st != ERROR_SUCCESS) return Fail(Describe(st));
  std::cout << "The operation completed successfully.\n";
  return kOk;
}

int Export(const KeyName& key, const std::string& file, const Args& args) {
  std::string text;
  LSTATUS st = vlx::reg::ExportText(key.root, W(key.subKey).c_str(), &text);
  if (st != ERROR_SUCCESS) return Fail(Describe(st));
  if (::access(file.c_str(), F_OK) == 0 && !Confirm("File " + file + " exists, overwrite?", args, "y")) {
    return kFailed;
  }
  // Written to a new file beside it and put in its place once whole.
  vlx::cli::CReplacingOutput target(file);
  std::string error;
  if (!target.Open(&error) || !target.Write(text.data(), text.size(), &error) || !target.Commit(&error)) {
    return Fail(error + (::access(file.c_str(), F_OK) == 0 ? "; it is left as it was" : ""));
  }
  std::cout << "The operation completed successfully.\n";
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("");
  std::string command = argv[1];
  for (auto& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (command == "/?" || command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsageText;
    return kOk;
  }
  std::vector<std::string> rest(argv + 2, argv + argc);
  Args args;
  std::string error;
  KeyName key;
  auto needKey = [&](size_t positionals) -> int {
    if (args.positional.size() != positionals) {
      return Usage(args.positional.size() < positionals ? "missing argument" : "too many arguments");
    }
    if (!vlxreg::ParseKeyName(args.positional[0], &key, &error)) return Usage(error);
    return kOk;
  };

  if (command == "query") {
    if (!vlxreg::ParseArgs(rest, {"v"}, {"ve", "s"}, &args, &error)) return Usage(error);
    if (int rc = needKey(1)) return rc;
    return Query(key, args);
  }
  if (command == "add") {
    if (!vlxreg::ParseArgs(rest, {"v", "t", "d", "s"}, {"ve", "f"}, &args, &error)) return Usage(error);
    if (int rc = needKey(1)) return rc;
    return Add(key, args);
  }
  if (command == "delete") {
    if (!vlxreg::ParseArgs(rest, {"v"}, {"ve", "va", "f"}, &args, &error)) return Usage(error);
    if (int rc = needKey(1)) return rc;
    return Delete(key, args);
  }
  if (command == "import") {
    if (!vlxreg::ParseArgs(rest, {}, {}, &args, &error)) return Usage(error);
    if (args.positional.size() != 1) return Usage("import takes one file");
    return Import(args.positional[0]);
  }
  if (command == "export") {
    if (!vlxreg::ParseArgs(rest, {}, {"y"}, &args, &error)) return Usage(error);
    if (int rc = needKey(2)) return rc;
    return Export(key, args.positional[1], args);
  }
  return Usage("unknown command '" + std::string(argv[1]) + "'");
}
