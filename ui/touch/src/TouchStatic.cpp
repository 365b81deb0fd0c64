// CBitmapText, a clickable double-buffered text, and CStaticLabel, a label
// that repaints only when its text changes.
#include "lumetra/TouchStatic.h"

#include "Draw.h"

BEGIN_MESSAGE_MAP(CBitmapText, CStatic)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CBitmapText::CBitmapText() { m_press.timer = lumetra::kBitmapTextTimer; }

// SS_OWNERDRAW sends painting to DrawItem, and SS_NOTIFY lets the static control receive the mouse
// messages that the handlers below depend on.
BOOL CBitmapText::Create(CRect& rect, CWnd* parent, UINT id) {
  return CStatic::Create(lumetra::kBitmapTextTitle, WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_OWNERDRAW, rect, parent,
                         id);
}

// A null pointer becomes empty text. DrawItem paints m_text, and the window text is kept in step
// with it.
void CBitmapText::SetWindowTextW(const wchar_t* text) {
  m_text = text ? text : L"";
  CStatic::SetWindowTextW(m_text.GetString());
}

void CBitmapText::SetFormat(UINT format) {
  m_format = format;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

// Paints into m_offscreen through PaintBuffered. The background is the screen DC's background
// colour, and the font is selected only when m_pFont is set.
void CBitmapText::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* screen = CDC::FromHandle(dis->hDC);
  lumetra::PaintBuffered(*this, *screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    mem.FillSolidRect(&client, screen->GetBkColor());
    CFont* old = m_pFont ? mem.SelectObject(m_pFont) : nullptr;
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(m_textColour);
    CRect place = client;
    mem.DrawText(m_text.GetString(), -1, &place, m_format);
    if (old) mem.SelectObject(old);
  });
}

void CBitmapText::OnLButtonDown(UINT, CPoint) {
  Default();
  m_press.buttonDown = TRUE;
}

// WM_COMMAND goes to the parent only when the press also began here (OnLButtonDown set buttonDown)
// and the control has a nonzero id. The flag is cleared either way.
void CBitmapText::OnLButtonUp(UINT, CPoint) {
  Default();
  const UINT id = static_cast<UINT>(GetDlgCtrlID());
  if (m_press.buttonDown && id != 0)
    ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, id, lumetra::ShortHandle(m_hWnd));
  m_press.buttonDown = FALSE;
}

void CBitmapText::OnMouseMove(UINT, CPoint) {
  Default();
  m_press.PointerEntered(*this, lumetra::kHoverPollMs);
}

void CBitmapText::OnTimer(UINT_PTR id) {
  Default();
  m_press.TimerDue(*this, id, true);
}

// Repaints only when the text differs from the last text set. UpdateWindow paints at once instead
// of waiting for the next paint cycle.
void CStaticLabel::SetWindowTextW(const wchar_t* text) {
  CString next(text ? text : L"");
  if (next == m_last) return;
  CStatic::SetWindowTextW(next.GetString());
  Invalidate();
  UpdateWindow();
  m_last = next;
}
