// CTouchMenu and its rows. The touch look opens a window of large rows with
// a modal loop of its own that answers Escape, Up, Down and Enter; a press on
// the control that opened it only closes it. Rows are at least a pixel high.
#include "lumetra/TouchMenu.h"

#include <algorithm>

#include "Draw.h"
#include "sorvaine/Sorvaine.h"
#include "vlx/ui.h"
#include "win/dialog.h"
#include "win/text.h"

namespace {

const wchar_t* MenuClass() {
  static const wchar_t* name = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = AfxWndProc;
    wc.hInstance = vlx::gdi::ModuleOf(reinterpret_cast<const void*>(&MenuClass));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"LumetraTouchMenu";
    RegisterClassW(&wc);
    return L"LumetraTouchMenu";
  }();
  return name;
}

}  // namespace

// --------------------------------------------------------------- CSeparator

BEGIN_MESSAGE_MAP(CSeparator, CStatic)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CSeparator::CSeparator() : m_dark(GetSysColor(COLOR_BTNSHADOW)), m_light(GetSysColor(COLOR_BTNHIGHLIGHT)) {}

void CSeparator::OnPaint() {
  CPaintDC dc(this);
  CRect r;
  GetClientRect(&r);
  if (r.IsRectEmpty()) return;
  // All of its area, not the two lines alone: whatever was under it before
  // it showed (another page's controls) must not show through.
  const HBRUSH back = lumetra::ParentStaticBrush(*this, dc);
  ::FillRect(dc.m_hDC, &r, back ? back : ::GetSysColorBrush(COLOR_BTNFACE));
  if (r.Height() > r.Width()) {
    int x = r.Width() / 2 - 1;
    dc.FillSolidRect(x, 0, 1, r.Height(), m_dark);
    dc.FillSolidRect(x + 1, 0, 1, r.Height(), m_light);
  } else {
    int y = r.Height() / 2 - 1;
    dc.FillSolidRect(0, y, r.Width(), 1, m_dark);
    dc.FillSolidRect(0, y + 1, r.Width(), 1, m_light);
  }
}

// --------------------------------------------------------------- CTouchMenu

BEGIN_MESSAGE_MAP(CTouchMenu, CWnd)
  ON_COMMAND_RANGE(lumetra::kMenuRowFirstId, lumetra::kMenuRowFirstId + 256, &CTouchMenu::OnMenuBtn)
  ON_WM_VSCROLL()
  ON_WM_ERASEBKGND()
  ON_WM_NCPAINT()
  ON_WM_CTLCOLOR()
  ON_WM_WINDOWPOSCHANGING()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CTouchMenu::CTouchMenu()
    : m_dark(GetSysColor(COLOR_BTNSHADOW)),
      m_light(0xFFFFFF),
      m_back(GetSysColor(COLOR_BTNFACE)),
      m_text(GetSysColor(COLOR_BTNTEXT)) {
  m_backBrush.CreateSolidBrush(m_back);
}

CTouchMenu::~CTouchMenu() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CTouchMenu::Create(UINT style, int width, int rowHeight, CWnd* owner, UINT unused) {
  return Create(style, width, rowHeight, PlendarGetMetrics(lumetra::kMetricWorkAreaHeight), owner, unused);
}

BOOL CTouchMenu::Create(UINT style, int width, int rowHeight, int maxHeight, CWnd* owner, UINT) {
  m_owner = owner;
  if (IsWorkstationMode()) return m_menu.CreatePopupMenu();
  m_style = style;
  m_width = width;
  // A row is at least a pixel high and a menu holds at least one row.
  m_rowHeight = std::max(rowHeight, 1);
  m_visibleRows = std::max((maxHeight - 10) / m_rowHeight, 1);
  m_windowHeight = m_rowHeight * m_visibleRows + 10;
  if (!CreateEx(WS_EX_DLGMODALFRAME, MenuClass(), lumetra::kTouchMenuTitle, WS_POPUP, 0, 0, width, m_windowHeight,
                owner ? owner->m_hWnd : nullptr, nullptr))
    return FALSE;
  m_scrollWidth = std::max(m_rowHeight - 4, 1);
  const int scrollHeight = static_cast<int>(m_scrollWidth * 2.25);
  m_scroll.Create(lumetra::kScrollButtonTitle, WS_CHILD | BS_OWNERDRAW, CRect(0, 0, m_scrollWidth, scrollHeight),
                  this, 0);
  m_scroll.SetColor(m_face, m_face);
  return TRUE;
}

