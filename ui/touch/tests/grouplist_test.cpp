// The grouped list: selecting several entries, reordering them by a real
// drag and drop or a drop of text, renaming in place, the context menu
// notice and what painting shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumetra/GroupList.h"
#include "sorvaine/Sorvaine.h"
#include "touch_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::TouchTest;
using vlxtest::Advance;
using vlxtest::Keys;
using vlxtest::OnIdle;
using vlxtest::Pointer;
using vlxtest::Pump;

// Every display row, group row or entry, is this many pixels high, so display row k spans client y
// from kRow*k to kRow*(k+1), and the helpers and drop points aim at its middle.
constexpr int kRow = lumetra::kGroupListRowHeight;

// Builds a movable global block holding the text and its terminating zero as UTF-16, the layout
// CF_UNICODETEXT carries; the block is returned without being freed and handed to CacheGlobalData.
HGLOBAL TextBlock(const std::u16string& text) {
  // Counts the terminator too: u"U2\r\nU4" is 6 characters, so 7 * 2 = 14 bytes, and the memcpy
  // below copies that zero as well.
  const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  std::memcpy(GlobalLock(block), text.c_str(), bytes);
  GlobalUnlock(block);
  return block;
}

// Builds one grouped list on the fixture's parent and reads its state back. Make must run before
// Row, Entry, Order, Numbers or Selected, because they use list and group.
class GroupListTest : public TouchTest {
 protected:
  // One group of entries U1.. with the given numbers (1..n when none), the
  // list 9 rows high.
  void Make(DWORD style, int count = 6, std::vector<UINT> numbers = {}, int rows = 9) {
    // With rows = 9 and 6 entries, rows 0 to 6 hold the group and its entries and rows 7 and 8 are
    // empty space, which the drop cases aim at.
    ASSERT_TRUE(list.Create(style, CRect(10, 10, 310, 10 + kRow * rows), &parent));
    group = list.InsertGroup(L"Clips", nullptr);
    for (int i = 1; i <= count; ++i) {
      CString name, uuid;
      name.Format(L"Clip %d", i);
      uuid.Format(L"U%d", i);
      // When numbers is given, it must have at least count values; entry i takes numbers[i - 1] as
      // its host number.
      const UINT number = numbers.empty() ? static_cast<UINT>(i) : numbers[i - 1];
      ASSERT_NE(list.InsertSubItem(name, uuid, number, 0, group, nullptr), nullptr);
    }
    // Lets the list handle its creation and insertion messages before any click reaches it.
    Pump();
  }
  // The screen point in display row k (0: the group row).
  CPoint Row(int k, int x = 150) { return OnScreen(list, x, kRow * k + kRow / 2); }
  // A single click (never the second of a double click); the modifier is
  // held for it only.
  void Click(CPoint p, int modifier = 0) {
    // The modifier goes down before the press and comes up only after the release has been pumped,
    // so the list sees it during the whole click.
    if (modifier) Keys::Down(modifier);
    Press(p);
    Pointer::Up();
    Pump();
    if (modifier) Keys::Up(modifier);
    Pump();
  }
  void Press(CPoint p) {
    // Moves the clock a second past the previous press, so two Clicks in a row are never paired
    // into a double click.
    Advance(1000);
    Pointer::MoveTo(p.x, p.y);
    Pointer::Down();
    Pump();
  }
  // out starts as nullptr, which is what comes back if FindSubItem does not set it.
  CGroupSubItem* Entry(const wchar_t* uuid) {
    CGroupSubItem* out = nullptr;
    group->FindSubItem(uuid, out);
    return out;
  }
  std::vector<std::wstring> Order() const {
    std::vector<std::wstring> out;
    // Reads the group's children in their current order; each child is cast to CGroupSubItem, so
    // the group must hold entries only.
    for (auto& e : group->GetChildItemList()) out.emplace_back(static_cast<CGroupSubItem*>(e.get())->GetUuid().GetString());
    return out;
  }
  std::vector<UINT> Numbers() const {
    std::vector<UINT> out;
    // GetIndex is the number given at insertion, so the drop cases can tell renumbered entries
    // (1..n) from untouched ones (10, 20, ...).
    for (auto& e : group->GetChildItemList()) out.push_back(e->GetIndex());
    return out;
  }
  // UUIDs of the selected entries, through the host's walk.
  std::vector<std::wstring> Selected() {
    std::vector<std::wstring> out;
    for (POSITION pos = list.GetFirstSelectedItemPosition(); pos;)
      out.emplace_back(list.GetNextSelectedItem(pos)->GetUuid().GetString());
    // Checks that the count the list reports agrees with the walk.
    EXPECT_EQ(list.GetSelectedCount(), static_cast<int>(out.size()));
    return out;
  }
  void ReleaseAll() {
    // GetAsyncKeyState is negative while the left button is down; only then is a release sent, so
    // a test never ends with the button held.
    if (GetAsyncKeyState(VK_LBUTTON) < 0) Pointer::Up();
    Pump();
  }

