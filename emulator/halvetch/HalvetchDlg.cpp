// The manager's dialog: starts the services and the emulator, launches
// operator applications, and on any close (the operator's or the loop's end)
// stops all of them, so that nothing it started outlives it.
#include "HalvetchDlg.h"

#include <iterator>

#include "ServiceTable.h"
#include "corvantis/FrameworkUpdateMsg.h"
#include "dravosk/Dravosk.h"
#include "entrypoint/EntryPoint.h"
#include "win/process.h"

UINT g_frameworkUpdateMsg = 0;

UINT RegisterFrameworkUpdateMsg() {
  UINT id = 0;
  VLX_BEGIN_METHOD_A(entry, "RegisterFrameworkUpdateMsg");
    if (g_frameworkUpdateMsg == 0) g_frameworkUpdateMsg = ::RegisterWindowMessageA(corvantis::kFrameworkUpdateMsgName);
    id = g_frameworkUpdateMsg;
  VLX_END_METHOD_A(entry);
  return id;
}

namespace {

constexpr DWORD kRowPauseMs = 1000;
constexpr DWORD kBroadcastPauseMs = 3000;
// How long an ended operator application may take to go.
constexpr DWORD kOperatorEndMs = 5000;
// The exit code the service manager reports for a service it had to kill.
constexpr DWORD kKilledExitCode = 128 + 9;

// The HRESULT a system error is logged as.
LONG HresultOf(DWORD error) { return HRESULT_FROM_WIN32(error); }

}  // namespace

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {
  VLX_BEGIN_METHOD_A(entry, "CAboutDlg::CAboutDlg");
  VLX_END_METHOD_A(entry);
}

BEGIN_MESSAGE_MAP(CHalvetchDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_HALVETCH_STARTUP, &CHalvetchDlg::OnStartup)
  ON_BN_CLICKED(IDC_TOGGLE, &CHalvetchDlg::OnToggle)
  ON_BN_CLICKED(IDC_LAUNCH, &CHalvetchDlg::OnLaunch)
END_MESSAGE_MAP()

CHalvetchDlg::CHalvetchDlg(CWnd* parent) : CDialog(IDD_HALVETCH_DIALOG, parent), m_hIcon(nullptr) {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::CHalvetchDlg");
    m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : ::LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::DoDataExchange(CDataExchange* dx) {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::DoDataExchange");
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_TOGGLE, m_toggle);
    DDX_Control(dx, IDC_LAUNCH, m_launch);
    DDX_Text(dx, IDC_STATUS, m_status);
    DDX_Control(dx, IDC_SERVICE_LIST, m_serviceList);
    DDX_Control(dx, IDC_TOGGLE_LABEL, m_toggleLabel);
    DDX_Text(dx, IDC_TOGGLE_LABEL, m_toggleText);
    DDX_Control(dx, IDC_LAUNCH_LABEL, m_launchLabel);
  VLX_END_METHOD_A(entry);
}

BOOL CHalvetchDlg::OnInitDialog() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnInitDialog");
    CDialog::OnInitDialog();
    if (CMenu* menu = GetSystemMenu(FALSE)) {
      CStringA about;
      about.LoadString(IDS_ABOUTBOX);
      if (!about.IsEmpty()) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.GetString());
      }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    m_toggle.SetIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(IDI_SERVICES) : nullptr);
    m_launch.SetIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(IDI_LAUNCH) : nullptr);
    PostMessage(WM_HALVETCH_STARTUP);
  VLX_END_METHOD_A(entry);
  return TRUE;
}

void CHalvetchDlg::OnSysCommand(UINT id, LPARAM lParam) {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnSysCommand");
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
      ShowAbout();
    } else {
      CDialog::OnSysCommand(id, lParam);
    }
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::ShowAbout() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::ShowAbout");
    CAboutDlg about;
    about.DoModal();
  VLX_END_METHOD_A(entry);
}

