// The backend a process shows its windows with.
#include "backend.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vlx::ui {

namespace {

// A backend that shows nothing: no display was given, or the one asked for
// cannot be reached. The first top-level window fails (the program goes on
// to its own end, closing what it opened), and the program, which did not
// run, never ends with success.
class Unusable final : public Backend {
 public:
  explicit Unusable(std::string why) : why_(std::move(why)) {}
  bool Usable() override {
    if (!told_) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why_.c_str());
      // Whatever the program does without its window, it did not run.
      NeverEndWithSuccess();
    }
    told_ = true;
    return false;
  }
  SIZE Screen() override { return MakeOffscreen()->Screen(); }
  RECT WorkArea() override { return MakeOffscreen()->WorkArea(); }

 private:
  std::string why_;
  bool told_ = false;
};

Backend* Choose() {
  const char* choice = std::getenv("VLX_UI_BACKEND");
  const char* display = std::getenv("DISPLAY");
  const bool hasDisplay = display && *display;
  if (choice && std::strcmp(choice, "offscreen") == 0) return MakeOffscreen();
  if (choice && *choice && std::strcmp(choice, "x11") != 0)
    return new Unusable(std::string("unknown VLX_UI_BACKEND \"") + choice + "\": use offscreen or x11");
  if (!choice || !*choice) {
    // No screen and none asked for: say how to run it.
    if (!hasDisplay)
      return new Unusable(
          "no X display (DISPLAY is not set): run it on a display, or set VLX_UI_BACKEND=offscreen (or use "
          "--snapshot where the program has it) to run without one");
  } else if (!hasDisplay) {
    return new Unusable("no X display: set DISPLAY or VLX_UI_BACKEND=offscreen");
  }
  std::string why;
  if (Backend* b = MakeX11(&why)) return b;
  return new Unusable(why);
}

}  // namespace

std::atomic<Backend*> g_chosen{nullptr};

void NeverEndWithSuccess() {
  static std::once_flag once;
  std::call_once(once, [] {
    on_exit(
        [](int status, void*) {
          if (status != 0) return;
          std::fflush(nullptr);
          std::_Exit(1);
        },
        nullptr);
  });
}

Backend& CurrentBackend() {
  static Backend* b = [] {
    Backend* c = Choose();
    g_chosen = c;
    return c;
  }();
  return *b;
}

Backend* ChosenBackend() { return g_chosen.load(); }

}  // namespace vlx::ui
