// The touch tree and its items: parent rows expand to child rows kept
// sorted by name, scrolled by whole rows; row heights are at least a pixel so
// paging never divides by zero.
#include "lumetra/TouchTree.h"

#include <algorithm>

#include "Draw.h"
#include "Look.h"
#include "sorvaine/Sorvaine.h"

using lumetra::Opaque;

namespace {

// The expand glyphs, loaded once and kept for the life of the process.
CBitmap* ExpandGlyph(bool expanded) {
  // A function-local static is initialised once, on the first call. The array is never freed, so
  // the handles stay valid for every later call.
  static CBitmap* glyphs = [] {
    auto* made = new CBitmap[2];
    made[0].LoadBitmap(lumetra::kTreeCollapsedGlyph.id);
    made[1].LoadBitmap(lumetra::kTreeExpandedGlyph.id);
    return made;
  }();
  CBitmap* glyph = &glyphs[expanded ? 1 : 0];
  // Returns null when LoadBitmap failed, so callers skip the glyph.
  return glyph->m_hObject ? glyph : nullptr;
}

// A theme row height, kept at least a pixel so that pages and scrolling
// never divide by zero.
int RowHeightOf(int height) { return std::max(height, 1); }

}  // namespace

// ------------------------------------------------------------ CTouchTreeItem

CTouchTreeItem::CTouchTreeItem(const CString& name, void* data) : m_name(name), m_data(data) {
  // A checkerboard: rows 0xAA and 0x55 in turn (rows padded to 16 bits).
  BYTE bits[16] = {};
  for (int row = 0; row < 8; ++row) bits[row * 2] = row % 2 ? 0x55 : 0xAA;
  CBitmap pattern;
  pattern.CreateBitmap(8, 8, 1, 1, bits);
  // A pattern brush keeps its own copy of the pattern, so the local bitmap can be destroyed when
  // the constructor returns.
  m_insertBrush.CreatePatternBrush(&pattern);
}

CTouchTreeItem::~CTouchTreeItem() = default;

// The base item draws nothing. CParentTreeItem and CChildTreeItem supply the three-argument form
// that OnPaint calls.
void CTouchTreeItem::Draw(CDC*, const CRect&, DWORD, DWORD) {}

void CTouchTreeItem::Draw(CDC*, const CRect&, DWORD) {}

// A monochrome pattern brush takes its two colours from the DC's text and background colours. They
// are set to black and white for the 2-pixel band at the row's bottom and then restored.
void CTouchTreeItem::DrawInsertIndicator(CDC* dc, const CRect& rect) {
  if (!m_insertIndicator) return;
  const COLORREF oldText = dc->SetTextColor(RGB(0, 0, 0)), oldBack = dc->SetBkColor(RGB(255, 255, 255));
  CRect band(rect.left, rect.bottom - 2, rect.right, rect.bottom);
  dc->FillRect(&band, &m_insertBrush);
  dc->SetTextColor(oldText);
  dc->SetBkColor(oldBack);
}

void CTouchTreeItem::FillContextMenu(CMenu*) {}

void CTouchTreeItem::Rename(const CString& name) { m_name = name; }

void CTouchTreeItem::SetIndex(UINT index) { m_index = index; }

// Returns 1 only when the state actually changed, so a caller can decide whether to repaint.
int CTouchTreeItem::SetInsertIndicator(int on) {
  if (m_insertIndicator == on) return 0;
  m_insertIndicator = on;
  return 1;
}

