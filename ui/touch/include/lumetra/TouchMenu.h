// The touch library's pop-up menu: a system pop-up menu in the workstation
// look, a window of large rows with its own modal loop in the touch look.
#pragma once

#include <memory>
#include <vector>

#include "lumetra/TouchBtn.h"
#include "lumetra/TouchCheck.h"
#include "lumetra/TouchScrollBtn.h"

// One item of a menu.
class LUMETRA_API CMenuItem {
 public:
  static constexpr UINT kSorted = 0x1, kCheckable = 0x2, kChecked = 0x4, kSeparator = 0x800;
  UINT m_flags = 0;
  UINT m_command = 0;
  CString m_text;
  void* m_data = nullptr;  // the caller's, not owned
  int m_reserved = 0;
};

// An etched line, vertical when taller than wide.
class LUMETRA_API CSeparator : public CStatic {
 public:
  CSeparator();
  void SetColor(COLORREF dark, COLORREF light) {
    m_dark = dark;
    m_light = light;
  }

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_dark, m_light;
};

class CTouchMenu;

// One visible row of a touch menu.
class LUMETRA_API CMenuBtn {
 public:
  CRect m_rect;
  CMenuItem* m_item = nullptr;
  int m_itemIndex = -1;
  int m_reserved = 0;
  CTouchMenu* m_menu = nullptr;
  CSeparator m_separator;
  CTouchBtn m_button;
  CTouchCheckbox m_check;
};

class LUMETRA_API CTouchMenu : public CWnd {
 public:
  CTouchMenu();
  ~CTouchMenu() override;

  BOOL Create(UINT style, int width, int rowHeight, int maxHeight, CWnd* owner, UINT unused);
  BOOL Create(UINT style, int width, int rowHeight, CWnd* owner, UINT unused);
  void SetMenuSize(int width, int rowHeight, int maxHeight);
  int InsertItem(int index, UINT flags, UINT command, const wchar_t* text, void* data);
  void RemoveAll();
  void* RemoveAt(int index);
  int GetCheck(UINT command);
  void SetCheck(UINT command, BOOL check);
  void* GetCmdData(UINT command);
  CString GetCmdString(UINT command);
  int GetIndex(UINT command);
  int GetIndex(const CString& text);
  int GetItemCount();
  int GetMenuArraySize() { return GetItemCount(); }
  void* GetItemData(int index);
  CString GetItemString(int index);
  void SetColor(COLORREF face, COLORREF back, COLORREF text);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  void SetCmdRange(UINT first, UINT last) {
    m_firstCmd = first;
    m_lastCmd = last;
  }
  BOOL TrackPopupMenu(UINT flags, int x, int y);

  int GetSortedIndex(const wchar_t* text) const;
  int WsGetSortedIndex(const wchar_t* text);
  void CreateMenuButtons();
  void UpdateMenuItems();
  void UpdateScrollUI();
  void ShowMenuWindow(int x, int y);
  void Destroy();

  int GetVisibleRows() const { return m_visibleRows; }
  int GetFirstVisible() const { return m_firstVisible; }
  const std::vector<std::unique_ptr<CMenuBtn>>& Rows() const { return m_rows; }

 protected:
  afx_msg void OnMenuBtn(UINT id);
  // Escape, Up, Down and Enter while the menu is open; false for other keys.
  bool OnMenuKey(UINT key);
  afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnNcPaint();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_dark, m_light, m_face = 0xDDDDDD, m_back, m_text;
  CBrush m_backBrush;
  CWnd* m_owner = nullptr;
  UINT m_firstCmd = 1, m_lastCmd = 1;
  int m_firstVisible = 0;
  int m_keyRow = -1;  // the item the arrow keys reached, -1 before the first
  BOOL m_tracking = FALSE, m_reserved = FALSE, m_hideOnMove = TRUE;
  int m_scrollWidth = 0, m_width = 0, m_rowHeight = 1, m_windowHeight = 0, m_visibleRows = 1;
  UINT m_style = 0;
  CFont* m_pFont = nullptr;
  CTouchScrollBtn m_scroll;
  std::vector<std::unique_ptr<CMenuItem>> m_items;
  std::vector<std::unique_ptr<CMenuBtn>> m_rows;
  CMenu m_menu;
};
