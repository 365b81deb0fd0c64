// The BUTTON class: clicks by pointer and space, check boxes and radio
// groups, subclassing, owner drawing with the parent's colours, dialog
// codes, styles, images and the look of disabled buttons.
#include <gtest/gtest.h>

#include "controls_fixture.h"
#include <map>

#include "vlxtest/ui.h"
#include "win/text.h"
#include "win/user.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::Pump;

class ButtonTest : public vlxtest::ControlTest {
 protected:
  // Reads only the BST_PUSHED bit of the state.
  static bool Pushed(HWND b) { return (SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }
  static WPARAM Check(HWND b) { return static_cast<WPARAM>(SendMessageW(b, BM_GETCHECK, 0, 0)); }
};

TEST_F(ButtonTest, SystemClassesAnswerTheirNamesWhateverTheCaseAskedFor) {
  const struct {
    const wchar_t* asked;
    const wchar_t* name;
  } cases[] = {{L"BUTTON", L"Button"}, {L"static", L"Static"}, {L"Edit", L"Edit"}, {L"richedit20w", L"RichEdit20W"}};
  for (const auto& c : cases) {
    // Created with the name as asked; GetClassNameW must report the registered spelling.
    HWND h = Make(c.asked, L"", 0, RECT{0, 0, 50, 20});
    ASSERT_NE(h, nullptr) << vlx::text::ToUtf8(c.asked);
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    EXPECT_STREQ(name, c.name);
    DestroyWindow(h);
  }
}

TEST_F(ButtonTest, ClicksOnlyWhenReleasedInside) {
  HWND b = Make(L"Button", L"OK", BS_PUSHBUTTON, RECT{10, 10, 90, 40}, 101);
  Pump();
  // Drops notes from creation so only this press's notes count.
  parent_.Clear();
  Pointer::MoveTo(50, 25);
  Pointer::Down();
  Pump();
  EXPECT_TRUE(Pushed(b));
  EXPECT_EQ(GetFocus(), b);
  // The button holds the capture, so it still sees the pointer after it leaves.
  Pointer::MoveTo(200, 200);
  Pump();
  EXPECT_FALSE(Pushed(b)) << "the button pops up while the pointer is outside";
  Pointer::Up();
  Pump();
  EXPECT_TRUE(Notes(101).empty()) << "a release outside is no click";
  // The release outside also gives up the capture.
  EXPECT_EQ(GetCapture(), nullptr);

  Pointer::MoveTo(50, 25);
  Pointer::Down();
  Pointer::MoveTo(200, 200);
  // Out and back in before one Pump: the button must end pressed.
  Pointer::MoveTo(60, 30);
  Pump();
  EXPECT_TRUE(Pushed(b)) << "coming back in presses it again";
  Pointer::Up();
  Pump();
  // Exactly one click, for the release inside.
  EXPECT_EQ(Notes(101), std::vector<WORD>{BN_CLICKED});
  EXPECT_FALSE(Pushed(b));
}

TEST_F(ButtonTest, SpaceClicksOnItsReleaseUnlessTheFocusWentAway) {
  HWND b = Make(L"Button", L"OK", BS_PUSHBUTTON, RECT{10, 10, 90, 40}, 101);
  SetFocus(b);
  Pump();
  parent_.Clear();
  Keys::Down(VK_SPACE);
  Pump();
  EXPECT_TRUE(Pushed(b));
  EXPECT_TRUE(Notes(101).empty());
  // The click comes on the key's release, not its press.
  Keys::Up(VK_SPACE);
  Pump();
  EXPECT_EQ(Notes(101), std::vector<WORD>{BN_CLICKED});
  EXPECT_FALSE(Pushed(b));

  Keys::Down(VK_SPACE);
  Pump();
  // Losing the focus while space is held pops the button up, and the later release does not click.
  SetFocus(parent_.hwnd());
  EXPECT_FALSE(Pushed(b));
  Keys::Up(VK_SPACE);
  Pump();
  // Still the single click from the first press.
  EXPECT_EQ(Notes(101).size(), 1u);
}

TEST_F(ButtonTest, TheFocusedButtonShowsItsFocusRectangle) {
  HWND b = Make(L"Button", L"", BS_PUSHBUTTON, RECT{10, 10, 90, 40}, 108);
  UpdateWindow(parent_.hwnd());
  const RECT topInside{20, 13, 80, 14};  // the row 3 pixels in, where no text lies
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // Without the focus the row is plain face colour.
  EXPECT_TRUE(vlxtest::ScreenImage().Uniform(topInside, face));
  SetFocus(b);
  const auto shot = vlxtest::ScreenImage();
  // The row is 60 pixels wide, so 60 minus the face-coloured count is the number of pixels drawn
  // over. A dotted line changes about half of them.
  EXPECT_GE(60 - shot.Count(topInside, face), 25) << "every other pixel of the dotted frame";
  // Giving the focus away removes the frame again.
  SetFocus(parent_.hwnd());
  EXPECT_TRUE(vlxtest::ScreenImage().Uniform(topInside, face));
}

TEST_F(ButtonTest, CheckBoxesChangeTheirStateBeforeTellingTheParent) {
  const struct {
    DWORD style;
    int clicks;
    WPARAM after;
  } cases[] = {
      {BS_AUTOCHECKBOX, 1, BST_CHECKED},  {BS_AUTOCHECKBOX, 2, BST_UNCHECKED}, {BS_CHECKBOX, 1, BST_UNCHECKED},
      {BS_AUTO3STATE, 2, BST_INDETERMINATE}, {BS_AUTO3STATE, 3, BST_UNCHECKED},
  };
  for (const auto& c : cases) {
    HWND b = Make(L"Button", L"Check", c.style, RECT{10, 10, 150, 30}, 102);
    std::vector<WPARAM> seen;
    parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT*) {
      // Reads the state while WM_COMMAND is being delivered, so it shows whether the change came
      // first.
      if (msg == WM_COMMAND && LOWORD(wp) == 102) seen.push_back(Check(reinterpret_cast<HWND>(lp)));
      return false;
    };
    for (int i = 0; i < c.clicks; ++i) Click(20, 20);
    EXPECT_EQ(Check(b), c.after) << "style " << c.style << ", " << c.clicks << " clicks";
    // One notification per click, even for BS_CHECKBOX, whose state stays put.
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.clicks));
    EXPECT_EQ(seen.back(), c.after) << "the parent sees the new state";
    parent_.handler = nullptr;
    DestroyWindow(b);
  }
}

