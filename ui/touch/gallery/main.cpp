// vlx-gallery: the touch library's controls on pages. On a display it is
// interactive and prints every notification its pages receive (message,
// wParam, lParam, posted or sent); with --snapshot <dir> it runs offscreen
// once per look (the look is fixed per process) and writes
// gallery-<look>-<page>.png into dir.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gallery.h"
#include "vlx/cli.h"

extern char** environ;

namespace {

constexpr char kUsage[] =
    "usage: vlx-gallery [--page <name> | --snapshot <dir> [--regions]]\n"
    "  Shows every control of the touch library on pages, in the look of the\n"
    "  process (VLX_UI_LOOK: touch or workstation), and prints every\n"
    "  notification the pages receive. Keys 1-9 change the page (it prints\n"
    "  which key shows which), M on the menus page opens the touch menu.\n"
    "  --page <name>     starts on that page.\n"
    "  --snapshot <dir>  writes gallery-<look>-<page>.png of both looks into dir\n"
    "                    (offscreen; the folder is made when missing)\n"
    "  --regions         with --snapshot, also prints each control's region.\n";

// Each look in a process of its own: the look is fixed for a process.
int Snapshot(const std::string& dir, bool regions) {
  // An existing folder is accepted; the is_directory check catches a path that is there but is not
  // a folder, which the message reports when no error code was set.
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made || !std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "vlx-gallery: cannot make the folder %s: %s\n", dir.c_str(),
                 made ? made.message().c_str() : "a file is in the way");
    return 1;
  }
  int failures = 0;
  // The looks run one after another, each child awaited before the next, and a failed look is
  // counted rather than ending the loop, so the other look still writes its pictures.
  for (const char* look : {"touch", "workstation"}) {
    std::vector<std::string> env;
    // Every inherited variable is copied except the three the child gets below, so the caller's
    // values can neither override nor duplicate them; 12, 15 and 20 are the prefix lengths with
    // the '='.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VLX_UI_LOOK=", 12) != 0 && std::strncmp(*e, "VLX_UI_BACKEND=", 15) != 0 &&
          std::strncmp(*e, "VLX_GALLERY_REGIONS=", 20) != 0)
        env.push_back(*e);
    env.push_back(std::string("VLX_UI_LOOK=") + look);
    // The child prints region lines only when this variable is exactly "1", so it is set just with
    // --regions.
    if (regions) env.push_back("VLX_GALLERY_REGIONS=1");
    env.push_back("VLX_UI_BACKEND=offscreen");
    std::vector<char*> envp;
    // envp points into the strings of env, which must stay alive and unchanged until posix_spawn
    // returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", flag = "--snapshot-look", target = dir;
    // posix_spawn takes non-const char pointers, hence the mutable string copies.
    char* argv[] = {self.data(), flag.data(), target.data(), nullptr};
    pid_t pid = 0;
    // A spawn failure returns at once, so the remaining look is not tried.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed, like a nonzero exit; the raw status is printed
    // in hex.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "vlx-gallery: the %s look failed (status 0x%x)\n", look, status);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc == 3 && std::strcmp(argv[1], "--snapshot") == 0) return Snapshot(argv[2], false);
  if (argc == 4 && std::strcmp(argv[1], "--snapshot") == 0 && std::strcmp(argv[3], "--regions") == 0)
    return Snapshot(argv[2], true);
  // The flag each spawned child gets: one look, pictures into the given folder, messages not
  // printed.
  if (argc == 3 && std::strcmp(argv[1], "--snapshot-look") == 0) return gallery::Run(argv[2], nullptr);
  if (argc == 1) return gallery::Run(nullptr, nullptr);
  if (argc == 3 && std::strcmp(argv[1], "--page") == 0) return gallery::Run(nullptr, argv[2]);
  // A lone --snapshot or --page is reported as missing its value (vlx-gallery --page gives "--page
  // needs a value"); any other mismatch names the first argument as unknown.
  return vlx::cli::BadUsage(
      "vlx-gallery",
      argc == 2 && (std::strcmp(argv[1], "--snapshot") == 0 || std::strcmp(argv[1], "--page") == 0)
          ? std::string(argv[1]) + " needs a value"
          : std::string("unknown argument '") + argv[1] + "'",
      kUsage);
}