  CGroupListCtrl list;
  CGroupItem* group = nullptr;
};

using V = std::vector<std::wstring>;

TEST_F(GroupListTest, ClicksSelectOneARangeOrToggle) {
  Make(0);
  CString title;
  list.GetWindowText(title);
  // An unnamed list takes its class name as its window text and has control id 0.
  EXPECT_EQ(title, CString(L"CGroupListCtrl"));
  EXPECT_EQ(list.GetDlgCtrlID(), 0);
  EXPECT_EQ(list.GetItemHeight(), kRow);
  Click(Row(3));
  EXPECT_EQ(Selected(), (V{L"U3"}));
  // Shift is held down across the next two plain Clicks, so both extend from the same anchor, U3.
  Keys::Down(VK_SHIFT);
  Click(Row(5));
  EXPECT_EQ(Selected(), (V{L"U3", L"U4", L"U5"}));
  // From the same anchor back up: exactly the new range.
  Click(Row(1));
  EXPECT_EQ(Selected(), (V{L"U1", L"U2", L"U3"}));
  // Releasing Shift forgets the anchor: the next range starts at its click.
  Keys::Up(VK_SHIFT);
  // Click presses Shift afresh after it was released, so the anchor is the clicked entry itself
  // and the range is U2 alone.
  Click(Row(2), VK_SHIFT);
  EXPECT_EQ(Selected(), (V{L"U2"}));
  // Control toggles one entry at a time: U6 and U4 are added and U2, selected before, is dropped,
  // leaving U4 and U6 in list order.
  Click(Row(6), VK_CONTROL);
  Click(Row(4), VK_CONTROL);
  Click(Row(2), VK_CONTROL);
  EXPECT_EQ(Selected(), (V{L"U4", L"U6"}));
  // A plain press on a selected entry waits for the release: a drag may follow.
  Press(Row(6));
  EXPECT_EQ(Selected(), (V{L"U4", L"U6"}));
  Pointer::Up();
  Pump();
  EXPECT_EQ(Selected(), (V{L"U6"}));
  // The group row's arrow collapses it; its entries leave the screen.
  Click(Row(0, 12));
  EXPECT_FALSE(group->IsExpanded());
  // Only the group row is left in the display list.
  EXPECT_EQ(list.GetDisplayList().size(), 1u);
}

// Keys move the one selection one entry at a time, across groups, passing
// over group rows; nothing else stays highlighted.
TEST_F(GroupListTest, KeysMoveTheOneSelectionByOneEntry) {
  Make(0, 2);
  CGroupItem* second = list.InsertGroup(L"Other", nullptr);
  ASSERT_NE(list.InsertSubItem(L"Test card", L"T1", 1, 0, second, nullptr), nullptr);
  ASSERT_NE(list.InsertSubItem(L"Bars", L"T2", 2, 0, second, nullptr), nullptr);
  Pump();
  // Rows: Clips, U1, U2, Other, T1, T2.
  const auto key = [&](int vk) {
    Keys::Down(vk);
    Keys::Up(vk);
    Pump();
  };
  // Walks the display rows, group rows included, and reports a group row by its name, so a
  // highlighted group row would show up in the result.
  const auto highlighted = [&] {
    V out;
    for (CTouchTreeItem* row : list.GetDisplayList())
      if (row->IsSelected()) out.emplace_back(row->IsParentItem() ? row->GetName().GetString()
                                                                  : static_cast<CGroupSubItem*>(row)->GetUuid().GetString());
    return out;
  };
  Click(Row(2));
  EXPECT_EQ(highlighted(), (V{L"U2"}));
  // From U2 the next display row is the group row Other; it is passed over, so the selection lands
  // on T1.
  key(VK_DOWN);
  EXPECT_EQ(highlighted(), (V{L"T1"}));
  EXPECT_EQ(Selected(), (V{L"T1"}));
  key(VK_DOWN);
  key(VK_DOWN);  // the last stays
  EXPECT_EQ(highlighted(), (V{L"T2"}));
  key(VK_UP);
  key(VK_UP);
  EXPECT_EQ(highlighted(), (V{L"U2"}));
  key(VK_END);
  EXPECT_EQ(highlighted(), (V{L"T2"}));
  key(VK_HOME);
  EXPECT_EQ(highlighted(), (V{L"U1"}));
  EXPECT_EQ(Selected(), (V{L"U1"}));
}

