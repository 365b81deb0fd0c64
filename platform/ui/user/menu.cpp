// Menus: pop-up and bar menus as data, the system menu, and TrackPopupMenu's
// own window and nested loop, drawn in a plain classic look.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "user_internal.h"
#include "vlx/handletable.h"

namespace vlx::user {

namespace {

struct Item {
  UINT type = MFT_STRING;  // MFT_STRING or MFT_SEPARATOR
  UINT state = 0;          // MFS_CHECKED, MFS_GRAYED
  UINT_PTR id = 0;
  std::wstring text;
  ULONG_PTR data = 0;
  HMENU sub = nullptr;
};

struct Menu {
  std::vector<Item> items;
  HWND systemOf = nullptr;
};

// Menu handles are vlx/handletable.h's menu form: odd, never a window's
// value; a destroyed menu's slot is reused only after 256 others.
vlx::handles::Table<std::shared_ptr<Menu>>& Menus() {
  static auto* m = new vlx::handles::Table<std::shared_ptr<Menu>>(vlx::handles::kMenu);
  return *m;
}

uintptr_t ValueOf(HMENU h) { return reinterpret_cast<uintptr_t>(h); }

HMENU NewMenu() {
  const HMENU h = reinterpret_cast<HMENU>(Menus().Insert(std::make_shared<Menu>()));
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

// The table keeps the menu alive until DestroyMenu.
Menu* FindMenu(HMENU h) {
  Menu* m = Menus().Lookup(ValueOf(h)).value_or(nullptr).get();
  if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

// The item named by command (searching sub-menus) or by position.
Item* FindItem(HMENU h, UINT which, UINT flags, Menu** owner = nullptr, size_t* index = nullptr) {
  Menu* m = FindMenu(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (which >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    if (index) *index = which;
    return &m->items[which];
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    Item& it = m->items[i];
    if (it.sub) {
      if (Item* inner = FindItem(it.sub, which, flags, owner, index)) return inner;
    } else if (it.type != MFT_SEPARATOR && it.id == which) {
      if (owner) *owner = m;
      if (index) *index = i;
      return &it;
    }
  }
  return nullptr;
}

Item FromFlags(UINT flags, UINT_PTR id, LPCWSTR text) {
  Item it;
  if (flags & MF_SEPARATOR) {
    it.type = MFT_SEPARATOR;
  } else {
    it.text = text ? text : L"";
  }
  if (flags & MF_CHECKED) it.state |= MFS_CHECKED;
  if (flags & (MF_GRAYED | MF_DISABLED)) it.state |= MFS_GRAYED;
  if (flags & MF_POPUP)
    it.sub = reinterpret_cast<HMENU>(id);
  else
    it.id = id;
  return it;
}

// ---- The pop-up window ------------------------------------------------------------------

constexpr int kItemHeight = 18, kSeparatorHeight = 8, kMargin = 3, kTextLeft = 20;
const wchar_t kPopupClass[] = L"#32768";

struct Tracking {
  Menu* menu = nullptr;
  int hot = -1;
  bool done = false;
  UINT_PTR chosen = 0;
  bool rightButton = false;
};
Tracking* g_tracking = nullptr;

int ItemHeight(const Item& it) { return it.type == MFT_SEPARATOR ? kSeparatorHeight : kItemHeight; }

RECT ItemRect(const Menu& m, size_t i, int width) {
  int y = kMargin;
  for (size_t k = 0; k < i; ++k) y += ItemHeight(m.items[k]);
  return RECT{kMargin, y, width - kMargin, y + ItemHeight(m.items[i])};
}

HFONT MenuFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

SIZE MenuSize(const Menu& m) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, MenuFont());
  int w = 0, h = 2 * kMargin;
  for (const Item& it : m.items) {
    h += ItemHeight(it);
    if (it.type == MFT_SEPARATOR) continue;
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, it.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    w = std::max<int>(w, r.right);
  }
  DeleteDC(dc);
  return SIZE{w + kTextLeft + 24 + 2 * kMargin, h};
}

void PaintMenu(HWND h, const Menu& m, int hot) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT all;
  GetClientRect(h, &all);
  FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
  RECT edge = all;
  DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
  SelectObject(dc, MenuFont());
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < m.items.size(); ++i) {
    const Item& it = m.items[i];
    RECT r = ItemRect(m, i, all.right);
    if (it.type == MFT_SEPARATOR) {
      RECT line{r.left + 1, r.top + kSeparatorHeight / 2 - 1, r.right - 1, r.top + kSeparatorHeight / 2 + 1};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
      continue;
    }
    const bool isHot = static_cast<int>(i) == hot && !(it.state & MFS_GRAYED);
    if (isHot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    const COLORREF text = (it.state & MFS_GRAYED) ? GetSysColor(COLOR_GRAYTEXT)
                          : isHot                 ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                                  : GetSysColor(COLOR_MENUTEXT);
    SetTextColor(dc, text);
    if (it.state & MFS_CHECKED) {
      // A tick: two strokes, two pixels thick.
      HPEN pen = CreatePen(PS_SOLID, 1, text);
      HGDIOBJ old = SelectObject(dc, pen);
      const int cx = r.left + 8, cy = r.top + kItemHeight / 2;
      for (int d = 0; d < 2; ++d) {
        MoveToEx(dc, cx - 3, cy - 1 + d, nullptr);
        LineTo(dc, cx, cy + 2 + d);
        LineTo(dc, cx + 5, cy - 3 + d);
      }
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    // "Name\tShortcut": the shortcut right-aligned.
    const size_t tab = it.text.find(L'\t');
    RECT tr{r.left + kTextLeft, r.top, r.right - 8, r.bottom};
    DrawTextW(dc, it.text.substr(0, tab).c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (tab != std::wstring::npos)
      DrawTextW(dc, it.text.substr(tab + 1).c_str(), -1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  }
  EndPaint(h, &ps);
}

LRESULT PopupProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT && g_tracking) {
    PaintMenu(h, *g_tracking->menu, g_tracking->hot);
    return 0;
  }
  if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(h, msg, wp, lp);
}

void EnsurePopupClass() {
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(nullptr, kPopupClass, &wc)) return;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DROPSHADOW | CS_SAVEBITS;
  wc.lpfnWndProc = PopupProc;
  wc.lpszClassName = kPopupClass;
  RegisterClassExW(&wc);
}

int HitItem(HWND popup, const Menu& m, POINT screen) {
  RECT all;
  GetWindowRect(popup, &all);
  if (!PtInRect(&all, screen)) return -2;  // outside
  const POINT c{screen.x - all.left, screen.y - all.top};
  for (size_t i = 0; i < m.items.size(); ++i) {
    RECT r = ItemRect(m, i, all.right - all.left);
    if (PtInRect(&r, c)) return static_cast<int>(i);
  }
  return -1;
}

bool Selectable(const Item& it) { return it.type != MFT_SEPARATOR && !(it.state & MFS_GRAYED) && !it.sub; }

void SetHot(HWND popup, Tracking& t, int hot) {
  if (t.hot == hot) return;
  t.hot = hot;
  RedrawWindow(popup, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void Step(HWND popup, Tracking& t, int dir) {
  const int n = static_cast<int>(t.menu->items.size());
  if (n == 0) return;
  int i = t.hot;
  for (int k = 0; k < n; ++k) {
    i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
    if (Selectable(t.menu->items[static_cast<size_t>(i)])) {
      SetHot(popup, t, i);
      return;
    }
  }
}

// The letter an item underlines (the one after a single '&'), upper case; 0: none.
wchar_t Mnemonic(const std::wstring& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(std::towupper(text[i + 1]));
  }
  return 0;
}

// A letter or digit key picks the item that underlines it: the only one is
// chosen at once; of several, the next one after the hot one becomes hot.
void PickByKey(HWND popup, Tracking& t, WPARAM vk) {
  if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) return;
  std::vector<int> matches;
  for (size_t i = 0; i < t.menu->items.size(); ++i) {
    const Item& it = t.menu->items[i];
    if (Selectable(it) && Mnemonic(it.text) == static_cast<wchar_t>(vk)) matches.push_back(static_cast<int>(i));
  }
  if (matches.empty()) return;
  if (matches.size() == 1) {
    t.chosen = t.menu->items[static_cast<size_t>(matches[0])].id;
    t.done = true;
    return;
  }
  auto next = std::upper_bound(matches.begin(), matches.end(), t.hot);
  SetHot(popup, t, next == matches.end() ? matches.front() : *next);
}

}  // namespace

// Opens a menu at a screen point and runs its loop; 0 when nothing was chosen.
UINT_PTR RunPopup(HMENU menu, UINT flags, int x, int y, HWND owner) {
  Menu* m = FindMenu(menu);
  if (!m || !ClaimUiThread()) return 0;
  EnsurePopupClass();
  const SIZE sz = MenuSize(*m);
  const SIZE screen = vlx::ui::ScreenSize();
  // Kept on the screen.
  x = std::clamp<int>(x, 0, std::max<int>(0, screen.cx - sz.cx));
  y = std::clamp<int>(y, 0, std::max<int>(0, screen.cy - sz.cy));
  Tracking t;
  t.menu = m;
  t.rightButton = (flags & TPM_RIGHTBUTTON) != 0;
  Tracking* outer = g_tracking;
  g_tracking = &t;
  if (owner) SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  HWND popup = CreateWindowExW(WS_EX_TOPMOST, kPopupClass, L"", WS_POPUP, x, y, sz.cx, sz.cy, owner, nullptr,
                               nullptr, nullptr);
  if (!popup) {
    g_tracking = outer;
    return 0;
  }
  SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(popup);
  SetCapture(popup);
  vlx::ui::RunNestedLoop(
      "TrackPopupMenu", [&] { return t.done || !IsWindow(popup) || (owner && !IsWindow(owner)); },
      [&](MSG& msg) {
        switch (msg.message) {
          case WM_MOUSEMOVE: {
            const int i = HitItem(popup, *m, msg.pt);
            SetHot(popup, t, i >= 0 && Selectable(m->items[static_cast<size_t>(i)]) ? i : -1);
            return true;
          }
          case WM_LBUTTONDOWN:
          case WM_RBUTTONDOWN:
          case WM_MBUTTONDOWN:
            // A press outside closes the menu (the press itself is not passed on).
            if (HitItem(popup, *m, msg.pt) == -2) t.done = true;
            return true;
          case WM_LBUTTONUP:
          case WM_RBUTTONUP: {
            if (msg.message == WM_RBUTTONUP && !t.rightButton) return true;
            const int i = HitItem(popup, *m, msg.pt);
            if (i >= 0 && Selectable(m->items[static_cast<size_t>(i)])) {
              t.chosen = m->items[static_cast<size_t>(i)].id;
              t.done = true;
            }
            return true;
          }
          case WM_KEYDOWN:
          case WM_SYSKEYDOWN:
            switch (msg.wParam) {
              case VK_ESCAPE: t.done = true; break;
              case VK_UP: Step(popup, t, -1); break;
              case VK_DOWN: Step(popup, t, 1); break;
              case VK_RETURN:
                if (t.hot >= 0) {
                  t.chosen = m->items[static_cast<size_t>(t.hot)].id;
                  t.done = true;
                }
                break;
              default: PickByKey(popup, t, msg.wParam); break;
            }
            return true;
          default:
            return (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
                   (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) || msg.message == WM_NCLBUTTONDOWN ||
                   msg.message == WM_NCMOUSEMOVE;
        }
      });
  if (GetCapture() == popup) ReleaseCapture();
  if (IsWindow(popup)) DestroyWindow(popup);
  g_tracking = outer;
  return t.chosen;
}

HMENU SystemMenuOf(HWND hwnd, bool create) {
  if (uintptr_t v = Menus().FindIf([hwnd](const std::shared_ptr<Menu>& m) { return m->systemOf == hwnd; }))
    return reinterpret_cast<HMENU>(v);
  if (!create) return nullptr;
  HMENU h = NewMenu();
  if (!h) return nullptr;
  Menu* m = FindMenu(h);
  m->systemOf = hwnd;
  m->items.push_back(FromFlags(MF_STRING, SC_MOVE, L"&Move"));
  m->items.push_back(FromFlags(MF_SEPARATOR, 0, nullptr));
  m->items.push_back(FromFlags(MF_STRING, SC_CLOSE, L"&Close\tAlt+F4"));
  return h;
}

void OpenSystemMenu(Window* w) {
  HWND h = w->handle;
  HMENU menu = SystemMenuOf(h, true);
  const POINT o = WindowOrigin(w);
  const RECT in = FrameInsets((w->style & ~(WS_VSCROLL | WS_HSCROLL)), w->exStyle);
  const UINT_PTR cmd = RunPopup(menu, TPM_LEFTBUTTON | TPM_RETURNCMD, o.x + in.left, o.y + in.top, h);
  if (cmd && IsWindow(h)) PostMessageW(h, WM_SYSCOMMAND, cmd, 0);
}

void DropSystemMenu(HWND hwnd) {
  if (HMENU m = SystemMenuOf(hwnd, false)) Menus().Remove(ValueOf(m));
}

}  // namespace vlx::user

using namespace vlx::user;

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
  Menu* m = FindMenu(menu);
  if (!m) return FALSE;
  std::vector<HMENU> subs;
  for (const Item& it : m->items)
    if (it.sub) subs.push_back(it.sub);
  Menus().Remove(ValueOf(menu));
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return Menus().Lookup(ValueOf(menu)).has_value(); }

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menu* m = FindMenu(menu);
  if (!m) return FALSE;
  m->items.push_back(FromFlags(flags, id, text));
  return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menu* m = FindMenu(menu);
  if (!m) return FALSE;
  size_t at = m->items.size();
  Menu* owner = m;
  if (flags & MF_BYPOSITION) {
    if (position < m->items.size()) at = position;
  } else if (!FindItem(menu, position, MF_BYCOMMAND, &owner, &at)) {
    at = m->items.size();
    owner = m;
  }
  owner->items.insert(owner->items.begin() + static_cast<long>(at), FromFlags(flags, id, text));
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!InsertMenuW(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND,
                   (info->fMask & MIIM_ID) ? info->wID : 0, L""))
    return FALSE;
  // The new item sits where it was asked for; fill it in there.
  Menu* m = FindMenu(menu);
  UINT pos = byPosition ? std::min<UINT>(item, static_cast<UINT>(m->items.size() - 1))
                        : static_cast<UINT>(m->items.size() - 1);
  if (!byPosition) {
    Menu* owner = nullptr;
    size_t at = 0;
    if (FindItem(menu, item, MF_BYCOMMAND, &owner, &at) && owner == m && at > 0) pos = static_cast<UINT>(at - 1);
  }
  return SetMenuItemInfoW(menu, pos, TRUE, info);
}