TEST_F(ButtonTest, AnAutoRadioUnchecksTheOthersOfItsGroupOnly) {
  HWND r1 = Make(L"Button", L"One", BS_AUTORADIOBUTTON | WS_GROUP, RECT{10, 10, 150, 30}, 1);
  HWND r2 = Make(L"Button", L"Two", BS_AUTORADIOBUTTON, RECT{10, 40, 150, 60}, 2);
  HWND r3 = Make(L"Button", L"Three", BS_AUTORADIOBUTTON, RECT{10, 70, 150, 90}, 3);
  HWND r4 = Make(L"Button", L"Four", BS_AUTORADIOBUTTON | WS_GROUP, RECT{10, 100, 150, 120}, 4);
  // Setting a check by message must not uncheck the other buttons of the group.
  SendMessageW(r1, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(r4, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(Check(r1), BST_CHECKED) << "setting a check leaves the others alone";
  // A click on "Two".
  Click(20, 50);
  EXPECT_EQ(Check(r1), BST_UNCHECKED);
  EXPECT_EQ(Check(r2), BST_CHECKED);
  EXPECT_EQ(Check(r3), BST_UNCHECKED);
  EXPECT_EQ(Check(r4), BST_CHECKED) << "the next group keeps its choice";
  EXPECT_EQ(Notes(2), std::vector<WORD>{BN_CLICKED});
  // Tab reaches the checked one.
  EXPECT_TRUE(GetWindowLongPtrW(r2, GWL_STYLE) & WS_TABSTOP);
  EXPECT_FALSE(GetWindowLongPtrW(r1, GWL_STYLE) & WS_TABSTOP);
}

// A window procedure cannot capture, so the subclass reaches these through globals.
WNDPROC g_original = nullptr;
std::vector<UINT> g_subclassSaw;

LRESULT Subclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) g_subclassSaw.push_back(msg);
  // Every message goes on to the button's own procedure.
  return CallWindowProcW(g_original, h, msg, wp, lp);
}

