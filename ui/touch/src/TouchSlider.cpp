// CTouchSliderCtl, the bitmap or line slider. A press without movement
// leaves the position as it is, and an empty range keeps the thumb at the
// start.
#include "lumetra/TouchSlider.h"

#include <algorithm>

#include "Draw.h"
#include "Look.h"
#include "sorvaine/Sorvaine.h"

BEGIN_MESSAGE_MAP(CTouchSliderCtl, CStatic)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_KEYDOWN()
  ON_WM_GETDLGCODE()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BOOL CTouchSliderCtl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CStatic::Create(lumetra::kSliderTitle, style | SS_NOTIFY | SS_OWNERDRAW, rect, parent, id);
}

void CTouchSliderCtl::Initialize(int pos, int fillPos, int min, int max) {
  m_pos = pos;
  m_fillPos = fillPos;
  m_min = min;
  m_max = max;
}

void CTouchSliderCtl::SetRange(int min, int max) {
  if (min > max || (min == m_min && max == m_max)) return;
  m_min = min;
  m_max = max;
  m_pos = std::clamp(m_pos, m_min, m_max);
  m_fillPos = std::clamp(m_fillPos, m_min, m_max);
}

void CTouchSliderCtl::SetPos(int pos) {
  if (pos == m_pos) return;
  m_prevPos = m_pos;
  m_pos = std::clamp(pos, m_min, std::max(m_min, m_max));
  if (GetSafeHwnd()) Invalidate(FALSE);
  m_thumbRect = GetThumbRect();
}

void CTouchSliderCtl::SetFillPos(int pos) {
  if (pos == m_fillPos) return;
  m_fillPos = std::clamp(pos, m_min, std::max(m_min, m_max));
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CTouchSliderCtl::SetBitmaps(CBitmap* track, CBitmap* fill, CBitmap* thumb, CBitmap* thumbMask) {
  // A null (or empty) track is no track bitmap: the groove is drawn.
  if (track && !track->m_hObject) track = nullptr;
  m_track = track;
  m_trackSize = CSize(0, 0);
  if (track) {
    BITMAP bm{};
    track->GetBitmap(&bm);
    m_trackSize = CSize(bm.bmWidth, bm.bmHeight);
  }
  m_fill = fill ? fill : track;
  if (thumb && thumbMask && thumb->m_hObject && thumbMask->m_hObject) {
    m_thumb = thumb;
    m_thumbMask = thumbMask;
    BITMAP bm{};
    thumb->GetBitmap(&bm);
    m_thumbSize = CSize(bm.bmWidth, bm.bmHeight);
    m_thumbRect = GetThumbRect();
  }
}

void CTouchSliderCtl::SetLabel(const CString& label) {
  if (m_label.CompareNoCase(label) == 0) return;
  const bool had = !m_label.IsEmpty();
  m_label = label;
  if (!GetSafeHwnd()) return;
  // A vertical thumb's travel depends on whether a label is there.
  if (had != !m_label.IsEmpty() && m_style == TouchSliderVertical) {
    m_thumbRect = GetThumbRect();
    Invalidate(FALSE);
    return;
  }
  InvalidateRect(&m_labelRect, FALSE);
}

// The vertical thumb's travel over the control's height. In the touch look
// it stops below the label, which stays readable at every position.
int CTouchSliderCtl::VerticalSpan(int height) const {
  const int span = height - m_thumbSize.cy / 2 - 6 - lumetra::Look().sliderFoot;
  if (IsWorkstationMode() || m_label.IsEmpty()) return span;
  return std::min(span, height - m_thumbSize.cy - static_cast<int>(lumetra::Look().sliderLabel.bottom));
}

CRect CTouchSliderCtl::GetThumbRect() {
  CRect client;
  if (GetSafeHwnd()) GetClientRect(&client);
  // An empty range puts the thumb at the start.
  const double f = m_max > m_min ? static_cast<double>(m_pos - m_min) / (m_max - m_min) : 0.0;
  int left = 0, top = 0;
  if (m_style == TouchSliderHorizontal) {
    left = static_cast<int>((client.Width() - m_thumbSize.cx) * f);
    top = client.Height() / 2 - m_thumbSize.cy / 2;
  } else {
    const int span = VerticalSpan(client.Height());
    if (!m_track) {
      // On the drawn groove, which runs through the middle.
      left = client.Width() / 2 - m_thumbSize.cx / 2;
    } else {
      left = IsWorkstationMode() ? 0 : (m_trackSize.cx - m_thumbSize.cx) / 2;
    }
    top = client.bottom - m_thumbSize.cy - static_cast<int>(span * f);
  }
  return CRect(CPoint(left, top), m_thumbSize);
}

void CTouchSliderCtl::UpdateState() {
  POINT p{};
  GetCursorPos(&p);
  CRect window;
  GetWindowRect(&window);
  bool changed = false;
  // Until the pointer moves from where it was pressed, the position stays:
  // the cursor's position rounds to a neighbour of the current one.
  if (m_pressed && !m_movedSincePress && CPoint(p) != m_pressPoint) m_movedSincePress = TRUE;
  if (m_tracking && m_pressed && m_movedSincePress) {
    double x = 0, span = 0;
    if (m_style == TouchSliderHorizontal) {
      x = p.x - m_thumbSize.cx / 2 - window.left;
      span = window.Width() - m_thumbSize.cx;
    } else {
      x = window.bottom - m_thumbSize.cy / 2 - p.y;
      span = VerticalSpan(window.Height());
    }
    // Nothing to track over an empty span or range.
    if (span > 0 && m_max > m_min) {
      const int pos = m_min + static_cast<int>((m_max - m_min) * x / span);
      const int clamped = std::clamp(pos, m_min, m_max);
      if (clamped != m_pos) {
        SetPos(clamped);
        PostMoved();
        changed = true;
      }
    }
  } else if (m_tracking) {
    m_tracking = FALSE;
  } else if (m_pressed && window.PtInRect(p)) {
    m_tracking = TRUE;
  }
  if (m_tracking || changed) {
    Invalidate(FALSE);
    UpdateWindow();
  }
}

void CTouchSliderCtl::OnLButtonDown(UINT, CPoint) {
  SetCapture();
  ::GetCursorPos(&m_pressPoint);
  m_movedSincePress = FALSE;
  m_pressed = TRUE;
  UpdateState();
  SetFocus();
  Default();
}

void CTouchSliderCtl::OnLButtonUp(UINT, CPoint) {
  ReleaseCapture();
  UpdateState();
  m_pressed = FALSE;
  UpdateState();
  ::PostMessageW(::GetParent(m_hWnd), WM_TOUCHSLIDER_RELEASED, 0, 0);
  Default();
}

void CTouchSliderCtl::OnMouseMove(UINT, CPoint) {
  if (IsWorkstationMode() && !m_hover) {
    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, m_hWnd, 0};
    TrackMouseEvent(&tme);
    m_hover = TRUE;
    CRect w;
    GetWindowRect(&w);
    ::PostMessageW(::GetParent(m_hWnd), WM_TOUCHSLIDER_HOVER, MAKEWPARAM(w.left, w.top), 0);
    Invalidate(FALSE);
  }
  UpdateState();
}

