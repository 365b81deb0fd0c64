// CTouchDlg, the dialog base: in the touch look a rounded window with a
// title band (dragging it moves the dialog), caption and close or menu button;
// in the workstation look an ordinary captioned dialog.
#include "lumetra/TouchDlg.h"

#include <algorithm>
#include <cstdlib>

#include "Draw.h"
#include "Look.h"
#include "TouchDlgText.h"

using namespace lumetra;

namespace {

int Metric(int index) { return PlendarGetMetrics(index); }

// A rectangle's outline with quarter arcs of the given diameter at the
// corners that are rounded.
void RoundedPath(Gdiplus::GraphicsPath& p, float l, float t, float r, float b, float d, bool roundBottom) {
  p.AddArc(l, t, d, d, 180.0f, 90.0f);
  p.AddArc(r - d, t, d, d, 270.0f, 90.0f);
  if (roundBottom) {
    p.AddArc(r - d, b - d, d, d, 0.0f, 90.0f);
    p.AddArc(l, b - d, d, d, 90.0f, 90.0f);
  } else {
    // With square bottom corners a straight line runs from right to left, and CloseFigure joins it
    // back to the top-left arc.
    p.AddLine(r, b, l, b);
  }
  p.CloseFigure();
}

}  // namespace

COLORREF lumetra::TitleButtonFace(COLORREF title) {
  // 25 is added to each channel, capped at 255. For example, RGB(40, 100, 240) becomes RGB(65,
  // 125, 255). Shift 0 is red.
  auto up = [](COLORREF c, int shift) { return std::min(255, static_cast<int>((c >> shift) & 0xFF) + 25); };
  return RGB(up(title, 0), up(title, 8), up(title, 16));
}

BEGIN_MESSAGE_MAP(CTouchDlg, CDialog)
  ON_WM_CREATE()
  ON_WM_CTLCOLOR()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_CAPTURECHANGED()
  ON_WM_PAINT()
  ON_COMMAND(kIdMenuButton, &CTouchDlg::OnButtonMenu)
  ON_COMMAND(kIdCloseButton, &CTouchDlg::OnButtonClose)
END_MESSAGE_MAP()

CTouchDlg::CTouchDlg(CWnd* parent) : CDialog(kTemplateTouchDlg, parent) { TakeLookColours(); }

CTouchDlg::CTouchDlg(UINT templateId, CWnd* parent) : CDialog(templateId, parent) { TakeLookColours(); }

CTouchDlg::CTouchDlg(UINT templateId, const wchar_t* caption, const CSize& size, UINT flags, CWnd* parent)
    : CDialog(templateId, parent),
      m_size(size),
      m_hasMenu((flags & kDlgHasMenu) != 0),
      m_showTitleButton((flags & kDlgNoTitleButton) == 0),
      m_caption(caption ? caption : L"") {
  // kDlgHasMenu selects a menu button over the close button, and kDlgNoTitleButton removes both.
  TakeLookColours();
}

CTouchDlg::CTouchDlg(const wchar_t* caption, const CSize& size, UINT flags, CWnd* parent)
    : CTouchDlg(kTemplateTouchDlg, caption, size, flags, parent) {}

CTouchDlg::~CTouchDlg() = default;

// The face colour here comes from the Look. SetDlgColor derives it from the title colour instead.
void CTouchDlg::TakeLookColours() {
  m_titleColour = PlendarGetColor(Look().titleColour);
  m_faceColour = PlendarGetColor(Look().titleFaceColour);
  m_bodyColour = PlendarGetColor(kColourDlgBody);
  m_bodyBrush.CreateSolidBrush(m_bodyColour);
  m_titleBrush.CreateSolidBrush(m_titleColour);
}

