// Check box and radio button.
#pragma once

#include <memory>

#include "lumetra/Lumetra.h"
#include "lumetra/PressHover.h"
#include "win/gdiplus.h"

// Shared state and drawing of the touch look's round check box and radio
// button; the workstation look forwards to an inner system button.
class LUMETRA_API CTouchRoundBtn : public CButton {
 public:
  CTouchRoundBtn();
  ~CTouchRoundBtn() override;

  // Declared virtual here, so a call through a CTouchRoundBtn pointer or reference reaches these
  // members, while a call through a plain CWnd pointer still reaches CWnd's own non-virtual member
  // of the same name.
  virtual BOOL EnableWindow(BOOL enable);
  virtual void SetFont(CFont* font);
  virtual BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
  virtual BOOL SubclassDlgItem(UINT id, CWnd* parent);
  BOOL GetCheck();
  void SetCheck(BOOL check);
  void SetColor(COLORREF face, COLORREF back, COLORREF text);
  void NotifyParent();
  void UpdateState();
  void CreateGraphicsPaths();
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

  // Reports the polled state kept by m_press; for a one-part tracker that is 0 off the control, 1
  // pressed and 2 hovered.
  UINT GetState() const { return m_press.state; }
  // The system button the workstation look forwards to, exposed so callers can reach it directly.
  CButton& Inner() { return m_inner; }

 protected:
  BOOL CreateRound(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id, DWORD systemKind);
  // Each concrete button supplies these two, so the base keeps the shared drawing and creation
  // while the check box and the radio button differ only in what they return.
  virtual UINT StripId() const = 0;
  virtual DWORD SystemKind() const = 0;
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnKeyUp(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_outline = 0, m_text = 0, m_pressedText = 0, m_disabledText = 0, m_back = 0, m_face = 0,
           m_lightFace = 0, m_disabledFace = 0;
  CFont* m_pFont = nullptr;
  int m_borderX = 3, m_borderY = 2;
  lumetra::CPressHover m_press;
  BOOL m_imagesLoaded = FALSE, m_checked = FALSE;
  CImageList m_images;
  std::unique_ptr<Gdiplus::GraphicsPath> m_circle, m_backgroundPath;
  CRect m_circleRect;
  CButton m_inner;
};

class LUMETRA_API CTouchCheckbox : public CTouchRoundBtn {
 public:
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetReadOnly(BOOL readOnly) { m_readOnly = readOnly; }
  BOOL IsReadOnly() const { return m_readOnly; }

 protected:
  UINT StripId() const override;
  // The check box kind is an automatic check box, the system style whose control toggles its own
  // check on a click.
  DWORD SystemKind() const override { return BS_AUTOCHECKBOX; }
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnClicked();
  DECLARE_MESSAGE_MAP()

 public:
  BOOL m_readOnly = FALSE;
};

class LUMETRA_API CTouchRadioBtn : public CTouchRoundBtn {
 public:
  virtual BOOL Create(CString text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Posts WM_RADIOBTN_GROUP to every button of the dialog group but this one.
  void NotifyGroup();

 protected:
  UINT StripId() const override;
  // The radio kind is an automatic radio button, which the system checks on a click while clearing
  // the other automatic radio buttons of its group.
  DWORD SystemKind() const override { return BS_AUTORADIOBUTTON; }
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnClicked();
  afx_msg LRESULT OnRadioBtnMsg(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()
};
