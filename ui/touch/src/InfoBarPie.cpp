// CPieChart, the round progress dial: two pictures combined through a
// mask, a sweep hand and a label. 0 percent is at twelve o'clock, growing
// clockwise; values outside 0-100 are drawn by their angles.
#include <algorithm>
#include <cmath>

#include "Look.h"
#include "lumetra/InfoBar.h"
#include "sorvaine/Sorvaine.h"

namespace {

// Angle gives 0 % → π/2 (twelve), 25 % → 0 (three), 50 % → -π/2 (six), 125 % → the same as 25 %.
constexpr double kPi = 3.1415926535;
// Raster operations of a masked copy: set mask bits take the source, the
// others keep the destination.
constexpr DWORD kMaskedCopy = (0xAAu << 24) | (0xCCu << 16);

// 0 percent at twelve o'clock, growing clockwise.
double Angle(int percent) { return kPi / 2 - percent / 100.0 * 2 * kPi; }

// Truncation goes toward zero, so -2.7 gives -2, not -3.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

// Null, unloaded or unreadable bitmaps measure 0 by 0, which DrawItem and SetLabel treat as no
// picture.
CSize SizeOf(CBitmap* bitmap) {
  BITMAP bm{};
  if (!bitmap || !bitmap->m_hObject || !bitmap->GetBitmap(&bm)) return CSize(0, 0);
  return CSize(bm.bmWidth, bm.bmHeight);
}

}  // namespace

BEGIN_MESSAGE_MAP(CPieChart, CStatic)
  ON_WM_LBUTTONUP()
  ON_WM_SIZE()
END_MESSAGE_MAP()

CPieChart::CPieChart() = default;

CPieChart::~CPieChart() {
  if (GetSafeHwnd()) DestroyWindow();
}

// x uses half the first picture's width as the radius, about the client's middle. y uses the dial
// size D about D/2, downward. With D 60, width 60 and client 80: 0 % gives (40, 0) and 25 % gives
// (70, 30). Pie uses these only as directions, so they need to lie on the radials, not exactly on
// the rim.
CPoint CPieChart::RimPoint(int percent, int imageWidth, int clientWidth) {
  const int D = lumetra::Look().pieDial;
  const double a = Angle(percent);
  return CPoint(Trunc(std::cos(a) * imageWidth / 2) + clientWidth / 2, D - Trunc(std::sin(a) * D / 2) - D / 2);
}

// An ellipse inscribed in the pieSweep box, moved 1 left of the client's middle to match the
// hand's start in DrawItem. With a box {0,0,40,40}, 50 % gives y = 40+20-20 = 40, the box's
// bottom.
CPoint CPieChart::SweepPoint(int percent, int clientWidth) {
  const RECT r = lumetra::Look().pieSweep;
  const int w = r.right - r.left, h = r.bottom - r.top;
  const double a = Angle(percent);
  return CPoint(Trunc(w * std::cos(a) / 2) + clientWidth / 2 - 1, r.bottom - Trunc(h * std::sin(a) / 2) - h / 2);
}

// Before the window exists the width is 0, so the points are rebuilt by UpdatePoints from OnSize.
int CPieChart::ClientWidth() const {
  if (!GetSafeHwnd()) return 0;
  CRect client;
  GetClientRect(&client);
  return client.Width();
}

CSize CPieChart::FirstSize() const { return SizeOf(m_first); }

// Rebuilds all three points from the stored percents; it is needed whenever the client width or
// the first picture's width changes.
void CPieChart::UpdatePoints() {
  const int W = FirstSize().cx, C = ClientWidth();
  m_originPoint = RimPoint(m_originPercent, W, C);
  m_percentPoint = RimPoint(m_percent, W, C);
  m_sweepPoint = SweepPoint(m_sweepPercent, C);
}

// Created hidden and owner-drawn. The built-in pictures are deleted before loading, so a repeated
// Create does not load into handles already held.
BOOL CPieChart::Create(CRect& rect, CFont* font, CWnd* parent, UINT id) {
  m_pFont = font;
  if (!CStatic::Create(lumetra::kPieChartTitle, WS_CHILD | SS_NOTIFY | SS_OWNERDRAW, rect, parent, id)) return FALSE;
  m_builtInFirst.DeleteObject();
  m_builtInSecond.DeleteObject();
  m_builtInFirst.LoadBitmap(lumetra::Look().pieFirst.id);
  m_builtInSecond.LoadBitmap(lumetra::Look().pieSecond.id);
  m_first = &m_builtInFirst;
  m_second = &m_builtInSecond;
  SetOriginPercent(0);
  SetPercent(0);
  // FALSE hides the hand until a caller shows it.
  SetSweepPercent(0, FALSE);
  return TRUE;
}

