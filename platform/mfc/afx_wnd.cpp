// CWnd: the map from windows to objects, window creation hooked so the object
// sees the window's first message, subclassing, the framework's window
// procedure, message map dispatch and command routing with reflection.
#include <cstdio>

#include "afx_internal.h"
#include "vlx/ui.h"
#include "win/kernel.h"
#include "win/text.h"

namespace vlx::afx {

HandleMap<CWnd>& WndMap() {
  static HandleMap<CWnd> map([](CWnd* w) { w->m_hWnd = nullptr; },
                             [](void* h) { return ::IsWindow(static_cast<HWND>(h)) != FALSE; });
  return map;
}

}  // namespace vlx::afx

using vlx::afx::WndMap;

namespace {

thread_local MSG t_lastMsg{};
thread_local CWnd* t_wndInit = nullptr;
thread_local HHOOK t_hook = nullptr;
thread_local int t_hookDepth = 0;

// The object of a live window of this thread, or null: a value that names no
// window (such as the low 16 bits of a handle) never reaches an object.
CWnd* LiveObject(HWND h) {
  if (!h) return nullptr;
  CWnd* w = CWnd::FromHandlePermanent(h);
  if (!w || !::IsWindow(h) || ::GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId()) return nullptr;
  return w;
}

// The message's key in the maps: every WM_CTLCOLOR* is WM_CTLCOLOR.
UINT MapKey(UINT message) {
  return message >= AFX_CTLCOLOR_FIRST && message <= WM_CTLCOLORSTATIC ? WM_CTLCOLOR : message;
}

}  // namespace

LRESULT AfxCbtFilterHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && t_wndInit) {
    CWnd* wnd = t_wndInit;
    t_wndInit = nullptr;
    wnd->Attach(reinterpret_cast<HWND>(wParam));
    wnd->PreSubclassWindow();
    wnd->TakeOverProc();
  }
  return CallNextHookEx(t_hook, code, wParam, lParam);
}

void AfxHookWindowCreate(CWnd* wnd) {
  if (t_hookDepth++ == 0) t_hook = SetWindowsHookExW(WH_CBT, &AfxCbtFilterHook, nullptr, GetCurrentThreadId());
  t_wndInit = wnd;
}

BOOL AfxUnhookWindowCreate() {
  const bool taken = t_wndInit == nullptr;
  t_wndInit = nullptr;
  if (t_hookDepth > 0 && --t_hookDepth == 0) {
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
  }
  return taken;
}

LRESULT AfxCallWndProc(CWnd* wnd, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG saved = t_lastMsg;
  t_lastMsg = MSG{hwnd, message, wParam, lParam, 0, {}};
  const LRESULT r = wnd->WindowProc(message, wParam, lParam);
  // The window is gone: the object lets go of it (whatever its own
  // WM_NCDESTROY handler did).
  if (message == WM_NCDESTROY && WndMap().Permanent(hwnd) == wnd) wnd->FinishNcDestroy();
  t_lastMsg = saved;
  return r;
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = WndMap().Permanent(hwnd);
  if (!wnd) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  return AfxCallWndProc(wnd, hwnd, message, wParam, lParam);
}

BOOL AfxPreTranslateMessage(MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (CWnd* w = CWnd::FromHandlePermanent(h))
      if (w->PreTranslateMessage(msg)) return TRUE;
    if (!(::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return FALSE;
}

// ---- CWnd --------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const CWnd CWnd::wndTop;
const CWnd CWnd::wndBottom;
const CWnd CWnd::wndTopMost;
const CWnd CWnd::wndNoTopMost;

namespace {
// The insert-after stand-ins carry their handle values from the start.
struct SpecialHandles {
  SpecialHandles() {
    const_cast<CWnd&>(CWnd::wndBottom).m_hWnd = HWND_BOTTOM;
    const_cast<CWnd&>(CWnd::wndTopMost).m_hWnd = HWND_TOPMOST;
    const_cast<CWnd&>(CWnd::wndNoTopMost).m_hWnd = HWND_NOTOPMOST;
  }
  ~SpecialHandles() {
    const_cast<CWnd&>(CWnd::wndBottom).m_hWnd = nullptr;
    const_cast<CWnd&>(CWnd::wndTopMost).m_hWnd = nullptr;
    const_cast<CWnd&>(CWnd::wndNoTopMost).m_hWnd = nullptr;
  }
} g_specialHandles;
}  // namespace

CWnd::~CWnd() {
  if (m_hWnd && WndMap().Permanent(m_hWnd) == this) {
    // The window goes with its object; it must not reach this object again.
    HWND h = m_hWnd;
    if (m_pfnSuper && reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC)) == &AfxWndProc)
      ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Detach();
    ::DestroyWindow(h);
  }
}

