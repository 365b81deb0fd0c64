// vlx-corvantis: a stand-in for the operator application. One main window
// titled "Corvantis" that shows, in its status line, each framework update
// the manager broadcasts ("CorvantisFrameworkUpdateMsg"), and writes it to
// logs/corvantis.log. At start it logs how it was launched (pid, session,
// working directory, open descriptors), so that tests can check the launch.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "afx/afxwin.h"
#include "vlx/cli.h"
#include "win/machine.h"

namespace {

constexpr const char* kUsage =
    "usage: vlx-corvantis\n"
    "The operator application stand-in: a window titled \"Corvantis\" that shows and logs\n"
    "(logs/corvantis.log of the machine folder) each \"CorvantisFrameworkUpdateMsg\" it receives.\n";

// Id of the only timer; OnTimer ignores any other id.
constexpr UINT_PTR kStartupTimer = 1;
constexpr UINT kStartupMs = 1000;  // the simulated start-up before the window shows

// Zero until InitInstance registers the broadcast message, which happens before the window is
// made.
UINT g_frameworkUpdate = 0;

// Opens, appends one line and closes on every call, so each line is on disk at once; if the file
// cannot be opened the line is silently dropped.
void Log(const std::string& line) {
  const std::string path = vlx::machine::LogFolder() + "/corvantis.log";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The descriptors open when the program started, with what each is.
std::string g_startDescriptors;
int g_startDescriptorCount = 0;

// Counts and describes each descriptor under /proc/self/fd, skipping the dot entries and the
// descriptor opendir itself uses.
void NoteDescriptors() {
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      ++g_startDescriptorCount;
      // Zeroed and given one byte less to readlink, so the link text always ends in a terminator;
      // an unreadable link shows as "?".
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
      g_startDescriptors += std::string(" ") + e->d_name + "=" + target;
    }
    ::closedir(d);
  }
}

class CCorvantisWnd : public CWnd {
 public:
  // The style has no WS_VISIBLE, so the window stays hidden until the start-up timer shows it.
  BOOL Make() {
    const LPCWSTR cls = AfxRegisterWndClass(0, ::LoadCursorW(nullptr, IDC_ARROW),
                                            reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    return CreateEx(0, cls, L"Corvantis", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 200, 160, 420, 160, nullptr,
                    nullptr);
  }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT) {
    SetTimer(kStartupTimer, kStartupMs, nullptr);
    return 0;
  }
  // Killing the timer before showing makes this a one-shot: the window is shown and "window shown"
  // logged exactly once.
  afx_msg void OnTimer(UINT_PTR id) {
    if (id != kStartupTimer) return;
    KillTimer(kStartupTimer);
    ShowWindow(SW_SHOW);
    Log("window shown");
  }
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.SetBkMode(TRANSPARENT);
    // A 28-pixel title band with 12-pixel margins at the top; below it the bottom 24 pixels form
    // the status strip, filled with the button face colour.
    CRect title(client.left + 12, client.top + 12, client.right - 12, client.top + 40);
    dc.DrawText(L"Operator application", -1, &title, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    CRect status(client.left, client.bottom - 24, client.right, client.bottom);
    dc.FillSolidRect(&status, ::GetSysColor(COLOR_BTNFACE));
    status.left += 6;
    dc.DrawText(status_.c_str(), -1, &status, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  // wParam is printed unsigned and lParam signed, so wParam 3 with lParam -1 gives "framework
  // update 3 -1"; the text is ASCII, so widening each byte gives the same wide string.
  afx_msg LRESULT OnFrameworkUpdate(WPARAM wParam, LPARAM lParam) {
    char text[64];
    std::snprintf(text, sizeof text, "framework update %lu %ld", static_cast<unsigned long>(wParam),
                  static_cast<long>(lParam));
    status_ = std::wstring(text, text + std::char_traits<char>::length(text));
    Log(text);
    // Invalidating and then updating repaints the status line at once instead of waiting for an
    // idle paint.
    Invalidate();
    UpdateWindow();
    return 0;
  }
  // Destroying the main window ends the message loop and so the program.
  afx_msg void OnDestroy() { ::PostQuitMessage(0); }
  DECLARE_MESSAGE_MAP()

 private:
  std::wstring status_ = L"Ready";
};

BEGIN_MESSAGE_MAP(CCorvantisWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_REGISTERED_MESSAGE(g_frameworkUpdate, &CCorvantisWnd::OnFrameworkUpdate)
END_MESSAGE_MAP()

class CCorvantisApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    // The cwd buffer starts as "?" and is reset to it if getcwd fails; line is larger than cwd so
    // a full path still fits with the fixed text.
    char cwd[4096] = "?";
    if (!::getcwd(cwd, sizeof cwd)) std::snprintf(cwd, sizeof cwd, "?");
    char line[4300];
    std::snprintf(line, sizeof line, "started pid %d session %d cwd %s descriptors %d", static_cast<int>(::getpid()),
                  static_cast<int>(::getsid(0)), cwd, g_startDescriptorCount);
    // One launch line: pid, session id, working directory, descriptor count, then each descriptor
    // as number=target.
    Log(line + std::string(" (") + g_startDescriptors + " )");
    g_frameworkUpdate = ::RegisterWindowMessageW(L"CorvantisFrameworkUpdateMsg");
    // Registration failure or window creation failure both end start-up with FALSE after logging.
    if (g_frameworkUpdate == 0 || !window_.Make()) {
      Log("could not make the main window");
      return FALSE;
    }
    m_pMainWnd = &window_;
    return TRUE;
  }

 private:
  CCorvantisWnd window_;
};

CCorvantisApp theApp;

}  // namespace

int main(int argc, char** argv) {
  // Taken before help or argument handling so the record shows the descriptors exactly as
  // inherited at launch.
  NoteDescriptors();
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (argc > 1) return vlx::cli::BadUsage("vlx-corvantis", "takes no arguments", kUsage);
  return AfxWinMain(argc, argv);
}
