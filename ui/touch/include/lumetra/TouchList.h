// List boxes of the touch library: a message list with icons, several lines
// an item and copying to the clipboard, and an owner-drawn list with round
// selection marks. Each item's data is its icon index (-1: none).
#pragma once

#include "lumetra/Lumetra.h"

namespace lumetra {

// Message list: the text's indent with an image list, its drop from the top.
constexpr int kMsgListIconIndent = 16, kMsgListTextDrop = 2;
// Touch list: the text's indent with an image list, its drop from the top,
// the diameter of the rounded right corners of a selection mark.
constexpr int kTouchListTextIndent = 30, kTouchListTextDrop = 2, kTouchListCornerArc = 14;

}  // namespace lumetra

// A multi-line message list (owner-drawn with variable heights and strings).
// End, Home, Up and Down post WM_MSGLIST_NAVKEY to the parent; Ctrl+A selects
// every item and Ctrl+C copies the selected ones.
class LUMETRA_API CMsgListBox : public CListBox {
 public:
  // The parent is invalidated first when the list was empty.
  int InsertString(int index, const wchar_t* text, int image);
  void SetImageList(CImageList* list) { m_pImageList = list; }
  // Items from the top index that start inside the client area.
  int GetVisibleItemCount() const;
  // Line feeds + 1.
  UINT CountLines(const wchar_t* text) const;
  // The selected texts, in order and joined as they are, as CF_UNICODETEXT.
  BOOL CopyMessages();
  void MeasureItem(LPMEASUREITEMSTRUCT mis) override;
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  DECLARE_MESSAGE_MAP()

 private:
  CImageList* m_pImageList = nullptr;
};

// An owner-drawn list with a round mark on every item that stretches over a
// selected one. Posts WM_TOUCHLIST_TOPCHANGED when a key or a press scrolled it.
class LUMETRA_API CTouchListBox : public CListBox {
 public:
  CTouchListBox();
  int AddString(const wchar_t* text, int image);
  int InsertString(int index, const wchar_t* text, int image);
  void SetColor(COLORREF back, COLORREF mark, COLORREF text, COLORREF selectedText);
  void SetImageList(CImageList* list) { m_pImageList = list; }
  void SetFont(CFont* font);
  // first := the top index, last := the first item from there that does not
  // fit whole (or the count); answers how many fit whole.
  UINT GetVisibleItemsRange(int* first, int* last) const;
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  afx_msg void OnKeyDown(UINT ch, UINT repeat, UINT flags);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void PostIfScrolled(int topBefore);

  CFont* m_pFont = nullptr;
  COLORREF m_back, m_mark, m_text, m_selectedText;
  CImageList* m_pImageList = nullptr;
};
