// CTouchRoundBtn and the check box and radio button on it. The touch look
// draws its own round marks from a bitmap strip; the workstation look forwards
// to an inner system button. A radio group walk always ends.
#include "lumetra/TouchCheck.h"

#include <algorithm>

#include "Draw.h"
#include "Look.h"
#include "sorvaine/Sorvaine.h"
#include "win/dialog.h"
#include "win/text.h"

using lumetra::Darker;
using lumetra::Lighter;
using lumetra::Opaque;

// ----------------------------------------------------------- CTouchRoundBtn

BEGIN_MESSAGE_MAP(CTouchRoundBtn, CButton)
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_WM_KEYDOWN()
  ON_WM_KEYUP()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CTouchRoundBtn::CTouchRoundBtn() = default;
CTouchRoundBtn::~CTouchRoundBtn() = default;

BOOL CTouchRoundBtn::CreateRound(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                                 DWORD systemKind) {
  if (IsWorkstationMode())
    return m_inner.Create(text, (style & ~BS_TYPEMASK) | systemKind, rect, parent, id);
  return CButton::Create(text, style | BS_OWNERDRAW, rect, parent, id);
}

BOOL CTouchRoundBtn::SubclassDlgItem(UINT id, CWnd* parent) {
  if (IsWorkstationMode()) {
    if (!m_inner.SubclassDlgItem(id, parent)) return FALSE;
    m_inner.ModifyStyle(BS_TYPEMASK, SystemKind());
    return TRUE;
  }
  if (!CButton::SubclassDlgItem(id, parent)) return FALSE;
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  return TRUE;
}

// In the touch look the button repaints at once, because DrawItem picks the grey face and text
// from IsWindowEnabled at paint time. The result is what CWnd::EnableWindow gives: nonzero if the
// window was disabled before.
BOOL CTouchRoundBtn::EnableWindow(BOOL enable) {
  if (IsWorkstationMode()) return m_inner.EnableWindow(enable);
  BOOL was = CButton::EnableWindow(enable);
  Invalidate(FALSE);
  UpdateWindow();
  return was;
}

// The font pointer is kept even before the window exists, so DrawItem can use it later. The base
// call is made without a redraw, and Invalidate then asks for one.
void CTouchRoundBtn::SetFont(CFont* font) {
  if (IsWorkstationMode()) {
    if (m_inner.GetSafeHwnd()) m_inner.SetFont(font);
    return;
  }
  m_pFont = font;
  if (GetSafeHwnd()) {
    CButton::SetFont(font, FALSE);
    Invalidate(FALSE);
  }
}

// Whichever window the current look shows is the one that gets moved. The call is qualified with
// CWnd:: so it cannot re-enter this override.
BOOL CTouchRoundBtn::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
  CWnd& target = IsWorkstationMode() ? static_cast<CWnd&>(m_inner) : *this;
  return target.CWnd::SetWindowPos(after, x, y, cx, cy, flags);
}

// In the workstation look this is FALSE while the inner button has no window. An indeterminate
// inner state also counts as unchecked.
BOOL CTouchRoundBtn::GetCheck() {
  if (IsWorkstationMode()) return m_inner.GetSafeHwnd() && m_inner.GetCheck() == BST_CHECKED;
  return m_checked;
}

