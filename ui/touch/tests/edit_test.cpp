// The touch edit: the press that asks for an input dialog, the field's
// underline and glyph, the highlight while the pointer is over it, blinking.
#include <gtest/gtest.h>

#include "lumetra/TouchEdit.h"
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
using vlxtest::ScreenImage;

class CCountingEdit : public CTouchEdit {
 public:
  int paints = 0;
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    ++paints;
    CTouchEdit::DrawItem(dis);
  }
};

// A 200 x 36 edit at (20, 20) of the parent: its field is (3, 2)-(197, 30),
// the underline runs on row 31.
class EditTest : public TouchTest {
 protected:
  static constexpr int kLine = 31, kFieldLeft = 3, kFieldRight = 197;
  void Make(UINT id = 61) {
    ASSERT_TRUE(edit.Create(L"MMMMMM", CRect(20, 20, 220, 56), &parent, id));
    Pump();
    parent.notices.clear();
  }
  std::vector<vlxtest::Notice> Own() const {
    std::vector<vlxtest::Notice> out;
    for (const auto& n : parent.Of(WM_COMMAND))
      if (n.lParam == lumetra::ShortHandle(edit.m_hWnd)) out.push_back(n);
    return out;
  }
  // A region of the edit's client area on the screen.
  RECT Region(int l, int t, int r, int b) {
    CPoint a = OnScreen(edit, l, t), z = OnScreen(edit, r, b);
    return RECT{a.x, a.y, z.x, z.y};
  }
  COLORREF Pixel(const Image& shot, int x, int y) {
    CPoint p = OnScreen(edit, x, y);
    return shot.At(p.x, p.y);
  }
  void Press() {
    CPoint c = Centre(edit);
    Pointer::Click(c.x, c.y);
    Pump();
  }
  CCountingEdit edit;
};