void CTouchMenu::SetMenuSize(int width, int rowHeight, int maxHeight) {
  if (IsWorkstationMode()) return;
  m_width = width;
  m_rowHeight = std::max(rowHeight, 1);
  m_windowHeight = maxHeight;
  m_scrollWidth = std::max(m_rowHeight - 4, 1);
  m_visibleRows = std::max((maxHeight - 10) / m_rowHeight, 1);
}

int CTouchMenu::GetSortedIndex(const wchar_t* text) const {
  const int count = static_cast<int>(m_items.size());
  if (count == 0 || lstrcmpW(m_items[0]->m_text.GetString(), text) > 0) return 0;
  int lo = 0, hi = count - 1, mid = hi;
  while (hi > lo && mid > lo) {
    int c = lstrcmpW(m_items[mid]->m_text.GetString(), text);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid;
    } else {
      break;
    }
    mid = lo + (hi - lo) / 2;
  }
  return mid + 1;
}

int CTouchMenu::WsGetSortedIndex(const wchar_t* text) {
  const int count = GetItemCount();
  for (int i = 0; i < count; ++i) {
    wchar_t buf[512] = {};
    m_menu.GetMenuString(i, buf, 512, MF_BYPOSITION);
    if (lstrcmpiW(buf, text) > 0) return i;
  }
  return count;
}

int CTouchMenu::InsertItem(int index, UINT flags, UINT command, const wchar_t* text, void* data) {
  if (!text) text = L"";
  if (IsWorkstationMode()) {
    int count = GetItemCount();
    int pos = (flags & CMenuItem::kSorted) ? WsGetSortedIndex(text) : index < 0 || index > count ? count : index;
    UINT mf = MF_STRING | MF_BYPOSITION | MF_ENABLED;
    if ((flags & CMenuItem::kCheckable) && (flags & CMenuItem::kChecked)) mf |= MF_CHECKED;
    m_menu.InsertMenu(pos, mf, command, text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    info.dwItemData = reinterpret_cast<ULONG_PTR>(data);
    ::SetMenuItemInfoW(m_menu.m_hMenu, pos, TRUE, &info);
    if (flags & CMenuItem::kSeparator) m_menu.InsertMenu(pos + 1, MF_SEPARATOR | MF_BYPOSITION);
    return pos;
  }
  auto item = std::make_unique<CMenuItem>();
  item->m_flags = flags;
  item->m_command = command;
  item->m_text = text;
  item->m_data = data;
  const int count = static_cast<int>(m_items.size());
  int pos = (flags & CMenuItem::kSorted) ? GetSortedIndex(text) : index < 0 || index > count ? count : index;
  m_items.insert(m_items.begin() + pos, std::move(item));
  return pos;
}

void CTouchMenu::RemoveAll() {
  if (IsWorkstationMode()) {
    for (int i = GetItemCount() - 1; i >= 0; --i) m_menu.DeleteMenu(i, MF_BYPOSITION);
    return;
  }
  for (auto& row : m_rows) row->m_item = nullptr;
  m_items.clear();
}

void* CTouchMenu::RemoveAt(int index) {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  void* data = GetItemData(index);
  if (IsWorkstationMode()) {
    m_menu.DeleteMenu(index, MF_BYPOSITION);
  } else {
    for (auto& row : m_rows)
      if (row->m_item == m_items[index].get()) row->m_item = nullptr;
    m_items.erase(m_items.begin() + index);
  }
  return data;
}

int CTouchMenu::GetCheck(UINT command) {
  if (IsWorkstationMode()) {
    // A command the menu does not hold has no state (all bits set), not a check.
    const UINT state = m_menu.GetMenuState(command, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & MF_CHECKED) ? 1 : 0;
  }
  for (auto& item : m_items)
    if (item->m_command == command) return (item->m_flags & CMenuItem::kChecked) ? 1 : 0;
  return 0;
}

void CTouchMenu::SetCheck(UINT command, BOOL check) {
  if (IsWorkstationMode()) {
    m_menu.CheckMenuItem(command, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED));
    return;
  }
  for (auto& item : m_items)
    if (item->m_command == command) {
      item->m_flags = check ? item->m_flags | CMenuItem::kChecked : item->m_flags & ~CMenuItem::kChecked;
      return;
    }
}