void CTouchRoundBtn::SetCheck(BOOL check) {
  if (IsWorkstationMode()) {
    if (m_inner.GetSafeHwnd()) m_inner.SetCheck(check ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  m_checked = check;
  if (GetSafeHwnd()) {
    Invalidate(FALSE);
    UpdateWindow();
  }
}

// The lighter face is what DrawItem fills with when the press state is 2, and the outline comes
// from the face and back colours together. The disabled colours are fixed whatever the caller
// passes.
void CTouchRoundBtn::SetColor(COLORREF face, COLORREF back, COLORREF text) {
  if (IsWorkstationMode()) return;
  m_face = face;
  m_back = back;
  m_text = m_pressedText = text;
  m_lightFace = Lighter(face);
  m_outline = lumetra::OutlineOf(face, back);
  m_disabledText = 0x808080;
  m_disabledFace = 0xC6C3C6;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

// The message is posted, not sent, so the parent handles it after the current message. The high
// word of wParam is zero, which is BN_CLICKED. A disabled button posts nothing.
void CTouchRoundBtn::NotifyParent() {
  if (!IsWindowEnabled()) return;
  ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID()),
                 lumetra::ShortHandle(m_hWnd));
}

void CTouchRoundBtn::UpdateState() { m_press.Poll(m_hWnd); }

// The circle's diameter is the client height less both vertical borders. For example, a height of
// 30 with m_borderY 3 gives d = 24, so the circle sits at (m_borderX, 3) and is 24 wide. The
// background path holds the client rectangle and the same circle, and under the default alternate
// fill the circle is left out when the background is filled. m_circleRect is clamped to zero size,
// which makes DrawItem skip the glyph.
void CTouchRoundBtn::CreateGraphicsPaths() {
  m_circle = std::make_unique<Gdiplus::GraphicsPath>();
  m_backgroundPath = std::make_unique<Gdiplus::GraphicsPath>();
  CRect client;
  GetClientRect(&client);
  const int d = client.Height() - 2 * m_borderY;
  m_backgroundPath->AddRectangle(Gdiplus::Rect(0, 0, client.Width(), client.Height()));
  m_circleRect = CRect(m_borderX, m_borderY, m_borderX + std::max(d, 0), m_borderY + std::max(d, 0));
  if (d <= 0) return;  // too small for a circle: none is drawn
  m_circle->AddEllipse(m_borderX, m_borderY, d, d);
  m_backgroundPath->AddEllipse(m_borderX, m_borderY, d, d);  // alternate fill cuts it out
}

// Nothing is erased here, because DrawItem fills the whole background itself.
BOOL CTouchRoundBtn::OnEraseBkgnd(CDC* dc) { return TRUE; }

// The paths are rebuilt only after DrawItem has loaded the strip, because the first DrawItem
// builds them anyway.
void CTouchRoundBtn::OnSize(UINT type, int cx, int cy) {
  CButton::OnSize(type, cx, cy);
  if (m_imagesLoaded) CreateGraphicsPaths();
}

// The strip and the paths are made lazily on the first paint. The background takes the DC's
// current background colour. The circle is drawn grey when disabled; with the face and a 4-pixel
// outline in state 1; with the lighter face and a 2-pixel outline in state 2; and with a plain
// face otherwise.
void CTouchRoundBtn::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  CRect client;
  GetClientRect(&client);
  if (client.IsRectEmpty()) return;
  if (!m_imagesLoaded) {
    m_images.Create(StripId(), 16, 0, lumetra::kStripMask);
    m_imagesLoaded = TRUE;
    CreateGraphicsPaths();
  }
  const bool disabled = !IsWindowEnabled();
  const COLORREF back = dc->GetBkColor();
  {
    Gdiplus::Graphics g(dc->m_hDC);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::SolidBrush backBrush(Opaque(back));
    g.FillPath(&backBrush, m_backgroundPath.get());
    Gdiplus::Pen backPen(Opaque(back), 2.0f);
    g.DrawPath(&backPen, m_backgroundPath.get());
    if (disabled) {
      Gdiplus::SolidBrush b(Opaque(m_disabledFace));
      g.FillPath(&b, m_circle.get());
    } else if (m_press.state == 1) {
      Gdiplus::SolidBrush b(Opaque(m_face));
      g.FillPath(&b, m_circle.get());
      Gdiplus::Pen p(Opaque(m_outline), 4.0f);
      g.DrawPath(&p, m_circle.get());
    } else if (m_press.state == 2) {
      Gdiplus::SolidBrush b(Opaque(m_lightFace));
      g.FillPath(&b, m_circle.get());
      Gdiplus::Pen p(Opaque(m_outline), 2.0f);
      g.DrawPath(&p, m_circle.get());
    } else {
      Gdiplus::SolidBrush b(Opaque(m_face));
      g.FillPath(&b, m_circle.get());
    }
  }
  if (m_circleRect.Width() > 0) {
    // While pressed, the glyph shifts one pixel down and to the right.
    const int shift = m_press.state == 1 && !disabled ? 1 : 0;
    // Image 0 is unchecked, 1 is checked and 2 is checked and disabled. A disabled button that is
    // unchecked still shows image 0.
    const int image = !m_checked ? 0 : disabled ? 2 : 1;
    // This centres the 16 x 16 glyph in the circle. For example, a circle 24 wide with left 3 puts
    // the glyph at x = 3 + 4 = 7.
    CPoint at(m_circleRect.left + (m_circleRect.Width() - 16) / 2 + shift,
              m_circleRect.top + (m_circleRect.Height() - 16) / 2 + shift);
    m_images.Draw(dc, image, at, ILD_TRANSPARENT);
  }
  CFont* font = m_pFont ? m_pFont : PlendarGetFont(lumetra::kFontButton);
  CFont* oldFont = font ? dc->SelectObject(font) : nullptr;
  int oldMode = dc->SetBkMode(TRANSPARENT);
  COLORREF oldText = dc->SetTextColor(disabled ? m_disabledText : m_text);
  // The text starts two pixels past a square as wide as the control is high, not past
  // m_circleRect.
  CRect text(client.Height() + 2, client.top, client.right, client.bottom);
  CString caption;
  GetWindowText(caption);
  dc->DrawText(caption.GetString(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  dc->SetTextColor(oldText);
  dc->SetBkMode(oldMode);
  if (oldFont) dc->SelectObject(oldFont);
}

// Default runs first, so the system button processes the key before m_press sees it.
void CTouchRoundBtn::OnKeyDown(UINT ch, UINT repeat, UINT flags) {
  Default();
  m_press.KeyDown(*this, ch);
}

void CTouchRoundBtn::OnKeyUp(UINT ch, UINT repeat, UINT flags) {
  Default();
  m_press.KeyUp(ch);
}

void CTouchRoundBtn::OnSetFocus(CWnd* old) {
  Default();
  m_press.FocusChanged(m_hWnd, true);
  Invalidate(FALSE);
}

void CTouchRoundBtn::OnKillFocus(CWnd* next) {
  Default();
  m_press.FocusChanged(m_hWnd, false);
  Invalidate(FALSE);
}

void CTouchRoundBtn::OnMouseMove(UINT flags, CPoint point) { m_press.PointerMoved(*this); }

// Only a timer that m_press does not claim falls through to default handling.
void CTouchRoundBtn::OnTimer(UINT_PTR id) {
  if (!m_press.TimerDue(*this, id)) Default();
}

// ----------------------------------------------------------- CTouchCheckbox

BEGIN_MESSAGE_MAP(CTouchCheckbox, CTouchRoundBtn)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
  ON_CONTROL_REFLECT(BN_CLICKED, &CTouchCheckbox::OnClicked)
END_MESSAGE_MAP()

BOOL CTouchCheckbox::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateRound(text, style, rect, parent, id, BS_AUTOCHECKBOX);
}

UINT CTouchCheckbox::StripId() const { return lumetra::Look().checkStrip.id; }

// Default is never called, so the system button does no click or capture processing of its own.
// The press is only recorded and, when enabled, forwarded to the parent.
void CTouchCheckbox::OnLButtonDown(UINT flags, CPoint point) {
  m_press.buttonDown = TRUE;
  UpdateState();
  if (IsWindowEnabled()) lumetra::PostMouseToParent(m_hWnd, WM_LBUTTONDOWN, flags, point);
}

// A double click counts as a second press, so two quick taps toggle twice.
void CTouchCheckbox::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

// A release with no press recorded here, for instance one that started elsewhere, is ignored.
// Since Default never ran, no BN_CLICKED comes from this press, so the toggle is called directly.
void CTouchCheckbox::OnLButtonUp(UINT flags, CPoint point) {
  if (!m_press.buttonDown) return;
  m_press.buttonDown = FALSE;
  UpdateState();
  if (IsWindowEnabled()) lumetra::PostMouseToParent(m_hWnd, WM_LBUTTONUP, flags, point);
  OnClicked();
}

// A read-only check box keeps its state and notifies no one. This is also reached through a
// reflected BN_CLICKED.
void CTouchCheckbox::OnClicked() {
  if (m_readOnly) return;
  m_checked = !m_checked;
  Invalidate(FALSE);
  UpdateWindow();
  NotifyParent();
}

// ----------------------------------------------------------- CTouchRadioBtn

BEGIN_MESSAGE_MAP(CTouchRadioBtn, CTouchRoundBtn)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_CONTROL_REFLECT(BN_CLICKED, &CTouchRadioBtn::OnClicked)
  ON_MESSAGE(WM_RADIOBTN_GROUP, &CTouchRadioBtn::OnRadioBtnMsg)
END_MESSAGE_MAP()

BOOL CTouchRadioBtn::Create(CString text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // Whatever radio type the caller passes, the touch look's button is exactly
  // owner-drawn (clearing one bit leaves BS_RADIOBUTTON as 0xF, a push button).
  if (!IsWorkstationMode()) style &= ~static_cast<DWORD>(BS_TYPEMASK);
  return CreateRound(text.GetString(), style, rect, parent, id, BS_AUTORADIOBUTTON);
}

UINT CTouchRadioBtn::StripId() const { return lumetra::Look().radioStrip.id; }

// Default is called here, so the system button handles the click and its BN_CLICKED comes back
// reflected to OnClicked.
void CTouchRadioBtn::OnLButtonDown(UINT flags, CPoint point) {
  m_press.buttonDown = TRUE;
  UpdateState();
  Default();
}

void CTouchRadioBtn::OnLButtonUp(UINT flags, CPoint point) {
  m_press.buttonDown = FALSE;
  UpdateState();
  Default();
}

// The other group members are told first, through posted messages, then this button is checked,
// then the parent is notified.
void CTouchRadioBtn::OnClicked() {
  Invalidate(FALSE);
  NotifyGroup();
  SetCheck(TRUE);
  NotifyParent();
}

// The walk goes forward through the parent's group from this button. Each BUTTON-class item gets
// this button's id in a posted WM_RADIOBTN_GROUP. Items of other classes are skipped but still use
// up a step of the limit. A class name longer than 15 characters is truncated and so never
// matches.
void CTouchRadioBtn::NotifyGroup() {
  HWND parent = ::GetParent(m_hWnd);
  if (!parent) return;
  // A walk that never comes back here (no group, a null answer) stops after
  // as many steps as the parent has children.
  int limit = 0;
  for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) ++limit;
  HWND item = m_hWnd;
  for (int step = 0; step < limit; ++step) {
    item = ::GetNextDlgGroupItem(parent, item, FALSE);
    if (!item || item == m_hWnd) break;
    wchar_t cls[16] = {};
    ::GetClassNameW(item, cls, 16);
    if (lstrcmpiW(cls, L"BUTTON") == 0)
      ::PostMessageW(item, WM_RADIOBTN_GROUP, static_cast<WPARAM>(GetDlgCtrlID()), 0);
  }
}

// A button checks itself only when the posted id is its own, so a sibling that shares this id also
// ends up checked.
LRESULT CTouchRadioBtn::OnRadioBtnMsg(WPARAM wParam, LPARAM) {
  SetCheck(static_cast<int>(wParam) == GetDlgCtrlID());
  return 0;
}