TEST_F(ButtonTest, ASubclassedButtonStillClicks) {
  HWND b = Make(L"Button", L"OK", BS_PUSHBUTTON, RECT{10, 10, 90, 40}, 103);
  g_subclassSaw.clear();
  // SetWindowLongPtrW returns the procedure it replaced, which the subclass forwards to.
  g_original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  ASSERT_NE(g_original, nullptr);
  Click(50, 25);
  EXPECT_EQ(Notes(103), std::vector<WORD>{BN_CLICKED});
  EXPECT_EQ(g_subclassSaw, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  // BM_CLICK presses and releases through the procedure in place.
  SendMessageW(b, BM_CLICK, 0, 0);
  EXPECT_EQ(Notes(103).size(), 2u);
  // The pointer click gave two button messages; BM_CLICK adds another down and up through the
  // subclass, giving four.
  EXPECT_EQ(g_subclassSaw.size(), 4u);
  EnableWindow(b, FALSE);
  // A disabled button must neither notify nor click.
  SendMessageW(b, BM_CLICK, 0, 0);
  EXPECT_EQ(Notes(103).size(), 2u) << "a disabled button does not click";
}

// One record per WM_DRAWITEM: what was asked for and the DC's colours and mode at that moment.
struct Drawn {
  UINT action, state, type;
  COLORREF back, text;
  int mode;
};

TEST_F(ButtonTest, OwnerDrawnButtonsDrawWithTheColoursTheParentSet) {
  const COLORREF body = RGB(12, 134, 56), ink = RGB(200, 100, 50);
  HBRUSH brush = CreateSolidBrush(body);
  std::vector<Drawn> drawn;
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT* r) {
    if (msg == WM_CTLCOLORBTN) {
      auto dc = reinterpret_cast<HDC>(wp);
      SetBkColor(dc, body);
      SetTextColor(dc, ink);
      // The transparent mode set here must still be on the DC the drawing code receives.
      SetBkMode(dc, TRANSPARENT);
      *r = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    if (msg == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      // wParam carries the button's id.
      EXPECT_EQ(wp, 104u);
      // As the touch buttons do: the face in the DC's background colour.
      const COLORREF back = GetBkColor(dis->hDC);
      HBRUSH fill = CreateSolidBrush(back);
      FillRect(dis->hDC, &dis->rcItem, fill);
      DeleteObject(fill);
      drawn.push_back(Drawn{dis->itemAction, dis->itemState, dis->CtlType, back, GetTextColor(dis->hDC),
                            GetBkMode(dis->hDC)});
      *r = TRUE;
      return true;
    }
    return false;
  };
  HWND b = Make(L"Button", L"", BS_OWNERDRAW, RECT{10, 10, 90, 40}, 104);
  // Bound the way the framework binds a dialog's button.
  g_subclassSaw.clear();
  // Drawing must still reach the parent with a subclass in place.
  g_original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  UpdateWindow(parent_.hwnd());
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn[0].action, static_cast<UINT>(ODA_DRAWENTIRE));
  EXPECT_EQ(drawn[0].type, static_cast<UINT>(ODT_BUTTON));
  for (const Drawn& d : drawn) {
    EXPECT_EQ(d.back, body);
    EXPECT_EQ(d.text, ink);
    EXPECT_EQ(d.mode, TRANSPARENT);
  }
  // The whole button shows the body colour, so the fill used the DC's background colour the parent
  // set.
  EXPECT_TRUE(vlxtest::ScreenImage().Uniform(RECT{10, 10, 90, 40}, body));

  drawn.clear();
  Pointer::MoveTo(50, 25);
  Pointer::Down();
  Pump();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().action, static_cast<UINT>(ODA_SELECT));
  // The press redraws as selected and focused.
  EXPECT_EQ(drawn.back().state, static_cast<UINT>(ODS_SELECTED | ODS_FOCUS));
  EXPECT_EQ(drawn.back().back, body);
  drawn.clear();
  Pointer::Up();
  Pump();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().action, static_cast<UINT>(ODA_SELECT));
  // The release leaves it focused but no longer selected.
  EXPECT_EQ(drawn.back().state, static_cast<UINT>(ODS_FOCUS));
  EXPECT_EQ(Notes(104), std::vector<WORD>{BN_CLICKED});

  drawn.clear();
  EnableWindow(b, FALSE);
  Pump();
  ASSERT_FALSE(drawn.empty());
  // Disabling redraws with ODS_DISABLED and still with the parent's colour.
  EXPECT_TRUE(drawn.back().state & ODS_DISABLED);
  EXPECT_EQ(drawn.back().back, body);
  parent_.handler = nullptr;
  DeleteObject(brush);
}

