// ui_bench: how fast the window layer answers and repaints. A 1280x1024
// top-level holds a grid of system controls (push buttons, statics, edits,
// a list box); measured are the time from an injected press on a button to
// its repainted face presented, and full repaints of the window a second.
// Beside them, the same area filled and drawn by plain cairo into an image
// surface. Offscreen in one process, then on an Xvfb of its own in another.
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "vlx/ui_testing.h"
#include "win/user.h"

// Handed to both posix_spawn calls, so each spawned process gets this process's environment as it
// is then, including the VLX_MACHINE_DIR and DISPLAY that main sets.
extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: ui_bench [presses=2000] [repaints=200]\n"
    "Prints press-to-presented p50/p99/worst and full repaints a second of a 1280x1024\n"
    "window of controls, offscreen and on Xvfb, and plain cairo's repaints a second.\n";

using Clock = std::chrono::steady_clock;
// Eight 160-pixel columns fill the 1280 width, and twelve 85-pixel rows take 1020 of the 1024
// height. Each control sits 8 pixels into its cell and is 16 smaller, so row 1, column 2 holds a
// 144 x 69 control at (328, 93).
constexpr int kCols = 8, kRows = 12, kCellW = 160, kCellH = 85;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Dispatches only what is already queued and returns as soon as the queue is empty, never waiting.
void PumpIdle() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Picks each cell's kind by (r + c) % 4: 0 is a push button, 1 a static, 2 an edit and 3 a list
// box with six items. Each row of eight has two of each kind, so 24 of the 96 cells are buttons,
// and only those are collected.
HWND Sheet(std::vector<HWND>* buttons) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"VlxBenchSheet";
  // A system colour index plus one stands for that colour's brush, so erasing paints the button
  // face colour.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, L"VlxBenchSheet", L"Vlx UI bench", WS_POPUP, 0, 0, 1280, 1024, nullptr, nullptr,
                             nullptr, nullptr);
  if (!top) return nullptr;
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Ids run from 100, one per cell. id++ happens even when creation fails, so a skipped cell still
  // uses up its id.
  int id = 100;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const int x = c * kCellW + 8, y = r * kCellH + 8;
      const wchar_t* cls = L"Button";
      DWORD style = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;
      const wchar_t* text = L"Button";
      switch ((r + c) % 4) {
        case 1: cls = L"Static"; style = WS_CHILD | WS_VISIBLE | SS_LEFT; text = L"A static text of the sheet"; break;
        case 2: cls = L"Edit"; style = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL; text = L"Edit 0123"; break;
        case 3: cls = L"ListBox"; style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL; text = L""; break;
        default: break;
      }
      HWND h = CreateWindowExW(0, cls, text, style, x, y, kCellW - 16, kCellH - 16, top,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id++)), nullptr, nullptr);
      // A control that cannot be made is skipped; Measure fails only when no button at all was
      // made.
      if (!h) continue;
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
      if ((r + c) % 4 == 3)
        for (int i = 0; i < 6; ++i) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"List item"));
      if ((r + c) % 4 == 0) buttons->push_back(h);
    }
  // The window is shown, painted and its queue drained here, so the first measured press does not
  // pay for the first paint.
  ShowWindow(top, SW_SHOW);
  UpdateWindow(top);
  PumpIdle();
  return top;
}