TEST_F(EditTest, APressPostsTheIdWithTheShortHandleUnlessReadOnlyOrDisabled) {
  struct Case {
    const char* name;
    BOOL readOnly, enabled;
    size_t posts;
  } cases[] = {{"normal", FALSE, TRUE, 1}, {"read-only", TRUE, TRUE, 0}, {"disabled", FALSE, FALSE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(62);
    edit.SetReadOnly(c.readOnly);
    edit.EnableWindow(c.enabled);
    Pump();
    parent.notices.clear();
    Press();
    auto cmds = Own();
    ASSERT_EQ(cmds.size(), c.posts);
    if (c.posts) {
      EXPECT_EQ(cmds[0].wParam, 62u);
    }
    edit.DestroyWindow();
  }
}

TEST_F(EditTest, TheFieldIsUnderlinedAfterItsGlyphAndTwiceWhileHighlighted) {
  Make();
  Image shot = ScreenImage();
  // The glyph's foot lies on the underline's row, which starts 5 pixels on.
  EXPECT_EQ(Pixel(shot, kFieldLeft, kLine), RGB(0, 0, 0));
  EXPECT_EQ(Pixel(shot, kFieldLeft, kLine - 3), RGB(0, 0, 0));
  EXPECT_EQ(Pixel(shot, kFieldLeft + 3, kLine - 3), kParentBack);
  EXPECT_EQ(Pixel(shot, kFieldLeft + 4, kLine), kParentBack);
  EXPECT_TRUE(shot.Uniform(Region(kFieldLeft + 5, kLine, kFieldRight, kLine + 1), RGB(0, 0, 0)));
  EXPECT_EQ(Pixel(shot, kFieldRight, kLine), kParentBack);
  EXPECT_TRUE(shot.Uniform(Region(kFieldLeft, kLine + 1, kFieldRight, kLine + 2), kParentBack));

  // The pointer over it highlights it; leaving is noticed by the 100 ms poll.
  CPoint c = Centre(edit);
  Pointer::MoveTo(c.x, c.y);
  Pump();
  EXPECT_TRUE(edit.IsHighlighted());
  EXPECT_TRUE(ScreenImage().Uniform(Region(kFieldLeft + 5, kLine + 1, kFieldRight, kLine + 2), RGB(0, 0, 0)));
  Pointer::MoveTo(390, 290);
  Pump();
  EXPECT_TRUE(edit.IsHighlighted());
  Advance(100);
  Pump();
  EXPECT_FALSE(edit.IsHighlighted());
  EXPECT_TRUE(ScreenImage().Uniform(Region(kFieldLeft, kLine + 1, kFieldRight, kLine + 2), kParentBack));

  // The focus highlights it too, for as long as it has it: the pointer
  // passing over and leaving takes nothing away.
  edit.SetFocus();
  Pump();
  EXPECT_TRUE(edit.IsHighlighted());
  EXPECT_TRUE(ScreenImage().Uniform(Region(kFieldLeft + 5, kLine + 1, kFieldRight, kLine + 2), RGB(0, 0, 0)));
  Pointer::MoveTo(c.x, c.y);
  Pump();
  Pointer::MoveTo(390, 290);
  Advance(100);
  Pump();
  EXPECT_TRUE(edit.IsHighlighted());
  EXPECT_TRUE(ScreenImage().Uniform(Region(kFieldLeft + 5, kLine + 1, kFieldRight, kLine + 2), RGB(0, 0, 0)));
  parent.SetFocus();
  Pump();
  EXPECT_FALSE(edit.IsHighlighted());
}

TEST_F(EditTest, AReadOnlyFieldHasNoGlyphAndOneLineADisabledOneIsGrey) {
  Make();
  edit.SetReadOnly(TRUE);
  CPoint c = Centre(edit);
  Pointer::MoveTo(c.x, c.y);
  Pump();
  ASSERT_TRUE(edit.IsHighlighted());
  Image shot = ScreenImage();
  EXPECT_TRUE(shot.Uniform(Region(kFieldLeft, kLine, kFieldRight, kLine + 1), RGB(0, 0, 0)));
  EXPECT_EQ(Pixel(shot, kFieldLeft, kLine - 3), kParentBack);
  EXPECT_TRUE(shot.Uniform(Region(kFieldLeft, kLine + 1, kFieldRight, kLine + 2), kParentBack));

  edit.SetReadOnly(FALSE);
  edit.EnableWindow(FALSE);
  Pump();
  shot = ScreenImage();
  EXPECT_TRUE(shot.Uniform(Region(kFieldLeft + 5, kLine, kFieldRight, kLine + 1), RGB(0x80, 0x80, 0x80)));
  EXPECT_EQ(Pixel(shot, kFieldLeft, kLine), RGB(0x80, 0x80, 0x80));
  // The text too, and nothing of it in black.
  EXPECT_TRUE(shot.Has(Region(kFieldLeft, 2, kFieldRight, kLine - 1), RGB(0x80, 0x80, 0x80), 0, 10));
  EXPECT_EQ(shot.Count(Region(kFieldLeft + 4, 2, kFieldRight, kLine - 1), RGB(0, 0, 0)), 0);
}

TEST_F(EditTest, BlinkingShowsTheTextWhiteOnBlackForItsTime) {
  Make();
  const RECT text = Region(kFieldLeft + 4, 2, kFieldRight, kLine - 1);
  Image before = ScreenImage();
  ASSERT_GT(before.Count(text, RGB(0, 0, 0)), 0);  // black text on the parent's colour
  EXPECT_EQ(before.Count(text, RGB(255, 255, 255)), 0);

  edit.Blink(300);
  Pump();
  EXPECT_TRUE(edit.IsBlinking());
  Image during = ScreenImage();
  EXPECT_GT(during.Count(text, RGB(255, 255, 255)), 10);
  // Black is the ground now: far more of it than the text had, more than the white letters.
  EXPECT_GT(during.Count(text, RGB(0, 0, 0)), 2 * before.Count(text, RGB(0, 0, 0)));
  EXPECT_GT(during.Count(text, RGB(0, 0, 0)), during.Count(text, RGB(255, 255, 255)));

  Advance(299);
  Pump();
  EXPECT_TRUE(edit.IsBlinking());
  Advance(1);
  Pump();
  EXPECT_FALSE(edit.IsBlinking());
  Image after = ScreenImage();
  EXPECT_EQ(after.Count(text, RGB(255, 255, 255)), 0);
  EXPECT_EQ(after.Count(text, RGB(0, 0, 0)), before.Count(text, RGB(0, 0, 0)));
  after.Save("lumetra-edit.png");
}

TEST_F(EditTest, ANewTextRepaintsTheSameTextDoesNot) {
  Make();
  int before = edit.paints;
  edit.SetWindowTextW(L"MMMMMM");
  Pump();
  EXPECT_EQ(edit.paints, before);
  edit.SetWindowTextW(L"Clip 7");
  Pump();
  EXPECT_GT(edit.paints, before);
  EXPECT_EQ(edit.GetWindowTextString(), L"Clip 7");
}

TEST_F(EditTest, ATemplateStaticBecomesATouchEdit) {
  ASSERT_NE(::CreateWindowExW(0, L"Static", L"Name", WS_CHILD | WS_VISIBLE | SS_CENTER, 20, 80, 200, 36, parent.m_hWnd,
                              reinterpret_cast<HMENU>(63), nullptr, nullptr),
            nullptr);
  ASSERT_TRUE(edit.SubclassDlgItem(63, &parent));
  EXPECT_EQ(edit.GetStyle() & SS_TYPEMASK, static_cast<DWORD>(SS_OWNERDRAW));
  EXPECT_TRUE(edit.GetStyle() & SS_NOTIFY);
  Pump();
  Image shot = ScreenImage();
  EXPECT_TRUE(shot.Uniform(Region(kFieldLeft + 5, kLine, kFieldRight, kLine + 1), RGB(0, 0, 0)));
  parent.notices.clear();
  Press();
  ASSERT_EQ(Own().size(), 1u);
  EXPECT_EQ(Own()[0].wParam, 63u);
}

}  // namespace
