// The framework's wrappers of the system's controls. Each is a CWnd whose
// calls are the control's messages; owner-drawn ones receive their
// WM_DRAWITEM (and list and combo boxes' WM_MEASUREITEM and WM_DELETEITEM)
// by reflection from the parent, in the virtual DrawItem, MeasureItem and
// DeleteItem. The 8-bit (LPCSTR) text forms take UTF-8.
#pragma once

#include <string>

#include "afx/afxdate.h"
#include "afx/afxwnd.h"
#include "win/buttons.h"
#include "win/commctrl.h"
#include "win/listbox.h"

// Each call sends one BM_ message to the button window and passes its result back.
class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  BOOL Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight); }
  // The check state is BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE (0, 1, 2), so an int is
  // passed both ways.
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  // The low word of the window style holds the button's type and flags; the high word holds
  // general window styles such as WS_VISIBLE, which this masks off.
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
  // Icons and bitmaps share BM_SETIMAGE, with the image kind in wParam; the handle returned is the
  // image that was there before.
  HICON SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
  }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(BM_GETIMAGE, IMAGE_ICON)); }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  // An owner-drawn button's drawing, reached by reflection.
  virtual void DrawItem(LPDRAWITEMSTRUCT dis) {}

 protected:
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
  // Unlike SetBitmap, STM_SETICON takes the icon in wParam alone, with no image-kind argument.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  virtual void DrawItem(LPDRAWITEMSTRUCT dis) {}

 protected:
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetLimitText(UINT max) { SendMessage(EM_SETLIMITTEXT, max); }
  // 0, the default, asks the control for its largest limit rather than a zero-length one.
  void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  // Unpacks the form GetSel() returns: start in the low word and end in the high word, so
  // 0x00050002 selects from 2 to 5. Each half holds only 16 bits.
  void SetSel(DWORD selection, BOOL noScroll = FALSE) { SetSel(LOWORD(selection), HIWORD(selection), noScroll); }
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  void GetSel(int& start, int& end) const;
  // The text replaces the current selection, or is inserted at the caret when nothing is selected;
  // canUndo in wParam decides whether the change can be undone.
  void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE) {
    SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text));
  }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
  void SetPasswordChar(wchar_t ch) { SendMessage(EM_SETPASSWORDCHAR, static_cast<WPARAM>(ch)); }
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
  void Copy() { SendMessage(WM_COPY); }
  void Cut() { SendMessage(WM_CUT); }
  void Paste() { SendMessage(WM_PASTE); }
  void Clear() { SendMessage(WM_CLEAR); }
};

// Selection calls use the EX messages with a CHARRANGE of LONG positions, so they are not limited
// to the 16-bit packed form of CEdit::SetSel(DWORD).
class CRichEditCtrl : public CWnd {
  DECLARE_DYNAMIC(CRichEditCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // sysColor: back to the window colour. Returns the previous colour.
  COLORREF SetBackgroundColor(BOOL sysColor, COLORREF colour) {
    // When sysColor is nonzero, the colour argument is ignored.
    return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, sysColor, static_cast<LPARAM>(colour)));
  }
  void SetSel(LONG start, LONG end) {
    // cpMin is the start and cpMax the end; by rich edit rules, 0 to -1 selects all the text.
    CHARRANGE cr{start, end};
    SetSel(cr);
  }
  void SetSel(CHARRANGE& cr) { SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr)); }
  void GetSel(LONG& start, LONG& end) const {
    CHARRANGE cr{};
    GetSel(cr);
    start = cr.cpMin, end = cr.cpMax;
  }
  void GetSel(CHARRANGE& cr) const { SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr)); }
  // The limit travels in lParam, not wParam; 0 restores the control's default limit.
  void LimitText(LONG max = 0) { SendMessage(EM_EXLIMITTEXT, 0, max); }
  // EM_SETTEXTMODE returns 0 on success, so the comparison gives TRUE on success; the control
  // refuses a mode change while it holds text.
  BOOL SetTextMode(UINT mode) { return SendMessage(EM_SETTEXTMODE, mode) == 0; }
  // The mask picks which notifications the control sends its parent; the previous mask is
  // returned.
  DWORD SetEventMask(DWORD mask) { return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, mask)); }
  DWORD GetEventMask() const { return static_cast<DWORD>(SendMessage(EM_GETEVENTMASK)); }
  void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE) {
    SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text));
  }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
  void Copy() { SendMessage(WM_COPY); }
  void Cut() { SendMessage(WM_CUT); }
  void Paste() { SendMessage(WM_PASTE); }
  void Clear() { SendMessage(WM_CLEAR); }
};

