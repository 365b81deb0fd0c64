// Dialogs from templates, the dialog manager, message boxes and resources (library vlx_ui).
// Differences from the original are listed in platform/README.md ("Dialogs,
// resources and message boxes").
#pragma once

#include "win/resource.h"
#include "win/user.h"

using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
// The indirect calls take this layer's C++ template (win/resource.h), not the
// original's binary layout.
using DLGTEMPLATE = vlx::ui::DialogTemplate;
using LPCDLGTEMPLATEW = const vlx::ui::DialogTemplate*;
using LPCDLGTEMPLATE = LPCDLGTEMPLATEW;

// ---- Command ids ---------------------------------------------------------------------------
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7, IDCLOSE = 8,
              IDHELP = 9;

// ---- Dialog styles and the dialog window ---------------------------------------------------------
constexpr DWORD DS_ABSALIGN = 0x01, DS_SYSMODAL = 0x02, DS_LOCALEDIT = 0x20, DS_SETFONT = 0x40,
                DS_MODALFRAME = 0x80, DS_NOIDLEMSG = 0x100, DS_SETFOREGROUND = 0x200, DS_3DLOOK = 0x0004,
                DS_FIXEDSYS = 0x0008, DS_NOFAILCREATE = 0x0010, DS_CONTROL = 0x0400, DS_CENTER = 0x0800,
                DS_CENTERMOUSE = 0x1000, DS_CONTEXTHELP = 0x2000, DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
// The dialog class (by name; the original also knows it by an atom).
#define WC_DIALOG L"#32770"
// Window extra bytes of a dialog class, and what they hold.
constexpr int DLGWINDOWEXTRA = 30;
constexpr int DWLP_MSGRESULT = 0, DWLP_DLGPROC = 8, DWLP_USER = 16;

constexpr UINT DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1, DM_REPOSITION = WM_USER + 2;
constexpr WORD DC_HASDEFID = 0x534B;

// ---- Creating dialogs --------------------------------------------------------------------------------
// A null instance looks the template up through the resource chain. An
// unknown template fails (null, ERROR_RESOURCE_NAME_NOT_FOUND; the id is
// logged once); an item of an unknown class fails the whole dialog (null,
// ERROR_CLASS_DOES_NOT_EXIST; the class name is logged) as does an item
// whose creation fails. The dialog procedure sees WM_SETFONT (with
// DS_SETFONT) and WM_INITDIALOG (lParam: param); returning TRUE from
// WM_INITDIALOG focuses wParam, the first WS_TABSTOP control.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param);
inline HWND CreateDialogParam(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d, LPARAM l) {
  return CreateDialogParamW(i, t, p, d, l);
}
inline HWND CreateDialogIndirectParam(HINSTANCE i, LPCDLGTEMPLATEW t, HWND p, DLGPROC d, LPARAM l) {
  return CreateDialogIndirectParamW(i, t, p, d, l);
}
inline HWND CreateDialogW(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d) { return CreateDialogParamW(i, t, p, d, 0); }
inline HWND CreateDialog(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d) { return CreateDialogParamW(i, t, p, d, 0); }
inline HWND CreateDialogIndirect(HINSTANCE i, LPCDLGTEMPLATEW t, HWND p, DLGPROC d) {
  return CreateDialogIndirectParamW(i, t, p, d, 0);
}

// Modal dialogs: the owner (the top-level of parent) is disabled while the
// dialog's loop runs and enabled again by EndDialog; the dialog is shown once
// WM_INITDIALOG has returned and destroyed before the call returns EndDialog's
// value. -1 when the dialog cannot be made. A WM_QUIT taken by the loop ends
// it (returning 0) and is posted again for the outer loop.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param);
inline INT_PTR DialogBoxParam(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d, LPARAM l) {
  return DialogBoxParamW(i, t, p, d, l);
}
inline INT_PTR DialogBoxIndirectParam(HINSTANCE i, LPCDLGTEMPLATEW t, HWND p, DLGPROC d, LPARAM l) {
  return DialogBoxIndirectParamW(i, t, p, d, l);
}
inline INT_PTR DialogBox(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d) { return DialogBoxParamW(i, t, p, d, 0); }
inline INT_PTR DialogBoxIndirect(HINSTANCE i, LPCDLGTEMPLATEW t, HWND p, DLGPROC d) {
  return DialogBoxIndirectParamW(i, t, p, d, 0);
}
// Ends a modal dialog's loop with result (a modeless dialog only keeps the
// value; the caller destroys it).
BOOL EndDialog(HWND dialog, INT_PTR result);

