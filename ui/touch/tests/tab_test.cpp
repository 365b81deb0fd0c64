// The tab strips: selection and its notification (sent, before SetCurSel
// returns), clicks in the overlap, layout of late tabs, the strips' pixels and
// the vertical strip's rotated text and font.
#include <gtest/gtest.h>

#include <functional>

#include "lumetra/TouchTab.h"
#include "sorvaine/Sorvaine.h"
#include "tab_tree_images.h"
#include "touch_fixture.h"
#include "vlx/ui.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::CRecordingParent;
using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;

// The parent's view of each WM_NOTIFY while it is handled.
struct Notified {
  HWND from;
  UINT_PTR id;
  UINT code;
  WPARAM wParam;
  bool posted;
  bool duringCall;
};

class CNotifiedParent : public CRecordingParent {
 public:
  std::vector<Notified> notes;
  bool inCall = false;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_NOTIFY) {
      const auto* h = reinterpret_cast<const NMHDR*>(lParam);
      notes.push_back({h->hwndFrom, h->idFrom, h->code, wParam, vlx::ui::InPostedMessage(), inCall});
    }
    return CRecordingParent::WindowProc(message, wParam, lParam);
  }
};

template <class Base>
class CCounted : public Base {
 public:
  int paints = 0;

 protected:
  LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
    if (m == WM_PAINT) ++paints;
    return Base::WindowProc(m, w, l);
  }
};

class TabTest : public TouchTest {
 protected:
  void SetUp() override {
    TouchTest::SetUp();
    ASSERT_TRUE(host.Create(nullptr, L"host", WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 300), &parent, 1));
  }
  void MakeStrip(UINT style, int tabs = 3) {
    ASSERT_TRUE(strip.Create(WS_CHILD | WS_VISIBLE, CRect(20, 20, 380, 60), &host, 71));
    const wchar_t* names[] = {L"One", L"Two", L"Three", L"Four"};
    for (int i = 0; i < tabs; ++i) strip.AddTab(names[i]);
    strip.SetStyle(style);
    strip.SetDrawingWidth(80);
    Pump();
    host.notes.clear();
  }
  void MakeColumn(int tabs = 3) {
    ASSERT_TRUE(column.Create(WS_CHILD | WS_VISIBLE, CRect(20, 80, 40, 290), &host, 72));
    const wchar_t* names[] = {L"Channels", L"Clips", L"Groups"};
    for (int i = 0; i < tabs; ++i) column.AddTab(names[i]);
    column.SetTabWidth(70);
    Pump();
    host.notes.clear();
  }
  // SetCurSel with the parent told that the call is running.
  template <class Control>
  int Select(Control& c, int index) {
    host.inCall = true;
    const int previous = c.SetCurSel(index);
    host.inCall = false;
    return previous;
  }
  CNotifiedParent host;
  CCounted<CTouchTab> strip;
  CCounted<CVerticalTab> column;
};

// The same rules for both strips, through one table.
TEST_F(TabTest, SetCurSelReturnsThePreviousAndNotifiesOnlyARealChange) {
  MakeStrip(lumetra::kTabStyleTop);
  MakeColumn();
  struct Control {
    const char* name;
    HWND hwnd;
    UINT id;
    std::function<int(int)> select;
    std::function<int()> current;
    std::function<int()> paints;
  };
  Control controls[] = {
      {"strip", strip.m_hWnd, 71, [&](int i) { return Select(strip, i); }, [&] { return strip.GetCurSel(); },
       [&] { return strip.paints; }},
      {"column", column.m_hWnd, 72, [&](int i) { return Select(column, i); },
       [&] {
         CString text;
         return column.GetCurSel(text);
       },
       [&] { return column.paints; }},
  };
  struct Case {
    int index;
    int returned;  // the previous selection
    int selected;  // afterwards
    bool notified;
  } cases[] = {
      {0, 0, 0, false},   // the selected tab: its index, nothing sent
      {2, 0, 2, true},    // a new tab
      {2, 2, 2, false},
      {1, 2, 1, true},
      {3, 1, -1, false},  // beyond the last: none selected, nothing sent, no repaint
      {0, -1, 0, true},
      {-1, 0, -1, false},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.index);
      host.notes.clear();
      Pump();
      const int before = c.paints();
      EXPECT_EQ(c.select(k.index), k.returned);
      EXPECT_EQ(c.current(), k.selected);
      Pump();
      if (k.notified) {
        ASSERT_EQ(host.notes.size(), 1u);
        const Notified& n = host.notes[0];
        EXPECT_EQ(n.code, TCN_SELCHANGE);
        EXPECT_EQ(n.from, c.hwnd);
        EXPECT_EQ(n.id, c.id);
        EXPECT_EQ(n.wParam, c.id);
        EXPECT_FALSE(n.posted);
        EXPECT_TRUE(n.duringCall);
        EXPECT_GT(c.paints(), before);
      } else {
        EXPECT_TRUE(host.notes.empty());
        EXPECT_EQ(c.paints(), before);
      }
    }
  }
}

