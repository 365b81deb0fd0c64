// The touch tree: parent rows that expand to child rows, kept sorted by name,
// scrolled by whole rows (a system scroll bar in the workstation look, the
// library's scroll buttons in the touch look). The item classes are also the
// bases of the grouped list's rows.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "lumetra/Lumetra.h"
#include "lumetra/TouchScrollBtn.h"

// Posted to the parent (wParam 0, lParam 0) after every change of selection.
constexpr UINT WM_TOUCHTREE_SELCHANGED = WM_USER + 29;

namespace lumetra {

constexpr const wchar_t* kTreeCtrlTitle = L"CTouchTreeCtrl";
constexpr const wchar_t* kTreeScrollTitle = L"TouchScroll";
constexpr BitmapId kTreeCollapsedGlyph{22021, 16, 16, 1};
constexpr BitmapId kTreeExpandedGlyph{22022, 16, 16, 1};
// Theme indices of the tree.
constexpr int kColourTreeRow = 200, kColourTreeGlyph = 300, kColourTreeScroll = 303, kColourTreeText = 104,
              kColourTreeSelectedText = 105, kFontTreeRow = 111, kMetricTreeRowHeight = 652;
// HitTest's where: the circle at the row's left, the item's label.
constexpr UINT kTreeHitCircle = 0x1, kTreeHitLabel = 0x2;

}  // namespace lumetra

class CChildTreeItem;

class LUMETRA_API CTouchTreeItem {
 public:
  CTouchTreeItem(const CString& name, void* data);
  CTouchTreeItem(const CTouchTreeItem&) = delete;
  CTouchTreeItem& operator=(const CTouchTreeItem&) = delete;

  virtual ~CTouchTreeItem();
  virtual void Draw(CDC* dc, const CRect& rect, DWORD colour, DWORD second);
  virtual void Draw(CDC* dc, const CRect& rect, DWORD colour);
  // When the indicator is set: the rectangle's bottom 2 pixels in the
  // checkerboard, set bits white and clear bits black.
  virtual void DrawInsertIndicator(CDC* dc, const CRect& rect);
  virtual void FillContextMenu(CMenu* menu);
  virtual BOOL IsParentItem() = 0;
  virtual void Rename(const CString& name);
  virtual void SetIndex(UINT index);

  const CString& GetName() const { return m_name; }
  void* GetData() const { return m_data; }
  void SetData(void* data) { m_data = data; }
  UINT GetIndex() const { return m_index; }
  const CRect& GetRect() const { return m_rect; }
  const CRect& GetLabelRect() const { return m_labelRect; }
  int IsSelected() const { return m_selected; }
  void SetSelected(int selected) { m_selected = selected; }
  // 1 when the indicator changed, else 0.
  int SetInsertIndicator(int on);
  int GetInsertIndicator() const { return m_insertIndicator; }
  // Off screen: no row rectangle.
  void Detach() { m_rect.SetRectEmpty(); }
  void SetRect(const CRect& rect) { m_rect = rect; }

 protected:
  // The rounded bar of a selected row, or the circle of an unselected one,
  // in the item colour; r is the row less its margins.
  void DrawMarker(CDC* dc, const CRect& r, DWORD colour) const;
  // The name on one line, vertically centred, in the row text colour.
  void DrawLabel(CDC* dc, const CString& text, const CRect& r);

 public:
  CString m_name;
  void* m_data = nullptr;
  CRect m_rect;
  CRect m_labelRect;
  int m_selected = 0;
  int m_insertIndicator = 0;
  UINT m_index = 0;
  CBrush m_insertBrush;
};

class LUMETRA_API CParentTreeItem : public CTouchTreeItem {
 public:
  CParentTreeItem(const CString& name, void* data);
  ~CParentTreeItem() override;

  using CTouchTreeItem::Draw;
  void Draw(CDC* dc, const CRect& rect, DWORD colour) override;
  BOOL IsParentItem() override { return TRUE; }

