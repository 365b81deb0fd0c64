// Message map entries: ON_WM_* for window messages with the original's
// handler signatures and argument cracking, ON_COMMAND / ON_CONTROL /
// ON_NOTIFY and their reflected forms for commands, ON_MESSAGE and
// ON_REGISTERED_MESSAGE. Each entry binds its handler through a pointer of
// the exact signature, so a handler of another signature does not compile;
// a handler a class made virtual is reached through the override.
// Included by afx/afxwin.h after the classes the crackers name.
#pragma once

// The handler call of one entry; `self_` is the object, `c_` the call.
#define AFX_THUNK(...)                                          \
  [](CCmdTarget* t_, AFX_MSGCALL& c_) -> bool {                 \
    ThisClass* self_ = static_cast<ThisClass*>(t_);             \
    (void)self_;                                                \
    (void)c_;                                                   \
    __VA_ARGS__;                                                \
    return true;                                                \
  }
// An entry for one window message: code, id and idLast are zero and the registered-message pointer
// is null. Each handler is bound by first assigning it to pf_ of the exact type, so a mismatched
// signature fails there; the thunk then answers true, meaning handled.
#define AFX_ON_MSG(msg, ...) {msg, 0, 0, 0, nullptr, AFX_THUNK(__VA_ARGS__)},
// Sign-extends each 16-bit half, so a coordinate of -1 (low word 0xFFFF) stays -1 instead of
// becoming 65535 as LOWORD would give.
#define AFX_POINT_OF(lp) CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))

// ---- Window messages --------------------------------------------------------------------
#define ON_WM_CREATE()                                                       \
  AFX_ON_MSG(WM_CREATE, int (ThisClass::*pf_)(LPCREATESTRUCT) = &ThisClass::OnCreate; \
             c_.result = (self_->*pf_)(reinterpret_cast<LPCREATESTRUCT>(c_.lParam)))
// A FALSE result stops the window from being created.
#define ON_WM_NCCREATE()                                                         \
  AFX_ON_MSG(WM_NCCREATE, BOOL (ThisClass::*pf_)(LPCREATESTRUCT) = &ThisClass::OnNcCreate; \
             c_.result = (self_->*pf_)(reinterpret_cast<LPCREATESTRUCT>(c_.lParam)))
// For handlers with no arguments and no result; c_.result is left as the dispatcher set it.
#define AFX_ON_VOID(msg, name) AFX_ON_MSG(msg, void (ThisClass::*pf_)() = &ThisClass::name; (self_->*pf_)())
#define ON_WM_DESTROY() AFX_ON_VOID(WM_DESTROY, OnDestroy)
#define ON_WM_NCDESTROY() AFX_ON_VOID(WM_NCDESTROY, OnNcDestroy)
#define ON_WM_PAINT() AFX_ON_VOID(WM_PAINT, OnPaint)
#define ON_WM_NCPAINT() AFX_ON_VOID(WM_NCPAINT, OnNcPaint)
#define ON_WM_CLOSE() AFX_ON_VOID(WM_CLOSE, OnClose)
#define ON_WM_MOUSELEAVE() AFX_ON_VOID(WM_MOUSELEAVE, OnMouseLeave)
// The HDC in wParam is wrapped through CDC::FromHandle; a nonzero result tells the system the
// background is already erased.
#define ON_WM_ERASEBKGND()                                                    \
  AFX_ON_MSG(WM_ERASEBKGND, BOOL (ThisClass::*pf_)(CDC*) = &ThisClass::OnEraseBkgnd; \
             c_.result = (self_->*pf_)(CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam))))
// Width and height are the two 16-bit halves of lParam; for example lParam 0x01E00280 gives cx =
// 640 and cy = 480. wParam is the SIZE_* kind.
#define ON_WM_SIZE()                                                                  \
  AFX_ON_MSG(WM_SIZE, void (ThisClass::*pf_)(UINT, int, int) = &ThisClass::OnSize;      \
             (self_->*pf_)(static_cast<UINT>(c_.wParam), LOWORD(c_.lParam), HIWORD(c_.lParam)))
// The handler gets the timer id the timer was set with.
#define ON_WM_TIMER()                                                          \
  AFX_ON_MSG(WM_TIMER, void (ThisClass::*pf_)(UINT_PTR) = &ThisClass::OnTimer; \
             (self_->*pf_)(static_cast<UINT_PTR>(c_.wParam)))
