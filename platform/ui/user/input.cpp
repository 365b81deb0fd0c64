// The input path: pointer and key events in screen coordinates become
// window messages through capture, window regions, hit testing, disabled
// windows, activation and focus.
#include <algorithm>
#include <cstdlib>

#include "user_internal.h"
#include "vlx/ui_testing.h"
#include "win/kernel.h"

namespace vlx::user {

namespace {

struct InputState {
  KeyState async{};  // now
  POINT cursor{0, 0};
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND tracked = nullptr;  // TME_LEAVE
  HWND under = nullptr;    // the window the pointer was over last
  // The last press, for double clicks.
  HWND lastDownWindow = nullptr;
  UINT lastDownMsg = 0;
  ULONGLONG lastDownTime = 0;
  POINT lastDownPos{0, 0};
  bool lastWasDouble = false;
};

InputState& S() {
  static auto* s = new InputState;
  return *s;
}

bool Down(const KeyState& k, int vk) { return (k[static_cast<size_t>(vk)] & 0x80) != 0; }

WPARAM MouseKeys() {
  const KeyState& k = S().async;
  WPARAM w = 0;
  if (Down(k, VK_LBUTTON)) w |= MK_LBUTTON;
  if (Down(k, VK_RBUTTON)) w |= MK_RBUTTON;
  if (Down(k, VK_MBUTTON)) w |= MK_MBUTTON;
  if (Down(k, VK_SHIFT)) w |= MK_SHIFT;
  if (Down(k, VK_CONTROL)) w |= MK_CONTROL;
  return w;
}

LPARAM PackPoint(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

bool EnabledChain(Window* w) {
  for (; w; w = w->parent)
    if (w->style & WS_DISABLED) return false;
  return true;
}

void Post(HWND h, UINT msg, WPARAM wp, LPARAM lp, const std::wstring& text = {}) {
  PostInput(MSG{h, msg, wp, lp, static_cast<DWORD>(vlx::ui::Now()), S().cursor}, S().async, text);
}

void LeaveCheck(HWND now) {
  InputState& s = S();
  if (s.tracked && s.tracked != now) {
    HWND t = s.tracked;
    s.tracked = nullptr;
    if (IsWindow(t)) Post(t, WM_MOUSELEAVE, 0, 0);
  }
  s.under = now;
}

// The deepest visible window at screen point p within h (h itself when no
// child of it is there).
HWND DeepestAt(HWND h, POINT p) {
  for (;;) {
    POINT c = p;
    ScreenToClient(h, &c);
    HWND child = ChildWindowFromPointEx(h, c, CWP_SKIPINVISIBLE);
    if (!child || child == h) return h;
    h = child;
  }
}

// Where a point goes that a transparent child (HTTRANSPARENT: group boxes,
// plain statics) lets through: a sibling under it there, else its parent.
HWND Beneath(HWND h, POINT p) {
  Window* w = Find(h);
  if (!w || !w->parent) return nullptr;
  for (HWND s = GetWindow(h, GW_HWNDNEXT); s; s = GetWindow(s, GW_HWNDNEXT)) {
    RECT r;
    if (IsWindowVisible(s) && GetWindowRect(s, &r) && PtInRect(&r, p)) return DeepestAt(s, p);
  }
  return w->parent->handle;
}

// The window that gets a pointer event at screen point p and the hit-test
// code; null when nothing gets it.
HWND Target(POINT p, LRESULT* hit) {
  InputState& s = S();
  if (s.capture && IsWindow(s.capture)) {
    *hit = HTCLIENT;
    return s.capture;
  }
  HWND h = WindowFromPoint(p);
  while (h) {
    Window* w = Find(h);
    // Children that are disabled pass events to nobody (not to their parent).
    if (!w || !EnabledChain(w)) return nullptr;
    *hit = SendMessageW(h, WM_NCHITTEST, 0, PackPoint(p));
    if (*hit != HTTRANSPARENT) break;
    h = Beneath(h, p);
  }
  if (!h || *hit == HTNOWHERE || *hit == HTERROR) return nullptr;
  return h;
}

std::wstring KeyText(int vk) {
  const KeyState& k = S().async;
  const bool shift = Down(k, VK_SHIFT);
  if (Down(k, VK_CONTROL)) return {};
  if (vk >= 'A' && vk <= 'Z') return std::wstring(1, static_cast<wchar_t>(shift ? vk : vk + 32));
  if (vk >= '0' && vk <= '9' && !shift) return std::wstring(1, static_cast<wchar_t>(vk));
  switch (vk) {
    case VK_SPACE: return L" ";
    case VK_RETURN: return L"\r";
    case VK_BACK: return L"\b";
    case VK_TAB: return L"\t";
    case VK_ESCAPE: return L"\x1b";
    default: return {};
  }
}

// Above every other top-level of its kind (topmost or not) already.
bool OnTop(const Window* w) {
  for (const Window* t : TopLevels()) {
    if (t == w) return true;
    if (!(t->exStyle & WS_EX_TOPMOST) || (w->exStyle & WS_EX_TOPMOST)) return false;
  }
  return false;
}

void Activate(HWND top, WORD how) {
  InputState& s = S();
  if (s.active == top) return;
  HWND old = s.active;
  s.active = top;
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
  }
  if (top && IsWindow(top)) {
    if (!OnTop(Find(top))) SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(top, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
  }
}

// Per top-level: the focus it had when it lost activation.
std::vector<std::pair<HWND, HWND>>& SavedFocus() {
  static auto* v = new std::vector<std::pair<HWND, HWND>>;
  return *v;
}

}  // namespace

POINT CursorPos() { return S().cursor; }

void ForgetWindow(HWND h) {
  InputState& s = S();
  if (s.capture == h) s.capture = nullptr;
  if (s.focus == h) s.focus = nullptr;
  if (s.active == h) s.active = nullptr;
  if (s.tracked == h) s.tracked = nullptr;
  if (s.lastDownWindow == h) s.lastDownWindow = nullptr;
  auto& v = SavedFocus();
  v.erase(std::remove_if(v.begin(), v.end(), [h](auto& p) { return p.first == h || p.second == h; }), v.end());
}

namespace {

bool CanActivate(const Window* w) {
  return w && !w->parent && !w->destroying && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// A frameless owned pop-up (menu, drop-down list) is never the next one.
bool IsOwnedPopup(const Window* w) {
  return w->owner && (w->style & WS_POPUP) && (w->style & WS_CAPTION) != WS_CAPTION && !(w->style & WS_DLGFRAME);
}

void DropFocusIn(HWND top) {
  InputState& s = S();
  if (!s.focus || !IsWindow(s.focus) || (s.focus != top && !IsChild(top, s.focus))) return;
  HWND old = s.focus;
  s.focus = nullptr;
  SendMessageW(old, WM_KILLFOCUS, 0, 0);
}

}  // namespace

void ActivateShown(Window* top) {
  if (CanActivate(top) && S().active != top->handle) Activate(top->handle, WA_ACTIVE);
}

void ActiveGoing(Window* top) {
  InputState& s = S();
  if (!top || s.active != top->handle) return;
  const HWND going = top->handle;
  Window* next = Find(top->owner);
  while (next && !CanActivate(next)) next = Find(next->owner);
  if (!next)
    for (Window* t : TopLevels())
      if (t != top && CanActivate(t) && !IsOwnedPopup(t)) {
        next = t;
        break;
      }
  Activate(next ? next->handle : nullptr, WA_ACTIVE);
  // A window that does not take the focus back on activation leaves none
  // behind in the one that went.
  if (IsWindow(going)) DropFocusIn(going);
}

void DeactivateAll() {
  InputState& s = S();
  HWND old = s.active && IsWindow(s.active) ? s.active : nullptr;
  if (!old) return;
  Activate(nullptr, WA_INACTIVE);
  if (IsWindow(old)) DropFocusIn(old);
  // A modal loop waiting for a message looks again at the focus.
  if (IsWindow(old)) PostMessageW(old, WM_NULL, 0, 0);
}

// DefWindowProc's answers for input messages.
LRESULT DefaultInput(Window* w, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  switch (msg) {
    case WM_NCHITTEST: {
      const POINT o = WindowOrigin(w);
      const POINT p{GET_X_LPARAM(lp) - o.x, GET_Y_LPARAM(lp) - o.y};
      const RECT all{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
      if (!PtInRect(&all, p)) return HTNOWHERE;
      if (PtInRect(&w->client, p)) return HTCLIENT;
      if ((w->style & WS_CAPTION) == WS_CAPTION) {
        const int frame = GetSystemMetrics(SM_CXFIXEDFRAME);
        const int cap = GetSystemMetrics(SM_CYCAPTION);
        if (p.y >= frame && p.y < frame + cap && p.x >= frame && p.x < all.right - frame) {
          if ((w->style & WS_SYSMENU) && p.x >= all.right - frame - cap) return HTCLOSE;
          // The icon opens the system menu.
          if (CaptionIcon(w) && p.x < frame + 2 + GetSystemMetrics(SM_CXSMICON))
            return HTSYSMENU;
          return HTCAPTION;
        }
      }
      if ((w->style & WS_VSCROLL) && p.x >= w->client.right && p.y >= w->client.top && p.y < w->client.bottom)
        return HTVSCROLL;
      if ((w->style & WS_HSCROLL) && p.y >= w->client.bottom && p.x >= w->client.left && p.x < w->client.right)
        return HTHSCROLL;
      return HTBORDER;
    }
    case WM_MOUSEACTIVATE:
      // A child asks its parent first.
      if (w->parent) {
        const LRESULT r = SendMessageW(w->parent->handle, WM_MOUSEACTIVATE, wp, lp);
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_MOUSEWHEEL:
      if (w->parent) return SendMessageW(w->parent->handle, msg, wp, lp);
      return 0;
    case WM_SETCURSOR: return DefaultSetCursor(w, wp, lp);
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        HWND restore = w->handle;
        for (auto& [top, f] : SavedFocus())
          if (top == w->handle && IsWindow(f) && IsChild(w->handle, f)) restore = f;
        SetFocus(restore);
      } else {
        InputState& s = S();
        if (s.focus && (s.focus == w->handle || IsChild(w->handle, s.focus))) {
          auto& v = SavedFocus();
          v.erase(std::remove_if(v.begin(), v.end(), [w](auto& p) { return p.first == w->handle; }), v.end());
          v.emplace_back(w->handle, s.focus);
        }
      }
      return 0;
    default: *handled = false; return 0;
  }
}

}  // namespace vlx::user

using namespace vlx::user;

// ---- The input path's entries --------------------------------------------------------------

void vlx::user::PointerInput(POINT p) {
  InputState& s = S();
  s.cursor = p;
  LRESULT hit = HTNOWHERE;
  HWND h = Target(p, &hit);
  LeaveCheck(h);
  SetCursorForPointer(h, hit, WM_MOUSEMOVE);
  if (!h || !IsWindow(h)) return;
  POINT c = p;
  if (hit == HTCLIENT) {
    ScreenToClient(h, &c);
    Post(h, WM_MOUSEMOVE, MouseKeys(), PackPoint(c));
  } else {
    Post(h, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), PackPoint(p));
  }
}

void vlx::user::ButtonInput(vlx::ui::Button b, bool down, POINT p) {
  using vlx::ui::Button;
  InputState& s = S();
  s.cursor = p;
  const int vk = b == Button::Left ? VK_LBUTTON : b == Button::Right ? VK_RBUTTON : VK_MBUTTON;
  s.async[static_cast<size_t>(vk)] = down ? 0x80 : 0;
  const UINT base = b == Button::Left ? WM_LBUTTONDOWN : b == Button::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  LRESULT hit = HTNOWHERE;
  HWND h = Target(p, &hit);
  LeaveCheck(h);
  if (!h) return;
  Window* w = Find(h);
  UINT msg = down ? base : base + 1;
  if (down) {
    // Activation comes with the press, before the press is seen.
    Window* top = Root(w);
    if (top->handle != s.active) {
      const LRESULT ma = SendMessageW(h, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top->handle),
                                      MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(base)));
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) Activate(top->handle, WA_CLICKACTIVE);
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return;
      if (!IsWindow(h)) return;
    }
    SetCursorForPointer(h, hit, base);
    if (!IsWindow(h)) return;
    const ULONGLONG now = vlx::ui::Now();
    const int dx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, dy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    const bool dbl = !s.lastWasDouble && s.lastDownWindow == h && s.lastDownMsg == base &&
                     now - s.lastDownTime <= GetDoubleClickTime() && std::abs(p.x - s.lastDownPos.x) <= dx &&
                     std::abs(p.y - s.lastDownPos.y) <= dy;
    if (dbl && hit == HTCLIENT && (w->cls->style & CS_DBLCLKS)) msg = base + 2;
    s.lastWasDouble = dbl;
    s.lastDownWindow = h;
    s.lastDownMsg = base;
    s.lastDownTime = now;
    s.lastDownPos = p;
  }
  POINT c = p;
  if (hit == HTCLIENT) {
    ScreenToClient(h, &c);
    Post(h, msg, MouseKeys(), PackPoint(c));
  } else {
    Post(h, msg - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), PackPoint(p));
  }
}

