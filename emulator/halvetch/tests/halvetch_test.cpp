// The manager program: its identifiers, and its sequences run on the
// offscreen screen against vlx-scm with vlx-service stand-ins. The sequences
// sleep for real (a second a row, three seconds before stopping): few runs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HalvetchDlg.h"
#include "ServiceTable.h"
#include "quasset/Quasset.h"
#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/registry.h"
#include "vlxtest/ui.h"
#include "win/dialog.h"
#include "win/filemapping.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

namespace {

// The program's application object as InitInstance leaves it while the
// dialog runs: the dialog is the main window (the about box's owner).
CWinApp g_app;

using vlxtest::OnIdle;
using vlxtest::Pointer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Text(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

int ListRows(HWND dialog) { return static_cast<int>(SendDlgItemMessageW(dialog, IDC_SERVICE_LIST, LB_GETCOUNT, 0, 0)); }

// An operator's click, or double click. The test's clock stands still while
// the sequences sleep: clicks in separate steps are made apart in time as
// the operator's are, not taken for a double click.
void ClickControl(HWND dialog, int id, bool twice = false) {
  RECT r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  vlxtest::Advance(GetDoubleClickTime() + 1);
  Pointer::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (twice) Pointer::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// An operator's key press (Alt held with it when asked), made apart in time
// from what came before as ClickControl's clicks are.
void PressKey(int vk, bool alt = false) {
  vlxtest::Advance(GetDoubleClickTime() + 1);
  if (alt) vlxtest::Keys::Down(VK_MENU);
  vlxtest::Keys::Down(vk);
  vlxtest::Keys::Up(vk);
  if (alt) vlxtest::Keys::Up(VK_MENU);
}

// The processes running `program` now.
int Running(const std::string& program) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    n += !error && exe == program;
  }
  return n;
}

// The services whose state the manager's log shows reaching `state`
// ("RUNNING", "STOPPED"), in order.
std::vector<std::string> ServiceEvents(const char* state) {
  std::vector<std::string> names;
  std::istringstream in(ReadFile(vlx::machine::LogFolder() + "/services.log"));
  for (std::string line; std::getline(in, line);) {
    for (const SERVICE_TABLE_ROW& row : kServiceTable) {
      if (line.find(std::string(" ") + state + " ") != std::string::npos &&
          line.find(std::string(" ") + row.name + " pid ") != std::string::npos)
        names.push_back(row.name);
    }
  }
  return names;
}

// ---- Identifiers ------------------------------------------------------------------------

TEST(HalvetchIdentifiers, AsTheProgramDefinesThem) {
  const struct {
    const char* name;
    int start, stop;
  } rows[] = {{"Quendrix", 1, 1},  {"Olvanet", 0, 1},   {"Brastique", 0, 1},
              {"Yarrowen", 1, 1},  {"Skelpidar", 1, 1}, {"Marquent Orbenna", 1, 1}};
  static_assert(sizeof kServiceTable == 6 * 262);
  for (size_t i = 0; i < kServiceRows; ++i) {
    EXPECT_STREQ(kServiceTable[i].name, rows[i].name) << i;
    EXPECT_EQ(kServiceTable[i].start, rows[i].start) << i;
    EXPECT_EQ(kServiceTable[i].stop, rows[i].stop) << i;
  }
  EXPECT_EQ(WM_HALVETCH_STARTUP, static_cast<UINT>(WM_USER + 101));
  EXPECT_EQ(IDM_ABOUTBOX, 0x10u);
  EXPECT_EQ(kFrameworkGoingDown, 103u);
  EXPECT_STREQ(kOperatorProgram, "c:\\profile\\corvantis.exe");
  EXPECT_EQ(RegisterFrameworkUpdateMsg(), RegisterWindowMessageA("CorvantisFrameworkUpdateMsg"));

  struct Item {
    const wchar_t* cls;
    const wchar_t* text;
    WORD id;
    short x, y, cx, cy;
    DWORD style;  // bits that must be set
  };
  const auto check = [](int dialogId, const wchar_t* caption, short cx, short cy, const std::vector<Item>& items) {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(dialogId), RT_DIALOG);
    ASSERT_NE(res, nullptr) << dialogId;
    const auto* t = static_cast<const vlx::ui::DialogTemplate*>(LockResource(LoadResource(nullptr, res)));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, caption);
    EXPECT_STREQ(t->fontFace, L"MS Shell Dlg");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->cx, cx);
    EXPECT_EQ(t->cy, cy);
    EXPECT_TRUE(t->style & WS_SYSMENU);
    EXPECT_TRUE(t->style & DS_SETFONT);
    ASSERT_EQ(t->items.size(), items.size()) << dialogId;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& a = t->items[i];
      const Item& e = items[i];
      EXPECT_EQ(lstrcmpiW(a.className, e.cls), 0) << dialogId << " item " << i;
      if (IS_INTRESOURCE(e.text)) {
        EXPECT_EQ(a.text, e.text) << dialogId << " item " << i;
      } else {
        EXPECT_STREQ(a.text, e.text) << dialogId << " item " << i;
      }
      EXPECT_EQ(a.id, e.id) << dialogId << " item " << i;
      EXPECT_EQ(a.x, e.x);
      EXPECT_EQ(a.y, e.y);
      EXPECT_EQ(a.cx, e.cx);
      EXPECT_EQ(a.cy, e.cy);
      EXPECT_EQ(a.style & e.style, e.style) << dialogId << " item " << i;
    }
  };
  check(102, L"Serrat Manager", 137, 155,
        {{L"Button", L"Start Services", 1005, 7, 69, 34, 30, BS_ICON | WS_DISABLED},
         {L"ListBox", nullptr, 1000, 7, 17, 122, 45, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
         {L"Static", L"Services:", 0xFFFF, 7, 7, 30, 8, 0},
         {L"Button", L"Launch Corvantis", 1001, 7, 105, 34, 30, BS_ICON},
         {L"Static", L"Static", 1006, 0, 142, 137, 13, 0},
         {L"Static", L"Stop Services", 1003, 45, 79, 84, 8, WS_DISABLED},
         {L"Static", L"Launch Corvantis", 1004, 45, 117, 85, 8, 0}});
  check(100, L"About Halvetch", 235, 55,
        {{L"Static", MAKEINTRESOURCEW(128), 0xFFFF, 11, 17, 20, 20, SS_ICON},
         {L"Static", L"Halvetch Version 1.0", 0xFFFF, 40, 10, 119, 8, 0},
         {L"Static", L"Emulator and services", 0xFFFF, 40, 25, 119, 8, 0},
         {L"Button", L"OK", 1, 178, 7, 50, 16, BS_DEFPUSHBUTTON}});
  for (int icon : {128, 130, 132}) EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCEW(icon)), nullptr) << icon;
  char about[64];
  ASSERT_GT(LoadStringA(nullptr, 101, about, sizeof about), 0);
  EXPECT_STREQ(about, "&About Halvetch...");
}

