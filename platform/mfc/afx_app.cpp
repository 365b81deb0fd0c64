// CWinApp: the program's application object, its message loop with idle
// time, profile values in the registry, the wait cursor, and the Afx
// functions around it.
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "afx_internal.h"
#include "win/registry.h"
#include "win/text.h"

// IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget) sets up CWinApp's runtime class information with
// CCmdTarget as its base.
IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

namespace {

// The single application object that every Afx function reaches. The constructor sets it, and the
// destructor clears it only if it still points at the object being destroyed, so a later
// application object is not lost.
CWinApp* g_app = nullptr;
// Set by AfxSetResourceHandle. While it is null, AfxGetResourceHandle falls back to the
// application's instance handle.
HINSTANCE g_resourceHandle = nullptr;

// Takes the stem of the executable that /proc/self/exe points to, so "/usr/bin/editor" gives
// "editor". If the link cannot be read, the name is "app".
std::wstring ProgramName() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::wstring(L"app") : exe.stem().wstring();
}

}  // namespace

// The object built last becomes the application. The m_psz pointers point into this object's own
// wide-string members, so they stay valid only while those strings are not reassigned. A null
// appName falls back to the program name, and the profile name starts equal to the application
// name.
CWinApp::CWinApp(LPCWSTR appName) {
  g_app = this;
  // The application object lives in the program: its module is the program's.
  m_hInstance = vlx::ui::ProgramModule();
  exeName_ = ProgramName();
  appName_ = appName ? appName : exeName_;
  profileName_ = appName_;
  m_pszExeName = exeName_.c_str();
  m_pszAppName = appName_.c_str();
  m_pszProfileName = profileName_.c_str();
  m_lpCmdLine = cmdLine_.c_str();
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg) { return AfxPreTranslateMessage(msg); }

// Idle work takes two steps. Run calls OnIdle(0), which returns TRUE so Run asks again. OnIdle(1)
// then deletes the temporary maps and returns FALSE, which ends idle work until the next message
// arrives. A count of zero or less only asks for more.
BOOL CWinApp::OnIdle(LONG count) {
  if (count <= 0) return TRUE;
  AfxDeleteTempMaps();
  return FALSE;
}

// PeekMessage with PM_NOREMOVE only looks at the queue, so idle work runs while the queue is empty
// and idle work is still wanted. When GetMessage returns 0 (WM_QUIT), the loop ends with
// ExitInstance's value as the result.
int CWinApp::Run() {
  LONG idle = 0;
  bool idleWork = true;
  for (;;) {
    while (idleWork && !::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
      if (!OnIdle(idle++)) idleWork = false;
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) return ExitInstance();
    if (!PreTranslateMessage(&m_msgCur)) {
      ::TranslateMessage(&m_msgCur);
      ::DispatchMessageW(&m_msgCur);
    }
    // Paint and timer messages come when nothing else waits: they do not
    // start a new round of idle work.
    if (m_msgCur.message != WM_PAINT && m_msgCur.message != WM_TIMER && m_msgCur.message != WM_MOUSEMOVE) {
      // Every other message turns idle work back on with the count at zero, so the next empty
      // queue starts again from OnIdle(0).
      idleWork = true;
      idle = 0;
    }
  }
}

int CWinApp::ExitInstance() {
  AfxDeleteTempMaps();
  // After WM_QUIT, wParam holds the code given to PostQuitMessage. Otherwise the result is 0, for
  // example when AfxWinMain calls this after InitInstance fails.
  return m_msgCur.message == WM_QUIT ? static_cast<int>(m_msgCur.wParam) : 0;
}

// ---- Profile values ---------------------------------------------------------------------------------

void CWinApp::SetRegistryKey(LPCWSTR key) {
  // A null key and an empty key both leave m_pszRegistryKey null. Then SectionKey returns null,
  // and every profile call falls back to its default or fails.
  registryKey_ = key ? key : L"";
  m_pszRegistryKey = registryKey_.empty() ? nullptr : registryKey_.c_str();
}

