// CTouchScrollBtn, the two-ended arrow button: each half posts scroll
// messages, repeating faster while held; arrows stay visible on a dark face.
#include <algorithm>

#include "Draw.h"
#include "lumetra/TouchScrollBtn.h"

using lumetra::Opaque;

BEGIN_MESSAGE_MAP(CTouchScrollBtn, CButton)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CTouchScrollBtn::CTouchScrollBtn()
    : m_dark(GetSysColor(COLOR_BTNSHADOW)),
      m_shadeBase(GetSysColor(COLOR_BTNSHADOW)),
      m_face(GetSysColor(COLOR_BTNFACE)),
      m_press(2, [this](HWND) { return HalfUnderPointer(); }) {}

CTouchScrollBtn::~CTouchScrollBtn() = default;

BOOL CTouchScrollBtn::EnableScrolling(UINT direction, BOOL enable) {
  if (direction > 1) return FALSE;
  BOOL& flag = direction == 0 ? m_firstEnabled : m_secondEnabled;
  BOOL previous = flag;
  flag = enable;
  if ((previous != 0) != (enable != 0) && GetSafeHwnd()) Invalidate(FALSE);
  return previous;
}

void CTouchScrollBtn::SetColor(COLORREF face, COLORREF shadeBase) {
  m_face = face;
  m_shadeBase = shadeBase;
  m_light = lumetra::Lighter(shadeBase);
  // 0 for a channel of 20 or below.
  m_dark = lumetra::Darker(shadeBase, 20);
  if (GetSafeHwnd()) Invalidate(FALSE);
}

BOOL CTouchScrollBtn::NotifyParent(BOOL repeat) {
  WPARAM code = 0;
  if (m_press.state == 1 && m_firstEnabled) {
    code = m_pageMode ? SB_PAGEUP : SB_LINEUP;
  } else if (m_press.state == 2 && m_secondEnabled) {
    code = m_pageMode ? SB_PAGEDOWN : SB_LINEDOWN;
  } else {
    return FALSE;
  }
  ::PostMessageW(::GetParent(m_hWnd), m_horizontal ? WM_HSCROLL : WM_VSCROLL, code,
                 reinterpret_cast<LPARAM>(m_hWnd));
  if (repeat) {
    ++m_repeatCount;
    UINT delay = m_repeatCount <= std::size(lumetra::kRepeatDelaysMs) ? lumetra::kRepeatDelaysMs[m_repeatCount - 1]
                                                                       : lumetra::kRepeatLaterMs;
    SetTimer(m_repeatTimer, delay);
  }
  return TRUE;
}

void CTouchScrollBtn::UpdateState() { m_press.Poll(m_hWnd); }

UINT CTouchScrollBtn::HalfUnderPointer() {
  POINT p{};
  GetCursorPos(&p);
  CRect window;
  GetWindowRect(&window);
  CRect first = window, second = window;
  if (m_horizontal) {
    first.right = second.left = window.left + window.Width() / 2;
  } else {
    first.bottom = second.top = window.top + window.Height() / 2;
  }
  if (::WindowFromPoint(p) != m_hWnd) return 0;
  return first.PtInRect(p) ? 1 : second.PtInRect(p) ? 2 : 0;
}

void CTouchScrollBtn::CreateGraphicsPaths() {
  m_path = std::make_unique<Gdiplus::GraphicsPath>();
  CRect inner;
  GetClientRect(&inner);
  inner.DeflateRect(2, 2);
  const int e = m_horizontal ? inner.Height() : inner.Width();
  if (e <= 0) {
    m_firstHalf = m_secondHalf = CRect();
    return;
  }
  auto& p = *m_path;
  if (!m_horizontal) {
    CRect top(inner.left, inner.top, inner.left + e, inner.top + e);
    CRect bottom(inner.left, inner.bottom - e, inner.left + e, inner.bottom);
    const int midY = inner.top + inner.Height() / 2;
    p.AddArc(top.left, top.top, e, e, 155.0f, 230.0f);
    p.AddLine(static_cast<Gdiplus::REAL>(top.right - e * 0.1f), static_cast<Gdiplus::REAL>(top.bottom - e * 0.2f),
              static_cast<Gdiplus::REAL>(inner.right - e / 4), static_cast<Gdiplus::REAL>(midY));
    p.AddArc(bottom.left, bottom.top, e, e, -25.0f, 230.0f);
    p.AddLine(static_cast<Gdiplus::REAL>(bottom.left + e * 0.1f),
              static_cast<Gdiplus::REAL>(bottom.top + e * 0.2f), static_cast<Gdiplus::REAL>(inner.left + e / 4),
              static_cast<Gdiplus::REAL>(midY));
    p.CloseFigure();
    m_firstHalf = top;
    m_secondHalf = bottom;
  } else {
    CRect left(inner.left, inner.top, inner.left + e, inner.top + e);
    CRect right(inner.right - e, inner.top, inner.right, inner.top + e);
    const int midX = inner.left + inner.Width() / 2;
    p.AddArc(left.left, left.top, e, e, 65.0f, 230.0f);
    p.AddLine(static_cast<Gdiplus::REAL>(left.right - e * 0.2f), static_cast<Gdiplus::REAL>(left.top + e * 0.1f),
              static_cast<Gdiplus::REAL>(midX), static_cast<Gdiplus::REAL>(inner.top + e / 4));
    p.AddArc(right.left, right.top, e, e, -115.0f, 230.0f);
    p.AddLine(static_cast<Gdiplus::REAL>(right.left + e * 0.2f),
              static_cast<Gdiplus::REAL>(right.bottom - e * 0.1f), static_cast<Gdiplus::REAL>(midX),
              static_cast<Gdiplus::REAL>(inner.bottom - e / 4));
    p.CloseFigure();
    m_firstHalf = left;
    m_secondHalf = right;
  }
  m_firstHalf.InflateRect(4, 4);
  m_secondHalf.InflateRect(4, 4);
}

