// CAppInfoWnd, the bar across the top of an application pane. Its children
// are set only when their text differs, so a bar updated every tick repaints
// only what changed; of its two menu buttons one is shown at a time.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Draw.h"
#include "InfoBarPrivate.h"
#include "Look.h"
#include "lumetra/InfoBar.h"
#include "sorvaine/Sorvaine.h"

using lumetra::Opaque;

namespace {

constexpr int kCornerRadius = 7;
constexpr int kArcSegments = 8;  // per rounded corner
const RECT kMessageRect{240, 4, 340, 24};
constexpr int kGlyphLeftOfInset = 110, kCounterLeftOfInset = 100;
constexpr int kGlyphTopDown = 13, kGlyphTopUp = 9;
constexpr int kMenuBtnLeft = 487, kMenuBtnWidth = 48, kNameRight = 78;

// The outline's points: round the top-left corner, along the top, round the
// top-right corner; d is the line's distance from the edges.
std::vector<Gdiplus::PointF> OutlinePoints(int width, float d) {
  std::vector<Gdiplus::PointF> pts;
  const float r = kCornerRadius - d;
  const float pi = 3.14159265f;
  for (int i = 0; i <= kArcSegments; ++i) {
    const float a = pi + (pi / 2) * i / kArcSegments;  // left to top
    pts.emplace_back(kCornerRadius + r * std::cos(a), kCornerRadius + r * std::sin(a));
  }
  const float right = static_cast<float>(width - 1 - kCornerRadius);
  for (int i = 0; i <= kArcSegments; ++i) {
    const float a = pi * 3 / 2 + (pi / 2) * i / kArcSegments;  // top to right
    pts.emplace_back(right + r * std::cos(a), kCornerRadius + r * std::sin(a));
  }
  return pts;
}

}  // namespace

const wchar_t* lumetra::InfoPlainClass() {
  static const wchar_t* name = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = AfxWndProc;
    wc.hInstance = vlx::gdi::ModuleOf(reinterpret_cast<const void*>(&InfoPlainClass));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"LumetraInfoChild";
    RegisterClassW(&wc);
    return L"LumetraInfoChild";
  }();
  return name;
}

