// The menu button, the drawn combo face and the separator combo: where the
// combo's menu opens and where its choice goes, the menu's size kept usable,
// the face's drawing probed (nothing at all for a tiny combo), and the system
// combo's refusals, separator lines and drop-down height.
#include <gtest/gtest.h>

#include "lumetra/TouchCombo.h"
#include "lumetra/TouchMenuBtn.h"
#include "sorvaine/Sorvaine.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;

constexpr COLORREF kBlack = RGB(0, 0, 0);

HWND TouchMenuWindow() { return FindWindowW(nullptr, lumetra::kTouchMenuTitle); }

CRect ScreenRectOf(HWND w) {
  CRect r;
  ::GetWindowRect(w, &r);
  return r;
}

void ClickCentreOf(HWND w) {
  CRect r = ScreenRectOf(w);
  Pointer::Click(r.CenterPoint().x, r.CenterPoint().y);
}

// ------------------------------------------------------------ CTouchMenuBtn

class MenuBtnTest : public TouchTest {};

TEST_F(MenuBtnTest, ItsMenuBelongsToTheParentWhichOpensItOnTheClick) {
  CTouchMenuBtn btn;
  ASSERT_TRUE(btn.Create(WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(20, 20, 60, 60), &parent, 22034, TRUE));
  EXPECT_EQ(btn.GetWindowTextString(), L"");
  EXPECT_EQ(btn.GetGlyphSize(), CSize(10, 5));
  EXPECT_EQ(btn.m_menu.m_width, 250);
  EXPECT_EQ(btn.m_menu.m_rowHeight, 48);
  EXPECT_EQ(btn.m_menu.m_owner, &parent);
  EXPECT_EQ(btn.InsertItem(-1, CMenuItem::kCheckable, 401, L"Loop", nullptr), 0);
  EXPECT_EQ(btn.InsertItem(-1, 0, 402, L"Eject", nullptr), 1);
  btn.SetCheck(401, TRUE);
  EXPECT_EQ(btn.GetCheck(401), 1);
  btn.SetMenuColor(RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9));
  EXPECT_EQ(btn.m_menu.m_face, RGB(1, 2, 3));
  CFont* font = PlendarGetFont(lumetra::kFontButton);
  btn.SetFont(font);
  EXPECT_EQ(btn.m_menu.m_pFont, font);
  EXPECT_EQ(btn.GetFont()->m_hObject, font->m_hObject);
  Pump();

  // The click reaches the parent as the system's own notification; the parent
  // opens the menu and the choice comes back to it.
  ClickCentreOf(btn.m_hWnd);
  Pump();
  auto clicks = parent.Of(WM_COMMAND);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].wParam, MAKEWPARAM(22034, BN_CLICKED));
  parent.notices.clear();
  vlxtest::OnIdle({[&] { ClickCentreOf(::GetDlgItem(TouchMenuWindow(), lumetra::kMenuRowFirstId + 1)); }});
  btn.TrackPopupMenu(TPM_LEFTBUTTON, 150, 150);
  Pump();
  auto chosen = parent.Of(WM_COMMAND);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].wParam, 402u);
  EXPECT_EQ(chosen[0].lParam, 0);
}

TEST_F(MenuBtnTest, BindsTheDialogsItemAndMovesItToTheRectangle) {
  HWND item = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 10, 10, parent.m_hWnd,
                                reinterpret_cast<HMENU>(22034), nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  CTouchMenuBtn btn;
  ASSERT_TRUE(btn.Create(0, CRect(50, 40, 90, 80), &parent, 22034, FALSE));
  EXPECT_EQ(btn.m_hWnd, item);
  CRect r = ScreenRectOf(item);
  parent.ScreenToClient(&r);
  EXPECT_EQ(r, CRect(50, 40, 90, 80));
  EXPECT_EQ(btn.GetGlyphSize(), CSize(10, 5));
  EXPECT_TRUE(btn.m_menu.GetSafeHwnd() != nullptr);
}

// ----------------------------------------------------------- CTouchComboBox

class ComboTest : public TouchTest {
 protected:
  static constexpr COLORREF kBack = RGB(0, 0, 160), kFace = RGB(200, 200, 200), kText = RGB(0, 120, 0);
  void Make(const CRect& r, const wchar_t* text = L"Channel 1") {
    ASSERT_TRUE(combo.Create(text, WS_CHILD | WS_VISIBLE, r, &parent, 600));
    combo.SetColor(kBack, kFace, kText);
    combo.SetFont(PlendarGetFont(lumetra::kFontButton));
    Pump();
    parent.notices.clear();
  }
  CPoint At(int x, int y) { return OnScreen(combo, x, y); }
  CTouchComboBox combo;
};

