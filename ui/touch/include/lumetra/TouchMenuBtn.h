// The menu button: a bitmap button owning a touch menu.
#pragma once

#include "lumetra/TouchBmpBtn.h"
#include "lumetra/TouchMenu.h"

namespace lumetra {

// The menu button's menu: width and row height.
constexpr int kMenuBtnMenuWidth = 250, kMenuBtnRowHeight = 48;

}  // namespace lumetra

// A bitmap button with a small glyph that owns a touch menu; its parent opens
// the menu on the button's click and receives the chosen command.
class LUMETRA_API CTouchMenuBtn : public CTouchBmpBtn {
 public:
  // create: make the button; else bind the dialog's item id and move it to rect.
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