TEST_F(TabTest, EmptyControlsHaveNoSelectionAndTheFirstTabAddedIsSelected) {
  CTouchTab emptyStrip;
  CVerticalTab emptyColumn;
  CString text = L"unchanged";
  EXPECT_EQ(emptyStrip.GetCurSel(), -1);
  EXPECT_EQ(emptyColumn.GetCurSel(text), -1);
  EXPECT_EQ(text, CString(L"unchanged"));
  EXPECT_EQ(emptyStrip.AddTab(L"A"), 0);
  EXPECT_EQ(emptyStrip.AddTab(L"B"), 1);
  EXPECT_EQ(emptyStrip.GetCurSel(), 0);
  emptyColumn.AddTab(L"First");
  emptyColumn.AddTab(L"Second");
  EXPECT_EQ(emptyColumn.GetCurSel(text), 0);
  EXPECT_EQ(text, CString(L"First"));
  emptyColumn.RemoveAllTabs();
  EXPECT_EQ(emptyColumn.GetTabCount(), 0);
  EXPECT_EQ(emptyColumn.GetCurSel(text), -1);
}

TEST_F(TabTest, AClickInTheOverlapSelectsTheLaterTab) {
  struct Case {
    UINT style;
    int y;  // client y of the click
  } cases[] = {{lumetra::kTabStyleTop, 10}, {lumetra::kTabStyleBottom, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    MakeStrip(c.style);
    // Tabs span 7..87, 83..163 and 159..239: 83..86 and 159..162 are
    // overlaps. Quick pairs of clicks are double clicks.
    struct Click {
      int x;
      int selected;
    } clicks[] = {{82, 0}, {84, 1}, {86, 1}, {82, 0}, {158, 1}, {160, 2}, {238, 2}, {240, 2}};
    for (const Click& k : clicks) {
      SCOPED_TRACE(k.x);
      CPoint p = OnScreen(strip, k.x, c.y);
      Pointer::Click(p.x, p.y);
      Pump();
      EXPECT_EQ(strip.GetCurSel(), k.selected);
    }
    strip.DestroyWindow();
  }
}

TEST_F(TabTest, ATabAddedAfterTheWidthIsNeitherDrawnNorClickableUntilItIsSetAgain) {
  MakeStrip(lumetra::kTabStyleTop, 2);
  strip.AddTab(L"Late");
  strip.Invalidate();
  Pump();
  // Tab 2 would span 159..239, its text from 172.
  CPoint p = OnScreen(strip, 230, 10);
  Image shot = vlxtest::ScreenImage();
  EXPECT_EQ(shot.At(p.x, p.y), RGB(239, 237, 234));
  Pointer::Click(p.x, p.y);
  Pump();
  EXPECT_EQ(strip.GetCurSel(), 0);
  strip.SetDrawingWidth(80);
  strip.Invalidate();
  Pump();
  EXPECT_EQ(vlxtest::ScreenImage().At(p.x, p.y + 5), RGB(192, 192, 192));
  Pointer::Click(p.x, p.y);
  Pump();
  EXPECT_EQ(strip.GetCurSel(), 2);
}

TEST_F(TabTest, TheStripsPixelsByStyle) {
  struct Case {
    UINT style;
    int line;     // client row of the black line
    int fillRow;  // a row inside the tabs, clear of the text
    const char* shotName;
  } cases[] = {
      {lumetra::kTabStyleTop, 0, 17, "lumetra-tabs-top.png"},
      {lumetra::kTabStyleBottom, 39, 35, "lumetra-tabs-bottom.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    MakeStrip(c.style);
    strip.SetCurSel(1);
    Pump();
    Image shot = vlxtest::ScreenImage();
    auto at = [&](int x, int y) {
      CPoint p = OnScreen(strip, x, y);
      return shot.At(p.x, p.y);
    };
    CPoint tl = OnScreen(strip, 0, 0);
    shot.Save(c.shotName);
    // The line runs the whole width, past the tabs too.
    EXPECT_TRUE(shot.Uniform(RECT{tl.x, tl.y + c.line, tl.x + 360, tl.y + c.line + 1}, RGB(0, 0, 0)));
    EXPECT_EQ(at(60, c.fillRow), RGB(192, 192, 192));   // tab 0, unselected
    EXPECT_EQ(at(140, c.fillRow), RGB(255, 255, 255));  // tab 1, selected
    EXPECT_EQ(at(300, c.fillRow), RGB(239, 237, 234));  // past the last tab
    // The selected tab reaches to the line; the unselected ones leave a gap.
    const int gap = c.style == lumetra::kTabStyleTop ? 1 : 38;
    EXPECT_EQ(at(140, gap), RGB(255, 255, 255));
    EXPECT_EQ(at(140, c.line), RGB(0, 0, 0));
    EXPECT_EQ(at(60, gap), RGB(239, 237, 234));
    // Unselected text is grey, selected text black.
    RECT text0{tl.x + 7, tl.y, tl.x + 83, tl.y + 40}, text1{tl.x + 87, tl.y, tl.x + 159, tl.y + 40};
    EXPECT_TRUE(shot.Has(text0, RGB(121, 121, 121), 10, 5));
    EXPECT_TRUE(shot.Has(text1, RGB(0, 0, 0), 10, 5));
    strip.DestroyWindow();
  }
}

TEST_F(TabTest, AnImageMovesTheTextRightByItsWidthAndFour) {
  MakeStrip(lumetra::kTabStyleBottom, 2);
  CImageList images;
  ASSERT_TRUE(vlxtest::MakeRedSquare(images, 12));
  strip.m_tabs[1]->m_image = 0;
  strip.SetTabIcons(&images, 12);
  CDC mem;
  mem.CreateCompatibleDC(nullptr);
  // The trace belongs to the off-screen bitmap, which the strip then selects.
  CBitmap* old = mem.SelectObject(&strip.m_offscreen);
  vlx::gdi::SetDrawTrace(mem.m_hDC, true);
  mem.SelectObject(old);
  strip.Invalidate();
  Pump();
  mem.SelectObject(&strip.m_offscreen);
  auto trace = vlx::gdi::DrawTrace(mem.m_hDC);
  mem.SelectObject(old);
  ASSERT_EQ(trace.size(), 2u);
  // Style 2: text at the tab's top left + (6, 4); tab 1 starts at 83.
  EXPECT_EQ(trace[0].text + trace[1].text, L"TwoOne");  // the last tab is drawn first
  EXPECT_EQ(trace[0].rect.left, 83 + 6 + 12 + 4);
  EXPECT_EQ(trace[1].rect.left, 7 + 6);
  Image shot = vlxtest::ScreenImage();
  CPoint icon = OnScreen(strip, 83 + 6 + 5, 40 - 21 + 4 + 5);
  EXPECT_EQ(shot.At(icon.x, icon.y), RGB(255, 0, 0));
}

TEST_F(TabTest, TheVerticalStripsTextRunsDownwards) {
  MakeColumn();
  column.SetCurSel(1);
  Pump();
  Image shot = vlxtest::ScreenImage();
  shot.Save("lumetra-tabs-vertical.png");
  CPoint tl = OnScreen(column, 0, 0);
  // Tab 1 spans 66..136; its selected fill is white, its text black.
  RECT tab1{tl.x + 1, tl.y + 66 + 4, tl.x + 17, tl.y + 130};
  RECT ink = shot.InkBox(tab1, RGB(255, 255, 255));
  ASSERT_FALSE(IsRectEmpty(&ink));
  EXPECT_GT(ink.bottom - ink.top, 3 * (ink.right - ink.left));  // "Clips" stands on its side
  EXPECT_LE(ink.right, tl.x + 17);
  EXPECT_GE(ink.top, tl.y + 66 + 4);
  EXPECT_TRUE(shot.Has(tab1, RGB(0, 0, 0), 40, 5)) << "the black text";
  // Below the tabs what the parent shows there (no black strip); down the
  // left edge the outline.
  const COLORREF outline = PlendarGetColor(lumetra::kColourVerticalTabOutline);
  EXPECT_EQ(shot.At(tl.x + 10, tl.y + 205), vlxtest::kParentBack);
  EXPECT_EQ(shot.At(tl.x, tl.y + 205), outline);
  // An unselected tab in its fill colour; its thin turned label is drawn
  // halfway from the documented grey to the selected black, which reads.
  RECT tab0{tl.x + 1, tl.y + 4, tl.x + 17, tl.y + 60};
  EXPECT_TRUE(shot.Has(tab0, RGB(239, 237, 234), 0, 50));
  EXPECT_TRUE(shot.Has(tab0, RGB(64, 64, 64), 20, 5));
}

TEST_F(TabTest, AVerticalLabelKeepsAColourThatReadsOnItsTab) {
  MakeColumn();
  column.SetColor(RGB(255, 255, 255), RGB(200, 220, 255));
  column.SetTextColor(RGB(0, 0, 0), RGB(150, 0, 0));
  column.SetCurSel(1);
  Pump();
  const CPoint tl = OnScreen(column, 0, 0);
  const RECT tab0{tl.x + 1, tl.y + 4, tl.x + 17, tl.y + 60};
  EXPECT_TRUE(vlxtest::ScreenImage().Has(tab0, RGB(150, 0, 0), 20, 5));
}

TEST_F(TabTest, TheVerticalFontIsTurnedAQuarterClockwiseAndANullFontIsIgnored) {
  MakeColumn();
  LOGFONTW lf{};
  ASSERT_TRUE(column.m_rotatedFont.GetLogFont(&lf));
  EXPECT_EQ(lf.lfEscapement, -900);
  EXPECT_EQ(lf.lfOrientation, -900);
  CFont big;
  big.CreateFont(-20, 0, 0, 0, FW_BOLD, TRUE, TRUE, TRUE, 0, 0, 0, 0, 0, L"DejaVu Sans");
  column.SetFont(&big);
  ASSERT_TRUE(column.m_rotatedFont.GetLogFont(&lf));
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_TRUE(lf.lfItalic);
  EXPECT_FALSE(lf.lfUnderline);
  EXPECT_FALSE(lf.lfStrikeOut);
  EXPECT_EQ(lf.lfEscapement, -900);
  EXPECT_EQ(column.GetFont()->m_hObject, big.m_hObject);
  const HGDIOBJ kept = column.m_rotatedFont.m_hObject;
  column.SetFont(nullptr);
  EXPECT_EQ(column.m_rotatedFont.m_hObject, kept);
  EXPECT_EQ(column.GetFont()->m_hObject, big.m_hObject);
  column.Invalidate();
  Pump();
}

TEST_F(TabTest, AClickOnAVerticalTabSelectsIt) {
  MakeColumn();
  // Tabs at 0..70, 66..136, 132..202; the earlier tab holds the overlap.
  struct Click {
    int y;
    int selected;
  } clicks[] = {{100, 1}, {68, 0}, {134, 1}, {150, 2}, {205, 2}};
  for (const Click& k : clicks) {
    SCOPED_TRACE(k.y);
    CPoint p = OnScreen(column, 8, k.y);
    Pointer::Click(p.x, p.y);
    Pump();
    CString text;
    EXPECT_EQ(column.GetCurSel(text), k.selected);
  }
  EXPECT_EQ(host.notes.size(), 4u);
}

}  // namespace
