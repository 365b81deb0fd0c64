// The manager's main dialog and its about box.
#pragma once

#include <vector>

#include "InputHold.h"
#include "ServiceHandle.h"
#include "afx/afxdlg.h"
#include "afx/afxwin.h"
#include "resource.h"

// The framework update message, registered once at program start.
extern UINT g_frameworkUpdateMsg;
UINT RegisterFrameworkUpdateMsg();

// What the toggle's broadcast carries.
constexpr WPARAM kFrameworkGoingDown = 103;
// Posted to itself once the dialog is up: start the emulator and the services.
constexpr UINT WM_HALVETCH_STARTUP = WM_USER + 101;
// Where the operator application is.
constexpr const char* kOperatorProgram = "c:\\profile\\corvantis.exe";

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};

class CHalvetchDlg : public CDialog {
 public:
  explicit CHalvetchDlg(CWnd* parent = nullptr);

  void StartServices();
  void StopServices();
  void SetUiState(BOOL enableToggle, const char* toggleText, BOOL enableLaunch, const char* statusText);
  // The about box (system command 0x10); modal.
  void ShowAbout();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter: nothing. The dialog has no OK button, and its only way out is
  // cancel, which stops the services and closes the emulator first.
  void OnOK() override;
  void OnCancel() override;
  // Input held back around an action goes no further (so the second press
  // of a double click on the toggle or Launch is no second click).
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnDestroy();
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg LRESULT OnStartup(WPARAM, LPARAM);
  afx_msg void OnToggle();
  afx_msg void OnLaunch();
  DECLARE_MESSAGE_MAP()

 private:
  // The row's display name, or its service name when that cannot be read.
  static CStringA DisplayNameOf(CServiceHandle& service, const char* name);
  // Why a service that was started does not run, after its wait gave
  // `waited`: it ended (with its exit code), the wait's bound passed, or its
  // state could not be read.
  static void LogNotRunning(CServiceHandle& service, const CStringA& name, DWORD waited);
  // " Ready", or " Ready" with the services that did not start, fitted to
  // the status line.
  CStringA ReadyStatus(const std::vector<CStringA>& notStarted);
  // Ends the operator applications this manager launched that still run.
  void EndOperators();
  // What closing the window does: the services stopped, the emulator closed,
  // the operator applications ended.
  void Close();

  HICON m_hIcon;
  bool m_servicesRunning = true;
  CButton m_toggle;
  CButton m_launch;
  CStringA m_status;
  CListBox m_serviceList;
  CStatic m_toggleLabel;
  CStringA m_toggleText = "Start Services";
  CStatic m_launchLabel;
  // The launched operator applications: the manager ends them with itself.
  std::vector<HANDLE> m_operators;
  bool m_closed = false;
  // Every action the operator or the start-up starts holds the input back.
  CInputHold m_hold;
};
