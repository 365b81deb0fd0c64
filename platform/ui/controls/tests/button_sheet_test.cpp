// A panel of buttons, statics and edits in their states, saved as
// buttons-statics-edits.png for a person to look at and probed by region.
#include <gtest/gtest.h>

#include "controls_fixture.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Pump;

class ButtonSheetTest : public vlxtest::ControlTest {};

TEST_F(ButtonSheetTest, EveryStateShowsAsAPersonExpects) {
  // WS_CLIPCHILDREN keeps the parent's erase from painting over the controls.
  SetWindowLongPtrW(parent_.hwnd(), GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  // The parent erases to the button face colour, which the face-coloured probes below compare
  // against.
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT* r) {
    if (msg == WM_ERASEBKGND) {
      RECT c;
      GetClientRect(parent_.hwnd(), &c);
      FillRect(reinterpret_cast<HDC>(wp), &c, face);
      *r = 1;
      return true;
    }
    return false;
  };
  struct Region {
    const char* name;
    RECT r;
  };
  Make(L"Button", L"Default", BS_DEFPUSHBUTTON, RECT{10, 10, 100, 36}, 1);
  // Each control gets its own rectangle and id, so every probe region lies inside exactly one
  // control.
  HWND push = Make(L"Button", L"Pushed", BS_PUSHBUTTON, RECT{110, 10, 200, 36}, 2);
  HWND off = Make(L"Button", L"Disabled", BS_PUSHBUTTON | WS_DISABLED, RECT{210, 10, 300, 36}, 3);
  HWND check = Make(L"Button", L"&Checked", BS_AUTOCHECKBOX, RECT{10, 50, 150, 70}, 4);
  Make(L"Button", L"Unchecked", BS_AUTOCHECKBOX, RECT{160, 50, 300, 70}, 5);
  Make(L"Button", L"Group", BS_GROUPBOX, RECT{10, 80, 300, 150}, 6);
  HWND r1 = Make(L"Button", L"Radio on", BS_AUTORADIOBUTTON | WS_GROUP, RECT{20, 100, 150, 120}, 7);
  Make(L"Button", L"Radio off", BS_AUTORADIOBUTTON, RECT{20, 122, 150, 142}, 8);
  Make(L"Static", L"Right-aligned label", SS_RIGHT, RECT{10, 160, 300, 180}, 9);
  HWND edit = Make(L"Edit", L"selected text", ES_AUTOHSCROLL | WS_BORDER, RECT{10, 190, 300, 214}, 10);
  Make(L"Edit", L"read-only", ES_AUTOHSCROLL | ES_READONLY | WS_BORDER, RECT{10, 222, 150, 246}, 11);
  Make(L"Edit", L"1234", ES_AUTOHSCROLL | ES_RIGHT | WS_BORDER, RECT{160, 222, 300, 246}, 12);
  (void)off;
  SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(r1, BM_SETCHECK, BST_CHECKED, 0);
  // Shows the button pressed without a click, so the picture has the pushed look.
  SendMessageW(push, BM_SETSTATE, TRUE, 0);
  SetFocus(edit);
  // The caret is hidden so it does not mark the snapshot inside the selection.
  HideCaret(edit);
  // Selects the first 8 characters, "selected", which the selection probe covers.
  SendMessageW(edit, EM_SETSEL, 0, 8);
  // One synchronous redraw of the panel and every control before the snapshot. Pump then handles
  // whatever was posted.
  RedrawWindow(parent_.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  // The panel lies at the screen's origin: its picture's coordinates are the screen's.
  HBITMAP picture = vlx::ui::SnapshotWindow(parent_.hwnd());
  const auto shot = vlxtest::Image::Snapshot(picture);
  DeleteObject(picture);
  shot.Save("buttons-statics-edits.png");

  const COLORREF faceColour = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
  const Region frame{"default button's frame", RECT{10, 10, 100, 11}};
  // The top pixel row of the default button must be entirely the window-frame colour.
  EXPECT_TRUE(shot.Uniform(frame.r, GetSysColor(COLOR_WINDOWFRAME))) << frame.name;
  const Region grey{"disabled text", RECT{215, 15, 295, 31}};
  // The disabled caption must be drawn in grey, with none of it in the normal button-text colour.
  EXPECT_TRUE(shot.Has(grey.r, GetSysColor(COLOR_GRAYTEXT), 40, 5)) << grey.name;
  EXPECT_FALSE(shot.Has(grey.r, GetSysColor(COLOR_BTNTEXT), 0, 1)) << grey.name;
  const Region tick{"check mark", RECT{10, 53, 23, 67}};
  EXPECT_TRUE(shot.Has(tick.r, GetSysColor(COLOR_WINDOWTEXT), 0, 6)) << tick.name;
  const Region empty{"empty box", RECT{163, 56, 170, 64}};
  // The inside of the unchecked box must be plain window colour.
  EXPECT_TRUE(shot.Uniform(empty.r, window)) << empty.name;
  const Region dot{"radio dot", RECT{24, 104, 29, 113}};
  EXPECT_TRUE(shot.Has(dot.r, GetSysColor(COLOR_WINDOWTEXT), 0, 4)) << dot.name;
  const Region selection{"edit selection", RECT{12, 192, 60, 212}};
  // The selected part of the edit's text must show the highlight colour.
  EXPECT_TRUE(shot.Has(selection.r, GetSysColor(COLOR_HIGHLIGHT), 0, 100)) << selection.name;
  const Region readOnly{"read-only field on the face colour", RECT{12, 224, 148, 244}};
  // At least 70% of the read-only edit must be the face colour rather than the window colour.
  EXPECT_TRUE(shot.Mostly(readOnly.r, faceColour, 0, 0.7)) << readOnly.name;
  const Region label{"label's right half", RECT{155, 160, 300, 180}};
  // The right-aligned label has ink in its right half and none in its left part.
  EXPECT_TRUE(shot.InkIn(label.r, faceColour)) << label.name;
  EXPECT_FALSE(shot.InkIn(RECT{10, 160, 100, 180}, faceColour)) << "nothing at the label's left";
  // The handler captures locals of this test, so it is removed before they go.
  parent_.handler = nullptr;
}

}  // namespace
