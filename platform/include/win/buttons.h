// The BUTTON, STATIC, EDIT and rich edit window classes: styles, messages, notifications (library vlx_ui).
// The classes are registered in every process as system classes; GetClassName
// answers "Button", "Static", "Edit" and "RichEdit20W". Each control asks its
// parent for its colours before painting (WM_CTLCOLORBTN, WM_CTLCOLORSTATIC,
// WM_CTLCOLOREDIT) and paints with the brush returned and the text colour,
// background colour and mode the parent set in the DC; owner-drawn buttons
// and statics get that same DC in WM_DRAWITEM. Differences from the original
// are listed in platform/README.md.
#pragma once

#include "win/ownerdraw.h"
#include "win/user.h"

constexpr const wchar_t* WC_BUTTONW = L"Button";
constexpr const wchar_t* WC_STATICW = L"Static";
constexpr const wchar_t* WC_EDITW = L"Edit";
constexpr const wchar_t* RICHEDIT_CLASSW = L"RichEdit20W";
constexpr const wchar_t* WC_BUTTON = WC_BUTTONW;
constexpr const wchar_t* WC_STATIC = WC_STATICW;
constexpr const wchar_t* WC_EDIT = WC_EDITW;
constexpr const wchar_t* RICHEDIT_CLASS = RICHEDIT_CLASSW;

// Owner drawing (DRAWITEMSTRUCT, ODT_/ODA_/ODS_) is shared with the list controls: win/ownerdraw.h.

// ---- Clipboard commands (edits; DefWindowProc ignores them) --------------------------------------
constexpr UINT WM_CUT = 0x0300, WM_COPY = 0x0301, WM_PASTE = 0x0302, WM_CLEAR = 0x0303, WM_UNDO = 0x0304;

// ---- BUTTON ---------------------------------------------------------------------------------------
constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3,
                BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5, BS_AUTO3STATE = 0x6, BS_GROUPBOX = 0x7,
                BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF, BS_LEFTTEXT = 0x20,
                BS_TEXT = 0x0, BS_ICON = 0x40, BS_BITMAP = 0x80, BS_LEFT = 0x100, BS_RIGHT = 0x200,
                BS_CENTER = 0x300, BS_TOP = 0x400, BS_BOTTOM = 0x800, BS_VCENTER = 0xC00, BS_PUSHLIKE = 0x1000,
                BS_MULTILINE = 0x2000, BS_NOTIFY = 0x4000, BS_FLAT = 0x8000;

// BM_SETCHECK wParam: BST_*; BM_SETSTATE wParam: pushed or not; BM_SETSTYLE
// wParam: the new BS_ style (the type bits; BS_PUSHBUTTON <-> BS_DEFPUSHBUTTON),
// lParam: repaint. BM_SETIMAGE wParam: IMAGE_ICON or IMAGE_BITMAP, lParam: the
// image (not owned); returns the previous one.
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3,
               BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5, BM_GETIMAGE = 0x00F6, BM_SETIMAGE = 0x00F7;
constexpr WPARAM BST_UNCHECKED = 0x0, BST_CHECKED = 0x1, BST_INDETERMINATE = 0x2, BST_PUSHED = 0x4, BST_FOCUS = 0x8;

// Notifications: WM_COMMAND to the parent, MAKEWPARAM(id, code), lParam the
// control's window. BN_DOUBLECLICKED, BN_SETFOCUS and BN_KILLFOCUS only with
// BS_NOTIFY (BN_DOUBLECLICKED also for radio buttons).
constexpr WORD BN_CLICKED = 0, BN_PAINT = 1, BN_HILITE = 2, BN_UNHILITE = 3, BN_DISABLE = 4, BN_DOUBLECLICKED = 5,
               BN_PUSHED = BN_HILITE, BN_UNPUSHED = BN_UNHILITE, BN_DBLCLK = BN_DOUBLECLICKED, BN_SETFOCUS = 6,
               BN_KILLFOCUS = 7;

// ---- STATIC ---------------------------------------------------------------------------------------
constexpr DWORD SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3, SS_BLACKRECT = 0x4,
                SS_GRAYRECT = 0x5, SS_WHITERECT = 0x6, SS_BLACKFRAME = 0x7, SS_GRAYFRAME = 0x8,
                SS_WHITEFRAME = 0x9, SS_SIMPLE = 0xB, SS_LEFTNOWORDWRAP = 0xC, SS_OWNERDRAW = 0xD,
                SS_BITMAP = 0xE, SS_ETCHEDHORZ = 0x10, SS_ETCHEDVERT = 0x11, SS_ETCHEDFRAME = 0x12,
                SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80, SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200,
                SS_SUNKEN = 0x1000, SS_ENDELLIPSIS = 0x4000, SS_PATHELLIPSIS = 0x8000, SS_WORDELLIPSIS = 0xC000,
                SS_ELLIPSISMASK = 0xC000;
