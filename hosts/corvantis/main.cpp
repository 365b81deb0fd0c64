// vlx-corvantis: a stand-in for the operator application. One main window
// titled "Corvantis" with a player view: a pane of the touch library's
// controls and a transport strip along its bottom, whose messages reach this
// window as the framework update message, like the manager's broadcasts. The
// window acts on each as a player would (a simulated clip), shows it in its
// status line and writes it to logs/corvantis.log ("transport 306 0",
// "scrub 360 42", "framework update 103 0"). At start it logs how it was
// launched (pid, session, working directory, open descriptors), so that tests
// can check the launch.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CorvantisView.h"
#include "corvantis/FrameworkUpdateMsg.h"
#include "vlx/cli.h"

namespace {

constexpr const char* kUsage =
    "usage: vlx-corvantis\n"
    "The operator application stand-in: a window titled \"Corvantis\" with a player view (a\n"
    "simulated clip, a transport strip) that shows and logs (logs/corvantis.log of the machine\n"
    "folder) each \"" VLX_FRAMEWORK_UPDATE_MSG_NAME "\" it receives, from its strip or broadcast.\n";

// The descriptors open when the program started, with what each is.
std::string g_startDescriptors;
int g_startDescriptorCount = 0;

void NoteDescriptors() {
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      ++g_startDescriptorCount;
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
      g_startDescriptors += std::string(" ") + e->d_name + "=" + target;
    }
    ::closedir(d);
  }
}

}  // namespace

int main(int argc, char** argv) {
  NoteDescriptors();
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc > 1) return vlx::cli::BadUsage("vlx-corvantis", "takes no arguments", kUsage);
  return RunCorvantis(argc, argv, g_startDescriptors, g_startDescriptorCount);
}
