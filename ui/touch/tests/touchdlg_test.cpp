// The dialog base: size clamped to the work area with its rounded region,
// colours and brushes, the title band's drag (10 pixels is not a move), the
// close button, the button column and the message panel.
#include <gtest/gtest.h>

#include <algorithm>

#include "touchdlg_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::DialogMetrics;
using vlxtest::DialogTest;
using vlxtest::WorkstationDialogTest;
using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;
using M = DialogMetrics;

// TitleButtonFace adds 25 to each of red, green and blue and caps each at 255 on its own: (231,
// 10, 240) gives 231 + 25 = 256 → 255, then 10 + 25 = 35, then 240 + 25 = 265 → 255. A carry out
// of one channel would have changed its neighbour, and the second case rules that out.
TEST(TitleButtonFaceTest, EachChannelIsLightenedBy25AndCappedAlone) {
  struct Case {
    COLORREF title, face;
  } cases[] = {
      {RGB(60, 90, 109), RGB(85, 115, 134)},
      {RGB(231, 10, 240), RGB(255, 35, 255)},  // a full channel stays in its own byte
      {RGB(0, 230, 0), RGB(25, 255, 25)},
      {RGB(255, 255, 255), RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(lumetra::TitleButtonFace(c.title), c.face);
  }
}

class TouchDlgTest : public DialogTest {
 protected:
  // A 400 x 300 dialog shown modeless.
  void Show(CTouchDlg& dlg, UINT templateId = lumetra::kTemplateTouchDlg) {
    // Creates the dialog from the template with the fixture's parent, then shows it and pumps, so
    // layout and painting are done before any rectangle or pixel is read.
    ASSERT_TRUE(dlg.Create(templateId, &parent));
    dlg.ShowWindow(SW_SHOW);
    Pump();
  }
};

TEST_F(TouchDlgTest, CentredInTheWorkAreaAndClampedToIt) {
  CTouchDlg dlg(L"Sized", CSize(400, 300), 0, &parent);
  Show(dlg);
  // The work area is 900 x 700 at (20, 10), so a 400 x 300 dialog is centred at offsets (900 -
  // 400) / 2 = 250 and (700 - 300) / 2 = 200.
  EXPECT_EQ(WindowOf(dlg), CRect(20 + 250, 10 + 200, 20 + 650, 10 + 500));
  CString text;
  dlg.GetWindowText(text);
  EXPECT_EQ(text, CString(L"Sized"));

  // 5000 x 5000 is larger than the work area both ways, so the size is clamped to 900 x 700. Once
  // shown, the window covers the whole work area from (20, 10).
  dlg.SetDlgSize(5000, 5000);
  EXPECT_EQ(dlg.GetDlgSize(), CSize(M::kWidth, M::kHeight));
  EXPECT_FALSE(dlg.IsWindowVisible());  // placed hidden, as the host shows it
  dlg.ShowWindow(SW_SHOW);
  Pump();
  const CRect w = WindowOf(dlg);
  EXPECT_EQ(w, CRect(M::kLeft, M::kTop, M::kLeft + M::kWidth, M::kTop + M::kHeight));

  CRgn region;
  // GetWindowRgn copies into an existing region, so an empty one is made first. A result of ERROR
  // would mean the window has no region.
  region.CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(dlg.GetWindowRgn(static_cast<HRGN>(region.m_hObject)), ERROR);
  // The region is in window coordinates. The corners (0, 0) and (899, 699) are cut off by the
  // rounding, while the midpoints of the top, right and bottom edges are kept.
  EXPECT_FALSE(region.PtInRegion(0, 0));
  EXPECT_FALSE(region.PtInRegion(M::kWidth - 1, M::kHeight - 1));
  EXPECT_TRUE(region.PtInRegion(M::kWidth / 2, 0));
  EXPECT_TRUE(region.PtInRegion(M::kWidth - 1, M::kHeight / 2));
  EXPECT_TRUE(region.PtInRegion(M::kWidth / 2, M::kHeight - 1));

  // The corner outside the region shows what lies behind the dialog.
  Image behind = vlxtest::ScreenImage();
  dlg.ShowWindow(SW_HIDE);
  Pump();
  Image without = vlxtest::ScreenImage();
  EXPECT_EQ(behind.At(w.left, w.top), without.At(w.left, w.top));
  EXPECT_NE(behind.At(w.left + 40, w.top + 40), without.At(w.left + 40, w.top + 40));
}

// SetDlgColor derives the face colour from the title colour through TitleButtonFace. It keeps the
// existing brush handles when it is given the colours it already has.
TEST_F(TouchDlgTest, SetDlgColorKeepsItsBrushesForTheSameColours) {
  CTouchDlg dlg(&parent);
  COLORREF title = 0, face = 0, body = 0;
  dlg.GetDlgColor(&title, &face, &body);
  EXPECT_EQ(title, PlendarGetColor(lumetra::kColourTitleTouch));
  EXPECT_EQ(face, PlendarGetColor(lumetra::kColourTitleFaceTouch));
  EXPECT_EQ(body, PlendarGetColor(lumetra::kColourDlgBody));
  HGDIOBJ bodyBrush = dlg.m_bodyBrush.m_hObject, titleBrush = dlg.m_titleBrush.m_hObject;
  // The handles are compared before and after, so equal m_hObject values show that no brush was
  // recreated.
  dlg.SetDlgColor(title, body);
  EXPECT_EQ(dlg.m_bodyBrush.m_hObject, bodyBrush);
  EXPECT_EQ(dlg.m_titleBrush.m_hObject, titleBrush);
  EXPECT_EQ(dlg.m_faceColour, face);

  // New colours do change things: title (240, 20, 100) gives face (240 + 25 capped, 20 + 25, 100 +
  // 25) = (255, 45, 125).
  dlg.SetDlgColor(RGB(240, 20, 100), RGB(1, 2, 3));
  dlg.GetDlgColor(&title, &face, &body);
  EXPECT_EQ(title, RGB(240, 20, 100));
  EXPECT_EQ(face, RGB(255, 45, 125));
  EXPECT_EQ(body, RGB(1, 2, 3));
  LOGBRUSH lb{};
  // GetObject fills a LOGBRUSH whose lbColor shows the body brush was rebuilt with the new colour.
  ASSERT_TRUE(dlg.m_bodyBrush.GetObject(sizeof lb, &lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  // Null pointers are skipped, so only the body colour is asked for here.
  dlg.GetDlgColor(nullptr, nullptr, &body);
  EXPECT_EQ(body, RGB(1, 2, 3));
}

// Each case presses in the title band and releases after moving by (dx, dy). A move of 10 pixels
// on both axes leaves the dialog in place; 11 on either axis moves the window by exactly the
// offset.
TEST_F(TouchDlgTest, ADragMovesTheDialogOnlyPastTenPixels) {
  struct Case {
    int dx, dy;
    bool moves;
  } cases[] = {{10, 10, false}, {-10, -10, false}, {11, 0, true}, {0, 11, true}, {-11, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    CTouchDlg dlg(L"Drag", CSize(400, 300), 0, &parent);
    Show(dlg);
    const CRect before = WindowOf(dlg);
    // The press is 100 pixels in from the left and 3 + b / 2 = 18 pixels down, inside the 30-pixel
    // band.
    const CPoint press(before.left + 100, before.top + 3 + M::b / 2);
    Pointer::MoveTo(press.x, press.y);
    Pointer::Down();
    Pump();
    EXPECT_TRUE(dlg.IsDragging());
    Pointer::MoveTo(press.x + c.dx, press.y + c.dy);
    Pointer::Up();
    Pump();
    EXPECT_FALSE(dlg.IsDragging());
    EXPECT_EQ(dlg.HasMoved() != FALSE, c.moves);
    CRect after = WindowOf(dlg);
    EXPECT_EQ(after, c.moves ? CRect(before) + CPoint(c.dx, c.dy) : before);
  }
}

TEST_F(TouchDlgTest, OnlyThePressInTheBandStartsADrag) {
  CTouchDlg dlg(L"Band", CSize(400, 300), 0, &parent);
  Show(dlg);
  const CRect w = WindowOf(dlg);
  // The three clicks land at top + 3 + b + 1 = top + 34 (just below the band), at top + 1 (above
  // it), and 1 pixel in from the left edge. None of them starts a drag.
  for (CPoint p : {CPoint(w.left + 100, w.top + 3 + M::b + 1), CPoint(w.left + 100, w.top + 1),
                   CPoint(w.left + 1, w.top + 10)}) {
    Pointer::Click(p.x, p.y);
    Pump();
    EXPECT_FALSE(dlg.IsDragging());
  }
  // With SetMovable(FALSE), even a press at top + 10 is ignored, though that spot starts a drag in
  // the next test.
  dlg.SetMovable(FALSE);
  Pointer::MoveTo(w.left + 100, w.top + 10);
  Pointer::Down();
  Pump();
  EXPECT_FALSE(dlg.IsDragging());
  Pointer::Up();
  Pump();
}

TEST_F(TouchDlgTest, ADragThatLosesTheCaptureEndsThere) {
  CTouchDlg dlg(L"Capture", CSize(400, 300), 0, &parent);
  Show(dlg);
  const CRect before = WindowOf(dlg);
  Pointer::MoveTo(before.left + 100, before.top + 10);
  Pointer::Down();
  Pump();
  ASSERT_TRUE(dlg.IsDragging());
  ReleaseCapture();  // something else took the pointer
  Pump();
  // Losing the capture ends the drag at once, so a later release is not taken as the drag's end.
  EXPECT_FALSE(dlg.IsDragging());
  // A release later, over the dialog's body, does not move it.
  Pointer::MoveTo(before.left + 150, before.top + 150);
  Pointer::Up();
  Pump();
  EXPECT_EQ(WindowOf(dlg), before);
}

TEST_F(TouchDlgTest, TheCloseButtonEndsWithCancel) {
  CTouchDlg dlg(L"Close", CSize(400, 300), 0, &parent);
  CRect closeRect;
  CSize glyph;
  // This idle step runs inside DoModal's loop. It reads the close button's rectangle and glyph
  // size while the window exists, then clicks the button's centre.
  vlxtest::OnIdle({[&] {
    closeRect = InParent(dlg.CloseButton());
    glyph = dlg.CloseButton().GetGlyphSize();
    CPoint c = Centre(dlg.CloseButton());
    Pointer::Click(c.x, c.y);
  }});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // right = 400 - 5 - 6 = 389 and top = 5 + 1 = 6, so the button is expected at (349, 6)-(389,
  // 36): 40 wide and b = 30 high.
  const int right = 400 - M::x - 6, top = M::x + 1;
  EXPECT_EQ(closeRect, CRect(right - 40, top, right, top + M::b));
  EXPECT_EQ(glyph, CSize(9, 9));
}

TEST_F(TouchDlgTest, NoTitleButtonWithFlagTwo) {
  // kDlgNoTitleButton wins over kDlgHasMenu. Neither the close button nor the menu button is made,
  // and InsertItemToMenu then returns -1.
  for (UINT flags : {lumetra::kDlgNoTitleButton, lumetra::kDlgNoTitleButton | lumetra::kDlgHasMenu}) {
    CTouchDlg dlg(L"Plain", CSize(400, 300), flags, &parent);
    Show(dlg);
    EXPECT_EQ(dlg.GetDlgItem(lumetra::kIdCloseButton), nullptr);
    EXPECT_EQ(dlg.GetDlgItem(lumetra::kIdMenuButton), nullptr);
    EXPECT_EQ(dlg.InsertItemToMenu(-1, 0, 100, L"one", nullptr), -1);
  }
}

// Records the commands the dialog gets.
class CCommandDlg : public CTouchDlg {
 public:
  using CTouchDlg::CTouchDlg;
  std::vector<UINT> commands;
  // The command id in the low word is recorded before the base class handles it, so the dialog
  // still acts on every command.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    commands.push_back(LOWORD(wParam));
    return CTouchDlg::OnCommand(wParam, lParam);
  }
};

TEST_F(TouchDlgTest, TheMenuButtonOpensItsMenuAtTheCursor) {
  CCommandDlg dlg(L"Menu", CSize(400, 300), lumetra::kDlgHasMenu, &parent);
  EXPECT_EQ(dlg.InsertItemToMenu(-1, 0, 100, L"early", nullptr), -1);  // no button before the window
  Show(dlg);
  // With kDlgHasMenu, the menu button takes the close button's place at the same (349, 6)-(389,
  // 36) rectangle, and no close button is made.
  EXPECT_EQ(dlg.CloseButton().m_hWnd, nullptr);
  ASSERT_NE(dlg.MenuButton().m_hWnd, nullptr);
  const int right = 400 - M::x - 6, top = M::x + 1;
  EXPECT_EQ(InParent(dlg.MenuButton()), CRect(right - 40, top, right, top + M::b));
  // Position -1 appends, and the returned value is the new item's index: 0, then 1.
  EXPECT_EQ(dlg.InsertItemToMenu(-1, 0, 7001, L"Eject", nullptr), 0);
  EXPECT_EQ(dlg.InsertItemToMenu(-1, 0, 7002, L"Format", nullptr), 1);
  dlg.SetMenuCmdRange(7001, 7002);
  EXPECT_EQ(dlg.MenuButton().m_menu.m_firstCmd, 7001u);

  // The press is 3 pixels right of and 2 below the button's centre. The menu corner is expected to
  // equal it, which shows the menu opens at the pointer rather than at the button.
  const CPoint press = Centre(dlg.MenuButton()) + CPoint(3, 2);
  CRect menu;
  // This idle step runs with the menu open. It records the menu's rectangle and clicks row 1, the
  // "Format" item with command 7002, which must then reach OnCommand.
  vlxtest::OnIdle({[&] {
    dlg.MenuButton().m_menu.GetWindowRect(&menu);
    CPoint row = Centre(dlg.MenuButton().m_menu.Rows()[1]->m_button);
    Pointer::Click(row.x, row.y);
  }});
  Pointer::Click(press.x, press.y);
  Pump();
  Pump();
  EXPECT_EQ(menu.TopLeft(), press);
  EXPECT_NE(std::find(dlg.commands.begin(), dlg.commands.end(), 7002u), dlg.commands.end());
}

TEST_F(TouchDlgTest, TheButtonColumnAndThePanel) {
  // Positive positions count rows from the top and negative ones from the bottom. In a 400 x 300
  // client the column runs from 305 to 394, so each button is 89 wide and r = 40 high.
  CTouchDlg dlg(lumetra::kTemplateMessageBox, L"Column", CSize(400, 300), 0, &parent);
  Show(dlg, lumetra::kTemplateMessageBox);
  CRect client;
  dlg.GetClientRect(&client);
  ASSERT_EQ(client, CRect(0, 0, 400, 300));
  // Rows from the top start under the band; from the bottom they leave s/2
  // between rows.
  struct Case {
    UINT id;
    int position, top;
  } cases[] = {{IDOK, 1, 47}, {IDCANCEL, 2, 92}, {lumetra::kIdYes, -1, 244}, {lumetra::kIdNo, -2, 199},
               {lumetra::kIdAbort, -3, 154}};
  // Expected tops: row 1 is at 47, the inner rectangle's top 37 plus s = 10, and each further row
  // is r + s / 2 = 45 lower. Row -1 ends at 284, the inner bottom 294 less s, so its top is 244;
  // rows -2 and -3 are 45 and 90 higher.
  CTouchBtn buttons[5];
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].position);
    // The last argument is TRUE only for the first button, which takes the title colour as its
    // face; the others get the plain button face.
    EXPECT_TRUE(dlg.InsertTouchBtn(&buttons[i], cases[i].id, cases[i].position, i == 0));
    EXPECT_TRUE(buttons[i].IsWindowVisible());
    EXPECT_TRUE(buttons[i].GetCheck());  // the system's push-button look
    EXPECT_EQ(InParent(buttons[i]), CRect(305, cases[i].top, 394, cases[i].top + M::r));
  }
  EXPECT_EQ(buttons[0].m_face, dlg.m_titleColour);
  EXPECT_EQ(buttons[1].m_face, PlendarGetColor(lumetra::kColourPlainButtonFace));
  // SetPageTop(20) shifts the rows counted from the top down by 20, so row 1 now starts at 47 + 20
  // = 67.
  dlg.SetPageTop(20);
  CTouchBtn lower;
  dlg.InsertTouchBtn(&lower, lumetra::kIdRetry, 1, FALSE);
  EXPECT_EQ(InParent(lower).top, 67);

  // The message rectangle runs from the inner left plus m (5 + 8 = 13) to the column's left less s
  // (305 - 10 = 295). Top and bottom, 47 and 284, match the outer button rows.
  EXPECT_EQ(dlg.GetMsgRect(client), CRect(13, 47, 295, 284));
  CRect inner;
  dlg.GetTouchDlgClientRect(&inner);
  EXPECT_EQ(inner, CRect(5, 37, 395, 294));
}