CWnd* CWnd::FromHandlePermanent(HWND h) { return h ? WndMap().Permanent(h) : nullptr; }

CWnd* CWnd::FromHandleOfClass(HWND h, const CRuntimeClass* cls, CWnd* (*make)()) {
  return WndMap().Find(h, cls, make, [](CWnd* w, void* handle) { w->m_hWnd = static_cast<HWND>(handle); });
}

void CWnd::DeleteTempMap() { WndMap().DeleteTemps(); }

BOOL CWnd::Attach(HWND h) {
  if (!h || m_hWnd || WndMap().Permanent(h)) return FALSE;
  WndMap().Attach(h, this);
  m_hWnd = h;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h && WndMap().Permanent(h) == this) WndMap().Detach(h);
  m_hWnd = nullptr;
  return h;
}

void CWnd::TakeOverProc() {
  auto old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  if (old != &AfxWndProc) *GetSuperWndProcAddr() = old;
}

void CWnd::FinishNcDestroy() {
  HWND h = m_hWnd;
  if (m_pfnSuper && reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC)) == &AfxWndProc)
    ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  Detach();
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    AfxPostQuitMessage(0);
  }
  PostNcDestroy();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  CCreateContext*) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param) {
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  if (m_hWnd) return FALSE;
  CREATESTRUCTW cs{param, AfxGetInstanceHandle(), idOrMenu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  AfxHookWindowCreate(this);
  HWND h = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                             cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  AfxUnhookWindowCreate();
  return h != nullptr && m_hWnd == h;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::SubclassWindow(HWND h) {
  if (!::IsWindow(h) || !Attach(h)) return FALSE;
  PreSubclassWindow();
  TakeOverProc();
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND h = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return h ? SubclassWindow(h) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  if (m_pfnSuper) ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  return r;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(t_lastMsg.message, t_lastMsg.wParam, t_lastMsg.lParam); }

const MSG* CWnd::GetCurrentMessage() { return &t_lastMsg; }

namespace {

// Calls the map entry for key, if any; the call carries the message itself.
bool Dispatch(CWnd* wnd, const AFX_MSGMAP* map, UINT key, UINT message, WPARAM wParam, LPARAM lParam,
              LRESULT* result) {
  const AFX_MSGMAP_ENTRY* e = CCmdTarget::FindMessageEntry(map, key, 0, 0);
  if (!e) return false;
  AFX_MSGCALL call{message, wParam, lParam, 0, 0, nullptr, 0};
  if (!e->pfn(wnd, call)) return false;
  if (result) *result = call.result;
  return true;
}

}  // namespace

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT r = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    r = 1;
  } else if (message == WM_NOTIFY) {
    if (!lParam || !OnNotify(wParam, lParam, &r)) return FALSE;
  } else if (!Dispatch(this, GetMessageMap(), MapKey(message), message, wParam, lParam, &r)) {
    return FALSE;
  }
  if (result) *result = r;
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  int code = HIWORD(wParam);
  if (!control) {
    code = CN_COMMAND;  // a menu or an accelerator
  } else if (ReflectLastMsg(control)) {
    return TRUE;  // the control's own object took it
  }
  return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_COMMAND: {
      const int code = MAKELONG(HIWORD(wParam), static_cast<WORD>(WM_REFLECT_BASE + WM_COMMAND));
      if (!OnCmdMsg(0, code, nullptr, nullptr)) return FALSE;
      if (result) *result = 1;
      return TRUE;
    }
    case WM_NOTIFY:
      return ReflectNotify(lParam, result);
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
      return Dispatch(this, GetMessageMap(), WM_REFLECT_BASE + message, message, wParam, lParam, result);
    default:
      if (MapKey(message) == WM_CTLCOLOR) {
        // A null brush leaves the colours to the parent.
        LRESULT brush = 0;
        if (!Dispatch(this, GetMessageMap(), WM_REFLECT_BASE + WM_CTLCOLOR, message, wParam, lParam, &brush) ||
            !brush)
          return FALSE;
        if (result) *result = brush;
        return TRUE;
      }
      return FALSE;
  }
}

