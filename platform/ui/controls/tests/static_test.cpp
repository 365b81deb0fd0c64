// The STATIC class: alignment and '&' prefixes, the parent's colours, clicks
// with and without SS_NOTIFY, icons, owner drawing.
#include <gtest/gtest.h>

#include "controls_fixture.h"
#include "vlxtest/ui.h"
#include "win/user.h"

namespace {

using vlxtest::Pointer;
using vlxtest::Pump;

class StaticTest : public vlxtest::ControlTest {
 protected:
  std::vector<vlx::gdi::TextRecord> Drawn(HWND s) {
    HDC dc = GetDC(parent_.hwnd());
    vlx::gdi::SetDrawTrace(dc, true);
    RedrawWindow(s, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    auto t = vlx::gdi::DrawTrace(dc);
    vlx::gdi::SetDrawTrace(dc, false);
    ReleaseDC(parent_.hwnd(), dc);
    return t;
  }
};

TEST_F(StaticTest, TextIsAlignedAndPrefixesAreTakenUnlessSaidNot) {
  const struct {
    DWORD style;
    const wchar_t* text;
    const wchar_t* drawn;
    UINT align;
  } cases[] = {
      {SS_LEFT, L"&Save", L"Save", DT_LEFT},
      {SS_CENTER, L"&Save", L"Save", DT_CENTER},
      {SS_RIGHT, L"&Save", L"Save", DT_RIGHT},
      {SS_LEFT | SS_NOPREFIX, L"&Save", L"&Save", DT_LEFT},
  };
  for (const auto& c : cases) {
    HWND s = Make(L"Static", c.text, c.style, RECT{10, 10, 210, 30});
    const auto drawn = Drawn(s);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, c.drawn);
    EXPECT_EQ(drawn[0].flags & (DT_CENTER | DT_RIGHT), c.align);
    EXPECT_EQ((drawn[0].flags & DT_NOPREFIX) != 0, (c.style & SS_NOPREFIX) != 0);
    DestroyWindow(s);
  }
  // The ink lies where the alignment says.
  HWND right = Make(L"Static", L"Right", SS_RIGHT, RECT{10, 10, 210, 30});
  UpdateWindow(parent_.hwnd());
  const RECT ink = vlxtest::ScreenImage().InkBox(RECT{10, 10, 210, 30}, GetSysColor(COLOR_BTNFACE));
  EXPECT_GE(ink.right, 200);
  EXPECT_GT(ink.left, 110);
  DestroyWindow(right);
}

TEST_F(StaticTest, PaintsWithTheParentsBrushAndTextColourAndGreyWhenDisabled) {
  const COLORREF body = RGB(30, 60, 90), ink = RGB(255, 255, 0);
  HBRUSH brush = CreateSolidBrush(body);
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT* r) {
    if (msg != WM_CTLCOLORSTATIC) return false;
    SetTextColor(reinterpret_cast<HDC>(wp), ink);
    SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
    *r = reinterpret_cast<LRESULT>(brush);
    return true;
  };
  HWND s = Make(L"Static", L"Label", SS_LEFT, RECT{10, 10, 210, 30});
  UpdateWindow(parent_.hwnd());
  const auto shot = vlxtest::ScreenImage();
  EXPECT_TRUE(shot.Mostly(RECT{10, 10, 210, 30}, body, 0, 0.8));
  EXPECT_TRUE(shot.Has(RECT{10, 10, 210, 30}, ink, 40, 5));
  EXPECT_EQ(Drawn(s).at(0).colour, ink);
  EnableWindow(s, FALSE);
  EXPECT_EQ(Drawn(s).at(0).colour, GetSysColor(COLOR_GRAYTEXT));
  parent_.handler = nullptr;
  DeleteObject(brush);
}

TEST_F(StaticTest, OnlyANotifyingStaticTakesClicks) {
  Make(L"Static", L"Plain", SS_LEFT, RECT{10, 10, 110, 30}, 401);
  Make(L"Static", L"Notify", SS_LEFT | SS_NOTIFY, RECT{10, 50, 110, 70}, 402);
  Pump();
  parent_.Clear();
  Click(20, 20);
  EXPECT_TRUE(Notes(401).empty());
  EXPECT_EQ(parent_.Only({WM_LBUTTONDOWN}).size(), 1u) << "a plain static lets the click through";
  parent_.Clear();
  Click(20, 60);
  EXPECT_EQ(Notes(402), std::vector<WORD>{STN_CLICKED});
  EXPECT_TRUE(parent_.Only({WM_LBUTTONDOWN}).empty());
  vlxtest::Advance(1000);  // the next press starts a new click
  Pointer::DoubleClick(20, 60);
  Pump();
  EXPECT_EQ(Notes(402), (std::vector<WORD>{STN_CLICKED, STN_CLICKED, STN_DBLCLK}));
}

TEST_F(StaticTest, AnIconStaticTakesItsIconAndItsSize) {
  // A dialog item names the icon by its resource number.
  HWND s = Make(L"Static", L"#32513", SS_ICON, RECT{10, 10, 20, 20});
  auto icon = reinterpret_cast<HICON>(SendMessageW(s, STM_GETICON, 0, 0));
  ASSERT_NE(icon, nullptr);
  RECT r;
  GetClientRect(s, &r);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYICON));
  HICON other = LoadIconW(nullptr, IDI_WARNING);
  EXPECT_EQ(SendMessageW(s, STM_SETICON, reinterpret_cast<WPARAM>(other), 0), reinterpret_cast<LRESULT>(icon));
  EXPECT_EQ(SendMessageW(s, STM_GETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(other));
  UpdateWindow(parent_.hwnd());
  EXPECT_TRUE(vlxtest::ScreenImage().InkIn(RECT{10, 10, 42, 42}, GetSysColor(COLOR_BTNFACE)));
}

TEST_F(StaticTest, AnOwnerDrawnStaticGetsTheParentsColoursInItsDc) {
  const COLORREF body = RGB(144, 163, 109);
  std::vector<DRAWITEMSTRUCT> drawn;
  std::vector<COLORREF> backs;
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT* r) {
    if (msg == WM_CTLCOLORSTATIC) {
      SetBkColor(reinterpret_cast<HDC>(wp), body);
      *r = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      return true;
    }
    if (msg == WM_DRAWITEM) {
      drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lp));
      backs.push_back(GetBkColor(drawn.back().hDC));
      return true;
    }
    return false;
  };
  HWND s = Make(L"Static", L"", SS_OWNERDRAW | SS_NOTIFY, RECT{10, 10, 110, 30}, 403);
  UpdateWindow(parent_.hwnd());
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].CtlType, static_cast<UINT>(ODT_STATIC));
  EXPECT_EQ(drawn[0].CtlID, 403u);
  EXPECT_EQ(drawn[0].hwndItem, s);
  EXPECT_EQ(drawn[0].itemAction, static_cast<UINT>(ODA_DRAWENTIRE));
  EXPECT_EQ(backs[0], body);
  EXPECT_EQ(drawn[0].rcItem.right, 100);
  parent_.handler = nullptr;
}

}  // namespace
