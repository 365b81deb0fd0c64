// A bitmap button that owns a touch menu: the menu button of the dialogs and
// of the information bar.
#pragma once

#include "lumetra/TouchBtn.h"
#include "lumetra/TouchMenu.h"

class LUMETRA_API CTouchMenuBtn : public CTouchBmpBtn {
 public:
  // With create the button is made empty; otherwise the dialog item id is
  // bound and moved to rect. The menu's commands go to the button's parent.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, BOOL create);

  int InsertItem(int index, UINT flags, UINT command, const wchar_t* text, void* data) {
    return m_menu.InsertItem(index, flags, command, text, data);
  }
  void RemoveAll() { m_menu.RemoveAll(); }
  void* RemoveAt(int index) { return m_menu.RemoveAt(index); }
  int GetCheck(UINT command) { return m_menu.GetCheck(command); }
  void SetCheck(UINT command, BOOL check) { m_menu.SetCheck(command, check); }
  void SetCmdRange(UINT first, UINT last) { m_menu.SetCmdRange(first, last); }
  BOOL TrackPopupMenu(UINT flags, int x, int y) { return m_menu.TrackPopupMenu(flags, x, y); }
  void SetMenuColor(COLORREF face, COLORREF back, COLORREF text) { m_menu.SetColor(face, back, text); }
  void SetFont(CFont* font, BOOL redraw = TRUE);

  CTouchMenu m_menu;
};