TEST_F(ButtonTest, DialogCodesSayWhatKindOfButtonItIs) {
  const struct {
    DWORD style;
    LRESULT code;
  } cases[] = {
      {BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON}, {BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
      {BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON}, {BS_RADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
      {BS_AUTOCHECKBOX, DLGC_BUTTON},  {BS_OWNERDRAW, DLGC_BUTTON}, {BS_GROUPBOX, DLGC_STATIC},
  };
  for (const auto& c : cases) {
    HWND b = Make(L"Button", L"x", c.style, RECT{10, 10, 90, 40});
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), c.code) << "style " << c.style;
    DestroyWindow(b);
  }
}

TEST_F(ButtonTest, SetStyleMakesAPushButtonTheDefaultOneWithItsFrame) {
  HWND b = Make(L"Button", L"", BS_PUSHBUTTON, RECT{10, 10, 90, 40}, 105);
  UpdateWindow(parent_.hwnd());
  const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
  // (10, 10) is the button's top-left corner, where the default frame would be.
  EXPECT_NE(vlxtest::ScreenImage().At(10, 10), frame);
  // The TRUE in lParam asks for a redraw, so the frame shows at once.
  SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  auto shot = vlxtest::ScreenImage();
  // Both the top row and the left column must be the frame colour.
  EXPECT_TRUE(shot.Uniform(RECT{10, 10, 90, 11}, frame));
  EXPECT_TRUE(shot.Uniform(RECT{10, 10, 11, 40}, frame));
  SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  EXPECT_NE(vlxtest::ScreenImage().At(10, 10), frame);
  EXPECT_TRUE(GetWindowLongPtrW(b, GWL_STYLE) & WS_VISIBLE) << "only the type bits change";
}

