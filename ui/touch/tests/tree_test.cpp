// The touch tree: sorting, the top row's rules, scrolling by bar, buttons,
// wheel and keys, clicks on circles and labels, removal, the refusals of a
// null parent and a zero row height, and the rows' pixels.
#include <gtest/gtest.h>

#include <string>

#include "lumetra/TouchTree.h"
#include "sorvaine/Sorvaine.h"
#include "tab_tree_images.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"
#include "vlxtest/registry.h"
#include "win/registry.h"

// Tests the touch tree control by building a tree in a fixture window, driving it with scroll
// messages, simulated pointer and key input, and direct calls, then checking its top row, shown
// rows, selection and painted pixels. Each fixture test starts from twelve rows inserted out of
// order, so the order read back shows the sorting. The rows vector keeps that sorted order, so
// tests can name items by row number. Input is followed by Pump so the control handles it before
// the checks, and the parent's recorded notices are cleared whenever a test needs to count only
// its own selection-change posts.
LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::Pump;

// Collects the names of the given items in order, so a display list can be compared with one
// expected vector; an empty list gives an empty vector.
std::vector<std::wstring> Names(const std::vector<CTouchTreeItem*>& items) {
  std::vector<std::wstring> out;
  for (auto* item : items) out.emplace_back(item->GetName().GetString());
  return out;
}

// Three parents of three children: twelve rows, four to a page in the touch
// look (rows of 40 in a display 160 high).
class TreeTest : public TouchTest {
 protected:
  // The look string goes to TouchTest; it defaults to the touch look, and WorkstationTreeTest
  // passes "workstation".
  explicit TreeTest(const char* look = "touch") : TouchTest(look) {}
  void SetUp() override {
    TouchTest::SetUp();
    // The client area is 300 wide and 160 high, which with rows of 40 gives the four rows to a
    // page that the cases below rely on.
    ASSERT_TRUE(tree.Create(CRect(20, 20, 320, 180), &parent));
    // Parents and children go in out of order so that sorting is visible; the stem is the parent's
    // first letter lowered, so "Gamma" gets "g3", "g1", "g2".
    for (const wchar_t* name : {L"Gamma", L"Alpha", L"Beta"}) {
      CParentTreeItem* p = tree.InsertParentItem(name, nullptr);
      const std::wstring stem(1, static_cast<wchar_t>(towlower(name[0])));
      for (const wchar_t* n : {L"3", L"1", L"2"}) tree.InsertChildItem((stem + n).c_str(), nullptr, -1, p);
    }
    // Read back after sorting, rows holds Alpha at 0, a1..a3 at 1..3, Beta at 4, b1..b3 at 5..7,
    // Gamma at 8 and g1..g3 at 9..11.
    for (auto& p : tree.GetParentItemList()) {
      rows.push_back(p.get());
      for (auto& c : p->GetChildItemList()) rows.push_back(c.get());
    }
    Pump();
    // Cleared after pumping the creation messages so that Posted counts only what each test
    // causes.
    parent.notices.clear();
  }
  // Parent and Child cast without checking; Parent must be given a parent row (0, 4 or 8).
  CParentTreeItem* Parent(int row) const { return static_cast<CParentTreeItem*>(rows[static_cast<size_t>(row)]); }
  CChildTreeItem* Child(int row) const { return static_cast<CChildTreeItem*>(rows[static_cast<size_t>(row)]); }
  // Writes the top row directly and rearranges, bypassing the scroll handlers; rearranging clamps
  // a top past the last page, as the next test shows.
  void SetTop(int top) {
    tree.m_topRow = top;
    tree.ArrangeDisplayItems();
  }
  // Counts the selection-change notices the parent window has recorded since they were last
  // cleared.
  size_t Posted() const { return parent.Of(WM_TOUCHTREE_SELCHANGED).size(); }
  void ClickAt(int x, int y) {
    CPoint p = OnScreen(tree, x, y);
    Pointer::Click(p.x, p.y);
    Pump();
    vlxtest::Advance(1000);  // no double click with the next one
  }
  void Press(int vk) {
    Keys::Down(vk);
    Keys::Up(vk);
    Pump();
  }
  CTouchTreeCtrl tree;
  std::vector<CTouchTreeItem*> rows;  // every row, in order
};