// Each side is clamped to the work area. Before the window exists the size is only stored.
// CalcPosition hides the window with SWP_HIDEWINDOW.
void CTouchDlg::SetDlgSize(UINT width, UINT height) {
  m_size.cx = static_cast<LONG>(std::min(width, static_cast<UINT>(Metric(kMetricWorkAreaWidth))));
  m_size.cy = static_cast<LONG>(std::min(height, static_cast<UINT>(Metric(kMetricWorkAreaHeight))));
  if (!GetSafeHwnd()) return;
  CalcPosition();
  if (!IsWorkstationMode()) {
    CRgn region;
    // The region is one pixel larger on each side, since a round-rect region leaves out its right
    // and bottom edges. SetWindowRgn owns the region afterwards, hence the Detach.
    region.CreateRoundRectRgn(0, 0, m_size.cx + 1, m_size.cy + 1, 12, 12);
    SetWindowRgn(static_cast<HRGN>(region.Detach()), TRUE);
    // A title button made at another size keeps to the band's right end.
    for (CWnd* title : {static_cast<CWnd*>(&m_closeBtn), static_cast<CWnd*>(&m_menuBtn)})
      if (title->GetSafeHwnd()) title->MoveWindow(TitleButtonRect());
  }
}

// The button is 40 wide with its right end inset by kMetricInsetX + 6. The top is inset by
// kMetricInsetX + 1, not by kMetricInsetY.
CRect CTouchDlg::TitleButtonRect() const {
  CRect client;
  GetClientRect(&client);
  const int right = client.right - Metric(kMetricInsetX) - 6;
  const int top = client.top + Metric(kMetricInsetX) + 1;
  return CRect(right - 40, top, right, top + Metric(kMetricTitleBand));
}

// The dialog is centred in the work area. For example, a width of 1024 with left 0 and a dialog
// 600 wide gives x = 212.
void CTouchDlg::CalcPosition() {
  const int left = Metric(kMetricWorkAreaLeft), top = Metric(kMetricWorkAreaTop);
  const int width = Metric(kMetricWorkAreaWidth), height = Metric(kMetricWorkAreaHeight);
  SetWindowPos(nullptr, left + (width - m_size.cx) / 2, top + (height - m_size.cy) / 2, m_size.cx, m_size.cy,
               SWP_HIDEWINDOW | SWP_NOZORDER);
}

void CTouchDlg::SetCaption(const wchar_t* caption) {
  m_caption = caption ? caption : L"";
  if (GetSafeHwnd()) SetWindowText(m_caption.GetString());
}

void CTouchDlg::SetDlgColor(COLORREF title, COLORREF body) {
  // Unchanged colours keep the existing brushes. Nothing is repainted here.
  if (title == m_titleColour && body == m_bodyColour) return;
  m_titleColour = title;
  m_bodyColour = body;
  m_bodyBrush.DeleteObject();
  m_titleBrush.DeleteObject();
  m_bodyBrush.CreateSolidBrush(body);
  m_titleBrush.CreateSolidBrush(title);
  m_faceColour = TitleButtonFace(title);
}

void CTouchDlg::GetDlgColor(COLORREF* title, COLORREF* face, COLORREF* body) const {
  if (title) *title = m_titleColour;
  if (face) *face = m_faceColour;
  if (body) *body = m_bodyColour;
}

int CTouchDlg::InsertItemToMenu(int index, UINT flags, UINT command, const wchar_t* text, void* data) {
  // Without a menu button, as in the workstation look or a dialog made without kDlgHasMenu, this
  // returns -1.
  if (!m_menuBtn.GetSafeHwnd()) return -1;
  return m_menuBtn.InsertItem(index, flags, command, text, data);
}

void CTouchDlg::SetMenuCmdRange(UINT first, UINT last) {
  if (m_menuBtn.GetSafeHwnd()) m_menuBtn.SetCmdRange(first, last);
}

void CTouchDlg::GetTouchDlgClientRect(RECT* out) const {
  CRect client;
  GetClientRect(&client);
  const int x = Metric(kMetricInsetX), y = Metric(kMetricInsetY);
  *out = CRect(client.left + x, client.top + y + Metric(kMetricTitleBand) + 1, client.right - x, client.bottom - y);
}

// The right side leaves the column width free for the buttons that InsertTouchBtn places there.
CRect CTouchDlg::GetMsgRect(const CRect& client) const {
  const int x = Metric(kMetricInsetX), y = Metric(kMetricInsetY), s = Metric(kMetricSpacing);
  return CRect(client.left + x + Metric(kMetricMargin), client.top + y + Metric(kMetricTitleBand) + s + 1,
               client.right - x - Metric(kMetricColumnWidth), client.bottom - y - s);
}

