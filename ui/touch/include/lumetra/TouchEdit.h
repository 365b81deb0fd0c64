// An entry field for touch screens: a static drawn as an underlined field
// that asks its parent (a posted WM_COMMAND) to open an input dialog when it
// is pressed.
#pragma once

#include "lumetra/Lumetra.h"
#include "lumetra/PressHover.h"

namespace lumetra {

constexpr COLORREF kEditBackground = 0xFFFFFF, kEditDisabledColour = 0x808080;
// The field inside the item: left, top, right and bottom insets.
constexpr int kEditInsetX = 3, kEditInsetTop = 2, kEditInsetBottom = 6;
// The underline starts this far right of the field's left edge when the
// edit glyph is shown.
constexpr int kEditUnderlineIndent = 5;

}  // namespace lumetra

class LUMETRA_API CTouchEdit : public CStatic {
 public:
  CTouchEdit();
  BOOL Create(const wchar_t* text, const RECT& rect, CWnd* parent, UINT id);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  // Repaints only for a new text.
  void SetWindowTextW(const wchar_t* text);
  void SetFont(CFont* font);
  void SetReadOnly(BOOL on = TRUE);
  BOOL IsReadOnly() const { return m_readOnly; }
  void SetBackgroundColor(COLORREF c);
  void EnableWindow(BOOL enable);
  // Shows the text white on black for ms milliseconds.
  void Blink(DWORD ms);
  // The pointer is over it, or it has the focus.
  BOOL IsHighlighted() const { return m_hover.state != 0; }
  BOOL IsBlinking() const { return m_blinking; }
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void Repaint();

  COLORREF m_background = lumetra::kEditBackground;
  COLORREF m_disabledColour = lumetra::kEditDisabledColour;
  lumetra::CPressHover m_hover;
  UINT m_blinkTimer = lumetra::kBlinkTimer;
  BOOL m_blinking = FALSE;
  CFont* m_pFont = nullptr;
  BOOL m_readOnly = FALSE;
};
