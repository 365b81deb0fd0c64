// vlx-serrat: opens the channel-processor emulator, runs until SIGINT or
// SIGTERM, then closes it. One emulator a machine folder: a second would
// serve the same pipes and status memory.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vlx/cli.h"
#include "vlx/run_lock.h"
#include "dravosk/Dravosk.h"
#include "win/machine.h"

namespace {

// Holds "<machine>/run/serrat.lock" for the life of the process; false (with
// the reason on stderr) when another emulator has it or it cannot be taken.
bool LockMachine() {
  std::string why;
  std::string path;
  try {
    path = vlx::machine::RuntimeFolder() + "/serrat.lock";
  } catch (const vlx::machine::UnsafeFolder& e) {
    std::fprintf(stderr, "vlx-serrat: %s\n", e.what());
    return false;
  }
  const int fd = vlx::machine::OpenFile(path, O_RDWR | O_CREAT | O_CLOEXEC, &why);
  if (fd < 0) {
    std::fprintf(stderr, "vlx-serrat: cannot open %s: %s\n", path.c_str(), why.empty() ? std::strerror(errno) : why.c_str());
    return false;
  }
  pid_t holder = 0;
  switch (vlx::cli::TakeRunLock(fd, &holder)) {
    case vlx::cli::RunLockOutcome::kTaken:
      return true;  // fd stays open: the lock lasts as long as this process
    case vlx::cli::RunLockOutcome::kHeld:
      std::fprintf(stderr, "vlx-serrat: an emulator already runs in the machine folder %s (%s holds %s); stop it first\n",
                   vlx::machine::Folder().c_str(), vlx::cli::HolderText(holder).c_str(), path.c_str());
      break;
    case vlx::cli::RunLockOutcome::kFailed:
      std::fprintf(stderr, "vlx-serrat: cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
      break;
  }
  ::close(fd);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: vlx-serrat\n"
      "Runs the channel-processor emulator in the machine folder (VLX_MACHINE_DIR)\n"
      "until SIGINT or SIGTERM.\n";
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc > 1) return vlx::cli::BadUsage("vlx-serrat", std::string("unexpected argument ") + argv[1], kUsage);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so every thread leaves them to sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (!LockMachine()) return 1;

  if (!SerratOpen(0)) {
    std::fprintf(stderr, "vlx-serrat: the emulator could not start (see the log in %s)\n",
                 vlx::machine::LogFolder().c_str());
    SerratClose();
    return 1;
  }
  std::printf("vlx-serrat: running in %s\n", vlx::machine::Folder().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  SerratClose();
  return 0;
}
