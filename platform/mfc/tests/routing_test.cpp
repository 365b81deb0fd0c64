// Command routing: a control's notification is offered to the control's own
// object first (reflection) only when lParam names a live window of this
// thread; a notification carrying only the low 16 bits of a handle is routed
// by its id; a subclassed window keeps its own procedure as Default().
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "vlxtest/ui.h"

namespace {

using vlxtest::RecordingWindow;

// Control id of the child window, and the command and notification id bound in the parent's map.
constexpr UINT kId = 1234;
constexpr WORD kClicked = 0;  // BN_CLICKED

// One log shared by the handlers of every object, so a single vector shows which object handled a
// message; SetUp clears it.
std::vector<std::string> g_calls;

// A control's object that wants its own clicks.
class CReflecting : public CWnd {
 protected:
  // Runs when the parent offers a click command back to the control's object.
  afx_msg void OnReflectedClick() { g_calls.push_back("control reflected"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CReflecting, CWnd)
  ON_CONTROL_REFLECT(kClicked, &CReflecting::OnReflectedClick)
END_MESSAGE_MAP()

constexpr UINT kSelChange = static_cast<UINT>(-551), kSelect = static_cast<UINT>(-746);

// A control's object that takes its own selection changes.
class CNotifyReflecting : public CWnd {
 protected:
  // *result becomes the parent's SendMessage result, 11, which tells it apart from the parent's
  // own entries.
  afx_msg void OnSelChange(NMHDR* n, LRESULT* result) {
    g_calls.push_back("control notified " + std::to_string(n->idFrom));
    *result = 11;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CNotifyReflecting, CWnd)
  ON_NOTIFY_REFLECT(kSelChange, &CNotifyReflecting::OnSelChange)
END_MESSAGE_MAP()

class CParent : public CWnd {
 protected:
  afx_msg void OnSelect(NMHDR* n, LRESULT* result) {
    g_calls.push_back("parent notified " + std::to_string(n->code == kSelect));
    *result = 22;
  }
  afx_msg void OnParentSelChange(NMHDR*, LRESULT* result) {
    g_calls.push_back("parent selchange");
    *result = 33;
  }
  afx_msg void OnCommand1234() { g_calls.push_back("parent command"); }
  afx_msg void OnRange(UINT id) { g_calls.push_back("parent range " + std::to_string(id)); }
  afx_msg void OnRangeAgain(UINT id) { g_calls.push_back("parent second range " + std::to_string(id)); }
  DECLARE_MESSAGE_MAP()
};
// The two ranges overlap on 2005 to 2010; the order of entries in the map decides which handler
// takes those ids.
BEGIN_MESSAGE_MAP(CParent, CWnd)
  ON_COMMAND(kId, &CParent::OnCommand1234)
  ON_COMMAND_RANGE(2000, 2010, &CParent::OnRange)
  ON_COMMAND_RANGE(2005, 2020, &CParent::OnRangeAgain)
  ON_NOTIFY(kSelect, kId, &CParent::OnSelect)
  ON_NOTIFY(kSelChange, kId, &CParent::OnParentSelChange)
END_MESSAGE_MAP()

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, L"parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
    // RecordingWindow keeps the messages that reach its own procedure, which the tests inspect
    // through messages, Clear and Only.
    child_ = std::make_unique<RecordingWindow>(WS_CHILD | WS_VISIBLE, RECT{10, 10, 110, 40}, parent_.m_hWnd, kId);
  }
  LPARAM Full() const { return reinterpret_cast<LPARAM>(child_->hwnd()); }
  // Keeps only the low 16 bits of the handle, e.g. 0x2A0043 becomes 0x0043; such a value names no
  // window to reflect to.
  LPARAM Low16() const { return static_cast<LPARAM>(reinterpret_cast<uintptr_t>(child_->hwnd()) & 0xFFFF); }

  vlxtest::UiScreen screen_;
  CParent parent_;
  std::unique_ptr<RecordingWindow> child_;
};

TEST_F(RoutingTest, AClickIsReflectedToTheControlsOwnObject) {
  CReflecting control;
  ASSERT_TRUE(control.SubclassWindow(child_->hwnd()));
  parent_.SendMessage(WM_COMMAND, MAKEWPARAM(kId, kClicked), Full());
  EXPECT_EQ(g_calls, std::vector<std::string>{"control reflected"});
  control.UnsubclassWindow();
}

TEST_F(RoutingTest, TheLow16BitsOfAHandleAreRoutedByIdOnceAndNeverReflected) {
  CReflecting control;
  ASSERT_TRUE(control.SubclassWindow(child_->hwnd()));
  child_->Clear();
  // The check only means something when the handle has bits above the low 16, so that the two
  // values differ.
  ASSERT_NE(Low16(), Full());
  parent_.SendMessage(WM_COMMAND, MAKEWPARAM(kId, kClicked), Low16());
  EXPECT_EQ(g_calls, std::vector<std::string>{"parent command"});
  // gtest builds the streamed message only when the expectation fails, so messages[0] exists
  // whenever it is read.
  EXPECT_TRUE(child_->messages.empty()) << "the control saw message " << child_->messages[0].msg;
  control.UnsubclassWindow();
}

TEST_F(RoutingTest, AControlWithoutAReflectedEntryLeavesTheCommandToItsParent) {
  CWnd plain;
  ASSERT_TRUE(plain.SubclassWindow(child_->hwnd()));
  parent_.SendMessage(WM_COMMAND, MAKEWPARAM(kId, kClicked), Full());
  EXPECT_EQ(g_calls, std::vector<std::string>{"parent command"});
  plain.UnsubclassWindow();
}

TEST_F(RoutingTest, ADestroyedControlsHandleIsNotReflected) {
  CReflecting control;
  ASSERT_TRUE(control.SubclassWindow(child_->hwnd()));
  const LPARAM stale = Full();
  // Destroying the window clears the object's handle, so the stale value names no live window and
  // the command goes to the parent by id.
  child_.reset();  // the window goes; the object lets go of it
  EXPECT_EQ(control.m_hWnd, nullptr);
  parent_.SendMessage(WM_COMMAND, MAKEWPARAM(kId, kClicked), stale);
  EXPECT_EQ(g_calls, std::vector<std::string>{"parent command"});
}

TEST_F(RoutingTest, TheFirstEntryCoveringAnIdWins) {
  struct Case {
    UINT id;
    std::string call;
  };
  // 2007 and 2010 lie in both ranges and go to the first; 2011 and 2020 lie only in the second;
  // 2021 lies in neither, so nothing runs.
  for (const Case& c : {Case{2000, "parent range 2000"}, Case{2007, "parent range 2007"},
                        Case{2010, "parent range 2010"}, Case{2011, "parent second range 2011"},
                        Case{2020, "parent second range 2020"}}) {
    g_calls.clear();
    parent_.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c.id), 0), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{c.call});
  }
  g_calls.clear();
  parent_.SendMessage(WM_COMMAND, MAKEWPARAM(2021, 0), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(RoutingTest, NotificationsGoToTheControlsObjectFirstThenToTheParentById) {
  CNotifyReflecting control;
  ASSERT_TRUE(control.SubclassWindow(child_->hwnd()));
  NMHDR n{child_->hwnd(), kId, kSelChange};
  // The control's reflected entry takes kSelChange first, so the parent's own kSelChange entry
  // does not run and the result is 11.
  EXPECT_EQ(parent_.SendMessage(WM_NOTIFY, kId, reinterpret_cast<LPARAM>(&n)), 11);
  EXPECT_EQ(g_calls, std::vector<std::string>{"control notified 1234"});

  g_calls.clear();
  n.code = kSelect;  // not the control's: the parent's entry for the id
  EXPECT_EQ(parent_.SendMessage(WM_NOTIFY, kId, reinterpret_cast<LPARAM>(&n)), 22);
  EXPECT_EQ(g_calls, std::vector<std::string>{"parent notified 1"});
  control.UnsubclassWindow();

  // Without the control's object the parent has it.
  g_calls.clear();
  n.code = kSelChange;
  // With the object gone, the same code falls to the parent's entry, which returns 33.
  EXPECT_EQ(parent_.SendMessage(WM_NOTIFY, kId, reinterpret_cast<LPARAM>(&n)), 33);
  EXPECT_EQ(g_calls, std::vector<std::string>{"parent selchange"});
}

// A subclassed window's messages pass through the object's map; Default()
// is the window's own procedure.
class CSubclass : public CWnd {
 public:
  // When false, the handler does not pass the message on, so the window's own procedure never sees
  // it.
  bool callDefault = true;

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint p) {
    g_calls.push_back("object " + std::to_string(p.x));
    // Default() calls the procedure the window had before subclassing, with the current message.
    if (callDefault) Default();
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSubclass, CWnd)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

TEST_F(RoutingTest, ASubclassedWindowsOwnProcedureIsDefault) {
  CSubclass sub;
  ASSERT_TRUE(sub.SubclassWindow(child_->hwnd()));
  EXPECT_EQ(CWnd::FromHandlePermanent(child_->hwnd()), &sub);
  child_->Clear();
  sub.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7, 8));
  EXPECT_EQ(g_calls, std::vector<std::string>{"object 7"});
  // Both the object and the original procedure saw the click: the handler first, then its own
  // procedure through Default().
  EXPECT_EQ(child_->Only({WM_LBUTTONDOWN}).size(), 1u);

  sub.callDefault = false;
  child_->Clear();
  sub.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(9, 8));
  EXPECT_TRUE(child_->Only({WM_LBUTTONDOWN}).empty());

  // Unsubclassed, the window's procedure is its own again.
  EXPECT_EQ(sub.UnsubclassWindow(), child_->hwnd());
  g_calls.clear();
  child_->Clear();
  SendMessageW(child_->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(child_->Only({WM_LBUTTONDOWN}).size(), 1u);
}

TEST_F(RoutingTest, SubclassDlgItemFindsTheChildById) {
  CSubclass sub;
  // Looks up the parent's child with id kId and subclasses it; id 999 matches no child, so that
  // call fails.
  ASSERT_TRUE(sub.SubclassDlgItem(kId, &parent_));
  EXPECT_EQ(sub.m_hWnd, child_->hwnd());
  CSubclass missing;
  EXPECT_FALSE(missing.SubclassDlgItem(999, &parent_));
  sub.UnsubclassWindow();
}

}  // namespace