TEST_F(TouchDlgTest, FramePanelAndCaptionAreDrawn) {
  CTouchDlg dlg(L"Caption", CSize(400, 300), 0, &parent);
  Show(dlg);
  Image shot = vlxtest::ScreenImage();
  const CRect w = WindowOf(dlg);
  shot.Save("touchdlg-touch.png");
  const COLORREF title = dlg.m_titleColour, body = dlg.m_bodyColour;
  const COLORREF panel = PlendarGetColor(lumetra::kColourList);
  // The band left of the close button, under the caption's text.
  EXPECT_TRUE(shot.Mostly(CRect(w.left + 200, w.top + 4, w.left + 300, w.top + 30), title, 0, 0.95));
  EXPECT_TRUE(shot.Has(CRect(w.left + 8, w.top + 4, w.left + 120, w.top + 30),
                       PlendarGetColor(lumetra::kColourCaption), 40, 5));
  // The panel is filled inside its black outline; the body around it.
  EXPECT_TRUE(shot.Uniform(CRect(w.left + 30, w.top + 60, w.left + 280, w.top + 270), panel));
  EXPECT_TRUE(shot.Has(CRect(w.left + 13, w.top + 100, w.left + 14, w.top + 200), RGB(0, 0, 0), 0, 90));
  EXPECT_TRUE(shot.Uniform(CRect(w.left + 4, w.top + 100, w.left + 12, w.top + 200), body));
  // The outline pen along the left edge.
  EXPECT_TRUE(shot.Has(CRect(w.left, w.top + 100, w.left + 3, w.top + 200),
                       PlendarGetColor(lumetra::kColourDlgOutline), 30, 90));
}