int CTouchScrollBtn::OnCreate(LPCREATESTRUCT cs) {
  int result = CButton::OnCreate(cs);
  CreateGraphicsPaths();
  return result;
}

BOOL CTouchScrollBtn::OnEraseBkgnd(CDC*) { return TRUE; }

void CTouchScrollBtn::OnSize(UINT type, int cx, int cy) {
  CButton::OnSize(type, cx, cy);
  CreateGraphicsPaths();
}

void CTouchScrollBtn::OnLButtonDown(UINT flags, CPoint point) {
  m_press.buttonDown = TRUE;
  m_repeatCount = 0;
  UpdateState();
  NotifyParent(TRUE);
}

void CTouchScrollBtn::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

void CTouchScrollBtn::OnLButtonUp(UINT flags, CPoint point) {
  KillTimer(m_repeatTimer);
  m_press.buttonDown = FALSE;
  m_repeatCount = 0;
  UpdateState();
}

void CTouchScrollBtn::OnMouseMove(UINT flags, CPoint point) {
  m_press.PointerMoved(*this, lumetra::kHoverPollMs);
}

void CTouchScrollBtn::OnTimer(UINT_PTR id) {
  if (id == m_repeatTimer) {
    KillTimer(m_repeatTimer);
    NotifyParent(TRUE);
  } else if (!m_press.TimerDue(*this, id, true)) {
    Default();
  }
}

void CTouchScrollBtn::OnDestroy() {
  KillTimer(m_press.timer);
  KillTimer(m_repeatTimer);
  CButton::OnDestroy();
}

void CTouchScrollBtn::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  CRect client;
  GetClientRect(&client);
  if (client.IsRectEmpty()) return;
  if (!m_path) CreateGraphicsPaths();
  dc->FillSolidRect(&client, dc->GetBkColor());
  CRect first = m_firstHalf, second = m_secondHalf;
  first.DeflateRect(4, 4);
  second.DeflateRect(4, 4);
  {
    Gdiplus::Graphics g(dc->m_hDC);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::SolidBrush face(Opaque(m_face));
    g.FillPath(&face, m_path.get());
    const CRect* ring = nullptr;
    if ((m_press.state == 1 || m_press.state == 3) && m_firstEnabled) ring = &first;
    if ((m_press.state == 2 || m_press.state == 4) && m_secondEnabled) ring = &second;
    if (ring && ring->Width() > 0) {
      Gdiplus::Pen pen(Opaque(m_dark), 2.0f);
      g.DrawEllipse(&pen, ring->left, ring->top, ring->Width(), ring->Height());
    }
  }
  DrawArrow(dc, 0, first, m_press.state == 1 ? 1 : 0, m_firstEnabled);
  DrawArrow(dc, 1, second, m_press.state == 2 ? 1 : 0, m_secondEnabled);
}

void CTouchScrollBtn::DrawArrow(CDC* dc, int direction, const CRect& square, int pressedOffset, BOOL enabled) {
  const int size = square.Height() / 6;
  if (size <= 0) return;
  const int cx = square.left + square.Width() / 2 + pressedOffset;
  const int cy = square.top + square.Height() / 2 + pressedOffset;
  // The system's arrow colours, unless they vanish on the face (a black face
  // in the touch look's combo drop-down).
  const COLORREF arrow = lumetra::Legible(GetSysColor(COLOR_BTNTEXT), m_face, RGB(255, 255, 255));
  const COLORREF colour = enabled ? arrow : lumetra::Legible(GetSysColor(COLOR_GRAYTEXT), m_face, lumetra::Mix(arrow, m_face));
  CPen pen(PS_SOLID, 2, colour);
  CPen* old = dc->SelectObject(&pen);
  // One chevron; a second beside it when the direction is enabled.
  const int count = enabled ? 2 : 1;
  for (int n = 0; n < count; ++n) {
    const int shift = (n - (count - 1) / 2.0) * size;
    const int s = direction == 0 ? -1 : 1;
    if (!m_horizontal) {
      const int y = cy + shift * s;
      dc->MoveTo(cx - size, y - s * size / 2);
      dc->LineTo(cx, y + s * size / 2);
      dc->LineTo(cx + size, y - s * size / 2);
    } else {
      const int x = cx + shift * s;
      dc->MoveTo(x - s * size / 2, cy - size);
      dc->LineTo(x + s * size / 2, cy);
      dc->LineTo(x - s * size / 2, cy + size);
    }
  }
  dc->SelectObject(old);
}
