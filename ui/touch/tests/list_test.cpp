// The list boxes: the message list's item heights, keys and clipboard copy,
// the touch list's scroll notice, visible range and marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "lumetra/TouchList.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"
#include "sorvaine/Sorvaine.h"
#include "win/memory.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::kParentBack;
using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::Pump;
using vlxtest::ScreenImage;

constexpr COLORREF kRed = RGB(255, 0, 0);
// Lists are 200 x 50 at (20, 20) of the parent.
const CRect kListRect(20, 20, 220, 70);
constexpr DWORD kMsgStyle = WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_EXTENDEDSEL |
                            LBS_NOINTEGRALHEIGHT;
constexpr DWORD kTouchStyle = WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT;

// An image list of one solid red image.
void MakeIcons(CImageList& icons, int size) {
  ASSERT_TRUE(icons.Create(size, size, ILC_COLOR32, 1, 1));
  CClientDC screen(nullptr);
  CBitmap red;
  red.CreateCompatibleBitmap(&screen, size, size);
  CDC mem;
  mem.CreateCompatibleDC(&screen);
  CBitmap* old = mem.SelectObject(&red);
  mem.FillSolidRect(0, 0, size, size, kRed);
  mem.SelectObject(old);
  ASSERT_EQ(icons.Add(&red, static_cast<CBitmap*>(nullptr)), 0);
}

// The clipboard's text as UTF-16 and the size of its block.
std::u16string ClipboardText(size_t* bytes) {
  std::u16string out;
  *bytes = 0;
  if (!OpenClipboard(nullptr)) return out;
  HANDLE block = GetClipboardData(CF_UNICODETEXT);
  if (block) {
    *bytes = GlobalSize(block);
    auto* p = static_cast<const char16_t*>(GlobalLock(block));
    if (p) out.assign(p, *bytes / 2 > 0 ? *bytes / 2 - 1 : 0);
    GlobalUnlock(block);
  }
  CloseClipboard();
  return out;
}

void Press(int vk) {
  Keys::Down(vk);
  Keys::Up(vk);
  Pump();
}

class ListTest : public TouchTest {
 protected:
  explicit ListTest(const char* look = "touch") : TouchTest(look) {}
  RECT Region(CWnd& w, int l, int t, int r, int b) {
    CPoint a = OnScreen(w, l, t), z = OnScreen(w, r, b);
    return RECT{a.x, a.y, z.x, z.y};
  }
  COLORREF Pixel(const Image& shot, CWnd& w, int x, int y) {
    CPoint p = OnScreen(w, x, y);
    return shot.At(p.x, p.y);
  }
};

class MsgListTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    ASSERT_TRUE(list.Create(kMsgStyle, kListRect, &parent, 71));
  }
  void Fill(int n, int height = 20) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(list.InsertString(-1, (L"line " + std::to_wstring(i)).c_str(), -1), i);
      list.SetItemHeight(i, height);
    }
    Pump();
  }
  CMsgListBox list;
};

TEST_F(MsgListTest, AnItemIsAsTallAsItsLines) {
  // The long text's second line starts past the first 1023 characters.
  const std::wstring longText = std::wstring(1050, L'x') + L"\n" + std::wstring(50, L'y');
  struct Case {
    std::wstring text;
    UINT lines;
  } cases[] = {{L"one", 1}, {L"two\nlines", 2}, {L"a\nb\nc\n", 4}, {longText, 2}, {L"", 1}};
  for (const Case& c : cases) list.InsertString(-1, c.text.c_str(), -1);
  const int line = list.GetItemHeight(0);
  ASSERT_GT(line, 0);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.CountLines(cases[i].text.c_str()), cases[i].lines);
    EXPECT_EQ(list.GetItemHeight(i), static_cast<int>(cases[i].lines) * line);
  }
}

TEST_F(MsgListTest, InsertingKeepsTheIconAsItemDataAndRefusesABadIndex) {
  EXPECT_EQ(list.InsertString(0, L"first", 3), 0);
  EXPECT_EQ(list.InsertString(0, L"before", -1), 0);
  EXPECT_EQ(list.InsertString(5, L"nowhere", 2), LB_ERR);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(static_cast<int>(list.GetItemData(0)), -1);
  EXPECT_EQ(list.GetItemData(1), 3u);
}

