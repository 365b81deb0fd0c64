// The grouped list control: groups, selection of several entries, painting
// and renaming in place.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "lumetra/GroupList.h"
#include "sorvaine/Sorvaine.h"
#include "vlx/ui.h"

// Implements the grouped list control on top of the touch tree control. InsertGroup and
// InsertSubItem add rows, and each call rearranges the displayed rows. Selection lives only in
// m_currentGroup and is walked through POSITION values that hold an entry's position in that
// group's child list, as built by SelectedFrom. The mouse handlers choose between single,
// shift-range and control-toggle selection. A plain press on an entry that is already selected
// defers the single select to the release, so that a drag past the threshold can carry the whole
// selection to BeginDrag. Renaming runs a nested message loop around a child edit box and replays
// the click that ended it.
BEGIN_MESSAGE_MAP(CGroupListCtrl, CTouchTreeCtrl)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_RBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_KEYUP()
  ON_WM_KEYDOWN()
  ON_WM_PAINT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CGroupListCtrl::CGroupListCtrl() { SetItemHeight(lumetra::kGroupListRowHeight); }

CGroupListCtrl::~CGroupListCtrl() = default;

// The style is stored first, because InsertSubItem and ArrangeDisplayItems read m_style for check
// boxes. When the base Create fails, this returns FALSE without registering the drop target.
BOOL CGroupListCtrl::Create(DWORD style, const CRect& rect, CWnd* parent) {
  m_style = style;
  if (!CTouchTreeCtrl::Create(rect, parent)) return FALSE;
  SetWindowText(lumetra::kGroupListTitle);
  // Drag and drop needs OLE on this thread; hosts usually have it already.
  AfxOleInit();
  m_dropTarget.Register(this);
  return TRUE;
}

// Revokes the drop target registered in Create before the base class handles the destruction.
void CGroupListCtrl::OnDestroy() {
  m_dropTarget.Revoke();
  CTouchTreeCtrl::OnDestroy();
}

// The list owns the group through m_parents, and the returned pointer refers to that owned object.
// The rows are rearranged on every call.
CGroupItem* CGroupListCtrl::InsertGroup(const CString& name, void* data) {
  auto group = std::make_unique<CGroupItem>(name, data);
  CGroupItem* added = group.get();
  m_parents.push_back(std::move(group));
  ArrangeDisplayItems();
  return added;
}

// A null group adds nothing and returns null. Check boxes get the list as their parent window only
// when the style has kGroupCheckBoxes.
CGroupSubItem* CGroupListCtrl::InsertSubItem(const CString& name, const CString& uuid, UINT number, int image,
                                             CGroupItem* group, void* data) {
  if (!group) return nullptr;
  CWnd* boxes = (m_style & lumetra::kGroupCheckBoxes) ? this : nullptr;
  CGroupSubItem* entry = group->InsertSubItem(name, uuid, number, m_pImages, image, data, boxes);
  ArrangeDisplayItems();
  return entry;
}

// With check boxes on, the box of every entry row currently shown is hidden before the base
// rearranges. CGroupSubItem::Draw shows the boxes of rows that are drawn again, so rows no longer
// displayed keep their boxes hidden.
void CGroupListCtrl::ArrangeDisplayItems() {
  if (m_style & lumetra::kGroupCheckBoxes) {
    for (CTouchTreeItem* row : m_display)
      if (!row->IsParentItem()) static_cast<CGroupSubItem*>(row)->HideCheckbox();
  }
  CTouchTreeCtrl::ArrangeDisplayItems();
}

// ---- Selection ------------------------------------------------------------------------------

int CGroupListCtrl::GetSelectedCount() {
  // Counts by walking the same POSITION chain that callers use, so the count is zero whenever no
  // group is current.
  int n = 0;
  for (POSITION pos = GetFirstSelectedItemPosition(); pos; GetNextSelectedItem(pos)) ++n;
  return n;
}

POSITION CGroupListCtrl::GetFirstSelectedItemPosition() {
  // With no current group there is no selection at all, even if entries of other groups are
  // flagged as selected.
  return m_currentGroup ? SelectedFrom(0) : nullptr;
}

CGroupSubItem* CGroupListCtrl::GetNextSelectedItem(POSITION& pos) {
  if (!m_currentGroup || !pos) return nullptr;
  // pos holds the entry's position in the current group, so moving or removing entries between
  // calls changes what it points at. An out-of-range value ends the walk.
  const int index = lumetra::FromPosition(pos);
  auto& entries = m_currentGroup->GetChildItemList();
  if (index < 0 || index >= static_cast<int>(entries.size())) {
    pos = nullptr;
    return nullptr;
  }
  // std::next walks the list, so each step takes time linear in the position. pos is then set to
  // the next selected entry after this one, or to null.
  auto* entry = static_cast<CGroupSubItem*>(std::next(entries.begin(), index)->get());
  pos = SelectedFrom(index + 1);
  return entry;
}

