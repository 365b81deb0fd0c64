// The two-ended scroll button.
#pragma once

#include <memory>

#include "lumetra/Lumetra.h"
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

  UINT GetHitPart() const { return m_hit; }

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

 public:
  COLORREF m_dark, m_light = 0xFFFFFF, m_shadeBase, m_face;
  CRect m_firstHalf, m_secondHalf;
  UINT m_hit = 0, m_prevHit = 0;
  BOOL m_buttonDown = FALSE;
  UINT m_hoverTimer = lumetra::kHoverTimer, m_repeatTimer = lumetra::kRepeatTimer;
  BOOL m_firstEnabled = TRUE, m_secondEnabled = TRUE;
  UINT m_repeatCount = 0;
  BOOL m_pageMode = FALSE;
  std::unique_ptr<Gdiplus::GraphicsPath> m_path;
  BOOL m_horizontal = FALSE;
};