// The window layer has no minimised state: the icon branch is kept for the
// day it has one.
void CHalvetchDlg::OnPaint() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnPaint");
    if (IsIconic()) {
      CPaintDC dc(this);
      SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
      const int cx = ::GetSystemMetrics(SM_CXICON);
      const int cy = ::GetSystemMetrics(SM_CYICON);
      CRect rect;
      GetClientRect(&rect);
      dc.DrawIcon((rect.Width() - cx + 1) / 2, (rect.Height() - cy + 1) / 2, m_hIcon);
    } else {
      CDialog::OnPaint();
    }
  VLX_END_METHOD_A(entry);
}

HCURSOR CHalvetchDlg::OnQueryDragIcon() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnQueryDragIcon");
  VLX_END_METHOD_A(entry);
  return reinterpret_cast<HCURSOR>(m_hIcon);
}

LRESULT CHalvetchDlg::OnStartup(WPARAM, LPARAM) {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnStartup");
    const CInputHold::CAction action(m_hold);
    // The emulator's result does not hold the services back.
    SerratOpen(0);
    StartServices();
  VLX_END_METHOD_A(entry);
  return 0;
}

void CHalvetchDlg::OnToggle() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnToggle");
    const CInputHold::CAction action(m_hold);
    if (m_servicesRunning) {
      StopServices();
      m_servicesRunning = false;
    } else {
      StartServices();
      m_servicesRunning = true;
    }
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::OnLaunch() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnLaunch");
    const CInputHold::CAction action(m_hold);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // A program another user could have replaced is refused by CreateProcess;
    // the window shows nothing of a failed launch.
    if (::CreateProcessA(kOperatorProgram, nullptr, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                         &startup, &process)) {
      ::CloseHandle(process.hThread);
      // Kept, so that closing the manager ends it; handles of those that
      // have ended are let go.
      std::erase_if(m_operators, [](HANDLE h) {
        if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return false;
        ::CloseHandle(h);
        return true;
      });
      m_operators.push_back(process.hProcess);
    } else {
      entry.Trace("Could not launch '%s' (err: %d)", kOperatorProgram, static_cast<int>(::GetLastError()));
    }
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::OnOK() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnOK");
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::OnCancel() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnCancel");
    Close();
    CDialog::OnCancel();
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::Close() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::Close");
    const CInputHold::CAction action(m_hold);
    StopServices();
    SerratClose();
    EndOperators();
    m_closed = true;
  VLX_END_METHOD_A(entry);
}

// The window goes without the operator's close when its loop was ended for
// it (the display lost, the program told to quit): it closes all the same,
// so that no service, emulator or operator application outlives it.
void CHalvetchDlg::OnDestroy() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::OnDestroy");
    if (!m_closed) Close();
    CDialog::OnDestroy();
  VLX_END_METHOD_A(entry);
}

BOOL CHalvetchDlg::PreTranslateMessage(MSG* msg) {
  BOOL taken = FALSE;
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::PreTranslateMessage");
    // The second press of a double click on the toggle or Launch comes
    // within the double-click time of the action the first one started.
    taken = m_hold.Drops(*msg) || CDialog::PreTranslateMessage(msg);
  VLX_END_METHOD_A(entry);
  return taken;
}

// The operator application is told by the stop's broadcast that the
// framework goes down and has had its pause to act on it; one that still
// runs would be left without services or emulator behind a closed manager,
// so it is ended.
void CHalvetchDlg::EndOperators() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::EndOperators");
    for (HANDLE process : m_operators) {
      if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        entry.Trace("Ending the operator application (pid %d)", static_cast<int>(::GetProcessId(process)));
        DWORD error = 0;
        if (!::TerminateProcess(process, 1)) {
          error = ::GetLastError();
        } else if (::WaitForSingleObject(process, kOperatorEndMs) != WAIT_OBJECT_0) {
          error = ERROR_TIMEOUT;
        }
        if (error != 0) {
          entry.LogError(HresultOf(error), VLX_HERE_A, "Could not end the operator application (pid %d, err: %d)",
                         static_cast<int>(::GetProcessId(process)), static_cast<int>(error));
        }
      }
      ::CloseHandle(process);
    }
    m_operators.clear();
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::SetUiState(BOOL enableToggle, const char* toggleText, BOOL enableLaunch, const char* statusText) {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::SetUiState");
    if (toggleText != nullptr && toggleText[0] != 0) {
      m_toggle.EnableWindow(enableToggle);
      m_toggleLabel.EnableWindow(enableToggle);
      m_toggleText = toggleText;
      // The button's own text says what it does, as its label does: the
      // picture shows no text, but what reads the window's text (a screen
      // reader, the window tree) must not read the opposite.
      m_toggle.SetWindowText(toggleText);
    }
    m_launch.EnableWindow(enableLaunch);
    m_launchLabel.EnableWindow(enableLaunch);
    m_status = statusText;
    UpdateData(FALSE);
    // Shown at once: the sequences sleep on this thread without painting.
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  VLX_END_METHOD_A(entry);
}

