// The two-ended scroll button.
#pragma once

#include <memory>

#include "lumetra/Lumetra.h"
#include "lumetra/PressHover.h"
#include "win/gdiplus.h"

// A two-ended arrow button posting scroll messages with an accelerating repeat.
class LUMETRA_API CTouchScrollBtn : public CButton {
 public:
  CTouchScrollBtn();
  ~CTouchScrollBtn() override;

  BOOL EnableScrolling(UINT direction, BOOL enable);
  void ScrollByPage(BOOL page) { m_pageMode = page; }
  void SetHorizontalScroll(BOOL horizontal) { m_horizontal = horizontal; }
  void SetColor(COLORREF face, COLORREF shadeBase);
  BOOL NotifyParent(BOOL repeat);
  void UpdateState();
  void CreateGraphicsPaths();
  void DrawArrow(CDC* dc, int direction, const CRect& square, int pressedOffset, BOOL enabled);
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

  UINT GetHitPart() const { return m_press.state; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  UINT HalfUnderPointer();

 public:
  COLORREF m_dark, m_light = 0xFFFFFF, m_shadeBase, m_face;
  CRect m_firstHalf, m_secondHalf;
  // Its two halves are parts 1 and 2: 1 or 2 pressed, 3 or 4 hovered.
  lumetra::CPressHover m_press;
  UINT m_repeatTimer = lumetra::kRepeatTimer;
  BOOL m_firstEnabled = TRUE, m_secondEnabled = TRUE;
  UINT m_repeatCount = 0;
  BOOL m_pageMode = FALSE;
  std::unique_ptr<Gdiplus::GraphicsPath> m_path;
  BOOL m_horizontal = FALSE;
};
