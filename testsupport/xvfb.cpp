// End-to-end helpers on Xvfb (vlxtest/xvfb.h).
#include "vlxtest/xvfb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "vlx/ui.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"

extern char** environ;

namespace vlxtest {

namespace {

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// The program's full path on PATH, or "" when it is not there.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return {};
}

}  // namespace

Xvfb::Xvfb(const std::vector<std::string>& extra) {
  const std::string exe = OnPath("Xvfb");
  if (exe.empty()) {
    error_ = "Xvfb is not installed (tools/setup.sh installs it)";
    ADD_FAILURE() << error_;
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = "pipe failed";
    ADD_FAILURE() << error_;
    return;
  }
  std::vector<std::string> args{exe,      "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp"};
  args.insert(args.end(), extra.begin(), extra.end());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // The server's chatter stays out of the test's output.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto argv = Argv(args);
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb";
    ADD_FAILURE() << error_;
    return;
  }
  pid_ = pid;
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start";
    ADD_FAILURE() << error_;
    Kill();
    return;
  }
  number.resize(number.find('\n'));
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("VLX_UI_BACKEND", "x11", 1);
  // A server whose last client leaves starts over, refusing clients for a
  // moment: this connection stays for the test's length.
  holder_ = xcb_connect(display_.c_str(), nullptr);
}

Xvfb::~Xvfb() {
  if (holder_) xcb_disconnect(static_cast<xcb_connection_t*>(holder_));
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void Xvfb::Kill() {
  if (pid_ <= 0) return;
  if (holder_) xcb_disconnect(static_cast<xcb_connection_t*>(holder_));
  holder_ = nullptr;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// ---- xdotool ------------------------------------------------------------------------------------

int XDo::Run(const std::vector<std::string>& args, std::string* out) {
  static const std::string exe = OnPath("xdotool");
  if (exe.empty()) {
    ADD_FAILURE() << "xdotool is not installed (tools/setup.sh installs it)";
    return -1;
  }
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  pid_t pid = -1;
  auto argv = Argv(all);
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string output;
  if (rc == 0) {
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned long XDo::Search(const std::string& name) {
  std::string out;
  // --sync waits for ever: a bound ends it when the window never comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Run({"search", "--onlyvisible", "--name", name}, &out) == 0 && std::strtoul(out.c_str(), nullptr, 10))
      return std::strtoul(out.c_str(), nullptr, 10);
    ::usleep(50000);
  }
  return 0;
}

int XDo::MouseMove(int x, int y) { return Run({"mousemove", std::to_string(x), std::to_string(y)}); }
int XDo::Click(int button) { return Run({"click", std::to_string(button)}); }
int XDo::MouseDown(int button) { return Run({"mousedown", std::to_string(button)}); }
int XDo::MouseUp(int button) { return Run({"mouseup", std::to_string(button)}); }
int XDo::Key(const std::string& keys) { return Run({"key", keys}); }
int XDo::Type(const std::string& text) { return Run({"type", "--delay", "20", text}); }

// ---- Pictures ------------------------------------------------------------------------------------

vlxtest::Image RootImage() {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  std::string why;
  if (!vlx::ui::GrabDisplay(&w, &h, &px, &why)) {
    ADD_FAILURE() << why;
    return {};
  }
  for (uint32_t& p : px) p |= 0xFF000000;
  return vlxtest::Image(w, h, std::move(px));
}

void PublishWorkArea(int x, int y, int width, int height) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WORKAREA"), nullptr);
  if (!a) {
    ADD_FAILURE() << "no _NET_WORKAREA atom";
    xcb_disconnect(c);
    return;
  }
  const uint32_t area[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                           static_cast<uint32_t>(height)};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root->root, a->atom, XCB_ATOM_CARDINAL, 32, 4, area);
  std::free(a);
  // A round trip: the property is set when this returns.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// ---- Loops and children ----------------------------------------------------------------------------

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MSG m;
  while (!done()) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return done();
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left, 50)), QS_ALLINPUT);
  }
  return true;
}

void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }

int SpawnChildLogged(const std::string& name, const std::vector<std::string>& args, const std::string& logPath) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("VLX_TEST_CHILD=", 0) != 0) env.emplace_back(*e);
  env.push_back("VLX_TEST_CHILD=" + name);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  auto cargv = Argv(argv);
  auto cenv = Argv(env);
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

std::vector<UiWindow> UiTree(const std::string& vlxUi, int pid) {
  std::string out;
  RunCommand("'" + vlxUi + "' tree " + std::to_string(pid), &out);
  static const std::regex line(
      " depth=(\\d+) class=\"([^\"]*)\" id=(-?\\d+) rect=(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+) visible=(\\d) "
      "enabled=(\\d) focus=(\\d) capture=\\d text=\"(.*)\"$");
  std::vector<UiWindow> windows;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    UiWindow w;
    w.found = true;
    w.depth = std::stoi(m[1]);
    w.cls = m[2];
    w.id = std::stoi(m[3]);
    w.rect = RECT{std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
    w.visible = m[8] == "1";
    w.enabled = m[9] == "1";
    w.focus = m[10] == "1";
    w.text = m[11];
    windows.push_back(w);
  }
  return windows;
}

UiWindow FindControl(const std::string& vlxUi, int pid, int id, bool shownOnly) {
  for (const UiWindow& w : UiTree(vlxUi, pid))
    if (w.depth > 0 && w.id == id && (w.visible || !shownOnly)) return w;
  return {};
}

UiWindow TopWindow(const std::string& vlxUi, int pid) {
  for (const UiWindow& w : UiTree(vlxUi, pid))
    if (w.depth == 0 && w.visible) return w;
  return {};
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(start, 0) == 0) out.push_back(l);
  return out;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace vlxtest