TEST_F(MsgListTest, CopyPutsTheSelectedTextsJoinedOnTheClipboard) {
  Fill(4);
  size_t bytes = 0;
  // No selection: an empty text, its terminator alone.
  ASSERT_TRUE(list.CopyMessages());
  EXPECT_EQ(ClipboardText(&bytes), u"");
  EXPECT_EQ(bytes, 2u);

  list.SetSel(3);
  list.SetSel(1);
  ASSERT_TRUE(list.CopyMessages());
  EXPECT_EQ(ClipboardText(&bytes), u"line 1line 3");
  EXPECT_EQ(bytes, (12u + 1) * 2);

  // Ctrl+A selects every item, Ctrl+C copies them.
  list.SetFocus();
  Keys::Down(VK_CONTROL);
  Press('A');
  Press('C');
  Keys::Up(VK_CONTROL);
  Pump();
  EXPECT_EQ(list.GetSelCount(), 4);
  EXPECT_EQ(ClipboardText(&bytes), u"line 0line 1line 2line 3");
  EXPECT_EQ(bytes, (24u + 1) * 2);
}

TEST_F(MsgListTest, CopyFailsWhileTheClipboardIsHeld) {
  Fill(2);
  list.SetSel(0);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(list.CopyMessages());
  CloseClipboard();
  EXPECT_TRUE(list.CopyMessages());
}

