// Cursors: WM_SETCURSOR as the pointer moves (the parent first, then the
// class cursor in the client area, the arrow elsewhere), what the screen
// shows, SetCursor, ShowCursor and LoadCursor.
#include <gtest/gtest.h>

#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Pointer;
using vlxtest::RecordingWindow;
using vlx::ui::CursorShape;

// A window class of its own with a class cursor.
class CursorWindow {
 public:
  CursorWindow(const wchar_t* cls, HCURSOR cursor, DWORD style, const RECT& r, HWND parent = nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, cls, &wc)) {
      wc.lpszClassName = cls;
      wc.lpfnWndProc = DefWindowProcW;
      wc.hCursor = cursor;
      RegisterClassExW(&wc);
    }
    hwnd = CreateWindowExW(0, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                           reinterpret_cast<HMENU>(parent ? 1 : 0), nullptr, nullptr);
  }
  ~CursorWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
};

class CursorTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
};

TEST_F(CursorTest, ThePointerTakesTheCursorOfWhatItIsOver) {
  CursorWindow top(L"VlxCursorTop", LoadCursorW(nullptr, IDC_IBEAM), WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                   RECT{100, 100, 400, 300});
  CursorWindow hand(L"VlxCursorHand", LoadCursorW(nullptr, IDC_HAND), WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40},
                    top.hwnd);
  CursorWindow bare(L"VlxCursorBare", nullptr, WS_CHILD | WS_VISIBLE, RECT{100, 10, 150, 40}, top.hwnd);
  CursorWindow off(L"VlxCursorTop", nullptr, WS_POPUP | WS_VISIBLE | WS_DISABLED, RECT{500, 100, 600, 200});
  vlxtest::Pump();
  POINT client{0, 0};
  ClientToScreen(top.hwnd, &client);
  const struct {
    POINT at;
    CursorShape shape;
    const char* where;
  } cases[] = {
      {{client.x + 200, client.y + 100}, CursorShape::IBeam, "the client area: the class cursor"},
      {{client.x + 20, client.y + 20}, CursorShape::Hand, "a child with a class cursor"},
      {{client.x + 200, client.y + 100}, CursorShape::IBeam, "back on the parent"},
      {{client.x + 120, client.y + 20}, CursorShape::IBeam, "a child without one: unchanged"},
      {{200, 104}, CursorShape::Arrow, "the caption: the arrow"},
      {{client.x + 120, client.y + 20}, CursorShape::Arrow, "still none from the child"},
      {{550, 150}, CursorShape::Arrow, "a disabled window"},
      {{client.x + 20, client.y + 20}, CursorShape::Hand, "the hand again"},
      {{800, 800}, CursorShape::Arrow, "the desktop"},
  };
  for (const auto& c : cases) {
    Pointer::MoveTo(c.at.x, c.at.y);
    EXPECT_EQ(vlx::ui::ScreenCursor(), c.shape) << c.where;
  }
  // A press sets it too.
  Pointer::MoveTo(client.x + 200, client.y + 100);
  SetCursor(LoadCursorW(nullptr, IDC_CROSS));
  Pointer::Down();
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::IBeam);
  Pointer::Up();
  vlxtest::Pump();
}

TEST_F(CursorTest, TheParentIsAskedFirstAndTheCaptureKeepsItsOwn) {
  RecordingWindow parent(WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 200});
  CursorWindow child(L"VlxCursorHand", LoadCursorW(nullptr, IDC_HAND), WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40},
                     parent.hwnd());
  bool busy = true;
  parent.handler = [&](HWND, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) {
    if (m != WM_SETCURSOR || !busy) return false;
    // Asked about the child's client area, on a mouse move.
    EXPECT_EQ(reinterpret_cast<HWND>(wp), child.hwnd);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(lp)), HTCLIENT);
    EXPECT_EQ(HIWORD(static_cast<DWORD>(lp)), WM_MOUSEMOVE);
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    *r = TRUE;
    return true;
  };
  Pointer::MoveTo(20, 20);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::Wait);
  busy = false;
  Pointer::MoveTo(21, 20);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::Hand);
  // Under capture nobody is asked: the cursor stays as the capture set it.
  SetCapture(child.hwnd);
  SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
  Pointer::MoveTo(150, 150);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::SizeWE);
  ReleaseCapture();
  Pointer::MoveTo(20, 21);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::Hand);
  vlxtest::Pump();
}

TEST_F(CursorTest, SetShowAndLoad) {
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);  // shared
  EXPECT_NE(wait, arrow);
  const HCURSOR before = SetCursor(wait);
  EXPECT_EQ(SetCursor(arrow), wait);
  EXPECT_EQ(GetCursor(), arrow);
  SetCursor(wait);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::Wait);
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::None);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::None);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::Wait);
  SetCursor(nullptr);
  EXPECT_EQ(vlx::ui::ScreenCursor(), CursorShape::None);
  SetCursor(before);
  // Programs carry no cursor resources; system cursors are never destroyed.
  SetLastError(0);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_TRUE(DestroyCursor(wait));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_WAIT), wait);
}

}  // namespace