TEST_F(GroupListTest, RangeAnchorIsThePositionInTheGroupNotTheHostsNumber) {
  Make(0, 3, {10, 20, 30});
  // The anchor is U1, whose host number is 10; the ranges below come out the same as with numbers
  // 1..3, so the host numbers play no part in them.
  Click(Row(1));
  Keys::Down(VK_SHIFT);
  Click(Row(3));
  EXPECT_EQ(Selected(), (V{L"U1", L"U2", L"U3"}));
  // Shift is still held, so the range shrinks from the same anchor to the first two entries.
  Click(Row(2));
  EXPECT_EQ(Selected(), (V{L"U1", L"U2"}));
  Keys::Up(VK_SHIFT);
}

TEST_F(GroupListTest, DropsMoveTheEntriesAfterTheRowUnderThePoint) {
  struct Case {
    const char* name;
    DWORD style;
    std::u16string text;
    int row;  // display row of the drop point
    // The expected order of the six entries after the drop.
    V order;
  };
  const V unchanged{L"U1", L"U2", L"U3", L"U4", L"U5", L"U6"};
  // The selection is U2 and U4 in every case. Onto row 6 (U6), U2 is moved after U6 first: U1 U3
  // U4 U5 U6 U2; then U4 is moved after U6: U1 U3 U5 U6 U4 U2. That is why the dragged order comes
  // out reversed. The group row sends each entry to the front in turn, and moving U3 after itself
  // changes nothing.
  const Case cases[] = {
      {"onto entry 6: reverse of the dragged order", 0, u"U2\r\nU4", 6, {L"U1", L"U3", L"U5", L"U6", L"U4", L"U2"}},
      {"other pieces and case ignored", 0, u"u2\r\n  nothing here \r\n\r\n\tU4\r\n", 6,
       {L"U1", L"U3", L"U5", L"U6", L"U4", L"U2"}},
      {"onto a selected row", 0, u"U2\r\nU4", 4, unchanged},
      {"onto empty space", 0, u"U2\r\nU4", 8, unchanged},
      {"onto the group row: to the front", 0, u"U2\r\nU4", 0, {L"U4", L"U2", L"U1", L"U3", L"U5", L"U6"}},
      {"onto itself and after another", 0, u"U3\r\nU5", 3, {L"U1", L"U2", L"U3", L"U5", L"U4", L"U6"}},
      {"read-only", lumetra::kGroupReadOnly, u"U2\r\nU4", 6, unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Host numbers 10..60 make any renumbering visible in Numbers.
    Make(c.style, 6, {10, 20, 30, 40, 50, 60});
    Click(Row(2));
    Click(Row(4), VK_CONTROL);
    ASSERT_EQ(Selected(), (V{L"U2", L"U4"}));
    COleDataSource source;
    // The data object carries the UUID text only, in the format TextBlock builds.
    source.CacheGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT), TextBlock(c.text));
    COleDataObject data;
    // FALSE: the COleDataObject does not release the source's interface when it goes away; the
    // source still owns it.
    data.Attach(source.GetDataObject(), FALSE);
    // OnDrop is called directly with a client point in the middle of the target row; it returns
    // TRUE in every case, even when nothing moves.
    EXPECT_TRUE(list.m_dropTarget.OnDrop(&list, &data, DROPEFFECT_MOVE, CPoint(150, kRow * c.row + kRow / 2)));
    EXPECT_EQ(Order(), c.order);
    const bool moved = c.order != unchanged;
    // A drop that moves anything renumbers the whole group 1..6 in the new order; otherwise the
    // host numbers stay as inserted.
    EXPECT_EQ(Numbers(), moved ? (std::vector<UINT>{1, 2, 3, 4, 5, 6}) : (std::vector<UINT>{10, 20, 30, 40, 50, 60}));
    // Destroying the window and clearing the groups lets the next case's Make start from an empty
    // list.
    list.DestroyWindow();
    list.GetParentItemList().clear();
  }
}

