// CMsgListBox, the multi-line message list: item heights follow their
// text, navigation keys go to the parent (WM_MSGLIST_NAVKEY), Ctrl+A selects
// every item and Ctrl+C copies the selected ones.
#include <algorithm>
#include <string>
#include <vector>

#include "lumetra/TouchList.h"
#include "sorvaine/Sorvaine.h"
#include "win/memory.h"
#include "win/text.h"

// Only WM_KEYDOWN is mapped here. MeasureItem and DrawItem are virtual overrides reached through
// the owner-draw messages.
BEGIN_MESSAGE_MAP(CMsgListBox, CListBox)
  ON_WM_KEYDOWN()
END_MESSAGE_MAP()

int CMsgListBox::InsertString(int index, const wchar_t* text, int image) {
  // The parent is invalidated when the first item arrives into an empty list.
  if (GetCount() == 0 && GetParent()) GetParent()->Invalidate();
  const int at = CListBox::InsertString(index, text);
  // The item data holds the image index, which DrawItem reads back and skips when it is -1. A
  // failed insert returns a negative index and stores nothing.
  if (at >= 0) SetItemData(at, static_cast<DWORD_PTR>(image));
  return at;
}

int CMsgListBox::GetVisibleItemCount() const {
  CRect client;
  GetClientRect(&client);
  int count = 0, y = 0;
  // Sums item heights from the top index until the client height is filled, so a partly visible
  // last item still counts. For example, a 50-pixel client with 20-pixel items gives 20, 40, 60,
  // which is 3 items.
  for (int i = GetTopIndex(); i >= 0 && i < GetCount() && y < client.Height(); ++i, ++count)
    y += GetItemHeight(i);
  return count;
}

UINT CMsgListBox::CountLines(const wchar_t* text) const {
  // One more line than the number of newline characters. A null or empty text counts as one line,
  // and "a\nb" counts as two.
  UINT lines = 1;
  for (const wchar_t* p = text; p && *p; ++p)
    if (*p == L'\n') ++lines;
  return lines;
}

BOOL CMsgListBox::CopyMessages() {
  std::vector<int> chosen;
  // A single-selection list makes GetSelCount return a negative value, which is why the branch
  // below falls back to GetCurSel. The second resize trims the vector to the count GetSelItems
  // actually filled.
  const int selected = GetSelCount();
  if (selected > 0) {
    chosen.resize(static_cast<size_t>(selected));
    chosen.resize(static_cast<size_t>(std::max(0, GetSelItems(selected, chosen.data()))));
  } else if (selected < 0 && GetCurSel() >= 0) {
    chosen.push_back(GetCurSel());  // a single-selection list
  }
  std::wstring joined;
  // The item texts are joined with no separator between them.
  for (int i : chosen) joined += GetTextString(i);
  const std::u16string text = vlx::text::ToUtf16(joined);

  // The size includes room for the terminating zero written below.
  const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) return FALSE;
  auto* out = static_cast<char16_t*>(GlobalLock(block));
  if (!out) {
    GlobalFree(block);
    return FALSE;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  GlobalUnlock(block);
  // Until SetClipboardData succeeds, this code owns the block and frees it on every failure path.
  // After success the clipboard owns it. The function returns TRUE whenever the clipboard could be
  // opened.
  if (!OpenClipboard(m_hWnd)) {
    GlobalFree(block);
    return FALSE;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
  return TRUE;
}

void CMsgListBox::MeasureItem(LPMEASUREITEMSTRUCT mis) {
  // The whole text, however long.
  const std::wstring text = GetTextString(static_cast<int>(mis->itemID));
  CClientDC dc(this);
  CFont* font = GetFont();
  // The list's font is selected only for the measurement and is put back before the client DC is
  // released.
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  TEXTMETRICW tm{};
  dc.GetTextMetrics(&tm);
  if (old) dc.SelectObject(old);
  // Height is the line count times the font's line height, with at least 1 pixel per line. For
  // example, three lines at a 16-pixel font give 48.
  mis->itemHeight = CountLines(text.c_str()) * static_cast<UINT>(std::max<LONG>(tm.tmHeight, 1));
}

void CMsgListBox::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  const CRect item(dis->rcItem);
  // The focus rectangle is drawn when focus itself toggles, or on a full redraw of the focused
  // item. DrawFocusRect inverts pixels, so drawing it twice removes it.
  const bool focus = (dis->itemAction & ODA_FOCUS) || ((dis->itemAction & ODA_DRAWENTIRE) && (dis->itemState & ODS_FOCUS));
  // An empty list or an item id of -1 still shows the focus rectangle, but no text.
  if (GetCount() == 0 || static_cast<int>(dis->itemID) < 0) {
    if (focus) dc->DrawFocusRect(&item);
    return;
  }
  CRect textRect = item;
  if (m_pImageList) textRect.left += lumetra::kMsgListIconIndent;
  textRect.top += lumetra::kMsgListTextDrop;
  const bool selected = dis->itemState & ODS_SELECTED;
  // The highlight fill is painted for selected items on a full redraw or a selection change.
  // Deselected items get the list colour only on a selection change.
  if (selected && (dis->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
    dc->FillSolidRect(&item, GetSysColor(COLOR_HIGHLIGHT));
  else if (!selected && (dis->itemAction & ODA_SELECT))
    dc->FillSolidRect(&item, PlendarGetColor(lumetra::kColourList));
  if (focus) dc->DrawFocusRect(&item);
  dc->SetTextColor(selected                            ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                   : (dis->itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT)
                                                       : GetSysColor(COLOR_WINDOWTEXT));
  dc->SetBkMode(TRANSPARENT);
  const int image = static_cast<int>(dis->itemData);
  // The image is drawn at the item's top-left corner. When an image list exists, the text
  // rectangle was moved right above to make room for it.
  if (m_pImageList && image != -1) m_pImageList->Draw(dc, image, item.TopLeft(), ILD_TRANSPARENT);
  const std::wstring text = GetTextString(static_cast<int>(dis->itemID));
  dc->DrawText(text.c_str(), -1, &textRect, DT_WORDBREAK | DT_NOPREFIX);
}

void CMsgListBox::OnKeyDown(UINT ch, UINT, UINT) {
  // The parent is only notified, by a posted message. Default below still runs, so the list moves
  // its selection as usual.
  if (ch == VK_END || ch == VK_HOME || ch == VK_UP || ch == VK_DOWN)
    ::PostMessageW(::GetParent(m_hWnd), WM_MSGLIST_NAVKEY, 0, 0);
  // The high bit of GetKeyState is set while Ctrl is held down.
  if (GetKeyState(VK_CONTROL) & 0x8000) {
    if (ch == 'A' && GetCount() > 0) SelItemRange(TRUE, 0, GetCount() - 1);
    if (ch == 'C') CopyMessages();
  }
  Default();
}
