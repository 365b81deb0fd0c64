// The two combo boxes: the drawn combo face that opens a touch menu, and a
// system combo box whose list shows separator lines.
#pragma once

#include "lumetra/TouchMenu.h"

namespace lumetra {

// The combo's menu: style (flat frame), highest reach, colours.
constexpr UINT kComboMenuStyle = 1;
constexpr int kComboMenuMaxHeight = 200;
constexpr COLORREF kComboMenuFace = 0x000000, kComboMenuBack = 0x808080;
constexpr COLORREF kComboDisabledText = 0x808080;
// The separator line under a separator combo's item.
constexpr COLORREF kSepComboLine = 0x808080;

}  // namespace lumetra

// A drawn combo face (rounded, with a small arrow and a line under it) that
// opens a touch menu under itself; the chosen command goes to the parent and
// the face keeps its own text.
class LUMETRA_API CTouchComboBox : public CWnd {
 public:
  CTouchComboBox();
  ~CTouchComboBox() override;

  BOOL Create(const wchar_t* text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  void SetColor(COLORREF back, COLORREF face, COLORREF text);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  void SetMenuSize(int rowHeight, int maxHeight);
  void SetWindowTextW(LPCWSTR text);
  void EnableWindow(BOOL enable);

  int InsertItem(int index, UINT flags, UINT command, const wchar_t* text, void* data) {
    return m_menu.InsertItem(index, flags, command, text, data);
  }
  void RemoveAll() { m_menu.RemoveAll(); }
  void* RemoveAt(int index) { return m_menu.RemoveAt(index); }
  int GetIndex(UINT command) { return m_menu.GetIndex(command); }
  int GetIndex(const CString& text) { return m_menu.GetIndex(text); }
  int GetItemCount() { return m_menu.GetItemCount(); }
  void* GetCmdData(UINT command) { return m_menu.GetCmdData(command); }
  void* GetItemData(int index) { return m_menu.GetItemData(index); }
  CString GetCmdString(UINT command) { return m_menu.GetCmdString(command); }
  CString GetItemString(int index) { return m_menu.GetItemString(index); }
  void SetCmdRange(UINT first, UINT last) { m_menu.SetCmdRange(first, last); }
  void SetMenuColor(COLORREF face, COLORREF back, COLORREF text) { m_menu.SetColor(face, back, text); }

  void Initialize();
  void CreateRegions();
  // Where the menu opens, in the combo's client coordinates.
  CPoint MenuPoint() const;
  BOOL IsOpen() const { return m_open; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnNcPaint();
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 public:
  CTouchMenu m_menu;
  CBitmap m_pattern, m_offscreen;
  CRgn m_frame, m_face, m_arrow;
  COLORREF m_back, m_faceColour, m_lightBack = 0xDDDDDD, m_text, m_invertedText, m_disabledText, m_darkFace;
  BOOL m_initialised = FALSE;
  int m_rowHeight = -1;
  BOOL m_open = FALSE;
  CFont* m_pFont = nullptr;

 private:
  void Open();
};

// The item data of a separator combo: whether a line follows the item.
struct SepItemData {
  BOOL separatorAfter = FALSE;
};

// A system combo box (owner-drawn list with strings) whose list can show a
// separator line under an item, and which refuses a text it already holds.
class LUMETRA_API CSepComboBox : public CComboBox {
 public:
  // Destroys the window while this object still takes its items' deletion.
  ~CSepComboBox() override;
  // -1 without adding when an item has the same text, ignoring case.
  int AddString(CString text);
  // A separator line under the last item.
  void AddSeparator();
  // Height for the field and rows items, at most the work area's height.
  void SetDropDownSize(UINT rows);
  BOOL HasSeparator(int index) const;

  void DrawItem(LPDRAWITEMSTRUCT dis) override;
  void DeleteItem(LPDELETEITEMSTRUCT dis) override;

 protected:
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()
};
