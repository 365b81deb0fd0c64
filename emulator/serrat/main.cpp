// vlx-serrat: opens the channel-processor emulator, runs until SIGINT or
// SIGTERM, then closes it. The emulator itself holds the machine folder:
// a second one, here or in the manager, is refused.
#include <signal.h>

#include <cstdio>
#include <string>

#include "vlx/cli.h"
#include "dravosk/Dravosk.h"
#include "win/machine.h"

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
  if (!SerratOpen(0)) {
    // A refused hold has said why on stderr already.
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
