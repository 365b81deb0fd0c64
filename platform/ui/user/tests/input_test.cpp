// The input path: capture, clicks, double clicks, leaving, disabled windows,
// key state as of the message, characters, the wheel, focus and activation,
// and what a screen reports: input one report at a time, each once the input
// before it is taken, and of pointer moves in a row only the last.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "../../backend/backend.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::RecordingWindow;
using vlx::ui::ScreenEvent;

class InputTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  // Two windows side by side: left [0,100) and right [200,300).
  RecordingWindow left_{WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}};
  RecordingWindow right_{WS_POPUP | WS_VISIBLE, RECT{200, 0, 300, 100}};
  void Start() {
    vlxtest::Pump();
    left_.Clear();
    right_.Clear();
  }
  static std::vector<UINT> Buttons(const RecordingWindow& w) {
    return w.Only({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP});
  }
};

TEST_F(InputTest, CaptureGetsPressesOutsideAndTheRelease) {
  Start();
  Pointer::MoveTo(50, 50);
  Pointer::Down();
  vlxtest::Pump();
  SetCapture(left_.hwnd());
  Pointer::MoveTo(250, 50);
  Pointer::Up();
  Pointer::Click(260, 60, vlx::ui::Button::Right);
  vlxtest::Pump();
  EXPECT_EQ(Buttons(left_), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));
  EXPECT_TRUE(Buttons(right_).empty());
  // Coordinates stay relative to the capturing window's client area.
  EXPECT_EQ(GET_X_LPARAM(left_.messages.back().lParam), 260);
  left_.Clear();
  ReleaseCapture();
  EXPECT_EQ(left_.Only({WM_CAPTURECHANGED}).size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(InputTest, AReleaseOutsideThePressedWindowIsNotItsClick) {
  Start();
  Pointer::MoveTo(50, 50);
  Pointer::Down();
  Pointer::MoveTo(250, 50);
  Pointer::Up();
  vlxtest::Pump();
  EXPECT_EQ(Buttons(left_), std::vector<UINT>{WM_LBUTTONDOWN});
  EXPECT_EQ(Buttons(right_), std::vector<UINT>{WM_LBUTTONUP});
}

TEST_F(InputTest, MouseLeaveComesOnceAfterLeaving) {
  Start();
  Pointer::MoveTo(50, 50);
  vlxtest::Pump();
  TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, left_.hwnd(), 0};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  Pointer::MoveTo(60, 50);
  vlxtest::Pump();
  EXPECT_TRUE(left_.Only({WM_MOUSELEAVE}).empty());
  Pointer::MoveTo(150, 50);  // the desktop
  Pointer::MoveTo(250, 50);
  vlxtest::Pump();
  EXPECT_EQ(left_.Only({WM_MOUSELEAVE}).size(), 1u);
  // Tracking a window the pointer is not over gives the leave at once.
  TrackMouseEvent(&tme);
  vlxtest::Pump();
  EXPECT_EQ(left_.Only({WM_MOUSELEAVE}).size(), 2u);
}

TEST_F(InputTest, MouseMovesAreCoalesced) {
  Start();
  for (int x = 10; x < 60; x += 10) Pointer::MoveTo(x, 20);
  vlxtest::Pump();
  const auto moves = left_.Only({WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  const auto last = std::find_if(left_.messages.begin(), left_.messages.end(), [](auto& r) { return r.msg == WM_MOUSEMOVE; });
  EXPECT_EQ(GET_X_LPARAM(last->lParam), 50);
}

TEST(InputDoubleClickTest, DoubleClicksOnlyForDblClkClassesWithinTimeAndDistance) {
  vlxtest::UiScreen screen;
  struct Case {
    UINT classStyle;
    ULONGLONG gap;
    int dx;
    bool dbl;
  };
  const Case cases[] = {
      {CS_DBLCLKS, 100, 0, true}, {CS_DBLCLKS, 500, 2, true}, {CS_DBLCLKS, 501, 0, false},
      {CS_DBLCLKS, 100, 3, false}, {0, 100, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const int x = 400 * (n % 2);  // never the same place twice in a row
    ++n;
    RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{x, 0, x + 100, 100}, nullptr, 0, 0, c.classStyle);
    vlxtest::Pump();
    w.Clear();
    Pointer::Click(x + 50, 50);
    vlxtest::Advance(c.gap);
    Pointer::Click(x + 50 + c.dx, 50);
    vlxtest::Pump();
    const std::vector<UINT> expected =
        c.dbl ? std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}
              : std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP};
    EXPECT_EQ(w.Only({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}), expected)
        << c.classStyle << " " << c.gap << " " << c.dx;
    vlxtest::Advance(1000);
  }
}