// Expected orders put "B" and "C" before the lowercase names, so the comparison is case sensitive
// and not alphabetical by letter.
TEST_F(TreeTest, ParentsAndChildrenAreSortedCaseSensitively) {
  CTouchTreeCtrl other;
  ASSERT_TRUE(other.Create(CRect(0, 0, 200, 100), &parent));
  for (const wchar_t* name : {L"b", L"a", L"B"}) other.InsertParentItem(name, nullptr);
  std::vector<std::wstring> order;
  for (auto& p : other.GetParentItemList()) order.emplace_back(p->GetName().GetString());
  EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"a", L"b"}));

  CParentTreeItem* first = other.GetParentItemList().front().get();
  for (const wchar_t* name : {L"c", L"a", L"C", L"b"}) other.InsertChildItem(name, nullptr, -1, first);
  std::vector<std::wstring> children;
  for (auto& c : first->GetChildItemList()) children.emplace_back(c->GetName().GetString());
  EXPECT_EQ(children, (std::vector<std::wstring>{L"C", L"a", L"b", L"c"}));
  // With sorting turned off, a new child is appended at the end; sorted, "A" would have gone
  // first.
  first->SetAllowSort(FALSE);
  other.InsertChildItem(L"A", nullptr, -1, first);
  EXPECT_EQ(first->GetChildItemList().back()->GetName(), CString(L"A"));
  EXPECT_EQ(first->GetChildItemList().back()->GetParentItem(), first);
  // GetSize counts parents and children together: three parents and this parent's five children.
  EXPECT_EQ(other.GetSize(), 3 + 5);
}