// The dialog class's procedure: calls the dialog procedure (DWLP_DLGPROC)
// and, when that returns FALSE, does the default handling: WM_CTLCOLORDLG
// (the COLOR_BTNFACE brush), Enter (WM_COMMAND of the default button, else
// IDOK), Escape and WM_CLOSE (IDCANCEL), DM_GETDEFID/DM_SETDEFID, focus kept
// on a control. A dialog procedure's answer to a message that returns a value
// goes in DWLP_MSGRESULT (WM_CTLCOLOR*, WM_INITDIALOG and a few others
// return the procedure's value itself, as on the original).
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT DefDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return DefDlgProcW(d, m, w, l); }

// ---- Dialog units ------------------------------------------------------------------------------------
// Base units of the dialog's font: x is the average width of the 52 letters
// A-Z a-z ((width / 26 + 1) / 2), y the font's height. A rectangle in dialog
// units maps to pixels as left * x / 4, top * y / 8 (rounded).
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The system font's base units (MAKELONG(x, y)).
LONG GetDialogBaseUnits();

// ---- The dialog's keyboard --------------------------------------------------------------------------
// Handles the message when it is for the dialog or one of its controls
// (TRUE; the message has then been dispatched): Tab and Shift+Tab over the
// WS_TABSTOP controls (into WS_EX_CONTROLPARENT child dialogs), arrows within
// a WS_GROUP group, Enter, Escape, each as the focused control's
// WM_GETDLGCODE answer allows. No mnemonics.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
inline BOOL IsDialogMessage(HWND d, MSG* m) { return IsDialogMessageW(d, m); }
// The next (or previous) visible, enabled control of ctl's group (from the
// WS_GROUP control at or before it to the one before the next WS_GROUP),
// wrapping; ctl itself when there is no other. Null ctl: from the start.
HWND GetNextDlgGroupItem(HWND dialog, HWND ctl, BOOL previous);
// The next (or previous) visible, enabled WS_TABSTOP control, wrapping.
HWND GetNextDlgTabItem(HWND dialog, HWND ctl, BOOL previous);

// ---- Controls by id -----------------------------------------------------------------------------------
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendDlgItemMessage(HWND d, int id, UINT m, WPARAM w, LPARAM l) { return SendDlgItemMessageW(d, id, m, w, l); }
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int max);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR out, int max);
inline BOOL SetDlgItemText(HWND d, int id, LPCWSTR t) { return SetDlgItemTextW(d, id, t); }
inline BOOL SetDlgItemText(HWND d, int id, LPCSTR t) { return SetDlgItemTextA(d, id, t); }
inline UINT GetDlgItemText(HWND d, int id, LPWSTR o, int m) { return GetDlgItemTextW(d, id, o, m); }
inline UINT GetDlgItemText(HWND d, int id, LPSTR o, int m) { return GetDlgItemTextA(d, id, o, m); }
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// *ok (when given) is FALSE for a text that is not a number in range (0 returned).
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned);
// Checks the control `check` and unchecks the other ids of first..last
// (BM_SETCHECK to each that exists).
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// ---- Message boxes ------------------------------------------------------------------------------------
constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
               MB_RETRYCANCEL = 0x5, MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10,
               MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30,
               MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40, MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100,
               MB_DEFBUTTON3 = 0x200, MB_APPLMODAL = 0x0, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
               MB_SETFOREGROUND = 0x10000, MB_TOPMOST = 0x40000, MB_TYPEMASK = 0xF, MB_ICONMASK = 0xF0,
               MB_DEFMASK = 0xF00;
// A modal dialog made from a template in code: the icon, the text (wrapped)
// and the buttons of the type, "MS Shell Dlg" 8. Returns the id of the button
// chosen (Escape and the close box: IDCANCEL when there is a Cancel button,
// IDOK for MB_OK, nothing otherwise); 0 when it cannot be made.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
inline int MessageBox(HWND o, LPCWSTR t, LPCWSTR c, UINT type) { return MessageBoxW(o, t, c, type); }
inline int MessageBox(HWND o, LPCSTR t, LPCSTR c, UINT type) { return MessageBoxA(o, t, c, type); }