// An unselected item gets a circle whose diameter is the row height, at the left. A selected item
// gets a bar across the full width of r. Empty rectangles draw nothing.
void CTouchTreeItem::DrawMarker(CDC* dc, const CRect& r, DWORD colour) const {
  const int d = r.Height();
  if (d <= 0 || r.Width() <= 0) return;
  Gdiplus::Graphics g(dc->m_hDC);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::SolidBrush brush(Opaque(colour));
  if (!m_selected) {
    g.FillEllipse(&brush, r.left, r.top, d, d);
    return;
  }
  // A half circle on the left, rounded corners on the right.
  const int c = std::min(lumetra::Look().treeBarCorner, d / 2);
  Gdiplus::GraphicsPath bar;
  // The left half circle runs from 90 to 270 degrees. GDI+ joins consecutive arcs with straight
  // lines, and CloseFigure adds the bottom edge.
  bar.AddArc(r.left, r.top, d, d, 90.0f, 180.0f);
  bar.AddArc(r.right - 2 * c, r.top, 2 * c, 2 * c, 270.0f, 90.0f);
  bar.AddArc(r.right - 2 * c, r.bottom - 2 * c, 2 * c, 2 * c, 0.0f, 90.0f);
  bar.CloseFigure();
  g.FillPath(&brush, &bar);
}

