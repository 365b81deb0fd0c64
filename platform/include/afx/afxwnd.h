// CWnd: the framework's window object. A permanent object is attached to its
// window (Create, Attach, SubclassWindow) and receives the window's messages
// through its message map; FromHandle gives a temporary object for a window
// nobody attached, freed when the program is next idle. Windows live on the
// UI thread.
#pragma once

#include <string>

#include "afx/afxgdi.h"
#include "afx/afxobj.h"
#include "afx/afxstr.h"
#include "win/commctrl.h"
#include "win/ownerdraw.h"
#include "win/user.h"

using LPCREATESTRUCT = CREATESTRUCTW*;
using LPWINDOWPOS = WINDOWPOS*;

// The one key ON_WM_CTLCOLOR entries are found by, for every WM_CTLCOLOR*
// message; the handler's nCtlColor is the message's CTLCOLOR_* kind.
constexpr UINT WM_CTLCOLOR = 0x0019;
constexpr UINT AFX_CTLCOLOR_FIRST = 0x0132;  // WM_CTLCOLORMSGBOX
constexpr UINT CTLCOLOR_MSGBOX = 0, CTLCOLOR_EDIT = 1, CTLCOLOR_LISTBOX = 2, CTLCOLOR_BTN = 3, CTLCOLOR_DLG = 4,
               CTLCOLOR_SCROLLBAR = 5, CTLCOLOR_STATIC = 6;

