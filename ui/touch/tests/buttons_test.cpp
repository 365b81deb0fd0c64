// Push, bitmap and meter buttons: colour derivations, the press/hover state
// machine on the manual clock, the long-press drop-down, notifications by id
// with the short handle, and their drawing probed pixel by pixel.
#include <gtest/gtest.h>

#include "lumetra/TouchBmpBtn.h"
#include "lumetra/TouchBtn.h"
#include "lumetra/TouchMenu.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::kParentBack;
using vlxtest::TouchTest;
using vlxtest::Advance;
using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;

constexpr UINT kId = 1234;

class CCountingBtn : public CTouchBtn {
 public:
  int paints = 0;
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    ++paints;
    CTouchBtn::DrawItem(dis);
  }
};

TEST(TouchBtnColourTest, SetColorDerivesLightFaceOutlineAndDisabledText) {
  struct Case {
    COLORREF face, back, light, outline;
  } cases[] = {
      {RGB(100, 150, 200), RGB(1, 2, 3), RGB(120, 170, 220), RGB(60, 110, 160)},
      {RGB(235, 234, 20), RGB(1, 2, 3), RGB(255, 254, 40), RGB(195, 194, 0)},  // 235 and more give 255
      {RGB(255, 255, 255), RGB(100, 20, 40), RGB(255, 255, 255), RGB(70, 0, 10)},  // white face: from back
      {RGB(30, 0, 39), RGB(0, 0, 0), RGB(50, 20, 59), RGB(0, 0, 0)},              // floors at 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    CTouchBtn b;
    b.SetColor(c.face, c.back, RGB(9, 9, 9));
    EXPECT_EQ(b.m_lightFace, c.light);
    EXPECT_EQ(b.m_outline, c.outline);
    EXPECT_EQ(b.m_disabledText, c.face);
    EXPECT_EQ(b.m_menuFace, c.face);
    EXPECT_EQ(b.m_menuBack, c.back);
    CTouchBmpBtn bmp;
    bmp.SetColor(c.face, c.back, RGB(9, 9, 9));
    EXPECT_EQ(bmp.m_lightFace, c.light);
    EXPECT_EQ(bmp.m_outline, c.outline);
  }
}

class TouchBtnTest : public TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ASSERT_TRUE(btn.Create(L"Record", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(20, 20, 180, 60), &parent, kId));
    btn.SetColor(RGB(200, 200, 200), RGB(10, 10, 10), RGB(250, 250, 0));
    Pump();
    parent.notices.clear();
  }
  void Press() {
    CPoint c = Centre(btn);
    Pointer::MoveTo(c.x, c.y);
    Pump();
    Pointer::Down();
    Pump();
  }
  std::vector<vlxtest::Notice> Commands() const { return parent.Of(WM_COMMAND); }
  CCountingBtn btn;
};

TEST_F(TouchBtnTest, AClickPostsTheCommandByIdWithTheShortHandleExactlyOnce) {
  Press();
  Pointer::Up();
  Pump();
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, kId);
  EXPECT_EQ(cmds[0].lParam, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(btn.m_hWnd) & 0xFFFF));
  // The release goes on to the parent too, in its coordinates.
  auto ups = parent.Of(WM_LBUTTONUP);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(LOWORD(ups[0].lParam), 20 + 80);

  // Posted: nothing arrives before the queue is pumped.
  parent.notices.clear();
  btn.NotifyParent(77);
  EXPECT_TRUE(Commands().empty());
  Pump();
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(Commands()[0].wParam, 77u);
}

TEST_F(TouchBtnTest, AReleaseAfterThePointerLeftPostsNothing) {
  Press();
  EXPECT_EQ(btn.GetState(), 1u);
  Pointer::MoveTo(5, 5);  // off the button: the hover poll notices
  Advance(60);
  Pump();
  EXPECT_EQ(btn.GetState(), 0u);
  CPoint c = Centre(btn);
  Pointer::MoveTo(c.x, c.y);
  Pump();
  EXPECT_EQ(btn.GetState(), 2u);  // back over it, but no longer pressed
  Pointer::Up();
  Pump();
  EXPECT_TRUE(Commands().empty());
}

TEST_F(TouchBtnTest, ADisabledButtonPostsNothingAndPaintsInItsDisabledColour) {
  btn.EnableWindow(FALSE);
  Pump();
  Press();
  Pointer::Up();
  Pump();
  EXPECT_TRUE(Commands().empty());
  Image shot = vlxtest::ScreenImage();
  CPoint arrow = OnScreen(btn, 3, 20);  // the arrow's line starts at the border
  EXPECT_EQ(shot.At(arrow.x + 2, arrow.y), RGB(200, 200, 200));
  EXPECT_EQ(shot.At(arrow.x + 4, arrow.y - 1), RGB(200, 200, 200));
}

