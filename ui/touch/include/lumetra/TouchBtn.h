// The touch library's text button, CTouchBtn. Its state is polled (hover and
// press), so a release elsewhere never clicks; its drop-down holds at most 256
// entries, commands 100 + n.
#pragma once

#include <memory>
#include <vector>

#include "lumetra/Lumetra.h"
#include "lumetra/PressHover.h"

class CTouchMenu;

enum TextAlign { TextAlignLeft = 0, TextAlignCenter = 1, TextAlignRight = 2 };

// A text button: an arrow and its caption, underlined while hovered or
// pressed; a long press opens its drop-down of entries.
class LUMETRA_API CTouchBtn : public CButton {
 public:
  CTouchBtn();
  ~CTouchBtn() override;

  void SetColor(COLORREF face, COLORREF back, COLORREF text);
  void SetMenuColor(COLORREF face, COLORREF back, COLORREF text);
  void SetFont(CFont* font);
  void SetMenuFont(CFont* font) { m_pMenuFont = font; }
  void SetMenuStyle(UINT style) { m_menuStyle = style; }
  void SetTextAlign(TextAlign align) { m_align = align; }
  void SetBorderSize(int h, int v);
  void SetID(UINT id) { m_commandId = id; }
  UINT GetID() const { return m_commandId; }
  void SetAssignable(BOOL on) { m_assignable = on; }
  void SetChangeLabel(BOOL on) { m_changeLabel = on; }
  void SetWindowTextW(LPCWSTR text);
  void EnableWindow(BOOL enable);
  void SetCheck(BOOL check);
  BOOL GetCheck() const { return m_standardLook; }
  void SetInternalState(UINT state);
  void ShowNoBackground();
  void SetEllipse(BOOL on);
  // The index the drop-down gives the entry; -1 once it holds 256 entries.
  int AddString(CString text, UINT command);
  void RemoveAllStrings();
  void NotifyParent(UINT command);
  void UpdateState();
  void DrawButtonText(CDC* dc, int offset, COLORREF colour);
  void DrawItem(LPDRAWITEMSTRUCT dis) override;
  BOOL SubclassDlgItem(UINT id, CWnd* parent);

  UINT GetState() const { return m_press.state; }
  CTouchMenu* GetDropDown() const { return m_pMenu.get(); }
  const std::vector<UINT>& EntryCommands() const { return m_entryCommands; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnKeyUp(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnMenuItem(UINT id);
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_outline, m_text, m_pressedText, m_disabledText, m_back, m_face, m_lightFace;
  COLORREF m_menuBack, m_menuFace, m_menuText;
  UINT m_menuStyle = 0;
  lumetra::CPressHover m_press;
  BOOL m_standardLook = FALSE;
  UINT m_longPressTimer = lumetra::kLongPressTimer;
  int m_hBorder = 3, m_vBorder = 2;
  std::unique_ptr<CTouchMenu> m_pMenu;
  std::vector<UINT> m_entryCommands;
  UINT m_commandId = 0;
  CFont* m_pFont = nullptr;
  CFont* m_pMenuFont = nullptr;
  TextAlign m_align = TextAlignLeft;
  BOOL m_background = TRUE, m_ellipse = FALSE;
  BOOL m_assignable = FALSE, m_changeLabel = FALSE;

 private:
  void RepaintIfVisible();
};