void CTouchDlg::InitializeButton(CTouchBtn* button, UINT id, BOOL highlighted) {
  if (!button->GetSafeHwnd()) button->SubclassDlgItem(id, this);
  button->SetTextAlign(TextAlignLeft);
  if (highlighted)
    button->SetColor(m_titleColour, m_bodyColour, PlendarGetColor(kColourHighlightText));
  else
    button->SetColor(PlendarGetColor(kColourPlainButtonFace), m_bodyColour, PlendarGetColor(kColourDlgText));
  button->SetFont(PlendarGetFont(kFontButton));
  button->SetCheck(TRUE);
}

// Zero or a positive position counts rows down from below the title band, and each step is r +
// s/2; position 0 lands one step above row 1. A negative position counts rows up from the bottom.
// For example, with bottom 400, y 5, s 10 and r 40, -1 gives 345 and -2 gives 300.
BOOL CTouchDlg::InsertTouchBtn(CTouchBtn* button, UINT id, int position, BOOL highlighted) {
  InitializeButton(button, id, highlighted);
  const int s = Metric(kMetricSpacing), m = Metric(kMetricMargin), c = Metric(kMetricColumnWidth);
  const int r = Metric(kMetricRowHeight), x = Metric(kMetricInsetX), y = Metric(kMetricInsetY);
  const int b = Metric(kMetricTitleBand);
  CRect client;
  GetClientRect(&client);
  int top;
  if (position >= 0) {
    top = client.top + m_pageTop + y + s + b + (s / 2 + r) * (position - 1) + 1;
  } else {
    const int n = -position;
    top = client.bottom - y - s - n * r - (s / 2) * (n - 1);
  }
  const int left = client.right - (c - m / 2) + 1;
  const int right = client.right - x - Look().titleButtonGap;
  button->SetWindowPos(nullptr, left, top, right - left, r, SWP_NOZORDER | SWP_SHOWWINDOW);
  return TRUE;
}

void CTouchDlg::OnButtonClose() { OnCancel(); }

void CTouchDlg::OnButtonMenu() {
  if (!m_menuBtn.GetSafeHwnd()) return;
  CPoint at;
  GetCursorPos(&at);
  // The menu opens at the cursor, not under the button.
  m_menuBtn.TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
}

void CTouchDlg::CustomPaintings(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  DrawPanel(dc, GetMsgRect(client));
}

int CTouchDlg::OnCreate(LPCREATESTRUCT cs) {
  int result = CDialog::OnCreate(cs);
  // The class is shared by every dialog; the shadow is kept, not drawn.
  ::SetClassLongPtrW(m_hWnd, GCL_STYLE, ::GetClassLongPtrW(m_hWnd, GCL_STYLE) | CS_DROPSHADOW);
  // SWP_FRAMECHANGED makes the added frame and caption take effect.
  if (IsWorkstationMode()) {
    ModifyStyle(0, WS_CAPTION | DS_MODALFRAME);
    ModifyStyleEx(0, WS_EX_DLGMODALFRAME, SWP_FRAMECHANGED);
  }
  return result;
}

BOOL CTouchDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(m_caption.GetString());
  // A cx or cy of zero or less means no size was asked for.
  if (m_size.cx <= 0 || m_size.cy <= 0) {
    // No size asked for: the template's.
    CRect window;
    GetWindowRect(&window);
    m_size = window.Size();
  }
  SetDlgSize(static_cast<UINT>(m_size.cx), static_cast<UINT>(m_size.cy));
  // The workstation look gets no touch font and no title buttons.
  if (IsWorkstationMode()) return TRUE;
  SetFont(PlendarGetFont(kFontBodyWorkstation));
  if (m_showTitleButton && m_hasMenu) {
    m_menuBtn.Create(WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, TitleButtonRect(), this, kIdMenuButton, TRUE);
    m_menuBtn.SetColor(m_faceColour, m_titleColour, 0xFFFFFF);
    m_menuBtn.SetFont(PlendarGetFont(kFontButton));
  } else if (m_showTitleButton) {
    m_closeBtn.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, TitleButtonRect(), this, kIdCloseButton);
    m_closeBtn.LoadBitmapW(kCloseGlyph.id);
    m_closeBtn.SetColor(m_faceColour, m_titleColour, 0xFFFFFF);
  }
  return TRUE;
}