// A face of the parent's own colour would make the disabled text vanish: it
// is drawn halfway between the text colour and the background instead.
TEST_F(TouchBtnTest, ADisabledButtonOnItsFaceColourStaysLegible) {
  btn.SetColor(vlxtest::kParentBack, RGB(10, 10, 10), RGB(250, 250, 0));
  btn.EnableWindow(FALSE);
  Pump();
  Image shot = vlxtest::ScreenImage();
  CPoint arrow = OnScreen(btn, 3, 20);
  EXPECT_EQ(shot.At(arrow.x + 2, arrow.y), lumetra::Mix(RGB(250, 250, 0), vlxtest::kParentBack));
}

TEST_F(TouchBtnTest, TheArrowsPixelsAndTheUnderlineOnlyWhileHoveredOrPressed) {
  const COLORREF text = RGB(250, 250, 0);
  CPoint a = OnScreen(btn, 3, 20);
  Image shot = vlxtest::ScreenImage();
  for (POINT p : {POINT{4, -1}, POINT{3, -2}, POINT{4, 1}, POINT{3, 2}, POINT{0, 0}, POINT{5, 0}})
    EXPECT_EQ(shot.At(a.x + p.x, a.y + p.y), text) << p.x << "," << p.y;
  for (POINT p : {POINT{2, -1}, POINT{5, -2}, POINT{2, 1}, POINT{5, 2}, POINT{6, 0}})
    EXPECT_EQ(shot.At(a.x + p.x, a.y + p.y), kParentBack) << p.x << "," << p.y;
  shot.Save("touchbtn-normal.png");

  // Lower half of the caption area, below the glyphs: the underline shows as a long run.
  CPoint tl = OnScreen(btn, 13, 25), br = OnScreen(btn, 160, 38);
  CRect under(tl.x, tl.y, br.x, br.y);
  auto longestRun = [&](const Image& img) {
    int best = 0;
    for (int y = under.top; y < under.bottom; ++y) {
      int run = 0;
      for (int x = under.left; x < under.right; ++x) {
        run = img.At(x, y) == text ? run + 1 : 0;
        best = std::max(best, run);
      }
    }
    return best;
  };
  EXPECT_LT(longestRun(shot), 20);
  btn.SetInternalState(2);
  Image hovered = vlxtest::ScreenImage();
  hovered.Save("touchbtn-hover.png");
  EXPECT_GE(longestRun(hovered), 30);
  btn.SetInternalState(1);
  Image pressed = vlxtest::ScreenImage();
  EXPECT_GE(longestRun(pressed), 30);
  // Pressed moves the arrow one pixel right and down.
  EXPECT_EQ(pressed.At(a.x + 1, a.y + 1), text);
  EXPECT_EQ(pressed.At(a.x + 5, a.y), text);  // the pixel above the line: (x+4, y-1) moved
  EXPECT_EQ(pressed.At(a.x, a.y), kParentBack);
}

TEST_F(TouchBtnTest, SetWindowTextWithTheSameTextDoesNotRepaint) {
  int before = btn.paints;
  btn.SetWindowTextW(L"Record");
  Pump();
  EXPECT_EQ(btn.paints, before);
  btn.SetWindowTextW(L"Stop");
  Pump();
  EXPECT_GT(btn.paints, before);
}

// The long press: the idle script runs inside the menu's own loop.
class TouchBtnDropDownTest : public TouchBtnTest {
 protected:
  HWND OpenMenu() { return FindWindowW(nullptr, lumetra::kTouchMenuTitle); }
  bool MenuShown() {
    HWND m = OpenMenu();
    return m && IsWindowVisible(m);
  }
};

TEST_F(TouchBtnDropDownTest, ALongPressOpensTheDropDownAfter900msOnlyWhenAssignableWithEntries) {
  // No entries: nothing opens.
  Press();
  Advance(1000);
  Pump();
  EXPECT_EQ(OpenMenu(), nullptr);
  Pointer::Up();
  Pump();
  parent.notices.clear();

  EXPECT_EQ(btn.AddString(L"One", 0), 0);
  EXPECT_EQ(btn.AddString(L"Two", 55), 1);
  EXPECT_EQ(btn.EntryCommands(), (std::vector<UINT>{kId, 55}));

  // Assignable switched off: nothing opens.
  btn.SetAssignable(FALSE);
  Press();
  Advance(1000);
  Pump();
  EXPECT_FALSE(MenuShown());
  Pointer::Up();
  Pump();
  btn.SetAssignable(TRUE);

  // The pointer left before 900 ms: nothing opens.
  Press();
  Pointer::MoveTo(5, 5);
  Advance(1000);
  Pump();
  EXPECT_FALSE(MenuShown());
  Pointer::Up();
  Pump();

  // Held for 899 ms: not yet; at 900 ms it opens, at the pointer.
  Press();
  Advance(899);
  Pump();
  EXPECT_FALSE(MenuShown());
  bool shown = false;
  CRect menuRect;
  vlxtest::OnIdle({[&] {
    shown = MenuShown();
    if (shown) ::GetWindowRect(OpenMenu(), &menuRect);
    CPoint outside = OnScreen(parent, 10, 290);
    Pointer::Click(outside.x, outside.y);  // a press outside closes it
  }});
  Advance(1);
  Pump();
  EXPECT_TRUE(shown);
  EXPECT_EQ(menuRect.TopLeft(), Centre(btn));
  EXPECT_FALSE(MenuShown());
  // The press that closed it still reached the window under the pointer.
  EXPECT_EQ(parent.Of(WM_LBUTTONDOWN).size(), 1u);
}

