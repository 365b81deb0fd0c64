// Painting: update regions, erasing, UpdateWindow and RedrawWindow, clipping by
// children, siblings and window regions, checked on the offscreen screen.
#include <gtest/gtest.h>

#include "vlxtest/image.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Image;
using vlxtest::RecordingWindow;

// Pure colours, so a pixel check tells which window or fill drew it.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kYellow = RGB(255, 255, 0);

// Each call takes a fresh image of the offscreen screen, so a test that checks before and after a
// change takes two.
Image Screen() { return vlxtest::ScreenImage(); }

// The fixture holds only the screen, so every test starts on a new one; the windows are locals
// whose lifetime ends with the test or the loop pass.
class PaintTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
};

TEST_F(PaintTest, InvalidAreasUniteAndValidatingTakesThemAway) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 200});
  // Pumping first takes the paint that showing the window queues; without it the update region
  // would already hold the whole 200x200 client.
  vlxtest::Pump();
  RECT a{10, 10, 20, 20}, b{50, 60, 70, 80};
  InvalidateRect(w.hwnd(), &a, FALSE);
  InvalidateRect(w.hwnd(), &b, FALSE);
  RECT u;
  // The update rect is the bounding box of both parts: {10,10,70,80}, left from a and bottom from
  // b.
  ASSERT_TRUE(GetUpdateRect(w.hwnd(), &u, FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.bottom, 80);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  // Two disjoint rectangles make a complex region; once a is validated only b is left, a single
  // rectangle, hence SIMPLEREGION.
  EXPECT_EQ(GetUpdateRgn(w.hwnd(), rgn, FALSE), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(rgn, 15, 15));
  EXPECT_TRUE(PtInRegion(rgn, 55, 65));
  EXPECT_FALSE(PtInRegion(rgn, 30, 30));  // between the two: not invalid
  ValidateRect(w.hwnd(), &a);
  EXPECT_EQ(GetUpdateRgn(w.hwnd(), rgn, FALSE), SIMPLEREGION);
  // A null rect validates the whole client.
  ValidateRect(w.hwnd(), nullptr);
  EXPECT_FALSE(GetUpdateRect(w.hwnd(), &u, FALSE));
  DeleteObject(rgn);
  // A hidden window collects nothing.
  ShowWindow(w.hwnd(), SW_HIDE);
  InvalidateRect(w.hwnd(), nullptr, TRUE);
  EXPECT_FALSE(GetUpdateRect(w.hwnd(), &u, FALSE));
}

TEST_F(PaintTest, EraseBackgroundOnlyWhenAsked) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
  vlxtest::Pump();
  struct Case {
    BOOL first, second;
    bool erased;
  };
  // The erase request sticks: if either of the two invalidations of the same rect asks for it, the
  // one WM_PAINT comes with a WM_ERASEBKGND.
  for (const Case c : {Case{FALSE, FALSE, false}, Case{TRUE, FALSE, true}, Case{FALSE, TRUE, true}}) {
    w.Clear();
    RECT r{0, 0, 10, 10};
    InvalidateRect(w.hwnd(), &r, c.first);
    InvalidateRect(w.hwnd(), &r, c.second);
    vlxtest::Pump();
    // Both invalidations merge into a single paint.
    EXPECT_EQ(w.Only({WM_PAINT}).size(), 1u);
    EXPECT_EQ(!w.Only({WM_ERASEBKGND}).empty(), c.erased) << c.first << c.second;
  }
}

TEST_F(PaintTest, UpdateWindowPaintsOnlyWhatIsInvalidAndOnlyWhenSomethingIs) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 300});
  w.paintColour = kGreen;
  // No Pump before this: the paint after creation is delivered by UpdateWindow itself and fills
  // all 200x200 in green.
  UpdateWindow(w.hwnd());
  EXPECT_TRUE(Screen().Uniform(RECT{100, 100, 300, 300}, kGreen));
  w.Clear();
  // Nothing is invalid now, so this call must send no WM_PAINT.
  UpdateWindow(w.hwnd());
  EXPECT_TRUE(w.Only({WM_PAINT}).empty());

  w.paintColour = kRed;
  RECT r{20, 30, 60, 50};
  InvalidateRect(w.hwnd(), &r, FALSE);
  UpdateWindow(w.hwnd());
  EXPECT_EQ(w.Only({WM_PAINT}).size(), 1u);
  // UpdateWindow sends the paint directly rather than taking it from the queue.
  EXPECT_FALSE(w.messages.back().posted);
  const Image s = Screen();
  // Client {20,30,60,50} is screen {120,130,160,150}: the frameless popup's client origin is its
  // window origin (100,100).
  EXPECT_TRUE(s.Uniform(RECT{120, 130, 160, 150}, kRed));
  // Exactly 40 x 20 = 800 red pixels, so the red paint reached nothing outside the invalid rect.
  EXPECT_EQ(s.Count(RECT{100, 100, 300, 300}, kRed), 40 * 20);  // nothing beyond the invalid part
}