TEST_F(MsgListTest, NavigationKeysPostTheirNotice) {
  Fill(10);
  list.SetFocus();
  Pump();
  struct Case {
    int vk;
    size_t posts;
  } cases[] = {{VK_DOWN, 1}, {VK_END, 1}, {VK_UP, 1}, {VK_HOME, 1}, {VK_NEXT, 0}, {VK_LEFT, 0}, {'X', 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    parent.notices.clear();
    Press(c.vk);
    auto got = parent.Of(WM_MSGLIST_NAVKEY);
    ASSERT_EQ(got.size(), c.posts);
    if (c.posts) {
      EXPECT_EQ(got[0].wParam, 0u);
      EXPECT_EQ(got[0].lParam, 0);
    }
  }
}

TEST_F(MsgListTest, VisibleItemsAreThoseThatStartInside) {
  EXPECT_EQ(list.GetVisibleItemCount(), 0);
  Fill(10);
  EXPECT_EQ(list.GetVisibleItemCount(), 3);  // at 0, 20 and 40 of 50
  list.SetTopIndex(8);
  ASSERT_EQ(list.GetTopIndex(), 8);
  EXPECT_EQ(list.GetVisibleItemCount(), 2);
  list.SetTopIndex(0);
  list.SetItemHeight(0, 30);
  list.SetItemHeight(1, 30);
  EXPECT_EQ(list.GetVisibleItemCount(), 2);
}

TEST_F(MsgListTest, ASelectedItemIsHighlightedAndIconsComeBeforeTheText) {
  CImageList icons;
  MakeIcons(icons, 16);
  list.SetImageList(&icons);
  list.InsertString(-1, L"WWWW", 0);
  list.InsertString(-1, L"WWWW", -1);
  list.InsertString(-1, L"WWWW", -1);
  for (int i = 0; i < 3; ++i) list.SetItemHeight(i, 16);
  list.SetSel(1);
  Pump();
  Image shot = ScreenImage();
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_TRUE(shot.Uniform(Region(list, 0, 0, 16, 16), kRed));
  EXPECT_EQ(shot.Count(Region(list, 0, 16, 200, 48), kRed), 0);
  // The text right of the icons' column, in the highlight text colour on the highlight.
  EXPECT_TRUE(shot.Mostly(Region(list, 0, 16, 200, 32), highlight, 0, 0.6));
  EXPECT_TRUE(shot.Has(Region(list, 16, 16, 200, 32), GetSysColor(COLOR_HIGHLIGHTTEXT), 60, 10));
  EXPECT_FALSE(shot.InkIn(Region(list, 0, 16, 16, 32), highlight));
  EXPECT_EQ(shot.Count(Region(list, 0, 0, 200, 16), highlight), 0);
  EXPECT_EQ(shot.Count(Region(list, 0, 32, 200, 48), highlight), 0);
  EXPECT_TRUE(shot.InkBox(Region(list, 0, 32, 200, 48), kParentBack).left >= OnScreen(list, 16, 0).x);
  shot.Save("lumetra-msglist.png");
}

class TouchListTest : public ListTest {
 protected:
  explicit TouchListTest(const char* look = "touch") : ListTest(look) {}
  static constexpr COLORREF kBack = RGB(240, 240, 240), kMark = RGB(0, 120, 0);
  void SetUp() override {
    ListTest::SetUp();
    ASSERT_TRUE(list.Create(kTouchStyle, kListRect, &parent, 81));
    list.SetItemHeight(0, 20);
    list.SetColor(kBack, kMark, RGB(0, 0, 0), RGB(255, 255, 255));
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(list.AddString((L"row " + std::to_wstring(i)).c_str(), -1), i);
    Pump();
  }
  // The box of the red icon in item 0.
  CRect IconBox() {
    CImageList icons;
    MakeIcons(icons, IsWorkstationMode() ? 12 : 16);
    list.SetImageList(&icons);
    list.InsertString(0, L"iconic", 0);
    Pump();
    Image shot = ScreenImage();
    list.SetImageList(nullptr);
    // The smallest box of the red pixels, in the list's client coordinates.
    CRect box(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 200; ++x)
        if (Pixel(shot, list, x, y) == kRed) box = CRect(std::min<int>(box.left, x), std::min<int>(box.top, y),
                                                       std::max<int>(box.right, x + 1), std::max<int>(box.bottom, y + 1));
    EXPECT_EQ(shot.Count(Region(list, box.left, box.top, box.right, box.bottom), kRed), box.Width() * box.Height());
    return box;
  }
  CTouchListBox list;
};

TEST_F(TouchListTest, ScrollingByAKeyOrAPressPostsItsNoticeOnce) {
  struct Case {
    const char* name;
    int vk;    // 0: a press
    int pressY;
    size_t posts;
  } cases[] = {
      {"press on a whole item", 0, 10, 0}, {"press on the half-shown item", 0, 45, 1},
      {"down within view", VK_DOWN, 0, 0},  {"end", VK_END, 0, 1},
      {"home at the top", VK_HOME, 0, 0},  {"page down", VK_NEXT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.ResetContent();
    Fill(10);
    list.SetFocus();
    Pump();
    parent.notices.clear();
    const int top = list.GetTopIndex();
    if (c.vk) {
      Press(c.vk);
    } else {
      CPoint p = OnScreen(list, 100, c.pressY);
      Pointer::Click(p.x, p.y);
      Pump();
    }
    auto got = parent.Of(WM_TOUCHLIST_TOPCHANGED);
    ASSERT_EQ(got.size(), c.posts);
    if (c.posts) {
      EXPECT_NE(list.GetTopIndex(), top);
      EXPECT_EQ(got[0].wParam, 0u);
      EXPECT_EQ(got[0].lParam, 0);
    }
  }
}

TEST_F(TouchListTest, TheVisibleRangeCountsWholeItems) {
  int first = -1, last = -1;
  EXPECT_EQ(list.GetVisibleItemsRange(&first, &last), 0u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  Fill(10);
  EXPECT_EQ(list.GetVisibleItemsRange(&first, &last), 2u);  // the third is cut
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 2);
  list.SetTopIndex(8);
  EXPECT_EQ(list.GetVisibleItemsRange(&first, &last), 2u);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(last, 10);
  list.SetTopIndex(0);
  list.MoveWindow(20, 20, 200, 60);
  EXPECT_EQ(list.GetVisibleItemsRange(&first, &last), 3u);
  EXPECT_EQ(last, 3);
}

TEST_F(TouchListTest, ASelectedItemsMarkStretchesAnOtherHasACircle) {
  Fill(2);
  list.SetCurSel(1);
  Pump();
  Image shot = ScreenImage();
  // Row 0: a circle of the row's height at the left, the rest the back colour.
  EXPECT_EQ(Pixel(shot, list, 10, 18), kMark);  // under the text
  EXPECT_EQ(Pixel(shot, list, 0, 0), kBack);  // outside the circle
  EXPECT_TRUE(shot.Uniform(Region(list, 22, 0, 200, 2), kBack));
  EXPECT_EQ(shot.Count(Region(list, 21, 0, 200, 20), kMark), 0);
  // Row 1: the mark to the right edge, its right corners rounded.
  EXPECT_EQ(Pixel(shot, list, 150, 21), kMark);
  EXPECT_EQ(Pixel(shot, list, 199, 30), kMark);
  EXPECT_EQ(Pixel(shot, list, 199, 20), kBack);
  EXPECT_EQ(Pixel(shot, list, 199, 39), kBack);
  EXPECT_EQ(Pixel(shot, list, 0, 20), kBack);
  // Texts in their colours; nothing below the items but the parent's colour.
  EXPECT_TRUE(shot.Has(Region(list, 0, 0, 200, 20), RGB(0, 0, 0), 60, 10));
  EXPECT_TRUE(shot.Has(Region(list, 0, 20, 200, 40), RGB(255, 255, 255), 60, 10));
  EXPECT_TRUE(shot.Uniform(Region(list, 0, 40, 200, 50), kParentBack));
  shot.Save("lumetra-touchlist.png");
}

TEST_F(TouchListTest, TheIconSitsWhereTheTouchLookPutsIt) {
  Fill(1);
  EXPECT_EQ(IconBox(), CRect(6, 1, 22, 17));
}

class WorkstationTouchListTest : public TouchListTest {
 protected:
  WorkstationTouchListTest() : TouchListTest("workstation") {}
};

TEST_F(WorkstationTouchListTest, TheIconSitsWhereTheWorkstationLookPutsIt) {
  Fill(1);
  EXPECT_EQ(IconBox(), CRect(4, 4, 16, 16));
}

}  // namespace
