// The framework classes: the main header. CObject, CCmdTarget and message
// maps, CWnd, the drawing classes, CMenu, CWinApp and the Afx functions;
// dialogs and control wrappers come with it. Differences from the original
// are listed in platform/README.md ("Framework classes").
#pragma once

#include <set>
#include <string>

#include "afx/afxgdi.h"
#include "afx/afxobj.h"
#include "afx/afxtypes.h"
#include "afx/afxwnd.h"
#include "afx/afxcoll.h"
#include "afx/afxctl.h"
#include "afx/afxdate.h"
#include "afx/afxdlg.h"
#include "afx/afxstr.h"
#include "win/user.h"

class CMenu : public CObject {
  DECLARE_DYNAMIC(CMenu)
 public:
  HMENU m_hMenu = nullptr;

  CMenu() = default;
  ~CMenu() override { DestroyMenu(); }
  operator HMENU() const { return m_hMenu; }
  HMENU GetSafeHmenu() const { return AfxLaunder(this) ? m_hMenu : nullptr; }
  static CMenu* FromHandle(HMENU h);
  static void DeleteTempMap();
  BOOL Attach(HMENU h);
  HMENU Detach();

  BOOL CreateMenu() { return Attach(::CreateMenu()); }
  BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
  BOOL DestroyMenu();
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) { return ::AppendMenuW(m_hMenu, flags, id, text); }
  BOOL AppendMenu(UINT flags, UINT_PTR id, LPCSTR text);
  BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) {
    return ::InsertMenuW(m_hMenu, position, flags, id, text);
  }
  BOOL InsertMenuItem(UINT item, MENUITEMINFOW* info, BOOL byPosition = FALSE) {
    return ::InsertMenuItemW(m_hMenu, item, byPosition, info);
  }
  BOOL RemoveMenu(UINT which, UINT flags) { return ::RemoveMenu(m_hMenu, which, flags); }
  BOOL DeleteMenu(UINT which, UINT flags) { return ::DeleteMenu(m_hMenu, which, flags); }
  UINT CheckMenuItem(UINT which, UINT flags) { return ::CheckMenuItem(m_hMenu, which, flags); }
  UINT EnableMenuItem(UINT which, UINT flags) { return ::EnableMenuItem(m_hMenu, which, flags); }
  UINT GetMenuState(UINT which, UINT flags) const { return ::GetMenuState(m_hMenu, which, flags); }
  int GetMenuString(UINT which, LPWSTR out, int max, UINT flags) const {
    return ::GetMenuStringW(m_hMenu, which, out, max, flags);
  }
  int GetMenuString(UINT which, CString& out, UINT flags) const;
  int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
  CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
  BOOL GetMenuItemInfo(UINT item, MENUITEMINFOW* info, BOOL byPosition = FALSE) const {
    return ::GetMenuItemInfoW(m_hMenu, item, byPosition, info);
  }
  BOOL SetMenuItemInfo(UINT item, MENUITEMINFOW* info, BOOL byPosition = FALSE) {
    return ::SetMenuItemInfoW(m_hMenu, item, byPosition, info);
  }
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* ignored = nullptr) {
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, ignored);
  }
};

class CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)
 public:
  // The program's one application object, made at namespace scope.
  explicit CWinApp(LPCWSTR appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  // The message loop: OnIdle while the queue is empty, until WM_QUIT; then
  // ExitInstance, whose value it returns.
  virtual int Run();
  // count: 0 on the first call after a message, then 1, 2, ... TRUE asks for
  // another call. Frees the temporary objects.
  virtual BOOL OnIdle(LONG count);
  // The program's exit code: WM_QUIT's wParam (0 without one).
  virtual int ExitInstance();
  virtual BOOL PreTranslateMessage(MSG* msg);

  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPCWSTR m_pszAppName = nullptr;
  LPCWSTR m_pszExeName = nullptr;
  LPCWSTR m_pszRegistryKey = nullptr;
  LPCWSTR m_pszProfileName = nullptr;
  // The program's arguments after its name, separated by spaces.
  LPCWSTR m_lpCmdLine = nullptr;
  void SetCommandLine(const std::wstring& args) {
    cmdLine_ = args;
    m_lpCmdLine = cmdLine_.c_str();
  }
  MSG m_msgCur{};

  // Profile values live under HKEY_CURRENT_USER\Software\<key>\<profile
  // name>\<section>. Without a key they are not kept (reads give the
  // default, writes fail).
  void SetRegistryKey(LPCWSTR key);
  // The key is the string resource's text.
  void SetRegistryKey(UINT stringId);
  UINT GetProfileInt(LPCWSTR section, LPCWSTR entry, int dflt);
  BOOL WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value);
  CString GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR dflt = nullptr);
  // A null value deletes the entry; a null entry the whole section.
  BOOL WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value);

  HICON LoadIcon(UINT id) const;
  HICON LoadIcon(LPCWSTR name) const;
  HICON LoadStandardIcon(LPCWSTR name) const;
  HCURSOR LoadStandardCursor(LPCWSTR name) const;
  HCURSOR LoadCursor(UINT id) const;
  // Nested: the cursor before the first comes back with the last
  // EndWaitCursor.
  void BeginWaitCursor();
  void EndWaitCursor();
  // Shows the wait cursor again while a wait goes on (after a message box).
  void RestoreWaitCursor();
  int m_nWaitCursorCount = 0;

 private:
  std::wstring appName_, exeName_, registryKey_, profileName_, cmdLine_;
  HCURSOR restoreCursor_ = nullptr;
};

// Shows the wait cursor for the object's lifetime.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  void Restore();
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// The module searched first for resources (the program's unless set).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
// A window class of DefWindowProc with these attributes, registered once; its
// name stays valid for the program's life.
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);
// The program's sequence: the application object's InitInstance, then Run
// when it returned TRUE (Run ends with ExitInstance), else ExitInstance.
// Returns the exit code.
int AfxWinMain(int argc, char** argv);
void AfxPostQuitMessage(int code);

#include "afx/afxmsg.h"
