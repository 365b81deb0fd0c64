// The non-client area: the frame and caption as drawn, a caption drag and the
// close box, driven through the idle script.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlx::test::Image;
using vlx::test::Pointer;
using vlx::test::RecordingWindow;

constexpr RECT kPlace{100, 100, 400, 300};
constexpr DWORD kCaptioned = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;

Image Screen() { return vlx::test::ScreenImage(); }

class NonClientTest : public ::testing::Test {
 protected:
  vlx::test::UiScreen screen_;
  RecordingWindow w_{kCaptioned, kPlace};
  void SetUp() override {
    SetWindowTextW(w_.hwnd(), L"Caption text");
    w_.paintColour = RGB(255, 255, 255);
    SetActiveWindow(w_.hwnd());
    vlx::test::Pump();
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
  vlx::test::Pump();
  EXPECT_TRUE(Screen().Mostly(band, GetSysColor(COLOR_INACTIVECAPTION), 0, 0.7));
}

TEST_F(NonClientTest, ACaptionDragMovesTheWindow) {
  Pointer::MoveTo(200, CaptionY());
  vlx::test::OnIdle({[] { Pointer::MoveTo(220, CaptionY() + 10); }, [] { Pointer::MoveTo(240, CaptionY() + 30); },
                     [] { Pointer::Up(); }});
  Pointer::Down();
  vlx::test::Pump();
  RECT r;
  GetWindowRect(w_.hwnd(), &r);
  EXPECT_EQ(r.left, kPlace.left + 40);
  EXPECT_EQ(r.top, kPlace.top + 30);
  EXPECT_EQ(vlx::test::IdleLoops().front(), "caption drag");
  EXPECT_EQ(GetCapture(), nullptr);
  // The window is drawn at its new place.
  vlx::test::Pump();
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
    vlx::test::OnIdle({[k] { Pointer::MoveTo(k.release.x, k.release.y); }, [] { Pointer::Up(); }});
    Pointer::Down();
    vlx::test::Pump();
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

}  // namespace