TEST_F(TreeTest, TheTopRowStaysWithinTheRowsAfterCollapsingOrRemoving) {
  ASSERT_EQ(tree.GetRowsPerPage(), 4);
  ASSERT_EQ(tree.GetSize(), 12);
  // Each case builds a fresh tree with names inserted already in order, so indexes into all match
  // the fixture's rows; the top is set before collapsing or removing, and the expected top is the
  // shown row count minus the four of a page, or 0.
  struct Case {
    const char* what;
    int top;
    std::vector<int> collapse;  // rows of parents to collapse
    int removeParent;           // row of a parent to remove, or -1
    int removeChild;            // row of a child to remove, or -1
    int expectedTop;
    std::vector<std::wstring> shown;
  } cases[] = {
      {"all collapsed: fewer rows than a page", 6, {0, 4, 8}, -1, -1, 0, {L"Alpha", L"Beta", L"Gamma"}},
      {"the last parent collapsed", 6, {8}, -1, -1, 5, {L"b1", L"b2", L"b3", L"Gamma"}},
      {"two parents collapsed", 8, {4, 8}, -1, -1, 2, {L"a2", L"a3", L"Beta", L"Gamma"}},
      {"the last parent removed", 8, {}, 8, -1, 4, {L"Beta", L"b1", L"b2", L"b3"}},
      {"the last child removed", 8, {}, -1, 11, 7, {L"b3", L"Gamma", L"g1", L"g2"}},
      {"still within the rows", 2, {8}, -1, -1, 2, {L"a2", L"a3", L"Beta", L"b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTouchTreeCtrl t;
    ASSERT_TRUE(t.Create(CRect(20, 20, 320, 180), &parent));
    std::vector<CTouchTreeItem*> all;
    for (const wchar_t* name : {L"Alpha", L"Beta", L"Gamma"}) {
      CParentTreeItem* p = t.InsertParentItem(name, nullptr);
      all.push_back(p);
      for (const wchar_t* n : {L"1", L"2", L"3"})
        all.push_back(t.InsertChildItem((std::wstring(1, towlower(name[0])) + n).c_str(), nullptr, -1, p));
    }
    t.m_topRow = c.top;
    t.ArrangeDisplayItems();
    for (int row : c.collapse) static_cast<CParentTreeItem*>(all[static_cast<size_t>(row)])->SetExpand(FALSE);
    if (c.removeParent >= 0) {
      EXPECT_TRUE(t.RemoveParentItem(static_cast<CParentTreeItem*>(all[static_cast<size_t>(c.removeParent)])));
    }
    if (c.removeChild >= 0) {
      EXPECT_TRUE(t.RemoveChildItem(static_cast<CChildTreeItem*>(all[static_cast<size_t>(c.removeChild)])));
    }
    // Rearranging again after the changes is what applies the clamp checked below.
    t.ArrangeDisplayItems();
    EXPECT_EQ(t.GetTopRow(), c.expectedTop);
    EXPECT_EQ(Names(t.GetDisplayList()), c.shown);
  }
}

// Every case starts from top 3: a line moves one row, a page moves four rows clamped to 0..8, the
// thumb divides its position by the row height, and SB_ENDSCROLL leaves the top alone.
TEST_F(TreeTest, ScrollCodesMoveTheTopRowWithinTheRows) {
  struct Case {
    WORD code;
    WORD pos;
    int top;
    std::wstring first;
  } cases[] = {
      {SB_TOP, 0, 0, L"Alpha"},       {SB_LINEUP, 0, 2, L"a2"},         {SB_LINEDOWN, 0, 4, L"Beta"},
      {SB_PAGEUP, 0, 0, L"Alpha"},    {SB_PAGEDOWN, 0, 7, L"b3"},       {SB_BOTTOM, 0, 8, L"Gamma"},
      {SB_THUMBPOSITION, 200, 5, L"b1"},  // 200 + 160 < 12 x 40: 200 / 40
      {SB_THUMBTRACK, 330, 8, L"Gamma"},  // past the end: the last page
      {SB_ENDSCROLL, 0, 3, L"a3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Reset for each case so that the cases do not depend on each other.
    SetTop(3);
    tree.SendMessage(WM_VSCROLL, MAKEWPARAM(c.code, c.pos), 0);
    EXPECT_EQ(tree.GetTopRow(), c.top);
    ASSERT_FALSE(tree.GetDisplayList().empty());
    EXPECT_EQ(tree.GetDisplayList().front()->GetName(), CString(c.first.c_str()));
  }
}

// One notch moves one row, up for a positive count: from 8, two notches up give 6 and one down
// gives 7.
TEST_F(TreeTest, TheWheelMovesByWholeNotchesAndStopsAtTheLastPage) {
  tree.SetFocus();
  SetTop(8);
  const auto lastPage = Names(tree.GetDisplayList());
  Pointer::Wheel(-1);  // towards the user: down, already at the end
  Pump();
  EXPECT_EQ(tree.GetTopRow(), 8);
  EXPECT_EQ(Names(tree.GetDisplayList()), lastPage);
  Pointer::Wheel(2);
  Pump();
  EXPECT_EQ(tree.GetTopRow(), 6);
  Pointer::Wheel(-1);
  Pump();
  EXPECT_EQ(tree.GetTopRow(), 7);
  // Less than a notch moves nothing.
  tree.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, 60), 0);
  EXPECT_EQ(tree.GetTopRow(), 7);
}

// The buttons stand at the client's right edge, w wide and 2.25 w high, centred vertically; at top
// 0 the upper button is disabled because nothing lies above.
TEST_F(TreeTest, TheScrollButtonsScrollByLinesAndShowWhereTheyCan) {
  CTouchScrollBtn& buttons = tree.GetScrollButtons();
  ASSERT_NE(buttons.GetSafeHwnd(), nullptr);
  EXPECT_EQ(buttons.GetWindowTextString(), L"TouchScroll");
  // Note that this uses kMetricRowHeight, while the workstation test uses kMetricTreeRowHeight.
  const int w = PlendarGetMetrics(lumetra::kMetricRowHeight) - 5;
  CRect r;
  buttons.GetWindowRect(&r);
  tree.ScreenToClient(&r);
  const int h = static_cast<int>(w * 2.25);
  EXPECT_EQ(r, CRect(300 - w, (160 - h) / 2, 300, (160 - h) / 2 + h));
  EXPECT_FALSE(buttons.m_firstEnabled);
  EXPECT_TRUE(buttons.m_secondEnabled);
  // The lower half scrolls one row down.
  CPoint down = OnScreen(buttons, w / 2, r.Height() - w / 2);
  Pointer::Click(down.x, down.y);
  Pump();
  EXPECT_EQ(tree.GetTopRow(), 1);
  EXPECT_TRUE(buttons.m_firstEnabled);
  SetTop(8);
  // At top 8 the last page is shown, so the lower button is disabled.
  EXPECT_FALSE(buttons.m_secondEnabled);
}

TEST_F(TreeTest, ClicksOnACircleTogglesOnALabelSelectsBelowTheRowsNothing) {
  // Row 0 is Alpha: its circle at 0..38, its label from 42.
  ClickAt(19, 20);
  EXPECT_FALSE(Parent(0)->IsExpanded());
  EXPECT_EQ(tree.GetCurSelection(), nullptr);
  EXPECT_EQ(Posted(), 0u);
  EXPECT_EQ(Names(tree.GetDisplayList()), (std::vector<std::wstring>{L"Alpha", L"Beta", L"b1", L"b2"}));
  ClickAt(19, 20);
  EXPECT_TRUE(Parent(0)->IsExpanded());

  // A click on the label selects and posts once, with 0 in both parameters here; clicking the
  // selection again posts nothing.
  ClickAt(120, 20);
  EXPECT_EQ(tree.GetCurSelection(), Parent(0));
  EXPECT_TRUE(Parent(0)->IsExpanded());
  EXPECT_EQ(Posted(), 1u);
  const auto sel = parent.Of(WM_TOUCHTREE_SELCHANGED);
  EXPECT_EQ(sel[0].wParam, 0u);
  EXPECT_EQ(sel[0].lParam, 0);
  ClickAt(120, 20);  // already selected
  EXPECT_EQ(Posted(), 1u);

  // A child's label: row 1.
  ClickAt(150, 60);
  EXPECT_EQ(tree.GetCurSelection(), Child(1));
  EXPECT_FALSE(Parent(0)->IsSelected());
  EXPECT_TRUE(Child(1)->IsSelected());
  EXPECT_EQ(Posted(), 2u);

  // Below the last row.
  parent.notices.clear();
  for (CParentTreeItem* p : {Parent(0), Parent(4), Parent(8)}) p->SetExpand(FALSE);
  tree.ArrangeDisplayItems();
  Pump();
  // With every parent collapsed only three rows remain, so y 140 (row 3) is empty and clicks there
  // change nothing.
  ClickAt(20, 140);
  ClickAt(120, 140);
  EXPECT_EQ(tree.GetCurSelection(), Child(1));
  // GetSize here is 3 with the children hidden, so it counts the rows shown.
  EXPECT_EQ(tree.GetSize(), 3);
  EXPECT_EQ(Posted(), 0u);
  EXPECT_EQ(tree.HitTest(CPoint(120, 140)), nullptr);
}

TEST_F(TreeTest, HitTestTellsTheCircleFromTheLabel) {
  UINT where = 99;
  // The out value is set on each call: a parent's circle gives kTreeHitCircle, a label gives
  // kTreeHitLabel, and anything else gives 0.
  EXPECT_EQ(tree.HitTest(CPoint(10, 10), &where), Parent(0));
  EXPECT_EQ(where, lumetra::kTreeHitCircle);
  EXPECT_EQ(tree.HitTest(CPoint(100, 50), &where), Child(1));
  EXPECT_EQ(where, lumetra::kTreeHitLabel);
  EXPECT_EQ(tree.HitTest(CPoint(50, 50), &where), Child(1));  // the child's circle is not a parent's
  EXPECT_EQ(where, 0u);
  EXPECT_EQ(tree.HitTest(CPoint(270, 50), &where), nullptr);  // the scroll buttons' strip
  EXPECT_EQ(where, 0u);
}

TEST_F(TreeTest, ADoubleClickOnAParentRowTogglesIt) {
  // With top 4, Beta is the first row; a double click on its label both collapses and selects it,
  // with one post.
  SetTop(4);
  CPoint p = OnScreen(tree, 200, 20);  // Beta's label
  Pointer::DoubleClick(p.x, p.y);
  Pump();
  EXPECT_FALSE(Parent(4)->IsExpanded());
  EXPECT_EQ(tree.GetCurSelection(), Parent(4));
  EXPECT_EQ(Posted(), 1u);
}

TEST_F(TreeTest, RemovingTheSelectedOrCurrentItemClearsIt) {
  // Selection and current item are separate: removing the selected b2 clears only the selection,
  // and a1 (Child 7 here is b3) stays current.
  tree.SetSelection(Child(6));
  tree.SetCurrentItem(Child(7));
  EXPECT_TRUE(Child(7)->IsCurrent());
  EXPECT_EQ(tree.GetCurrentItem(), Child(7));
  EXPECT_TRUE(tree.RemoveChildItem(Child(6)));
  EXPECT_EQ(tree.GetCurSelection(), nullptr);
  EXPECT_EQ(tree.GetCurSelName(), CString());
  EXPECT_EQ(tree.GetCurrentItem(), Child(7));
  EXPECT_EQ(tree.GetSize(), 11);

  tree.SetSelection(Child(5));
  CParentTreeItem* beta = Parent(4);
  // Removing Beta also removes its remaining b1 and b3, the current item among them, so 11 drops
  // to 8 and both are cleared.
  EXPECT_TRUE(tree.RemoveParentItem(beta));  // with its children, current among them
  EXPECT_EQ(tree.GetCurSelection(), nullptr);
  EXPECT_EQ(tree.GetCurrentItem(), nullptr);
  EXPECT_EQ(tree.GetSize(), 8);
  EXPECT_FALSE(tree.RemoveParentItem(beta));  // no longer ours

  // An item of another tree is not ours to remove.
  CTouchTreeCtrl other;
  CParentTreeItem* p = other.InsertParentItem(L"Other", nullptr);
  CChildTreeItem* c = other.InsertChildItem(L"o1", nullptr, -1, p);
  // Removal checks ownership: another tree's child and a null pointer are both refused, leaving
  // the other tree's two items.
  EXPECT_FALSE(tree.RemoveChildItem(c));
  EXPECT_FALSE(tree.RemoveChildItem(nullptr));
  EXPECT_EQ(other.GetSize(), 2);
}

TEST_F(TreeTest, ANullParentIsRefused) {
  // A null parent inserts nothing and finds nothing; name lookup is case sensitive, so "B2" is not
  // found.
  EXPECT_EQ(tree.InsertChildItem(L"lost", nullptr, -1, nullptr), nullptr);
  EXPECT_EQ(tree.FindChildItemByName(nullptr, L"a1"), nullptr);
  EXPECT_EQ(tree.GetSize(), 12);
  EXPECT_EQ(tree.FindChildItemByName(Parent(4), L"b2"), Child(6));
  EXPECT_EQ(tree.FindChildItemByName(Parent(4), L"B2"), nullptr);
}

TEST_F(TreeTest, KeysScrollAndSelect) {
  tree.SetFocus();
  // DLGC_WANTALLKEYS keeps the arrows and paging keys with the tree when it sits in a dialog.
  EXPECT_EQ(tree.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(DLGC_WANTALLKEYS));
  struct Case {
    const char* what;
    int top;
    int selected;  // row, or -1
    int vk;
    int expectedTop;
    std::wstring expected;
  } cases[] = {
      {"page down", 0, -1, VK_NEXT, 4, L"b3"},
      {"page down to the end", 6, -1, VK_NEXT, 8, L"g3"},
      {"page up", 6, -1, VK_PRIOR, 2, L"a2"},
      {"page up to the start", 2, -1, VK_PRIOR, 0, L"Alpha"},
      {"home", 6, 9, VK_HOME, 0, L"Alpha"},
      {"end", 0, 0, VK_END, 8, L"g3"},
      {"up within the page", 4, 5, VK_UP, 4, L"Beta"},
      {"up from the first shown", 4, 4, VK_UP, 3, L"a3"},
      {"up with the selection off screen", 0, 10, VK_UP, 0, L"Alpha"},
      {"up at the start", 0, 0, VK_UP, 0, L"Alpha"},
      {"down within the page", 4, 5, VK_DOWN, 4, L"b2"},
      {"down from the last shown", 4, 7, VK_DOWN, 5, L"Gamma"},
      {"down at the end", 8, 11, VK_DOWN, 8, L"g3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetTop(c.top);
    tree.SetSelection(c.selected >= 0 ? rows[static_cast<size_t>(c.selected)] : nullptr);
    Pump();
    parent.notices.clear();
    Press(c.vk);
    EXPECT_EQ(tree.GetTopRow(), c.expectedTop);
    EXPECT_EQ(tree.GetCurSelName(), CString(c.expected.c_str()));
    // A notice is expected only when the selected name changes; no earlier selection counts as a
    // change.
    const bool changed = c.selected < 0 || rows[static_cast<size_t>(c.selected)]->GetName() != c.expected.c_str();
    EXPECT_EQ(Posted(), changed ? 1u : 0u);
  }
}

// With no rows, keys, the wheel and SB_BOTTOM leave the top at 0 with no selection and nothing
// posted.
TEST_F(TreeTest, AnEmptyTreeTakesKeysWheelAndScrollingQuietly) {
  CTouchTreeCtrl empty;
  ASSERT_TRUE(empty.Create(CRect(20, 200, 320, 290), &parent));
  empty.SetFocus();
  Press(VK_DOWN);
  Press(VK_END);
  Pointer::Wheel(-3);
  empty.SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
  Pump();
  EXPECT_EQ(empty.GetTopRow(), 0);
  EXPECT_EQ(empty.GetCurSelection(), nullptr);
  EXPECT_EQ(Posted(), 0u);
}

TEST_F(TreeTest, ARowHeightOfZeroIsKeptAtOnePixel) {
  // A zero height is raised to 1, so 160 rows fit the page and all twelve rows are shown; nothing
  // can scroll, whatever the input.
  tree.SetItemHeight(0);
  EXPECT_EQ(tree.GetItemHeight(), 1);
  tree.ArrangeDisplayItems();
  EXPECT_EQ(tree.GetRowsPerPage(), 160);
  tree.SetFocus();
  Pointer::Wheel(-1);
  Press(VK_END);
  tree.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 5), 0);
  Pump();
  EXPECT_EQ(tree.GetTopRow(), 0);
  EXPECT_EQ(tree.GetDisplayList().size(), 12u);

  // The theme answering 0 for the row height.
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Sorvaine\\Metrics", L"652", 0),
            ERROR_SUCCESS);
  ASSERT_EQ(PlendarGetMetrics(lumetra::kMetricTreeRowHeight), 0);
  CTouchTreeCtrl flat;
  EXPECT_EQ(flat.GetItemHeight(), 1);
  ASSERT_TRUE(flat.Create(CRect(20, 200, 320, 290), &parent));
  flat.InsertParentItem(L"One", nullptr);
  // One row in a page of many: a page down leaves the top at 0.
  flat.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(flat.GetTopRow(), 0);
}

