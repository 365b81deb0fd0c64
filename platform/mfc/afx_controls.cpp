// The control wrappers.
#include "afx_internal.h"

IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(L"ScrollBar", nullptr, style, rect, parent, id);
}
