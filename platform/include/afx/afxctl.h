// The framework's wrappers of the system's controls. Each is a CWnd whose
// calls are the control's messages; owner-drawn ones receive their
// WM_DRAWITEM (and list boxes' WM_MEASUREITEM, WM_DELETEITEM,
// WM_COMPAREITEM) by reflection from the parent, in the virtual DrawItem,
// MeasureItem, DeleteItem and CompareItem.
#pragma once

#include "afx/afxwnd.h"

class CScrollBar : public CWnd {
  DECLARE_DYNAMIC(CScrollBar)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
  int SetScrollPos(int pos, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, pos, redraw); }
  void GetScrollRange(int* min, int* max) const { ::GetScrollRange(m_hWnd, SB_CTL, min, max); }
  void SetScrollRange(int min, int max, BOOL redraw = TRUE) { ::SetScrollRange(m_hWnd, SB_CTL, min, max, redraw); }
  BOOL SetScrollInfo(SCROLLINFO* info, BOOL redraw = TRUE) { return ::SetScrollInfo(m_hWnd, SB_CTL, info, redraw) != 0; }
  BOOL GetScrollInfo(SCROLLINFO* info, UINT mask = SIF_ALL) {
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, SB_CTL, info);
  }
};
