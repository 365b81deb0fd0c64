// The simple statics: the bitmap text's click and its buffer across a
// resize, the label that repaints only for a new text.
#include <gtest/gtest.h>

#include "lumetra/TouchStatic.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::kParentBack;
using vlxtest::TouchTest;
using vlxtest::Advance;
using vlxtest::Pointer;
using vlxtest::Pump;

class StaticTest : public TouchTest {
 protected:
  // The text's own commands (short handle); the system static's STN_CLICKED
  // carries the full one.
  std::vector<vlxtest::Notice> Own() const {
    std::vector<vlxtest::Notice> out;
    for (const auto& n : parent.Of(WM_COMMAND))
      if (n.lParam == static_cast<LPARAM>(reinterpret_cast<uintptr_t>(text.m_hWnd) & 0xFFFF)) out.push_back(n);
    return out;
  }
  void Make(UINT id) {
    CRect r(20, 20, 120, 50);
    ASSERT_TRUE(text.Create(r, &parent, id));
    text.SetWindowTextW(L"IIIIIIII");
    text.SetTextColor(RGB(255, 255, 255));
    Pump();
  }
  CBitmapText text;
};

TEST_F(StaticTest, BitmapTextClickPostsItsIdWithTheShortHandle) {
  Make(41);
  CPoint c = Centre(text);
  Pointer::Click(c.x, c.y);
  Pump();
  auto cmds = Own();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 41u);
  CString got;
  text.GetWindowTextW(got);
  EXPECT_EQ(got, CString(L"IIIIIIII"));
}

TEST_F(StaticTest, BitmapTextWithIdZeroPostsNothingAndLeavingCancels) {
  Make(0);
  CPoint c = Centre(text);
  Pointer::Click(c.x, c.y);
  Pump();
  EXPECT_TRUE(Own().empty());
  text.DestroyWindow();

  Make(42);
  Pointer::MoveTo(c.x, c.y);
  Pump();
  Pointer::Down();
  Pump();
  Pointer::MoveTo(300, 290);
  Advance(100);
  Pump();
  Pointer::MoveTo(c.x, c.y);
  Pointer::Up();
  Pump();
  EXPECT_TRUE(Own().empty());
}

TEST_F(StaticTest, BitmapTextPaintsItsWholeAreaAfterGrowing) {
  Make(43);
  text.SetFormat(DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  text.MoveWindow(20, 20, 300, 50);
  text.Invalidate();
  Pump();
  CPoint tl = OnScreen(text, 200, 0), br = OnScreen(text, 300, 50);
  vlxtest::Image shot = vlxtest::ScreenImage();
  // The right-aligned text lies past the first buffer's width.
  EXPECT_TRUE(shot.Has(RECT{tl.x, tl.y, br.x, br.y}, RGB(255, 255, 255), 40, 10));
}

class CCountingLabel : public CStaticLabel {
 public:
  int paints = 0;

 protected:
  LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
    if (m == WM_PAINT) ++paints;
    return CStaticLabel::WindowProc(m, w, l);
  }
};

TEST_F(StaticTest, ALabelRepaintsOnlyForANewText) {
  CCountingLabel label;
  ASSERT_TRUE(label.Create(L"", WS_CHILD | WS_VISIBLE, CRect(10, 100, 200, 130), &parent));
  label.SetWindowTextW(L"Channel 1");
  Pump();
  int before = label.paints;
  label.SetWindowTextW(L"Channel 1");
  Pump();
  EXPECT_EQ(label.paints, before);
  label.SetWindowTextW(L"Channel 2");
  Pump();
  EXPECT_GT(label.paints, before);
  EXPECT_EQ(label.GetWindowTextString(), L"Channel 2");
}

}  // namespace
