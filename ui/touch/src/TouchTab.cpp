// CTouchTab and CVerticalTab: both keep their selection themselves and send
// the parent TCN_SELCHANGE before SetCurSel returns. Neither depends on the
// look.
#include "lumetra/TouchTab.h"

#include <algorithm>
#include <cmath>

#include "Draw.h"
#include "sorvaine/Sorvaine.h"

using lumetra::Opaque;

namespace {

// Height of a CTouchTab tab's shape.
constexpr int kTabHeight = 18;
// Width of a CVerticalTab tab's shape and the radius of its rounded corner.
constexpr int kVerticalTabWidth = 17, kVerticalCorner = 5;
// Below this contrast with its tab a turned label reads faint.
constexpr double kLabelContrast = 4.5;

using Points = std::vector<Gdiplus::PointF>;

void SetFigure(Gdiplus::GraphicsPath& path, const Points& points, bool closed) {
  path.Reset();
  path.AddLines(points.data(), static_cast<INT>(points.size()));
  if (closed) path.CloseFigure();
}

// A copy of path moved by (dx, dy).
Gdiplus::GraphicsPath Moved(const Gdiplus::GraphicsPath& path, int dx, int dy) {
  Gdiplus::GraphicsPath out;
  for (const auto& figure : path.Figures()) {
    Points pts = figure.points;
    for (auto& p : pts) {
      p.X += static_cast<Gdiplus::REAL>(dx);
      p.Y += static_cast<Gdiplus::REAL>(dy);
    }
    out.StartFigure();
    out.AddLines(pts.data(), static_cast<INT>(pts.size()));
    if (figure.closed) out.CloseFigure();
  }
  return out;
}

void Fill(Gdiplus::Graphics& g, COLORREF colour, const Gdiplus::GraphicsPath& path, int dx, int dy) {
  const Gdiplus::SolidBrush brush(Opaque(colour));
  const Gdiplus::GraphicsPath moved = Moved(path, dx, dy);
  g.FillPath(&brush, &moved);
}

void Stroke(Gdiplus::Graphics& g, COLORREF colour, const Gdiplus::GraphicsPath& path, int dx, int dy) {
  const Gdiplus::Pen pen(Opaque(colour));
  const Gdiplus::GraphicsPath moved = Moved(path, dx, dy);
  g.DrawPath(&pen, &moved);
}

template <class Tab>
int FirstSelected(const std::vector<std::unique_ptr<Tab>>& tabs) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i]->m_selected) return static_cast<int>(i);
  return -1;
}

// Selects tab index and deselects the others; a new selection is sent to the
// parent as TCN_SELCHANGE and repainted. Returns the previous selection.
template <class Tab>
int SelectTab(CWnd& self, std::vector<std::unique_ptr<Tab>>& tabs, int index) {
  const int previous = FirstSelected(tabs);
  bool matched = false;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const bool hit = static_cast<int>(i) == index;
    tabs[i]->m_selected = hit ? 1 : 0;
    matched = matched || hit;
  }
  if (matched && index != previous && self.GetSafeHwnd()) {
    NMHDR header{self.m_hWnd, static_cast<UINT_PTR>(self.GetDlgCtrlID()), TCN_SELCHANGE};
    if (HWND parent = ::GetParent(self.m_hWnd))
      ::SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    if (self.GetSafeHwnd()) self.Invalidate(FALSE);
  }
  return previous;
}

template <class Tab>
int HitTab(const std::vector<std::unique_ptr<Tab>>& tabs, CPoint point) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i]->m_hitRect.PtInRect(point)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// ----------------------------------------------------------------- CTouchTab

BEGIN_MESSAGE_MAP(CTouchTab, CStatic)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CTouchTab::CTouchTab() = default;
CTouchTab::~CTouchTab() = default;

BOOL CTouchTab::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CStatic::Create(lumetra::kTouchTabTitle, style | SS_OWNERDRAW | SS_NOTIFY, rect, parent, id);
}

int CTouchTab::AddTab(const CString& text, int image) {
  auto tab = std::make_unique<CTouchTabInfo>();
  tab->m_text = text;
  tab->m_image = image;
  tab->m_selected = m_tabs.empty() ? 1 : 0;
  m_tabs.push_back(std::move(tab));
  return static_cast<int>(m_tabs.size()) - 1;
}