// Returns the first selected entry at or after index, encoded as a POSITION. For example, with
// entries 0 and 2 selected, SelectedFrom(1) yields 2 and SelectedFrom(3) yields null. Callers must
// have m_currentGroup set.
POSITION CGroupListCtrl::SelectedFrom(int index) {
  auto& entries = m_currentGroup->GetChildItemList();
  int n = 0;
  for (auto& entry : entries) {
    if (n >= index && entry->IsSelected()) return lumetra::ToPosition(n);
    ++n;
  }
  return nullptr;
}

// Applies checked to each selected entry of the current group; entries without a check box ignore
// it.
void CGroupListCtrl::CheckSelection(int checked) {
  for (POSITION pos = GetFirstSelectedItemPosition(); pos;) GetNextSelectedItem(pos)->SetChecked(checked);
}

void CGroupListCtrl::CheckAll() {
  // Only expanded groups are touched; collapsed groups keep their boxes as they were.
  for (auto& group : m_parents)
    if (group->IsExpanded()) static_cast<CGroupItem*>(group.get())->CheckAll();
}

void CGroupListCtrl::UncheckAll() {
  for (auto& group : m_parents)
    if (group->IsExpanded()) static_cast<CGroupItem*>(group.get())->UncheckAll();
}

// Clears the selected flag in every group, not just the current one.
void CGroupListCtrl::DeselectAll() {
  for (auto& group : m_parents) static_cast<CGroupItem*>(group.get())->UnselectAll();
}

// Makes group current, moves the anchor to entry's position and leaves entry as the only
// selection. If entry is not in group, PositionOf gives -1 and the anchor is cleared.
void CGroupListCtrl::SelectOnly(CGroupItem* group, CGroupSubItem* entry) {
  m_currentGroup = group;
  m_anchor = group->PositionOf(entry);
  DeselectAll();
  entry->SetSelected(TRUE);
  Invalidate(FALSE);
}

void CGroupListCtrl::OnLButtonDown(UINT flags, CPoint point) {
  // m_pressPoint and m_pressed feed the drag test in OnMouseMove.
  m_pressPoint = point;
  m_pressed = TRUE;
  SetFocus();
  UINT where = 0;
  CTouchTreeItem* row = HitTest(point, &where);
  if (!row) return;
  if (row->IsParentItem()) {
    // Only a hit that reports bit 1 toggles expansion; a press elsewhere on a group row does
    // nothing.
    if (where & 1) {
      auto* group = static_cast<CParentTreeItem*>(row);
      group->SetExpand(!group->IsExpanded());
      ArrangeDisplayItems();
    }
    return;
  }
  auto* entry = static_cast<CGroupSubItem*>(row);
  auto* group = static_cast<CGroupItem*>(entry->GetParentItem());
  // The anchor is a position in the group: numbers are the host's until the
  // group is renumbered.
  const int at = group->PositionOf(entry);
  // GetKeyState is negative while the key is held. Shift selects the range between the anchor and
  // the pressed entry, and with no anchor the range is the entry alone. For example, anchor 2 and
  // a press at 5 select positions 2 to 5 and clear the rest. A press in a group other than the
  // current one changes nothing.
  if (::GetKeyState(VK_SHIFT) < 0) {
    if (m_anchor < 0) m_anchor = at;
    if (group == m_currentGroup) {
      const int first = std::min(m_anchor, at), last = std::max(m_anchor, at);
      int n = 0;
      for (auto& each : group->GetChildItemList()) {
        each->SetSelected(n >= first && n <= last);
        ++n;
      }
      Invalidate(FALSE);
    }
  } else if (::GetKeyState(VK_CONTROL) < 0) {
    // Control toggles the entry and moves the anchor to it, again only inside the current group.
    if (group == m_currentGroup) {
      m_anchor = at;
      entry->SetSelected(!entry->IsSelected());
      Invalidate(FALSE);
    }
  } else if (entry->IsSelected()) {
    // The press may start a drag of the whole selection.
    m_justSelected = FALSE;
    // The single select is left to OnLButtonUp, and OnMouseMove cancels it if a drag starts first.
    m_deferredSelect = TRUE;
  } else {
    // m_justSelected stops the release of this same click from opening the rename box.
    m_justSelected = TRUE;
    SelectOnly(group, entry);
  }
}