TEST_F(ComboTest, OpensItsMenuUnderTheFacesBottomLeftCornerAndTheChoiceGoesToTheParent) {
  Make(CRect(20, 20, 220, 60));
  // Client 200 x 40: the face spans (3, 3) to (197, 34).
  EXPECT_EQ(combo.MenuPoint(), CPoint(3, 35));
  EXPECT_EQ(combo.m_menu.m_width, 200);
  EXPECT_EQ(combo.m_menu.m_owner, &parent);
  combo.InsertItem(-1, 0, 0x10611, L"Channel 1", nullptr);
  combo.InsertItem(-1, 0, 0x10612, L"Channel 2", nullptr);
  CRect menu;
  bool openWhileTracking = false;
  vlxtest::OnIdle({[&] {
    menu = ScreenRectOf(TouchMenuWindow());
    openWhileTracking = combo.IsOpen();
    ClickCentreOf(::GetDlgItem(TouchMenuWindow(), lumetra::kMenuRowFirstId + 1));
  }});
  ClickCentreOf(combo.m_hWnd);
  Pump();
  EXPECT_EQ(menu.TopLeft(), At(3, 35));
  EXPECT_TRUE(openWhileTracking);
  EXPECT_FALSE(combo.IsOpen());
  auto cmds = parent.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 0x0612u);
  EXPECT_EQ(cmds[0].lParam, 0);
  EXPECT_EQ(combo.GetWindowTextString(), L"Channel 1");  // the combo keeps its text
}

TEST_F(ComboTest, APressOnTheComboWhileItsMenuIsOpenClosesIt) {
  Make(CRect(20, 20, 220, 60));
  combo.InsertItem(-1, 0, 1, L"One", nullptr);
  // Were the press to open the menu again, the loop would wait with nothing
  // left to do and the test would stall. The pointer moves first and presses
  // once the move is taken, as a screen delivers it.
  const CPoint c = ScreenRectOf(combo.m_hWnd).CenterPoint();
  vlxtest::OnIdle({[&] { Pointer::MoveTo(c.x, c.y); },
                     [&] {
                       vlxtest::Advance(600);  // a press of its own, not a double click
                       Pointer::Down();
                       Pointer::Up();
                     }});
  ClickCentreOf(combo.m_hWnd);
  Pump();
  EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  EXPECT_FALSE(::IsWindowVisible(TouchMenuWindow()));
  EXPECT_FALSE(combo.IsOpen());
  EXPECT_TRUE(parent.Of(WM_COMMAND).empty());
  EXPECT_EQ(::GetFocus(), combo.m_hWnd);
}

TEST_F(ComboTest, SetMenuSizeTakesTheFacesWidthAndAlwaysKeepsOneReachableRow) {
  Make(CRect(20, 20, 220, 60));
  combo.SetMenuSize(48, 400);
  EXPECT_EQ(combo.m_menu.m_width, 194);
  EXPECT_EQ(combo.m_menu.GetVisibleRows(), 8);
  CTouchComboBox narrow;
  ASSERT_TRUE(narrow.Create(L"", WS_CHILD | WS_VISIBLE, CRect(20, 100, 80, 130), &parent, 601));
  narrow.SetMenuSize(48, 400);
  EXPECT_EQ(narrow.m_menu.m_width, 125);

  // No height at all: one row a pixel high, and the scroll button reaches the rest.
  combo.SetMenuSize(0, 0);
  EXPECT_EQ(combo.m_rowHeight, 1);
  EXPECT_EQ(combo.m_menu.m_rowHeight, 1);
  EXPECT_EQ(combo.m_menu.GetVisibleRows(), 1);
  for (const wchar_t* t : {L"a", L"b", L"c"}) combo.InsertItem(-1, 0, 1, t, nullptr);
  size_t rows = 0;
  bool scroll = false;
  std::wstring second;
  vlxtest::OnIdle({[&] {
    rows = combo.m_menu.Rows().size();
    scroll = combo.m_menu.m_scroll.IsWindowVisible();
    combo.m_menu.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    second = combo.m_menu.Rows()[0]->m_button.GetWindowTextString();
    combo.m_menu.ShowWindow(SW_HIDE);
  }});
  ClickCentreOf(combo.m_hWnd);
  Pump();
  EXPECT_EQ(rows, 1u);
  EXPECT_TRUE(scroll);
  EXPECT_EQ(second, L"b");
}