// Every WM_CTLCOLOR* message; nCtlColor is its CTLCOLOR_* kind.
#define ON_WM_CTLCOLOR()                                                                          \
  AFX_ON_MSG(WM_CTLCOLOR, HBRUSH (ThisClass::*pf_)(CDC*, CWnd*, UINT) = &ThisClass::OnCtlColor;       \
             c_.result = reinterpret_cast<LRESULT>((self_->*pf_)(                                     \
                 CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam)),                                   \
                 CWnd::FromHandle(reinterpret_cast<HWND>(c_.lParam)), c_.message - AFX_CTLCOLOR_FIRST)))
// wParam is the id of the control being drawn; c_.result is left unset.
#define ON_WM_DRAWITEM()                                                                     \
  AFX_ON_MSG(WM_DRAWITEM, void (ThisClass::*pf_)(int, LPDRAWITEMSTRUCT) = &ThisClass::OnDrawItem; \
             (self_->*pf_)(static_cast<int>(c_.wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(c_.lParam)))
// c_.result is forced to TRUE after the handler, so the handler cannot report the message as
// unhandled; the same holds for WM_DELETEITEM below.
#define ON_WM_MEASUREITEM()                                                                          \
  AFX_ON_MSG(WM_MEASUREITEM, void (ThisClass::*pf_)(int, LPMEASUREITEMSTRUCT) = &ThisClass::OnMeasureItem; \
             (self_->*pf_)(static_cast<int>(c_.wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(c_.lParam)); \
             c_.result = TRUE)
#define ON_WM_DELETEITEM()                                                                       \
  AFX_ON_MSG(WM_DELETEITEM, void (ThisClass::*pf_)(int, LPDELETEITEMSTRUCT) = &ThisClass::OnDeleteItem; \
             (self_->*pf_)(static_cast<int>(c_.wParam), reinterpret_cast<LPDELETEITEMSTRUCT>(c_.lParam)); \
             c_.result = TRUE)
// wParam holds MK_* key and button flags; the point is in client coordinates, signed through
// AFX_POINT_OF.
#define AFX_ON_MOUSE(msg, name)                                            \
  AFX_ON_MSG(msg, void (ThisClass::*pf_)(UINT, CPoint) = &ThisClass::name; \
             (self_->*pf_)(static_cast<UINT>(c_.wParam), AFX_POINT_OF(c_.lParam)))
#define ON_WM_LBUTTONDOWN() AFX_ON_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_ON_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_ON_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_ON_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_ON_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_ON_MOUSE(WM_MOUSEMOVE, OnMouseMove)
// zDelta: multiples of WHEEL_DELTA, positive away from the user; pt in screen
// coordinates.
#define ON_WM_MOUSEWHEEL()                                                                        \
  AFX_ON_MSG(WM_MOUSEWHEEL, BOOL (ThisClass::*pf_)(UINT, short, CPoint) = &ThisClass::OnMouseWheel; \
             c_.result = (self_->*pf_)(LOWORD(c_.wParam), GET_WHEEL_DELTA_WPARAM(c_.wParam),         \
                                       AFX_POINT_OF(c_.lParam)))
// The handler gets the key or character code from wParam, the repeat count from lParam's low word
// and the scan-code and state flags from its high word.
#define AFX_ON_KEY(msg, name)                                                  \
  AFX_ON_MSG(msg, void (ThisClass::*pf_)(UINT, UINT, UINT) = &ThisClass::name; \
             (self_->*pf_)(static_cast<UINT>(c_.wParam), LOWORD(c_.lParam), HIWORD(c_.lParam)))
#define ON_WM_KEYDOWN() AFX_ON_KEY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_ON_KEY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_ON_KEY(WM_CHAR, OnChar)
// arg names the parameter that carries the window, because WM_CAPTURECHANGED sends it in lParam
// while the focus messages send it in wParam; it may be null, and the wrapper comes from
// CWnd::FromHandle.
#define AFX_ON_WND(msg, name, arg) \
  AFX_ON_MSG(msg, void (ThisClass::*pf_)(CWnd*) = &ThisClass::name; (self_->*pf_)(CWnd::FromHandle(reinterpret_cast<HWND>(arg))))
#define ON_WM_SETFOCUS() AFX_ON_WND(WM_SETFOCUS, OnSetFocus, c_.wParam)
#define ON_WM_KILLFOCUS() AFX_ON_WND(WM_KILLFOCUS, OnKillFocus, c_.wParam)
#define ON_WM_CAPTURECHANGED() AFX_ON_WND(WM_CAPTURECHANGED, OnCaptureChanged, c_.lParam)
// The handler may change the WINDOWPOS it is given, which alters the move or resize before it
// happens.
#define ON_WM_WINDOWPOSCHANGING()                                                                   \
  AFX_ON_MSG(WM_WINDOWPOSCHANGING, void (ThisClass::*pf_)(WINDOWPOS*) = &ThisClass::OnWindowPosChanging; \
             (self_->*pf_)(reinterpret_cast<WINDOWPOS*>(c_.lParam)))
#define ON_WM_WINDOWPOSCHANGED()                                                                  \
  AFX_ON_MSG(WM_WINDOWPOSCHANGED, void (ThisClass::*pf_)(WINDOWPOS*) = &ThisClass::OnWindowPosChanged; \
             (self_->*pf_)(reinterpret_cast<WINDOWPOS*>(c_.lParam)))
// The low word of wParam is the SB_* code and the high word is a 16-bit thumb position. lParam is
// the scroll bar control, or null for the window's own scroll bars, wrapped as a CScrollBar.
#define AFX_ON_SCROLL(msg, name)                                                              \
  AFX_ON_MSG(msg, void (ThisClass::*pf_)(UINT, UINT, CScrollBar*) = &ThisClass::name;           \
             (self_->*pf_)(LOWORD(c_.wParam), HIWORD(c_.wParam),                                \
                           CWnd::FromHandleAs<CScrollBar>(reinterpret_cast<HWND>(c_.lParam))))
#define ON_WM_VSCROLL() AFX_ON_SCROLL(WM_VSCROLL, OnVScroll)
#define ON_WM_HSCROLL() AFX_ON_SCROLL(WM_HSCROLL, OnHScroll)
#define ON_WM_SYSCOMMAND()                                                             \
  AFX_ON_MSG(WM_SYSCOMMAND, void (ThisClass::*pf_)(UINT, LPARAM) = &ThisClass::OnSysCommand; \
             (self_->*pf_)(static_cast<UINT>(c_.wParam), c_.lParam))
#define ON_WM_GETDLGCODE() \
  AFX_ON_MSG(WM_GETDLGCODE, UINT (ThisClass::*pf_)() = &ThisClass::OnGetDlgCode; c_.result = (self_->*pf_)())
// The point is in screen coordinates; a menu asked for from the keyboard arrives as (-1, -1),
// which AFX_POINT_OF keeps negative.
#define ON_WM_CONTEXTMENU()                                                                \
  AFX_ON_MSG(WM_CONTEXTMENU, void (ThisClass::*pf_)(CWnd*, CPoint) = &ThisClass::OnContextMenu; \
             (self_->*pf_)(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)), AFX_POINT_OF(c_.lParam)))