// The label rectangle is recorded even when empty, so HitTest's label check uses the rectangle
// from the latest paint. An empty rectangle contains no point.
void CTouchTreeItem::DrawLabel(CDC* dc, const CString& text, const CRect& r) {
  m_labelRect = r;
  if (r.IsRectEmpty()) return;
  CFont* font = PlendarGetFont(lumetra::kFontTreeRow);
  CFont* oldFont = font ? dc->SelectObject(font) : nullptr;
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  const COLORREF oldText =
      dc->SetTextColor(PlendarGetColor(m_selected ? lumetra::kColourTreeSelectedText : lumetra::kColourTreeText));
  CRect box = r;
  // DT_VCENTER takes effect only together with DT_SINGLELINE. DT_NOPREFIX keeps an '&' in a name
  // literal.
  dc->DrawText(text.GetString(), -1, &box, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  dc->SetTextColor(oldText);
  dc->SetBkMode(oldMode);
  if (oldFont) dc->SelectObject(oldFont);
}

// ----------------------------------------------------------- CParentTreeItem

CParentTreeItem::CParentTreeItem(const CString& name, void* data) : CTouchTreeItem(name, data) {}

CParentTreeItem::~CParentTreeItem() = default;

// Layout example: a 24-pixel row gives d = 22. The marker sits 1 pixel inside the row's top,
// bottom and right edges. The label starts d + 4 pixels from the left.
void CParentTreeItem::Draw(CDC* dc, const CRect& rect, DWORD colour) {
  const int d = rect.Height() - 2;
  if (d <= 0 || rect.Width() <= 2) return;
  CRect r = rect;
  r.right -= 1;
  r.top += 1;
  r.bottom -= 1;
  DrawMarker(dc, r, colour);
  DrawLabel(dc, m_name, CRect(r.left + d + 4, r.top, r.right, r.bottom));
  if (CBitmap* glyph = ExpandGlyph(m_expanded != 0)) {
    const int nudge = lumetra::Look().treePictureNudge;
    const int size = lumetra::kTreeExpandedGlyph.cx;
    CDC mem;
    mem.CreateCompatibleDC(dc);
    CBitmap* old = mem.SelectObject(glyph);
    // If the glyph bitmap is monochrome, BitBlt colours it with the DC's text and background
    // colours. Setting the background to the marker colour makes its background blend into the
    // circle.
    const COLORREF oldText = dc->SetTextColor(PlendarGetColor(lumetra::kColourTreeGlyph));
    const COLORREF oldBack = dc->SetBkColor(colour);
    // Centres the glyph in the circle. For example, a 16-pixel glyph in a 22-pixel circle starts 3
    // pixels in, plus the look's nudge.
    dc->BitBlt(r.left + (d - size) / 2 + nudge, r.top + (d - size) / 2 + nudge, size, size, &mem, 0, 0, SRCCOPY);
    dc->SetTextColor(oldText);
    dc->SetBkColor(oldBack);
    mem.SelectObject(old);
  }
}

// With sorting on, the child goes before the first sibling whose name compares greater, using
// CString::Compare, which is case-sensitive. Equal names therefore keep insertion order. With
// sorting off, the child is appended. The returned pointer is owned by m_children.
CChildTreeItem* CParentTreeItem::AddChild(const CString& name, void* data, CImageList* images, int image) {
  auto child = std::make_unique<CChildTreeItem>(name, data, this, images, image);
  CChildTreeItem* raw = child.get();
  auto at = m_children.end();
  if (m_allowSort)
    at = std::find_if(m_children.begin(), m_children.end(),
                      [&](const auto& c) { return c->GetName().Compare(name) > 0; });
  m_children.insert(at, std::move(child));
  return raw;
}

// Erasing the unique_ptr destroys the child, so the caller's pointer is invalid after TRUE.
BOOL CParentTreeItem::RemoveChild(CChildTreeItem* child) {
  auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
  if (it == m_children.end()) return FALSE;
  m_children.erase(it);
  return TRUE;
}

// Stores 0 or 1 and returns the old value, so callers can tell whether the state changed.
BOOL CParentTreeItem::SetExpand(BOOL expand) {
  const BOOL previous = m_expanded;
  m_expanded = expand ? 1 : 0;
  return previous;
}

// ------------------------------------------------------------ CChildTreeItem

CChildTreeItem::CChildTreeItem(const CString& name, void* data, CParentTreeItem* parent, CImageList* images,
                               int image)
    : CTouchTreeItem(name, data), m_parent(parent), m_pImages(images), m_image(image) {}

// Children are indented by one circle, so the row must be wider than d + 2. The icon is drawn only
// when the image list has a handle, the index is non-negative and the icon size can be read.
void CChildTreeItem::Draw(CDC* dc, const CRect& rect, DWORD colour) {
  const int d = rect.Height() - 2;
  if (d <= 0 || rect.Width() <= d + 2) return;
  CRect r = rect;
  r.left += d;  // children are indented by a circle
  r.right -= 1;
  r.top += 1;
  r.bottom -= 1;
  DrawMarker(dc, r, colour);
  CString text = m_name;
  if (m_current) text += L" (Current)";
  DrawLabel(dc, text, CRect(r.left + d + 10, r.top, rect.right - 2, r.bottom));
  int cx = 0, cy = 0;
  if (m_pImages && m_pImages->GetSafeHandle() && m_image >= 0 &&
      ImageList_GetIconSize(m_pImages->GetSafeHandle(), &cx, &cy)) {
    const int nudge = lumetra::Look().treePictureNudge;
    m_pImages->Draw(dc, m_image, CPoint(r.left + (d - cx) / 2 + nudge, r.top + (d - cy) / 2 + nudge),
                    ILD_TRANSPARENT);
  }
}

// ------------------------------------------------------------ CTouchTreeCtrl

BEGIN_MESSAGE_MAP(CTouchTreeCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEWHEEL()
  ON_WM_GETDLGCODE()
  ON_WM_KEYDOWN()
  ON_WM_VSCROLL()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CTouchTreeCtrl::CTouchTreeCtrl()
    : m_background(PlendarGetColor(lumetra::kColourList)),
      m_itemColour(PlendarGetColor(lumetra::kColourTreeRow)),
      m_rowHeight(RowHeightOf(PlendarGetMetrics(lumetra::kMetricTreeRowHeight) + lumetra::Look().treeRowExtra)) {
  // The brush is returned from OnCtlColor. SetColor rebuilds it whenever the background colour
  // changes.
  m_backBrush.CreateSolidBrush(m_background);
}

// Destroys the window while the members its handlers use still exist.
CTouchTreeCtrl::~CTouchTreeCtrl() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CTouchTreeCtrl::Create(const CRect& rect, CWnd* parent) {
  // In workstation mode the window gets a standard vertical scroll bar. Otherwise OnCreate builds
  // the m_scroll button control.
  const DWORD style = WS_CHILD | WS_VISIBLE | (IsWorkstationMode() ? WS_VSCROLL : 0);
  return CWnd::Create(nullptr, lumetra::kTreeCtrlTitle, style, rect, parent, 0);
}

int CTouchTreeCtrl::OnCreate(LPCREATESTRUCT cs) {
  const int result = CWnd::OnCreate(cs);
  // The button control's width is the row-height metric minus 5, never below 0, and its height is
  // 2.25 widths. For example, a metric of 37 gives 32 by 72.
  if (result == -1 || IsWorkstationMode()) return result;
  m_scrollWidth = std::max(PlendarGetMetrics(lumetra::kMetricRowHeight) - 5, 0);
  const int height = static_cast<int>(m_scrollWidth * 2.25);
  m_scroll.Create(lumetra::kTreeScrollTitle, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                  CRect(0, 0, m_scrollWidth, height), this, 0);
  const COLORREF face = PlendarGetColor(lumetra::kColourTreeScroll);
  m_scroll.SetColor(face, face);
  m_scroll.ScrollByPage(FALSE);
  return result;
}

// m_displayRect is the area the rows occupy. In touch mode it excludes the button strip, and the
// buttons are centred vertically at the right edge.
void CTouchTreeCtrl::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  m_displayRect.SetRect(0, 0, cx, cy);
  if (m_scroll.GetSafeHwnd()) {
    CRect buttons;
    m_scroll.GetWindowRect(&buttons);
    m_scroll.SetWindowPos(nullptr, cx - m_scrollWidth, (cy - buttons.Height()) / 2, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_displayRect.right -= m_scrollWidth;
  }
  // Rows inserted before the window had a size got a zero-row page. The first sizing with nothing
  // shown lays them out.
  if (m_display.empty()) ArrangeDisplayItems();
}

// Parents are kept sorted like children: before the first greater name, after equal ones.
CParentTreeItem* CTouchTreeCtrl::InsertParentItem(const CString& name, void* data) {
  auto parent = std::make_unique<CParentTreeItem>(name, data);
  CParentTreeItem* raw = parent.get();
  auto at = std::find_if(m_parents.begin(), m_parents.end(), [&](const auto& p) { return p->GetName().Compare(name) > 0; });
  m_parents.insert(at, std::move(parent));
  ArrangeDisplayItems();
  return raw;
}

// A null parent yields null. The child draws with the tree's image list.
CChildTreeItem* CTouchTreeCtrl::InsertChildItem(const CString& name, void* data, int image, CParentTreeItem* parent) {
  if (!parent) return nullptr;
  CChildTreeItem* child = parent->AddChild(name, data, m_pImages, image);
  ArrangeDisplayItems();
  return child;
}

// Returns the first child whose name matches exactly.
CChildTreeItem* CTouchTreeCtrl::FindChildItemByName(CParentTreeItem* parent, const CString& name) const {
  if (!parent) return nullptr;
  for (const auto& child : parent->GetChildItemList())
    if (child->GetName() == name) return child.get();
  return nullptr;
}

BOOL CTouchTreeCtrl::RemoveChildItem(CChildTreeItem* child) {
  if (!child) return FALSE;
  CParentTreeItem* parent = child->GetParentItem();
  // A child whose parent is not one of this tree's parents is refused before any state changes.
  const bool ours = std::any_of(m_parents.begin(), m_parents.end(), [&](const auto& p) { return p.get() == parent; });
  if (!ours) return FALSE;
  if (m_current == child) m_current = nullptr;
  if (m_selection == child) m_selection = nullptr;
  // m_display holds raw row pointers. Clearing it before the child is destroyed keeps it from
  // holding the removed row until ArrangeDisplayItems rebuilds it on either path.
  m_display.clear();  // it may be on screen
  if (!parent->RemoveChild(child)) {
    ArrangeDisplayItems();
    return FALSE;
  }
  ArrangeDisplayItems();
  return TRUE;
}

BOOL CTouchTreeCtrl::RemoveParentItem(CParentTreeItem* parent) {
  auto it = std::find_if(m_parents.begin(), m_parents.end(), [&](const auto& p) { return p.get() == parent; });
  if (it == m_parents.end()) return FALSE;
  // Matches the parent itself or any of its children. A row is cast to CChildTreeItem only when it
  // is not a parent row.
  auto inParent = [parent](CTouchTreeItem* item) {
    if (!item) return false;
    if (item == parent) return true;
    return !item->IsParentItem() && static_cast<CChildTreeItem*>(item)->GetParentItem() == parent;
  };
  if (inParent(m_selection)) m_selection = nullptr;
  if (inParent(m_current)) m_current = nullptr;
  m_display.clear();
  // Erasing destroys the parent together with its owned children, so pointers to any of them
  // become invalid.
  m_parents.erase(it);
  ArrangeDisplayItems();
  return TRUE;
}

void CTouchTreeCtrl::SetCurrentItem(CChildTreeItem* item) {
  if (m_current) m_current->SetCurrent(FALSE);
  m_current = item;
  if (m_current) m_current->SetCurrent(TRUE);
  if (GetSafeHwnd()) InvalidateRect(&m_displayRect, FALSE);
}

// Selecting the same item does nothing and posts nothing. A null item clears the selection and
// still notifies the parent.
void CTouchTreeCtrl::SetSelection(CTouchTreeItem* item) {
  if (item == m_selection) return;
  if (m_selection) m_selection->SetSelected(0);
  m_selection = item;
  if (m_selection) m_selection->SetSelected(1);
  if (!GetSafeHwnd()) return;
  if (HWND parent = ::GetParent(m_hWnd)) ::PostMessageW(parent, WM_TOUCHTREE_SELCHANGED, 0, 0);
  Invalidate(FALSE);
}

// Null is ignored, so clicks never clear the selection through this path.
void CTouchTreeCtrl::OnSelectionChange(CTouchTreeItem* item) {
  if (item) SetSelection(item);
}

CString CTouchTreeCtrl::GetCurSelName() const { return m_selection ? m_selection->GetName() : CString(); }

void CTouchTreeCtrl::SetColor(COLORREF background, COLORREF item) {
  m_background = background;
  m_itemColour = item;
  m_backBrush.DeleteObject();
  m_backBrush.CreateSolidBrush(m_background);
}

void CTouchTreeCtrl::SetColor(COLORREF background, COLORREF item, COLORREF third) {
  SetColor(background, item);
  m_thirdColour = third;
}

void CTouchTreeCtrl::SetItemHeight(int height) { m_rowHeight = RowHeightOf(height); }

template <class F>
void CTouchTreeCtrl::ForEachRow(F f) const {
  for (const auto& parent : m_parents) {
    f(parent.get());
    if (parent->IsExpanded())
      for (const auto& child : parent->GetChildItemList()) f(child.get());
  }
}

int CTouchTreeCtrl::GetSize() const {
  int rows = 0;
  ForEachRow([&](CTouchTreeItem*) { ++rows; });
  return rows;
}

// Counts whole rows only. A 100-pixel area with 24-pixel rows gives 4.
int CTouchTreeCtrl::GetRowsPerPage() const { return m_displayRect.Height() / m_rowHeight; }

// k is a position on the current page, not a row index in the tree.
CRect CTouchTreeCtrl::RowRect(int k) const {
  const int top = m_displayRect.top + k * m_rowHeight;
  return CRect(m_displayRect.left, top, m_displayRect.right, top + m_rowHeight);
}

void CTouchTreeCtrl::ArrangeDisplayItems() {
  const int page = GetRowsPerPage();
  int rows = 0;
  // Rows before m_topRow or past the page are detached. If m_topRow lies past the last full page,
  // it is pulled back and the pass repeats once. For example, 10 rows, a page of 4 and a top row
  // of 8 give lastTop 6, and the second pass shows rows 6 to 9.
  for (;;) {
    m_display.clear();
    rows = 0;
    ForEachRow([&](CTouchTreeItem* item) {
      if (rows < m_topRow || static_cast<int>(m_display.size()) >= page) {
        item->Detach();
      } else {
        item->SetRect(RowRect(static_cast<int>(m_display.size())));
        m_display.push_back(item);
      }
      ++rows;
    });
    // After collapsing or removing, the top row comes back to the last page.
    const int lastTop = std::max(rows - page, 0);
    if (m_topRow <= lastTop) break;
    m_topRow = lastTop;
  }
  if (IsWorkstationMode()) {
    if (GetSafeHwnd()) UpdateScrollBar(TRUE);
  } else if (m_scroll.GetSafeHwnd()) {
    // The up button is enabled when rows lie above the page. The down button is enabled while the
    // last shown row comes before the tree's last row. With 10 rows, a page of 4 and a top row of
    // 6, row 9 is last, so down is disabled.
    m_scroll.EnableScrolling(0, m_topRow > 0);
    m_scroll.EnableScrolling(1, m_topRow + page - 1 < rows - 1);
  }
  if (GetSafeHwnd()) Invalidate(FALSE);
}

void CTouchTreeCtrl::ScrollTo(int top) {
  // Clamps to the range from 0 to rows minus page. With 10 rows and a page of 4, a request for -3
  // gives 0 and a request for 20 gives 6. An unchanged top row skips rearranging.
  const int next = std::clamp(top, 0, std::max(GetSize() - GetRowsPerPage(), 0));
  if (next == m_topRow) return;
  m_topRow = next;
  ArrangeDisplayItems();
}

// parent must not be null. After a collapse, the arrange step brings the top row back within
// range.
void CTouchTreeCtrl::Toggle(CParentTreeItem* parent) {
  parent->SetExpand(!parent->IsExpanded());
  ArrangeDisplayItems();
}

void CTouchTreeCtrl::UpdateScrollBar(BOOL redraw) {
  CRect client;
  GetClientRect(&client);
  const int total = GetSize() * m_rowHeight;
  // Units are pixels: the range runs from 0 to total, the page is the client height, and the
  // position is the top row times the row height. When everything fits, the range stays 0 and the
  // position 0. For example, 10 rows of 24 pixels in a 100-pixel client give range 240, page 100,
  // and position 72 at row 3.
  SCROLLINFO si{sizeof(si), SIF_PAGE | SIF_RANGE | SIF_POS, 0, 0, static_cast<UINT>(std::max<LONG>(client.Height(), 0)), 0, 0};
  if (total > client.Height()) {
    si.nMax = total;
    si.nPos = m_topRow * m_rowHeight;
  }
  SetScrollInfo(SB_VERT, &si, redraw);
}

// Checks only the rows on the page. The circle bit is set for the first m_rowHeight pixels of the
// row. The label bit uses the rectangle DrawLabel recorded. A miss returns null with where set to
// 0.
CTouchTreeItem* CTouchTreeCtrl::HitTest(CPoint point, UINT* where) const {
  for (size_t k = 0; k < m_display.size(); ++k) {
    const CRect row = RowRect(static_cast<int>(k));
    if (!row.PtInRect(point)) continue;
    CTouchTreeItem* item = m_display[k];
    if (where) {
      *where = 0;
      if (point.x - row.left < m_rowHeight) *where |= lumetra::kTreeHitCircle;
      if (item->GetLabelRect().PtInRect(point)) *where |= lumetra::kTreeHitLabel;
    }
    return item;
  }
  if (where) *where = 0;
  return nullptr;
}

void CTouchTreeCtrl::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, m_background);
  for (size_t k = 0; k < m_display.size(); ++k) {
    const CRect row = RowRect(static_cast<int>(k));
    // The rectangle is reassigned on every paint, so it follows the current row height.
    m_display[k]->SetRect(row);
    m_display[k]->Draw(&dc, row, m_itemColour);
  }
}