TEST_F(ComboTest, TheFaceItsTextTheArrowAndTheLineUnderIt) {
  Make(CRect(20, 20, 220, 60), L"Channel");
  Image shot = vlxtest::ScreenImage();
  shot.Save("touchcombo-touch.png");
  auto px = [&](const Image& img, int x, int y) { return img.At(At(x, y).x, At(x, y).y); };
  EXPECT_EQ(px(shot, 0, 0), kBack);    // frame
  EXPECT_EQ(px(shot, 199, 20), kBack);
  EXPECT_EQ(px(shot, 190, 18), kFace);  // face, right of the text
  EXPECT_EQ(px(shot, 4, 4), kBack);     // outside the face's rounded corner
  // The touch arrow (2, 34) (6, 38) (10, 34) and the line from its right.
  EXPECT_EQ(px(shot, 6, 36), kBlack);
  EXPECT_EQ(px(shot, 6, 39), kBack);
  EXPECT_EQ(px(shot, 100, 35), kBlack);
  EXPECT_EQ(px(shot, 195, 35), kBlack);
  EXPECT_EQ(px(shot, 197, 35), kBack);
  EXPECT_EQ(px(shot, 100, 36), kBack);
  CRect text(At(2, 3), At(193, 34));
  EXPECT_GT(shot.Count(text, kText, 40), 20);  // antialiased text, near its colour

  combo.EnableWindow(FALSE);
  Image disabled = vlxtest::ScreenImage();
  EXPECT_EQ(disabled.Count(text, kText), 0);
  EXPECT_GT(disabled.Count(text, lumetra::kComboDisabledText), 10);
}

TEST_F(ComboTest, ATinyComboDrawsNothing) {
  constexpr COLORREF kUnder = RGB(1, 2, 3);
  vlxtest::RecordingWindow under(WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 200}, parent.m_hWnd, 1);
  under.paintColour = kUnder;
  for (CRect r : {CRect(10, 10, 16, 18), CRect(10, 10, 60, 19), CRect(10, 10, 15, 60), CRect(10, 10, 10, 10)}) {
    SCOPED_TRACE(r.Width());
    CTouchComboBox tiny;
    ASSERT_TRUE(tiny.Create(L"Tiny", WS_CHILD | WS_VISIBLE, r, CWnd::FromHandle(under.hwnd()), 602));
    tiny.SetColor(RGB(250, 0, 0), RGB(0, 250, 0), RGB(0, 0, 250));
    tiny.Invalidate();
    Pump();
    CRect onScreen = ScreenRectOf(tiny.m_hWnd);
    if (!onScreen.IsRectEmpty()) {
      EXPECT_TRUE(vlxtest::ScreenImage().Uniform(onScreen, kUnder));
    }
  }
}

TEST_F(ComboTest, ADialogsItemTakenOverGetsItsMenuAndFace) {
  HWND item = ::CreateWindowExW(0, L"STATIC", L"Source", WS_CHILD | WS_VISIBLE, 20, 20, 200, 40, parent.m_hWnd,
                                reinterpret_cast<HMENU>(650), nullptr, nullptr);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(combo.SubclassDlgItem(650, &parent));
  EXPECT_TRUE(combo.m_initialised);
  EXPECT_TRUE(combo.m_menu.GetSafeHwnd() != nullptr);
  EXPECT_EQ(combo.m_menu.m_width, 200);
  EXPECT_EQ(combo.m_rowHeight, PlendarGetMetrics(lumetra::kMetricRowHeight));
  EXPECT_EQ(combo.MenuPoint(), CPoint(3, 35));
  // A later resize makes the face again.
  combo.SetWindowPos(nullptr, 0, 0, 100, 30, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(combo.MenuPoint(), CPoint(3, 25));
}

class WorkstationComboTest : public ComboTest {
 protected:
  WorkstationComboTest() : look_("workstation") {}
  vlxtest::LookSetter look_;
};

TEST_F(WorkstationComboTest, ASystemMenuAtTheSamePointAndTheSmallerArrow) {
  Make(CRect(20, 20, 220, 60));
  EXPECT_EQ(combo.m_menu.m_hWnd, nullptr);
  combo.InsertItem(-1, 0, 700, L"One", nullptr);
  combo.InsertItem(-1, 0, 701, L"Two", nullptr);
  Image shot = vlxtest::ScreenImage();
  shot.Save("touchcombo-workstation.png");
  auto px = [&](int x, int y) { return shot.At(At(x, y).x, At(x, y).y); };
  // The workstation arrow (2, 35) (5, 38) (8, 35).
  EXPECT_EQ(px(5, 36), kBlack);
  EXPECT_EQ(px(9, 36), kBack);
  CRect menu;
  vlxtest::OnIdle({[&] {
    menu = ScreenRectOf(FindWindowW(L"#32768", nullptr));
    vlx::ui::InjectKey(VK_ESCAPE, true);
    vlx::ui::InjectKey(VK_ESCAPE, false);
  }});
  ClickCentreOf(combo.m_hWnd);
  Pump();
  EXPECT_EQ(menu.TopLeft(), At(3, 35));
  EXPECT_FALSE(combo.IsOpen());
}

// ------------------------------------------------------------- CSepComboBox

class SepComboTest : public TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                             CRect(20, 20, 220, 200), &parent, 700));
  }
  CSepComboBox combo;
};

