// CTransportWnd, the transport strip: latching and momentary buttons and
// the cue bar, reporting each to the host's main window as the framework
// update message (a command code and 0 or a percentage).
#include "lumetra/Transport.h"

#include <algorithm>
#include <cmath>

#include "Draw.h"
#include "sorvaine/Sorvaine.h"

// Routes window messages to the handlers below; OnLButtonDblClk forwards to OnLButtonDown, so a
// double-click gets a press without a second release.
BEGIN_MESSAGE_MAP(CTransportWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

namespace {

// Vertical offset in pixels at which both panel bitmaps and every button rectangle are drawn and
// hit-tested.
constexpr int kPanelTop = 4;

}  // namespace

CTransportWnd::CTransportWnd() {
  // Entry i of m_buttons mirrors entry i of kTransportButtons, which UpdateState relies on to read
  // stateId from the table. The shown code adds no buttons after this, so m_hotButton's pointer
  // into the vector stays valid.
  m_buttons.reserve(std::size(lumetra::kTransportButtons));
  for (const auto& b : lumetra::kTransportButtons)
    m_buttons.emplace_back(CRect(b.left, b.top, b.right, b.bottom), b.command, b.second, b.group, b.latching);
}

CTransportWnd::~CTransportWnd() = default;

// A bitmap that fails to load leaves m_hObject null; the panel lambda and CopyLook then skip it,
// so the strip draws without that look.
int CTransportWnd::OnCreate(LPCREATESTRUCT cs) {
  const int result = CWnd::OnCreate(cs);
  m_leftPanel.LoadBitmap(lumetra::kTransportLeft.id);
  m_leftHot.LoadBitmap(lumetra::kTransportLeftHot.id);
  m_leftPressed.LoadBitmap(lumetra::kTransportLeftPressed.id);
  m_leftDown.LoadBitmap(lumetra::kTransportLeftDown.id);
  m_rightPanel.LoadBitmap(lumetra::kTransportRight.id);
  m_rightHot.LoadBitmap(lumetra::kTransportRightHot.id);
  m_rightPressed.LoadBitmap(lumetra::kTransportRightPressed.id);
  m_rightDown.LoadBitmap(lumetra::kTransportRightDown.id);
  m_cueBar.LoadBitmap(lumetra::kTransportCueBar.id);
  BITMAP bm{};
  // Only the right panel's size is kept, because OnSize anchors the right group to the right edge
  // by this width.
  if (m_rightPanel.m_hObject && m_rightPanel.GetBitmap(&bm)) {
    m_rightPanelWidth = bm.bmWidth;
    m_rightPanelHeight = bm.bmHeight;
  }
  return result;
}

void CTransportWnd::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A minimized or zero-sized window keeps the previous layout.
  if (cx <= 0 || cy <= 0) return;
  // Example: cx 600 with a 200-pixel right panel puts the right group at x 400, and the cue bar
  // then runs from x 169 to 385.
  m_rightGroupX = cx - m_rightPanelWidth;
  m_cueRect = CRect(169, 8, m_rightGroupX - 15, 19);
  m_offscreen.DeleteObject();
}

// Applies a host-reported on/off state to the button whose table stateId matches; stateId 0 never
// matches. Only the first match is considered, and an unchanged state returns without repainting.
void CTransportWnd::UpdateState(WORD stateId, BOOL down) {
  if (!IsWorkstationMode()) return;
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    if (lumetra::kTransportButtons[i].stateId != stateId || stateId == 0) continue;
    CButtonInfo& b = m_buttons[i];
    const int value = down ? 1 : 0;
    if (b.m_down == value) return;
    b.m_down = value;
    if (GetSafeHwnd()) {
      Invalidate(FALSE);
      // Paints at once rather than waiting for the next WM_PAINT.
      UpdateWindow();
    }
    return;
  }
}