void CTouchSliderCtl::OnMouseLeave() {
  if (!m_hover) return;
  m_hover = FALSE;
  ::PostMessageW(::GetParent(m_hWnd), WM_TOUCHSLIDER_LEAVE, 0, 0);
  Invalidate(FALSE);
}

void CTouchSliderCtl::PostMoved() {
  const WPARAM high = m_pos < 0 || m_pos > 0xFFFF ? 0xFFFF : static_cast<WPARAM>(m_pos);
  ::PostMessageW(::GetParent(m_hWnd), WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, high), 0);
}

// A key that moves the thumb is a whole drag: the owner hears the move and
// then the release, as from the pointer, so what it was told is where the
// thumb is. Right and Up go as Page Up does, Left and Down as Page Down.
void CTouchSliderCtl::OnKeyDown(UINT ch, UINT, UINT) {
  int pos = m_pos;
  if (ch == VK_PRIOR || ch == VK_RIGHT || ch == VK_UP) pos = m_pos + 1;
  if (ch == VK_NEXT || ch == VK_LEFT || ch == VK_DOWN) pos = m_pos - 1;
  if (ch == VK_HOME) pos = m_min;
  if (ch == VK_END) pos = m_max;
  const int before = m_pos;
  SetPos(pos);
  if (m_pos != before) {
    PostMoved();
    ::PostMessageW(::GetParent(m_hWnd), WM_TOUCHSLIDER_RELEASED, 0, 0);
  }
  Default();
}

