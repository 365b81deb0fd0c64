// CTouchMenuBtn: the bitmap button that owns a touch menu; its font is the
// menu's font too.
#include "lumetra/TouchMenuBtn.h"

BOOL CTouchMenuBtn::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, BOOL create) {
  if (create) {
    if (!CButton::Create(L"", style, rect, parent, id)) return FALSE;
  } else {
    if (!SubclassDlgItem(id, parent)) return FALSE;
    SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  LoadBitmapW(lumetra::kMenuBtnGlyph.id);
  if (!m_menu.Create(0, lumetra::kMenuBtnMenuWidth, lumetra::kMenuBtnRowHeight, parent, 0)) return FALSE;
  m_menu.SetFont(GetFont(), FALSE);
  return TRUE;
}

void CTouchMenuBtn::SetFont(CFont* font, BOOL redraw) {
  m_menu.SetFont(font, redraw);
  if (GetSafeHwnd()) CButton::SetFont(font, redraw);
}