TEST_F(WorkstationDialogTest, AnOrdinaryCaptionedDialog) {
  CTouchDlg dlg(lumetra::kTemplateMessageBox, L"Workstation", CSize(400, 300), 0, &parent);
  // The dialog is created directly rather than through Show. Its styles, region and colours are
  // checked while it is hidden, before it is shown further down.
  ASSERT_TRUE(dlg.Create(lumetra::kTemplateMessageBox, &parent));
  EXPECT_TRUE(dlg.GetStyle() & WS_CAPTION);
  EXPECT_TRUE(dlg.GetExStyle() & WS_EX_DLGMODALFRAME);
  EXPECT_EQ(dlg.CloseButton().m_hWnd, nullptr);
  EXPECT_EQ(WindowOf(dlg).Size(), CSize(400, 300));
  CRgn region;
  region.CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn returns ERROR here, so this look has no rounded region.
  EXPECT_EQ(dlg.GetWindowRgn(static_cast<HRGN>(region.m_hObject)), ERROR);
  COLORREF title = 0;
  dlg.GetDlgColor(&title, nullptr, nullptr);
  EXPECT_EQ(title, PlendarGetColor(lumetra::kColourTitleWorkstation));
  // Buttons keep the frame inset on the right.
  CRect client;
  dlg.GetClientRect(&client);
  CTouchBtn b;
  dlg.InsertTouchBtn(&b, IDOK, -1, TRUE);
  // The button at position -1 sits on the bottom row, and its right edge is x = 5 inside the
  // client's right.
  EXPECT_EQ(InParent(b).right, client.right - M::x);
  // No band to drag by.
  dlg.ShowWindow(SW_SHOW);
  Pump();
  const CRect before = WindowOf(dlg);
  // The press at top + 40 lies in the client area here. A 50-pixel move leaves the window in
  // place.
  CPoint inside(before.left + 100, before.top + 40);
  Pointer::MoveTo(inside.x, inside.y);
  Pointer::Down();
  Pump();
  EXPECT_FALSE(dlg.IsDragging());
  Pointer::MoveTo(inside.x + 50, inside.y);
  Pointer::Up();
  Pump();
  EXPECT_EQ(WindowOf(dlg), before);
}

}  // namespace