void vlx::user::WheelInput(int notches, POINT p) {
  InputState& s = S();
  s.cursor = p;
  HWND h = s.focus && IsWindow(s.focus) ? s.focus : s.active;
  if (!h || !IsWindow(h) || !EnabledChain(Find(h))) return;
  Post(h, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(MouseKeys()), static_cast<WORD>(notches * WHEEL_DELTA)),
       PackPoint(p));
}

void vlx::user::KeyInput(int vk, bool down, const std::wstring& text) {
  InputState& s = S();
  if (vk <= 0 || vk > 255) return;
  BYTE& k = s.async[static_cast<size_t>(vk)];
  const bool repeat = down && (k & 0x80);
  if (down && !repeat) k ^= 1;  // toggled on each press
  k = static_cast<BYTE>((k & 1) | (down ? 0x80 : 0));
  // The generic shift and control keys follow their sides.
  const bool alt = Down(s.async, VK_MENU);
  HWND h = s.focus && IsWindow(s.focus) ? s.focus : nullptr;
  const bool sys = alt || vk == VK_F10 || !h;
  if (!h) h = s.active && IsWindow(s.active) ? s.active : s.capture;
  if (!h || !IsWindow(h) || !EnabledChain(Find(h))) return;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  LPARAM lp = 1 | (repeat ? (LPARAM{1} << 30) : 0) | (down ? 0 : (LPARAM{3} << 30)) | (alt ? (LPARAM{1} << 29) : 0);
  Post(h, msg, static_cast<WPARAM>(vk), lp, down ? (text.empty() ? KeyText(vk) : text) : std::wstring());
}

