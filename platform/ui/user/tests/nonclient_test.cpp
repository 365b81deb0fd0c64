// The non-client area: the frame and caption as drawn, a caption drag and the
// close box, driven through the idle script.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Image;
using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::RecordingWindow;

constexpr RECT kPlace{100, 100, 400, 300};
constexpr DWORD kCaptioned = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;

Image Screen() { return vlxtest::ScreenImage(); }

class NonClientTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  RecordingWindow w_{kCaptioned, kPlace};
  void SetUp() override {
    SetWindowTextW(w_.hwnd(), L"Caption text");
    w_.paintColour = RGB(255, 255, 255);
    SetActiveWindow(w_.hwnd());
    vlxtest::Pump();
  }
  // Screen points of the caption band and the close box's centre.
  static int CaptionY() { return kPlace.top + 3 + 9; }
  static POINT CloseCentre() { return POINT{kPlace.right - 3 - 2 - 7, CaptionY()}; }
};

TEST_F(NonClientTest, TheFrameAndCaptionAreDrawnByTheLayer) {
  const Image s = Screen();
  s.Save("window-caption.png");
  const int frame = GetSystemMetrics(SM_CXFIXEDFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  // The caption band in the active colour, with the title's ink on it.
  const RECT band{kPlace.left + frame, kPlace.top + frame, kPlace.right - frame - 20, kPlace.top + frame + cap};
  EXPECT_TRUE(s.Mostly(band, GetSysColor(COLOR_ACTIVECAPTION), 0, 0.7));
  EXPECT_TRUE(s.Has(band, GetSysColor(COLOR_CAPTIONTEXT), 60, 20));
  // The close box: button face with a dark cross in the middle.
  const POINT c = CloseCentre();
  EXPECT_TRUE(s.Has(RECT{c.x - 6, c.y - 6, c.x + 7, c.y + 7}, GetSysColor(COLOR_BTNFACE), 0, 20));
  EXPECT_TRUE(s.Has(RECT{c.x - 3, c.y - 3, c.x + 4, c.y + 4}, GetSysColor(COLOR_BTNTEXT), 0, 4));
  // The frame's raised outer edge: light on the left, dark on the right.
  EXPECT_EQ(s.At(kPlace.left + 1, 200), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(s.At(kPlace.right - 1, 200), GetSysColor(COLOR_3DDKSHADOW));
  // The client area is the window's own (white), below the caption.
  EXPECT_TRUE(s.Uniform(RECT{kPlace.left + frame, kPlace.top + frame + cap, kPlace.right - frame, kPlace.bottom - frame},
                        RGB(255, 255, 255)));

  // Inactive: the caption changes colour.
  RecordingWindow other(WS_POPUP | WS_VISIBLE, RECT{600, 600, 700, 700});
  SetActiveWindow(other.hwnd());
  vlxtest::Pump();
  EXPECT_TRUE(Screen().Mostly(band, GetSysColor(COLOR_INACTIVECAPTION), 0, 0.7));
}

TEST_F(NonClientTest, ACaptionDragMovesTheWindow) {
  Pointer::MoveTo(200, CaptionY());
  vlxtest::OnIdle({[] { Pointer::MoveTo(220, CaptionY() + 10); }, [] { Pointer::MoveTo(240, CaptionY() + 30); },
                     [] { Pointer::Up(); }});
  Pointer::Down();
  vlxtest::Pump();
  RECT r;
  GetWindowRect(w_.hwnd(), &r);
  EXPECT_EQ(r.left, kPlace.left + 40);
  EXPECT_EQ(r.top, kPlace.top + 30);
  EXPECT_EQ(vlxtest::IdleLoops().front(), "caption drag");
  EXPECT_EQ(GetCapture(), nullptr);
  // The window is drawn at its new place.
  vlxtest::Pump();
  const Image s = Screen();
  EXPECT_TRUE(s.Uniform(RECT{r.left + 150, r.top + 5, r.left + 250, r.top + 15}, GetSysColor(COLOR_ACTIVECAPTION)));
  EXPECT_TRUE(s.Uniform(RECT{kPlace.left, kPlace.top, kPlace.left + 40, kPlace.top + 30}, GetSysColor(COLOR_BACKGROUND)));
}

TEST_F(NonClientTest, TheCloseBoxClosesOnlyWhenReleasedOnIt) {
  struct Case {
    POINT release;
    bool closes;
  };
  const POINT c = CloseCentre();
  for (const Case& k : {Case{POINT{200, CaptionY()}, false}, Case{c, true}}) {
    w_.Clear();
    Pointer::MoveTo(c.x, c.y);
    vlxtest::OnIdle({[k] { Pointer::MoveTo(k.release.x, k.release.y); }, [] { Pointer::Up(); }});
    Pointer::Down();
    vlxtest::Pump();
    EXPECT_EQ(w_.Only({WM_CLOSE}).size(), k.closes ? 1u : 0u);
    EXPECT_EQ(IsWindow(w_.hwnd()) != FALSE, !k.closes);
  }
}

TEST_F(NonClientTest, HitTestingNamesTheParts) {
  struct Case {
    POINT at;
    LRESULT hit;
  };
  const Case cases[] = {
      {POINT{200, CaptionY()}, HTCAPTION}, {CloseCentre(), HTCLOSE}, {POINT{200, 200}, HTCLIENT},
      {POINT{kPlace.left + 1, 200}, HTBORDER}, {POINT{50, 50}, HTNOWHERE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(w_.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(c.at.x), static_cast<WORD>(c.at.y))),
              c.hit)
        << c.at.x << "," << c.at.y;
}


// The frame's keys reach the top-level from whichever window has the focus:
// Alt+Space opens its system menu, Alt+F4 closes it.
TEST_F(NonClientTest, AltSpaceAndAltF4WorkFromTheTopLevelAndFromAChild) {
  for (bool fromChild : {false, true}) {
    SCOPED_TRACE(fromChild ? "child" : "top-level");
    RecordingWindow w(kCaptioned, kPlace);
    RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40}, w.hwnd(), 1);
    SetFocus(fromChild ? child.hwnd() : w.hwnd());
    vlxtest::Pump();
    w.Clear();
    bool menuShown = false;
    vlxtest::OnIdle({[&] {
      menuShown = FindWindowW(L"#32768", nullptr) && IsWindowVisible(FindWindowW(L"#32768", nullptr));
      Keys::Down(VK_ESCAPE);
    }});
    Keys::Down(VK_MENU);
    Keys::Down(VK_SPACE);
    Keys::Up(VK_SPACE);
    Keys::Up(VK_MENU);
    vlxtest::Pump();
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
    ASSERT_EQ(w.Only({WM_SYSCOMMAND}).size(), 1u);
    for (const auto& r : w.messages) {
      if (r.msg == WM_SYSCOMMAND) {
        EXPECT_EQ(r.wParam & 0xFFF0, SC_KEYMENU);
      }
    }
    Keys::Down(VK_MENU);
    Keys::Down(VK_F4);
    Keys::Up(VK_F4);
    Keys::Up(VK_MENU);
    vlxtest::Pump();
    EXPECT_EQ(w.Only({WM_CLOSE}).size(), 1u);
    EXPECT_FALSE(IsWindow(w.hwnd()));
  }
}

