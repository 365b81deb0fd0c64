// The control wrappers: creation by class name, the 8-bit text forms and
// owner drawing reached by reflection.
#include "afx_internal.h"
#include <functional>

#include "win/text.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CMonthCalCtrl, CWnd)

namespace {

// Owner-draw records, handed to the control's object (buttons and statics
// only draw).
template <typename Control>
BOOL OwnerDrawNotify(Control* c, UINT message, LPARAM lParam, LRESULT* result) {
  // Handles only the owner-draw messages. Any other message returns FALSE, so the caller falls
  // through to CWnd::OnChildNotify. The MeasureItem and DeleteItem branches are compiled only for
  // control types that have those members; for other types the message is passed on. A handled
  // message sets *result to TRUE when result is not null.
  switch (message) {
    case WM_DRAWITEM:
      c->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      break;
    case WM_MEASUREITEM:
      if constexpr (requires { c->MeasureItem(nullptr); }) {
        c->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
        break;
      }
      return FALSE;
    case WM_DELETEITEM:
      if constexpr (requires { c->DeleteItem(nullptr); }) {
        c->DeleteItem(reinterpret_cast<LPDELETEITEMSTRUCT>(lParam));
        break;
      }
      return FALSE;
    default:
      return FALSE;
  }
  if (result) *result = TRUE;
  return TRUE;
}

// The length comes from a text-length query. A negative length, such as LB_ERR, gives an empty
// string. The buffer has room for the terminator, and it is cut back at the first NUL that fill
// leaves.
std::wstring Text(LRESULT length, const std::function<void(wchar_t*)>& fill) {
  if (length < 0) return {};
  std::wstring s(static_cast<size_t>(length) + 1, L'\0');
  fill(s.data());
  s.resize(wcsnlen(s.c_str(), s.size()));
  return s;
}

}  // namespace

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_BUTTONW, caption, style, rect, parent, id);
}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return OwnerDrawNotify(this, message, lParam, result) || CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_STATICW, text, style, rect, parent, id);
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return OwnerDrawNotify(this, message, lParam, result) || CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_EDITW, nullptr, style, rect, parent, id);
}

void CEdit::SetSel(int start, int end, BOOL noScroll) {
  // When noScroll is FALSE, the caret is scrolled into view after the selection is set.
  SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
  if (!noScroll) SendMessage(EM_SCROLLCARET);
}

void CEdit::GetSel(int& start, int& end) const {
  DWORD s = 0, e = 0;
  // EM_GETSEL writes the start and end positions through the two pointers it is given.
  SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  start = static_cast<int>(s), end = static_cast<int>(e);
}

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(RICHEDIT_CLASSW, nullptr, style, rect, parent, id);
}

// Always reports success and does no work.
BOOL AfxInitRichEdit2() { return TRUE; }


BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(L"ListBox", nullptr, style, rect, parent, id);
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return OwnerDrawNotify(this, message, lParam, result) || CWnd::OnChildNotify(message, wParam, lParam, result);
}

// A null pointer is treated as an empty string, and the UTF-8 text is decoded before the wide form
// is called.
int CListBox::AddString(LPCSTR text) { return AddString(vlx::text::FromUtf8(text ? text : "").c_str()); }

int CListBox::FindStringExact(int startAfter, LPCSTR text) const {
  return FindStringExact(startAfter, vlx::text::FromUtf8(text ? text : "").c_str());
}

void CListBox::GetText(int index, CString& out) const { out = GetTextString(index).c_str(); }

std::wstring CListBox::GetTextString(int index) const {
  // The lambda writes into Text's buffer through the wide GetText, sized from GetTextLen.
  return Text(GetTextLen(index), [&](wchar_t* out) { GetText(index, out); });
}

int CListBox::SelItemRange(BOOL select, int first, int last) {
  // LB_SELITEMRANGEEX selects the range when its first argument is smaller and deselects it when
  // the first is larger. Swapping the bounds therefore picks the action. For example, (TRUE, 2, 5)
  // sends 2,5 and selects, while (FALSE, 2, 5) sends 5,2 and clears.
  return Int(SendMessage(LB_SELITEMRANGEEX, static_cast<WPARAM>(select ? first : last),
                         select ? last : first));
}

UINT CListBox::ItemFromPoint(CPoint p, BOOL& outside) const {
  // The point is packed into two WORDs. In the reply, the low word is the nearest item's index,
  // and a nonzero high word means the point lies outside the client area.
  const DWORD r = static_cast<DWORD>(SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y))));
  outside = HIWORD(r);
  return LOWORD(r);
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(L"ComboBox", nullptr, style, rect, parent, id);
}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return OwnerDrawNotify(this, message, lParam, result) || CWnd::OnChildNotify(message, wParam, lParam, result);
}

void CComboBox::GetLBText(int index, CString& out) const { out = GetLBTextString(index).c_str(); }

std::wstring CComboBox::GetLBTextString(int index) const {
  return Text(GetLBTextLen(index), [&](wchar_t* out) { GetLBText(index, out); });
}

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(L"ScrollBar", nullptr, style, rect, parent, id);
}

BOOL CMonthCalCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(MONTHCAL_CLASSW, nullptr, style, rect, parent, id);
}