TEST_F(TouchBtnDropDownTest, ChoosingAnEntryRelabelsTheButtonAndTakesItsCommand) {
  // Commands of their own, so that taking one shows.
  btn.AddString(L"Alpha", 700);
  btn.AddString(L"Beta", 701);
  Press();
  vlxtest::OnIdle({[&] {
    HWND row = ::GetDlgItem(OpenMenu(), lumetra::kMenuRowFirstId + 1);
    ASSERT_NE(row, nullptr);
    RECT r;
    ::GetWindowRect(row, &r);
    Pointer::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }});
  Advance(900);
  Pump();
  Pointer::Up();
  Pump();
  EXPECT_EQ(btn.GetWindowTextString(), L"Beta");
  EXPECT_EQ(btn.GetID(), 701u);
  EXPECT_FALSE(MenuShown());
  // The label change posts no command of the entry.
  for (const auto& n : Commands()) {
    EXPECT_NE(n.wParam, 101u);
    EXPECT_NE(n.wParam, 701u);
  }
}

TEST_F(TouchBtnDropDownTest, WithoutChangeLabelTheEntryCommandGoesToTheParent) {
  btn.AddString(L"Alpha", 700);
  btn.SetChangeLabel(FALSE);
  btn.PostMessage(WM_COMMAND, 100, 0);  // the drop-down's answer for entry 0
  Pump();
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 700u);
  EXPECT_EQ(btn.GetWindowTextString(), L"Record");
}

TEST_F(TouchBtnDropDownTest, The257thEntryIsRefusedAndEveryEntryStaysReachable) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(btn.AddString(CString(std::to_wstring(i).c_str()), 1000 + i), i);
  EXPECT_EQ(btn.AddString(L"one too many", 5), -1);
  EXPECT_EQ(btn.EntryCommands().size(), 256u);
  btn.SetChangeLabel(FALSE);
  btn.PostMessage(WM_COMMAND, 355, 0);  // the last entry
  btn.PostMessage(WM_COMMAND, 300, 0);
  Pump();
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].wParam, 1255u);
  EXPECT_EQ(cmds[1].wParam, 1200u);
}

