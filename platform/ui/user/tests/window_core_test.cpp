// End to end on the offscreen screen: a captioned window with a child that
// scrolls, its system menu opened with Alt+Space through the idle script, the
// screen pictured while the menu is open and probed.
#include <gtest/gtest.h>

#include "vlxtest/ui.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

using vlxtest::Image;
using vlxtest::Keys;
using vlxtest::RecordingWindow;

TEST(WindowCoreTest, CaptionSystemMenuAndScrollBarOnTheScreen) {
  vlxtest::UiScreen screen;
  RecordingWindow top(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{200, 150, 700, 550});
  SetWindowTextW(top.hwnd(), L"Window core");
  top.paintColour = GetSysColor(COLOR_BTNFACE);
  // The child: client x 20..260, y 20..320 of the top-level's client area.
  RecordingWindow list(WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER, RECT{20, 20, 278, 322}, top.hwnd(), 100);
  list.paintColour = RGB(255, 255, 255);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 20, 40, 0};
  SetScrollInfo(list.hwnd(), SB_VERT, &si, TRUE);
  SetActiveWindow(top.hwnd());
  vlxtest::Pump();

  Image open;
  vlxtest::OnIdle({[&] { open = vlxtest::ScreenImage(); }, [] { Keys::Down(VK_ESCAPE); }});
  Keys::Down(VK_MENU);
  Keys::Down(VK_SPACE);
  Keys::Up(VK_SPACE);
  Keys::Up(VK_MENU);
  vlxtest::Pump();
  ASSERT_EQ(open.Width(), 1280);
  open.Save("window-core.png");

  const int frame = GetSystemMetrics(SM_CXFIXEDFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  // The caption band, active, with its title.
  const RECT band{200 + frame, 150 + frame, 700 - frame - 24, 150 + frame + cap};
  EXPECT_TRUE(open.Mostly(band, GetSysColor(COLOR_ACTIVECAPTION), 0, 0.6));
  EXPECT_TRUE(open.Has(band, GetSysColor(COLOR_CAPTIONTEXT), 60, 20));
  // The open menu just below the caption at the frame's left: menu face with
  // two lines of text and an etched separator between them.
  const int menuTop = 150 + frame + cap, menuLeft = 200 + frame;
  const RECT menu{menuLeft, menuTop, menuLeft + 80, menuTop + 50};
  EXPECT_TRUE(open.Mostly(menu, GetSysColor(COLOR_MENU), 0, 0.6));
  EXPECT_TRUE(open.InkIn(RECT{menuLeft + 20, menuTop + 3, menuLeft + 60, menuTop + 21}, GetSysColor(COLOR_MENU)));
  EXPECT_TRUE(open.InkIn(RECT{menuLeft + 20, menuTop + 29, menuLeft + 60, menuTop + 47}, GetSysColor(COLOR_MENU)));
  // It covers the child: the child's white is hidden there.
  const int clientLeft = 200 + frame, clientTop = 150 + frame + cap;
  EXPECT_TRUE(open.InkIn(RECT{clientLeft + 22, clientTop + 22, clientLeft + 60, clientTop + 40}, RGB(255, 255, 255)));
  // The scroll bar: the thumb's raised top edge where position 40 of 0..81
  // puts it (53 pixels long). The bar is 16 wide inside the child's 1-pixel border.
  const int barLeft = clientLeft + 20 + 1 + 240, barTop = clientTop + 20 + 1, barLen = 300;
  const int track = barLen - 32, thumb = std::max(8, track * 20 / 101), room = track - thumb;
  const int thumbTop = barTop + 16 + room * 40 / 81;
  EXPECT_EQ(open.At(barLeft + 8, thumbTop + 1), GetSysColor(COLOR_BTNHIGHLIGHT));  // inside the light outer line
  EXPECT_EQ(open.At(barLeft + 8, thumbTop + thumb - 1), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(open.At(barLeft + 8, thumbTop - 3), GetSysColor(COLOR_SCROLLBAR));
  // After Escape the menu is gone and the child shows again.
  vlxtest::Pump();
  const Image after = vlxtest::ScreenImage();
  EXPECT_TRUE(after.Uniform(RECT{clientLeft + 22, clientTop + 22, clientLeft + 60, clientTop + 40}, RGB(255, 255, 255)));
}

TEST(WindowCoreTest, AnUnhookedHookIsRefusedAlsoAfterNewHooksAreSet) {
  HOOKPROC proc = [](int, WPARAM, LPARAM) -> LRESULT { return 0; };
  HHOOK old = SetWindowsHookExW(WH_CBT, proc, nullptr, GetCurrentThreadId());
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(UnhookWindowsHookEx(old));
  SetLastError(0);
  EXPECT_FALSE(UnhookWindowsHookEx(old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (int n = 0; n < 300; ++n) ASSERT_TRUE(UnhookWindowsHookEx(SetWindowsHookExW(WH_CBT, proc, nullptr, 0)));
  HHOOK live = SetWindowsHookExW(WH_CBT, proc, nullptr, 0);
  EXPECT_FALSE(UnhookWindowsHookEx(old));
  EXPECT_TRUE(UnhookWindowsHookEx(live)) << "unhooking the old value took the live hook";
}

}  // namespace