#define ON_WM_QUERYDRAGICON()                                                             \
  AFX_ON_MSG(WM_QUERYDRAGICON, HCURSOR (ThisClass::*pf_)() = &ThisClass::OnQueryDragIcon; \
             c_.result = reinterpret_cast<LRESULT>((self_->*pf_)()))
// The low word of lParam is the hit-test code and the high word the mouse message; TRUE stops
// further processing of the cursor.
#define ON_WM_SETCURSOR()                                                                          \
  AFX_ON_MSG(WM_SETCURSOR, BOOL (ThisClass::*pf_)(CWnd*, UINT, UINT) = &ThisClass::OnSetCursor;      \
             c_.result = (self_->*pf_)(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)), LOWORD(c_.lParam), \
                                       HIWORD(c_.lParam)))
#define ON_WM_SHOWWINDOW()                                                               \
  AFX_ON_MSG(WM_SHOWWINDOW, void (ThisClass::*pf_)(BOOL, UINT) = &ThisClass::OnShowWindow; \
             (self_->*pf_)(static_cast<BOOL>(c_.wParam), static_cast<UINT>(c_.lParam)))
#define ON_WM_ENABLE() \
  AFX_ON_MSG(WM_ENABLE, void (ThisClass::*pf_)(BOOL) = &ThisClass::OnEnable; (self_->*pf_)(static_cast<BOOL>(c_.wParam)))