// Only the pointers are kept: the caller owns the bitmaps and must keep them alive. An overlay
// without its mask, or a mask without its overlay, drops both.
void CPieChart::SetBitmaps(CBitmap* first, CBitmap* second, CBitmap* overlay, CBitmap* overlayMask) {
  m_first = first ? first : &m_builtInFirst;
  m_second = second ? second : &m_builtInSecond;
  const bool both = overlay && overlayMask;
  m_overlay = both ? overlay : nullptr;
  m_overlayMask = both ? overlayMask : nullptr;
  // A first picture of another width moves the rim.
  UpdatePoints();
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CPieChart::SetOriginPercent(int percent) {
  if (percent == m_originPercent) return;
  m_originPercent = percent;
  m_originPoint = RimPoint(percent, FirstSize().cx, ClientWidth());
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CPieChart::SetPercent(int percent) {
  if (percent == m_percent) return;
  m_percent = percent;
  // At origin 0 and 100 % both radials point to twelve. m_full makes DrawItem skip the pie, so
  // only the swept picture shows.
  m_full = percent == 100 && m_originPercent == 0;
  m_percentPoint = RimPoint(percent, FirstSize().cx, ClientWidth());
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CPieChart::SetSweepPercent(int percent, BOOL show) {
  // The flag is stored before the early return, so it takes effect even when the percent is
  // unchanged.
  m_showSweep = show;
  if (percent == m_sweepPercent) return;
  m_sweepPercent = percent;
  m_sweepPoint = SweepPoint(percent, ClientWidth());
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CPieChart::SetLabel(const wchar_t* text) {
  CString next(text ? text : L"");
  if (next == m_label) return;
  m_label = next;
  if (!GetSafeHwnd()) return;
  CRect band;
  GetClientRect(&band);
  // Only the rows below the first picture are repainted; with no picture, its height is 0 and the
  // whole client is.
  band.top = FirstSize().cy;
  InvalidateRect(&band, FALSE);
}

void CPieChart::OnSize(UINT type, int cx, int cy) {
  CStatic::OnSize(type, cx, cy);
  UpdatePoints();
}

// Default lets the static handle the release first. The click then reaches the parent as a posted
// WM_COMMAND with the control's ID and short handle; with an ID of 0 nothing is posted.
void CPieChart::OnLButtonUp(UINT, CPoint) {
  Default();
  const UINT id = static_cast<UINT>(GetDlgCtrlID());
  if (id != 0) ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, id, lumetra::ShortHandle(m_hWnd));
}

void CPieChart::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  const CRect item(dis->rcItem);
  const int C = item.Width();
  if (C <= 0 || item.Height() <= 0) return;
  const bool ws = IsWorkstationMode();
  // Whatever background colour the DC carries on arrival fills every place the pictures leave
  // bare.
  const COLORREF back = dc->GetBkColor();
  const CSize first = SizeOf(m_first), second = SizeOf(m_second);
  const int W = first.cx, Hi = first.cy;

  if (W > 0 && Hi > 0) {
    CDC strip, image, maskDC;
    strip.CreateCompatibleDC(dc);
    image.CreateCompatibleDC(dc);
    maskDC.CreateCompatibleDC(dc);
    CBitmap stripBitmap, mask;
    // Everything is composed in a strip as wide as the client and as tall as the first picture,
    // then copied to the screen in one blit at step 6.
    stripBitmap.CreateCompatibleBitmap(dc, C, Hi);
    // A 1-bit mask: the white pie sets bits, the BLACKNESS fill clears the rest.
    mask.CreateBitmap(C, Hi, 1, 1, nullptr);
    CBitmap* oldStrip = strip.SelectObject(&stripBitmap);
    CBitmap* oldImage = image.SelectObject(m_first);
    CBitmap* oldMask = maskDC.SelectObject(&mask);

    // 1. The swept picture, on the background where it does not reach.
    strip.FillSolidRect(0, 0, C, Hi, back);
    if (second.cx > 0) {
      image.SelectObject(m_second);
      strip.BitBlt(0, 0, std::min(C, second.cx), std::min(Hi, second.cy), &image, 0, 0, SRCCOPY);
    }
    // 2. What is still to sweep, from the origin's radial counterclockwise
    // to the percent's, takes the first picture. Coinciding radials fill the
    // whole dial.
    maskDC.PatBlt(0, 0, C, Hi, BLACKNESS);
    if (!m_full) {
      CGdiObject* oldBrush = maskDC.SelectStockObject(WHITE_BRUSH);
      CGdiObject* oldPen = maskDC.SelectStockObject(WHITE_PEN);
      // The pie's bounding square is Hi wide, centred 1 left of the first picture's middle. With W
      // 80 and Hi 60, left = 40-30-1 = 9, so it spans 9 to 69.
      const int left = W / 2 - Hi / 2 - 1;
      // GDI's Pie runs counterclockwise from the first radial to the second, and its white pen and
      // brush set the mask bits.
      maskDC.Pie(left, 0, left + Hi, Hi, m_originPoint.x, m_originPoint.y, m_percentPoint.x, m_percentPoint.y);
      maskDC.SelectObject(oldPen);
      maskDC.SelectObject(oldBrush);
    }
    image.SelectObject(m_first);
    strip.MaskBlt(0, 0, std::min(C, W), Hi, &image, 0, 0, mask, 0, 0, kMaskedCopy);

    // 3. Corners of the pictures take the background they stand on.
    if ((back & 0xFFFFFF) != RGB(255, 255, 255)) {
      const POINT corners[] = {{0, 0}, {C - 1, 0}, {0, Hi - 1}, {C - 1, Hi - 1}};
      for (const POINT& p : corners) {
        strip.SetPixel(p.x, p.y, back);
        // The workstation look clears one pixel per corner; the touch look also clears the next
        // pixel along each edge, three per corner.
        if (ws) continue;
        strip.SetPixel(p.x == 0 ? 1 : p.x - 1, p.y, back);
        strip.SetPixel(p.x, p.y == 0 ? 1 : p.y - 1, back);
      }
    }
    // 4. The hand, its end point included.
    if (m_showSweep) {
      CPen pen(PS_SOLID, 1, m_sweepColour);
      CPen* oldPen = strip.SelectObject(&pen);
      // LineTo stops short of its end point, which the SetPixel after it fills.
      strip.MoveTo(W / 2 - 1, Hi / 2);
      strip.LineTo(m_sweepPoint.x, m_sweepPoint.y);
      strip.SetPixel(m_sweepPoint.x, m_sweepPoint.y, m_sweepColour);
      strip.SelectObject(oldPen);
    }
    // 5. The overlay, centred, through its mask.
    const CSize overlay = SizeOf(m_overlay);
    if (m_overlay && m_overlayMask && overlay.cx > 0 && overlay.cy > 0) {
      image.SelectObject(m_overlay);
      // A larger overlay gets a negative offset and is centred by cropping its edges equally.
      strip.MaskBlt((C - overlay.cx) / 2, (Hi - overlay.cy) / 2, overlay.cx, overlay.cy, &image, 0, 0, *m_overlayMask,
                    0, 0, kMaskedCopy);
    }
    // 6.
    dc->BitBlt(item.left, item.top, C, Hi, &strip, 0, 0, SRCCOPY);
    maskDC.SelectObject(oldMask);
    image.SelectObject(oldImage);
    strip.SelectObject(oldStrip);
  }

  // 7. The label band.
  const RECT rows = lumetra::Look().pieLabel;
  // The label rows count from the item's top. They are filled even when there is no first picture,
  // so the band always takes the background.
  CRect band(item.left, item.top + rows.top, item.right, item.top + rows.bottom);
  dc->FillSolidRect(&band, back);
  if (!m_label.IsEmpty()) {
    CFont* oldFont = m_pFont ? dc->SelectObject(m_pFont) : nullptr;
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    // The label colour is a light grey: on a light panel it would vanish.
    const COLORREF oldText = dc->SetTextColor(lumetra::Legible(m_labelColour, back, RGB(0, 0, 0)));
    dc->DrawText(m_label.GetString(), -1, &band, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    dc->SetTextColor(oldText);
    dc->SetBkMode(oldMode);
    if (oldFont) dc->SelectObject(oldFont);
  }
}