// If the string id loads nothing or loads an empty string, the registry key is cleared.
void CWinApp::SetRegistryKey(UINT stringId) {
  CString key;
  key.LoadString(stringId);
  SetRegistryKey(key.IsEmpty() ? nullptr : key.GetString());
}

namespace {

// The section's key under the application's profile (the profile's own key
// for a null section); null without a registry key or when it cannot be
// opened.
enum class Access { Read, Write, Create };
// Builds the path under HKEY_CURRENT_USER. For example, registry key "Vendor", profile "Editor"
// and section "Settings" give Software\Vendor\Editor\Settings. Create makes any missing keys,
// while Read and Write only open keys that exist. The caller must close the key it gets back.
HKEY SectionKey(const CWinApp& app, LPCWSTR section, Access access) {
  if (!app.m_pszRegistryKey) return nullptr;
  std::wstring path = std::wstring(L"Software\\") + app.m_pszRegistryKey + L"\\" + app.m_pszProfileName;
  if (section) path += std::wstring(L"\\") + section;
  HKEY key = nullptr;
  const LSTATUS st =
      access == Access::Create
          ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_READ, nullptr, &key, nullptr)
          : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access == Access::Read ? KEY_READ : KEY_WRITE | KEY_READ,
                          &key);
  return st == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

// The stored value counts only if it is a REG_DWORD of exactly four bytes; anything else gives
// dflt. The default is cast to UINT, so -1 comes back as 0xFFFFFFFF.
UINT CWinApp::GetProfileInt(LPCWSTR section, LPCWSTR entry, int dflt) {
  HKEY key = SectionKey(*this, section, Access::Read);
  if (!key) return static_cast<UINT>(dflt);
  DWORD type = 0, value = 0, size = sizeof(value);
  const LSTATUS st = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return st == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) ? value : static_cast<UINT>(dflt);
}

// Creates the section key if it is missing. A negative value is stored as the 32-bit pattern of
// the int.
BOOL CWinApp::WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value) {
  HKEY key = SectionKey(*this, section, Access::Create);
  if (!key) return FALSE;
  const DWORD v = static_cast<DWORD>(value);
  const LSTATUS st = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  RegCloseKey(key);
  return st == ERROR_SUCCESS;
}

// Reads in two passes. The first query only gets the size, and the second reads into a buffer one
// character larger, so data stored without a terminator still ends in NUL. A missing entry or any
// type other than REG_SZ gives dflt, and a null dflt gives an empty string.
CString CWinApp::GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR dflt) {
  const std::wstring fallback = dflt ? dflt : L"";
  HKEY key = SectionKey(*this, section, Access::Read);
  if (!key) return fallback;
  DWORD type = 0, size = 0;
  std::wstring out = fallback;
  if (RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS) {
      buf.resize(size / sizeof(wchar_t));
      while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
      // Copying through c_str() keeps only the text up to the first embedded NUL.
      out = buf.c_str();
    }
  }
  RegCloseKey(key);
  return CString(out.c_str());
}

// Works in three modes. A null entry deletes the whole section tree, and a section that is already
// gone counts as success. A null value deletes just the entry. Otherwise the string is written.
BOOL CWinApp::WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value) {
  if (!entry) {
    if (!section) return FALSE;
    HKEY parent = SectionKey(*this, nullptr, Access::Write);
    if (!parent) return FALSE;
    const LSTATUS st = RegDeleteTreeW(parent, section);
    RegCloseKey(parent);
    return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
  }
  HKEY key = SectionKey(*this, section, value ? Access::Create : Access::Write);
  // When deleting, a missing section means there is nothing to delete, so the call reports
  // success.
  if (!key) return value ? FALSE : TRUE;
  LSTATUS st;
  if (value) {
    // The size includes the terminator, so "abc" is written as (3 + 1) * sizeof(wchar_t) bytes.
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    st = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
  } else {
    st = RegDeleteValueW(key, entry);
    if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return st == ERROR_SUCCESS;
}

// ---- Icons and cursors -----------------------------------------------------------------------------------

HICON CWinApp::LoadIcon(UINT id) const { return LoadIcon(MAKEINTRESOURCEW(static_cast<int>(id))); }
// A null module means only system icons such as IDI_APPLICATION can load. The string-name form
// therefore behaves the same as LoadStandardIcon.
HICON CWinApp::LoadIcon(LPCWSTR name) const { return ::LoadIconW(nullptr, name); }
HICON CWinApp::LoadStandardIcon(LPCWSTR name) const { return ::LoadIconW(nullptr, name); }

HCURSOR CWinApp::LoadStandardCursor(LPCWSTR name) const { return ::LoadCursorW(nullptr, name); }
// The system's shapes only: an id of the program's own is the arrow.
HCURSOR CWinApp::LoadCursor(UINT id) const {
  HCURSOR c = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(static_cast<int>(id)));
  return c ? c : ::LoadCursorW(nullptr, IDC_ARROW);
}