// ---- The sequences -------------------------------------------------------------------------

// A machine with the six services installed as vlx-service stand-ins.
class HalvetchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VLX_SCM_PROGRAM", VLX_SCM_PROGRAM, 1);
    ::setenv("VLX_BUILD", VLX_BUILD_DIR, 1);
  }
  void TearDown() override {
    if (operator_ > 0) {
      ::kill(operator_, SIGTERM);
      ::waitpid(operator_, nullptr, 0);
    }
    std::string out;
    vlxtest::RunCommand(std::string("'") + VLX_SC_PROGRAM + "' shutdown", &out);
  }
  void Install(const std::string& options = "") {
    std::string out;
    ASSERT_EQ(vlxtest::RunCommand(options + " '" + VLX_INSTALL_SCRIPT + "' '" + vlxtest::MachineDir() + "'", &out), 0)
        << out;
  }
  static void SetWaitBound(DWORD seconds) {
    ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Halvetch", L"ServiceWaitSeconds",
                                   seconds),
              ERROR_SUCCESS);
  }
  static void SetStopTimeout(const wchar_t* service, DWORD ms) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(L"System\\CurrentControlSet\\Services\\") + service;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"StopTimeoutMs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    RegCloseKey(key);
  }
  // The operator stand-in in a process of its own, listening on the desktop bus.
  void StartOperatorStandIn() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("VLX_UI_BACKEND=offscreen");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VLX_CORVANTIS_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&operator_, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Its window (and so its bus socket) is up once it logged its start.
    for (int i = 0; i < 400 && ReadFile(CorvantisLog()).find("started") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  static std::string CorvantisLog() { return vlx::machine::LogFolder() + "/corvantis.log"; }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The dialog as the program runs it: the main window, the error log open.
  void Run(CHalvetchDlg& dialog) {
    QuassetOpenA("localHost", "Serrat");
    g_app.m_pMainWnd = &dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    g_app.m_pMainWnd = nullptr;
    QuassetClose();
  }
  vlxtest::UiScreen screen_;
  pid_t operator_ = -1;
};