CStringA CHalvetchDlg::ReadyStatus(const std::vector<CStringA>& notStarted) {
  CStringA status(" Ready");
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::ReadyStatus");
    if (!notStarted.empty()) {
      CStringA names;
      for (const CStringA& name : notStarted) names += (names.IsEmpty() ? "" : ", ") + name;
      CStringA count;
      count.Format("%d services", static_cast<int>(notStarted.size()));
      const CStringA who = notStarted.size() == 1 ? notStarted.front() : count;
      // The longest that fits the status line, down to the shortest.
      const CStringA candidates[] = {" Ready - " + names + " did not start; see the log",
                                     " Ready - " + names + " did not start", " Ready - " + who + " did not start; see the log",
                                     " Ready - " + who + " did not start"};
      status = candidates[std::size(candidates) - 1];
      const HWND line = ::GetDlgItem(m_hWnd, IDC_STATUS);
      RECT area{};
      ::GetClientRect(line, &area);
      if (HDC dc = ::GetDC(line)) {
        const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(line, WM_GETFONT, 0, 0)));
        for (const CStringA& text : candidates) {
          SIZE size{};
          if (::GetTextExtentPoint32A(dc, text.GetString(), text.GetLength(), &size) && size.cx <= area.right) {
            status = text;
            break;
          }
        }
        ::SelectObject(dc, old);
        ::ReleaseDC(line, dc);
      }
    }
  VLX_END_METHOD_A(entry);
  return status;
}

void CHalvetchDlg::LogNotRunning(CServiceHandle& service, const CStringA& name, DWORD waited) {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::LogNotRunning");
    SERVICE_STATUS status{};
    if (waited == ERROR_SERVICE_NOT_ACTIVE && service.QueryServiceStatus(&status) == 0) {
      // It ended during its start: its own code says why, not a time-out.
      const DWORD code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                                                : status.dwWin32ExitCode;
      entry.LogError(HresultOf(status.dwWin32ExitCode != 0 ? status.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE),
                     VLX_HERE_A, "Service '%s' exited during its start (exit code %u)", name.GetString(),
                     static_cast<unsigned>(code));
    } else if (waited == ERROR_SERVICE_REQUEST_TIMEOUT) {
      entry.LogError(HresultOf(waited), VLX_HERE_A, "Service '%s' did not reach the running state in %u s",
                     name.GetString(), static_cast<unsigned>(ServiceWaitBoundMs() / 1000));
    } else {
      entry.LogError(HresultOf(waited), VLX_HERE_A, "Could not read the state of service '%s' (err: %d)",
                     name.GetString(), static_cast<int>(waited));
    }
  VLX_END_METHOD_A(entry);
}

CStringA CHalvetchDlg::DisplayNameOf(CServiceHandle& service, const char* name) {
  CStringA text(name);
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::DisplayNameOf");
    char display[kServiceTextChars];
    if (service.GetDisplayName(display, sizeof display)) text = display;
  VLX_END_METHOD_A(entry);
  return text;
}