TEST_F(SepComboTest, AddStringRefusesATextItHoldsIgnoringCase) {
  EXPECT_EQ(combo.AddString(L"Studio A"), 0);
  EXPECT_EQ(combo.AddString(L"Studio B"), 1);
  EXPECT_EQ(combo.AddString(L"STUDIO a"), -1);
  EXPECT_EQ(combo.AddString(L"studio b"), -1);
  EXPECT_EQ(combo.AddString(L"Studio"), 2);  // a prefix is another text
  EXPECT_EQ(combo.GetCount(), 3);
}

TEST_F(SepComboTest, ASeparatorLineUnderItsItemInTheListOnly) {
  combo.AddString(L"Studio A");
  combo.AddString(L"Studio B");
  combo.AddSeparator();
  combo.AddString(L"Studio C");
  EXPECT_FALSE(combo.HasSeparator(0));
  EXPECT_TRUE(combo.HasSeparator(1));
  EXPECT_FALSE(combo.HasSeparator(9));
  combo.SetCurSel(1);
  combo.ShowDropDown(TRUE);
  Pump();
  HWND list = FindWindowW(L"ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(::IsWindowVisible(list));
  Image shot = vlxtest::ScreenImage();
  shot.Save("sepcombo-open.png");
  auto lineRow = [&](int item) {
    CRect r;
    ::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    ::MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
    // The line runs from the text's left - 2 to the right - 1, on the last row of the inset rectangle.
    return CRect(r.left + 3, r.bottom - 2, r.right - 2, r.bottom - 1);
  };
  const CRect under1 = lineRow(1);
  EXPECT_TRUE(shot.Uniform(under1, lumetra::kSepComboLine));
  EXPECT_EQ(shot.Count(lineRow(0), lumetra::kSepComboLine), 0);
  EXPECT_EQ(shot.Count(lineRow(2), lumetra::kSepComboLine), 0);
  // The selected item (1) in the highlight colours, the others not.
  EXPECT_GT(shot.Count(CRect(under1.left, under1.top - 6, under1.right, under1.top), GetSysColor(COLOR_HIGHLIGHT)), 50);
  // The selection field shows item 1 without its line.
  CRect field = ScreenRectOf(combo.m_hWnd);
  field.DeflateRect(3, 3);
  for (int y = field.top; y < field.bottom; ++y)
    EXPECT_LT(shot.Count(CRect(field.left, y, field.left + 100, y + 1), lumetra::kSepComboLine), 50) << y;
  combo.ShowDropDown(FALSE);

  // A deleted item takes its record with it; the window's end takes the rest
  // (the leak checker sees one left behind).
  combo.DeleteString(1);
  EXPECT_FALSE(combo.HasSeparator(1));
  combo.AddSeparator();
  EXPECT_TRUE(combo.HasSeparator(1));
}

TEST_F(SepComboTest, TheDropDownHoldsTheFieldAndTheRowsButNoMoreThanTheWorkArea) {
  for (int i = 0; i < 3; ++i) combo.AddString(CString(std::to_wstring(i).c_str()));
  CRect before = ScreenRectOf(combo.m_hWnd);
  auto dropped = [&] {
    CRect r;
    combo.SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  };
  combo.SetDropDownSize(5);
  EXPECT_EQ(dropped().Height(), combo.GetItemHeight(-1) + 5 * combo.GetItemHeight(0) + 4 * GetSystemMetrics(SM_CYEDGE));
  EXPECT_EQ(dropped().Width(), before.Width());
  EXPECT_EQ(ScreenRectOf(combo.m_hWnd).TopLeft(), before.TopLeft());
  const int workArea = PlendarGetMetrics(lumetra::kMetricWorkAreaHeight);
  for (UINT rows : {100000u, 0xFFFFFFFFu}) {
    combo.SetDropDownSize(rows);
    EXPECT_EQ(dropped().Height(), workArea) << rows;
  }
}

}  // namespace