TEST_F(GroupListTest, MoveItemKeepsTheGroupWhenAnEntryIsMissing) {
  Make(0, 3);
  // An empty second argument moves U3 to the front of the group.
  group->MoveItem(L"U3", L"");
  EXPECT_EQ(Order(), (V{L"U3", L"U1", L"U2"}));
  // Moves U3 after U2, back to where it started.
  group->MoveItem(L"U3", L"U2");
  EXPECT_EQ(Order(), (V{L"U1", L"U2", L"U3"}));
  // An unknown UUID as the entry or as the target, or a target that differs from the entry's UUID
  // only in case, leaves the order as it was.
  group->MoveItem(L"U9", L"U1");
  group->MoveItem(L"U1", L"U9");
  group->MoveItem(L"U2", L"u2");
  EXPECT_EQ(Order(), (V{L"U1", L"U2", L"U3"}));
  EXPECT_EQ(Numbers(), (std::vector<UINT>{1, 2, 3}));  // renumbering is the caller's
}

TEST_F(GroupListTest, DragDataIsTheSelectedUuidsAsZeroTerminatedUtf16) {
  Make(0);
  // With nothing selected there is no block to drag.
  EXPECT_EQ(list.MakeDragData(), nullptr);
  Click(Row(1));
  Click(Row(2), VK_SHIFT);
  HGLOBAL block = list.MakeDragData();
  ASSERT_NE(block, nullptr);
  const std::u16string want = u"U1\r\nU2";
  // The UUIDs are joined by CR LF with no trailing separator: 6 characters plus the zero, 7 * 2 =
  // 14 bytes.
  ASSERT_EQ(GlobalSize(block), 2 * want.size() + 2);
  const auto* chars = static_cast<const char16_t*>(GlobalLock(block));
  EXPECT_EQ(std::u16string(chars, want.size()), want);
  EXPECT_EQ(chars[want.size()], 0);
  GlobalUnlock(block);
  GlobalFree(block);
}

// A window of its own that keeps what is dropped on it.
class KeepingTarget : public COleDropTarget {
 public:
  // Accepts every drag as a move, so the drag loop ends in a drop on this window.
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject*, DWORD, CPoint) override { return DROPEFFECT_MOVE; }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint) override { return DROPEFFECT_MOVE; }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, CPoint) override {
    // The block returned here is this target's to free, which it does after copying.
    HGLOBAL block = data->GetGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT));
    if (!block) return FALSE;
    size = GlobalSize(block);
    const auto* chars = static_cast<const char16_t*>(GlobalLock(block));
    // size / 2 UTF-16 units, the zero included: a 14-byte block gives 7 units.
    bytes.assign(chars, chars + size / 2);
    GlobalUnlock(block);
    GlobalFree(block);
    return TRUE;
  }
  SIZE_T size = 0;
  std::u16string bytes;
};

TEST_F(GroupListTest, DraggingSelectedEntriesOntoAnotherRowReordersThem) {
  Make(0);
  Click(Row(2));
  Click(Row(4), VK_CONTROL);
  // The press is on U4, which is already selected, so the press keeps both selections and the drag
  // carries U2 and U4.
  const CPoint press = Row(4);
  bool indicatorSeen = false;
  Press(press);
  // The steps run one per idle turn of the drag loop: move over U6, check what is shown, then
  // release to drop.
  OnIdle({[&] { Pointer::MoveTo(Row(6).x, Row(6).y); },
          [&] {
            // The row under the pointer, and only it, shows the indicator.
            int shown = 0;
            // Adds up every entry's indicator, so a second row showing one would make the total
            // greater than 1.
            for (auto& e : group->GetChildItemList()) shown += e->GetInsertIndicator();
            indicatorSeen = Entry(L"U6")->GetInsertIndicator() == 1 && shown == 1;
            Pump();
            const vlxtest::Image screen = vlxtest::ScreenImage();
            // The band is the bottom two pixels of row 6, along the edge between U6 and the empty
            // row below it, 100 pixels wide from x = 20.
            const CPoint left = OnScreen(list, 20, kRow * 7 - 2);
            const RECT band{left.x, left.y, left.x + 100, left.y + 2};
            // More than 50 black and more than 50 white pixels out of the band's 200.
            EXPECT_GT(screen.Count(band, RGB(0, 0, 0)), 50);
            EXPECT_GT(screen.Count(band, RGB(255, 255, 255)), 50);
            screen.Save("grouplist-drag.png");
          },
          [] { Pointer::Up(); }});
  // One pixel past kDragThreshold starts the drag loop, and the Pump returns only after the loop
  // has run the steps.
  Pointer::MoveTo(press.x, press.y + lumetra::kDragThreshold + 1);
  Pump();
  // No step left over shows that the loop ran until the release.
  EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  EXPECT_TRUE(indicatorSeen);
  // The same result as a dropped text list of U2 and U4 on U6.
  EXPECT_EQ(Order(), (V{L"U1", L"U3", L"U5", L"U6", L"U4", L"U2"}));
  EXPECT_EQ(Numbers(), (std::vector<UINT>{1, 2, 3, 4, 5, 6}));
  // The indicator is cleared on every entry once the drop is done.
  for (auto& e : group->GetChildItemList()) EXPECT_EQ(e->GetInsertIndicator(), 0);
  // The entries moved keep their selection.
  EXPECT_EQ(Selected(), (V{L"U4", L"U2"}));
  ReleaseAll();
}

