// The stand-in's window side: the main window titled "Corvantis" with the
// player view, acting on every framework update message it receives.
#include "CorvantisView.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>

#include "Player.h"
#include "PlayerPane.h"
#include "afx/afxwin.h"
#include "corvantis/FrameworkUpdateMsg.h"
#include "win/machine.h"

namespace {

constexpr UINT_PTR kStartupTimer = 1, kLoadTimer = 2, kPlayTimer = 3, kClockTimer = 4;
constexpr UINT kStartupMs = 1000;  // the simulated start-up before the window shows
constexpr UINT kLoadMs = 800;      // loading a clip
constexpr UINT kPlayMs = 200;      // playback moves on in these steps
constexpr int kStatusHeight = 24;
constexpr WORD kFirstStateId = 439;
constexpr const char* kClipName = "Clip001";

UINT g_frameworkUpdate = 0;
// How the program was started, for the start line.
std::string g_startDescriptors;
int g_startDescriptorCount = 0;

void Log(const std::string& line) {
  std::string why;
  int fd = -1;
  try {
    fd = vlx::machine::OpenLog("corvantis", &why);
  } catch (const vlx::machine::UnsafeFolder&) {
    return;  // the machine folder's check has said why
  }
  if (fd < 0) return vlx::machine::ReportProblem(why);
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

class CCorvantisWnd : public CWnd {
 public:
  BOOL Make() {
    const LPCWSTR cls = AfxRegisterWndClass(0, ::LoadCursorW(nullptr, IDC_ARROW),
                                            reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    // Beside the manager's window, not over it.
    return CreateEx(0, cls, L"Corvantis", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 260, 20, 780,
                    600, nullptr, nullptr);
  }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT) {
    CRect client;
    GetClientRect(&client);
    client.bottom -= kStatusHeight;
    if (!pane_.Make(this, client)) return -1;
    pane_.Groups().onReordered = [this] { Log("group order " + corvantis::GroupOrder(pane_.Groups())); };
    SetTimer(kStartupTimer, kStartupMs, nullptr);
    SetTimer(kPlayTimer, kPlayMs, nullptr);
    SetTimer(kClockTimer, 1000, nullptr);
    ShowClock();
    Show();
    return 0;
  }
  afx_msg void OnTimer(UINT_PTR id) {
    if (id == kStartupTimer) {
      KillTimer(kStartupTimer);
      ShowWindow(SW_SHOW);
      Log("window shown");
      SetTimer(kLoadTimer, kLoadMs, nullptr);
    } else if (id == kLoadTimer) {
      KillTimer(kLoadTimer);
      player_.Load(kClipName);
      Log(std::string("clip loaded ") + kClipName);
      Show();
    } else if (id == kClockTimer) {
      ShowClock();
    } else if (id == kPlayTimer) {
      const int before = player_.PositionMs();
      const auto mode = player_.GetMode();
      player_.Tick(kPlayMs);
      if (player_.PositionMs() != before || player_.GetMode() != mode) Show();
    }
  }
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.SetBkMode(TRANSPARENT);
    CRect status(client.left, client.bottom - kStatusHeight, client.right, client.bottom);
    dc.FillSolidRect(&status, ::GetSysColor(COLOR_BTNFACE));
    status.left += 6;
    dc.DrawText(status_.c_str(), -1, &status, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  afx_msg LRESULT OnFrameworkUpdate(WPARAM wParam, LPARAM lParam) {
    const std::string line = corvantis::LogLine(wParam, lParam);
    status_ = std::wstring(line.begin(), line.end());
    Log(line);
    if (corvantis::KindOf(wParam) != corvantis::UpdateKind::Framework) {
      const WORD code = static_cast<WORD>(wParam);
      if (code == corvantis::kLoad) {
        // A new clip: nothing to play until it is loaded.
        player_.Unload();
        SetTimer(kLoadTimer, kLoadMs, nullptr);
      }
      player_.Act(code, lParam);
      Show();
    }
    CRect client;
    GetClientRect(&client);
    CRect status(client.left, client.bottom - kStatusHeight, client.right, client.bottom);
    InvalidateRect(&status, FALSE);
    UpdateWindow();
    return 0;
  }
  // A window manager sizes the window: the pane fills it again above the
  // status line.
  afx_msg void OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    if (pane_.GetSafeHwnd()) pane_.MoveWindow(0, 0, cx, std::max(cy - kStatusHeight, 0));
    Invalidate(FALSE);
  }
  afx_msg void OnDestroy() { ::PostQuitMessage(0); }
  DECLARE_MESSAGE_MAP()

 private:
  // The time of day of the machine, as a timecode.
  void ShowClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"%02d:%02d:%02d:00", local.tm_hour, local.tm_min, local.tm_sec);
    pane_.ShowTime(text);
  }
  // The strip and the pane show what the player does.
  void Show() {
    CTransportWnd& strip = pane_.Transport();
    const BOOL canPlay = player_.Loaded() ? TRUE : FALSE;
    if (strip.m_canPlay != canPlay) {
      strip.CanPlay(canPlay);
      strip.Invalidate(FALSE);
    }
    const auto latched = player_.Latched();
    for (size_t i = 0; i < latched.size(); ++i)
      strip.UpdateState(static_cast<WORD>(kFirstStateId + i), latched[i] ? TRUE : FALSE);
    strip.SetPercentComplete(player_.Fraction());
    pane_.ShowPlayer(player_);
  }

  corvantis::CPlayerPane pane_;
  corvantis::CSimulatedPlayer player_;
  std::wstring status_ = L"Ready";
};

BEGIN_MESSAGE_MAP(CCorvantisWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_REGISTERED_MESSAGE(g_frameworkUpdate, &CCorvantisWnd::OnFrameworkUpdate)
END_MESSAGE_MAP()

class CCorvantisApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    char cwd[4096] = "?";
    if (!::getcwd(cwd, sizeof cwd)) std::snprintf(cwd, sizeof cwd, "?");
    char line[4300];
    std::snprintf(line, sizeof line, "started pid %d session %d cwd %s descriptors %d", static_cast<int>(::getpid()),
                  static_cast<int>(::getsid(0)), cwd, g_startDescriptorCount);
    Log(line + std::string(" (") + g_startDescriptors + " )");
    g_frameworkUpdate = ::RegisterWindowMessageW(corvantis::kFrameworkUpdateMsgNameW);
    // Made here, not with the application object: the player's controls read
    // the machine's settings, which -h/--help must not touch.
    window_ = std::make_unique<CCorvantisWnd>();
    if (g_frameworkUpdate == 0 || !window_->Make()) {
      Log("could not make the main window");
      return FALSE;
    }
    m_pMainWnd = window_.get();
    return TRUE;
  }

 private:
  std::unique_ptr<CCorvantisWnd> window_;
};

CCorvantisApp theApp;

}  // namespace

int RunCorvantis(int argc, char** argv, const std::string& descriptors, int descriptorCount) {
  g_startDescriptors = descriptors;
  g_startDescriptorCount = descriptorCount;
  return AfxWinMain(argc, argv);
}