void CHalvetchDlg::StartServices() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::StartServices");
    CWaitCursor wait;
    m_serviceList.ResetContent();
    // The toggle and its label greyed while the sequence runs (they are
    // disabled from the start until the first start ends).
    const CStringA label = m_toggleText;
    SetUiState(FALSE, label.GetString(), FALSE, " Starting services...");
    CServiceHandle manager(0);
    if (manager.m_handle == nullptr) {
      entry.LogError(HresultOf(::GetLastError()), VLX_HERE_A, "Could not open the service control manager (err: %d)",
                     static_cast<int>(::GetLastError()));
    }
    // Shown on the status line by service name (the display names do not
    // fit it): " Ready" alone would report them as running.
    std::vector<CStringA> notStarted;
    for (const SERVICE_TABLE_ROW& row : kServiceTable) {
      if (auto service = manager.OpenService(row.name, SERVICE_ALL_ACCESS)) {
        const CStringA name = DisplayNameOf(*service, row.name);
        m_serviceList.AddString(name.GetString());
        m_serviceList.UpdateWindow();
        if (!service->IsRunning() && row.start == 1) {
          entry.Trace("Starting service '%s'...", name.GetString());
          const DWORD error = service->StartService(0, nullptr);
          if (error != 0) {
            entry.LogError(HresultOf(error), VLX_HERE_A, "Could not start service '%s' (err: %d)", name.GetString(),
                           static_cast<int>(error));
            notStarted.push_back(row.name);
          } else if (const DWORD waited = service->WaitForState(SERVICE_RUNNING); waited != 0) {
            LogNotRunning(*service, name, waited);
            notStarted.push_back(row.name);
          }
        }
      }
      ::Sleep(kRowPauseMs);
    }
    SetUiState(TRUE, "Stop Services", TRUE, ReadyStatus(notStarted).GetString());
  VLX_END_METHOD_A(entry);
}

void CHalvetchDlg::StopServices() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchDlg::StopServices");
    CWaitCursor wait;
    const CStringA label = m_toggleText;
    SetUiState(FALSE, label.GetString(), FALSE, " Stopping services...");
    // Posted, never sent: the windows act on it while this thread sleeps.
    ::PostMessageW(HWND_BROADCAST, RegisterFrameworkUpdateMsg(), kFrameworkGoingDown, 0);
    ::Sleep(kBroadcastPauseMs);
    CServiceHandle manager(0);
    if (manager.m_handle == nullptr) {
      entry.LogError(HresultOf(::GetLastError()), VLX_HERE_A, "Could not open the service control manager (err: %d)",
                     static_cast<int>(::GetLastError()));
    }
    for (size_t i = kServiceRows; i-- > 0;) {
      const SERVICE_TABLE_ROW& row = kServiceTable[i];
      if (auto service = manager.OpenService(row.name, SERVICE_ALL_ACCESS)) {
        const CStringA name = DisplayNameOf(*service, row.name);
        const int at = m_serviceList.FindStringExact(-1, name.GetString());
        if (at >= 0) m_serviceList.DeleteString(static_cast<UINT>(at));
        m_serviceList.UpdateWindow();
        if (service->IsRunning() && row.stop == 1) {
          entry.Trace("Stopping service '%s'...", name.GetString());
          const DWORD error = service->StopService();
          if (error == ERROR_SERVICE_REQUEST_TIMEOUT) {
            entry.LogError(HresultOf(error), VLX_HERE_A, "Service '%s' did not reach the stopped state",
                           name.GetString());
          } else if (error != 0) {
            entry.LogError(HresultOf(error), VLX_HERE_A, "Could not stop service '%s' (err: %d)", name.GetString(),
                           static_cast<int>(error));
          } else {
            service->WaitForState(SERVICE_STOPPED);
            // The service manager ends a service that outlives its stop
            // timeout; its stop then looks like any other.
            SERVICE_STATUS status{};
            if (service->QueryServiceStatus(&status) == 0 && status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR &&
                status.dwServiceSpecificExitCode == kKilledExitCode) {
              entry.LogError(HresultOf(ERROR_SERVICE_REQUEST_TIMEOUT), VLX_HERE_A,
                             "Service '%s' did not stop in time and was killed", name.GetString());
            }
          }
        }
      }
    }
    SetUiState(TRUE, "Start Services", FALSE, " Stopped");
  VLX_END_METHOD_A(entry);
}