TEST_F(GroupListTest, AfterADragTheNextClickSelectsWithoutRenaming) {
  Make(lumetra::kGroupEditLabels);
  Click(Row(2));
  Click(Row(4), VK_CONTROL);
  Press(Row(4));
  OnIdle({[&] { Pointer::MoveTo(Row(6).x, Row(6).y); }, [] { Pointer::Up(); }});
  // 11 pixels is kDragThreshold + 1, enough to start the drag.
  Pointer::MoveTo(Row(4).x, Row(4).y + 11);
  Pump();
  ASSERT_EQ(Order(), (V{L"U1", L"U3", L"U5", L"U6", L"U4", L"U2"}));
  // A first click on another entry's name only selects it (no rename box,
  // whose loop would wait here for steps that never come).
  const CRect label = Entry(L"U1")->GetLabelRect();
  Click(OnScreen(list, label.left + 2, label.CenterPoint().y));
  EXPECT_EQ(Selected(), (V{L"U1"}));
  // No child with the label edit id exists, so no rename was begun.
  EXPECT_EQ(list.GetDlgItem(lumetra::kLabelEditId), nullptr);
}

TEST_F(GroupListTest, TheDragCarriesTheUuidsToAnyTarget) {
  Make(0);
  // A drag to another window goes through OLE, which must be initialised first.
  ASSERT_TRUE(AfxOleInit());
  CWnd other;
  // A popup at screen (600, 100), 100 pixels square; (650, 150) is its centre.
  ASSERT_TRUE(other.CreateEx(0, nullptr, L"other", WS_POPUP | WS_VISIBLE, 600, 100, 100, 100, nullptr, nullptr));
  KeepingTarget target;
  ASSERT_TRUE(target.Register(&other));
  Click(Row(1));
  Click(Row(2), VK_SHIFT);
  Press(Row(2));
  OnIdle({[] { Pointer::MoveTo(650, 150); }, [] { Pointer::Up(); }});
  Pointer::MoveTo(Row(2).x + 11, Row(2).y);
  Pump();
  // 14 bytes: "U1\r\nU2" and its zero, 7 UTF-16 units.
  EXPECT_EQ(target.size, 14u);
  EXPECT_EQ(target.bytes, std::u16string(u"U1\r\nU2\0", 7));
  // The drop landed outside the list, so the list's own order is unchanged.
  EXPECT_EQ(Order(), (V{L"U1", L"U2", L"U3", L"U4", L"U5", L"U6"}));
  target.Revoke();
  ReleaseAll();
}