  CChildTreeItem* AddChild(const CString& name, void* data, CImageList* images, int image);
  // Removes and deletes the child; FALSE when it is not one of this parent's.
  BOOL RemoveChild(CChildTreeItem* child);
  // Returns the previous value.
  BOOL SetExpand(BOOL expand);
  BOOL IsExpanded() const { return m_expanded; }
  int GetChildItemCount() const { return static_cast<int>(m_children.size()); }
  std::list<std::unique_ptr<CChildTreeItem>>& GetChildItemList() { return m_children; }
  void SetAllowSort(BOOL allow) { m_allowSort = allow; }

 public:
  int m_expanded = 1;
  std::list<std::unique_ptr<CChildTreeItem>> m_children;
  int m_allowSort = 1;
};

class LUMETRA_API CChildTreeItem : public CTouchTreeItem {
 public:
  CChildTreeItem(const CString& name, void* data, CParentTreeItem* parent, CImageList* images, int image);

  using CTouchTreeItem::Draw;
  void Draw(CDC* dc, const CRect& rect, DWORD colour) override;
  BOOL IsParentItem() override { return FALSE; }

  CParentTreeItem* GetParentItem() const { return m_parent; }
  BOOL IsCurrent() const { return m_current; }
  void SetCurrent(BOOL current) { m_current = current ? 1 : 0; }

 public:
  CParentTreeItem* m_parent;
  CImageList* m_pImages;
  int m_image;
  int m_current = 0;
};

class LUMETRA_API CTouchTreeCtrl : public CWnd {
 public:
  CTouchTreeCtrl();
  ~CTouchTreeCtrl() override;

  using CWnd::Create;
  BOOL Create(const CRect& rect, CWnd* parent);
  CParentTreeItem* InsertParentItem(const CString& name, void* data);
  // None for a null parent.
  CChildTreeItem* InsertChildItem(const CString& name, void* data, int image, CParentTreeItem* parent);
  CChildTreeItem* FindChildItemByName(CParentTreeItem* parent, const CString& name) const;
  BOOL RemoveChildItem(CChildTreeItem* child);
  BOOL RemoveParentItem(CParentTreeItem* parent);
  void SetCurrentItem(CChildTreeItem* item);
  CChildTreeItem* GetCurrentItem() const { return m_current; }
  void SetSelection(CTouchTreeItem* item);
  void OnSelectionChange(CTouchTreeItem* item);
  CTouchTreeItem* GetCurSelection() const { return m_selection; }
  CString GetCurSelName() const;
  std::list<std::unique_ptr<CParentTreeItem>>& GetParentItemList() { return m_parents; }
  void SetColor(COLORREF background, COLORREF item);
  void SetColor(COLORREF background, COLORREF item, COLORREF third);
  void SetImageList(CImageList* images) { m_pImages = images; }
  // At least one pixel.
  void SetItemHeight(int height);
  int GetItemHeight() const { return m_rowHeight; }
  int GetSize() const;
  CTouchTreeItem* HitTest(CPoint point, UINT* where = nullptr) const;
  void UpdateScrollBar(BOOL redraw);
  int GetTopRow() const { return m_topRow; }
  int GetRowsPerPage() const;
  const std::vector<CTouchTreeItem*>& GetDisplayList() const { return m_display; }
  CTouchScrollBtn& GetScrollButtons() { return m_scroll; }

  virtual void ArrangeDisplayItems();

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg UINT OnGetDlgCode();
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  DECLARE_MESSAGE_MAP()

  // The row's rectangle for display row k.
  CRect RowRect(int k) const;
  // Moves the top row within 0 .. max(rows - rows per page, 0); arranges when
  // it changed.
  void ScrollTo(int top);
  void Toggle(CParentTreeItem* parent);
  // Every row in order: each parent, then its children when expanded.
  template <class F>
  void ForEachRow(F f) const;

 public:
  COLORREF m_background;
  COLORREF m_itemColour;
  COLORREF m_thirdColour = RGB(192, 192, 192);
  int m_scrollWidth = 0;
  int m_topRow = 0;
  CChildTreeItem* m_current = nullptr;
  int m_rowHeight;
  CRect m_displayRect;
  CTouchScrollBtn m_scroll;
  std::list<std::unique_ptr<CParentTreeItem>> m_parents;
  std::vector<CTouchTreeItem*> m_display;
  CTouchTreeItem* m_selection = nullptr;
  CImageList* m_pImages = nullptr;
  CBrush m_backBrush;
};
