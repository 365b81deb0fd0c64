// vlx-reg's command line: the input is the argument list, arguments separated
// by NUL bytes. Every parser of the tool sees it; none may crash, and what the
// number parser accepts fits its type.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reg_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.emplace_back();
    } else {
      argv.back() += static_cast<char>(data[i]);
    }
  }
  vlxreg::Args args;
  std::string error;
  vlxreg::ParseArgs(argv, {"v", "t", "d", "s"}, {"ve", "f"}, &args, &error);
  for (const auto& a : argv) {
    vlxreg::KeyName key;
    vlxreg::ParseKeyName(a, &key, &error);
    DWORD type = REG_NONE;
    vlxreg::ParseTypeName(a, &type);
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY}) {
      std::vector<BYTE> bytes;
      const std::string sep = args.Get("s").empty() ? std::string(1, '\0') : args.Get("s");
      if (vlxreg::ParseData(t, a, sep, &bytes, &error)) {
        if (t == REG_DWORD && bytes.size() != 4) std::abort();
        if (t == REG_QWORD && bytes.size() != 8) std::abort();
        if (t == REG_DWORD || t == REG_QWORD) {
          // Digits only, the way an operator writes them.
          for (char c : a) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X'))
              std::abort();
          }
        }
      }
    }
  }
  return 0;
}