// The arrows move the thumb; the dialog would take them for moving the focus.
UINT CTouchSliderCtl::OnGetDlgCode() { return static_cast<UINT>(Default()) | DLGC_WANTARROWS; }

void CTouchSliderCtl::OnSetFocus(CWnd*) {
  m_focused = TRUE;
  Invalidate(FALSE);
  Default();
}

void CTouchSliderCtl::OnKillFocus(CWnd*) {
  m_focused = FALSE;
  Invalidate(FALSE);
  Default();
}

void CTouchSliderCtl::OnSize(UINT type, int cx, int cy) {
  CStatic::OnSize(type, cx, cy);
  const RECT& label = lumetra::Look().sliderLabel;
  m_labelRect = CRect(label.left, label.top, cx, label.bottom);
  m_offscreen.DeleteObject();
  m_thumbRect = GetThumbRect();
}

BOOL CTouchSliderCtl::OnEraseBkgnd(CDC*) { return TRUE; }

void CTouchSliderCtl::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* screen = CDC::FromHandle(dis->hDC);
  lumetra::PaintBuffered(*this, *screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    mem.FillSolidRect(&client, screen->GetBkColor());
    if (m_hover && m_highlightOnHover)
      mem.FillSolidRect(0, 2, client.Width(), client.Height() - 2, PlendarGetColor(lumetra::kColourSliderHover));
    const bool ws = IsWorkstationMode();
    const double g = m_max > m_min ? static_cast<double>(m_fillPos - m_min) / (m_max - m_min) : 0.0;
    if (!m_track) {
      const COLORREF lines[] = {0x5A5A5A, 0x000000, 0xDFDFDF, 0xFFFFFF};
      for (int i = 0; i < 4; ++i) {
        if (m_style == TouchSliderHorizontal)
          mem.FillSolidRect(0, client.Height() / 2 - 2 + i, client.Width(), 1, lines[i]);
        else
          mem.FillSolidRect(client.Width() / 2 - 2 + i, 0, 1, client.Height(), lines[i]);
      }
    } else {
      CDC src;
      src.CreateCompatibleDC(screen);
      const bool sameSize = client.Size() == m_trackSize;
      const CPoint at = sameSize ? CPoint(0, 0) : CPoint(lumetra::Look().sliderTrackAt);
      CBitmap* o = src.SelectObject(m_track);
      if (ws) {
        mem.BitBlt(at.x, at.y, m_trackSize.cx, m_trackSize.cy, &src, 0, 0, SRCCOPY);
      } else {
        mem.TransparentBlt(at.x, at.y, m_trackSize.cx, m_trackSize.cy, &src, 0, 0, m_trackSize.cx, m_trackSize.cy,
                           RGB(255, 255, 255));
      }
      if (m_fill && m_style == TouchSliderVertical) {
        const int from = static_cast<int>(m_trackSize.cy * (1 - g));
        src.SelectObject(m_fill);
        if (ws)
          mem.BitBlt(at.x, at.y + from, m_trackSize.cx, m_trackSize.cy - from, &src, 0, from, SRCCOPY);
        else
          mem.TransparentBlt(at.x, at.y + from, m_trackSize.cx, m_trackSize.cy - from, &src, 0, from, m_trackSize.cx,
                             m_trackSize.cy - from, RGB(255, 255, 255));
      }
      src.SelectObject(o);
    }
    if (!ws && !m_label.IsEmpty()) {
      CFont* font = PlendarGetFont(lumetra::kFontBodyTouch);
      CFont* oldFont = font ? mem.SelectObject(font) : nullptr;
      mem.SetBkMode(TRANSPARENT);
      mem.SetTextColor(m_labelColour);
      CRect label = m_labelRect;
      mem.DrawText(m_label.GetString(), -1, &label, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
      if (oldFont) mem.SelectObject(oldFont);
    }
    if (m_thumb && m_thumbMask) {
      CRect t = GetThumbRect();
      CDC src;
      src.CreateCompatibleDC(screen);
      CBitmap* o = src.SelectObject(m_thumb);
      mem.MaskBlt(t.left, t.top, t.Width(), t.Height(), &src, 0, 0, *m_thumbMask, 0, 0,
                  MAKEROP4(SRCCOPY, 0x00AA0029));
      src.SelectObject(o);
    }
    // The focus: the dotted frame the library's lists show, round the whole
    // control, in both looks.
    if (m_focused) mem.DrawFocusRect(&client);
  });
}