HBRUSH CTouchDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
  // The dialog itself counts as id 0, so it gets the body brush like every control other than the
  // two title buttons.
  const UINT id = wnd && wnd->m_hWnd != m_hWnd ? static_cast<UINT>(wnd->GetDlgCtrlID()) : 0;
  if (id == kIdMenuButton || id == kIdCloseButton) {
    dc->SetBkColor(m_titleColour);
    return m_titleBrush;
  }
  dc->SetBkColor(m_bodyColour);
  return m_bodyBrush;
}

// The band is the title strip in screen coordinates, inset by 3. A press in it captures the mouse
// and records the cursor. Default runs in every case.
void CTouchDlg::OnLButtonDown(UINT flags, CPoint point) {
  if (!IsWorkstationMode() && m_movable) {
    CRect window;
    GetWindowRect(&window);
    const CRect band(window.left + 3, window.top + 3, window.right - 3, window.top + 3 + Metric(kMetricTitleBand));
    CPoint screen = point;
    ClientToScreen(&screen);
    if (band.PtInRect(screen)) {
      SetCapture();
      GetCursorPos(&m_pressPoint);
      m_dragging = TRUE;
      m_moved = FALSE;
    }
  }
  Default();
}

void CTouchDlg::OnLButtonUp(UINT flags, CPoint point) {
  if (m_dragging) {
    m_dragging = FALSE;
    CPoint now;
    GetCursorPos(&now);
    const int dx = now.x - m_pressPoint.x, dy = now.y - m_pressPoint.y;
    // The move is applied once, on release, and only after more than 10 pixels in either axis. For
    // example, a shift of 8 by 0 is treated as a tap.
    if (std::abs(dx) > 10 || std::abs(dy) > 10) {
      m_moved = TRUE;
      CRect window;
      GetWindowRect(&window);
      SetWindowPos(nullptr, window.left + dx, window.top + dy, window.Width(), window.Height(),
                   SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    if (::GetCapture() == m_hWnd) ReleaseCapture();
  }
  Default();
}

void CTouchDlg::OnCaptureChanged(CWnd* wnd) {
  // A drag that lost the pointer ends here, not on some later release.
  m_dragging = FALSE;
  Default();
}

// The outline is a 2-pixel pen with corners of 12. The title band is filled with the same top
// corners and a straight bottom edge.
void CTouchDlg::PaintTouchFrame(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  const float b = static_cast<float>(Metric(kMetricTitleBand));
  Gdiplus::Graphics g(dc->m_hDC);
  g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
  {
    Gdiplus::GraphicsPath outline;
    RoundedPath(outline, client.left + 1.0f, client.top + 1.0f, client.right - 2.0f, client.bottom - 2.0f, 12.0f, true);
    Gdiplus::Pen pen(Opaque(PlendarGetColor(kColourDlgOutline)), 2.0f);
    g.DrawPath(&pen, &outline);
  }
  {
    Gdiplus::GraphicsPath band;
    RoundedPath(band, client.left + 2.0f, client.top + 2.0f, client.right - 2.0f, client.top + 2.0f + b, 12.0f, false);
    Gdiplus::SolidBrush brush(Opaque(m_titleColour));
    g.FillPath(&brush, &band);
  }
}

void CTouchDlg::OnPaint() {
  CPaintDC dc(this);
  if (IsWorkstationMode()) {
    // Logical y maps to y minus the band height, so content laid out below a touch title band
    // moves up into the space the system caption replaces.
    dc.SetWindowOrg(0, Metric(kMetricTitleBand));
    CustomPaintings(&dc);
    return;
  }
  PaintTouchFrame(&dc);
  CRect client;
  GetClientRect(&client);
  const int b = Metric(kMetricTitleBand);
  // The caption sits inside the band, 8 pixels from the left and 4 from the top.
  CRect caption(client.left + 2 + 6, client.top + 2 + 2, client.right - 2 - 2, client.top + 2 + b - 2);
  CFont* oldFont = dc.SelectObject(PlendarGetFont(kFontCaption));
  dc.SetTextColor(PlendarGetColor(kColourCaption));
  dc.SetBkColor(m_titleColour);
  dc.DrawText(m_caption.GetString(), -1, &caption, DT_VCENTER);
  dc.SelectObject(oldFont);
  CustomPaintings(&dc);
}
