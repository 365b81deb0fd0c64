// Display controls of an application pane: the information bar across its
// top, a row of named status lights and a round progress dial.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "lumetra/Lumetra.h"
#include "lumetra/TouchMenuBtn.h"
#include "lumetra/TouchStatic.h"

namespace lumetra {

// Information bar: children and commands (the counter's arrows, the lights'
// and the pie's pictures differ by look: Lumetra.h).
constexpr UINT kInfoNameId = 0xFFFF, kInfoTimeId = 22051, kInfoCounterId = 0;
constexpr UINT kInfoMenuBtnIds[2] = {22037, 22052};
constexpr UINT kInfoLastMenuCommand = 5500;
constexpr const wchar_t* kInfoZeroTime = L"00:00:00:00";

// Device lights.
constexpr COLORREF kDeviceBackground = RGB(223, 223, 223);
constexpr const wchar_t* kDeviceCtlTitle = L"DeviceCtl";

// Pie chart.
constexpr COLORREF kPieLabelColour = RGB(221, 221, 221);
constexpr const wchar_t* kPieChartTitle = L"PieChart";

// Theme indices of the bar.
constexpr int kColourInfoBack = 600, kColourInfoAccent = 601, kColourInfoText = 603, kColourInfoMenuText = 605;
constexpr int kColourCurrentPane = 854;
constexpr int kFontInfoTime = 102, kFontInfoName = 103, kFontInfoCounter = 104;
constexpr int kMetricSideInset = 110, kMetricVerticalInset = 111, kMetricInfoWidth = 252, kMetricInfoHeight = 500;

// The grey of the outline's n-th segment when no pane is current: darker by
// 16 a segment from 192, never below black.
inline int OutlineGrey(int segment) { return std::max(0, 192 - 16 * segment); }

}  // namespace lumetra

// The bar across the top of an application pane: channel name, time, a
// counter with its direction, a message and, in the touch look, two menu
// buttons of which one is shown.
class LUMETRA_API CAppInfoWnd : public CWnd {
 public:
  CAppInfoWnd();
  ~CAppInfoWnd() override;

  // A visible child of a plain class; the children are made on WM_CREATE.
  BOOL Create(const RECT& rect, CWnd* parent, UINT id);

  void SetChannelName(const wchar_t* text);
  void SetCurTime(const wchar_t* text);
  void SetCounter(const wchar_t* text);
  void SetCurTimeColor(COLORREF colour);
  void SetAppInfoColor(COLORREF background, COLORREF accent);
  void SetMessage(const wchar_t* text);
  void ShowCounter(BOOL show);
  void SetCountdown(BOOL countdown) { m_countdown = countdown; }
  void SetCurrentControlPane(BOOL current);
  // Only 0 and 1 name a menu; anything else is refused (FALSE).
  BOOL SetActiveMenu(int index);
  int GetActiveMenu() const { return m_activeMenu; }
  // On the active menu button's menu; without menu buttons (workstation
  // look) nothing happens and the answer is -1, 0 or null.
  int InsertMenuItemW(int position, UINT flags, UINT id, const wchar_t* text, void* data);
  int GetCheck(UINT id);
  void SetCheck(UINT id, BOOL check);
  void* RemoveAt(int position);
  void RemoveAll();

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  DECLARE_MESSAGE_MAP()

 public:
  CStatic m_name;
  CBitmapText m_time;
  CBitmapText m_counter;
  CBrush m_backBrush;
  CBitmap m_upGlyph, m_downGlyph;
  CBitmap m_offscreen;
  CString m_message;
  std::array<std::unique_ptr<CTouchMenuBtn>, 2> m_menuBtns;
  BOOL m_countdown = TRUE;
  BOOL m_counterShown = TRUE;
  BOOL m_controlPane = FALSE;
  int m_activeMenu = 0;
  COLORREF m_timeColour, m_background, m_accent;

 private:
  CTouchMenuBtn* ActiveMenuBtn() const;
  void DrawOutline(CDC& dc, int width) const;
};

// A row of named status lights.
class LUMETRA_API CDeviceCtl : public CWnd {
 public:
  class CLight {
   public:
    int m_state = 0;
    CString m_name;
  };

  CDeviceCtl();
  ~CDeviceCtl() override;

  // A hidden child of a plain class; the font is the caller's.
  BOOL Create(CRect& rect, CFont* font, CWnd* parent, UINT id);
  // A name that exists only changes its light's state.
  void AddLight(const wchar_t* name, int state);
  void SetLight(const wchar_t* name, int state);
  void RemoveLight(const wchar_t* name);
  const std::vector<std::unique_ptr<CLight>>& Lights() const { return m_lights; }

 protected:
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()

 public:
  std::vector<std::unique_ptr<CLight>> m_lights;
  CBitmap m_stateOne, m_stateTwo, m_stateOther;
  CBitmap m_offscreen;
  CFont* m_pFont = nullptr;
  COLORREF m_textColour = RGB(0, 0, 0), m_background = lumetra::kDeviceBackground;
  int m_imageWidth = 0, m_imageHeight = 0;

 private:
  CLight* Find(const wchar_t* name) const;
};

// A round progress dial of two pictures, with a sweep hand, an overlay and a
// label underneath. Percentages run clockwise from twelve o'clock; values
// outside 0-100 are drawn by their angles.
class LUMETRA_API CPieChart : public CStatic {
 public:
  CPieChart();
  ~CPieChart() override;

  BOOL Create(CRect& rect, CFont* font, CWnd* parent, UINT id);
  // A null first or second picture restores the built-in one; the overlay is
  // drawn only with its mask.
  void SetBitmaps(CBitmap* first, CBitmap* second, CBitmap* overlay, CBitmap* overlayMask);
  void SetOriginPercent(int percent);
  void SetPercent(int percent);
  void SetSweepPercent(int percent, BOOL show);
  void SetLabel(const wchar_t* text);
  void SetSweepColor(COLORREF colour) { m_sweepColour = colour; }
  void SetBackgroundColor(COLORREF colour) { m_background = colour; }
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

  // The point of a percent on the dial's rim, and on the sweep rectangle,
  // for a client width.
  static CPoint RimPoint(int percent, int imageWidth, int clientWidth);
  static CPoint SweepPoint(int percent, int clientWidth);

 protected:
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()

 public:
  COLORREF m_background = RGB(255, 255, 255);
  COLORREF m_labelColour = lumetra::kPieLabelColour;
  COLORREF m_sweepColour = RGB(255, 255, 255);
  CPoint m_originPoint{0, 0}, m_percentPoint{0, 0}, m_sweepPoint{0, 0};
  CFont* m_pFont = nullptr;
  int m_originPercent = -1, m_percent = -1, m_sweepPercent = -1;
  BOOL m_full = FALSE;
  CBitmap* m_first = nullptr;
  CBitmap* m_second = nullptr;
  CBitmap* m_overlay = nullptr;
  CBitmap* m_overlayMask = nullptr;
  CString m_label;
  BOOL m_showSweep = FALSE;
  CBitmap m_builtInFirst, m_builtInSecond;

 private:
  int ClientWidth() const;
  CSize FirstSize() const;
  void UpdatePoints();
};