BOOL RemoveMenu(HMENU menu, UINT which, UINT flags) {
  Menu* owner = nullptr;
  size_t at = 0;
  if (!FindItem(menu, which, flags, &owner, &at)) return FALSE;
  owner->items.erase(owner->items.begin() + static_cast<long>(at));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT which, UINT flags) {
  Item* it = FindItem(menu, which, flags);
  if (!it) return FALSE;
  HMENU sub = it->sub;
  RemoveMenu(menu, which, flags);
  if (sub) DestroyMenu(sub);
  return TRUE;
}

namespace {
// Sets or clears one state bit of an item; the old state as flag (-1: none).
long FlipState(HMENU menu, UINT which, UINT flags, UINT bit, bool on, UINT onFlag) {
  Item* it = FindItem(menu, which, flags);
  if (!it) return -1;
  const long old = (it->state & bit) ? onFlag : 0;
  it->state = on ? (it->state | bit) : (it->state & ~bit);
  return old;
}
}  // namespace

DWORD CheckMenuItem(HMENU menu, UINT which, UINT flags) {
  return static_cast<DWORD>(FlipState(menu, which, flags, MFS_CHECKED, (flags & MF_CHECKED) != 0, MF_CHECKED));
}

BOOL EnableMenuItem(HMENU menu, UINT which, UINT flags) {
  return static_cast<BOOL>(
      FlipState(menu, which, flags, MFS_GRAYED, (flags & (MF_GRAYED | MF_DISABLED)) != 0, MF_GRAYED));
}

