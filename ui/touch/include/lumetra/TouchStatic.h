// Simple statics of the touch library: a clickable double-buffered text and
// a label that repaints only when its text changes.
#pragma once

#include "lumetra/Lumetra.h"
#include "lumetra/PressHover.h"

class LUMETRA_API CBitmapText : public CStatic {
 public:
  CBitmapText();
  BOOL Create(CRect& rect, CWnd* parent, UINT id);
  void SetWindowTextW(const wchar_t* text);
  void GetWindowTextW(CString& out) const { out = m_text; }
  void SetFont(CFont* font) { m_pFont = font; }
  void SetTextColor(COLORREF c) { m_textColour = c; }
  void SetBackgroundColor(COLORREF c) { m_background = c; }
  void SetFormat(UINT format);
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 public:
  CString m_text;
  CBitmap m_offscreen;
  CFont* m_pFont = nullptr;
  COLORREF m_textColour = 0xFFFFFF, m_background = 0x90A36D;
  UINT m_format = DT_SINGLELINE | DT_VCENTER;
  // Pressed, and polled while the pointer is over it: leaving cancels the click.
  lumetra::CPressHover m_press;
};

class LUMETRA_API CStaticLabel : public CStatic {
 public:
  void SetWindowTextW(const wchar_t* text);
  CString m_last;
};