// Made-up input for tests and benchmarks, without the screen's report queue.
void vlx::ui::InjectPointerMove(POINT p) { PointerInput(p); }
void vlx::ui::InjectButton(Button b, bool down, POINT p) { ButtonInput(b, down, p); }
void vlx::ui::InjectWheel(int notches, POINT p) { WheelInput(notches, p); }
void vlx::ui::InjectKey(int vk, bool down, const std::wstring& text) { KeyInput(vk, down, text); }

// ---- Calls ------------------------------------------------------------------------------------

int16_t GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  const BYTE b = ThreadKeys()[static_cast<size_t>(vk)];
  return static_cast<int16_t>(((b & 0x80) ? 0x8000 : 0) | (b & 1));
}

int16_t GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return (S().async[static_cast<size_t>(vk)] & 0x80) ? static_cast<int16_t>(0x8000) : 0;
}

HWND SetFocus(HWND hwnd) {
  InputState& s = S();
  Window* w = nullptr;
  if (hwnd && !(w = Find(hwnd))) return nullptr;
  HWND old = s.focus && IsWindow(s.focus) ? s.focus : nullptr;
  if (old == hwnd) return old;
  if (w) {
    HWND top = Root(w)->handle;
    if (top != s.active) {
      // Activation focuses the window that was focused there last; take it over.
      Activate(top, WA_ACTIVE);
      if (!IsWindow(hwnd)) return nullptr;
      old = s.focus && IsWindow(s.focus) ? s.focus : nullptr;
      if (old == hwnd) return old;
    }
  }
  s.focus = hwnd;
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && IsWindow(hwnd) && s.focus == hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return S().focus && IsWindow(S().focus) ? S().focus : nullptr; }

