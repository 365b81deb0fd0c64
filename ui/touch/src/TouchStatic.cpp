// CBitmapText, a clickable double-buffered text, and CStaticLabel, a label
// that repaints only when its text changes.
#include "lumetra/TouchStatic.h"

BEGIN_MESSAGE_MAP(CBitmapText, CStatic)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CBitmapText::CBitmapText() = default;

BOOL CBitmapText::Create(CRect& rect, CWnd* parent, UINT id) {
  return CStatic::Create(lumetra::kBitmapTextTitle, WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_OWNERDRAW, rect, parent,
                         id);
}

void CBitmapText::SetWindowTextW(const wchar_t* text) {
  m_text = text ? text : L"";
  CStatic::SetWindowTextW(m_text.GetString());
}

void CBitmapText::SetFormat(UINT format) {
  m_format = format;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CBitmapText::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* screen = CDC::FromHandle(dis->hDC);
  CRect item(dis->rcItem);
  if (item.Width() <= 0 || item.Height() <= 0) return;
  // Made on the first paint, and again whenever the size changed.
  if (!m_bufferMade || m_bitmapSize != item.Size()) {
    if (m_memDC.m_hDC) m_memDC.DeleteDC();
    m_bitmap.DeleteObject();
    m_bitmap.CreateCompatibleBitmap(screen, item.Width(), item.Height());
    m_memDC.CreateCompatibleDC(screen);
    m_memDC.SelectObject(&m_bitmap);
    m_bitmapSize = item.Size();
    m_bufferMade = TRUE;
  }
  CRect local(0, 0, item.Width(), item.Height());
  m_memDC.FillSolidRect(&local, screen->GetBkColor());
  CFont* old = m_pFont ? m_memDC.SelectObject(m_pFont) : nullptr;
  m_memDC.SetBkMode(TRANSPARENT);
  m_memDC.SetTextColor(m_textColour);
  m_memDC.DrawText(m_text.GetString(), -1, &local, m_format);
  if (old) m_memDC.SelectObject(old);
  screen->BitBlt(item.left, item.top, item.Width(), item.Height(), &m_memDC, 0, 0, SRCCOPY);
}

void CBitmapText::OnLButtonDown(UINT, CPoint) {
  Default();
  m_pressed = TRUE;
}

void CBitmapText::OnLButtonUp(UINT, CPoint) {
  Default();
  const UINT id = static_cast<UINT>(GetDlgCtrlID());
  if (m_pressed && id != 0)
    ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, id, lumetra::ShortHandle(m_hWnd));
  m_pressed = FALSE;
}

void CBitmapText::OnMouseMove(UINT, CPoint) {
  Default();
  KillTimer(m_hoverTimer);
  SetTimer(m_hoverTimer, lumetra::kHoverPollMs);
}

void CBitmapText::OnTimer(UINT_PTR id) {
  Default();
  if (id != m_hoverTimer) return;
  POINT p{};
  GetCursorPos(&p);
  if (::WindowFromPoint(p) != m_hWnd) {
    KillTimer(m_hoverTimer);
    m_pressed = FALSE;  // leaving cancels the click
  }
}

void CStaticLabel::SetWindowTextW(const wchar_t* text) {
  CString next(text ? text : L"");
  if (next == m_last) return;
  CStatic::SetWindowTextW(next.GetString());
  Invalidate();
  UpdateWindow();
  m_last = next;
}