// Each call sends one LB_ message; the LRESULT is narrowed to int by Int, and error results such
// as LB_ERR (-1) keep their value through the narrowing.
class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Returns the new item's index, which in a sorted list box is its sorted place, or LB_ERR /
  // LB_ERRSPACE on failure.
  int AddString(LPCWSTR text) { return Int(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int AddString(LPCSTR text);
  int InsertString(int index, LPCWSTR text) {
    return Int(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return Int(SendMessage(LB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return Int(SendMessage(LB_GETCOUNT)); }
  // out must have room for GetTextLen(index) characters plus the terminating null.
  int GetText(int index, LPWSTR out) const {
    return Int(SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(out)));
  }
  int GetTextLen(int index) const { return Int(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index))); }
  void GetText(int index, CString& out) const;
  std::wstring GetTextString(int index) const;
  // Matches items that begin with text, case-insensitively, starting after startAfter and wrapping
  // to the top; -1 searches the whole list from the start.
  int FindString(int startAfter, LPCWSTR text) const {
    return Int(SendMessage(LB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  // Like FindString, but the whole item text must match.
  int FindStringExact(int startAfter, LPCWSTR text) const {
    return Int(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  int FindStringExact(int startAfter, LPCSTR text) const;
  // Searches as FindString does and selects the match; for single-selection list boxes.
  int SelectString(int startAfter, LPCWSTR text) {
    return Int(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return Int(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  // Item data read back as a pointer; it pairs with SetItemDataPtr, which stores the pointer in
  // the same item-data slot.
  void* GetItemDataPtr(int index) const { return reinterpret_cast<void*>(GetItemData(index)); }
  int SetItemDataPtr(int index, void* data) { return SetItemData(index, reinterpret_cast<DWORD_PTR>(data)); }
  int GetTopIndex() const { return Int(SendMessage(LB_GETTOPINDEX)); }
  int SetTopIndex(int index) { return Int(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index))); }
  int GetItemHeight(int index) const { return Int(SendMessage(LB_GETITEMHEIGHT, static_cast<WPARAM>(index))); }
  int SetItemHeight(int index, UINT height) {
    // The height is packed into the low word of lParam, so the WORD cast keeps only 16 bits: 70000
    // becomes 4464.
    return Int(SendMessage(LB_SETITEMHEIGHT, static_cast<WPARAM>(index), MAKELPARAM(static_cast<WORD>(height), 0)));
  }
  int GetItemRect(int index, RECT* out) const {
    return Int(SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(out)));
  }
  // Unlike most LB_ messages, the flag travels in wParam and the index in lParam; index -1 selects
  // or clears every item. For multiple-selection list boxes.
  int SetSel(int index, BOOL select = TRUE) { return Int(SendMessage(LB_SETSEL, select, index)); }
  int GetSel(int index) const { return Int(SendMessage(LB_GETSEL, static_cast<WPARAM>(index))); }
  int SelItemRange(BOOL select, int first, int last);
  int GetSelCount() const { return Int(SendMessage(LB_GETSELCOUNT)); }
  // Writes at most max indices into out and returns how many were written.
  int GetSelItems(int max, int* out) const {
    return Int(SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
  }
  // LB_ERR when no item is selected; for single-selection list boxes.
  int GetCurSel() const { return Int(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int index) { return Int(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  int GetCaretIndex() const { return Int(SendMessage(LB_GETCARETINDEX)); }
  int SetCaretIndex(int index, BOOL scroll = TRUE) {
    return Int(SendMessage(LB_SETCARETINDEX, static_cast<WPARAM>(index), scroll));
  }
  // The item under the point (client coordinates); outside: past the items.
  UINT ItemFromPoint(CPoint p, BOOL& outside) const;

  // These hooks do nothing unless a derived class overrides them; only owner-drawn list boxes
  // receive the reflected messages.
  virtual void DrawItem(LPDRAWITEMSTRUCT dis) {}
  virtual void MeasureItem(LPMEASUREITEMSTRUCT mis) {}
  virtual void DeleteItem(LPDELETEITEMSTRUCT dis) {}

 protected:
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  static int Int(LRESULT r) { return static_cast<int>(r); }
};

class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddString(LPCWSTR text) { return Int(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, LPCWSTR text) {
    return Int(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return Int(SendMessage(CB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return Int(SendMessage(CB_GETCOUNT)); }
  // Whole-text, case-insensitive match after startAfter; -1 searches from the top.
  int FindStringExact(int startAfter, LPCWSTR text) const {
    return Int(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
  }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return Int(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  // index -1: the selection field.
  int GetItemHeight(int index) const { return Int(SendMessage(CB_GETITEMHEIGHT, static_cast<WPARAM>(index))); }
  // The full height goes in lParam, with no 16-bit packing as in CListBox::SetItemHeight.
  int SetItemHeight(int index, UINT height) {
    return Int(SendMessage(CB_SETITEMHEIGHT, static_cast<WPARAM>(index), static_cast<LPARAM>(height)));
  }
  int GetCurSel() const { return Int(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) { return Int(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  // out must have room for GetLBTextLen(index) characters plus the terminating null.
  int GetLBText(int index, LPWSTR out) const {
    return Int(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(out)));
  }
  int GetLBTextLen(int index) const { return Int(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index))); }
  void GetLBText(int index, CString& out) const;
  std::wstring GetLBTextString(int index) const;
  // Only combo boxes with a drop-down list show or hide one.
  void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, show); }
  BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }

  virtual void DrawItem(LPDRAWITEMSTRUCT dis) {}
  virtual void MeasureItem(LPMEASUREITEMSTRUCT mis) {}
  virtual void DeleteItem(LPDELETEITEMSTRUCT dis) {}

 protected:
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  static int Int(LRESULT r) { return static_cast<int>(r); }
};

// Every call names SB_CTL, so the scroll functions act on this window as a scroll bar control
// rather than on a window's built-in bars.
class CScrollBar : public CWnd {
  DECLARE_DYNAMIC(CScrollBar)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
  int SetScrollPos(int pos, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, pos, redraw); }
  void GetScrollRange(int* min, int* max) const { ::GetScrollRange(m_hWnd, SB_CTL, min, max); }
  void SetScrollRange(int min, int max, BOOL redraw = TRUE) { ::SetScrollRange(m_hWnd, SB_CTL, min, max, redraw); }
  BOOL SetScrollInfo(SCROLLINFO* info, BOOL redraw = TRUE) { return ::SetScrollInfo(m_hWnd, SB_CTL, info, redraw) != 0; }
  // fMask is overwritten with mask before the call; the caller must still set info->cbSize.
  BOOL GetScrollInfo(SCROLLINFO* info, UINT mask = SIF_ALL) {
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, SB_CTL, info);
  }
};

class CMonthCalCtrl : public CWnd {
  DECLARE_DYNAMIC(CMonthCalCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Fills out with the smallest rectangle that shows one full month.
  BOOL GetMinReqRect(RECT* out) const { return static_cast<BOOL>(SendMessage(MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(out))); }
  BOOL SetCurSel(const SYSTEMTIME* date) {
    return static_cast<BOOL>(SendMessage(MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(date)));
  }
  BOOL GetCurSel(SYSTEMTIME* out) const {
    return static_cast<BOOL>(SendMessage(MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(out)));
  }
  // The && short-circuits: a date that GetAsSystemTime rejects (invalid or null) sends no message,
  // and FALSE is returned.
  BOOL SetCurSel(const COleDateTime& date) {
    SYSTEMTIME st{};
    return date.GetAsSystemTime(st) && SetCurSel(&st);
  }
  // out is left unchanged when the control gives no selection; otherwise it is built from the
  // SYSTEMTIME the control filled in.
  BOOL GetCurSel(COleDateTime& out) const {
    SYSTEMTIME st{};
    if (!GetCurSel(&st)) return FALSE;
    out = COleDateTime(st);
    return TRUE;
  }
  // A null date makes the control go back to the system's current date as its today.
  void SetToday(const SYSTEMTIME* date) { SendMessage(MCM_SETTODAY, 0, reinterpret_cast<LPARAM>(date)); }
  BOOL GetToday(SYSTEMTIME* out) const {
    return static_cast<BOOL>(SendMessage(MCM_GETTODAY, 0, reinterpret_cast<LPARAM>(out)));
  }
};

// The rich edit class is always there.
BOOL AfxInitRichEdit2();
