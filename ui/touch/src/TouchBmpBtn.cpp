// CTouchBmpBtn and CAudioMeterBtn: shaped buttons with a monochrome glyph
// in the centre, painted anti-aliased through an off-screen bitmap.
#include <algorithm>

#include "Draw.h"
#include "Look.h"
#include "lumetra/TouchBmpBtn.h"
#include "sorvaine/Sorvaine.h"

using lumetra::Darker;
using lumetra::Lighter;
using lumetra::Opaque;

// Mouse, capture and timer messages feed the press and hover state. Painting goes through the
// owner-draw DrawItem.
BEGIN_MESSAGE_MAP(CTouchBmpBtn, CButton)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_CAPTURECHANGED()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CTouchBmpBtn::CTouchBmpBtn()
    : m_outline(GetSysColor(COLOR_BTNSHADOW)),
      m_glyphColour(GetSysColor(COLOR_BTNTEXT)),
      m_back(GetSysColor(COLOR_BTNFACE)),
      m_face(GetSysColor(COLOR_BTNFACE)),
      m_lightFace(Lighter(GetSysColor(COLOR_BTNFACE))) {}

CTouchBmpBtn::~CTouchBmpBtn() = default;

void CTouchBmpBtn::RepaintIfVisible() {
  // Does nothing without a window or while it is hidden. RDW_UPDATENOW paints before this returns.
  if (GetSafeHwnd() && IsWindowVisible()) RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

BOOL CTouchBmpBtn::LoadBitmapW(UINT id) {
  CBitmap loaded;
  if (!loaded.LoadBitmap(id)) return FALSE;  // the old glyph stays, with its size
  BITMAP bm{};
  loaded.GetBitmap(&bm);
  m_glyph.DeleteObject();
  // Detach hands the handle over to m_glyph, so the destructor of loaded does not delete it. The
  // previous glyph is deleted first.
  m_glyph.Attach(loaded.Detach());
  m_glyphSize = CSize(bm.bmWidth, bm.bmHeight);
  return TRUE;
}

void CTouchBmpBtn::SetColor(COLORREF face, COLORREF back, COLORREF glyph) {
  m_face = face;
  m_back = back;
  m_glyphColour = glyph;
  m_lightFace = Lighter(face);
  m_outline = lumetra::OutlineOf(face, back);
  RepaintIfVisible();
}

void CTouchBmpBtn::SetTouchButtonStyle(UINT style) {
  m_style = style;
  // The outline path depends on the style bits, so it is rebuilt before repainting.
  CreateGraphicsPaths();
  RepaintIfVisible();
}

void CTouchBmpBtn::SetCheck(BOOL check) {
  // Setting the same value again does nothing, so there is no rebuild and no repaint.
  if (m_check == check) return;
  m_check = check;
  CreateGraphicsPaths();
  RepaintIfVisible();
}

void CTouchBmpBtn::ShowNoBackground() {
  m_background = FALSE;
  RepaintIfVisible();
}

void CTouchBmpBtn::EnableWindow(BOOL enable) {
  // Does nothing when the state is unchanged. Disabling also resets the press state to 0, so the
  // button does not reappear pressed when enabled again.
  if ((IsWindowEnabled() != 0) == (enable != 0)) return;
  CButton::EnableWindow(enable);
  if (!enable) m_press.state = 0;
  Invalidate(FALSE);
  UpdateWindow();
}

BOOL CTouchBmpBtn::SubclassDlgItem(UINT id, CWnd* parent) {
  // The path is rebuilt after subclassing because only now does the window have a client size.
  if (!CButton::SubclassDlgItem(id, parent)) return FALSE;
  CreateGraphicsPaths();
  return TRUE;
}

void CTouchBmpBtn::NotifyParent() {
  if (!IsWindowEnabled()) return;
  ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID()),
                 lumetra::ShortHandle(m_hWnd));
}

void CTouchBmpBtn::UpdateState() { m_press.Poll(m_hWnd); }

