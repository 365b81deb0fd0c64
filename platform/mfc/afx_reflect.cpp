// Owner drawing and notifications: the parent's WM_DRAWITEM, WM_MEASUREITEM,
// WM_DELETEITEM, WM_COMPAREITEM and WM_NOTIFY offered to the control's own
// object first.
#include "afx_internal.h"

namespace {

// The documented layouts of the records' leading fields.
struct DrawItemHead {
  UINT CtlType, CtlID, itemID, itemAction, itemState;
  HWND hwndItem;
};
struct MeasureItemHead {
  UINT CtlType, CtlID;
};
struct DeleteItemHead {
  UINT CtlType, CtlID, itemID;
  HWND hwndItem;
};
struct CompareItemHead {
  UINT CtlType, CtlID;
  HWND hwndItem;
};
struct NotifyHead {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
constexpr UINT kOdtMenu = 1;

template <typename T>
const T* Head(const void* p) {
  return static_cast<const T*>(p);
}

}  // namespace

void CWnd::OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
  const auto* h = Head<DrawItemHead>(dis);
  if (h && !(id == 0 && h->CtlType == kOdtMenu) && ReflectLastMsg(h->hwndItem)) return;
  Default();
}

void CWnd::OnMeasureItem(int id, LPMEASUREITEMSTRUCT mis) {
  const auto* h = Head<MeasureItemHead>(mis);
  if (h && h->CtlType != kOdtMenu && ReflectLastMsg(::GetDlgItem(m_hWnd, static_cast<int>(h->CtlID)))) return;
  Default();
}

void CWnd::OnDeleteItem(int, LPDELETEITEMSTRUCT dis) {
  const auto* h = Head<DeleteItemHead>(dis);
  if (h && ReflectLastMsg(h->hwndItem)) return;
  Default();
}

int CWnd::OnCompareItem(int, LPCOMPAREITEMSTRUCT cis) {
  const auto* h = Head<CompareItemHead>(cis);
  LRESULT r = 0;
  if (h && ReflectLastMsg(h->hwndItem, &r)) return static_cast<int>(r);
  return static_cast<int>(Default());
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  const auto* h = Head<NotifyHead>(reinterpret_cast<const void*>(lParam));
  if (ReflectLastMsg(h->hwndFrom, result)) return TRUE;
  AFX_NOTIFY notify{result, reinterpret_cast<NMHDR*>(lParam)};
  return OnCmdMsg(static_cast<UINT>(h->idFrom), MAKELONG(static_cast<WORD>(h->code), WM_NOTIFY), &notify, nullptr);
}

BOOL CWnd::ReflectNotify(LPARAM lParam, LRESULT* result) {
  const auto* h = Head<NotifyHead>(reinterpret_cast<const void*>(lParam));
  LRESULT ignored = 0;
  AFX_NOTIFY notify{result ? result : &ignored, reinterpret_cast<NMHDR*>(lParam)};
  return OnCmdMsg(0, MAKELONG(static_cast<WORD>(h->code), static_cast<WORD>(WM_REFLECT_BASE + WM_NOTIFY)), &notify,
                  nullptr);
}