TEST_F(ButtonTest, AnIconButtonShowsItsIcon) {
  HWND b = Make(L"Button", L"", BS_PUSHBUTTON | BS_ICON, RECT{10, 10, 70, 70}, 106);
  UpdateWindow(parent_.hwnd());
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const RECT middle{25, 25, 55, 55};
  // Before any image the middle of the button is plain face colour.
  EXPECT_TRUE(vlxtest::ScreenImage().Uniform(middle, face));
  HICON icon = LoadIconW(nullptr, IDI_ERROR);
  // The button had no image, so the previous one returned is 0.
  EXPECT_EQ(SendMessageW(b, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(icon));
  EXPECT_TRUE(vlxtest::ScreenImage().InkIn(middle, face));
  // Setting 0 removes the icon and returns it.
  EXPECT_EQ(SendMessageW(b, BM_SETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(icon));
  // A text button shows an image it is given left of its text.
  HWND t = Make(L"Button", L"Start", BS_PUSHBUTTON, RECT{100, 10, 260, 70}, 107);
  SendMessageW(t, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
  UpdateWindow(parent_.hwnd());
  const auto shot = vlxtest::ScreenImage();
  // The drawn content must start in the left part of the 160-pixel button.
  const RECT image = shot.InkBox(RECT{104, 14, 256, 66}, face);
  EXPECT_LT(image.left, 150);
  // The icon's red must appear in the left half, where the image goes beside the text.
  EXPECT_TRUE(shot.Has(RECT{104, 14, 180, 66}, RGB(255, 0, 0), 120, 20)) << "the icon, left";
}

// A disabled button draws its image as DrawState's disabled rule does: the
// image's shape embossed in the highlight and shadow colours, none of its own
// colours left; enabled again, the image is back in colour.
TEST_F(ButtonTest, ADisabledIconButtonShowsItsIconGreyed) {
  HICON icon = LoadIconW(nullptr, IDI_ERROR);
  // The same disabled look is expected with and without text beside the icon.
  for (DWORD style : {DWORD{BS_PUSHBUTTON | BS_ICON}, DWORD{BS_PUSHBUTTON}}) {
    HWND b = Make(L"Button", style & BS_ICON ? L"" : L"Launch", style, RECT{10, 10, 170, 70}, 108);
    SendMessageW(b, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    const RECT inside{14, 14, 166, 66};
    auto shot = [&] {
      // Repaints only this button, synchronously, before each screen capture.
      RedrawWindow(b, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      return vlxtest::ScreenImage();
    };
    EXPECT_TRUE(shot().Has(inside, RGB(255, 0, 0), 120, 20)) << style;
    EnableWindow(b, FALSE);
    const auto off = shot();
    off.Save(style & BS_ICON ? "button-icon-disabled.png" : "button-icon-text-disabled.png");
    // Disabled, the button must show none of the icon's red.
    EXPECT_FALSE(off.Has(inside, RGB(255, 0, 0), 120, 1)) << "no colour of the icon is left " << style;
    EXPECT_TRUE(off.Has(inside, GetSysColor(COLOR_3DSHADOW), 0, 40)) << style;
    EXPECT_TRUE(off.Has(inside, GetSysColor(COLOR_3DHILIGHT), 0, 5)) << style;
    EnableWindow(b, TRUE);
    // Enabled again, the red is back.
    EXPECT_TRUE(shot().Has(inside, RGB(255, 0, 0), 120, 20)) << style;
    DestroyWindow(b);
  }
}

TEST_F(ButtonTest, TextTakesTheParentsColourAndGreyWhenDisabled) {
  const COLORREF blue = RGB(0, 0, 200);
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT* r) {
    // Both colour messages are answered, so the test does not depend on which one a kind of button
    // sends.
    if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLORBTN) return false;
    SetTextColor(reinterpret_cast<HDC>(wp), blue);
    *r = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    return true;
  };
  HWND check = Make(L"Button", L"Box", BS_AUTOCHECKBOX, RECT{10, 10, 150, 30});
  HWND push = Make(L"Button", L"Go", BS_PUSHBUTTON, RECT{10, 50, 90, 80});
  HDC screen = GetDC(parent_.hwnd());
  auto colours = [&] {
    // Results are keyed by the drawn text, so a later draw of the same string replaces an earlier
    // one.
    vlx::gdi::SetDrawTrace(screen, true);
    RedrawWindow(parent_.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::map<std::wstring, COLORREF> c;
    for (const auto& t : vlx::gdi::DrawTrace(screen)) c[t.text] = t.colour;
    return c;
  };
  auto on = colours();
  EXPECT_EQ(on[L"Box"], blue);
  // The check box takes the parent's blue, while the push button keeps the system text colour.
  EXPECT_EQ(on[L"Go"], GetSysColor(COLOR_BTNTEXT)) << "push buttons keep the system's colours";
  EnableWindow(check, FALSE);
  EnableWindow(push, FALSE);
  auto off = colours();
  // Once disabled, both draw their text grey whatever the parent set.
  EXPECT_EQ(off[L"Box"], GetSysColor(COLOR_GRAYTEXT));
  EXPECT_EQ(off[L"Go"], GetSysColor(COLOR_GRAYTEXT));
  ReleaseDC(parent_.hwnd(), screen);
  parent_.handler = nullptr;
}

TEST_F(ButtonTest, AGroupBoxLetsThePointerThroughToTheButtonsInIt) {
  // Made first, so it lies on top of the radio buttons inside it.
  Make(L"Button", L"Group", BS_GROUPBOX, RECT{5, 5, 200, 100}, 200);
  HWND r = Make(L"Button", L"In", BS_AUTORADIOBUTTON, RECT{20, 30, 150, 50}, 201);
  // The point lies inside both the group box and the radio button. The radio must get the click.
  Click(30, 40);
  EXPECT_EQ(SendMessageW(r, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(Notes(201), std::vector<WORD>{BN_CLICKED});
  parent_.Clear();
  Click(100, 80);  // inside the group box, over nothing: the parent's
  // A press over the group box's empty space reaches the parent once.
  EXPECT_EQ(parent_.Only({WM_LBUTTONDOWN}).size(), 1u);
}

}  // namespace