void* CTouchMenu::GetCmdData(UINT command) {
  if (IsWorkstationMode()) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    if (!::GetMenuItemInfoW(m_menu.m_hMenu, command, FALSE, &info)) return nullptr;
    return reinterpret_cast<void*>(info.dwItemData);
  }
  for (auto& item : m_items)
    if (item->m_command == command) return item->m_data;
  return nullptr;
}

CString CTouchMenu::GetCmdString(UINT command) {
  if (IsWorkstationMode()) {
    wchar_t buf[512] = {};
    m_menu.GetMenuString(command, buf, 512, MF_BYCOMMAND);
    return CString(buf);
  }
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
    if ((*it)->m_command == command) return (*it)->m_text;
  return CString();
}

int CTouchMenu::GetIndex(UINT command) {
  if (IsWorkstationMode()) {
    // By the command itself: the empty text of a missing command would
    // match a separator.
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i)
      if (::GetMenuItemID(m_menu.m_hMenu, i) == command) return i;
    return -1;
  }
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i]->m_command == command) return static_cast<int>(i);
  return -1;
}

int CTouchMenu::GetIndex(const CString& text) {
  const int count = GetItemCount();
  for (int i = 0; i < count; ++i)
    if (lstrcmpiW(GetItemString(i).GetString(), text.GetString()) == 0) return i;
  return -1;
}

int CTouchMenu::GetItemCount() {
  if (IsWorkstationMode()) return m_menu.m_hMenu ? ::GetMenuItemCount(m_menu.m_hMenu) : 0;
  return static_cast<int>(m_items.size());
}

void* CTouchMenu::GetItemData(int index) {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  if (IsWorkstationMode()) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    if (!::GetMenuItemInfoW(m_menu.m_hMenu, index, TRUE, &info)) return nullptr;
    return reinterpret_cast<void*>(info.dwItemData);
  }
  return m_items[index]->m_data;
}

CString CTouchMenu::GetItemString(int index) {
  if (index < 0 || index >= GetItemCount()) return CString();
  if (IsWorkstationMode()) {
    wchar_t buf[512] = {};
    m_menu.GetMenuString(index, buf, 512, MF_BYPOSITION);
    return CString(buf);
  }
  return m_items[index]->m_text;
}

void CTouchMenu::SetColor(COLORREF face, COLORREF back, COLORREF text) {
  if (IsWorkstationMode()) return;
  m_face = face;
  m_back = back;
  m_text = text;
  if (m_scroll.GetSafeHwnd()) m_scroll.SetColor(face, face);
  m_backBrush.DeleteObject();
  m_backBrush.CreateSolidBrush(back);
  m_dark = lumetra::Darker(back, 20);
  m_light = lumetra::Lighter(back);
}

void CTouchMenu::SetFont(CFont* font, BOOL redraw) {
  if (IsWorkstationMode()) return;
  m_pFont = font;
  if (GetSafeHwnd()) CWnd::SetFont(font, redraw);
}

