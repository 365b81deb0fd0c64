// The common controls (library vlx_ui): image lists, the month calendar,
// InitCommonControls(Ex). Their window classes are registered in every
// process; differences from the original are listed in platform/README.md.
#pragma once

#include "win/gdi.h"
#include "win/user.h"

struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;

constexpr UINT ILC_MASK = 0x1, ILC_COLOR = 0x0, ILC_COLORDDB = 0xFE, ILC_COLOR4 = 0x4, ILC_COLOR8 = 0x8,
               ILC_COLOR16 = 0x10, ILC_COLOR24 = 0x18, ILC_COLOR32 = 0x20;
constexpr UINT ILD_NORMAL = 0x0, ILD_TRANSPARENT = 0x1, ILD_MASK = 0x10, ILD_BLEND25 = 0x2, ILD_BLEND50 = 0x4,
               ILD_SELECTED = ILD_BLEND50, ILD_FOCUS = ILD_BLEND25;
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu, CLR_DEFAULT = 0xFF000000u;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Adds the images of a bitmap (its width / cx of them, side by side). With
// ILC_MASK the mask's 1 bits are transparent. Returns the first index or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of the key colour become transparent (and black in the image).
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key);
// ILD_NORMAL and ILD_TRANSPARENT draw through the mask (the list's background
// is CLR_NONE); ILD_BLEND50 / ILD_BLEND25 mix with COLOR_HIGHLIGHT.
BOOL ImageList_Draw(HIMAGELIST list, int i, HDC dc, int x, int y, UINT style);
BOOL ImageList_DrawEx(HIMAGELIST list, int i, HDC dc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// i = -1 removes every image.
BOOL ImageList_Remove(HIMAGELIST list, int i);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF bk);

// ---- Initialisation: every class is always there; both succeed ------------------------------
constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1, ICC_TREEVIEW_CLASSES = 0x2, ICC_BAR_CLASSES = 0x4,
                ICC_TAB_CLASSES = 0x8, ICC_UPDOWN_CLASS = 0x10, ICC_PROGRESS_CLASS = 0x20, ICC_HOTKEY_CLASS = 0x40,
                ICC_ANIMATE_CLASS = 0x80, ICC_WIN95_CLASSES = 0xFF, ICC_DATE_CLASSES = 0x100,
                ICC_USEREX_CLASSES = 0x200, ICC_COOL_CLASSES = 0x400, ICC_INTERNET_CLASSES = 0x800,
                ICC_PAGESCROLLER_CLASS = 0x1000, ICC_NATIVEFNTCTL_CLASS = 0x2000, ICC_STANDARD_CLASSES = 0x4000,
                ICC_LINK_CLASS = 0x8000;
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
void InitCommonControls();
// FALSE only for a null record or a wrong dwSize.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);

// ---- WM_NOTIFY ------------------------------------------------------------------------------
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

// ---- Month calendar -------------------------------------------------------------------------
#define MONTHCAL_CLASSW L"SysMonthCal32"
#define MONTHCAL_CLASS MONTHCAL_CLASSW

constexpr DWORD MCS_DAYSTATE = 0x1, MCS_MULTISELECT = 0x2, MCS_WEEKNUMBERS = 0x4, MCS_NOTODAYCIRCLE = 0x8,
                MCS_NOTODAY = 0x10;
constexpr UINT MCM_FIRST = 0x1000;
// lParam: SYSTEMTIME* (GET/SETCURSEL, GET/SETTODAY; SETTODAY with null goes
// back to the local date), RECT* (GETMINREQRECT).
constexpr UINT MCM_GETCURSEL = MCM_FIRST + 1, MCM_SETCURSEL = MCM_FIRST + 2, MCM_GETMAXSELCOUNT = MCM_FIRST + 3,
               MCM_SETMAXSELCOUNT = MCM_FIRST + 4, MCM_GETSELRANGE = MCM_FIRST + 5, MCM_SETSELRANGE = MCM_FIRST + 6,
               MCM_GETMONTHRANGE = MCM_FIRST + 7, MCM_SETDAYSTATE = MCM_FIRST + 8,
               MCM_GETMINREQRECT = MCM_FIRST + 9, MCM_SETCOLOR = MCM_FIRST + 10, MCM_GETCOLOR = MCM_FIRST + 11,
               MCM_SETTODAY = MCM_FIRST + 12, MCM_GETTODAY = MCM_FIRST + 13, MCM_HITTEST = MCM_FIRST + 14,
               MCM_SETFIRSTDAYOFWEEK = MCM_FIRST + 15, MCM_GETFIRSTDAYOFWEEK = MCM_FIRST + 16;
constexpr UINT MCN_SELCHANGE = static_cast<UINT>(-749), MCN_GETDAYSTATE = static_cast<UINT>(-747),
               MCN_SELECT = static_cast<UINT>(-746);

struct NMSELCHANGE {
  NMHDR nmhdr;
  SYSTEMTIME stSelStart;
  SYSTEMTIME stSelEnd;
};
using LPNMSELCHANGE = NMSELCHANGE*;
using NMSELECT = NMSELCHANGE;
using LPNMSELECT = NMSELCHANGE*;