void CTouchTab::SetDrawingWidth(int width) {
  m_tabWidth = width;
  CRect client;
  if (GetSafeHwnd()) GetClientRect(&client);
  const int step = width - lumetra::kTabOverlap;
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    const int left = 7 + static_cast<int>(i) * step;
    CTouchTabInfo& tab = *m_tabs[i];
    if (m_style == lumetra::kTabStyleBottom)
      tab.m_rect.SetRect(left, client.Height() - 21, left + width, client.Height() - 2);
    else
      tab.m_rect.SetRect(left, 2, left + width, 20);
    tab.m_hitRect = tab.m_rect;
    tab.m_hitRect.right -= lumetra::kTabOverlap;
  }
  CreateTabShapes();
}

void CTouchTab::CreateTabShapes() {
  const bool bottom = m_style == lumetra::kTabStyleBottom;
  // The selected tab reaches over the gap up to the strip's line (pixel
  // centres lie on whole coordinates), so that it joins the page.
  const float w = static_cast<float>(m_tabWidth), h = kTabHeight, reach = h + 1.5f;
  // Standing on its base: a straight left side, cut top corners, the right
  // side slanting 8 across over 16 down.
  Points fill{{0, h}, {0, 2}, {2, 0}, {w - 10, 0}, {w - 8, 2}, {w, h}};
  Points selected{{0, reach}, {0, 2}, {2, 0}, {w - 10, 0}, {w - 8, 2}, {w, h}, {w, reach}};
  if (!bottom) {
    // Turned half round to hang from the top edge.
    for (Points* pts : {&fill, &selected})
      for (auto& p : *pts) p = Gdiplus::PointF(w - p.X, h - p.Y);
  }
  SetFigure(m_shapes[0], fill, true);
  SetFigure(m_shapes[1], fill, true);
  SetFigure(m_shapes[2], selected, true);
  SetFigure(m_shapes[3], selected, false);
}

void CTouchTab::SetStyle(UINT style) {
  m_style = style;
  SetDrawingWidth(m_tabWidth);
}