TEST_F(PaintTest, ARedrawWithUpdateNowIsOnTheScreenBeforeItReturns) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{10, 10, 110, 110});
  w.paintColour = kBlue;
  RedrawWindow(w.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_TRUE(Screen().Uniform(RECT{10, 10, 110, 110}, kBlue));
  MSG m;
  // RDW_UPDATENOW painted before returning, so no WM_PAINT is left pending.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(PaintTest, ChildrenClipTheParentOnlyWithClipChildrenAndSiblingsWithClipSiblings) {
  struct Case {
    DWORD parentStyle;
    DWORD lowerStyle;
    COLORREF childArea;   // the upper child's area after the parent fills its client
    COLORREF overlap;     // where the lower child overlaps the upper one, after the lower fills
  };
  // Parent filled blue over all 200x200 through its DC, then lower filled red through its own.
  // (30,30) lies only in upper: with WS_CLIPCHILDREN the parent's fill stays out and yellow
  // remains, without it blue. (70,70) is in both children: WS_CLIPSIBLINGS on lower keeps red out
  // of upper's area, so it shows yellow or the parent's blue; without it red covers it.
  const Case cases[] = {
      {WS_CLIPCHILDREN, WS_CLIPSIBLINGS, kYellow, kYellow},
      {0, WS_CLIPSIBLINGS, kBlue, kBlue},
      {WS_CLIPCHILDREN, 0, kYellow, kRed},
  };
  for (const Case& c : cases) {
    RecordingWindow parent(WS_POPUP | WS_VISIBLE | c.parentStyle, RECT{0, 0, 200, 200});
    RecordingWindow upper(WS_CHILD | WS_VISIBLE, RECT{20, 20, 80, 80}, parent.hwnd(), 1);
    RecordingWindow lower(WS_CHILD | WS_VISIBLE | c.lowerStyle, RECT{60, 60, 120, 120}, parent.hwnd(), 2);
    upper.paintColour = kYellow;
    lower.paintColour = kGreen;
    parent.paintColour = kGreen;
    UpdateWindow(parent.hwnd());
    HBRUSH blue = CreateSolidBrush(kBlue), red = CreateSolidBrush(kRed);
    HDC dc = GetDC(parent.hwnd());
    RECT all{0, 0, 200, 200};
    FillRect(dc, &all, blue);
    ReleaseDC(parent.hwnd(), dc);
    dc = GetDC(lower.hwnd());
    FillRect(dc, &all, red);
    ReleaseDC(lower.hwnd(), dc);
    DeleteObject(blue);
    DeleteObject(red);
    const Image s = Screen();
    EXPECT_EQ(s.At(30, 30), c.childArea) << c.parentStyle << " " << c.lowerStyle;
    EXPECT_EQ(s.At(70, 70), c.overlap) << c.parentStyle << " " << c.lowerStyle;
    // (110,110) is only in lower, (150,150) only in the parent.
    EXPECT_EQ(s.At(110, 110), kRed);                 // the lower child's own part
    EXPECT_EQ(s.At(150, 150), kBlue);                // the parent's own part
    EXPECT_EQ(s.At(199, 199), kBlue);
    // x = 200 is just past the parent's rect [0,200).
    EXPECT_NE(s.At(200, 200), kBlue);  // the desktop beyond
  }
}

TEST_F(PaintTest, InvalidatingAParentReachesChildrenUnlessItClipsThem) {
  for (DWORD style : {DWORD{0}, WS_CLIPCHILDREN}) {
    RecordingWindow parent(WS_POPUP | WS_VISIBLE | style, RECT{0, 0, 100, 100});
    RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, parent.hwnd(), 1);
    vlxtest::Pump();
    parent.Clear();
    child.Clear();
    InvalidateRect(parent.hwnd(), nullptr, TRUE);
    vlxtest::Pump();
    EXPECT_EQ(parent.Only({WM_PAINT}).size(), 1u);
    // Without WS_CLIPCHILDREN invalidating the whole parent also invalidates the child; with it
    // the child gets no paint.
    EXPECT_EQ(child.Only({WM_PAINT}).size(), style ? 0u : 1u);
    // RDW_ALLCHILDREN reaches them either way; parents paint first.
    std::vector<HWND> order;
    // Records the order of WM_PAINT only; returning false leaves each message to the window's
    // usual handling.
    auto note = [&order](HWND h, UINT m, WPARAM, LPARAM, LRESULT*) {
      if (m == WM_PAINT) order.push_back(h);
      return false;
    };
    parent.handler = note;
    child.handler = note;
    RedrawWindow(parent.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    vlxtest::Pump();
    EXPECT_EQ(order, (std::vector<HWND>{parent.hwnd(), child.hwnd()}));
  }
}