TEST_F(HalvetchRun, StartsStopsRestartsAndStopsOnExit) {
  Install();
  StartOperatorStandIn();
  CHalvetchDlg dialog;
  std::chrono::steady_clock::time_point started;
  std::vector<std::string> stopsAfterStop;
  OnIdle({
      [&] {
        // Start-up done: rows 0, 3, 4, 5 started in order, all six listed.
        const HWND h = dialog.m_hWnd;
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        EXPECT_EQ(ServiceEvents("RUNNING"),
                  (std::vector<std::string>{"Quendrix", "Yarrowen", "Skelpidar", "Marquent Orbenna"}));
        EXPECT_EQ(ListRows(h), 6);
        EXPECT_EQ(Text(h, IDC_STATUS), " Ready");
        EXPECT_EQ(Text(h, IDC_TOGGLE_LABEL), "Stop Services");
        EXPECT_EQ(Text(h, IDC_TOGGLE), "Stop Services") << "the button's own text says what it does";
        EXPECT_TRUE(Enabled(h, IDC_TOGGLE));
        EXPECT_TRUE(Enabled(h, IDC_TOGGLE_LABEL));
        EXPECT_TRUE(Enabled(h, IDC_LAUNCH));
        // The two the manager does not start, started by hand: all six run.
        EXPECT_EQ(StartServiceByName("Olvanet"), 0u);
        EXPECT_EQ(StartServiceByName("Brastique"), 0u);
        ASSERT_TRUE(IsServiceRunning("Marquent Orbenna"));
        ClickControl(h, IDC_TOGGLE);
      },
      [&] {
        const HWND h = dialog.m_hWnd;
        EXPECT_EQ(ServiceEvents("STOPPED"), (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen",
                                                                   "Brastique", "Olvanet", "Quendrix"}));
        EXPECT_EQ(Count(ReadFile(CorvantisLog()), "framework update 103 0"), 1);
        EXPECT_EQ(Text(h, IDC_STATUS), " Stopped");
        EXPECT_EQ(Text(h, IDC_TOGGLE_LABEL), "Start Services");
        EXPECT_EQ(Text(h, IDC_TOGGLE), "Start Services");
        EXPECT_FALSE(Enabled(h, IDC_LAUNCH));
        EXPECT_EQ(ListRows(h), 0);
        ClickControl(h, IDC_TOGGLE);  // starts them again
      },
      [&] {
        const HWND h = dialog.m_hWnd;
        EXPECT_EQ(Text(h, IDC_STATUS), " Ready");
        EXPECT_TRUE(IsServiceRunning("Quendrix"));
        EXPECT_FALSE(IsServiceRunning("Olvanet"));
        ClickControl(h, IDC_TOGGLE, true);  // a double click stops them once
      },
      [&] {
        EXPECT_EQ(Text(dialog.m_hWnd, IDC_STATUS), " Stopped");
        stopsAfterStop = ServiceEvents("STOPPED");
        PressKey(VK_ESCAPE);
      },
  });
  started = std::chrono::steady_clock::now();
  Run(dialog);
  EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  // Exit after a stop: the broadcast again, nothing more stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Count(ReadFile(CorvantisLog()), "framework update 103 0"), 3);
  EXPECT_EQ(ServiceEvents("STOPPED"), stopsAfterStop);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Zq_TmsStatusShmem"), nullptr);
}

