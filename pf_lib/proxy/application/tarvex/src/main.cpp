// Tarvex: the channel host program. With a registration switch it registers
// or unregisters the local server and ends with the result.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TarvexModule.h"
#include "quasset/Quasset.h"
#include "win/text.h"

int main(int argc, char** argv) {
  QuassetOpenW(L"local", L"tarvex");
  std::wstring commandLine;
  for (int i = 1; i < argc; ++i) commandLine += vlx::text::FromUtf8(argv[i]) + L" ";
  int rc = 0;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::wstring path = n > 0 ? vlx::text::FromUtf8(std::string(exe, static_cast<size_t>(n))) : L"";
  switch (CTarvexModule::ParseCommandLine(commandLine)) {
    case CTarvexModule::Switch::RegServer: rc = CTarvexModule::RegisterServer(path, false); break;
    case CTarvexModule::Switch::RegServerPerUser: rc = CTarvexModule::RegisterServer(path, true); break;
    case CTarvexModule::Switch::UnregServer: rc = CTarvexModule::UnregisterServer(false); break;
    case CTarvexModule::Switch::UnregServerPerUser: rc = CTarvexModule::UnregisterServer(true); break;
    case CTarvexModule::Switch::None:
      std::fprintf(stderr, "Tarvex: serving channels out of process is not available in this build\n");
      rc = 1;
      break;
  }
  QuassetClose();
  return rc;
}