void CTouchBmpBtn::CreateGraphicsPaths() {
  m_path = std::make_unique<Gdiplus::GraphicsPath>();
  // A fresh empty path exists even before the window does, so DrawItem never receives a null path.
  if (!GetSafeHwnd()) return;
  CRect client;
  GetClientRect(&client);
  const int i = lumetra::Look().shapeInset;
  // d is the shape's height after the inset at top and bottom. With an 80x40 client and an inset
  // of 2, d is 36.
  const int W = client.Width(), H = client.Height(), d = H - 2 * i;
  if (d <= 0 || W - 2 * i <= 0) return;  // too small for a shape: nothing is drawn
  auto& p = *m_path;
  // Style bits are tested in the order 1, 2, 4, and the first set bit wins; anything else draws a
  // circle. With W=80, H=40, i=2, style 1 draws a top line from (78,2) to (20,2), a left
  // half-circle in the 36-pixel square at (2,2), a bottom line to (78,38), and sets the centre to
  // (40,20).
  if (m_style & 1) {
    p.AddLine(W - i, i, i + d / 2, i);
    p.AddArc(i, i, d, d, 270.0f, -180.0f);
    p.AddLine(i + d / 2, i + d, W - i, i + d);
    p.CloseFigure();
    m_centre = CPoint(i + (W - 2 * i) / 2, i + d / 2);
  } else if (m_style & 2) {
    p.AddLine(i, i, W - i - d / 2, i);
    p.AddArc(W - i - d, i, d, d, 270.0f, 180.0f);
    p.AddLine(W - i - d / 2, i + d, i, i + d);
    p.CloseFigure();
    m_centre = CPoint(i + (W - 2 * i) / 2, i + d / 2);
  } else if (m_style & 4) {
    p.AddRectangle(Gdiplus::Rect(i, i, W - 2 * i, d));
    m_centre = CPoint(i + (W - 2 * i) / 2, i + d / 2);
  } else {
    p.AddEllipse(i, i, d, d);
    // The circle sits at the left end, so the glyph centre follows it rather than the middle of a
    // wide button.
    m_centre = CPoint(i + d / 2, i + d / 2);
  }
}

void CTouchBmpBtn::DrawBackground(CDC* dc, DWORD back) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, back);
}

void CTouchBmpBtn::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* screen = CDC::FromHandle(dis->hDC);
  lumetra::PaintBuffered(*this, *screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    // The path is built here if a paint arrives before any earlier creation.
    if (!m_path) CreateGraphicsPaths();
    const COLORREF screenBack = screen->GetBkColor();
    DrawBackground(&mem, screenBack);

    const bool disabled = !IsWindowEnabled();
    COLORREF fill = m_face;
    {
      Gdiplus::Graphics g(mem.m_hDC);
      g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
      // A disabled button gets only an outline in the face colour, and the glyph then sits on the
      // screen background. States 1 and 2 get the lighter fill plus an outline. Any other state is
      // a flat face fill.
      if (disabled) {
        Gdiplus::Pen pen(Opaque(m_face), 2.0f);
        g.DrawPath(&pen, m_path.get());
        fill = screenBack;
      } else if (m_press.state == 1 || m_press.state == 2) {
        Gdiplus::SolidBrush brush(Opaque(m_lightFace));
        g.FillPath(&brush, m_path.get());
        Gdiplus::Pen pen(Opaque(m_outline), 2.0f);
        g.DrawPath(&pen, m_path.get());
        fill = m_lightFace;
      } else {
        Gdiplus::SolidBrush brush(Opaque(m_face));
        g.FillPath(&brush, m_path.get());
      }
    }

    if (m_glyph.m_hObject && m_glyphSize.cx > 0 && m_glyphSize.cy > 0) {
      // A press moves the glyph one pixel down and to the right.
      const int shift = m_press.state == 1 && !disabled ? 1 : 0;
      CDC glyphDC;
      glyphDC.CreateCompatibleDC(screen);
      CBitmap* oldGlyph = glyphDC.SelectObject(&m_glyph);
      // Set (black) glyph pixels take the text colour, the others the fill.
      COLORREF oldText = mem.SetTextColor(m_glyphColour), oldBk = mem.SetBkColor(fill);
      // Centres the glyph on m_centre. A 16x16 glyph at centre (40,20) lands at (32,12), or at
      // (33,13) while pressed.
      mem.BitBlt(m_centre.x - m_glyphSize.cx / 2 + shift, m_centre.y - m_glyphSize.cy / 2 + shift, m_glyphSize.cx,
                 m_glyphSize.cy, &glyphDC, 0, 0, SRCCOPY);
      mem.SetTextColor(oldText);
      mem.SetBkColor(oldBk);
      glyphDC.SelectObject(oldGlyph);
    }
  });
}