HWND SetActiveWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  HWND old = S().active;
  Activate(Root(w)->handle, WA_ACTIVE);
  return old;
}

HWND GetActiveWindow() { return S().active && IsWindow(S().active) ? S().active : nullptr; }
BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) != nullptr || GetActiveWindow() == hwnd; }
HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
  InputState& s = S();
  if (!Find(hwnd)) return nullptr;
  HWND old = s.capture && IsWindow(s.capture) ? s.capture : nullptr;
  s.capture = hwnd;
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  InputState& s = S();
  HWND old = s.capture;
  s.capture = nullptr;
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return S().capture && IsWindow(S().capture) ? S().capture : nullptr; }

BOOL GetCursorPos(POINT* out) {
  if (!out) return FALSE;
  *out = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  S().cursor = POINT{x, y};
  return TRUE;
}

UINT GetDoubleClickTime() { return 500; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
  if (!tme || tme->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InputState& s = S();
  if (tme->dwFlags & TME_CANCEL) {
    if (s.tracked == tme->hwndTrack) s.tracked = nullptr;
    return TRUE;
  }
  if (!(tme->dwFlags & TME_LEAVE)) return TRUE;
  if (!Find(tme->hwndTrack)) return FALSE;
  // Not over it now: the leave comes at once.
  if (WindowFromPoint(s.cursor) != tme->hwndTrack && s.capture != tme->hwndTrack) {
    Post(tme->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  s.tracked = tme->hwndTrack;
  return TRUE;
}