// The point is in screen coordinates; the result is the HT* code for it.
#define ON_WM_NCHITTEST() \
  AFX_ON_MSG(WM_NCHITTEST, LRESULT (ThisClass::*pf_)(CPoint) = &ThisClass::OnNcHitTest; c_.result = (self_->*pf_)(AFX_POINT_OF(c_.lParam)))

// ---- Reflected to the control's own object ----------------------------------------------------
#define ON_WM_CTLCOLOR_REFLECT()                                                                     \
  AFX_ON_MSG(WM_CTLCOLOR + WM_REFLECT_BASE, HBRUSH (ThisClass::*pf_)(CDC*, UINT) = &ThisClass::CtlColor; \
             c_.result = reinterpret_cast<LRESULT>((self_->*pf_)(CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam)), \
                                                                 c_.message - AFX_CTLCOLOR_FIRST)))
// Listens on WM_DRAWITEM + WM_REFLECT_BASE and calls DrawItem on the control's own object; as with
// the parent form, c_.result is forced to TRUE.
#define ON_WM_DRAWITEM_REFLECT()                                                                   \
  AFX_ON_MSG(WM_DRAWITEM + WM_REFLECT_BASE, void (ThisClass::*pf_)(LPDRAWITEMSTRUCT) = &ThisClass::DrawItem; \
             (self_->*pf_)(reinterpret_cast<LPDRAWITEMSTRUCT>(c_.lParam)); c_.result = TRUE)
#define ON_WM_MEASUREITEM_REFLECT()                                                                      \
  AFX_ON_MSG(WM_MEASUREITEM + WM_REFLECT_BASE, void (ThisClass::*pf_)(LPMEASUREITEMSTRUCT) = &ThisClass::MeasureItem; \
             (self_->*pf_)(reinterpret_cast<LPMEASUREITEMSTRUCT>(c_.lParam)); c_.result = TRUE)
#define ON_WM_DELETEITEM_REFLECT()                                                                    \
  AFX_ON_MSG(WM_DELETEITEM + WM_REFLECT_BASE, void (ThisClass::*pf_)(LPDELETEITEMSTRUCT) = &ThisClass::DeleteItem; \
             (self_->*pf_)(reinterpret_cast<LPDELETEITEMSTRUCT>(c_.lParam)); c_.result = TRUE)
// The control's own object is the scroll bar, so its handler gets only the code and the position,
// with no scroll bar pointer.
#define AFX_ON_SCROLL_REFLECT(msg, name)                                                     \
  AFX_ON_MSG(msg + WM_REFLECT_BASE, void (ThisClass::*pf_)(UINT, UINT) = &ThisClass::name; \
             (self_->*pf_)(LOWORD(c_.wParam), HIWORD(c_.wParam)))
#define ON_WM_VSCROLL_REFLECT() AFX_ON_SCROLL_REFLECT(WM_VSCROLL, VScroll)
#define ON_WM_HSCROLL_REFLECT() AFX_ON_SCROLL_REFLECT(WM_HSCROLL, HScroll)

// ---- Any message ----------------------------------------------------------------------------------
#define ON_MESSAGE(message, memberFxn)                                                \
  AFX_ON_MSG(message, LRESULT (ThisClass::*pf_)(WPARAM, LPARAM) = memberFxn; \
             c_.result = (self_->*pf_)(c_.wParam, c_.lParam))
// nMessageVariable: the UINT holding the number RegisterWindowMessage gave.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                   \
  {0xC000, 0, 0, 0, &(nMessageVariable),                                                     \
   AFX_THUNK(LRESULT (ThisClass::*pf_)(WPARAM, LPARAM) = memberFxn;                          \
             c_.result = (self_->*pf_)(c_.wParam, c_.lParam))},

// ---- Commands ----------------------------------------------------------------------------------------
// Ids and codes are compared in 16 bits, as WM_COMMAND carries them. The
// first entry that covers an id wins.
#define AFX_ON_CMD(msg, code, id, idLast, ...)                                                          \
  {static_cast<UINT>(msg), static_cast<UINT>(static_cast<WORD>(code)), static_cast<UINT>(static_cast<WORD>(id)), \
   static_cast<UINT>(static_cast<WORD>(idLast)), nullptr, AFX_THUNK(__VA_ARGS__)},