void CTransportWnd::SetPercentComplete(float fraction) {
  // NaN is rejected first because it compares unequal to everything and would otherwise force a
  // repaint on every call.
  if (std::isnan(fraction) || fraction == m_percentComplete) return;
  m_percentComplete = fraction;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

// Maps a client x to 0..100 across the cue bar, inset by kCueMargin on each side. An x at
// left+kCueMargin or further left gives 0; an x at right-kCueMargin or further right gives 100.
// Fractions are truncated toward zero.
int CTransportWnd::GetCuePercentage(int x) const {
  const int width = m_cueRect.Width();
  if (width < kMinCueWidth) return 0;
  x = std::clamp(x, m_cueRect.left + kCueMargin, m_cueRect.right - kCueMargin);
  const double percent = static_cast<double>(x - m_cueRect.left - kCueMargin) / (width - 2 * kCueMargin) * 100.0;
  return static_cast<int>(percent);
}

// Table rectangles are relative to their panel; a button with a positive group is shifted to the
// right panel's x, and every button is moved down by kPanelTop.
CRect CTransportWnd::ButtonRect(const CButtonInfo& b) const {
  CRect r = b.m_rect;
  r.OffsetRect(b.m_group > 0 ? m_rightGroupX : 0, kPanelTop);
  return r;
}

// Posts, so the host handles the command after this handler returns. The value is 0 or a cue
// percentage.
void CTransportWnd::Post(WORD code, LPARAM value) const {
  // The host's main window owns the strip's parent; a strip placed straight
  // on a top-level window tells that window.
  HWND parent = ::GetParent(m_hWnd);
  if (!parent) return;
  HWND grandparent = ::GetParent(parent);
  ::PostMessageW(grandparent ? grandparent : parent, lumetra::FrameworkUpdateMsg(), code, value);
}

// Skips erasing, because OnPaint fills the whole client area itself.
BOOL CTransportWnd::OnEraseBkgnd(CDC*) { return TRUE; }

HBRUSH CTransportWnd::OnCtlColor(CDC* dc, CWnd*, UINT) {
  const COLORREF colour = PlendarGetColor(lumetra::kColourTransport);
  // One brush for the life of the process.
  static const HBRUSH brush = ::CreateSolidBrush(colour);
  dc->SetBkColor(colour);
  return brush;
}

// Each look bitmap is laid out like its panel: the button's own panel-relative rectangle is copied
// from it onto the button's window position.
void CTransportWnd::CopyLook(CDC& dst, CDC& src, const CButtonInfo& b, CBitmap& image) const {
  if (!image.m_hObject) return;
  const CRect to = ButtonRect(b);
  CBitmap* old = src.SelectObject(&image);
  dst.BitBlt(to.left, to.top, b.m_rect.Width(), b.m_rect.Height(), &src, b.m_rect.left, b.m_rect.top, SRCCOPY);
  src.SelectObject(old);
}

void CTransportWnd::OnPaint() {
  CPaintDC screen(this);
  lumetra::PaintBuffered(*this, screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    CDC src;
    src.CreateCompatibleDC(&screen);
    mem.FillSolidRect(&client, PlendarGetColor(lumetra::kColourTransport));

    const auto panel = [&](CBitmap& image, int x) {
      if (!image.m_hObject) return;
      BITMAP ib{};
      image.GetBitmap(&ib);
      CBitmap* old = src.SelectObject(&image);
      mem.BitBlt(x, kPanelTop, ib.bmWidth, ib.bmHeight, &src, 0, 0, SRCCOPY);
      src.SelectObject(old);
    };
    panel(m_leftPanel, 0);
    panel(m_rightPanel, m_rightGroupX);
    // The left group is drawn with the left look bitmaps and every positive group with the right
    // ones. A button that is neither down, pressed nor hot keeps the plain panel image. Down wins
    // over pressed, and pressed wins over hot.
    for (int group : {0, 1}) {
      for (const CButtonInfo& b : m_buttons) {
        if ((b.m_group > 0 ? 1 : 0) != group) continue;
        const bool left = group == 0;
        if (b.m_down)
          CopyLook(mem, src, b, left ? m_leftDown : m_rightDown);
        else if (b.m_momentaryDown)
          CopyLook(mem, src, b, left ? m_leftPressed : m_rightPressed);
        else if (b.m_hot)
          CopyLook(mem, src, b, left ? m_leftHot : m_rightHot);
      }
    }

    // Cleared on every paint, so when the cue bar is hidden there is no thumb for OnLButtonDown to
    // grab.
    m_thumbRect.SetRectEmpty();
    const CRect& cue = m_cueRect;
    if (m_canPlay && cue.Width() >= kMinCueWidth && m_cueBar.m_hObject) {
      const int capW = 2, srcW = lumetra::kTransportCueBar.cx, srcH = lumetra::kTransportCueBar.cy;
      CBitmap* old = src.SelectObject(&m_cueBar);
      // Three-slice draw: the 2-pixel end caps are copied unscaled and only the middle of the cue
      // bitmap is stretched to the bar's width.
      mem.BitBlt(cue.left, cue.top, capW, cue.Height(), &src, 0, 0, SRCCOPY);
      mem.BitBlt(cue.right - capW, cue.top, capW, cue.Height(), &src, srcW - capW, 0, SRCCOPY);
      const int oldMode = mem.SetStretchBltMode(HALFTONE);
      mem.StretchBlt(cue.left + capW, cue.top, cue.Width() - 2 * capW, cue.Height(), &src, capW, 0, srcW - 2 * capW,
                     srcH, SRCCOPY);
      mem.SetStretchBltMode(oldMode);
      src.SelectObject(old);

      const float fraction = std::clamp(m_percentComplete, 0.0f, 1.0f);
      CRect thumb(cue.left + 1, cue.top + 1, cue.right - 1, cue.bottom);
      // Example: a cue bar from 169 to 385 gives a thumb start from 170 to 384, 214 wide. A
      // fraction of 0.5 then moves the left edge by (214-15)*0.5 = 99, to 269.
      thumb.left += static_cast<int>((thumb.Width() - 15) * fraction);
      thumb.right = thumb.left + kThumbWidth;
      m_thumbRect = thumb;
      CPen pen(PS_SOLID, 1, lumetra::kTransportThumbColour);
      CPen* oldPen = mem.SelectObject(&pen);
      // The null brush makes Rectangle draw only the outline; the inside is filled solid
      // afterwards.
      CGdiObject* oldBrush = mem.SelectStockObject(NULL_BRUSH);
      mem.Rectangle(&thumb);
      mem.SelectObject(oldBrush);
      mem.SelectObject(oldPen);
      CRect inside = thumb;
      inside.DeflateRect(1, 1);
      mem.FillSolidRect(&inside, lumetra::kTransportThumbColour);
    }
  });
}

