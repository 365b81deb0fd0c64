// End-to-end tests on a real X screen: an Xvfb server of the test's own,
// xdotool to drive it from outside, and pictures of its root window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vlxtest/image.h"
#include "win/user.h"

namespace vlxtest {

// Starts "Xvfb -displayfd <fd> -screen 0 1280x1024x24 -nolisten tcp" (and
// `extra`, e.g. {"-extension", "MIT-SHM"} for a server without shared
// memory) for this test and points DISPLAY (and VLX_UI_BACKEND=x11) of this
// process and the programs it starts at it; ends it with the object. A
// missing Xvfb, or one that does not start, fails the test.
class Xvfb {
 public:
  explicit Xvfb(const std::vector<std::string>& extra = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Ok() const { return pid_ > 0; }
  const std::string& Error() const { return error_; }
  // ":<n>"
  const std::string& Display() const { return display_; }
  // Ends the server now (SIGKILL), as a crash would.
  void Kill();

 private:
  int pid_ = -1;
  void* holder_ = nullptr;  // a connection kept open (xcb_connection_t)
  std::string display_;
  std::string error_;
};

// xdotool on the test's display. Each call runs it once and returns its
// exit status (its output in *out when asked); a missing xdotool fails the
// test.
class XDo {
 public:
  static int Run(const std::vector<std::string>& args, std::string* out = nullptr);
  // The first shown window whose name matches, waiting for it up to 15 s
  // (as "search --sync --name" does, without waiting for ever); 0 when none
  // appeared.
  static unsigned long Search(const std::string& name);
  static int MouseMove(int x, int y);
  static int Click(int button = 1);
  static int MouseDown(int button = 1);
  static int MouseUp(int button = 1);
  static int Key(const std::string& keys);
  static int Type(const std::string& text);
};

// The root window of the test's display now, as the probes see pictures.
vlxtest::Image RootImage();
// Publishes the work area on the root window as a window manager with a
// panel does (_NET_WORKAREA: x, y, width, height).
void PublishWorkArea(int x, int y, int width, int height);

// Runs this process's message loop (real clock) until done() or ms pass;
// returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
// Runs it for ms.
void PumpFor(int ms);

// Starts the registered test child `name` (see vlxtest/machine.h) with its
// standard output and error into logPath; returns its pid (-1 on failure).
int SpawnChildLogged(const std::string& name, const std::vector<std::string>& args, const std::string& logPath);
// A window of another UI process as `vlx-ui tree <pid>` lists it.
struct UiWindow {
  bool found = false;  // false: no such window (the rest is empty)
  int depth = 0;
  std::string cls;
  int id = 0;
  RECT rect{};  // on the screen
  bool visible = false, enabled = false, focus = false;
  std::string text;
  POINT Centre() const { return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }
};
// The windows of UI process pid, top-levels topmost first, each followed by
// its children; vlxUi is the vlx-ui program. Empty when it does not answer.
std::vector<UiWindow> UiTree(const std::string& vlxUi, int pid);
// The first child window with control id `id` (with shownOnly, the first
// shown one).
UiWindow FindControl(const std::string& vlxUi, int pid, int id, bool shownOnly = false);
// The topmost shown top-level window.
UiWindow TopWindow(const std::string& vlxUi, int pid);

// The file's contents ("" when missing).
std::string ReadFile(const std::string& path);
// The lines of text that start with `start` (a program's printed lines).
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start);

// Waits (real time, without pumping) until done() or seconds pass; returns done().
bool WaitFor(const std::function<bool()>& done, int seconds);

}  // namespace vlxtest