TEST_F(PaintTest, AWindowRegionClipsDrawingAndHitTesting) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{300, 300, 400, 400});
  w.paintColour = kRed;
  // The ellipse is in window coordinates, inscribed in screen 300..400; after SetWindowRgn the
  // system owns the region, so it is not deleted here.
  SetWindowRgn(w.hwnd(), CreateEllipticRgn(0, 0, 100, 100), TRUE);
  vlxtest::Pump();
  const Image s = Screen();
  EXPECT_EQ(s.At(350, 350), kRed);
  // (301,301) is a corner of the window rect but outside the ellipse, so neither drawing nor
  // WindowFromPoint finds the window there.
  EXPECT_EQ(s.At(301, 301), GetSysColor(COLOR_BACKGROUND));  // outside the ellipse: the desktop
  EXPECT_EQ(WindowFromPoint(POINT{350, 350}), w.hwnd());
  EXPECT_EQ(WindowFromPoint(POINT{301, 301}), nullptr);
  // Drawing through a DC stays inside the region too.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn copies into an existing region, hence the empty one created first; (1,1) is in
  // window coordinates.
  EXPECT_NE(GetWindowRgn(w.hwnd(), copy), ERROR);
  EXPECT_FALSE(PtInRegion(copy, 1, 1));
  DeleteObject(copy);
  s.Save("window-region.png");
}

TEST_F(PaintTest, MovingAWindowRepaintsWhatItUncovers) {
  RecordingWindow back(WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 300});
  RecordingWindow front(WS_POPUP | WS_VISIBLE, RECT{50, 50, 150, 150});
  back.paintColour = kGreen;
  front.paintColour = kRed;
  vlxtest::Pump();
  EXPECT_EQ(Screen().At(100, 100), kRed);
  // Front moves to screen 200..250: (100,100) it uncovers shows back's green, (220,220) is inside
  // its new place, (260,260) is beyond it.
  MoveWindow(front.hwnd(), 200, 200, 50, 50, TRUE);
  vlxtest::Pump();
  const Image s = Screen();
  EXPECT_EQ(s.At(100, 100), kGreen);
  EXPECT_EQ(s.At(220, 220), kRed);
  EXPECT_EQ(s.At(260, 260), kGreen);
}

TEST_F(PaintTest, AParentThatDoesNotClipItsChildrenGivesThemBackTheirFrames) {
  // The child's border (black) lies in the parent's client area: a parent
  // painting without WS_CLIPCHILDREN covers it, so it must be drawn again.
  RecordingWindow parent(WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 200});
  RecordingWindow child(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{40, 40, 120, 120}, parent.hwnd(), 1);
  parent.paintColour = kRed;
  child.paintColour = kGreen;
  vlxtest::Pump();
  RedrawWindow(parent.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const Image shot = Screen();
  // x = 40 is the outer column of the child's window rect, where its border sits; the parent's red
  // fill covered it, so the frame must come back.
  EXPECT_EQ(shot.At(40, 80), GetSysColor(COLOR_WINDOWFRAME)) << "the child's left border";
  EXPECT_EQ(shot.At(80, 80), kGreen);
  EXPECT_EQ(shot.At(20, 20), kRed);
}

}  // namespace

namespace {

// A child that goes away or moves gives its place back to the parent, also
// where the parent has a frame of its own (the child's place is in the
// parent's client coordinates).
TEST_F(PaintTest, HidingOrMovingAChildRepaintsTheParentWhereItWas) {
  enum class Change { Hide, Move };
  struct Case {
    DWORD parentStyle;
    Change change;
  };
  // Parents with frames offset the client origin, so the checked points go through ClientToScreen
  // instead of being used as screen points.
  const Case cases[] = {{0, Change::Hide},           {WS_DLGFRAME, Change::Hide}, {WS_BORDER, Change::Hide},
                        {WS_DLGFRAME, Change::Move}, {WS_CAPTION, Change::Move}};
  for (const Case& c : cases) {
    RecordingWindow parent(WS_POPUP | WS_VISIBLE | c.parentStyle, RECT{0, 0, 200, 200});
    // A thin line, as a menu's separator between rows.
    RecordingWindow line(WS_CHILD | WS_VISIBLE, RECT{20, 60, 180, 62}, parent.hwnd(), 1);
    parent.paintColour = kGreen;
    line.paintColour = kRed;
    vlxtest::Pump();
    // Row 61 is the second of the line's two rows (60 and 61), in the middle of its width.
    POINT at{100, 61};
    ClientToScreen(parent.hwnd(), &at);
    // Asserted first, so a green after the change shows the parent repainted there rather than the
    // line never being drawn.
    ASSERT_EQ(Screen().At(at.x, at.y), kRed);
    if (c.change == Change::Hide) ShowWindow(line.hwnd(), SW_HIDE);
    else MoveWindow(line.hwnd(), 20, 120, 160, 2, TRUE);
    vlxtest::Pump();
    const Image s = Screen();
    EXPECT_EQ(s.At(at.x, at.y), kGreen) << c.parentStyle << (c.change == Change::Hide ? " hide" : " move");
    // The line's left end, to check the whole width of its old place is given back, not only the
    // middle.
    POINT left{20, 60};
    ClientToScreen(parent.hwnd(), &left);
    EXPECT_EQ(s.At(left.x, left.y), kGreen) << c.parentStyle;
  }
}

}  // namespace