TEST_F(InputTest, ADisabledWindowGetsNoInput) {
  RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, left_.hwnd(), 1);
  Start();
  SetFocus(child.hwnd());
  EnableWindow(child.hwnd(), FALSE);
  child.Clear();
  Pointer::Click(20, 20);
  Keys::Down('A');
  Keys::Up('A');
  Pointer::Wheel(1);
  vlxtest::Pump();
  EXPECT_TRUE(child.Only({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_KEYDOWN, WM_KEYUP, WM_MOUSEWHEEL}).empty());
  EXPECT_TRUE(left_.Only({WM_LBUTTONDOWN, WM_LBUTTONUP}).empty());
  // A disabled top-level (a modal dialog's owner) gets nothing either.
  EnableWindow(right_.hwnd(), FALSE);
  Pointer::Click(250, 50);
  vlxtest::Pump();
  EXPECT_TRUE(Buttons(right_).empty());
}

TEST_F(InputTest, GetKeyStateAnswersAsOfTheMessageAndTranslateMessageMakesCharacters) {
  Start();
  SetFocus(left_.hwnd());
  left_.Clear();
  std::vector<std::pair<WPARAM, bool>> shiftAtKey;
  left_.handler = [&](HWND, UINT m, WPARAM wp, LPARAM, LRESULT*) {
    if (m == WM_KEYDOWN || m == WM_CHAR) shiftAtKey.emplace_back(wp, GetKeyState(VK_SHIFT) < 0);
    return false;
  };
  Keys::Down(VK_SHIFT);
  Keys::Down('A');
  Keys::Up('A');
  Keys::Up(VK_SHIFT);
  Keys::Down('B');
  Keys::Up('B');
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);  // released by now
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  const std::vector<std::pair<WPARAM, bool>> expected{
      {VK_SHIFT, true}, {'A', true}, {L'A', true}, {'B', false}, {L'b', false}};
  EXPECT_EQ(shiftAtKey, expected);
}

TEST_F(InputTest, TheWheelGoesToTheFocusThenItsParent) {
  RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, left_.hwnd(), 1);
  Start();
  SetFocus(child.hwnd());
  child.Clear();
  left_.Clear();
  Pointer::MoveTo(250, 50);  // over another window: the focus still gets it
  Pointer::Wheel(-1);
  vlxtest::Pump();
  ASSERT_EQ(child.Only({WM_MOUSEWHEEL}).size(), 1u);
  ASSERT_EQ(left_.Only({WM_MOUSEWHEEL}).size(), 1u);
  const auto it = std::find_if(left_.messages.begin(), left_.messages.end(), [](auto& r) { return r.msg == WM_MOUSEWHEEL; });
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(it->wParam), -WHEEL_DELTA);
  EXPECT_FALSE(it->posted);  // passed on by DefWindowProc
  EXPECT_TRUE(right_.Only({WM_MOUSEWHEEL}).empty());
}