void CTransportWnd::OnMouseMove(UINT, CPoint point) {
  // m_pressTarget is 0 with no press, 1 for a button, 2 for a click on the cue bar off the thumb
  // and 3 for a thumb drag.
  if (m_pressTarget == 0) {
    // Leave tracking is requested once per entry; OnMouseLeave clears the flag so the next move
    // asks again.
    if (!m_trackingLeave) {
      TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, m_hWnd, 0};
      TrackMouseEvent(&tme);
      m_trackingLeave = true;
    }
    CButtonInfo* over = nullptr;
    for (CButtonInfo& b : m_buttons) {
      if (ButtonRect(b).PtInRect(point)) {
        over = &b;
        break;
      }
    }
    // Repaints only when the hovered button changes.
    if (over != m_hotButton) {
      if (m_hotButton) m_hotButton->m_hot = 0;
      if (over) over->m_hot = 1;
      m_hotButton = over;
      Invalidate(FALSE);
    }
    return;
  }
  if (m_pressTarget == 1) {
    bool changed = false;
    for (CButtonInfo& b : m_buttons) {
      const int inside = ButtonRect(b).PtInRect(point) ? 1 : 0;
      // While a button is held, each tracking button's look follows the pointer: momentary buttons
      // through m_momentaryDown, latching ones through m_down.
      int* look = b.m_momentaryTracking ? &b.m_momentaryDown : b.m_latchedTracking ? &b.m_down : nullptr;
      if (look && *look != inside) {
        *look = inside;
        changed = true;
      }
    }
    if (changed) Invalidate(FALSE);
    return;
  }
  if (m_pressTarget == 3) {
    const int percent = GetCuePercentage(point.x);
    const DWORD now = GetTickCount();
    // Scrubs are throttled to a changed percentage and at least kMinScrubUpdateTime since the last
    // post. Unsigned subtraction keeps the interval right when the tick count wraps.
    if (percent != m_lastScrubPercent && now - m_lastScrubTime >= kMinScrubUpdateTime) {
      Post(lumetra::kTransportScrub, percent);
      m_lastScrubTime = now;
      m_lastScrubPercent = percent;
    }
  }
}