TEST_F(TreeTest, RowsArePaintedWithCirclesBarsGlyphsAndLabels) {
  CImageList images;
  ASSERT_TRUE(vlxtest::MakeRedSquare(images, 12));
  Child(2)->m_pImages = &images;
  Child(2)->m_image = 0;
  Parent(4)->SetExpand(FALSE);
  tree.ArrangeDisplayItems();
  tree.SetSelection(Child(1));
  tree.SetCurrentItem(Child(2));

  // Drawing is traced on the parent's DC around one redraw, recording the drawn strings in order.
  HDC dc = ::GetDC(parent.m_hWnd);
  vlx::gdi::SetDrawTrace(dc, true);
  tree.RedrawWindow();
  std::vector<std::wstring> texts;
  for (const auto& t : vlx::gdi::DrawTrace(dc)) texts.push_back(t.text);
  vlx::gdi::SetDrawTrace(dc, false);
  ::ReleaseDC(parent.m_hWnd, dc);
  // Only the four rows of the page are drawn, and the current item's label gets " (Current)"
  // added.
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Alpha", L"a1", L"a2 (Current)", L"a3"}));

  Image shot = vlxtest::ScreenImage();
  shot.Save("lumetra-tree.png");
  auto at = [&](int x, int y) {
    CPoint p = OnScreen(tree, x, y);
    return shot.At(p.x, p.y);
  };
  auto region = [&](int l, int t, int r, int b) {
    CPoint a = OnScreen(tree, l, t), z = OnScreen(tree, r, b);
    return RECT{a.x, a.y, z.x, z.y};
  };
  const COLORREF back = PlendarGetColor(lumetra::kColourList), item = PlendarGetColor(lumetra::kColourTreeRow);
  const COLORREF glyph = PlendarGetColor(lumetra::kColourTreeGlyph);
  // Alpha, unselected: a circle (its box's corner is background) with the
  // expanded glyph (wider than tall) on the item colour.
  EXPECT_EQ(at(2, 3), back);
  EXPECT_EQ(at(4, 20), item);
  EXPECT_EQ(at(200, 20), back);
  RECT expandedInk = shot.InkBox(region(11, 12, 27, 28), item);
  EXPECT_TRUE(shot.Has(expandedInk, glyph, 0, 20));
  EXPECT_GT(expandedInk.right - expandedInk.left, expandedInk.bottom - expandedInk.top);
  // a1, selected: a bar from the indented circle to the row's end, white text.
  EXPECT_EQ(at(250, 60), item);
  // The selected child's circle is indented 38 pixels, and the corner of its box stays background.
  EXPECT_EQ(at(38 + 2, 41 + 2), back);  // the half circle's corner
  EXPECT_TRUE(shot.Has(region(86, 41, 255, 79), PlendarGetColor(lumetra::kColourTreeSelectedText), 40, 10));
  // a2: its image on its circle; its label in the body text colour.
  EXPECT_EQ(at(38 + 19, 80 + 20), RGB(255, 0, 0));
  EXPECT_TRUE(shot.Has(region(86, 81, 255, 119), PlendarGetColor(lumetra::kColourTreeText), 0, 10));
  // The scroll buttons stand on the tree's background.
  EXPECT_EQ(at(258, 33), back);
  // Beta collapsed is not shown; in a second paint, the collapsed glyph
  // stands taller than wide.
  SetTop(4);
  Pump();
  shot = vlxtest::ScreenImage();
  // At top 4 Beta, now collapsed, is the first row, so the same box holds the collapsed glyph.
  RECT collapsedInk = shot.InkBox(region(11, 12, 27, 28), item);
  EXPECT_GT(collapsedInk.bottom - collapsedInk.top, collapsedInk.right - collapsedInk.left);
}

