// What a screen reports reaches the windows through the core's queue: input
// one report at a time, each once the input before it is taken, and of
// pointer moves in a row only the last.
#include <gtest/gtest.h>

#include "../../backend/backend.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlx::ui::ScreenEvent;
using vlxtest::RecordingWindow;

ScreenEvent Pointer(ScreenEvent::Kind kind, int x, int y, bool down = false) {
  ScreenEvent e;
  e.kind = kind;
  e.point = POINT{x, y};
  e.down = down;
  return e;
}

class ScreenReportsTest : public ::testing::Test {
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
};

// A drag: the program takes the capture on the press, and the release
// reported right behind it, over another window, still goes to the one
// pressed, because it is aimed only once the press is taken.
TEST_F(ScreenReportsTest, InputWaitsUntilTheInputBeforeItIsTaken) {
  Start();
  left_.handler = [](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_LBUTTONDOWN) SetCapture(h);
    return false;
  };
  vlx::ui::Report(Pointer(ScreenEvent::Kind::Button, 50, 50, true));
  vlx::ui::Report(Pointer(ScreenEvent::Kind::PointerMove, 250, 50));
  vlx::ui::Report(Pointer(ScreenEvent::Kind::Button, 250, 50, false));
  vlxtest::Pump();
  EXPECT_EQ(left_.Only({WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}));
  EXPECT_TRUE(right_.Only({WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}).empty());
  ReleaseCapture();
}

// Moves in a row: the window under the earlier points hears nothing of them.
TEST_F(ScreenReportsTest, OfMovesInARowOnlyTheLastCounts) {
  Start();
  vlx::ui::Report(Pointer(ScreenEvent::Kind::PointerMove, 250, 50));
  vlx::ui::Report(Pointer(ScreenEvent::Kind::PointerMove, 260, 60));
  vlx::ui::Report(Pointer(ScreenEvent::Kind::PointerMove, 50, 50));
  vlxtest::Pump();
  EXPECT_TRUE(right_.Only({WM_MOUSEMOVE}).empty());
  ASSERT_EQ(left_.Only({WM_MOUSEMOVE}).size(), 1u);
  POINT at{};
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 50);
  // A move that something else follows counts.
  vlx::ui::Report(Pointer(ScreenEvent::Kind::PointerMove, 250, 50));
  vlx::ui::Report(Pointer(ScreenEvent::Kind::Button, 250, 50, true));
  vlx::ui::Report(Pointer(ScreenEvent::Kind::Button, 250, 50, false));
  vlxtest::Pump();
  EXPECT_EQ(right_.Only({WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}),
            (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

// A move by a window manager is the window's own move; a close goes only to
// a window that takes input.
TEST_F(ScreenReportsTest, MovesAndClosesReachTheWindow) {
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