void CTouchMenu::CreateMenuButtons() {
  m_rows.clear();
  const int count = static_cast<int>(m_items.size());
  const bool scrolls = count > m_visibleRows;
  const int rowWidth = scrolls ? m_width - m_scrollWidth - 5 : m_width;
  int rows = 0;
  for (int i = 0; i < m_visibleRows && i < count; ++i, ++rows) {
    auto row = std::make_unique<CMenuBtn>();
    row->m_menu = this;
    row->m_rect = CRect(0, 5 + i * m_rowHeight, rowWidth, 5 + (i + 1) * m_rowHeight);
    const UINT id = lumetra::kMenuRowFirstId + i;
    CRect face = row->m_rect;
    face.bottom -= 2;
    row->m_button.Create(L"", WS_CHILD | BS_OWNERDRAW, face, this, id);
    row->m_check.Create(L"", WS_CHILD | BS_OWNERDRAW, face, this, id);
    row->m_button.m_press.focusShowsHover = row->m_check.m_press.focusShowsHover = TRUE;
    row->m_button.SetColor(m_face, m_back, m_text);
    row->m_check.SetColor(m_face, m_back, m_text);
    if (m_pFont) {
      row->m_button.SetFont(m_pFont);
      row->m_check.SetFont(m_pFont);
    }
    CRect line(row->m_rect.left + 2, row->m_rect.bottom - 2, row->m_rect.right - 2, row->m_rect.bottom);
    row->m_separator.Create(L"", WS_CHILD, line, this, lumetra::kSeparatorId);
    m_rows.push_back(std::move(row));
  }
  SetWindowPos(nullptr, 0, 0, m_width + 6, rows * m_rowHeight + 10 + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (scrolls) {
    const int h = static_cast<int>(m_scrollWidth * 2.25);
    m_scroll.SetWindowPos(nullptr, m_width - m_scrollWidth - 5, (rows * m_rowHeight + 10 - h) / 2, m_scrollWidth, h,
                          SWP_NOZORDER | SWP_NOACTIVATE);
  }
  UpdateMenuItems();
}

void CTouchMenu::UpdateMenuItems() {
  const int count = static_cast<int>(m_items.size());
  int i = m_firstVisible;
  for (auto& row : m_rows) {
    if (i >= count) {
      row->m_item = nullptr;
      row->m_itemIndex = -1;
      InvalidateRect(&row->m_rect);
      row->m_button.ShowWindow(SW_HIDE);
      row->m_check.ShowWindow(SW_HIDE);
      row->m_separator.ShowWindow(SW_HIDE);
    } else {
      CMenuItem* item = m_items[i].get();
      row->m_item = item;
      row->m_itemIndex = i;
      row->m_reserved = item->m_reserved;
      row->m_button.SetWindowTextW(item->m_text.GetString());
      row->m_check.SetWindowTextW(item->m_text.GetString());
      row->m_check.SetCheck((item->m_flags & CMenuItem::kChecked) != 0);
      const bool checkable = (item->m_flags & CMenuItem::kCheckable) != 0;
      row->m_check.ShowWindow(checkable ? SW_SHOW : SW_HIDE);
      row->m_button.ShowWindow(checkable ? SW_HIDE : SW_SHOW);
      row->m_separator.ShowWindow((item->m_flags & CMenuItem::kSeparator) ? SW_SHOW : SW_HIDE);
    }
    ++i;
  }
  UpdateScrollUI();
}

void CTouchMenu::UpdateScrollUI() {
  const int count = static_cast<int>(m_items.size());
  const bool up = m_firstVisible > 0;
  const bool down = m_firstVisible + m_visibleRows - 1 < count - 1;
  m_scroll.EnableScrolling(0, up);
  m_scroll.EnableScrolling(1, down);
  if (!up && !down) {
    m_scroll.ShowWindow(SW_HIDE);
    return;
  }
  m_scroll.ShowWindow(SW_SHOW);
  CRect client;
  GetClientRect(&client);
  CRect top(0, 0, client.right, 5), bottom(0, client.bottom - 6, client.right, client.bottom);
  InvalidateRect(&top);
  InvalidateRect(&bottom);
}

void CTouchMenu::ShowMenuWindow(int x, int y) {
  const int screenW = GetSystemMetrics(SM_CXMAXIMIZED), screenH = GetSystemMetrics(SM_CYMAXIMIZED);
  if (screenW - x < m_width) x -= m_width;
  // Never past the screen's left edge.
  x = std::max(x, 0);
  const int h = static_cast<int>(m_rows.size()) * m_rowHeight + 16;
  if (screenH - y < h) y = screenH - h;
  y = std::max(y, 0);
  SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

BOOL CTouchMenu::TrackPopupMenu(UINT flags, int x, int y) {
  if (IsWorkstationMode())
    return ::TrackPopupMenu(m_menu.m_hMenu, flags, x, y, 0, m_owner ? m_owner->m_hWnd : nullptr, nullptr);
  m_firstVisible = 0;
  m_keyRow = -1;
  // The control the menu was opened from: a press on it closes the menu and
  // goes no further, so that it does not open the menu again.
  POINT cursor{};
  ::GetCursorPos(&cursor);
  const HWND opener = ::WindowFromPoint(cursor);
  CreateMenuButtons();
  ShowMenuWindow(x, y);
  SetFocus();
  CRect rect;
  GetWindowRect(&rect);
  m_tracking = TRUE;
  bool pressedOpener = false;
  // The filter takes every message itself: after each one, the menu closes
  // when the focus has left it. The application's end (WM_QUIT) belongs to
  // the outer loop, which gets it again.
  const bool quitting = !vlx::ui::RunNestedLoop(
      "CTouchMenu::TrackPopupMenu", [&] { return pressedOpener || !IsWindowVisible(); },
      [&](MSG& msg) {
        const bool key = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
        if (msg.message == WM_KEYDOWN && OnMenuKey(static_cast<UINT>(msg.wParam))) {
        } else if (key && ::IsDialogMessageW(m_hWnd, &msg)) {
        } else if (msg.message == WM_MOUSEMOVE) {
          if (rect.PtInRect(msg.pt)) ::DispatchMessageW(&msg);
        } else if (msg.message == WM_LBUTTONDOWN) {
          if (!rect.PtInRect(msg.pt)) {
            ShowWindow(SW_HIDE);
            m_tracking = FALSE;
            if (opener && opener != m_hWnd && msg.hwnd == opener) {
              pressedOpener = true;  // goes no further
              return true;
            }
          }
          ::TranslateMessage(&msg);
          ::DispatchMessageW(&msg);
        } else if (msg.message == WM_LBUTTONUP) {
          if (rect.PtInRect(msg.pt)) ::DispatchMessageW(&msg);
        } else {
          ::TranslateMessage(&msg);
          ::DispatchMessageW(&msg);
        }
        if (::GetFocus() != m_hWnd && !::IsChild(m_hWnd, ::GetFocus())) ShowWindow(SW_HIDE);
        return true;
      });
  m_tracking = FALSE;
  // A press on the opener can close the menu before the loop sees it (the
  // press moved the focus): it is dropped here, as in the loop.
  if (opener && opener != m_hWnd && !quitting) {
    MSG press{};
    while (::PeekMessageW(&press, opener, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE) ||
           ::PeekMessageW(&press, opener, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK, PM_REMOVE)) {
    }
  }
  return TRUE;
}

bool CTouchMenu::OnMenuKey(UINT key) {
  const int count = static_cast<int>(m_items.size());
  switch (key) {
    case VK_ESCAPE:
      ShowWindow(SW_HIDE);
      return true;
    case VK_UP:
    case VK_DOWN: {
      if (count == 0) return true;
      if (m_keyRow < 0) {
        m_keyRow = key == VK_DOWN ? 0 : count - 1;
      } else {
        m_keyRow = std::clamp(m_keyRow + (key == VK_DOWN ? 1 : -1), 0, count - 1);
      }
      // Scrolled so that the row shows.
      if (m_keyRow < m_firstVisible) m_firstVisible = m_keyRow;
      if (m_keyRow >= m_firstVisible + m_visibleRows) m_firstVisible = m_keyRow - m_visibleRows + 1;
      UpdateMenuItems();
      const size_t row = static_cast<size_t>(m_keyRow - m_firstVisible);
      if (row < m_rows.size()) {
        CWnd& face = m_rows[row]->m_check.IsWindowVisible() ? static_cast<CWnd&>(m_rows[row]->m_check)
                                                             : static_cast<CWnd&>(m_rows[row]->m_button);
        face.SetFocus();
      }
      return true;
    }
    case VK_RETURN:
      if (m_keyRow >= m_firstVisible && m_keyRow < m_firstVisible + static_cast<int>(m_rows.size()))
        OnMenuBtn(lumetra::kMenuRowFirstId + static_cast<UINT>(m_keyRow - m_firstVisible));
      return true;
    default:
      return false;
  }
}

void CTouchMenu::OnMenuBtn(UINT id) {
  if (IsWorkstationMode() || !IsWindowEnabled()) return;
  CWnd* owner = m_owner ? m_owner : GetParent();
  const size_t row = id - lumetra::kMenuRowFirstId;
  if (row >= m_rows.size() || !m_rows[row]->m_item) return;
  const UINT command = m_rows[row]->m_item->m_command;
  ShowWindow(SW_HIDE);
  if (owner) owner->PostMessage(WM_COMMAND, command & 0xFFFF, 0);
}

void CTouchMenu::OnVScroll(UINT code, UINT, CScrollBar*) {
  if (IsWorkstationMode()) return;
  if (code == SB_LINEUP && m_firstVisible > 0) --m_firstVisible;
  if (code == SB_LINEDOWN && m_firstVisible + m_visibleRows < static_cast<int>(m_items.size())) ++m_firstVisible;
  UpdateMenuItems();
}

BOOL CTouchMenu::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, m_back);
  const int count = static_cast<int>(m_items.size());
  const int cx = client.Width() / 2 - 4;
  // Black marks, unless the back is as dark.
  const COLORREF mark = lumetra::Legible(RGB(0, 0, 0), m_back, m_text);
  if (m_firstVisible > 0)
    for (int row = 0; row < 4; ++row)
      for (int x = cx + 3 - row; x <= cx + 3 + row; ++x) dc->SetPixel(x, 1 + row, mark);
  if (m_firstVisible + m_visibleRows - 1 < count - 1)
    for (int row = 0; row < 4; ++row)
      for (int x = cx + row; x <= cx + 6 - row; ++x) dc->SetPixel(x, client.Height() - 4 + row, mark);
  return TRUE;
}