TEST_F(GroupListTest, DraggingNearTheBottomScrollsAtMostEvery333Ms) {
  // 20 entries in a list only 6 rows high, so there is room to scroll.
  Make(0, 20, {}, 6);
  Click(Row(1));
  struct Seen {
    DWORD tick;
    int top;
  };
  std::vector<Seen> seen;
  // 10 pixels above the list's bottom edge, inside its drag scroll band.
  const CPoint nearBottom = OnScreen(list, 150, kRow * 6 - 10);
  Press(Row(1));
  OnIdle({[&] { Pointer::MoveTo(nearBottom.x, nearBottom.y); }});
  // 24 idle steps, each recording the time and the top row and then moving the clock 50 ms: 1200
  // ms of holding still.
  for (int i = 0; i < 24; ++i)
    OnIdle({[&] {
      seen.push_back({GetTickCount(), list.GetTopRow()});
      Advance(50);
    }});
  // Escape ends the drag loop without a drop.
  OnIdle({[] { Keys::Down(VK_ESCAPE); }});
  Pointer::MoveTo(Row(1).x, Row(1).y + 11);
  Pump();
  Keys::Up(VK_ESCAPE);
  ReleaseAll();
  ASSERT_FALSE(seen.empty());
  int steps = 0;
  DWORD last = 0;
  for (size_t i = 1; i < seen.size(); ++i) {
    // Only steps where the top row changed count as scrolls.
    if (seen[i].top == seen[i - 1].top) continue;
    EXPECT_EQ(seen[i].top, seen[i - 1].top + 1);
    // The first change has no earlier one to measure from; each later change must come at least
    // kDragScrollMs after the previous one.
    if (steps++ > 0) {
      EXPECT_GE(seen[i].tick - last, lumetra::kDragScrollMs);
    }
    last = seen[i].tick;
  }
  // 1200 ms of holding still: the first scroll at once, then one every 350 ms.
  EXPECT_GE(seen.front().top, 1);
  // With 50 ms steps a 333 ms wait is only over after 7 steps (350 ms), so about 1150 ms of
  // records hold 3 changes, or 4 depending on when the first one falls.
  EXPECT_GE(steps, 3);
  EXPECT_LE(steps, 4);
}

TEST_F(GroupListTest, ReadOnlyNeitherDragsNorDrops) {
  Make(lumetra::kGroupReadOnly);
  Click(Row(2));
  Press(Row(2));
  Pointer::MoveTo(Row(6).x, Row(6).y);
  // A read-only list starts no drag, so this Pump returns without running an idle step.
  Pump();  // no drag loop: nothing waits for an idle step
  Pointer::Up();
  Pump();
  CStringList uuids;
  uuids.AddTail(CString(L"U2"));
  // Dropping U2 after U6 and starting a drag by direct calls change nothing either.
  list.HandleDrop(CPoint(150, kRow * 6 + kRow / 2), uuids);
  list.BeginDrag();
  EXPECT_EQ(Order(), (V{L"U1", L"U2", L"U3", L"U4", L"U5", L"U6"}));
  // No modal loop was entered at any point.
  EXPECT_TRUE(vlxtest::IdleLoops().empty());
}

TEST_F(GroupListTest, RightPressKeepsASelectionAndPostsTheListObject) {
  // The fixture's parent records the WM_CONTEXTMENU messages it receives, for parent.Of below.
  parent.watch.push_back(WM_CONTEXTMENU);
  Make(0);
  Click(Row(2));
  Click(Row(3), VK_SHIFT);
  const CPoint p = Row(3, 77);
  // The right press is on U3, already selected, so the two-entry selection stays.
  Pointer::Click(p.x, p.y, vlx::ui::Button::Right);
  Pump();
  EXPECT_EQ(Selected(), (V{L"U2", L"U3"}));
  auto menus = parent.Of(WM_CONTEXTMENU);
  ASSERT_EQ(menus.size(), 1u);
  // wParam carries the list's CWnd pointer, not its HWND.
  EXPECT_EQ(menus[0].wParam, reinterpret_cast<WPARAM>(&list));
  // lParam holds the press point in list client coordinates (x 77, the middle of row 3), not
  // screen coordinates.
  EXPECT_EQ(menus[0].lParam, MAKELPARAM(77, kRow * 3 + kRow / 2));
  // On an unselected entry it becomes the only selection first.
  Pointer::Click(Row(5).x, Row(5).y, vlx::ui::Button::Right);
  Pump();
  EXPECT_EQ(Selected(), (V{L"U5"}));
  EXPECT_EQ(parent.Of(WM_CONTEXTMENU).size(), 2u);
}

// ---- Renaming ---------------------------------------------------------------------------------