// OnPaint fills the whole client area, so skipping the erase avoids painting the background twice.
BOOL CTouchTreeCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

HBRUSH CTouchTreeCtrl::OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
  // The scroll bar (workstation look) and the scroll buttons' surround (touch
  // look) in the tree's background colour.
  if (kind == CTLCOLOR_SCROLLBAR || kind == CTLCOLOR_BTN) {
    dc->SetBkColor(m_background);
    return m_backBrush;
  }
  return CWnd::OnCtlColor(dc, wnd, kind);
}

void CTouchTreeCtrl::OnLButtonDown(UINT, CPoint point) {
  // Keys and the wheel come to the tree once it is touched.
  SetFocus();
  UINT where = 0;
  CTouchTreeItem* hit = HitTest(point, &where);
  if (!hit) return;
  // A press on a parent's circle toggles it. Elsewhere, it selects the row unless it is already
  // selected.
  if (hit->IsParentItem() && (where & lumetra::kTreeHitCircle)) {
    Toggle(static_cast<CParentTreeItem*>(hit));
  } else if (!hit->IsSelected()) {
    OnSelectionChange(hit);
  }
}

// The first press of a double-click has already gone through OnLButtonDown. A double-click on a
// parent row toggles it wherever it lands.
void CTouchTreeCtrl::OnLButtonDblClk(UINT, CPoint point) {
  CTouchTreeItem* hit = HitTest(point);
  if (hit && hit->IsParentItem()) Toggle(static_cast<CParentTreeItem*>(hit));
}