void CTouchMenu::OnNcPaint() {
  CWindowDC dc(this);
  CRect r;
  GetWindowRect(&r);
  r.OffsetRect(-r.left, -r.top);
  CRect client;
  GetClientRect(&client);
  ClientToScreen(&client);
  CRect win;
  GetWindowRect(&win);
  client.OffsetRect(-win.left, -win.top);
  dc.ExcludeClipRect(&client);
  dc.FillSolidRect(&r, m_back);
  const COLORREF darkShadow = GetSysColor(COLOR_3DDKSHADOW);
  if (m_style & 1) {
    CBrush brush(darkShadow);
    dc.FrameRect(&r, &brush);
    return;
  }
  dc.FillSolidRect(r.left, r.top, r.Width(), 1, m_light);
  dc.FillSolidRect(r.left, r.top, 1, r.Height(), m_light);
  dc.FillSolidRect(r.right - 1, r.top, 1, r.Height(), darkShadow);
  dc.FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, darkShadow);
  dc.FillSolidRect(r.right - 2, r.top + 1, 1, r.Height() - 2, m_dark);
  dc.FillSolidRect(r.left + 1, r.bottom - 2, r.Width() - 2, 1, m_dark);
}

HBRUSH CTouchMenu::OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
  if (IsWorkstationMode() || kind != CTLCOLOR_BTN) return CWnd::OnCtlColor(dc, wnd, kind);
  dc->SetBkColor(m_back);
  return static_cast<HBRUSH>(m_backBrush.m_hObject);
}

void CTouchMenu::OnWindowPosChanging(WINDOWPOS* pos) {
  CWnd::OnWindowPosChanging(pos);
  if (m_tracking && m_hideOnMove && !(pos->flags & SWP_NOMOVE)) {
    m_tracking = FALSE;
    pos->flags &= ~SWP_SHOWWINDOW;
    pos->flags |= SWP_HIDEWINDOW;
  }
}

void CTouchMenu::OnDestroy() { Destroy(); CWnd::OnDestroy(); }

void CTouchMenu::Destroy() {
  if (IsWorkstationMode()) {
    m_menu.DestroyMenu();
    return;
  }
  m_rows.clear();
  m_items.clear();
  if (m_scroll.GetSafeHwnd()) m_scroll.DestroyWindow();
}