TEST_F(GroupListTest, EditLabelKeepsTheNameOnEscapeAndTakesAtMost16Characters) {
  struct Case {
    const char* name;
    std::wstring typed;
    int endKey;
    int result;
    const wchar_t* after;
  };
  // The cases run in order on the same entry, so the third starts from the name the second set
  // and, typing the same 16 letters, changes nothing and returns 0.
  const Case cases[] = {
      {"Escape", L"Other", VK_ESCAPE, 0, L"Clip 1"},
      {"Enter with 17 typed", L"abcdefghijklmnopq", VK_RETURN, 1, L"abcdefghijklmnop"},
      {"Enter with the same name", L"abcdefghijklmnop", VK_RETURN, 0, L"abcdefghijklmnop"},
  };
  Make(lumetra::kGroupEditLabels);
  Click(Row(1));
  CGroupSubItem* entry = Entry(L"U1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRect box;
    CString shown;
    // The first step finds the edit box, records its screen rectangle and types; the second reads
    // what the box holds and ends the edit with the case's key.
    OnIdle({[&] {
              CWnd* edit = list.GetDlgItem(lumetra::kLabelEditId);
              ASSERT_NE(edit, nullptr);
              edit->GetWindowRect(&box);
              Keys::Type(c.typed);
            },
            [&] {
              // The box holds what it took of the typing, at most 16 characters.
              list.GetDlgItem(lumetra::kLabelEditId)->GetWindowText(shown);
              Keys::Down(c.endKey);
              Keys::Up(c.endKey);
            }});
    // EditLabel returns only when the edit has ended, 1 when the name changed and 0 otherwise.
    EXPECT_EQ(list.EditLabel(entry), c.result);
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
    EXPECT_EQ(box.Width(), lumetra::kLabelEditWidth);
    // 17 letters are typed but only the first 16 are taken.
    EXPECT_EQ(shown, CString(c.typed.substr(0, 16).c_str()));
    EXPECT_EQ(entry->GetName(), CString(c.after));
    // The edit box is gone once EditLabel returns.
    EXPECT_EQ(list.GetDlgItem(lumetra::kLabelEditId), nullptr);
    Pump();
  }
}

TEST_F(GroupListTest, ASecondClickOnTheLabelRenamesAndAClickOutsideKeepsTheText) {
  Make(lumetra::kGroupEditLabels);
  // U2 is selected by this first click, so the click on its label below is a second click and
  // starts the rename.
  Click(Row(2));
  CGroupSubItem* entry = Entry(L"U2");
  const CRect label = entry->GetLabelRect();
  ASSERT_FALSE(label.IsRectEmpty());
  const CPoint on = OnScreen(list, label.left + 2, label.CenterPoint().y);
  OnIdle({[] { Keys::Type(L"Renamed"); },
          [&] {
            Pump();
            vlxtest::ScreenImage().Save("grouplist-rename.png");
            // A click on U5 ends the edit; the typed text is kept.
            Pointer::Click(Row(5).x, Row(5).y);
          }});
  // Click returns only after the edit loop has ended, so the checks below see the result of the
  // rename.
  Click(on);
  EXPECT_EQ(entry->GetName(), CString(L"Renamed"));
  // The click that ended the edit was then processed: entry 5 is selected.
  EXPECT_EQ(Selected(), (V{L"U5"}));
}