// Finishes the click begun in OnLButtonDown. A deferred select narrows the selection to the
// released entry. A release on the label part (bit 2 of where) of an entry that was selected
// before the press starts renaming.
void CGroupListCtrl::OnLButtonUp(UINT, CPoint point) {
  m_pressed = FALSE;
  UINT where = 0;
  CTouchTreeItem* row = HitTest(point, &where);
  if (!row || row->IsParentItem()) return;
  auto* entry = static_cast<CGroupSubItem*>(row);
  // The release may land on another entry than the press did; that entry then becomes the only
  // selection.
  if (m_deferredSelect) {
    DeselectAll();
    entry->SetSelected(TRUE);
    m_justSelected = FALSE;
    m_deferredSelect = FALSE;
    Invalidate(FALSE);
  }
  if (LabelEditable() && (where & 2) && entry->IsSelected() && !m_justSelected) EditLabel(entry);
}

void CGroupListCtrl::OnRButtonDown(UINT, CPoint point) {
  CTouchTreeItem* row = HitTest(point, nullptr);
  if (!row) return;
  // A right press on an unselected entry selects it alone first, while a press on a selected entry
  // keeps a multiple selection for the menu.
  if (!row->IsParentItem() && !row->IsSelected()) {
    auto* entry = static_cast<CGroupSubItem*>(row);
    SelectOnly(static_cast<CGroupItem*>(entry->GetParentItem()), entry);
  }
  // Hosts take wParam for the list object itself.
  ::PostMessageW(::GetParent(m_hWnd), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(this),
                 MAKELPARAM(point.x, point.y));
}

void CGroupListCtrl::OnMouseMove(UINT, CPoint point) {
  // Only a press that started in this control, and has not yet turned into a drag, counts;
  // read-only lists never drag.
  if (!m_pressed || IsReadOnly()) return;
  if (std::abs(point.x - m_pressPoint.x) > lumetra::kDragThreshold ||
      std::abs(point.y - m_pressPoint.y) > lumetra::kDragThreshold) {
    // The press became a drag: no click is left to finish on the release.
    m_pressed = FALSE;
    m_deferredSelect = FALSE;
    BeginDrag();
  }
}

// Arrow, page, Home and End keys move a single selection over the displayed rows, skipping group
// rows; other keys go to default handling.
void CGroupListCtrl::OnKeyDown(UINT ch, UINT, UINT) {
  const int rows = static_cast<int>(m_display.size());
  const int page = std::max(GetRowsPerPage(), 1);
  // Where the selection is: the anchor's entry, else the first selected one.
  int at = -1;
  // The first selected entry row in display order, used when the anchor names no displayed row.
  for (int k = 0; k < rows && at < 0; ++k)
    if (!m_display[k]->IsParentItem() && m_display[k]->IsSelected()) at = k;
  // The anchor wins over the first selected row when it names a displayed entry of the current
  // group.
  if (m_currentGroup && m_anchor >= 0) {
    for (int k = 0; k < rows; ++k)
      if (!m_display[k]->IsParentItem() &&
          static_cast<CChildTreeItem*>(m_display[k])->GetParentItem() == m_currentGroup &&
          m_currentGroup->PositionOf(m_display[k]) == m_anchor)
        at = k;
  }
  // step is the direction in which to look for an entry row when target lands on a group row.
  int target = -1, step = 1;
  switch (ch) {
    case VK_UP: target = at < 0 ? 0 : at - 1, step = -1; break;
    case VK_DOWN: target = at < 0 ? 0 : at + 1; break;
    case VK_PRIOR: target = at < 0 ? 0 : at - page, step = -1; break;
    case VK_NEXT: target = at < 0 ? 0 : at + page; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = rows - 1, step = -1; break;
    default:
      Default();
      return;
  }
  // Clamping keeps target a valid row index; an empty list gives 0 here, and the search below then
  // finds nothing and returns.
  target = std::clamp(target, 0, std::max(rows - 1, 0));
  // The nearest entry in the direction of the move, else back the other way.
  int found = -1;
  // For example, Down from row 3 onto group row 4 picks row 5 if it is an entry. If no entry
  // follows, the second loop walks back to the nearest entry before row 4.
  for (int k = target; k >= 0 && k < rows && found < 0; k += step)
    if (!m_display[k]->IsParentItem()) found = k;
  for (int k = target; k >= 0 && k < rows && found < 0; k -= step)
    if (!m_display[k]->IsParentItem()) found = k;
  if (found < 0) return;
  auto* entry = static_cast<CGroupSubItem*>(m_display[found]);
  SelectOnly(static_cast<CGroupItem*>(entry->GetParentItem()), entry);
  // Scrolls just enough to show the new row: a row above the top becomes the top row, and a row
  // below the page becomes the last visible row. For example, page 10, top 0 and found 12 scroll
  // to 3.
  if (found < m_topRow) ScrollTo(found);
  if (found >= m_topRow + page) ScrollTo(found - page + 1);
}

