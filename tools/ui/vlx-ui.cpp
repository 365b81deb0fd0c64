// vlx-ui: looks into the running UI processes of the machine folder
// (VLX_MACHINE_DIR) through their desktop bus sockets.
#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "vlx/ui.h"
#include "win/machine.h"
#include "win/user.h"

namespace {

constexpr const char* kUsage =
    "usage: vlx-ui <command> ...\n"
    "  tree <pid>          the windows of UI process <pid>, one a line, top-levels topmost first and\n"
    "                      each followed by its children (depth-first, topmost first):\n"
    "                      hwnd=0x.. parent=0x.. depth=N class=\"..\" id=N rect=L,T,R,B visible=0|1\n"
    "                      enabled=0|1 focus=0|1 capture=0|1 text=\"..\"\n"
    "                      (rect on the screen; texts in UTF-8 with \\\\ \\\" \\n \\r \\t \\xHH escapes;\n"
    "                      the text of password edits as one '*' a character)\n"
    "  snap <pid> <file>   a PNG of the visible top-level windows of <pid> (their bounding\n"
    "                      rectangle, transparent around them), written to a new <file>\n"
    "                      (0600, 0640 in group mode; an existing file is not overwritten)\n"
    "  screen <file>       a PNG of the whole X display (DISPLAY) as it shows now\n"
    "The process must be of this user (or of the machine group) and take its messages.\n"
    "Exit code 0 on success, 1 on a failure (printed), 2 on a bad command line.\n";

bool ParsePid(const char* text, DWORD* pid) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno || !end || *end || end == text || v == 0 || v > 0x7FFFFFFF) return false;
  *pid = static_cast<DWORD>(v);
  return true;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "vlx-ui: %s\n", why.c_str());
  return 1;
}

int Ask(const char* pidText, const char* request, std::string* answer) {
  DWORD pid = 0;
  if (!ParsePid(pidText, &pid)) return vlx::cli::BadUsage("vlx-ui", std::string("not a process id: ") + pidText, kUsage);
  std::string error;
  if (!vlx::ui::AskUiProcess(pid, request, answer, &error)) return Fail(error);
  return 0;
}

int Tree(char** args) {
  std::string answer;
  if (int r = Ask(args[0], "tree", &answer)) return r;
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the answer");
}

int Snap(char** args) {
  std::string png;
  if (int r = Ask(args[0], "snap", &png)) return r;
  // Always a new file of our own, put at the name only where nothing stands
  // (never one someone else put there, in a shared folder, nor through a
  // link) and only once whole. The picture shows what is on the screen: the
  // owner alone reads it (and the machine group in group mode).
  const std::string path = args[1];
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Fail(path + " already exists; not overwritten");
  vlx::cli::CReplacingOutput target(path, 0600);
  std::string error;
  if (!target.Open(&error)) return Fail(error);
  vlx::machine::ApplyGroup(target.Fd(), vlx::machine::Writers::kOwnerOnly);
  if (!target.Write(png.data(), png.size(), &error) || !target.CommitNew(&error)) return Fail(error);
  return 0;
}

// cairo's PNG encoder writes into a string; the file gets it whole.
cairo_status_t AppendPng(void* png, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(png)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

int Screen(char** args) {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  std::string why;
  if (!vlx::ui::GrabDisplay(&w, &h, &px, &why)) return Fail(why);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride), &px[static_cast<size_t>(y) * static_cast<size_t>(w)],
                static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(s);
  // Encoded, then written to a new file beside the picture's name and put in
  // its place once whole.
  std::string png;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &AppendPng, &png);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return Fail(std::string(args[0]) + ": " + cairo_status_to_string(st));
  vlx::cli::CReplacingOutput target(args[0]);
  std::string error;
  if (!target.Open(&error) || !target.Write(png.data(), png.size(), &error) || !target.Commit(&error)) {
    return Fail(error);
  }
  return 0;
}

struct Command {
  const char* name;
  int args;  // after the command's name
  int (*run)(char** args);
};

const Command kCommands[] = {
    {"tree", 1, &Tree},
    {"snap", 2, &Snap},
    {"screen", 1, &Screen},
};

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc < 2) return vlx::cli::BadUsage("vlx-ui", "a command is needed", kUsage);
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    if (argc - 2 != c.args)
      return vlx::cli::BadUsage("vlx-ui", std::string(c.name) + " takes " + std::to_string(c.args) + " argument(s)",
                                kUsage);
    return c.run(argv + 2);
  }
  return vlx::cli::BadUsage("vlx-ui", std::string("unknown command ") + argv[1], kUsage);
}