TEST_F(GroupListTest, EditLabelEndsOnQuitAndWhenTheListIsDestroyed) {
  Make(lumetra::kGroupEditLabels);
  Click(Row(1));
  // Quitting inside the edit loop ends the edit with 0 and leaves WM_QUIT in the queue with its
  // code 7, which the Peek below finds.
  OnIdle({[] { PostQuitMessage(7); }});
  EXPECT_EQ(list.EditLabel(Entry(L"U1")), 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(list.GetDlgItem(lumetra::kLabelEditId), nullptr);
  // The name stays as it was.
  EXPECT_EQ(Entry(L"U1")->GetName(), CString(L"Clip 1"));

  // Destroying the list during an edit also ends EditLabel with 0.
  OnIdle({[&] { list.DestroyWindow(); }});
  EXPECT_EQ(list.EditLabel(Entry(L"U1")), 0);
  EXPECT_EQ(list.GetSafeHwnd(), nullptr);
}

// ---- Painting ---------------------------------------------------------------------------------

TEST_F(GroupListTest, CheckBoxesSitInTheNumberColumnOfRowsOnScreen) {
  Make(lumetra::kGroupCheckBoxes, 3);
  // m is the theme's group spacing, which fixes where each box sits.
  const int m = PlendarGetMetrics(lumetra::kMetricGroupSpacing);
  int k = 1;
  for (auto& e : group->GetChildItemList()) {
    auto* entry = static_cast<CGroupSubItem*>(e.get());
    ASSERT_TRUE(entry->m_hasCheckBox);
    EXPECT_TRUE(entry->m_checkBox.IsWindowVisible());
    CRect box;
    entry->m_checkBox.GetWindowRect(&box);
    list.ScreenToClient(&box);
    // Each box is 14 pixels square, left edge at 2 + 2m, and its top 3m/4 below its row's top: for
    // the first entry, row 1, that is y = 22 + 3m/4.
    EXPECT_EQ(box, CRect(2 + 2 * m, kRow * k + 3 * m / 4, 2 + 2 * m + 14, kRow * k + 3 * m / 4 + 14));
    ++k;
  }
  list.CheckAll();
  Click(Row(1));
  Click(Row(3), VK_CONTROL);
  // CheckAll ticks all three; CheckSelection(0) then clears U1 and U3, the selected ones, leaving
  // only U2 ticked.
  list.CheckSelection(0);
  std::vector<int> checks;
  for (auto& e : group->GetChildItemList()) checks.push_back(static_cast<CGroupSubItem*>(e.get())->IsChecked());
  EXPECT_EQ(checks, (std::vector<int>{0, 1, 0}));
  // A click on a box ticks it.
  Click(OnScreen(list, 2 + 2 * m + 7, kRow * 1 + 3 * m / 4 + 7));
  EXPECT_EQ(Entry(L"U1")->IsChecked(), 1);
  // Collapsed: the boxes go with their rows; a collapsed group is left alone.
  Click(Row(0, 12));
  for (auto& e : group->GetChildItemList()) EXPECT_FALSE(static_cast<CGroupSubItem*>(e.get())->m_checkBox.IsWindowVisible());
  list.UncheckAll();
  // UncheckAll passes over the collapsed group, so U2 stays ticked.
  EXPECT_EQ(Entry(L"U2")->IsChecked(), 1);
  // Expanding the group again lets UncheckAll clear it.
  Click(Row(0, 12));
  list.UncheckAll();
  EXPECT_EQ(Entry(L"U2")->IsChecked(), 0);
}

TEST_F(GroupListTest, RowsShowSelectionNumbersAndImagesOnlyWithAnImageList) {
  CImageList images;
  // The image list is built from the group arrows strip, 16 pixels per image, with the strip's
  // magenta as the mask.
  ASSERT_TRUE(images.Create(lumetra::kGroupArrows.id, 16, 0, lumetra::kStripMask));
  ASSERT_TRUE(list.Create(0, CRect(10, 10, 310, 10 + kRow * 9), &parent));
  group = list.InsertGroup(L"Clips", nullptr);
  list.InsertSubItem(L"Plain", L"U1", 1, 0, group, nullptr);
  list.InsertSubItem(L"Chosen", L"U2", 2, 0, group, nullptr);
  // U1 and U2 were inserted before the image list was set and U3 after it, with image 1.
  list.SetImageList(&images);
  list.InsertSubItem(L"Pictured", L"U3", 3, 1, group, nullptr);
  Pump();
  Click(Row(2));
  const vlxtest::Image screen = vlxtest::ScreenImage();
  screen.Save("grouplist.png");
  const int m = PlendarGetMetrics(lumetra::kMetricGroupSpacing);
  // The right edge of the number column; the image area begins 3m/2 past it and is 16 pixels wide.
  const int column = 2 + 3 * m + 3;
  auto area = [&](int k, int left, int right) {
    const CPoint a = OnScreen(list, left, kRow * k + 1), b = OnScreen(list, right, kRow * (k + 1) - 2);
    return RECT{a.x, a.y, b.x, b.y};
  };
  const COLORREF back = list.m_background;
  // Entry 1: no image list, so nothing between the column's lines and the name.
  const RECT imageArea1 = area(1, column + 3 * m / 2, column + 3 * m / 2 + 16);
  EXPECT_TRUE(screen.Uniform(imageArea1, back));
  EXPECT_TRUE(screen.InkIn(area(1, 2, column), back));  // its number
  // U3, inserted after the image list was set, does show an image there.
  EXPECT_TRUE(screen.InkIn(area(3, column + 3 * m / 2, column + 3 * m / 2 + 16), back));
  // The selected row is filled with the item colour, text and all.
  EXPECT_TRUE(screen.Mostly(area(2, 2, 250), list.m_itemColour, 0, 0.6));
  EXPECT_FALSE(screen.Has(area(1, 2, 250), list.m_itemColour, 0, 1));
  // The column's two lines in the third colour.
  const CPoint line = OnScreen(list, column + m / 2 + 1, kRow * 1 + 5);
  EXPECT_EQ(screen.At(line.x, line.y), list.m_thirdColour);
  EXPECT_EQ(screen.At(line.x + 2, line.y), list.m_thirdColour);
  EXPECT_EQ(screen.At(line.x + 1, line.y), back);
}

}  // namespace