TEST_F(TouchBtnTest, SetCheckGivesTheStandardLookAndTheSystemsClick) {
  btn.SetCheck(TRUE);
  EXPECT_EQ(btn.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
  Pump();
  CPoint c = Centre(btn);
  Pointer::Click(c.x, c.y);
  Pump();
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(LOWORD(cmds[0].wParam), kId);
  EXPECT_EQ(HIWORD(cmds[0].wParam), BN_CLICKED);
  EXPECT_EQ(cmds[0].lParam, reinterpret_cast<LPARAM>(btn.m_hWnd));  // the system's own notification
  // Kept on purpose: SetCheck(FALSE) clears only the flag.
  btn.SetCheck(FALSE);
  EXPECT_FALSE(btn.GetCheck());
  EXPECT_EQ(btn.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
}

// ------------------------------------------------------------ CTouchBmpBtn

class TouchBmpBtnTest : public TouchTest {
 protected:
  static constexpr COLORREF kFace = RGB(0, 160, 0), kGlyph = RGB(255, 0, 0);
  void Make(UINT style, const CRect& r) {
    ASSERT_TRUE(bmp.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, r, &parent, 77));
    bmp.SetColor(kFace, RGB(0, 0, 0), kGlyph);
    bmp.SetTouchButtonStyle(style);
    Pump();
  }
  CTouchBmpBtn bmp;
};

TEST_F(TouchBmpBtnTest, TheFourOutlineShapes) {
  // Client 100 x 40, touch inset 3: d = 34.
  struct Case {
    UINT style;
    const char* name;
    POINT inside[2];
    POINT outside[2];
  } cases[] = {
      {1, "half-round left", {{8, 20}, {95, 6}}, {{4, 5}, {98, 20}}},
      {2, "half-round right", {{5, 6}, {92, 20}}, {{96, 5}, {1, 20}}},
      {4, "rectangle", {{5, 5}, {95, 35}}, {{1, 1}, {98, 38}}},
      {0, "circle", {{20, 20}, {5, 20}}, {{60, 20}, {6, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.style, CRect(10, 10, 110, 50));
    Image shot = vlxtest::ScreenImage();
    for (POINT p : c.inside) EXPECT_EQ(shot.At(OnScreen(bmp, p.x, p.y).x, OnScreen(bmp, p.x, p.y).y), kFace)
        << p.x << "," << p.y;
    for (POINT p : c.outside)
      EXPECT_EQ(shot.At(OnScreen(bmp, p.x, p.y).x, OnScreen(bmp, p.x, p.y).y), kParentBack) << p.x << "," << p.y;
    bmp.DestroyWindow();
  }
}

TEST_F(TouchBmpBtnTest, TheGlyphIsCentredInTheGlyphColourAndMovesWhilePressed) {
  Make(4, CRect(10, 10, 110, 50));
  ASSERT_TRUE(bmp.LoadBitmapW(lumetra::kMenuBtnGlyph.id));
  EXPECT_EQ(bmp.GetGlyphSize(), CSize(10, 5));
  bmp.Invalidate();
  Pump();
  CPoint centre = bmp.GetShapeCentre();
  CPoint topLeft = OnScreen(bmp, centre.x - 5, centre.y - 2);  // the triangle's top row is full
  Image shot = vlxtest::ScreenImage();
  shot.Save("touchbmpbtn-glyph.png");
  EXPECT_EQ(shot.At(topLeft.x, topLeft.y), kGlyph);
  EXPECT_EQ(shot.At(topLeft.x + 9, topLeft.y), kGlyph);
  EXPECT_EQ(shot.At(topLeft.x, topLeft.y + 4), kFace);  // the triangle's tip row is narrow

  CPoint c = Centre(bmp);
  Pointer::MoveTo(c.x, c.y);
  Pump();
  Pointer::Down();
  Pump();
  EXPECT_EQ(bmp.GetState(), 1u);
  Image pressed = vlxtest::ScreenImage();
  EXPECT_EQ(pressed.At(topLeft.x + 10, topLeft.y + 1), kGlyph);
  EXPECT_NE(pressed.At(topLeft.x, topLeft.y), kGlyph);
  Pointer::Up();
  Pump();
  // The system's own click reaches the parent.
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(HIWORD(cmds[0].wParam), BN_CLICKED);
}

TEST_F(TouchBmpBtnTest, AGlyphThatFailsToLoadKeepsTheOldOne) {
  Make(4, CRect(10, 10, 110, 50));
  ASSERT_TRUE(bmp.LoadBitmapW(lumetra::kMenuBtnGlyph.id));
  EXPECT_FALSE(bmp.LoadBitmapW(4242));
  EXPECT_EQ(bmp.GetGlyphSize(), CSize(10, 5));
  bmp.Invalidate();
  Pump();
  CPoint centre = bmp.GetShapeCentre();
  CPoint topLeft = OnScreen(bmp, centre.x - 5, centre.y - 2);
  EXPECT_EQ(vlxtest::ScreenImage().At(topLeft.x, topLeft.y), kGlyph);
}

TEST_F(TouchBmpBtnTest, TinyAndEmptyButtonsDrawNoShape) {
  for (CRect r : {CRect(10, 10, 40, 14), CRect(10, 10, 10, 10), CRect(10, 10, 14, 40)}) {
    for (UINT style : {0u, 1u, 2u, 4u}) {
      Make(style, r);
      bmp.Invalidate();
      Pump();
      EXPECT_EQ(bmp.m_path->GetPointCount(), 0);
      bmp.DestroyWindow();
    }
  }
}

TEST_F(TouchBmpBtnTest, TheMeterButtonHasItsGlyphBandAndCircle) {
  CAudioMeterBtn meter;
  ASSERT_TRUE(meter.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 130, 50), &parent, 78));
  Pump();
  EXPECT_EQ(meter.GetGlyphSize(), CSize(16, 15));
  EXPECT_EQ(meter.m_style, 8u);
  Image shot = vlxtest::ScreenImage();
  shot.Save("audiometerbtn-touch.png");
  // The band fills the lower left; the circle at the left is white.
  CPoint band = OnScreen(meter, 60, 32);
  EXPECT_EQ(shot.At(band.x, band.y), RGB(0xDF, 0xDF, 0xDF));
  CPoint circle = OnScreen(meter, 6, 20);
  EXPECT_EQ(shot.At(circle.x, circle.y), RGB(0xDF, 0xDF, 0xDF));
  CRect glyphArea(OnScreen(meter, 3, 3), OnScreen(meter, 37, 37));
  EXPECT_GT(shot.Count(glyphArea, RGB(0, 0, 0)), 20);
}

}  // namespace