// A row missing, one start that never reports running, one start that fails
// and a service that outlives its stop timeout: the sequence goes through all
// of them, the status line names the two that did not start, and each is in
// the log. Enter does not end the program.
TEST_F(HalvetchRun, FailedStartsAreShownAndAKilledStopIsLogged) {
  SetWaitBound(2);
  Install("VLX_SERVICE_ARGS_4=--hang-start VLX_SERVICE_ARGS_0=--fail-start VLX_SERVICE_ARGS_3=--ignore-stop");
  SetStopTimeout(L"Yarrowen", 300);
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string("'") + VLX_SC_PROGRAM + "' delete Brastique", &out), 0) << out;
  CHalvetchDlg dialog;
  RECT placed{};
  OnIdle({
      [&] {
        const HWND h = dialog.m_hWnd;
        GetWindowRect(h, &placed);
        EXPECT_EQ(ListRows(h), 5);
        const std::string status = Text(h, IDC_STATUS);
        EXPECT_EQ(status.rfind(" Ready - ", 0), 0u) << status;
        EXPECT_NE(status.find("did not start"), std::string::npos) << status;
        // Both named, within the control.
        EXPECT_NE(status.find("Quendrix"), std::string::npos) << status;
        EXPECT_NE(status.find("Skelpidar"), std::string::npos) << status;
        const HWND line = GetDlgItem(h, IDC_STATUS);
        RECT area{};
        GetClientRect(line, &area);
        HDC dc = GetDC(line);
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(line, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32A(dc, status.c_str(), static_cast<int>(status.size()), &size);
        ReleaseDC(line, dc);
        EXPECT_LE(size.cx, area.right) << status;
        EXPECT_TRUE(IsServiceRunning("Marquent Orbenna"));  // the row after the hanging one
        PressKey(VK_RETURN);
      },
      [&] {
        // Enter changed nothing: still up, nothing stopped.
        ASSERT_TRUE(IsWindow(dialog.m_hWnd));
        EXPECT_TRUE(IsWindowVisible(dialog.m_hWnd));
        EXPECT_TRUE(IsServiceRunning("Yarrowen"));
        EXPECT_EQ(ServiceEvents("STOPPED").size(), 1u);  // the failed start only
        ClickControl(dialog.m_hWnd, IDC_TOGGLE);
      },
      [&] {
        EXPECT_EQ(ListRows(dialog.m_hWnd), 0);
        EXPECT_EQ(Text(dialog.m_hWnd, IDC_STATUS), " Stopped");
        PressKey(VK_ESCAPE);
      },
  });
  Run(dialog);
  // No position of its own in the template: centred on the screen.
  const SIZE screen = vlx::ui::ScreenSize();
  EXPECT_NEAR((placed.left + placed.right) / 2, screen.cx / 2, 1);
  EXPECT_NEAR((placed.top + placed.bottom) / 2, screen.cy / 2, 1);
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/Serrat.log");
  EXPECT_NE(log.find("Service 'Skelpidar Playout' did not reach the running state in 2 s"), std::string::npos) << log;
  // The one that ended at once: that it ended and its code, not a time-out
  // (the error logged is the service's own, ERROR_SERVICE_SPECIFIC_ERROR).
  const size_t exited = log.find("Service 'Quendrix Media Engine' exited during its start (exit code 1)");
  ASSERT_NE(exited, std::string::npos) << log;
  const std::string line = log.substr(log.rfind('\n', exited) + 1, exited - log.rfind('\n', exited));
  EXPECT_NE(line.find("code=0x8007042A"), std::string::npos) << line;
  EXPECT_EQ(log.find("Service 'Quendrix Media Engine' did not reach the running state"), std::string::npos) << log;
  EXPECT_NE(log.find("Service 'Yarrowen Scheduler' did not stop in time and was killed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Service 'Marquent Orbenna Database' did not stop"), std::string::npos) << log;
}