void CTransportWnd::OnMouseLeave() {
  m_trackingLeave = false;
  if (m_hotButton) m_hotButton->m_hot = 0;
  m_hotButton = nullptr;
  Invalidate(FALSE);
}

// Latching buttons always take the press; momentary ones take it only while m_canPlay.
void CTransportWnd::OnLButtonDown(UINT, CPoint point) {
  bool changed = false;
  for (CButtonInfo& b : m_buttons) {
    if (!ButtonRect(b).PtInRect(point)) continue;
    m_pressTarget = 1;
    if (b.m_latching) {
      SetCapture();
      b.m_latchedTracking = 1;
      b.m_down = 1;
      changed = true;
    } else if (m_canPlay) {
      SetCapture();
      b.m_momentaryTracking = 1;
      b.m_momentaryDown = 1;
      changed = true;
    }
  }
  // A press on the cue bar overrides a button target. Only a press on the thumb as last painted
  // starts a captured drag.
  if (m_cueRect.PtInRect(point)) {
    m_pressTarget = 2;
    if (m_thumbRect.PtInRect(point)) {
      m_pressTarget = 3;
      SetCapture();
    }
  }
  if (changed) Invalidate(FALSE);
}

// A quick second click is a press like the first.
void CTransportWnd::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

void CTransportWnd::OnLButtonUp(UINT, CPoint point) {
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  switch (m_pressTarget) {
    case 1: {
      bool changed = false;
      // Releasing outside the pressed button posts nothing, so sliding off cancels the press. The
      // second command, when set, follows the first.
      for (CButtonInfo& b : m_buttons) {
        if (b.m_momentaryTracking) {
          b.m_momentaryTracking = 0;
          b.m_momentaryDown = 0;
          changed = true;
        }
        // The press is over: later presses must not touch this button's
        // down look, which the host may have set meanwhile.
        b.m_latchedTracking = 0;
        if (ButtonRect(b).PtInRect(point)) {
          Post(b.m_commandId, 0);
          if (b.m_secondId) Post(b.m_secondId, 0);
        }
      }
      if (changed) Invalidate(FALSE);
      break;
    }
    case 2:
      // Releases within kEndZone of either end jump to the start or end instead of posting a
      // percentage.
      if (point.x < m_cueRect.left + kEndZone)
        Post(lumetra::kTransportCueStart, 0);
      else if (point.x >= m_cueRect.right - kEndZone)
        Post(lumetra::kTransportCueEnd, 0);
      else
        Post(lumetra::kTransportCue, GetCuePercentage(point.x));
      break;
    case 3:
      Post(lumetra::kTransportCue, GetCuePercentage(point.x));
      // -1 is never a returned percentage, so the first move of the next drag always posts.
      m_lastScrubPercent = -1;
      break;
    default:
      break;
  }
  // Returning to 0 lets OnMouseMove resume hover tracking.
  m_pressTarget = 0;
}
