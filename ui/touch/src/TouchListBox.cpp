// CTouchListBox, the owner-drawn list with a round mark on every item;
// it posts WM_TOUCHLIST_TOPCHANGED whenever a key or a press scrolled it.
#include <string>

#include "Draw.h"
#include "Look.h"
#include "lumetra/TouchList.h"
#include "sorvaine/Sorvaine.h"

BEGIN_MESSAGE_MAP(CTouchListBox, CListBox)
  ON_WM_KEYDOWN()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CTouchListBox::CTouchListBox()
    : m_back(PlendarGetColor(lumetra::kColourList)),
      m_mark(GetSysColor(COLOR_HIGHLIGHT)),
      m_text(GetSysColor(COLOR_WINDOWTEXT)),
      m_selectedText(GetSysColor(COLOR_HIGHLIGHTTEXT)) {}

int CTouchListBox::AddString(const wchar_t* text, int image) {
  const int at = CListBox::AddString(text);
  if (at >= 0) SetItemData(at, static_cast<DWORD_PTR>(image));
  return at;
}

int CTouchListBox::InsertString(int index, const wchar_t* text, int image) {
  const int at = CListBox::InsertString(index, text);
  if (at >= 0) SetItemData(at, static_cast<DWORD_PTR>(image));
  return at;
}

void CTouchListBox::SetColor(COLORREF back, COLORREF mark, COLORREF text, COLORREF selectedText) {
  m_back = back;
  m_mark = mark;
  m_text = text;
  m_selectedText = selectedText;
}

void CTouchListBox::SetFont(CFont* font) {
  m_pFont = font;
  if (GetSafeHwnd()) CListBox::SetFont(font);
}

UINT CTouchListBox::GetVisibleItemsRange(int* first, int* last) const {
  CRect client;
  GetClientRect(&client);
  const int top = GetTopIndex(), count = GetCount();
  int end = top, y = 0;
  while (end < count && y + GetItemHeight(end) <= client.Height()) y += GetItemHeight(end++);
  if (first) *first = top;
  if (last) *last = end;
  return static_cast<UINT>(end - top);
}

void CTouchListBox::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  const CRect item(dis->rcItem);
  dc->FillSolidRect(&item, m_back);
  if (GetCount() == 0 || static_cast<int>(dis->itemID) < 0 || item.IsRectEmpty()) return;
  const bool selected = dis->itemState & ODS_SELECTED;
  const int h = item.Height();
  {
    using lumetra::kTouchListCornerArc;
    Gdiplus::Graphics g(dc->m_hDC);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::SolidBrush brush(lumetra::Opaque(m_mark));
    // Pixel edges: GDI+ coordinates name pixel centres.
    const Gdiplus::REAL l = item.left - 0.5f, t = item.top - 0.5f, r = item.right - 0.5f, b = item.bottom - 0.5f;
    const Gdiplus::REAL d = static_cast<Gdiplus::REAL>(h), arc = kTouchListCornerArc;
    if (selected && item.Width() > h / 2 + kTouchListCornerArc) {
      // A half circle on the left, a rectangle with rounded right corners.
      Gdiplus::GraphicsPath path;
      path.AddArc(l, t, d, d, 90.0f, 180.0f);
      path.AddLine(l + d / 2, t, r - arc / 2, t);
      path.AddArc(r - arc, t, arc, arc, 270.0f, 90.0f);
      path.AddArc(r - arc, b - arc, arc, arc, 0.0f, 90.0f);
      path.AddLine(r - arc / 2, b, l + d / 2, b);
      path.CloseFigure();
      g.FillPath(&brush, &path);
    } else {
      g.FillEllipse(&brush, l, t, d, d);
    }
  }
  const int image = static_cast<int>(dis->itemData);
  if (m_pImageList && image != -1) {
    const lumetra::LookTable& look = lumetra::Look();
    const CPoint at(item.left + look.listPictureInset,
                    item.top + (h - look.listPictureHeight) / 2 - look.listPictureLift);
    m_pImageList->Draw(dc, image, at, ILD_TRANSPARENT);
  }
  CRect textRect = item;
  if (m_pImageList) textRect.left += lumetra::kTouchListTextIndent;
  textRect.top += lumetra::kTouchListTextDrop;
  CFont* old = m_pFont ? dc->SelectObject(m_pFont) : nullptr;
  dc->SetTextColor(selected ? m_selectedText : m_text);
  dc->SetBkMode(TRANSPARENT);
  const std::wstring text = GetTextString(static_cast<int>(dis->itemID));
  dc->DrawText(text.c_str(), -1, &textRect, DT_VCENTER | DT_END_ELLIPSIS);
  if (old) dc->SelectObject(old);
}

void CTouchListBox::PostIfScrolled(int topBefore) {
  if (GetSafeHwnd() && GetTopIndex() != topBefore)
    ::PostMessageW(::GetParent(m_hWnd), WM_TOUCHLIST_TOPCHANGED, 0, 0);
}

void CTouchListBox::OnKeyDown(UINT ch, UINT, UINT) {
  const int top = GetTopIndex();
  Default();
  if (ch == VK_END || ch == VK_HOME || ch == VK_UP || ch == VK_DOWN) PostIfScrolled(top);
}

void CTouchListBox::OnLButtonDown(UINT, CPoint) {
  const int top = GetTopIndex();
  Default();
  PostIfScrolled(top);
}
