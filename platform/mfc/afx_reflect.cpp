// Owner drawing and notifications: the parent's WM_DRAWITEM, WM_MEASUREITEM,
// WM_DELETEITEM and WM_NOTIFY offered to the control's own object first.
#include "afx_internal.h"

void CWnd::OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
  if (dis && !(id == 0 && dis->CtlType == ODT_MENU) && ReflectLastMsg(dis->hwndItem)) return;
  Default();
}

void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT mis) {
  // The record names no window: the control is the child of that id.
  if (mis && mis->CtlType != ODT_MENU && ReflectLastMsg(::GetDlgItem(m_hWnd, static_cast<int>(mis->CtlID)))) return;
  Default();
}

void CWnd::OnDeleteItem(int, LPDELETEITEMSTRUCT dis) {
  if (dis && ReflectLastMsg(dis->hwndItem)) return;
  Default();
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* n = reinterpret_cast<NMHDR*>(lParam);
  if (ReflectLastMsg(n->hwndFrom, result)) return TRUE;
  AFX_NOTIFY notify{result, n};
  return OnCmdMsg(static_cast<UINT>(n->idFrom), MAKELONG(static_cast<WORD>(n->code), WM_NOTIFY), &notify, nullptr);
}

BOOL CWnd::ReflectNotify(LPARAM lParam, LRESULT* result) {
  auto* n = reinterpret_cast<NMHDR*>(lParam);
  LRESULT ignored = 0;
  AFX_NOTIFY notify{result ? result : &ignored, n};
  return OnCmdMsg(0, MAKELONG(static_cast<WORD>(n->code), static_cast<WORD>(WM_REFLECT_BASE + WM_NOTIFY)), &notify,
                  nullptr);
}