TEST_F(InputTest, AClickActivatesAndActivationRestoresTheFocus) {
  RecordingWindow edit(WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, left_.hwnd(), 1);
  Start();
  SetFocus(edit.hwnd());
  EXPECT_EQ(GetActiveWindow(), left_.hwnd());
  edit.Clear();
  right_.Clear();  // shown last, it was active until now
  Pointer::Click(250, 50);
  vlxtest::Pump();
  EXPECT_EQ(GetActiveWindow(), right_.hwnd());
  EXPECT_EQ(GetFocus(), right_.hwnd());
  EXPECT_EQ(edit.Only({WM_KILLFOCUS}).size(), 1u);
  EXPECT_EQ(right_.Only({WM_MOUSEACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_LBUTTONDOWN}),
            (std::vector<UINT>{WM_MOUSEACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_LBUTTONDOWN}));
  Pointer::Click(90, 90);  // the left window itself, not the child
  vlxtest::Pump();
  EXPECT_EQ(GetFocus(), edit.hwnd());
  // Destroying the focus leaves none.
  DestroyWindow(edit.hwnd());
  EXPECT_EQ(GetFocus(), nullptr);
}


// When the active window hides or goes, the owner (or else the next
// top-level) becomes active and the focus goes back to what it had there;
// a top-level shown without SWP_NOACTIVATE becomes active.
TEST(ActivationTest, WhenThePopupWithTheFocusHidesOrGoesItsOwnerTakesBackTheFocus) {
  struct Case {
    const char* name;
    bool destroy;
    bool owned;  // else another top-level is next
  } cases[] = {{"hidden", false, true}, {"destroyed", true, true}, {"unowned hidden", false, false},
               {"unowned destroyed", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vlxtest::UiScreen screen;
    RecordingWindow other(WS_POPUP | WS_VISIBLE, RECT{400, 0, 500, 100});
    RecordingWindow owner(WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200});
    RecordingWindow edit(WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, owner.hwnd(), 1);
    SetFocus(edit.hwnd());
    ASSERT_EQ(GetActiveWindow(), owner.hwnd());
    auto popup = std::make_unique<RecordingWindow>(WS_POPUP, RECT{20, 20, 120, 120}, c.owned ? owner.hwnd() : nullptr);
    ShowWindow(popup->hwnd(), SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), popup->hwnd());  // shown, it is active
    SetFocus(popup->hwnd());
    vlxtest::Pump();
    edit.Clear();
    if (c.destroy)
      popup.reset();
    else
      ShowWindow(popup->hwnd(), SW_HIDE);
    vlxtest::Pump();
    // The owner, which was active just before, is next either way.
    EXPECT_EQ(GetActiveWindow(), owner.hwnd());
    EXPECT_EQ(GetFocus(), edit.hwnd());
    EXPECT_EQ(edit.Only({WM_SETFOCUS}).size(), 1u);
  }
}

