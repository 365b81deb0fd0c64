// Reordering the grouped list by drag and drop: the drag of the selected
// entries' UUIDs, the drop target and the move itself.
#include <cstring>
#include <string>

#include "lumetra/GroupList.h"
#include "win/text.h"

namespace {

// Space, tab, CR, LF, vertical tab and form feed count as space.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// The text of a CF_UNICODETEXT block: up to its terminator or its end.
std::u16string ReadBlock(HGLOBAL block) {
  std::u16string text;
  // A block that cannot be locked yields empty text. Reading stops at the first zero unit or at
  // the block's size, whichever comes first, and an odd trailing byte is ignored.
  const auto* chars = static_cast<const char16_t*>(GlobalLock(block));
  if (!chars) return text;
  const size_t count = GlobalSize(block) / sizeof(char16_t);
  for (size_t i = 0; i < count && chars[i]; ++i) text.push_back(chars[i]);
  GlobalUnlock(block);
  return text;
}

}  // namespace

// ---- The drag -------------------------------------------------------------------------------

HGLOBAL CGroupListCtrl::MakeDragData() {
  // Builds a CF_UNICODETEXT block of the selected entries' UUIDs, each followed by CR LF, in the
  // current group's order; the caller owns the block.
  std::u16string text;
  for (POSITION pos = GetFirstSelectedItemPosition(); pos;) text += vlx::text::ToUtf16(GetNextSelectedItem(pos)->GetUuid().GetString()) + u"\r\n";
  while (!text.empty() && IsSpace(text.back())) text.pop_back();
  if (text.empty()) return nullptr;
  // Two bytes per UTF-16 unit plus two for the terminator, which GMEM_ZEROINIT leaves zero. For
  // example, 36 units take 74 bytes.
  const SIZE_T bytes = 2 * text.size() + 2;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!block) return nullptr;
  std::memcpy(GlobalLock(block), text.data(), 2 * text.size());
  GlobalUnlock(block);
  return block;
}

// DoDragDrop runs the drag modally, and a drop on this list reaches CGroupDropTarget::OnDrop while
// it runs. InternalRelease then drops this code's reference to the data source.
void CGroupListCtrl::BeginDrag() {
  if (IsReadOnly() || !m_currentGroup || GetSelectedCount() == 0) return;
  HGLOBAL block = MakeDragData();
  if (!block) return;
  auto* source = new COleDataSource;
  source->CacheGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT), block);
  source->DoDragDrop(DROPEFFECT_MOVE);
  source->InternalRelease();
}

// ---- The move -------------------------------------------------------------------------------

void CGroupListCtrl::HandleDrop(CPoint point, const CStringList& uuids) {
  // Nothing moves in a read-only list, without a current group, or when the drop lands on a
  // selected row or on no row.
  if (IsReadOnly() || !m_currentGroup || uuids.IsEmpty()) return;
  CTouchTreeItem* row = HitTest(point, nullptr);
  if (!row || row->IsSelected()) return;
  // A drop on a group row moves the entries to the front of the current group; a drop on an entry
  // moves them after that entry.
  const CString after = row->IsParentItem() ? CString() : static_cast<CGroupSubItem*>(row)->GetUuid();
  // Each lands right after the target, so several end in reverse order.
  for (POSITION pos = uuids.GetHeadPosition(); pos;) m_currentGroup->MoveItem(uuids.GetNext(pos), after);
  // Numbers are rewritten from 1 in the new order before the rows are rearranged.
  m_currentGroup->ReorderItems();
  ArrangeDisplayItems();
}

// ---- The drop target ------------------------------------------------------------------------

void CGroupDropTarget::ShowIndicator(CTouchTreeItem* row) {
  // Moves the insert mark to row and clears it from the old row. It repaints only when a
  // SetInsertIndicator call reports a change.
  bool changed = false;
  if (m_indicatorRow && m_indicatorRow != row) changed |= m_indicatorRow->SetInsertIndicator(0) != 0;
  if (row) changed |= row->SetInsertIndicator(1) != 0;
  m_indicatorRow = row;
  if (changed && m_list->GetSafeHwnd()) m_list->Invalidate(FALSE);
}

DROPEFFECT CGroupDropTarget::OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point) {
  return OnDragOver(wnd, data, keyState, point);
}

DROPEFFECT CGroupDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint point) {
  CRect client;
  m_list->GetClientRect(&client);
  if (client.PtInRect(point)) {
    const DWORD now = GetTickCount();
    // Unsigned subtraction keeps the interval test right when the tick count wraps. Hovering
    // within kDragScrollBand of the top or bottom edge posts at most one line scroll per
    // kDragScrollMs.
    if (now - m_lastScroll >= lumetra::kDragScrollMs) {
      WPARAM code = static_cast<WPARAM>(-1);
      if (point.y < client.top + lumetra::kDragScrollBand) code = SB_LINEUP;
      else if (point.y >= client.bottom - lumetra::kDragScrollBand) code = SB_LINEDOWN;
      if (code != static_cast<WPARAM>(-1)) {
        m_list->PostMessage(WM_VSCROLL, code, 0);
        m_lastScroll = now;
      }
    }
  }
  // Any row, selected or not, shows the mark and accepts a move; HandleDrop refuses selected rows
  // later.
  CTouchTreeItem* row = m_list->HitTest(point, nullptr);
  if (!row) return DROPEFFECT_NONE;
  ShowIndicator(row);
  return DROPEFFECT_MOVE;
}

void CGroupDropTarget::OnDragLeave(CWnd*) { ShowIndicator(nullptr); }

// Returns TRUE even when the data holds no text block.
BOOL CGroupDropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, CPoint point) {
  ShowIndicator(nullptr);
  const auto format = static_cast<CLIPFORMAT>(CF_UNICODETEXT);
  if (!data->IsDataAvailable(format)) return TRUE;
  HGLOBAL block = data->GetGlobalData(format);
  if (!block) return TRUE;
  const std::u16string text = ReadBlock(block);
  // The block taken from GetGlobalData belongs to this code, so it is freed once read.
  GlobalFree(block);
  CStringList pieces;
  size_t start = 0;
  // Splits on LF and trims each piece, so CR LF lines give bare UUIDs; for example "a\r\nb" gives
  // a and b. Blank lines give empty pieces.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    size_t a = start, b = end;
    while (a < b && IsSpace(text[a])) ++a;
    while (b > a && IsSpace(text[b - 1])) --b;
    pieces.AddTail(CString(vlx::text::FromUtf16(text.substr(a, b - a)).c_str()));
    start = end + 1;
  }
  m_list->HandleDrop(point, pieces);
  return TRUE;
}
