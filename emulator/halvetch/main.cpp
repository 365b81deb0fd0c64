// The manager program's command line.
#include "Halvetch.h"
#include "vlx/cli.h"

namespace {

// The usage text, printed both when help is asked for and when arguments are refused.
constexpr const char* kUsage =
    "usage: Halvetch\n"
    "The manager of a machine without the channel processor: opens the emulator, starts the\n"
    "server's services (Quendrix, Yarrowen, Skelpidar, \"Marquent Orbenna\"; Olvanet and Brastique\n"
    "are listed and stopped only), stops or restarts them with one button and launches the operator\n"
    "application (C:\\profile\\corvantis.exe). Closing the window stops the services and the emulator.\n"
    "Run it with VLX_MACHINE_DIR set to the machine folder, on a display or offscreen\n"
    "(VLX_UI_BACKEND=offscreen). REG_DWORD \"ServiceWaitSeconds\" under HKLM\n"
    "\"Software\\Marquent Group\\Halvetch\" bounds each wait for a service (default 30).\n";

// Lives at namespace scope, so it is constructed before main runs.
CHalvetchApp theApp;

}  // namespace

int main(int argc, char** argv) {
  // Checked before the argument count, so asking for help is not refused as an extra argument.
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  // Any other argument is refused: for example "Halvetch now" gives argc 2 and ends with the usage
  // text.
  if (argc > 1) return vlx::cli::BadUsage("Halvetch", "takes no arguments", kUsage);
  return AfxWinMain(argc, argv);
}