TEST(ActivationTest, TheNextTopLevelIsActivatedWhenTheActiveOneWithoutOwnerHides) {
  vlxtest::UiScreen screen;
  RecordingWindow first(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
  RecordingWindow second(WS_POPUP | WS_VISIBLE, RECT{200, 0, 300, 100});
  ASSERT_EQ(GetActiveWindow(), second.hwnd());
  // An owned frameless pop-up (a drop-down) is never the next one.
  RecordingWindow list(WS_POPUP, RECT{0, 200, 100, 300}, second.hwnd());
  SetWindowPos(list.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  EXPECT_EQ(GetActiveWindow(), second.hwnd());
  ShowWindow(second.hwnd(), SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), first.hwnd());
  EXPECT_EQ(GetFocus(), first.hwnd());
  ShowWindow(first.hwnd(), SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST(ActivationTest, ShowingATopLevelActivatesItUnlessAskedNotTo) {
  struct Case {
    const char* name;
    std::function<void(HWND)> show;
    bool activates;
  } cases[] = {
      {"SW_SHOW", [](HWND h) { ShowWindow(h, SW_SHOW); }, true},
      {"SWP_SHOWWINDOW", [](HWND h) { SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW); },
       true},
      {"SW_SHOWNA", [](HWND h) { ShowWindow(h, SW_SHOWNA); }, false},
      {"SW_SHOWNOACTIVATE", [](HWND h) { ShowWindow(h, SW_SHOWNOACTIVATE); }, false},
      {"SWP_NOACTIVATE",
       [](HWND h) { SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vlxtest::UiScreen screen;
    RecordingWindow before(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
    ASSERT_EQ(GetActiveWindow(), before.hwnd());
    RecordingWindow w(WS_OVERLAPPEDWINDOW, RECT{200, 0, 300, 100});
    c.show(w.hwnd());
    EXPECT_EQ(GetActiveWindow(), c.activates ? w.hwnd() : before.hwnd());
  }
  // A disabled window is not activated by being shown.
  vlxtest::UiScreen screen;
  RecordingWindow before(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
  RecordingWindow disabled(WS_POPUP | WS_DISABLED, RECT{200, 0, 300, 100});
  ShowWindow(disabled.hwnd(), SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), before.hwnd());
}

// What a screen reports, as a screen reports it (the core's door).
ScreenEvent Reported(ScreenEvent::Kind kind, int x, int y, bool down = false) {
  ScreenEvent e;
  e.kind = kind;
  e.point = POINT{x, y};
  e.down = down;
  return e;
}

// A drag: the program takes the capture on the press, and the release
// reported right behind it, over another window, still goes to the one
// pressed, because it is aimed only once the press is taken.
TEST_F(InputTest, ReportedInputWaitsUntilTheInputBeforeItIsTaken) {
  Start();
  left_.handler = [](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_LBUTTONDOWN) SetCapture(h);
    return false;
  };
  vlx::ui::Report(Reported(ScreenEvent::Kind::Button, 50, 50, true));
  vlx::ui::Report(Reported(ScreenEvent::Kind::PointerMove, 250, 50));
  vlx::ui::Report(Reported(ScreenEvent::Kind::Button, 250, 50, false));
  vlxtest::Pump();
  EXPECT_EQ(left_.Only({WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}));
  EXPECT_TRUE(right_.Only({WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}).empty());
  ReleaseCapture();
}

// Moves in a row: the window under the earlier points hears nothing of them.
TEST_F(InputTest, OfReportedMovesInARowOnlyTheLastCounts) {
  Start();
  vlx::ui::Report(Reported(ScreenEvent::Kind::PointerMove, 250, 50));
  vlx::ui::Report(Reported(ScreenEvent::Kind::PointerMove, 260, 60));
  vlx::ui::Report(Reported(ScreenEvent::Kind::PointerMove, 50, 50));
  vlxtest::Pump();
  EXPECT_TRUE(right_.Only({WM_MOUSEMOVE}).empty());
  ASSERT_EQ(left_.Only({WM_MOUSEMOVE}).size(), 1u);
  POINT at{};
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 50);
  // A move that something else follows counts.
  vlx::ui::Report(Reported(ScreenEvent::Kind::PointerMove, 250, 50));
  vlx::ui::Report(Reported(ScreenEvent::Kind::Button, 250, 50, true));
  vlx::ui::Report(Reported(ScreenEvent::Kind::Button, 250, 50, false));
  vlxtest::Pump();
  EXPECT_EQ(right_.Only({WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}),
            (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

// A move by a window manager is the window's own move; a close goes only to
// a window that takes input.
TEST_F(InputTest, ReportedMovesAndClosesReachTheWindow) {
  Start();
  ScreenEvent moved;
  moved.kind = ScreenEvent::Kind::Moved;
  moved.window = right_.hwnd();
  moved.rect = RECT{400, 300, 520, 380};
  vlx::ui::Report(moved);
  vlxtest::Pump();
  RECT r{};
  GetWindowRect(right_.hwnd(), &r);
  EXPECT_EQ(r.left, 400);
  EXPECT_EQ(r.top, 300);
  EXPECT_EQ(r.right, 520);
  EXPECT_EQ(r.bottom, 380);
  ScreenEvent close;
  close.kind = ScreenEvent::Kind::Close;
  close.window = left_.hwnd();
  EnableWindow(left_.hwnd(), FALSE);
  vlx::ui::Report(close);
  close.window = right_.hwnd();
  vlx::ui::Report(close);
  vlxtest::Pump();
  EXPECT_TRUE(left_.Only({WM_SYSCOMMAND}).empty());
  EXPECT_EQ(right_.Only({WM_SYSCOMMAND}).size(), 1u);
  EnableWindow(left_.hwnd(), TRUE);
}

}  // namespace
