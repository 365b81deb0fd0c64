// The grouped list: the tree control turned into groups of entries that the
// user selects several at a time, reorders by dragging (the selected entries'
// UUIDs travel as Unicode text through drag and drop), ticks and renames in
// place.
#pragma once

#include <list>
#include <memory>

#include "afx/afxcoll.h"
#include "afx/afxole.h"
#include "lumetra/Lumetra.h"
#include "lumetra/TouchTree.h"

namespace lumetra {

// Arrow images of a group row: collapsed, expanded.
constexpr BitmapId kGroupArrows{22082, 32, 16, 4};
constexpr int kGroupArrowSize = 16;
constexpr UINT kLabelEditId = 22083;
constexpr const wchar_t* kGroupListTitle = L"CGroupListCtrl";
constexpr int kGroupListRowHeight = 22;
constexpr int kLabelEditWidth = 100, kLabelEditMaxChars = 16;
constexpr int kGroupCheckBoxSize = 14;
// A press becomes a drag past this many pixels in x or y.
constexpr int kDragThreshold = 10;
// Automatic scrolling while dragging: the edge band and the least interval.
constexpr int kDragScrollBand = 28;
constexpr UINT kDragScrollMs = 333;

// Style bits.
constexpr DWORD kGroupCheckBoxes = 0x1, kGroupReadOnly = 0x2, kGroupEditLabels = 0x4;

// Theme indices.
constexpr int kMetricGroupSpacing = 114, kFontGroupEntry = 100, kFontGroupName = 111;
constexpr int kColourGroupText = 104, kColourGroupSelectedText = 105;

// Positions of entries as the framework's walks hand them out: the 0-based
// index + 1, so that null ends a walk.
inline POSITION ToPosition(int index) { return reinterpret_cast<POSITION>(static_cast<uintptr_t>(index) + 1); }
inline int FromPosition(POSITION pos) { return static_cast<int>(reinterpret_cast<uintptr_t>(pos)) - 1; }

}  // namespace lumetra

class CGroupListCtrl;

// One entry: a UUID, optionally a system check box.
class LUMETRA_API CGroupSubItem : public CChildTreeItem {
 public:
  CGroupSubItem(CParentTreeItem* parent, const CString& name, const CString& uuid, UINT number, void* data,
                CImageList* images, int image, CWnd* checkBoxParent);
  ~CGroupSubItem() override;

  void Draw(CDC* dc, const CRect& rect, DWORD itemColour, DWORD thirdColour) override;
  void FillContextMenu(CMenu* menu) override;

  const CString& GetUuid() const { return m_uuid; }
  // 0 without a check box.
  int IsChecked();
  // Ignored without a check box.
  void SetChecked(int checked);
  void HideCheckbox();

  CString m_uuid;
  CButton m_checkBox;
  BOOL m_hasCheckBox = FALSE;
};

// A group: a parent row with an arrow and the number of its entries. Entries
// stay in insertion order.
class LUMETRA_API CGroupItem : public CParentTreeItem {
 public:
  CGroupItem(const CString& name, void* data);
  ~CGroupItem() override;

  void Draw(CDC* dc, const CRect& rect, DWORD itemColour, DWORD thirdColour) override;
  // Numbers the entries from 1 in their order.
  virtual void ReorderItems();
  virtual void UnselectAll();

  // checkBoxParent: the window of the entry's check box, none for no box.
  CGroupSubItem* InsertSubItem(const CString& name, const CString& uuid, UINT number, CImageList* images, int image,
                               void* data, CWnd* checkBoxParent);
  // The position and entry of the first entry whose UUID equals uuid,
  // ignoring case; null when there is none.
  POSITION FindSubItem(const CString& uuid, CGroupSubItem*& out);
  // Moves the entry right after afterUuid's entry, or to the front when
  // afterUuid is empty; nothing when either is missing or they are the same.
  void MoveItem(const CString& uuid, const CString& afterUuid);
  void CheckAll();
  void UncheckAll();

  // The 0-based position of the entry in the group, -1 when it is not one of its entries.
  int PositionOf(const CTouchTreeItem* entry) const;

  CImageList m_arrows;

 private:
  std::list<std::unique_ptr<CChildTreeItem>>::iterator Find(const CString& uuid);
};

// The drop side of the list: the insert indicator under the pointer and
// automatic scrolling near the edges.
class LUMETRA_API CGroupDropTarget : public COleDropTarget {
 public:
  explicit CGroupDropTarget(CGroupListCtrl* list) : m_list(list) {}

  DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point) override;
  DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point) override;
  void OnDragLeave(CWnd* wnd) override;
  BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT dropEffect, CPoint point) override;

  CGroupListCtrl* m_list;
  CTouchTreeItem* m_indicatorRow = nullptr;
  DWORD m_lastScroll = 0;

 private:
  void ShowIndicator(CTouchTreeItem* row);
};

class LUMETRA_API CGroupListCtrl : public CTouchTreeCtrl {
 public:
  CGroupListCtrl();
  ~CGroupListCtrl() override;

  // Hides the check boxes of the rows on screen first; painting shows the
  // ones still on screen again.
  void ArrangeDisplayItems() override;
  // Renames the entry in an edit box over its label; 1 when the name changed.
  virtual int EditLabel(CTouchTreeItem* item);
  // Moves the entries with these UUIDs right after the entry under point (to
  // the front over a group row), renumbering the group.
  virtual void HandleDrop(CPoint point, const CStringList& uuids);
  // Selected entries of the current group.
  virtual int GetSelectedCount();
  virtual void OnLButtonDown(UINT flags, CPoint point);
  // Drags the current group's selected entries (move only).
  virtual void BeginDrag();

  BOOL Create(DWORD style, const CRect& rect, CWnd* parent);
  void SetStyle(DWORD style) { m_style = style; }
  BOOL IsReadOnly() const { return (m_style & lumetra::kGroupReadOnly) != 0; }
  BOOL LabelEditable() const { return (m_style & lumetra::kGroupEditLabels) != 0; }

  CGroupItem* InsertGroup(const CString& name, void* data);
  // None without a group.
  CGroupSubItem* InsertSubItem(const CString& name, const CString& uuid, UINT number, int image, CGroupItem* group,
                               void* data);
  POSITION GetFirstSelectedItemPosition();
  CGroupSubItem* GetNextSelectedItem(POSITION& pos);
  void CheckSelection(int checked);
  // Every entry of every expanded group.
  void CheckAll();
  void UncheckAll();
  CGroupItem* GetCurrentGroup() const { return m_currentGroup; }

  // The drag data: the current group's selected UUIDs as UTF-16 text, each
  // followed by "\r\n", trailing white space removed; null without any.
  HGLOBAL MakeDragData();

 protected:
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnKeyUp(UINT ch, UINT repeat, UINT flags);
  // Up, Down, Home, End, Page Up and Page Down move the one selection from
  // entry to entry (group rows are passed over).
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 public:
  CEdit m_edit;
  CGroupItem* m_currentGroup = nullptr;
  int m_anchor = -1;
  CPoint m_pressPoint{0, 0};
  BOOL m_pressed = FALSE, m_justSelected = FALSE, m_deferredSelect = FALSE;
  DWORD m_style = 0;
  CGroupDropTarget m_dropTarget{this};

 private:
  void SelectOnly(CGroupItem* group, CGroupSubItem* entry);
  // The first selected entry of the current group at or after index.
  POSITION SelectedFrom(int index);
  void DeselectAll();
};