BEGIN_MESSAGE_MAP(CAppInfoWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CAppInfoWnd::CAppInfoWnd()
    : m_timeColour(PlendarGetColor(lumetra::kColourInfoText)),
      m_background(PlendarGetColor(lumetra::kColourInfoBack)),
      m_accent(PlendarGetColor(lumetra::kColourInfoAccent)) {
  m_backBrush.CreateSolidBrush(m_background);
}

CAppInfoWnd::~CAppInfoWnd() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CAppInfoWnd::Create(const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(lumetra::InfoPlainClass(), L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect, parent, id);
}

int CAppInfoWnd::OnCreate(LPCREATESTRUCT cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  const bool ws = IsWorkstationMode();
  const int H = PlendarGetMetrics(lumetra::kMetricInfoHeight), V = PlendarGetMetrics(lumetra::kMetricVerticalInset);
  const int S = PlendarGetMetrics(lumetra::kMetricSideInset), B = PlendarGetMetrics(lumetra::kMetricInfoWidth);

  m_name.Create(L"", WS_CHILD | WS_VISIBLE, CRect(8, V + 1, kNameRight, H), this, lumetra::kInfoNameId);
  m_name.SetFont(PlendarGetFont(lumetra::kFontInfoName));

  CRect time = ws ? CRect(78, V + 1, 180, H) : CRect(112, 0, 255, H);
  CRect counter = ws ? CRect(B - S - kCounterLeftOfInset, V + 1, B - S - 7, H) : CRect(370, 4, 485, H);
  struct Child {
    CBitmapText& text;
    CRect& rect;
    UINT id;
    int font;
  };
  for (const Child& c : {Child{m_time, time, lumetra::kInfoTimeId, lumetra::kFontInfoTime},
                         Child{m_counter, counter, lumetra::kInfoCounterId, lumetra::kFontInfoCounter}}) {
    c.text.Create(c.rect, this, c.id);
    c.text.SetFont(PlendarGetFont(c.font));
    c.text.SetTextColor(m_timeColour);
    c.text.SetWindowTextW(lumetra::kInfoZeroTime);
  }

  if (!m_downGlyph.LoadBitmap(lumetra::Look().countDownGlyph.id) ||
      !m_upGlyph.LoadBitmap(lumetra::Look().countUpGlyph.id))
    return -1;

  if (!ws) {
    for (int i = 0; i < 2; ++i) {
      auto btn = std::make_unique<CTouchMenuBtn>();
      const DWORD style = WS_CHILD | BS_OWNERDRAW | (i == m_activeMenu ? WS_VISIBLE : 0);
      if (!btn->Create(style, CRect(kMenuBtnLeft, 0, kMenuBtnLeft + kMenuBtnWidth, H), this,
                       lumetra::kInfoMenuBtnIds[i], TRUE))
        return -1;
      btn->SetColor(m_accent, m_background, PlendarGetColor(lumetra::kColourInfoMenuText));
      btn->SetFont(PlendarGetFont(lumetra::kFontButton));
      m_menuBtns[i] = std::move(btn);
    }
  }
  return 0;
}

void CAppInfoWnd::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  const int S = PlendarGetMetrics(lumetra::kMetricSideInset);
  if (m_counter.GetSafeHwnd()) {
    // It follows the right edge and ends at the side inset: the touch look's
    // counter is wider than the room its place leaves it.
    CRect r;
    m_counter.GetWindowRect(&r);
    const int left = cx - S - kCounterLeftOfInset;
    m_counter.SetWindowPos(nullptr, left, PlendarGetMetrics(lumetra::kMetricVerticalInset) + 1,
                           std::min(r.Width(), kCounterLeftOfInset), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The menu buttons keep their place while the bar is wide enough, else
  // they go left so as to end before the counter's arrow, never over the
  // channel's name.
  const int menuLeft = std::max(kNameRight, std::min(kMenuBtnLeft, cx - S - kGlyphLeftOfInset - 2 - kMenuBtnWidth));
  for (auto& btn : m_menuBtns)
    if (btn && btn->GetSafeHwnd())
      btn->SetWindowPos(nullptr, menuLeft, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_offscreen.DeleteObject();
  Invalidate(FALSE);
}

namespace {

// Sets a child's text, only when it differs; the static repaints at once.
template <class Text>
void SetChildText(Text& child, const wchar_t* text) {
  if (!child.GetSafeHwnd()) return;
  CString next(text ? text : L"");
  if (child.GetWindowTextString() == next) return;
  child.SetWindowTextW(next.GetString());
  child.UpdateWindow();
}

}  // namespace

void CAppInfoWnd::SetChannelName(const wchar_t* text) { SetChildText(m_name, text); }
void CAppInfoWnd::SetCurTime(const wchar_t* text) { SetChildText(m_time, text); }
void CAppInfoWnd::SetCounter(const wchar_t* text) { SetChildText(m_counter, text); }

void CAppInfoWnd::SetCurTimeColor(COLORREF colour) {
  if (colour == m_timeColour) return;
  m_timeColour = colour;
  for (CBitmapText* t : {&m_time, &m_counter}) {
    t->SetTextColor(colour);
    if (!t->GetSafeHwnd()) continue;
    t->Invalidate(FALSE);
    t->UpdateWindow();
  }
  // The counter's arrow is drawn in it too.
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CAppInfoWnd::SetAppInfoColor(COLORREF background, COLORREF accent) {
  if (background == m_background && accent == m_accent) return;
  m_backBrush.DeleteObject();
  m_backBrush.CreateSolidBrush(background);
  m_background = background;
  m_accent = accent;
  // The children take the background from the bar at their next paint.
  if (GetSafeHwnd()) RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CAppInfoWnd::SetMessage(const wchar_t* text) {
  CString next(text ? text : L"");
  if (next == m_message) return;
  m_message = next;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CAppInfoWnd::ShowCounter(BOOL show) {
  if ((show != 0) == (m_counterShown != 0)) return;
  m_counterShown = show;
  if (!GetSafeHwnd()) return;
  m_counter.ShowWindow(show ? SW_SHOW : SW_HIDE);
  Invalidate(FALSE);
}

void CAppInfoWnd::SetCurrentControlPane(BOOL current) {
  if ((current != 0) == (m_controlPane != 0)) return;
  m_controlPane = current;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

BOOL CAppInfoWnd::SetActiveMenu(int index) {
  if (index != 0 && index != 1) return FALSE;
  if (CTouchMenuBtn* old = ActiveMenuBtn()) old->ShowWindow(SW_HIDE);
  m_activeMenu = index;
  if (CTouchMenuBtn* now = ActiveMenuBtn()) now->ShowWindow(SW_SHOW);
  return TRUE;
}

CTouchMenuBtn* CAppInfoWnd::ActiveMenuBtn() const {
  CTouchMenuBtn* btn = m_menuBtns[m_activeMenu].get();
  return btn && btn->GetSafeHwnd() ? btn : nullptr;
}

int CAppInfoWnd::InsertMenuItemW(int position, UINT flags, UINT id, const wchar_t* text, void* data) {
  CTouchMenuBtn* btn = ActiveMenuBtn();
  return btn ? btn->InsertItem(position, flags, id, text, data) : -1;
}

int CAppInfoWnd::GetCheck(UINT id) {
  CTouchMenuBtn* btn = ActiveMenuBtn();
  return btn ? btn->GetCheck(id) : 0;
}

void CAppInfoWnd::SetCheck(UINT id, BOOL check) {
  if (CTouchMenuBtn* btn = ActiveMenuBtn()) btn->SetCheck(id, check);
}

void* CAppInfoWnd::RemoveAt(int position) {
  CTouchMenuBtn* btn = ActiveMenuBtn();
  return btn ? btn->RemoveAt(position) : nullptr;
}

void CAppInfoWnd::RemoveAll() {
  if (CTouchMenuBtn* btn = ActiveMenuBtn()) btn->RemoveAll();
}

BOOL CAppInfoWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam), code = HIWORD(wParam);
  HWND parent = ::GetParent(m_hWnd);
  // The time's own click (its short handle; the system static's
  // notification of the same press carries the full one).
  if (id == lumetra::kInfoTimeId && m_time.GetSafeHwnd() && lParam == lumetra::ShortHandle(m_time.m_hWnd)) {
    const UINT own = static_cast<UINT>(GetDlgCtrlID());
    if (own != 0 && parent) ::PostMessageW(parent, WM_COMMAND, own, lumetra::ShortHandle(m_hWnd));
    return TRUE;
  }
  if ((id == lumetra::kInfoMenuBtnIds[0] || id == lumetra::kInfoMenuBtnIds[1]) && code == BN_CLICKED && lParam != 0) {
    if (CTouchMenuBtn* btn = ActiveMenuBtn()) {
      POINT p{};
      GetCursorPos(&p);
      btn->TrackPopupMenu(TPM_LEFTBUTTON, p.x, p.y);
    }
    return TRUE;
  }
  // A menu's choice carries no window.
  if (lParam == 0 && code == 0 && id <= lumetra::kInfoLastMenuCommand) {
    if (parent) ::PostMessageW(parent, WM_COMMAND, id, 0);
    return TRUE;
  }
  return CWnd::OnCommand(wParam, lParam);
}

BOOL CAppInfoWnd::OnEraseBkgnd(CDC*) { return TRUE; }

HBRUSH CAppInfoWnd::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
  dc->SetBkColor(m_background);
  if (wnd && wnd->m_hWnd == m_name.m_hWnd) {
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(PlendarGetColor(lumetra::kColourInfoText));
  }
  return static_cast<HBRUSH>(m_backBrush.m_hObject);
}

void CAppInfoWnd::DrawOutline(CDC& dc, int width) const {
  Gdiplus::Graphics g(dc.m_hDC);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  // The first row of pixels under the black top row carries the line.
  const float pen = m_controlPane ? 1.0f : 2.0f;
  const std::vector<Gdiplus::PointF> pts = OutlinePoints(width, 1.0f + (pen - 1.0f) / 2.0f);
  const COLORREF pane = PlendarGetColor(lumetra::kColourCurrentPane);
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    Gdiplus::Color colour = Opaque(pane);
    if (!m_controlPane) {
      const BYTE grey = static_cast<BYTE>(lumetra::OutlineGrey(static_cast<int>(i)));
      colour = Gdiplus::Color(128, grey, grey, grey);
    }
    Gdiplus::Pen p(colour, pen);
    g.DrawLine(&p, pts[i], pts[i + 1]);
  }
}

void CAppInfoWnd::OnPaint() {
  CPaintDC screen(this);
  lumetra::PaintBuffered(*this, screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    const int w = client.Width(), h = client.Height();
    mem.FillSolidRect(0, 0, w, h, RGB(0, 0, 0));
    mem.FillSolidRect(0, 1, w, h - 1, m_background);
    {
      // The two top corners cut round in black.
      Gdiplus::Graphics g(mem.m_hDC);
      g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      Gdiplus::SolidBrush black(Gdiplus::Color(0, 0, 0));
      const float r = kCornerRadius + 0.5f, e = -0.5f;
      for (float cx : {static_cast<float>(kCornerRadius), static_cast<float>(w - 1 - kCornerRadius)}) {
        const float side = cx < w / 2.0f ? e : w - 0.5f;
        Gdiplus::GraphicsPath corner;
        corner.AddLine(side, static_cast<float>(kCornerRadius), side, e);
        corner.AddLine(side, e, cx, e);
        corner.AddArc(cx - r, kCornerRadius - r, 2 * r, 2 * r, 270.0f, cx < w / 2.0f ? -90.0f : 90.0f);
        corner.CloseFigure();
        g.FillPath(&black, &corner);
      }
    }
    DrawOutline(mem, w);
    if (!m_message.IsEmpty()) {
      CFont* old = mem.SelectObject(PlendarGetFont(lumetra::kFontInfoTime));
      mem.SetBkMode(TRANSPARENT);
      mem.SetTextColor(PlendarGetColor(lumetra::kColourInfoText));
      CRect r(kMessageRect);
      // The touch look's time lies over the rectangle's start: the message
      // starts where the time ends, so none of it is hidden under the time,
      // and keeps its rectangle's width short of the counter ("Cue at 00:59"
      // whole).
      if (m_time.GetSafeHwnd() && m_time.IsWindowVisible()) {
        CRect time;
        m_time.GetWindowRect(&time);
        ScreenToClient(&time);
        if (time.left <= r.left && time.right > r.left) {
          int right = r.right + (time.right - r.left);
          if (m_counter.GetSafeHwnd() && m_counter.IsWindowVisible()) {
            CRect counter;
            m_counter.GetWindowRect(&counter);
            ScreenToClient(&counter);
            if (counter.left >= r.right) right = std::min(right, static_cast<int>(counter.left));
          }
          r.left = std::min(time.right, r.right);
          r.right = std::max(right, static_cast<int>(r.right));
        }
      }
      mem.DrawText(m_message.GetString(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (old) mem.SelectObject(old);
    }
    if (m_counterShown) {
      CBitmap& glyph = m_countdown ? m_downGlyph : m_upGlyph;
      CDC glyphDC;
      glyphDC.CreateCompatibleDC(&screen);
      CBitmap* oldGlyph = glyphDC.SelectObject(&glyph);
      // The arrow's ink takes the counter's colour, its paper the background.
      mem.SetTextColor(m_timeColour);
      mem.SetBkColor(m_background);
      BITMAP bm{};
      glyph.GetBitmap(&bm);
      mem.BitBlt(w - PlendarGetMetrics(lumetra::kMetricSideInset) - kGlyphLeftOfInset,
                 m_countdown ? kGlyphTopDown : kGlyphTopUp, bm.bmWidth, bm.bmHeight, &glyphDC, 0, 0, SRCCOPY);
      glyphDC.SelectObject(oldGlyph);
    }
  });
}