// STM_SETICON wParam: the icon (not owned); STM_SETIMAGE wParam: IMAGE_ICON or
// IMAGE_BITMAP, lParam: the image. Both return the previous image.
constexpr UINT STM_SETICON = 0x0170, STM_GETICON = 0x0171, STM_SETIMAGE = 0x0172, STM_GETIMAGE = 0x0173;
// With SS_NOTIFY: WM_COMMAND to the parent.
constexpr WORD STN_CLICKED = 0, STN_DBLCLK = 1, STN_ENABLE = 2, STN_DISABLE = 3;

// ---- EDIT (single line) ------------------------------------------------------------------------------
constexpr DWORD ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4, ES_UPPERCASE = 0x8,
                ES_LOWERCASE = 0x10, ES_PASSWORD = 0x20, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80,
                ES_NOHIDESEL = 0x100, ES_READONLY = 0x800, ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000;

// EM_GETSEL: wParam/lParam (DWORD*, may be null) get start and end; returns
// MAKELONG(start, end) (each cut to 16 bits). EM_SETSEL: start, end (-1 as
// start removes the selection; -1 as end means the end of the text).
// EM_REPLACESEL: lParam the text (wParam: can undo, ignored). EM_LIMITTEXT /
// EM_SETLIMITTEXT: wParam the limit in characters, 0 = the default
// (0x7FFFFFFE). EM_GETLIMITTEXT: the limit (30,000 until set).
// EM_SETREADONLY: wParam on or off (sets or clears ES_READONLY).
// EM_SETPASSWORDCHAR: wParam the character (0: shows the text).
constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_SCROLLCARET = 0x00B7, EM_GETMODIFY = 0x00B8,
               EM_SETMODIFY = 0x00B9, EM_REPLACESEL = 0x00C2, EM_LIMITTEXT = 0x00C5, EM_SETLIMITTEXT = EM_LIMITTEXT,
               EM_SETREADONLY = 0x00CF, EM_SETPASSWORDCHAR = 0x00CC, EM_GETPASSWORDCHAR = 0x00D2,
               EM_GETLIMITTEXT = 0x00D5;
// Notifications: WM_COMMAND to the parent. EN_UPDATE comes after a change is
// made and before it is shown, EN_CHANGE after it is shown; EN_MAXTEXT when
// typed or pasted text was refused by the limit.
constexpr WORD EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400,
               EN_ERRSPACE = 0x0500, EN_MAXTEXT = 0x0501, EN_HSCROLL = 0x0601;

// ---- Rich edit ("RichEdit20W"): the single-line edit in plain text -----------------------------------
// It paints with its own background colour (EM_SETBKGNDCOLOR; COLOR_WINDOW
// until set) and COLOR_WINDOWTEXT, without asking its parent. Its default
// limit is 32,767 characters.
struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};
// EM_EXLIMITTEXT: lParam the limit (0: 64,000). EM_SETBKGNDCOLOR: wParam
// non-zero for COLOR_WINDOW, else lParam's colour; returns the previous one.
// EN_CHANGE and EN_UPDATE come only with their bits of EM_SETEVENTMASK.
constexpr UINT EM_EXGETSEL = WM_USER + 52, EM_EXLIMITTEXT = WM_USER + 53, EM_EXSETSEL = WM_USER + 55,
               EM_GETEVENTMASK = WM_USER + 59, EM_SETBKGNDCOLOR = WM_USER + 67, EM_SETEVENTMASK = WM_USER + 69,
               EM_SETTEXTMODE = WM_USER + 89, EM_GETTEXTMODE = WM_USER + 90;
constexpr DWORD ENM_NONE = 0x0, ENM_CHANGE = 0x1, ENM_UPDATE = 0x2;
// EM_SETTEXTMODE: only TM_PLAINTEXT (with the undo and code page bits) is
// taken; TM_RICHTEXT fails (returns non-zero).
constexpr UINT TM_PLAINTEXT = 1, TM_RICHTEXT = 2, TM_SINGLELEVELUNDO = 4, TM_MULTILEVELUNDO = 8,
               TM_SINGLECODEPAGE = 16, TM_MULTICODEPAGE = 32;
