#include "MachineLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "entrypoint/EntryPoint.h"
#include "vlx/run_lock.h"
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
  const int fd = vlx::machine::OpenFile(path, O_RDWR | O_CREAT | O_CLOEXEC, &why);
  if (fd < 0) {
    Refuse("cannot open " + path + ": " + (why.empty() ? std::strerror(errno) : why));
    return false;
  }
  pid_t holder = 0;
  switch (vlx::cli::TakeRunLock(fd, &holder)) {
    case vlx::cli::RunLockOutcome::kTaken:
      gLockFd = fd;
      return true;
    case vlx::cli::RunLockOutcome::kHeld:
      Refuse("an emulator already runs in the machine folder " + vlx::machine::Folder() + " (" +
             vlx::cli::HolderText(holder) + " holds " + path + "); stop it first");
      break;
    case vlx::cli::RunLockOutcome::kFailed:
      Refuse("cannot lock " + path + ": " + std::strerror(errno));
      break;
  }
  ::close(fd);
  return false;
}

void UnlockMachine() {
  if (gLockFd < 0) return;
  ::close(gLockFd);
  gLockFd = -1;
}

}  // namespace dravosk
