// The grouped list's rows: groups and their entries.
#include <algorithm>
#include <iterator>
#include <cstdlib>

#include "lumetra/GroupList.h"
#include "sorvaine/Sorvaine.h"

namespace {

// Draws text on one line, vertically centred, from rect.left; returns the
// rectangle the text takes.
CRect DrawLine(CDC* dc, const CString& text, const CRect& rect) {
  // Measures with DT_CALCRECT, then draws centred. The returned rectangle is cut at rect.right, so
  // a long name's label rect stays inside the row.
  CRect measured = rect;
  dc->DrawText(text.GetString(), -1, &measured, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  CRect drawn(rect.left, rect.top, rect.right, rect.bottom);
  dc->DrawText(text.GetString(), -1, &drawn, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_LEFT);
  const int h = measured.Height();
  const int top = rect.top + (rect.Height() - h) / 2;
  // For example, a rect 20 high and text 14 high give top = rect.top + 3.
  return CRect(rect.left, top, std::min(rect.left + measured.Width(), static_cast<int>(rect.right)), top + h);
}

// A one-pixel line of colour along the bottom of rect.
void BottomLine(CDC* dc, const CRect& rect, COLORREF colour) {
  dc->FillSolidRect(rect.left, rect.bottom - 1, rect.Width(), 1, colour);
}

CSize ImageSize(CImageList* images) {
  int cx = 0, cy = 0;
  // With no list or no handle, the size is 0 by 0.
  if (images && images->GetSafeHandle()) ImageList_GetIconSize(images->GetSafeHandle(), &cx, &cy);
  return CSize(cx, cy);
}

}  // namespace

// ---- CGroupSubItem --------------------------------------------------------------------------

CGroupSubItem::CGroupSubItem(CParentTreeItem* parent, const CString& name, const CString& uuid, UINT number,
                             void* data, CImageList* images, int image, CWnd* checkBoxParent)
    : CChildTreeItem(name, data, parent, images, image), m_uuid(uuid) {
  // The host's number is kept as the row index and is shown when there is no check box.
  SetIndex(number);
  // A box is made only when a parent window exists, and m_hasCheckBox records whether Create
  // succeeded. The box starts without WS_VISIBLE until Draw places it.
  if (checkBoxParent && checkBoxParent->GetSafeHwnd()) {
    const CRect box(0, 0, lumetra::kGroupCheckBoxSize, lumetra::kGroupCheckBoxSize);
    m_hasCheckBox = m_checkBox.Create(L"", WS_CHILD | BS_AUTOCHECKBOX, box, checkBoxParent, 0);
  }
}

CGroupSubItem::~CGroupSubItem() {
  if (m_checkBox.GetSafeHwnd()) m_checkBox.DestroyWindow();
}

int CGroupSubItem::IsChecked() {
  // Without a working box the entry reads as unchecked.
  if (!m_hasCheckBox || !m_checkBox.GetSafeHwnd()) return 0;
  return m_checkBox.GetCheck() == BST_CHECKED ? 1 : 0;
}

void CGroupSubItem::SetChecked(int checked) {
  if (m_hasCheckBox && m_checkBox.GetSafeHwnd()) m_checkBox.SetCheck(checked ? BST_CHECKED : BST_UNCHECKED);
}

void CGroupSubItem::HideCheckbox() {
  if (m_hasCheckBox && m_checkBox.GetSafeHwnd() && m_checkBox.IsWindowVisible()) m_checkBox.ShowWindow(SW_HIDE);
}

void CGroupSubItem::FillContextMenu(CMenu*) {}

// Records rect, then lays the row out from the spacing metric m: a number or check-box column 3m+3
// wide, two separator lines, the image, and the label. The label's drawn rectangle becomes
// m_labelRect, which renaming uses.
void CGroupSubItem::Draw(CDC* dc, const CRect& rect, DWORD itemColour, DWORD thirdColour) {
  m_rect = rect;
  const int m = PlendarGetMetrics(lumetra::kMetricGroupSpacing);
  CRect inner = rect;
  inner.DeflateRect(2, 0);
  // A row no wider than its 2-pixel side margins draws nothing and keeps its previous label rect.
  if (inner.Width() <= 0 || inner.Height() <= 0) return;
  const bool selected = IsSelected() != 0;
  if (selected) dc->FillSolidRect(&inner, itemColour);
  dc->SetTextColor(PlendarGetColor(selected ? lumetra::kColourGroupSelectedText : lumetra::kColourGroupText));
  dc->SetBkMode(TRANSPARENT);
  BottomLine(dc, inner, thirdColour);
  CFont* old = dc->SelectObject(PlendarGetFont(lumetra::kFontGroupEntry));

  // For example, m = 8 gives a 27-pixel column, separator lines at column.right+5 and +7, the
  // image at +12 and the text from +32.
  const CRect column(inner.left, inner.top, inner.left + 3 * m + 3, inner.bottom);
  if (m_hasCheckBox && m_checkBox.GetSafeHwnd()) {
    // Moved only when it is not already there, so painting settles.
    const CPoint at(inner.left + 2 * m, inner.top + 3 * m / 4);
    CRect now;
    m_checkBox.GetWindowRect(&now);
    m_checkBox.GetParent()->ScreenToClient(&now);
    // The position is compared in the parent's client coordinates, which are the ones SetWindowPos
    // uses.
    if (now.TopLeft() != at || !m_checkBox.IsWindowVisible())
      m_checkBox.SetWindowPos(nullptr, at.x, at.y, lumetra::kGroupCheckBoxSize, lumetra::kGroupCheckBoxSize,
                              SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  } else {
    CString number;
    number.Format(L"%u", GetIndex());
    CRect numberRect = column;
    dc->DrawText(number.GetString(), -1, &numberRect, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_RIGHT);
  }
  for (int dx : {m / 2 + 1, m / 2 + 3}) dc->FillSolidRect(column.right + dx, inner.top, 1, inner.Height(), thirdColour);

  if (m_pImages && m_pImages->GetSafeHandle()) {
    const CSize size = ImageSize(m_pImages);
    const CPoint at(column.right + 3 * m / 2, inner.top + (inner.Height() - size.cy) / 2);
    // A selected row draws its image blended toward white.
    if (selected)
      m_pImages->DrawEx(dc, m_image, at, size, CLR_NONE, RGB(255, 255, 255), ILD_BLEND50);
    else
      m_pImages->Draw(dc, m_image, at, ILD_TRANSPARENT);
  }
  const CRect text(column.right + 2 * m + 16, inner.top, inner.right, inner.bottom);
  // With no room for text, the label rect is left empty.
  m_labelRect = text.left < text.right ? DrawLine(dc, GetName(), text) : CRect(0, 0, 0, 0);
  dc->SelectObject(old);
  DrawInsertIndicator(dc, rect);
}

// ---- CGroupItem -----------------------------------------------------------------------------

CGroupItem::CGroupItem(const CString& name, void* data) : CParentTreeItem(name, data) {
  // Entries stay in insertion or moved order instead of being sorted.
  SetAllowSort(FALSE);
  m_arrows.Create(lumetra::kGroupArrows.id, lumetra::kGroupArrowSize, 0, lumetra::kStripMask);
}

CGroupItem::~CGroupItem() = default;

void CGroupItem::Draw(CDC* dc, const CRect& rect, DWORD, DWORD thirdColour) {
  m_rect = rect;
  const int m = PlendarGetMetrics(lumetra::kMetricGroupSpacing);
  CRect inner = rect;
  inner.DeflateRect(2, 0);
  if (inner.Width() <= 0 || inner.Height() <= 0) return;
  BottomLine(dc, inner, thirdColour);
  if (m_arrows.GetSafeHandle()) {
    const CPoint at(inner.left + m / 2, inner.top + (inner.Height() - lumetra::kGroupArrowSize) / 2);
    // Image 1 is drawn for an expanded group and image 0 for a collapsed one.
    m_arrows.Draw(dc, IsExpanded() ? 1 : 0, at, IsSelected() ? ILD_BLEND50 : ILD_TRANSPARENT);
  }
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(PlendarGetColor(lumetra::kColourGroupText));
  CFont* old = dc->SelectObject(PlendarGetFont(lumetra::kFontGroupName));
  CRect text(inner.left + 3 * m / 4 + 16, inner.top, inner.right, inner.bottom);
  if (text.left < text.right) {
    const CRect name = DrawLine(dc, GetName(), text);
    dc->SelectObject(PlendarGetFont(lumetra::kFontGroupEntry));
    CString count;
    count.Format(L" (%d)", GetChildItemCount());
    // The child count follows the name, starting where the name's measured text ends.
    text.left = name.right;
    if (text.left < text.right) DrawLine(dc, count, text);
  }
  dc->SelectObject(old);
  DrawInsertIndicator(dc, rect);
}

CGroupSubItem* CGroupItem::InsertSubItem(const CString& name, const CString& uuid, UINT number, CImageList* images,
                                         int image, void* data, CWnd* checkBoxParent) {
  // The group owns the entry; the rows are not rearranged here, because
  // CGroupListCtrl::InsertSubItem does that.
  auto entry = std::make_unique<CGroupSubItem>(this, name, uuid, number, data, images, image, checkBoxParent);
  CGroupSubItem* added = entry.get();
  m_children.push_back(std::move(entry));
  return added;
}

std::list<std::unique_ptr<CChildTreeItem>>::iterator CGroupItem::Find(const CString& uuid) {
  // UUIDs match without regard to case, and the first match wins when two entries share one.
  return std::find_if(m_children.begin(), m_children.end(), [&](const std::unique_ptr<CChildTreeItem>& entry) {
    return static_cast<CGroupSubItem*>(entry.get())->GetUuid().CompareNoCase(uuid) == 0;
  });
}

POSITION CGroupItem::FindSubItem(const CString& uuid, CGroupSubItem*& out) {
  out = nullptr;
  auto found = Find(uuid);
  if (found == m_children.end()) return nullptr;
  out = static_cast<CGroupSubItem*>(found->get());
  // The POSITION encodes the index in the child list, the same encoding the list control's
  // selection walk uses.
  return lumetra::ToPosition(static_cast<int>(std::distance(m_children.begin(), found)));
}

// Returns -1 when entry is not a child of this group.
int CGroupItem::PositionOf(const CTouchTreeItem* entry) const {
  int n = 0;
  for (const auto& child : m_children) {
    if (child.get() == entry) return n;
    ++n;
  }
  return -1;
}

void CGroupItem::MoveItem(const CString& uuid, const CString& afterUuid) {
  auto from = Find(uuid);
  if (from == m_children.end()) return;
  // An empty after moves the entry to the front.
  if (afterUuid.IsEmpty()) {
    m_children.splice(m_children.begin(), m_children, from);
    return;
  }
  auto after = Find(afterUuid);
  // An unknown target, or moving an entry after itself, leaves the order unchanged. For example,
  // moving C after A in A B C gives A C B.
  if (after == m_children.end() || after == from) return;
  m_children.splice(std::next(after), m_children, from);
}

void CGroupItem::ReorderItems() {
  // Renumbers 1, 2, 3 in list order, replacing the host's numbers.
  UINT number = 1;
  for (auto& entry : m_children) entry->SetIndex(number++);
}

void CGroupItem::UnselectAll() {
  for (auto& entry : m_children) entry->SetSelected(FALSE);
}

void CGroupItem::CheckAll() {
  for (auto& entry : m_children) static_cast<CGroupSubItem*>(entry.get())->SetChecked(1);
}

void CGroupItem::UncheckAll() {
  for (auto& entry : m_children) static_cast<CGroupSubItem*>(entry.get())->SetChecked(0);
}