void CGroupListCtrl::OnKeyUp(UINT ch, UINT, UINT) {
  // Releasing Shift drops the anchor, so the next shift press starts its range from the clicked
  // entry.
  if (ch == VK_SHIFT) m_anchor = -1;
  Default();
}

// ---- Painting -------------------------------------------------------------------------------

void CGroupListCtrl::OnPaint() {
  // Paints straight onto the screen DC, background first and then each displayed row. The group
  // and entry rows record the rectangle they were drawn in.
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, m_background);
  for (size_t k = 0; k < m_display.size(); ++k)
    m_display[k]->Draw(&dc, RowRect(static_cast<int>(k)), m_itemColour, m_thirdColour);
}

// ---- Renaming in place ----------------------------------------------------------------------

int CGroupListCtrl::EditLabel(CTouchTreeItem* item) {
  // Refuses when a rename is already open, when the list has no window yet, or when there is no
  // item. Returns 1 only when the name was changed.
  if (!item || !GetSafeHwnd() || m_edit.GetSafeHwnd()) return 0;
  const CRect label = item->GetLabelRect();
  const CRect box(label.left, label.top, label.left + lumetra::kLabelEditWidth, label.bottom);
  // The box is kLabelEditWidth wide from the label's left edge, whatever the label's width.
  if (!m_edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, box, this, lumetra::kLabelEditId))
    return 0;
  m_edit.SetFont(PlendarGetFont(lumetra::kFontGroupEntry));
  m_edit.LimitText(lumetra::kLabelEditMaxChars);
  m_edit.SetWindowText(item->GetName());
  m_edit.SetSel(0, -1);
  m_edit.SetFocus();

  // Kept as a handle so that the loop can test whether the window still exists after the list may
  // have been destroyed.
  const HWND edit = m_edit.m_hWnd;
  enum class End { Running, Keep, Cancel } end = End::Running;
  MSG click{};
  bool clickPending = false;
  // Ends with WM_QUIT (posted again for the outer loop) and when the box is
  // gone, the list with it.
  vlx::ui::RunNestedLoop(
      "CGroupListCtrl::EditLabel", [&] { return end != End::Running || !::IsWindow(edit); },
      [&](MSG& msg) {
        // The filter returns true for messages it consumes and false to let them through to normal
        // dispatch. Return and Escape end the edit, and Escape leaves the name unchanged.
        switch (msg.message) {
          case WM_KEYDOWN:
            if (msg.wParam == VK_RETURN) end = End::Keep;
            else if (msg.wParam == VK_ESCAPE) end = End::Cancel;
            else return false;
            return true;
          case WM_LBUTTONDOWN:
          case WM_NCLBUTTONDOWN:
            // A left press in the box's client area moves the caret as usual. Any other left
            // press, including one on the box's non-client area, ends the edit.
            if (msg.hwnd == edit && msg.message == WM_LBUTTONDOWN) return false;
            // Ends the edit; the click is processed after it.
            click = msg;
            clickPending = true;
            end = End::Keep;
            return true;
          case WM_LBUTTONUP:
            // Button-up messages are passed only to the box, matching the presses that were let
            // through.
            return msg.hwnd != edit;
          case WM_LBUTTONDBLCLK:
            // A double click in the box selects all of its text.
            if (msg.hwnd == edit) ::SendMessageW(edit, EM_SETSEL, 0, -1);
            return true;
          case WM_NCLBUTTONDBLCLK:
          // Right-button messages and non-client double clicks are swallowed while editing.
          case WM_RBUTTONDOWN:
          case WM_RBUTTONUP:
          case WM_RBUTTONDBLCLK:
            return true;
          default:
            return false;
        }
      });
  // The list went with its box: nothing of it is left to touch.
  if (!::IsWindow(edit)) return 0;

  int changed = 0;
  // Only Keep with text that differs from the current name renames the item. Escape or unchanged
  // text leaves the item untouched, and the call returns 0.
  if (end == End::Keep) {
    CString text;
    m_edit.GetWindowText(text);
    if (text != item->GetName()) {
      item->Rename(text);
      changed = 1;
    }
  }
  // The box is destroyed before the saved click is replayed, so the click reaches its window with
  // no edit open.
  m_edit.DestroyWindow();
  Invalidate(FALSE);
  // The captured press is dispatched to its window as if it had just arrived.
  if (clickPending) {
    ::TranslateMessage(&click);
    ::DispatchMessageW(&click);
  }
  return changed;
}
