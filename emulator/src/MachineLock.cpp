// One emulator per machine folder: the owner's lock file run/serrat.lock, held
// without waiting; a refusal names the holder on stderr and in the log.
#include "MachineLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "entrypoint/EntryPoint.h"
#include "vlx/ownerlock.h"
#include "win/machine.h"

namespace dravosk {
namespace {

int gLockFd = -1;

// Said on stderr for whoever started the program, and in its log.
void Refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  VLX_BEGIN_METHOD_A(entry, "LockMachine");
    entry.LogErrorText(E_FAIL, VLX_HERE_A, why.c_str());
  VLX_END_METHOD_A(entry);
}

}  // namespace

bool LockMachine() {
  if (gLockFd >= 0) return true;
  std::string path;
  try {
    path = vlx::machine::RuntimeFolder() + "/serrat.lock";
  } catch (const vlx::machine::UnsafeFolder& e) {
    Refuse(e.what());
    return false;
  }
  std::string why;
  int fd = -1;
  switch (vlx::machine::TakeOwnerLock(path, LOCK_EX, std::chrono::milliseconds(0), &fd, &why)) {
    case vlx::machine::LockOutcome::kTaken:
      gLockFd = fd;
      return true;
    case vlx::machine::LockOutcome::kHeld:
      Refuse("an emulator already runs in the machine folder " + vlx::machine::Folder() + " (" + why +
             "); stop it first");
      break;
    case vlx::machine::LockOutcome::kFailed:
      Refuse("the emulator cannot start: " + why);
      break;
  }
  return false;
}

void UnlockMachine() {
  if (gLockFd < 0) return;
  ::close(gLockFd);
  gLockFd = -1;
}

}  // namespace dravosk