UINT GetMenuState(HMENU menu, UINT which, UINT flags) {
  Item* it = FindItem(menu, which, flags);
  if (!it) return static_cast<UINT>(-1);
  UINT s = 0;
  if (it->type == MFT_SEPARATOR) s |= MF_SEPARATOR;
  if (it->state & MFS_CHECKED) s |= MF_CHECKED;
  if (it->state & MFS_GRAYED) s |= MF_GRAYED;
  if (it->sub) {
    // A sub-menu destroyed while still attached counts no items.
    const auto* sub = FindMenu(it->sub);
    s |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
  }
  return s;
}

int GetMenuStringW(HMENU menu, UINT which, LPWSTR out, int max, UINT flags) {
  Item* it = FindItem(menu, which, flags);
  if (!it) return 0;
  if (!out || max <= 0) return static_cast<int>(it->text.size());
  const int n = std::min<int>(static_cast<int>(it->text.size()), max - 1);
  std::copy(it->text.begin(), it->text.begin() + n, out);
  out[n] = 0;
  return n;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = FindMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Item* it = position >= 0 ? FindItem(menu, static_cast<UINT>(position), MF_BYPOSITION) : nullptr;
  if (!it || it->sub) return static_cast<UINT>(-1);
  return static_cast<UINT>(it->id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  Item* it = position >= 0 ? FindItem(menu, static_cast<UINT>(position), MF_BYPOSITION) : nullptr;
  return it ? it->sub : nullptr;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  Item* it = FindItem(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it || !info) return FALSE;
  if (info->fMask & MIIM_ID) info->wID = static_cast<UINT>(it->id);
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_FTYPE) info->fType = it->type;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->sub;
  if (info->fMask & MIIM_STRING) {
    if (info->dwTypeData && info->cch > 0) {
      const UINT n = std::min<UINT>(static_cast<UINT>(it->text.size()), info->cch - 1);
      std::copy(it->text.begin(), it->text.begin() + n, info->dwTypeData);
      info->dwTypeData[n] = 0;
    }
    info->cch = static_cast<UINT>(it->text.size());
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  Item* it = FindItem(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it || !info) return FALSE;
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_STATE) it->state = info->fState;
  if (info->fMask & MIIM_FTYPE) it->type = info->fType & MFT_SEPARATOR;
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if (info->fMask & MIIM_SUBMENU) it->sub = info->hSubMenu;
  if ((info->fMask & MIIM_STRING) && info->dwTypeData) it->text = info->dwTypeData;
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void*) {
  if (!FindMenu(menu)) return FALSE;
  if (owner && !IsWindow(owner)) return FALSE;
  const UINT_PTR cmd = RunPopup(menu, flags, x, y, owner);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(cmd);
  if (cmd && owner && IsWindow(owner)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(cmd), 0), 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!Find(hwnd)) return nullptr;
  if (revert) {
    DropSystemMenu(hwnd);
    return nullptr;
  }
  return SystemMenuOf(hwnd, true);
}
