// CTouchEdit, the entry field: a static drawn as an underlined field that,
// when pressed, posts its parent a WM_COMMAND to open an input dialog.
#include "lumetra/TouchEdit.h"

BEGIN_MESSAGE_MAP(CTouchEdit, CStatic)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

constexpr DWORD kEditStyles = SS_NOTIFY | SS_OWNERDRAW;

// Draws the set (black) pixels of a monochrome bitmap in colour and leaves
// the others as they are.
void DrawGlyph(CDC* dc, CBitmap& glyph, int x, int y, COLORREF colour) {
  BITMAP bm{};
  if (!glyph.m_hObject || !glyph.GetBitmap(&bm)) return;
  CDC src;
  src.CreateCompatibleDC(dc);
  CBitmap* old = src.SelectObject(&glyph);
  const COLORREF text = dc->SetTextColor(RGB(0, 0, 0)), back = dc->SetBkColor(RGB(255, 255, 255));
  dc->BitBlt(x, y, bm.bmWidth, bm.bmHeight, &src, 0, 0, SRCAND);  // set pixels to black
  dc->SetTextColor(colour);
  dc->SetBkColor(RGB(0, 0, 0));
  dc->BitBlt(x, y, bm.bmWidth, bm.bmHeight, &src, 0, 0, SRCPAINT);  // and then to the colour
  dc->SetTextColor(text);
  dc->SetBkColor(back);
  src.SelectObject(old);
}

}  // namespace

// The focus shows as the pointer's hover does.
CTouchEdit::CTouchEdit() { m_hover.focusShowsHover = TRUE; }

BOOL CTouchEdit::Create(const wchar_t* text, const RECT& rect, CWnd* parent, UINT id) {
  if (!CStatic::Create(text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | kEditStyles, rect, parent, id)) return FALSE;
  // The parent's font, by handle: the parent may hand out a temporary object.
  if (parent) SendMessage(WM_SETFONT, parent->SendMessage(WM_GETFONT), FALSE);
  return TRUE;
}

BOOL CTouchEdit::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!CStatic::SubclassDlgItem(id, parent)) return FALSE;
  // The template's static type gives way to owner drawing.
  ModifyStyle(SS_TYPEMASK, kEditStyles);
  Invalidate();
  return TRUE;
}

void CTouchEdit::Repaint() {
  if (!GetSafeHwnd()) return;
  Invalidate(FALSE);
  UpdateWindow();
}

void CTouchEdit::SetWindowTextW(const wchar_t* text) {
  const std::wstring next = text ? text : L"";
  if (next == GetWindowTextString()) return;
  CStatic::SetWindowTextW(next.c_str());
  Repaint();
}

void CTouchEdit::SetFont(CFont* font) {
  m_pFont = font;
  if (GetSafeHwnd()) CStatic::SetFont(font);
}

void CTouchEdit::SetReadOnly(BOOL on) {
  m_readOnly = on;
  Repaint();
}

void CTouchEdit::SetBackgroundColor(COLORREF c) {
  m_background = c;
  Repaint();
}

void CTouchEdit::EnableWindow(BOOL enable) {
  CStatic::EnableWindow(enable);
  Repaint();
}

void CTouchEdit::Blink(DWORD ms) {
  m_blinking = TRUE;
  Repaint();
  SetTimer(m_blinkTimer, ms);
}

void CTouchEdit::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  const CRect item(dis->rcItem);
  if (item.IsRectEmpty()) return;
  // The colours the parent prepared in its answer to WM_CTLCOLORSTATIC.
  const COLORREF back = dc->GetBkColor(), text = dc->GetTextColor();
  const bool enabled = IsWindowEnabled();
  const COLORREF pen = enabled ? RGB(0, 0, 0) : m_disabledColour;
  dc->FillSolidRect(&item, back);

  CRect field(item.left + lumetra::kEditInsetX, item.top + lumetra::kEditInsetTop, item.right - lumetra::kEditInsetX,
              item.bottom - lumetra::kEditInsetBottom);
  const int lineY = field.bottom + 1;
  int lineFrom = field.left;
  if (!m_readOnly) {
    CBitmap glyph;
    if (glyph.LoadBitmap(lumetra::kEditGlyph.id))
      DrawGlyph(dc, glyph, field.left, lineY - lumetra::kEditGlyph.cy + 1, pen);  // its foot on the underline
    lineFrom += lumetra::kEditUnderlineIndent;
  }
  if (lineFrom < field.right) {
    dc->FillSolidRect(lineFrom, lineY, field.right - lineFrom, 1, pen);
    if (IsHighlighted() && !m_readOnly) dc->FillSolidRect(lineFrom, lineY + 1, field.right - lineFrom, 1, pen);
  }

  const std::wstring caption = GetWindowTextString();
  if (caption.empty() || field.IsRectEmpty()) return;
  CFont* old = m_pFont ? dc->SelectObject(m_pFont) : nullptr;
  const UINT format = DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX;
  CRect measured = field;
  dc->DrawText(caption.c_str(), -1, &measured, format | DT_CALCRECT);
  CRect place(field.left, field.bottom - measured.Height(), field.right, field.bottom);
  if (m_blinking) {
    dc->SetTextColor(RGB(255, 255, 255));
    dc->SetBkColor(RGB(0, 0, 0));
    dc->SetBkMode(OPAQUE);
  } else {
    dc->SetTextColor(enabled ? text : m_disabledColour);
    dc->SetBkMode(TRANSPARENT);
  }
  dc->DrawText(caption.c_str(), -1, &place, format);
  if (old) dc->SelectObject(old);
}

BOOL CTouchEdit::OnEraseBkgnd(CDC*) { return TRUE; }

void CTouchEdit::OnLButtonDown(UINT, CPoint) {
  if (IsWindowEnabled() && !m_readOnly)
    ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID()), lumetra::ShortHandle(m_hWnd));
  Default();
}

void CTouchEdit::OnMouseMove(UINT, CPoint) {
  m_hover.PointerEntered(*this, lumetra::kHoverPollMs);
  Default();
}

void CTouchEdit::OnTimer(UINT_PTR id) {
  if (id == m_blinkTimer) {
    KillTimer(m_blinkTimer);
    m_blinking = FALSE;
    Repaint();
    return;
  }
  if (!m_hover.TimerDue(*this, id, true)) Default();
}

void CTouchEdit::OnSetFocus(CWnd*) {
  Default();
  m_hover.FocusChanged(m_hWnd, true);
}

void CTouchEdit::OnKillFocus(CWnd*) {
  Default();
  m_hover.FocusChanged(m_hWnd, false);
}

void CTouchEdit::OnDestroy() {
  KillTimer(m_hover.timer);
  KillTimer(m_blinkTimer);
  Default();
}