void CTouchTab::SetColor(COLORREF selectedFill, COLORREF unselectedFill, COLORREF background) {
  m_selectedFill = selectedFill;
  m_unselectedFill = unselectedFill;
  m_background = background;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CTouchTab::SetTextColor(COLORREF selectedText, COLORREF unselectedText) {
  m_selectedText = selectedText;
  m_unselectedText = unselectedText;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CTouchTab::SetFont(CFont* font) {
  m_pFont = font;
  if (!GetSafeHwnd()) return;
  CStatic::SetFont(font, FALSE);
  if (IsWindowVisible()) Invalidate(FALSE);
}

void CTouchTab::SetTabIcons(CImageList* images, int imageWidth) {
  m_pImages = images;
  m_imageWidth = imageWidth;
}

int CTouchTab::GetCurSel() const { return FirstSelected(m_tabs); }

int CTouchTab::SetCurSel(int index) { return SelectTab(*this, m_tabs, index); }

void CTouchTab::OnLButtonDown(UINT, CPoint point) {
  const int hit = HitTab(m_tabs, point);
  if (hit >= 0) SetCurSel(hit);
}

// The second press of a quick pair, on the same tab or the next one.
void CTouchTab::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

void CTouchTab::OnSize(UINT type, int cx, int cy) {
  CStatic::OnSize(type, cx, cy);
  for (auto& tab : m_tabs) tab->m_hitRect.bottom = cy;
  m_offscreen.DeleteObject();
}

BOOL CTouchTab::OnEraseBkgnd(CDC*) { return TRUE; }

void CTouchTab::OnDestroy() {
  m_tabs.clear();
  CStatic::OnDestroy();
}

void CTouchTab::DrawItem(LPDRAWITEMSTRUCT dis) {
  lumetra::PaintBuffered(*this, *CDC::FromHandle(dis->hDC), m_offscreen, [&](CDC& mem, const CRect& client) {
    mem.FillSolidRect(&client, m_background);
    const bool bottom = m_style == lumetra::kTabStyleBottom;
    mem.FillSolidRect(0, bottom ? client.bottom - 1 : 0, client.Width(), 1, RGB(0, 0, 0));
    CFont* oldFont = m_pFont ? mem.SelectObject(m_pFont) : nullptr;
    mem.SetBkMode(TRANSPARENT);
    {
      Gdiplus::Graphics g(mem.m_hDC);
      g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      const int count = static_cast<int>(m_tabs.size());
      // Each tab lies over the one its slanted side overlaps.
      for (int n = 0; n < count; ++n) {
        const CTouchTabInfo& tab = *m_tabs[static_cast<size_t>(bottom ? count - 1 - n : n)];
        if (!tab.m_selected) DrawTab(&mem, g, tab);
      }
      for (const auto& tab : m_tabs)
        if (tab->m_selected) DrawTab(&mem, g, *tab);
    }
    if (oldFont) mem.SelectObject(oldFont);
  });
}

void CTouchTab::DrawTab(CDC* dc, Gdiplus::Graphics& g, const CTouchTabInfo& tab) {
  // Tabs added after the width was set have no place yet.
  if (tab.m_rect.IsRectEmpty()) return;
  const int x = tab.m_rect.left, y = tab.m_rect.top;
  if (tab.m_selected) {
    // A soft edge in the page colour, then black on the free sides.
    Fill(g, m_selectedFill, m_shapes[2], x, y);
    Stroke(g, m_selectedFill, m_shapes[1], x, y);
    Stroke(g, RGB(0, 0, 0), m_shapes[3], x, y);
  } else {
    Fill(g, m_unselectedFill, m_shapes[0], x, y);
    Stroke(g, m_unselectedText, m_shapes[1], x, y);
  }
  const bool bottom = m_style == lumetra::kTabStyleBottom;
  const CSize extent = dc->GetTextExtent(tab.m_text.GetString(), tab.m_text.GetLength());
  CRect text(tab.m_rect.TopLeft(), extent);
  text.OffsetRect(bottom ? 6 : 13, bottom ? 4 : 1);
  if (m_pImages && m_pImages->GetSafeHandle() && tab.m_image >= 0) {
    m_pImages->Draw(dc, tab.m_image, text.TopLeft(), ILD_TRANSPARENT);
    text.OffsetRect(m_imageWidth + 4, 0);
  }
  // Up to the slanted side (style 2) or the next tab's overlap.
  text.right = std::max(text.left, std::min<LONG>(text.right, tab.m_rect.right - (bottom ? 8 : lumetra::kTabOverlap)));
  dc->SetTextColor(tab.m_selected ? m_selectedText : m_unselectedText);
  dc->DrawText(tab.m_text.GetString(), -1, &text, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
}

// -------------------------------------------------------------- CVerticalTab

BEGIN_MESSAGE_MAP(CVerticalTab, CWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CVerticalTab::CVerticalTab() {
  m_backBrush.CreateSolidBrush(RGB(0, 0, 0));
  SetFont(PlendarGetFont(lumetra::kFontVerticalTab));
}

CVerticalTab::~CVerticalTab() = default;

BOOL CVerticalTab::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(nullptr, L"", style, rect, parent, id);
}

int CVerticalTab::AddTab(const CString& text) {
  auto tab = std::make_unique<CTabInfo>();
  tab->m_text = text;
  tab->m_selected = m_tabs.empty() ? 1 : 0;
  m_tabs.push_back(std::move(tab));
  return static_cast<int>(m_tabs.size()) - 1;
}

void CVerticalTab::SetTabWidth(int width) {
  m_tabWidth = width;
  CRect client;
  if (GetSafeHwnd()) GetClientRect(&client);
  const int step = width - lumetra::kTabOverlap;
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    const int top = static_cast<int>(i) * step;
    CTabInfo& tab = *m_tabs[i];
    tab.m_rect.SetRect(0, top, client.Width(), top + width);
    tab.m_hitRect = tab.m_rect;
    tab.m_hitRect.right -= lumetra::kTabOverlap;
  }
  CreateTabShape();
}

void CVerticalTab::CreateTabShape() {
  const float w = static_cast<float>(m_tabWidth), right = kVerticalTabWidth - 1, c = kVerticalCorner;
  // Straight left edge, rounded top-right corner, right edge down to w - 11,
  // then back to the left edge 16 across over 8 down.
  Points pts{{0, 0}, {right - c, 0}};
  for (int k = 1; k < 8; ++k) {
    const float a = static_cast<float>(k) * 3.14159265f / 16;  // a quarter turn in eight steps
    pts.emplace_back(right - c + c * std::sin(a), c - c * std::cos(a));
  }
  pts.insert(pts.end(), {{right, c}, {right, w - 11}, {0, w - 3}});
  SetFigure(m_shape[0], pts, true);
  // Open along the left edge, which has a line of its own.
  SetFigure(m_shape[1], pts, false);
}

void CVerticalTab::SetColor(COLORREF selectedFill, COLORREF unselectedFill) {
  m_selectedFill = selectedFill;
  m_unselectedFill = unselectedFill;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CVerticalTab::SetTextColor(COLORREF selectedText, COLORREF unselectedText) {
  m_selectedText = selectedText;
  m_unselectedText = unselectedText;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CVerticalTab::SetFont(CFont* font) {
  LOGFONTW given{};
  if (!font || !font->m_hObject || !font->GetLogFont(&given)) return;
  m_rotatedFont.DeleteObject();
  // A quarter turn clockwise: the text runs downwards.
  m_rotatedFont.CreateFont(given.lfHeight, 0, -900, -900, given.lfWeight, given.lfItalic, FALSE, FALSE,
                           ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                           given.lfFaceName);
  if (!GetSafeHwnd()) return;
  CWnd::SetFont(font, FALSE);
  if (IsWindowVisible()) Invalidate(FALSE);
}

int CVerticalTab::GetCurSel(CString& text) const {
  const int index = FirstSelected(m_tabs);
  if (index >= 0) text = m_tabs[static_cast<size_t>(index)]->m_text;
  return index;
}

int CVerticalTab::SetCurSel(int index) { return SelectTab(*this, m_tabs, index); }

void CVerticalTab::RemoveAllTabs() {
  m_tabs.clear();
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CVerticalTab::OnLButtonDown(UINT, CPoint point) {
  const int hit = HitTab(m_tabs, point);
  if (hit >= 0) SetCurSel(hit);
}

void CVerticalTab::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

void CVerticalTab::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  for (auto& tab : m_tabs) tab->m_hitRect.right = cx;
  m_offscreen.DeleteObject();
}

// Below the last tab and right of the tabs' shapes lies what the parent
// shows there (its answer to WM_CTLCOLORSTATIC); the documented black brush
// drew a black strip down a column with few tabs. Black without an answer.
HBRUSH CVerticalTab::BackBrush(CDC* dc) {
  const HBRUSH answer = lumetra::ParentStaticBrush(*this, *dc);
  return answer ? answer : static_cast<HBRUSH>(m_backBrush.m_hObject);
}

BOOL CVerticalTab::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  ::FillRect(dc->m_hDC, &client, BackBrush(dc));
  return TRUE;
}

void CVerticalTab::OnDestroy() {
  m_tabs.clear();
  CWnd::OnDestroy();
}

void CVerticalTab::OnPaint() {
  CPaintDC screen(this);
  lumetra::PaintBuffered(*this, screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    ::FillRect(mem.m_hDC, &client, BackBrush(&mem));
    CFont* oldFont = m_rotatedFont.m_hObject ? mem.SelectObject(&m_rotatedFont) : nullptr;
    mem.SetBkMode(TRANSPARENT);
    // The turned text is thin: a label of low contrast with its tab (the
    // documented grey on the pale fill) is drawn halfway to the selected text.
    const COLORREF unselectedText = lumetra::ContrastRatio(m_unselectedText, m_unselectedFill) < kLabelContrast
                                        ? lumetra::Mix(m_unselectedText, m_selectedText)
                                        : m_unselectedText;
    for (auto it = m_tabs.rbegin(); it != m_tabs.rend(); ++it)
      if (!(*it)->m_selected) DrawTab(&mem, **it, m_unselectedFill, unselectedText);
    const COLORREF outline = PlendarGetColor(lumetra::kColourVerticalTabOutline);
    mem.FillSolidRect(0, 0, 1, client.Height(), outline);
    for (const auto& tab : m_tabs)
      if (tab->m_selected) DrawTab(&mem, *tab, m_selectedFill, m_selectedText);
    if (oldFont) mem.SelectObject(oldFont);
  });
}

void CVerticalTab::DrawTab(CDC* dc, const CTabInfo& tab, COLORREF fill, COLORREF text) {
  if (tab.m_rect.IsRectEmpty()) return;
  {
    Gdiplus::Graphics g(dc->m_hDC);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Fill(g, fill, m_shape[0], tab.m_rect.left, tab.m_rect.top);
    Stroke(g, PlendarGetColor(lumetra::kColourVerticalTabOutline), m_shape[1], tab.m_rect.left, tab.m_rect.top);
  }
  dc->SetTextColor(text);
  dc->TextOut(16, tab.m_rect.top + 4, tab.m_text.GetString(), tab.m_text.GetLength());
}