int CTouchBmpBtn::OnCreate(LPCREATESTRUCT cs) {
  int result = CButton::OnCreate(cs);
  CreateGraphicsPaths();
  return result;
}

// Reporting the background as erased stops anything being painted beneath DrawItem's output.
BOOL CTouchBmpBtn::OnEraseBkgnd(CDC*) { return TRUE; }

void CTouchBmpBtn::OnSize(UINT type, int cx, int cy) {
  CButton::OnSize(type, cx, cy);
  // The off-screen bitmap is dropped and the path rebuilt, so both match the new size.
  m_offscreen.DeleteObject();
  CreateGraphicsPaths();
}

void CTouchBmpBtn::OnLButtonDown(UINT flags, CPoint point) {
  // buttonDown is set before polling so the poll reports the pressed part rather than hover.
  m_press.buttonDown = TRUE;
  m_captured = TRUE;
  UpdateState();
  Default();
}

void CTouchBmpBtn::OnLButtonDblClk(UINT flags, CPoint point) {
  m_press.buttonDown = TRUE;
  UpdateState();
  Default();
}

void CTouchBmpBtn::OnLButtonUp(UINT flags, CPoint point) {
  // The first poll still shows the press while Default handles the release as a normal button
  // would. The second poll, after buttonDown is cleared, shows hover or idle.
  UpdateState();
  m_press.buttonDown = FALSE;
  Default();
  UpdateState();
}

void CTouchBmpBtn::OnMouseMove(UINT flags, CPoint point) {
  // Restarts the polling timer and polls at once.
  m_press.PointerMoved(*this);
  Default();
}

void CTouchBmpBtn::OnCaptureChanged(CWnd* wnd) {
  m_captured = FALSE;
  // Losing capture drops the state straight to 0 without polling.
  m_press.state = 0;
  Default();
}

void CTouchBmpBtn::OnTimer(UINT_PTR id) {
  // Timer ids other than the press timer go to the default handling.
  if (!m_press.TimerDue(*this, id)) Default();
}

// ----------------------------------------------------------- CAudioMeterBtn

BEGIN_MESSAGE_MAP(CAudioMeterBtn, CTouchBmpBtn)
  ON_WM_CREATE()
END_MESSAGE_MAP()

CAudioMeterBtn::CAudioMeterBtn()
    : m_band(lumetra::ColourOf(lumetra::Look().meterBand)) {}

int CAudioMeterBtn::OnCreate(LPCREATESTRUCT cs) {
  int result = CTouchBmpBtn::OnCreate(cs);
  // The band colour becomes the face. Style 8 matches none of the bits 1, 2 or 4, so
  // CreateGraphicsPaths draws a circle.
  SetColor(m_band, m_second, RGB(0, 0, 0));
  LoadBitmapW(lumetra::Look().meterGlyph.id);
  SetTouchButtonStyle(8);
  return result;
}

void CAudioMeterBtn::DrawBackground(CDC* dc, DWORD back) {
  CTouchBmpBtn::DrawBackground(dc, back);
  CRect client;
  GetClientRect(&client);
  const int W = client.Width(), H = client.Height();
  // An empty client keeps only the plain fill from the base class.
  if (W <= 0 || H <= 0) return;
  const lumetra::LookTable& look = lumetra::Look();
  const int bottom = H - look.meterBottomLift;
  Gdiplus::GraphicsPath path;
  // The band runs from an arc in the HxH square at the right end, along the bottom edge to the
  // left side, up the left edge, and back to the start.
  path.AddArc(W - H, 0, H, H, look.meterArcStart, look.meterArcSweep);
  path.AddLine(W - H / 2 - look.meterTipBack, bottom, 0, bottom);
  path.AddLine(0, bottom, 0, H - H / 2 - look.meterLeftTop);
  path.CloseFigure();
  Gdiplus::Graphics g(dc->m_hDC);
  g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
  Gdiplus::SolidBrush brush(Opaque(m_band));
  g.FillPath(&brush, &path);
}