// The layer's figures in this process, on whatever backend it chose.
int Measure(const char* name, int presses, int repaints) {
  std::vector<HWND> buttons;
  HWND top = Sheet(&buttons);
  if (!top || buttons.empty()) {
    std::fprintf(stderr, "ui_bench: cannot make the window (%lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::vector<double> lat;
  lat.reserve(static_cast<size_t>(presses));
  for (int i = 0; i < presses; ++i) {
    // Presses go round the buttons in creation order; with 24 buttons, press 25 lands on the first
    // one again.
    HWND b = buttons[static_cast<size_t>(i) % buttons.size()];
    RECT r;
    GetWindowRect(b, &r);
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The pointer is moved and its messages handled before the clock starts, so only the press
    // itself is timed.
    vlx::ui::InjectPointerMove(p);
    PumpIdle();
    const auto t0 = Clock::now();
    vlx::ui::InjectButton(vlx::ui::Button::Left, true, p);
    PumpIdle();  // the press taken, the face repainted and presented
    lat.push_back(Ms(Clock::now() - t0));
    // The release is untimed, so every press starts from a button that is up.
    vlx::ui::InjectButton(vlx::ui::Button::Left, false, p);
    PumpIdle();
  }
  std::sort(lat.begin(), lat.end());
  // at(q) takes the sorted value at index q times the count, clamped to the last; with 2000
  // presses, p50 is lat[1000] and p99 is lat[1980].
  auto at = [&](double q) { return lat[std::min(lat.size() - 1, static_cast<size_t>(q * static_cast<double>(lat.size())))]; };
  const auto t0 = Clock::now();
  // Each call invalidates the window, its frame and all children, and RDW_UPDATENOW paints them
  // before returning, so the loop's time is the repaints' own time.
  for (int i = 0; i < repaints; ++i)
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
  // For example, 200 repaints in 1600 ms give 125 repaints a second.
  const double perSecond = repaints / (Ms(Clock::now() - t0) / 1000.0);
  std::printf("%-10s press to presented p50 %.2f ms, p99 %.2f ms, worst %.2f ms (%d presses); %.1f full repaints/s\n",
              name, at(0.5), at(0.99), lat.back(), presses, perSecond);
  DestroyWindow(top);
  return 0;
}

// The floor: the same area and about the same drawing by plain cairo.
void CairoFloor(int repaints) {
  // One RGB24 surface of the window's size is reused. Each repaint gets a new context, paints the
  // background, then draws a white box with a 1-pixel black border and a line of text per cell.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 1024);
  const auto t0 = Clock::now();
  for (int i = 0; i < repaints; ++i) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.83, 0.82, 0.78);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const double x = c * kCellW + 8, y = r * kCellH + 8;
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, x, y, kCellW - 16, kCellH - 16);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_move_to(cr, x + 6, y + 20);
        cairo_show_text(cr, "A text of the sheet");
      }
    cairo_destroy(cr);
  }
  cairo_surface_flush(s);
  const double perSecond = repaints / (Ms(Clock::now() - t0) / 1000.0);
  cairo_surface_destroy(s);
  std::printf("%-10s %.1f full repaints/s (floor)\n", "cairo", perSecond);
}

// Starts Xvfb on a free display; its pid, with the display in *display.
pid_t StartXvfb(std::string* display) {
  // With -displayfd, Xvfb picks a free display and writes its number and a newline to the pipe's
  // write end, which the child inherits. The child closes the read end, and its stderr goes to
  // /dev/null.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char buf[32];
  // With the parent's write end closed, a dying Xvfb makes read return 0 instead of blocking.
  // Reading stops at a newline, a failed read or 20 s without data; "99\n" gives ":99".
  while (rc == 0 && number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0 || number.find('\n') == std::string::npos) return -1;
  *display = ":" + number.substr(0, number.find('\n'));
  return pid;
}

// Runs this same binary again through /proc/self/exe in child mode with one backend, so each
// backend gets a process of its own. Returns the child's exit code, or 1 when the spawn fails or
// the child does not exit normally.
int RunSelf(const char* self, const std::string& backend, int presses, int repaints) {
  std::vector<std::string> args{self, "--backend", backend, std::to_string(presses), std::to_string(repaints)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  // Child mode: the backend is put in the environment before any window call, and only Measure
  // runs.
  if (argc >= 3 && std::strcmp(argv[1], "--backend") == 0) {
    ::setenv("VLX_UI_BACKEND", argv[2], 1);
    return Measure(argv[2], argc > 3 ? std::atoi(argv[3]) : 2000, argc > 4 ? std::atoi(argv[4]) : 200);
  }
  const int presses = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int repaints = argc > 2 ? std::atoi(argv[2]) : 200;
  if (presses <= 0 || repaints <= 0) return vlx::cli::BadUsage("ui_bench", "counts must be positive", kUsage);
  char dir[] = "/tmp/ui_bench-XXXXXX";
  // Both child runs use this folder through the environment; it is removed at the end only when
  // this process made it.
  const bool ownFolder = ::mkdtemp(dir) != nullptr;
  if (ownFolder) ::setenv("VLX_MACHINE_DIR", dir, 1);
  // rc keeps the offscreen result and the x11 run's result is or-ed into it, so either failure
  // gives a nonzero exit.
  int rc = RunSelf(argv[0], "offscreen", presses, repaints);
  std::string display;
  const pid_t x = StartXvfb(&display);
  if (x <= 0) {
    std::fprintf(stderr, "ui_bench: cannot start Xvfb\n");
    rc = 1;
  } else {
    ::setenv("DISPLAY", display.c_str(), 1);
    // DISPLAY was just pointed at the new Xvfb in this process's environment, which this x11 child
    // inherits.
    rc |= RunSelf(argv[0], "x11", presses, repaints);
    ::kill(x, SIGTERM);
    ::waitpid(x, nullptr, 0);
  }
  // The cairo floor runs here in the parent, after both children, with no window layer involved.
  CairoFloor(repaints);
  // The machine folder was this run's alone.
  std::error_code ignored;
  if (ownFolder) std::filesystem::remove_all(dir, ignored);
  return rc;
}