TEST(TouchTreeItemTest, TheInsertIndicatorIsACheckerboardAlongTheBottom) {
  CParentTreeItem item(L"Row", nullptr);
  // SetInsertIndicator returns 1 when the value changes and 0 when it is already set.
  EXPECT_EQ(item.SetInsertIndicator(1), 1);
  EXPECT_EQ(item.SetInsertIndicator(1), 0);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap bitmap;
  bitmap.CreateBitmap(16, 10, 1, 32, nullptr);
  CBitmap* old = dc.SelectObject(&bitmap);
  dc.FillSolidRect(0, 0, 16, 10, RGB(0, 0, 255));
  item.DrawInsertIndicator(&dc, CRect(0, 0, 16, 10));
  Image drawn = Image::Snapshot(dc.m_hDC);
  // Only the bottom two pixel rows are drawn: 16 white and 16 black pixels alternating across and
  // down, with the upper rows left blue.
  EXPECT_TRUE(drawn.Uniform(RECT{0, 0, 16, 8}, RGB(0, 0, 255)));
  EXPECT_EQ(drawn.Count(RECT{0, 8, 16, 10}, RGB(255, 255, 255)), 16);
  EXPECT_EQ(drawn.Count(RECT{0, 8, 16, 10}, RGB(0, 0, 0)), 16);
  EXPECT_NE(drawn.At(0, 8), drawn.At(1, 8));
  EXPECT_NE(drawn.At(0, 8), drawn.At(0, 9));
  EXPECT_EQ(item.SetInsertIndicator(0), 1);
  dc.FillSolidRect(0, 0, 16, 10, RGB(0, 0, 255));
  item.DrawInsertIndicator(&dc, CRect(0, 0, 16, 10));
  // With the indicator off, drawing leaves the whole bitmap untouched.
  EXPECT_TRUE(Image::Snapshot(dc.m_hDC).Uniform(RECT{0, 0, 16, 10}, RGB(0, 0, 255)));
  dc.SelectObject(old);
  item.Rename(L"Renamed");
  item.SetIndex(7);
  EXPECT_EQ(item.GetName(), CString(L"Renamed"));
  EXPECT_EQ(item.GetIndex(), 7u);
}