// While the stop runs, the operator presses Space again on the toggle (it
// seems to do nothing), Enter, Alt+F4 and clicks the toggle: all of it is
// dropped, so the stop is not followed by a start, a second stop or a close.
TEST_F(HalvetchRun, InputWhileASequenceRunsIsDroppedWhateverItsKind) {
  Install();
  CHalvetchDlg dialog;
  std::vector<std::string> started;
  OnIdle({
      [&] {
        const HWND h = dialog.m_hWnd;
        EXPECT_EQ(Text(h, IDC_STATUS), " Ready");
        started = ServiceEvents("RUNNING");
        // The focus on the toggle, as Shift+Tab from the list puts it.
        vlxtest::Keys::Down(VK_SHIFT);
        PressKey(VK_TAB);
        vlxtest::Keys::Up(VK_SHIFT);
      },
      [&] {
        const HWND h = dialog.m_hWnd;
        ASSERT_EQ(GetFocus(), GetDlgItem(h, IDC_TOGGLE));
        // Space stops the services; all that follows arrives while they stop.
        PressKey(VK_SPACE);
        vlxtest::Advance(400);
        vlxtest::Keys::Down(VK_SPACE);
        vlxtest::Keys::Up(VK_SPACE);
        vlxtest::Keys::Down(VK_RETURN);
        vlxtest::Keys::Up(VK_RETURN);
        vlxtest::Keys::Down(VK_MENU);
        vlxtest::Keys::Down(VK_F4);
        vlxtest::Keys::Up(VK_F4);
        vlxtest::Keys::Up(VK_MENU);
        RECT r;
        GetWindowRect(GetDlgItem(h, IDC_TOGGLE), &r);
        Pointer::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      },
      [&] {
        const HWND h = dialog.m_hWnd;
        ASSERT_TRUE(IsWindow(h)) << "Alt+F4 closed the manager after the stop";
        EXPECT_EQ(Text(h, IDC_STATUS), " Stopped");
        EXPECT_EQ(Text(h, IDC_TOGGLE), "Start Services");
        EXPECT_EQ(ServiceEvents("STOPPED"),
                  (std::vector<std::string>{"Marquent Orbenna", "Skelpidar", "Yarrowen", "Quendrix"}));
        EXPECT_EQ(ServiceEvents("RUNNING"), started) << "started again after the stop";
        PressKey(VK_ESCAPE);
      },
  });
  Run(dialog);
  EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
}

// Space pressed twice on Launch within the double-click time starts one
// operator application, as a double click does; pressed again later, it
// starts another.
TEST_F(HalvetchRun, SpaceTwiceOnLaunchStartsOneOperatorApplication) {
  ::setenv("VLX_SCM_PROGRAM", "/nonexistent/vlx-scm", 1);
  const std::string profile = vlxtest::MachineDir() + "/drives/c/profile";
  const std::string program = profile + "/corvantis.exe";
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand("mkdir -p '" + profile + "' && install -m 0700 '" VLX_CORVANTIS_PROGRAM "' '" +
                                    program + "'",
                                &out),
            0)
      << out;
  CHalvetchDlg dialog;
  std::vector<int> running;
  OnIdle({
      [&] { PressKey(VK_TAB); },  // from the list to Launch
      [&] {
        ASSERT_EQ(GetFocus(), GetDlgItem(dialog.m_hWnd, IDC_LAUNCH));
        PressKey(VK_SPACE);
      },
      [&] {
        running.push_back(Running(program));
        vlxtest::Advance(300);
        vlxtest::Keys::Down(VK_SPACE);
        vlxtest::Keys::Up(VK_SPACE);
      },
      [&] {
        running.push_back(Running(program));
        vlxtest::Advance(GetDoubleClickTime());
        vlxtest::Keys::Down(VK_SPACE);
        vlxtest::Keys::Up(VK_SPACE);
      },
      [&] {
        running.push_back(Running(program));
        PressKey(VK_ESCAPE);
      },
  });
  Run(dialog);
  EXPECT_EQ(running, (std::vector<int>{1, 1, 2}));
  // Both went with the manager.
  for (int i = 0; i < 1000 && Running(program) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Running(program), 0);
}

