// What a screen reports, taken in order on the UI thread. Two rules hold for
// every screen: input goes in one report at a time, each once the input
// before it is taken (so the window that gets a press is chosen after the
// program's SetCapture for the one before, which is what makes drags work),
// and of pointer moves in a row only the last counts.
#include <deque>
#include <map>

#include "../backend/backend.h"
#include "user_internal.h"

namespace vlx::user {

namespace {

using Kind = vlx::ui::ScreenEvent::Kind;

std::deque<vlx::ui::ScreenEvent>& Waiting() {
  static auto* q = new std::deque<vlx::ui::ScreenEvent>;
  return *q;
}

// The screen's size and work area as last reported; until then, as the
// screen started.
struct Geometry {
  bool reported = false;
  SIZE size{};
  RECT workArea{};
};
Geometry& Reported() {
  static Geometry g;
  return g;
}

std::map<HWND, uint32_t>& MovesTaken() {
  static auto* m = new std::map<HWND, uint32_t>;
  return *m;
}

bool IsInput(Kind k) {
  switch (k) {
    case Kind::PointerMove:
    case Kind::PointerEnter:
    case Kind::PointerLeave:
    case Kind::Button:
    case Kind::Wheel:
    case Kind::Key:
    case Kind::PressOutside: return true;
    default: return false;
  }
}

// Whether the next report waits for the input before it to be taken.
bool HeldBack() {
  const auto& q = Waiting();
  return !q.empty() && IsInput(q.front().kind) && InputQueued();
}

void Apply(const vlx::ui::ScreenEvent& e) {
  switch (e.kind) {
    case Kind::PointerMove:
    case Kind::PointerEnter: PointerInput(e.point); break;
    case Kind::PointerLeave:
      // Nothing of ours is under the pointer (a point no window reaches),
      // then the pointer is where it is; with the capture, the window that
      // holds it goes on getting the moves.
      if (GetCapture()) break;
      PointerInput(POINT{-0x8000, -0x8000});
      SetCursorPos(e.point.x, e.point.y);
      break;
    case Kind::Button: ButtonInput(e.button, e.down, e.point); break;
    case Kind::Wheel: WheelInput(e.notches, e.point); break;
    case Kind::Key: {
      if (e.vk) {
        KeyInput(e.vk, e.down, e.text);
        break;
      }
      // A key without a VK code gives its characters only.
      if (!e.down || e.text.empty()) break;
      HWND to = GetFocus() ? GetFocus() : GetActiveWindow();
      if (!to || !IsWindowEnabled(to)) break;
      for (wchar_t c : e.text) PostMessageW(to, WM_CHAR, static_cast<WPARAM>(c), 1);
      break;
    }
    case Kind::PressOutside:
      // As on a display where a press on another program activates it: a
      // pop-up of ours loses the keyboard (and closes); the press goes nowhere.
    case Kind::FocusOut: DeactivateAll(); break;
    case Kind::Close:
      if (IsWindow(e.window) && IsWindowEnabled(e.window)) PostMessageW(e.window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case Kind::Gone:
      // Destroyed by someone else (a window manager's or xdotool's close):
      // the window is told once.
      if (IsWindow(e.window)) PostMessageW(e.window, WM_CLOSE, 0, 0);
      break;
    case Kind::Moved: {
      Window* w = Find(e.window);
      if (!w) break;
      // Counted before the move, so the screen presenting during it knows.
      ++MovesTaken()[e.window];
      const RECT& r = e.rect;
      if (w->rect.left == r.left && w->rect.top == r.top && w->rect.right == r.right && w->rect.bottom == r.bottom)
        break;
      SetWindowPos(e.window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case Kind::FocusIn:
      // Focus given by a window manager activates the window.
      if (IsWindow(e.window) && GetActiveWindow() != e.window && IsWindowEnabled(e.window) &&
          RoleOf(e.window) != vlx::ui::Role::Popup)
        SetActiveWindow(e.window);
      break;
    case Kind::Shown: SyncScreen(); break;
    case Kind::Resized: Reported() = Geometry{true, e.size, e.rect}; break;
    case Kind::Lost: PostQuitMessage(1); break;
  }
}

}  // namespace

SIZE ScreenSizeNow() {
  return Reported().reported ? Reported().size : vlx::ui::CurrentBackend().Screen();
}

RECT WorkAreaNow() {
  return Reported().reported ? Reported().workArea : vlx::ui::CurrentBackend().WorkArea();
}

bool ScreenEventsReady() { return !Waiting().empty() && !HeldBack(); }

uint32_t ScreenMovesTaken(HWND h) {
  auto& m = MovesTaken();
  if (!Find(h)) {
    m.erase(h);
    return 0;
  }
  auto it = m.find(h);
  return it == m.end() ? 0 : it->second;
}

void TakeScreenEvents() {
  auto& q = Waiting();
  // Taken off the queue before it is applied, so a loop started by one goes
  // on with the next ones in order.
  while (!q.empty() && !HeldBack()) {
    vlx::ui::ScreenEvent e = std::move(q.front());
    q.pop_front();
    if (e.kind == Kind::PointerMove && !q.empty() && q.front().kind == Kind::PointerMove) continue;
    Apply(e);
  }
}

void DispatchScreen() {
  if (vlx::ui::Backend* screen = vlx::ui::ChosenBackend()) screen->Dispatch();
  TakeScreenEvents();
}

}  // namespace vlx::user

void vlx::ui::Report(ScreenEvent e) {
  // The program ends whatever waits before it.
  if (e.kind == ScreenEvent::Kind::Lost) {
    PostQuitMessage(1);
    return;
  }
  vlx::user::Waiting().push_back(std::move(e));
}