// WM_SETICON's small icon shows in the caption, dialog frame or not, and a
// press on it opens the system menu.
TEST_F(NonClientTest, TheSmallIconShowsInTheCaptionAndOpensTheSystemMenu) {
  RecordingWindow w(kCaptioned, kPlace, nullptr, 0, WS_EX_DLGMODALFRAME);
  w.paintColour = RGB(255, 255, 255);
  SetActiveWindow(w.hwnd());
  vlxtest::Pump();
  const int frame = GetSystemMetrics(SM_CXFIXEDFRAME);
  const RECT iconBox{kPlace.left + frame + 2, kPlace.top + frame + 1, kPlace.left + frame + 18, kPlace.top + frame + 17};
  const COLORREF red = RGB(220, 40, 40);
  EXPECT_FALSE(Screen().Has(iconBox, red, 60, 20));
  const POINT icon{kPlace.left + frame + 8, CaptionY()};
  EXPECT_EQ(SendMessageW(w.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(icon.x), static_cast<WORD>(icon.y))),
            HTCAPTION);

  SendMessageW(w.hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_ERROR)));
  vlxtest::Pump();
  const Image s = Screen();
  s.Save("window-caption-small-icon.png");
  EXPECT_TRUE(s.Has(iconBox, red, 60, 20));
  EXPECT_EQ(SendMessageW(w.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(icon.x), static_cast<WORD>(icon.y))),
            HTSYSMENU);
  w.Clear();
  bool menuShown = false;
  vlxtest::OnIdle({[&] {
    menuShown = FindWindowW(L"#32768", nullptr) && IsWindowVisible(FindWindowW(L"#32768", nullptr));
    Keys::Down(VK_ESCAPE);
  }});
  Pointer::Click(icon.x, icon.y);
  vlxtest::Pump();
  EXPECT_TRUE(menuShown);
  std::vector<WPARAM> commands;
  for (const auto& r : w.messages)
    if (r.msg == WM_SYSCOMMAND) commands.push_back(r.wParam & 0xFFF0);
  EXPECT_EQ(commands, (std::vector<WPARAM>{SC_MOUSEMENU}));
}

}  // namespace