// A single id with code CN_COMMAND; the void handler cannot decline, so the entry always counts as
// handled.
#define ON_COMMAND(id, memberFxn) \
  AFX_ON_CMD(WM_COMMAND, CN_COMMAND, id, id, void (ThisClass::*pf_)() = memberFxn; (self_->*pf_)())
// The handler answers whether it handled the command.
#define ON_COMMAND_EX(id, memberFxn) \
  AFX_ON_CMD(WM_COMMAND, CN_COMMAND, id, id, BOOL (ThisClass::*pf_)(UINT) = memberFxn; return (self_->*pf_)(c_.nID) != FALSE)
// The handler learns which id fired through c_.nID; for example ON_COMMAND_RANGE(100, 105, f) with
// command 103 calls f(103).
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  AFX_ON_CMD(WM_COMMAND, CN_COMMAND, id, idLast, void (ThisClass::*pf_)(UINT) = memberFxn; (self_->*pf_)(c_.nID))
// Matches only the given notification code from control id; the handler takes no arguments and the
// entry always counts as handled.
#define ON_CONTROL(wNotifyCode, id, memberFxn) \
  AFX_ON_CMD(WM_COMMAND, wNotifyCode, id, id, void (ThisClass::*pf_)() = memberFxn; (self_->*pf_)())
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
  AFX_ON_CMD(WM_COMMAND, wNotifyCode, id, idLast, void (ThisClass::*pf_)(UINT) = memberFxn; (self_->*pf_)(c_.nID))
// Ids are zero because a reflected message goes to the control's own object. The thunk answers
// true, which by the _EX form's rule keeps the notification from the parent.
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn) \
  AFX_ON_CMD(WM_COMMAND + WM_REFLECT_BASE, wNotifyCode, 0, 0, void (ThisClass::*pf_)() = memberFxn; (self_->*pf_)())
// FALSE lets the parent see the notification too.
#define ON_CONTROL_REFLECT_EX(wNotifyCode, memberFxn) \
  AFX_ON_CMD(WM_COMMAND + WM_REFLECT_BASE, wNotifyCode, 0, 0, BOOL (ThisClass::*pf_)() = memberFxn; return (self_->*pf_)() != FALSE)

// Passed to WM_NOTIFY handlers through c_.pExtra: pNMHDR is the notification header and pResult is
// where the handler writes the message's result.
struct AFX_NOTIFY {
  LRESULT* pResult;
  NMHDR* pNMHDR;
};
// Casts c_.pExtra unchecked, so it may only be used in WM_NOTIFY entries, whose dispatch puts an
// AFX_NOTIFY there.
#define AFX_NOTIFY_ARGS static_cast<AFX_NOTIFY*>(c_.pExtra)->pNMHDR, static_cast<AFX_NOTIFY*>(c_.pExtra)->pResult
// The result goes through *pResult rather than c_.result; the entry always counts as handled.
#define ON_NOTIFY(wNotifyCode, id, memberFxn) \
  AFX_ON_CMD(WM_NOTIFY, wNotifyCode, id, id, void (ThisClass::*pf_)(NMHDR*, LRESULT*) = memberFxn; (self_->*pf_)(AFX_NOTIFY_ARGS))
// The handler gets the matching id first, then the header and the result pointer.
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn)                                        \
  AFX_ON_CMD(WM_NOTIFY, wNotifyCode, id, idLast, void (ThisClass::*pf_)(UINT, NMHDR*, LRESULT*) = memberFxn; \
             (self_->*pf_)(c_.nID, AFX_NOTIFY_ARGS))
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn)                                                     \
  AFX_ON_CMD(WM_NOTIFY + WM_REFLECT_BASE, wNotifyCode, 0, 0, void (ThisClass::*pf_)(NMHDR*, LRESULT*) = memberFxn; \
             (self_->*pf_)(AFX_NOTIFY_ARGS))
// FALSE from the handler lets the parent see the notification too, as with ON_CONTROL_REFLECT_EX.
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn)                                                  \
  AFX_ON_CMD(WM_NOTIFY + WM_REFLECT_BASE, wNotifyCode, 0, 0, BOOL (ThisClass::*pf_)(NMHDR*, LRESULT*) = memberFxn; \
             return (self_->*pf_)(AFX_NOTIFY_ARGS) != FALSE)

// The controls' notifications by name.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)
// EN_UPDATE comes before the edit shows its changed text and EN_CHANGE after it.
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
// CBN_DROPDOWN and CBN_CLOSEUP come as the drop-down list opens and closes.
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