BOOL CTouchTreeCtrl::OnMouseWheel(UINT, short delta, CPoint) {
  // One notch is 120 and moves one row; positive values scroll toward the top. Smaller deltas
  // truncate to 0 and do not scroll.
  ScrollTo(m_topRow - delta / WHEEL_DELTA);
  return TRUE;
}

// Without this, the dialog manager would take the arrow and paging keys before OnKeyDown sees
// them.
UINT CTouchTreeCtrl::OnGetDlgCode() { return DLGC_WANTALLKEYS; }

void CTouchTreeCtrl::OnKeyDown(UINT ch, UINT, UINT) {
  if (m_display.empty()) {
    Default();
    return;
  }
  const int page = GetRowsPerPage();
  // shown is end when nothing is selected or the selection has scrolled off the page.
  auto shown = std::find(m_display.begin(), m_display.end(), m_selection);
  switch (ch) {
    // Page keys scroll first, then select the first or last row shown. At the top or bottom they
    // only move the selection.
    case VK_PRIOR:
      ScrollTo(m_topRow - page);
      SetSelection(m_display.front());
      break;
    case VK_NEXT:
      ScrollTo(m_topRow + page);
      SetSelection(m_display.back());
      break;
    case VK_HOME:
      ScrollTo(0);
      SetSelection(m_display.front());
      break;
    case VK_END:
      // A tree shorter than a page asks for a negative top row, which ScrollTo clamps to 0.
      ScrollTo(GetSize() - page);
      SetSelection(m_display.back());
      break;
    case VK_UP:
      // Moves within the page. At the page's first row, or when the selection is off screen, it
      // scrolls one row and selects the first row shown.
      if (shown != m_display.end() && shown != m_display.begin()) {
        SetSelection(*(shown - 1));
      } else {
        ScrollTo(m_topRow - 1);
        SetSelection(m_display.front());
      }
      break;
    case VK_DOWN:
      // Mirrors VK_UP: at the page's last row, or when the selection is off screen, it scrolls one
      // row and selects the last row shown.
      if (shown != m_display.end() && shown + 1 != m_display.end()) {
        SetSelection(*(shown + 1));
      } else {
        ScrollTo(m_topRow + 1);
        SetSelection(m_display.back());
      }
      break;
    default:
      Default();
  }
}

void CTouchTreeCtrl::OnVScroll(UINT code, UINT pos, CScrollBar*) {
  const int page = GetRowsPerPage(), rows = GetSize();
  int top = m_topRow;
  // Each code computes a target top row that ScrollTo clamps. Other codes, such as SB_ENDSCROLL,
  // leave the position unchanged.
  switch (code) {
    case SB_LINEUP: top = m_topRow - 1; break;
    case SB_LINEDOWN: top = m_topRow + 1; break;
    case SB_PAGEUP: top = m_topRow - page; break;
    case SB_PAGEDOWN: top = m_topRow + page; break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = rows - page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      CRect client;
      GetClientRect(&client);
      const int p = static_cast<int>(pos);
      // pos is in pixels, matching UpdateScrollBar's range, and dividing by the row height gives a
      // row. Once the thumb reaches the end, the view jumps to the last full page. For example, 10
      // rows of 24 pixels in a 100-pixel client: pos 140 gives row 6, and pos 72 gives row 3.
      top = p + client.Height() < rows * m_rowHeight ? p / m_rowHeight : rows - page;
      break;
    }
    default: return;
  }
  ScrollTo(top);
}
