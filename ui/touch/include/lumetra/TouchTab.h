// Tab strips: a horizontal strip of overlapping tabs hanging from the top or
// standing on the bottom edge, and a column of tabs down the left edge with
// text written top to bottom. Both keep the selection themselves and send the
// parent TCN_SELCHANGE (WM_NOTIFY, sent: handled before SetCurSel returns).
// Neither depends on the look.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "lumetra/Lumetra.h"
#include "win/gdiplus.h"

// The standard tab control's selection-change notification code.
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);

namespace lumetra {

constexpr const wchar_t* kTouchTabTitle = L"TouchTab";
constexpr UINT kTabStyleTop = 1, kTabStyleBottom = 2;
// Neighbouring tabs overlap by this much; a hit rectangle stops short of it.
constexpr int kTabOverlap = 4;
// Theme indices: the vertical strip's font and its outline colour.
constexpr int kFontVerticalTab = 100, kColourVerticalTabOutline = 312;

}  // namespace lumetra

// One tab of CTouchTab.
struct LUMETRA_API CTouchTabInfo {
  CString m_text;
  int m_image = -1;
  CRect m_rect;
  CRect m_hitRect;
  int m_selected = 0;
};

class LUMETRA_API CTouchTab : public CStatic {
 public:
  CTouchTab();
  ~CTouchTab() override;

  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // The first tab added is selected. Returns its index.
  int AddTab(const CString& text, int image = -1);
  void SetDrawingWidth(int width);
  void SetStyle(UINT style);
  void SetColor(COLORREF selectedFill, COLORREF unselectedFill, COLORREF background);
  void SetTextColor(COLORREF selectedText, COLORREF unselectedText);
  void SetFont(CFont* font);
  void SetTabIcons(CImageList* images, int imageWidth);
  int GetCurSel() const;
  // Returns the previous selection (-1: none).
  int SetCurSel(int index);
  int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
  const CTouchTabInfo& GetTab(int index) const { return *m_tabs.at(static_cast<size_t>(index)); }
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  void CreateTabShapes();
  void DrawTab(CDC* dc, Gdiplus::Graphics& g, const CTouchTabInfo& tab);

 public:
  int m_tabWidth = 0;
  std::vector<std::unique_ptr<CTouchTabInfo>> m_tabs;
  CBitmap m_offscreen;
  CFont* m_pFont = nullptr;
  COLORREF m_unselectedFill = RGB(192, 192, 192), m_selectedFill = RGB(255, 255, 255),
           m_background = RGB(239, 237, 234), m_selectedText = RGB(0, 0, 0), m_unselectedText = RGB(121, 121, 121);
  UINT m_style = lumetra::kTabStyleTop;
  // At the origin of a tab's rectangle: the unselected tab's fill and
  // outline, the selected tab's fill (reaching over the base line) and its
  // outline (open towards the base).
  std::array<Gdiplus::GraphicsPath, 4> m_shapes;
  CImageList* m_pImages = nullptr;
  int m_imageWidth = 0;
};

// One tab of CVerticalTab.
struct LUMETRA_API CTabInfo {
  CString m_text;
  CRect m_rect;
  CRect m_hitRect;
  int m_selected = 0;
};

class LUMETRA_API CVerticalTab : public CWnd {
 public:
  CVerticalTab();
  ~CVerticalTab() override;

  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddTab(const CString& text);
  void SetTabWidth(int width);
  void SetColor(COLORREF selectedFill, COLORREF unselectedFill);
  void SetTextColor(COLORREF selectedText, COLORREF unselectedText);
  // Makes the rotated font from this one; a null font is ignored.
  void SetFont(CFont* font);
  // The selected tab's index and text, or -1.
  int GetCurSel(CString& text) const;
  int SetCurSel(int index);
  void RemoveAllTabs();
  int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
  const CTabInfo& GetTab(int index) const { return *m_tabs.at(static_cast<size_t>(index)); }

 protected:
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  void CreateTabShape();
  void DrawTab(CDC* dc, const CTabInfo& tab, COLORREF fill, COLORREF text);
  // What fills the control where no tab is.
  HBRUSH BackBrush(CDC* dc);

 public:
  int m_tabWidth = 0;
  COLORREF m_unselectedFill = RGB(239, 237, 234), m_selectedFill = RGB(255, 255, 255), m_selectedText = RGB(0, 0, 0),
           m_unselectedText = RGB(128, 128, 128);
  // At the origin of a tab's rectangle: its fill and its outline.
  std::array<Gdiplus::GraphicsPath, 2> m_shape;
  std::vector<std::unique_ptr<CTabInfo>> m_tabs;
  CFont m_rotatedFont;
  CBitmap m_offscreen;
  CBrush m_backBrush;
};