BOOL CWnd::ReflectLastMsg(HWND child, LRESULT* result) {
  CWnd* wnd = LiveObject(child);
  return wnd ? wnd->SendChildNotifyLastMsg(result) : FALSE;
}

BOOL CWnd::SendChildNotifyLastMsg(LRESULT* result) {
  return OnChildNotify(t_lastMsg.message, t_lastMsg.wParam, t_lastMsg.lParam, result);
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT m, WPARAM w, LPARAM l) const {
  return ::SendMessageW(::GetDlgItem(m_hWnd, id), m, w, l);
}

CWnd* CWnd::GetTopLevelParent() const {
  return FromHandle(::GetAncestor(m_hWnd, GA_ROOT));
}

namespace {

BOOL ChangeStyle(HWND h, int index, DWORD remove, DWORD add, UINT flags) {
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(h, index)), changed = (style & ~remove) | add;
  if (changed == style) return FALSE;
  ::SetWindowLongPtrW(h, index, static_cast<LONG_PTR>(changed));
  if (flags) ::SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) { return ChangeStyle(m_hWnd, GWL_STYLE, remove, add, flags); }

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  return ChangeStyle(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

std::wstring CWnd::GetWindowTextString() const {
  const int n = ::GetWindowTextLengthW(m_hWnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), n + 1)));
  return text;
}

void CWnd::GetWindowText(CString& out) const { out = GetWindowTextString().c_str(); }

void CWnd::GetWindowText(CStringA& out) const { out = GetWindowTextString().c_str(); }

int CWnd::GetDlgItemText(int id, CString& out) const {
  CWnd* item = GetDlgItem(id);
  out = item ? item->GetWindowTextString().c_str() : L"";
  return out.GetLength();
}

void CWnd::SetDlgItemText(int id, LPCWSTR text) { ::SetWindowTextW(::GetDlgItem(m_hWnd, id), text); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetWindowTextA(::GetDlgItem(m_hWnd, id), text); }
int CWnd::GetDlgItemText(int id, LPWSTR out, int max) const {
  return ::GetWindowTextW(::GetDlgItem(m_hWnd, id), out, max);
}

void CWnd::ClientToScreen(RECT* r) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(r), 2); }
void CWnd::ScreenToClient(RECT* r) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(r), 2); }

void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT area{};
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  if (GetStyle() & WS_CHILD) {
    ::GetClientRect(::GetParent(m_hWnd), &area);
  } else if (owner) {
    ::GetWindowRect(owner, &area);
  } else {
    // Without an owner: the part of the screen windows may use (not under
    // a panel), as dialogs without one open.
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT me{};
  ::GetWindowRect(m_hWnd, &me);
  const int w = me.right - me.left, h = me.bottom - me.top;
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::ReleaseDC(CDC* dc) {
  if (!dc) return 0;
  HDC h = dc->m_hDC;
  if (CDC::FromHandle(h) == dc && dc->m_hDC == h) dc->m_hDC = nullptr;  // a temporary: the DC is released here
  return ::ReleaseDC(m_hWnd, h);
}

// ---- Default handlers: the window's own handling ---------------------------------------

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
BOOL CWnd::OnNcCreate(LPCREATESTRUCT) { return static_cast<BOOL>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnNcPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnClose() { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* wnd, UINT) {
  LRESULT brush = 0;
  if (wnd && ReflectLastMsg(wnd->m_hWnd, &brush)) return reinterpret_cast<HBRUSH>(brush);
  return reinterpret_cast<HBRUSH>(Default());
}

void CWnd::OnVScroll(UINT, UINT, CScrollBar* bar) {
  if (bar && ReflectLastMsg(bar->m_hWnd)) return;
  Default();
}

void CWnd::OnHScroll(UINT, UINT, CScrollBar* bar) {
  if (bar && ReflectLastMsg(bar->m_hWnd)) return;
  Default();
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_CTLCOLOR()
  ON_WM_DRAWITEM()
  ON_WM_MEASUREITEM()
  ON_WM_DELETEITEM()
  ON_WM_VSCROLL()
  ON_WM_HSCROLL()
END_MESSAGE_MAP()
