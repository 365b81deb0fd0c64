// The transport strip along the bottom of a player view: five latching
// buttons on the left, five momentary ones and the cue bar on the right. It
// reports to the window that owns its parent (the host's main window) by
// posting the framework update message with a command code and 0 or a
// percentage; the host drives it back with CanPlay, UpdateState and
// SetPercentComplete.
#pragma once

#include <vector>

#include "lumetra/Lumetra.h"

namespace lumetra {

// The strip's pictures (left panel, right panel in four looks each; the cue bar).
constexpr BitmapId kTransportLeft{22066, 153, 20, 24};
constexpr BitmapId kTransportLeftHot{22076, 153, 20, 24};
constexpr BitmapId kTransportLeftPressed{22077, 153, 20, 24};
constexpr BitmapId kTransportLeftDown{22078, 153, 20, 24};
constexpr BitmapId kTransportRight{22088, 159, 20, 24};
constexpr BitmapId kTransportRightHot{22089, 159, 20, 24};
constexpr BitmapId kTransportRightPressed{22090, 159, 20, 24};
constexpr BitmapId kTransportRightDown{22091, 159, 20, 24};
constexpr BitmapId kTransportCueBar{22092, 85, 11, 24};

// Command codes of the cue bar (wParam of the update message).
constexpr WORD kTransportCueStart = 315;  // release in the bar's left end zone
constexpr WORD kTransportCueEnd = 316;    // release in its right end zone
constexpr WORD kTransportCue = 354;       // release elsewhere, lParam the percentage
constexpr WORD kTransportScrub = 360;     // thumb drag, lParam the percentage

constexpr int kColourTransport = 311;
constexpr COLORREF kTransportThumbColour = RGB(239, 239, 239);

// One button as the strip builds it: rectangle in its panel, commands, group
// (0 left, 1 right), latching, and the state id UpdateState knows it by (0: none).
struct TransportButton {
  int left, top, right, bottom;
  WORD command, second;
  int group, latching;
  WORD stateId;
};
constexpr TransportButton kTransportButtons[10] = {
    {8, 0, 36, 20, 337, 0, 0, 1, 439},    {37, 0, 65, 20, 306, 325, 0, 1, 440}, {66, 0, 94, 20, 336, 0, 0, 1, 441},
    {95, 0, 123, 20, 300, 319, 0, 1, 442}, {124, 0, 152, 20, 301, 0, 0, 1, 443}, {0, 0, 28, 20, 315, 0, 1, 0, 0},
    {29, 0, 57, 20, 317, 0, 1, 0, 0},      {58, 0, 86, 20, 318, 0, 1, 0, 0},      {87, 0, 115, 20, 316, 0, 1, 0, 0},
    {130, 0, 158, 20, 358, 0, 1, 0, 0},
};

}  // namespace lumetra

class LUMETRA_API CButtonInfo {
 public:
  CButtonInfo(const RECT& rect, WORD commandId, WORD secondId, int group, int latching)
      : m_rect(rect), m_commandId(commandId), m_secondId(secondId), m_group(group), m_latching(latching) {}

  CRect m_rect;  // in its group's panel
  WORD m_commandId;
  WORD m_secondId;  // 0: none
  int m_group;      // 0 left, above 0 right
  int m_latching;
  int m_down = 0;  // also set by UpdateState
  int m_latchedTracking = 0;
  int m_hot = 0;
  int m_momentaryDown = 0;
  int m_momentaryTracking = 0;
};

class LUMETRA_API CTransportWnd : public CWnd {
 public:
  static constexpr DWORD kMinScrubUpdateTime = 100;  // ms between two scrub messages
  static constexpr int kEndZone = 7, kCueMargin = 4, kThumbWidth = 16;
  // Below this width the cue bar has no room for a position: it is not drawn
  // and every position is 0 percent.
  static constexpr int kMinCueWidth = 9;

  CTransportWnd();
  ~CTransportWnd() override;

  // Arms the right-hand group and shows the cue bar; no repaint.
  void CanPlay(BOOL canPlay) { m_canPlay = canPlay; }
  // Workstation look only: the latched look of a left-hand button by its
  // state id (439-443); repaints at once on a change.
  void UpdateState(WORD stateId, BOOL down);
  // The thumb's place, 0.0-1.0 of the bar (drawn clamped); NaN is refused.
  void SetPercentComplete(float fraction);
  // The percentage (0-100) of the cue bar at client x.
  int GetCuePercentage(int x) const;

  // A button's rectangle in the strip's client area.
  CRect ButtonRect(const CButtonInfo& b) const;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void Post(WORD code, LPARAM value) const;
  void CopyLook(CDC& dst, CDC& src, const CButtonInfo& b, CBitmap& image) const;

 public:
  CBitmap m_offscreen;
  CBitmap m_leftPanel, m_leftHot, m_leftPressed, m_leftDown;
  CBitmap m_rightPanel, m_rightHot, m_rightPressed, m_rightDown;
  CBitmap m_cueBar;
  std::vector<CButtonInfo> m_buttons;
  BOOL m_canPlay = FALSE;
  CButtonInfo* m_hotButton = nullptr;
  int m_pressTarget = 0;  // 0 nothing, 1 a button, 2 the cue bar, 3 the thumb
  float m_percentComplete = 0.0f;
  CRect m_cueRect{169, 8, 257 - 15, 19};
  CRect m_thumbRect;
  DWORD m_lastScrubTime = 0;
  int m_lastScrubPercent = -1;
  int m_rightGroupX = 257;
  int m_rightPanelWidth = 159, m_rightPanelHeight = 20;
  bool m_trackingLeave = false;
};