TEST_F(HalvetchRun, WithoutAServiceManagerLaunchAndAbout) {
  ::setenv("VLX_SCM_PROGRAM", "/nonexistent/vlx-scm", 1);
  // The operator program as the install script places it, a group-writable one, none.
  const std::string profile = vlxtest::MachineDir() + "/drives/c/profile";
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand("mkdir -p '" + profile + "'", &out), 0);
  const std::string program = profile + "/corvantis.exe";
  CHalvetchDlg dialog;
  const auto place = [&](mode_t mode) {
    std::string out;
    ASSERT_EQ(vlxtest::RunCommand(std::string("install -m 0700 '") + VLX_CORVANTIS_PROGRAM + "' '" + program + "'", &out),
              0) << out;
    ::chmod(program.c_str(), mode);
  };
  HWND about = nullptr;
  OnIdle({
      [&] {
        const HWND h = dialog.m_hWnd;
        EXPECT_EQ(Text(h, IDC_STATUS), " Ready");
        EXPECT_EQ(ListRows(h), 0);
        place(0770);  // others of the group could replace it: refused
        ClickControl(h, IDC_LAUNCH);
      },
      [&] {
        ::unlink(program.c_str());  // missing: nothing happens
        ClickControl(dialog.m_hWnd, IDC_LAUNCH);
      },
      [&] {
        EXPECT_EQ(ReadFile(CorvantisLog()), "");
        place(0700);
        ClickControl(dialog.m_hWnd, IDC_LAUNCH);
      },
      [&] { PostMessageW(dialog.m_hWnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0); },
      [&] {
        about = FindWindowW(nullptr, L"About Halvetch");
        ASSERT_NE(about, nullptr);
        // Centred on its owner, the manager.
        RECT box{}, owner{};
        GetWindowRect(about, &box);
        GetWindowRect(dialog.m_hWnd, &owner);
        EXPECT_NEAR((box.left + box.right) / 2, (owner.left + owner.right) / 2, 1);
        EXPECT_NEAR((box.top + box.bottom) / 2, (owner.top + owner.bottom) / 2, 1);
        PressKey(VK_RETURN);
      },
      [&] {
        EXPECT_FALSE(IsWindow(about));
        // The stand-in runs before the manager closes.
        for (int i = 0; i < 1000 && ReadFile(CorvantisLog()).find("started") == std::string::npos; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PressKey(VK_ESCAPE);
      },
  });
  Run(dialog);
  // The launched stand-in: a session of its own, our folder, only 0-2 open.
  std::string log;
  for (int i = 0; i < 500 && (log = ReadFile(CorvantisLog())).find("started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_NE(log.find(std::string("cwd ") + cwd + " descriptors 3"), std::string::npos) << log;
  const size_t pidAt = log.find("started pid ");
  ASSERT_NE(pidAt, std::string::npos);
  const int pid = std::stoi(log.substr(pidAt + 12));
  const size_t sessionAt = log.find(" session ", pidAt);
  ASSERT_NE(sessionAt, std::string::npos);
  EXPECT_NE(std::stoi(log.substr(sessionAt + 9)), static_cast<int>(::getsid(0))) << log;
  // Closing the manager ended the operator application it launched.
  bool ended = false;
  for (int i = 0; i < 1000 && !(ended = ::kill(pid, 0) != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended) << "the operator application outlives the manager";
  if (!ended) ::kill(pid, SIGTERM);
  // No zombie: nothing of ours to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  const std::string errors = ReadFile(vlx::machine::LogFolder() + "/Serrat.log");
  EXPECT_NE(errors.find("CHalvetchDlg::StartServices"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Could not open the service control manager"), std::string::npos) << errors;
}

}  // namespace
