// A service's ImagePath comes from the registry, which anyone with the
// machine's rights may edit. Any text: split without a crash, and what is
// accepted names an absolute program path whose words hold no NUL.
#include <cstdlib>
#include <string>

#include "scratch_machine.h"
#include "servicedb.h"
#include "win/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool scratch = (vlxfuzz::UseScratchMachineFolder(), true);
  (void)scratch;
  const std::wstring imagePath = vlx::text::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  vlx::svc::ImageCommand command;
  if (vlx::svc::SplitImagePath(imagePath, &command) != ERROR_SUCCESS) return 0;
  if (command.program.empty() || command.program[0] != '/') std::abort();
  if (command.program.find('\0') != std::string::npos) std::abort();
  for (const std::string& a : command.args) {
    if (a.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