class CScrollBar;
class CMenu;
struct CCreateContext;

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  HWND m_hWnd = nullptr;

  // Stand-ins for SetWindowPos's insert-after handles.
  static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;

  CWnd() = default;
  // A permanent object still attached destroys its window.
  ~CWnd() override;

  // ---- Handles and objects ----
  static CWnd* FromHandle(HWND h) { return FromHandleAs<CWnd>(h); }
  // The attached object, or null.
  static CWnd* FromHandlePermanent(HWND h);
  // The attached object when it is of that class (or derived), else a
  // temporary object of that class.
  static CWnd* FromHandleOfClass(HWND h, const CRuntimeClass* cls, CWnd* (*make)());
  template <typename T>
  static T* FromHandleAs(HWND h) {
    return static_cast<T*>(FromHandleOfClass(h, T::GetThisClass(), []() -> CWnd* { return new T; }));
  }
  static void DeleteTempMap();
  BOOL Attach(HWND h);
  HWND Detach();
  HWND GetSafeHwnd() const { return AfxLaunder(this) ? m_hWnd : nullptr; }
  operator HWND() const { return m_hWnd; }

  // ---- Creation ----
  // The object is attached before the window's first message, so its map
  // sees WM_NCCREATE and WM_CREATE. A null class name uses the framework's
  // default window class.
  virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      CCreateContext* context = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                        int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();
  virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
  // The window's messages go through this object's map; the window's own
  // procedure stays as Default().
  BOOL SubclassWindow(HWND h);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  // ---- Messages ----
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A notification of this control, sent to its parent, offered to the
  // control first (owner drawing, reflected map entries). TRUE: handled.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The message being handled, offered to its control's object.
  static BOOL ReflectLastMsg(HWND child, LRESULT* result = nullptr);
  BOOL SendChildNotifyLastMsg(LRESULT* result = nullptr);
  // The window's own handling of the message being handled.
  LRESULT Default();
  static const MSG* GetCurrentMessage();

  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, m, w, l); }
  BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, m, w, l); }
  LRESULT SendDlgItemMessage(int id, UINT m, WPARAM w = 0, LPARAM l = 0) const;

  // ---- Hierarchy ----
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  CWnd* GetTopLevelParent() const;
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  void GetDlgItem(int id, HWND* out) const { *out = ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWnd* GetWindow(UINT cmd) const { return FromHandle(::GetWindow(m_hWnd, cmd)); }
  CWnd* SetParent(CWnd* parent) { return FromHandle(::SetParent(m_hWnd, parent ? parent->m_hWnd : nullptr)); }
  BOOL IsChild(const CWnd* wnd) const { return ::IsChild(m_hWnd, wnd ? wnd->m_hWnd : nullptr); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
  static CWnd* GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
  static CWnd* WindowFromPoint(POINT p) { return FromHandle(::WindowFromPoint(p)); }

  // ---- State ----
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  // flags (SWP_*): SetWindowPos is called with them when the style changed.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void SetFont(CFont* font, BOOL redraw = TRUE) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
  }
  CFont* GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }
  HICON SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? 1 : 0, reinterpret_cast<LPARAM>(icon)));
  }
  CMenu* GetSystemMenu(BOOL revert) const;

  // ---- Text (the A forms hold UTF-8) ----
  void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
  void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
  void SetWindowTextW(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(LPWSTR out, int max) const { return ::GetWindowTextW(m_hWnd, out, max); }
  int GetWindowText(LPSTR out, int max) const { return ::GetWindowTextA(m_hWnd, out, max); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void GetWindowText(CString& out) const;
  void GetWindowText(CStringA& out) const;
  std::wstring GetWindowTextString() const;
  void SetDlgItemText(int id, LPCWSTR text);
  void SetDlgItemText(int id, LPCSTR text);
  int GetDlgItemText(int id, LPWSTR out, int max) const;
  int GetDlgItemText(int id, CString& out) const;

  // ---- Geometry ----
  void GetClientRect(RECT* out) const { ::GetClientRect(m_hWnd, out); }
  void GetWindowRect(RECT* out) const { ::GetWindowRect(m_hWnd, out); }
  void ClientToScreen(POINT* p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(RECT* r) const;
  void ScreenToClient(POINT* p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(RECT* r) const;
  void MapWindowPoints(CWnd* to, POINT* pts, UINT count) const {
    ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, pts, count);
  }
  void MapWindowPoints(CWnd* to, RECT* r) const {
    ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, reinterpret_cast<POINT*>(r), 2);
  }
  void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  void MoveWindow(const RECT* r, BOOL repaint = TRUE) {
    ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
  }
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  int SetWindowRgn(HRGN rgn, BOOL redraw) { return ::SetWindowRgn(m_hWnd, rgn, redraw); }
  int GetWindowRgn(HRGN out) const { return ::GetWindowRgn(m_hWnd, out); }
  void CenterWindow(CWnd* alternateOwner = nullptr);

  // ---- Painting ----
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(const RECT* r, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, r, erase); }
  void InvalidateRgn(CRgn* rgn, BOOL erase = TRUE) { ::InvalidateRgn(m_hWnd, rgn ? rgn->m_hObject : nullptr, erase); }
  void ValidateRect(const RECT* r) { ::ValidateRect(m_hWnd, r); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(const RECT* r = nullptr, CRgn* rgn = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, r, rgn ? rgn->m_hObject : nullptr, flags);
  }
  CDC* GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
  CDC* GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
  int ReleaseDC(CDC* dc);

  // ---- Timers and scrolling ----
  UINT_PTR SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, ms, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  BOOL SetScrollInfo(int bar, SCROLLINFO* info, BOOL redraw = TRUE) {
    return ::SetScrollInfo(m_hWnd, bar, info, redraw) != 0;
  }
  BOOL GetScrollInfo(int bar, SCROLLINFO* info, UINT mask = SIF_ALL) {
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, bar, info);
  }
  int SetScrollPos(int bar, int pos, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, bar, pos, redraw); }
  int GetScrollPos(int bar) const { return ::GetScrollPos(m_hWnd, bar); }
  void SetScrollRange(int bar, int min, int max, BOOL redraw = TRUE) {
    ::SetScrollRange(m_hWnd, bar, min, max, redraw);
  }

  // ---- Dialog helpers ----
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(class CDataExchange* dx) {}
  void CheckRadioButton(int first, int last, int check);
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  CWnd* GetNextDlgGroupItem(CWnd* ctl, BOOL previous = FALSE) const;
  CWnd* GetNextDlgTabItem(CWnd* ctl, BOOL previous = FALSE) const;
  int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = 0);

 protected:
  // The procedure the window had before this object took it over.
  WNDPROC m_pfnSuper = nullptr;

  // Called when the window is gone and the object detached (the last thing
  // the object hears of it); a heap object created for one window deletes
  // itself here.
  virtual void PostNcDestroy() {}
  // Called before the window's procedure is taken over.
  virtual void PreSubclassWindow() {}
  virtual WNDPROC* GetSuperWndProcAddr() { return &m_pfnSuper; }

  // Handlers with the window's own handling (Default()).
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg BOOL OnNcCreate(LPCREATESTRUCT cs);
  afx_msg void OnDestroy();
  afx_msg void OnNcDestroy();
  afx_msg void OnPaint();
  afx_msg void OnNcPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnTimer(UINT_PTR id);
  // Offers the colour message to the control first (ON_WM_CTLCOLOR_REFLECT).
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  // Reflect to the control's DrawItem, MeasureItem, DeleteItem.
  afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT dis);
  afx_msg void OnMeasureItem(int id, LPMEASUREITEMSTRUCT mis);
  afx_msg void OnDeleteItem(int id, LPDELETEITEMSTRUCT dis);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg void OnRButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnKeyUp(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnChar(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnCaptureChanged(CWnd* wnd);
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos);
  afx_msg void OnWindowPosChanged(WINDOWPOS* pos);
  // Offer a scroll bar control's message to its object first.
  afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
  afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg UINT OnGetDlgCode();
  afx_msg void OnContextMenu(CWnd* wnd, CPoint point);
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnClose();
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnEnable(BOOL enable);
  afx_msg LRESULT OnNcHitTest(CPoint point);

  DECLARE_MESSAGE_MAP()

 private:
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend LRESULT AfxCallWndProc(CWnd*, HWND, UINT, WPARAM, LPARAM);
  friend LRESULT AfxCbtFilterHook(int, WPARAM, LPARAM);
  void TakeOverProc();
  BOOL ReflectNotify(LPARAM lParam, LRESULT* result);
  void FinishNcDestroy();
};

// The framework's window procedure: the window's object's WindowProc.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT AfxCallWndProc(CWnd* wnd, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The next window created on this thread is attached to wnd before its first
// message.
void AfxHookWindowCreate(CWnd* wnd);
BOOL AfxUnhookWindowCreate();
// Offers the message to the objects of its window and that window's parents
// (up to its top-level): TRUE when one of them took it.
BOOL AfxPreTranslateMessage(MSG* msg);
// Frees the temporary objects FromHandle made (windows, DCs, GDI objects).
void AfxDeleteTempMaps();
