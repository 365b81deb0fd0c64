// The touch library's bitmap buttons: CTouchBmpBtn, a shaped button with a
// monochrome glyph in its centre, and CAudioMeterBtn on it. The shape follows
// the size; a glyph that fails to load leaves the old one.
#pragma once

#include <memory>

#include "lumetra/Lumetra.h"
#include "lumetra/PressHover.h"
#include "win/gdiplus.h"

// A shaped button with a monochrome glyph in its centre, drawn anti-aliased
// through an off-screen bitmap.
class LUMETRA_API CTouchBmpBtn : public CButton {
 public:
  CTouchBmpBtn();
  ~CTouchBmpBtn() override;

  // Replaces the glyph only when the new one loads.
  BOOL LoadBitmapW(UINT id);
  void SetColor(COLORREF face, COLORREF back, COLORREF glyph);
  void SetTouchButtonStyle(UINT style);
  void SetCheck(BOOL check);
  BOOL GetCheck() const { return m_check; }
  void ShowNoBackground();
  void EnableWindow(BOOL enable);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  void NotifyParent();
  void UpdateState();
  void CreateGraphicsPaths();
  virtual void DrawBackground(CDC* dc, DWORD back);
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

  UINT GetState() const { return m_press.state; }
  CPoint GetShapeCentre() const { return m_centre; }
  CSize GetGlyphSize() const { return m_glyphSize; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnCaptureChanged(CWnd* wnd);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_outline, m_glyphColour, m_back, m_face, m_lightFace;
  CBitmap m_glyph, m_offscreen;
  CSize m_glyphSize{0, 0};
  CPoint m_centre{0, 0};
  BOOL m_captured = FALSE, m_background = TRUE, m_check = FALSE;
  UINT m_style = 0;
  lumetra::CPressHover m_press;
  std::unique_ptr<Gdiplus::GraphicsPath> m_path;

 private:
  void RepaintIfVisible();
};

// A round bitmap button with a fixed meter glyph on an arc-shaped band.
class LUMETRA_API CAudioMeterBtn : public CTouchBmpBtn {
 public:
  CAudioMeterBtn();
  void DrawBackground(CDC* dc, DWORD back) override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_band;
  COLORREF m_second = 0xFFFFFF;
};