// Calls can nest. Only the outermost call saves the cursor that was showing, so after the inner
// Begin/End pairs, the final End brings back the cursor from before the first Begin.
void CWinApp::BeginWaitCursor() {
  HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  if (m_nWaitCursorCount++ == 0) restoreCursor_ = previous;
}

void CWinApp::EndWaitCursor() {
  // An End with no matching Begin is ignored, which keeps the count from going below zero.
  if (m_nWaitCursorCount == 0) return;
  if (--m_nWaitCursorCount == 0) {
    ::SetCursor(restoreCursor_ ? restoreCursor_ : ::LoadCursorW(nullptr, IDC_ARROW));
    restoreCursor_ = nullptr;
  }
}

// Puts the hourglass back after something else has changed the cursor, but only while a wait is
// still open.
void CWinApp::RestoreWaitCursor() {
  if (m_nWaitCursorCount > 0) ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}

// Ties Begin and End to the object's scope. Without an application object, the constructor, the
// destructor and Restore do nothing.
CWaitCursor::CWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->BeginWaitCursor();
}
CWaitCursor::~CWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->EndWaitCursor();
}
void CWaitCursor::Restore() {
  if (CWinApp* app = AfxGetApp()) app->RestoreWaitCursor();
}

// ---- The Afx functions ------------------------------------------------------------------------------------

CWinApp* AfxGetApp() { return g_app; }

// AfxGetMainWnd returns null when there is no application object.
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : nullptr; }

// An explicit resource module, if one is set, wins over the program's own module.
HINSTANCE AfxGetResourceHandle() { return g_resourceHandle ? g_resourceHandle : AfxGetInstanceHandle(); }

void AfxSetResourceHandle(HINSTANCE module) { g_resourceHandle = module; }

void AfxPostQuitMessage(int code) { ::PostQuitMessage(code); }

// The class name is built from the four values in hex, so the same combination always gets the
// same name. For example, style 3 with null handles gives "Afx:3:0:0:0". The returned pointer
// points into a node of the set, and std::set nodes never move, so it stays valid. The mutex
// guards both the set and the registration.
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex lock;
  static std::set<std::wstring> names;
  wchar_t name[128];
  swprintf(name, std::size(name), L"Afx:%x:%llx:%llx:%llx", classStyle,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(cursor)),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(background)),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(icon)));
  std::lock_guard guard(lock);
  auto [it, added] = names.insert(name);
  if (added) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = classStyle;
    wc.lpfnWndProc = &::DefWindowProcW;  // the framework takes each window over as it is made
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = it->c_str();
    // If the class already exists under this name, that still counts as success. Any other failure
    // removes the name, so a later call tries to register it again.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      names.erase(it);
      return nullptr;
    }
  }
  return it->c_str();
}

// Arguments after argv[0] are decoded from UTF-8 and joined with single spaces to form the command
// line. If InitInstance fails, any main window it made is destroyed and ExitInstance's code is
// returned; otherwise Run's result is returned.
int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (!app) {
    std::fprintf(stderr, "%s: no application object\n", argc > 0 ? argv[0] : "program");
    return 1;
  }
  std::wstring args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? L" " : L"") + vlx::text::FromUtf8(argv[i]);
  app->SetCommandLine(args);
  if (!app->InitInstance()) {
    if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}