// The workstation look: the system scroll bar and taller rows.
class WorkstationTreeTest : public TreeTest {
 protected:
  // Same twelve rows in the workstation look, which uses the system scroll bar and no touch
  // buttons.
  WorkstationTreeTest() : TreeTest("workstation") {}
};

TEST_F(WorkstationTreeTest, TheScrollBarFollowsTheTopRow) {
  // Workstation rows are four pixels taller than the theme's row height metric.
  EXPECT_EQ(tree.GetItemHeight(), PlendarGetMetrics(lumetra::kMetricTreeRowHeight) + 4);
  EXPECT_EQ(tree.GetScrollButtons().GetSafeHwnd(), nullptr);
  EXPECT_TRUE(tree.GetStyle() & WS_VSCROLL);
  const int h = tree.GetItemHeight();
  CRect client;
  tree.GetClientRect(&client);
  struct Case {
    int top;
    bool collapsed;
    int max, pos;
  } cases[] = {
      {0, false, 12 * h, 0},
      {3, false, 12 * h, 3 * h},
      {0, true, 0, 0},  // three rows fit the page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    for (CParentTreeItem* p : {Parent(0), Parent(4), Parent(8)}) p->SetExpand(!c.collapsed);
    SetTop(c.top);
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    ASSERT_TRUE(tree.GetScrollInfo(SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, c.max);
    EXPECT_EQ(si.nPos, c.pos);
    // The bar holds a page to its range, as the system's does.
    EXPECT_EQ(si.nPage, static_cast<UINT>(std::min<LONG>(client.Height(), c.max + 1)));
  }
  Pump();
  vlxtest::ScreenImage().Save("lumetra-tree-workstation.png");
}

}  // namespace
