// A bitmap or line slider, horizontal or vertical, with a fill level.
#pragma once

#include "lumetra/Lumetra.h"

enum TouchSliderStyle { TouchSliderHorizontal = 0, TouchSliderVertical = 1 };

class LUMETRA_API CTouchSliderCtl : public CStatic {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void Initialize(int pos, int fillPos, int min, int max);
  // A range with min above max is refused.
  void SetRange(int min, int max);
  void GetRange(int& min, int& max) const {
    min = m_min;
    max = m_max;
  }
  void SetPos(int pos);
  int GetPos() const { return m_pos; }
  int GetChange() const { return m_pos - m_prevPos; }
  void SetFillPos(int pos);
  int GetFillPos() const { return m_fillPos; }
  void SetBitmaps(CBitmap* track, CBitmap* fill, CBitmap* thumb, CBitmap* thumbMask);
  void SetLabel(const CString& label);
  void SetLabelColor(COLORREF c) { m_labelColour = c; }
  void SetBackgroundColor(COLORREF c) { m_background = c; }
  void SetStyle(TouchSliderStyle style) { m_style = style; }
  void SetHighlightOnMouseOver(BOOL on) { m_highlightOnHover = on; }
  void SetOldGain(float g) { m_oldGain = g; }
  float GetOldGain() const { return m_oldGain; }
  BOOL HasFocus() const { return m_focused; }
  CRect GetThumbRect();
  void UpdateState();
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg UINT OnGetDlgCode();
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

 public:
  CBitmap* m_track = nullptr;
  CBitmap* m_fill = nullptr;
  CBitmap* m_thumb = nullptr;
  CBitmap* m_thumbMask = nullptr;
  CBitmap m_offscreen;
  CRect m_labelRect, m_thumbRect;
  CString m_label;
  COLORREF m_background = 0xFFFFFF;
  TouchSliderStyle m_style = TouchSliderHorizontal;
  CSize m_trackSize{0, 0}, m_thumbSize{0, 0};
  int m_min = 0, m_max = 100, m_pos = 0, m_fillPos = 0, m_prevPos = 0;
  float m_oldGain = 0;
  CPoint m_pressPoint;
  BOOL m_movedSincePress = FALSE;
  BOOL m_tracking = FALSE, m_pressed = FALSE, m_focused = FALSE, m_hover = FALSE, m_highlightOnHover = FALSE;
  COLORREF m_labelColour = 0xFFFFFF;

 private:
  int VerticalSpan(int height) const;
  // Tells the parent the new position (WM_HSCROLL).
  void PostMoved();
};
