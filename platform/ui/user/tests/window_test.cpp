// Windows: creation and destruction messages, handle values, hierarchy, long
// values, text, geometry and SetWindowPos.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "vlxtest/machine.h"
#include "vlxtest/ui.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

using vlxtest::RecordingWindow;

class WindowTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
};

TEST_F(WindowTest, CreationSendsItsMessagesInOrderAndShowsWhenVisible) {
  RecordingWindow w(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, RECT{10, 20, 210, 170});
  ASSERT_TRUE(IsWindow(w.hwnd()));
  const std::vector<UINT> created = w.Only({WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                                            WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED});
  const std::vector<UINT> expected{WM_NCCREATE,  WM_NCCALCSIZE,        WM_CREATE,          WM_SIZE,
                                   WM_MOVE,      WM_SHOWWINDOW,        WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED};
  EXPECT_EQ(created, expected);
  EXPECT_TRUE(IsWindowVisible(w.hwnd()));
  for (const auto& m : w.messages) EXPECT_FALSE(m.posted) << m.msg;
  // The client area lies inside the caption and the frame.
  RECT c, r;
  GetClientRect(w.hwnd(), &c);
  GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(c.right, 200 - 2 * GetSystemMetrics(SM_CXFIXEDFRAME));
  EXPECT_EQ(c.bottom, 150 - 2 * GetSystemMetrics(SM_CYFIXEDFRAME) - GetSystemMetrics(SM_CYCAPTION));
}

TEST_F(WindowTest, RefusalInCreateGivesNoWindow) {
  struct Case {
    UINT msg;
    LRESULT answer;
  };
  for (const Case c : {Case{WM_NCCREATE, FALSE}, Case{WM_CREATE, -1}}) {
    int destroyed = 0;
    WNDCLASSEXW wc{};
    static int* s_destroyed;
    static Case s_case;
    s_destroyed = &destroyed;
    s_case = c;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == s_case.msg) return s_case.answer;
      if (m == WM_NCDESTROY) ++*s_destroyed;
      return DefWindowProcW(h, m, wp, lp);
    };
    const std::wstring name = L"Refuse" + std::to_wstring(c.msg);
    wc.lpszClassName = name.c_str();
    ASSERT_NE(RegisterClassExW(&wc), 0);
    EXPECT_EQ(CreateWindowExW(0, name.c_str(), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(destroyed, 1) << c.msg;
  }
}

TEST_F(WindowTest, ClassNamesIgnoreCaseAndAClassIsRegisteredOnce) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"MyClass";
  wc.cbWndExtra = 16;
  const ATOM a = RegisterClassExW(&wc);
  ASSERT_NE(a, 0);
  wc.lpszClassName = L"MYCLASS";
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND h = CreateWindowExW(0, L"myclass", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(a), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  wchar_t name[32];
  EXPECT_EQ(GetClassNameW(byAtom, name, 32), 7);
  EXPECT_STREQ(name, L"MyClass");
  // Extra bytes start zeroed and keep what is stored.
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 0);
  SetWindowLongPtrW(h, 8, 0x1234);
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 0x1234);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(h, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // CS_DROPSHADOW may be set at run time.
  SetClassLongPtrW(h, GCL_STYLE, static_cast<LONG_PTR>(GetClassLongPtrW(h, GCL_STYLE) | CS_DROPSHADOW));
  EXPECT_TRUE(GetClassLongPtrW(byAtom, GCL_STYLE) & CS_DROPSHADOW);
}

// A fresh process whose first call of the window layer is args[0]: the
// system classes are there for it, whichever call it is. Exit 0 when so.
VLX_TEST_CHILD(first_class_call) {
  const std::string first = args.empty() ? "" : args[0];
  vlxtest::UiScreen screen;
  if (first == "info") {
    WNDCLASSEXW wc{};
    return GetClassInfoExW(nullptr, L"ComboBox", &wc) && wc.lpfnWndProc ? 0 : 1;
  }
  if (first == "create") {
    HWND h = CreateWindowExW(0, L"Edit", L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    return h && SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed")) &&
                   GetWindowTextLengthW(h) == 5
               ? 0
               : 2;
  }
  if (first == "register") {
    // A program's class cannot take a system class's name.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"button";
    return RegisterClassExW(&wc) == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? 0 : 3;
  }
  if (first == "threads") {
    // Threads asking at once all find every class, the last one included.
    std::atomic<int> ready{0}, found{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
      askers.emplace_back([&] {
        ++ready;
        while (ready.load() < 4) {
        }
        WNDCLASSEXW wc{};
        found += GetClassInfoExW(nullptr, L"SysMonthCal32", &wc) && GetClassInfoExW(nullptr, L"Button", &wc);
      });
    for (auto& t : askers) t.join();
    return found == 4 ? 0 : 4;
  }
  return 9;
}

TEST(WindowClassTest, TheSystemClassesAreThereForAProcesssFirstCall) {
  for (const char* first : {"info", "create", "register", "threads"}) {
    const int pid = vlxtest::SpawnChild("first_class_call", {first});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(vlxtest::WaitChild(pid), 0) << "first call: " << first;
  }
}

TEST_F(WindowTest, NoSixteenBitValueNamesAWindowAndStaleHandlesFail) {
  std::vector<std::unique_ptr<RecordingWindow>> windows;
  for (int i = 0; i < 300; ++i) windows.push_back(std::make_unique<RecordingWindow>(WS_POPUP, RECT{0, 0, 5, 5}));
  for (auto& w : windows) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(w->hwnd());
    ASSERT_GE(v, 0x10000u);
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(v & 0xFFFF))) << std::hex << v;
  }
  for (uintptr_t low = 0; low < 0x10000; ++low) ASSERT_FALSE(IsWindow(reinterpret_cast<HWND>(low))) << low;

  // A destroyed handle stays dead even when its slot is reused.
  HWND old = windows[5]->hwnd();
  windows[5].reset();
  RecordingWindow again(WS_POPUP, RECT{0, 0, 5, 5});
  EXPECT_NE(again.hwnd(), old);
  SetLastError(0);
  EXPECT_FALSE(ShowWindow(old, SW_SHOW));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  RECT r;
  EXPECT_FALSE(GetWindowRect(old, &r));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(old, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(old, WM_GETTEXTLENGTH, 0, 0), 0);
}

// Window handles and kernel handles are values of two tables: neither kind
// names anything in the other's calls, however far their slots have come.
TEST_F(WindowTest, AWindowHandleIsNoKernelHandleAndTheReverse) {
  std::vector<std::unique_ptr<RecordingWindow>> windows;
  for (int i = 0; i < 8; ++i) windows.push_back(std::make_unique<RecordingWindow>(WS_POPUP, RECT{0, 0, 5, 5}));
  std::set<uintptr_t> windowValues;
  for (auto& w : windows) windowValues.insert(reinterpret_cast<uintptr_t>(w->hwnd()));
  // Events made and closed until their slots have been reused a few times
  // over: every value a kernel handle takes meanwhile is checked.
  std::vector<HANDLE> open;
  for (int i = 0; i < 3000; ++i) {
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    const uintptr_t v = reinterpret_cast<uintptr_t>(e);
    ASSERT_EQ(windowValues.count(v), 0u) << std::hex << v << " names a window and an event";
    ASSERT_FALSE(IsWindow(reinterpret_cast<HWND>(e))) << std::hex << v;
    open.push_back(e);
    if (open.size() > 4) {
      CloseHandle(open.front());
      open.erase(open.begin());
    }
  }
  for (auto& w : windows) {
    HANDLE asKernel = reinterpret_cast<HANDLE>(w->hwnd());
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(asKernel, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(asKernel));
    EXPECT_TRUE(IsWindow(w->hwnd()));
  }
  for (HANDLE e : open) {
    EXPECT_FALSE(ShowWindow(reinterpret_cast<HWND>(e), SW_SHOW));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST_F(WindowTest, DestroyWindowTellsParentFirstThenChildrenAndFreesChildrenFirst) {
  std::vector<std::pair<char, UINT>> order;
  RecordingWindow parent(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
  RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 50}, parent.hwnd(), 7);
  RecordingWindow grandchild(WS_CHILD | WS_VISIBLE, RECT{0, 0, 20, 20}, child.hwnd(), 8);
  auto track = [&order](char who) {
    return [&order, who](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
      if (m == WM_DESTROY || m == WM_NCDESTROY) order.emplace_back(who, m);
      return false;
    };
  };
  parent.handler = track('p');
  child.handler = track('c');
  grandchild.handler = track('g');
  ASSERT_TRUE(DestroyWindow(parent.hwnd()));
  const std::vector<std::pair<char, UINT>> expected{{'p', WM_DESTROY},   {'c', WM_DESTROY},   {'g', WM_DESTROY},
                                                    {'g', WM_NCDESTROY}, {'c', WM_NCDESTROY}, {'p', WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(IsWindow(child.hwnd()));
  EXPECT_FALSE(IsWindow(grandchild.hwnd()));
}

TEST_F(WindowTest, AWindowDestroyingItselfOrItsParentInAHandlerIsFreedAfterTheHandler) {
  RecordingWindow parent(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
  RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 50}, parent.hwnd(), 1);
  HWND p = parent.hwnd();
  bool afterwards = false;
  child.handler = [&](HWND self, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m != WM_USER) return false;
    DestroyWindow(p);
    // The procedure still runs with the window gone: calls on it fail cleanly.
    afterwards = !IsWindow(self) && GetWindowLongPtrW(self, GWLP_ID) == 0 && !IsWindow(p);
    SetWindowTextW(self, L"gone");
    *r = 1;
    return true;
  };
  EXPECT_EQ(SendMessageW(child.hwnd(), WM_USER, 0, 0), 1);
  EXPECT_TRUE(afterwards);
}

TEST_F(WindowTest, HierarchyAndLookups) {
  RecordingWindow owner(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 300});
  RecordingWindow popup(WS_POPUP, RECT{0, 0, 50, 50}, owner.hwnd());
  RecordingWindow a(WS_CHILD, RECT{0, 0, 10, 10}, owner.hwnd(), 101);
  RecordingWindow b(WS_CHILD, RECT{0, 0, 10, 10}, owner.hwnd(), 102);
  RecordingWindow inner(WS_CHILD, RECT{0, 0, 5, 5}, b.hwnd(), 103);
  EXPECT_EQ(GetParent(a.hwnd()), owner.hwnd());
  EXPECT_EQ(GetParent(popup.hwnd()), owner.hwnd());  // a pop-up's owner
  EXPECT_EQ(GetWindow(popup.hwnd(), GW_OWNER), owner.hwnd());
  EXPECT_EQ(GetAncestor(popup.hwnd(), GA_PARENT), nullptr);
  EXPECT_EQ(GetAncestor(inner.hwnd(), GA_ROOT), owner.hwnd());
  EXPECT_EQ(GetAncestor(popup.hwnd(), GA_ROOTOWNER), owner.hwnd());
  // Creation order is z-order from the top among children.
  EXPECT_EQ(GetWindow(owner.hwnd(), GW_CHILD), a.hwnd());
  EXPECT_EQ(GetWindow(a.hwnd(), GW_HWNDNEXT), b.hwnd());
  EXPECT_EQ(GetDlgItem(owner.hwnd(), 102), b.hwnd());
  EXPECT_EQ(GetDlgItem(owner.hwnd(), 103), nullptr);  // not a direct child
  EXPECT_EQ(GetDlgCtrlID(inner.hwnd()), 103);
  EXPECT_TRUE(IsChild(owner.hwnd(), inner.hwnd()));
  EXPECT_FALSE(IsChild(owner.hwnd(), popup.hwnd()));
  std::vector<HWND> all;
  EnumChildWindows(
      owner.hwnd(), [](HWND h, LPARAM p) { reinterpret_cast<std::vector<HWND>*>(p)->push_back(h); return TRUE; },
      reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{a.hwnd(), b.hwnd(), inner.hwnd()}));
  // Destroying the owner takes its owned pop-up.
  DestroyWindow(owner.hwnd());
  EXPECT_FALSE(IsWindow(popup.hwnd()));
}

TEST_F(WindowTest, LongValuesStylesAndSubclassing) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 50, 50});
  SetWindowLongPtrW(w.hwnd(), GWLP_USERDATA, 42);
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd(), GWLP_USERDATA), 42);
  w.Clear();
  SetWindowLongPtrW(w.hwnd(), GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_BORDER));
  EXPECT_EQ(w.Only({WM_STYLECHANGING, WM_STYLECHANGED}), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w.hwnd(), GWL_STYLE)), WS_POPUP | WS_BORDER);
  SetWindowPos(w.hwnd(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  RECT c;
  GetClientRect(w.hwnd(), &c);
  EXPECT_EQ(c.right, 48);  // the new border took a pixel each side

  static WNDPROC s_old;
  static int s_seen;
  s_seen = 0;
  s_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      w.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 1) ++s_seen;
        return CallWindowProcW(s_old, h, m, wp, lp);
      })));
  ASSERT_NE(s_old, nullptr);
  w.Clear();
  SendMessageW(w.hwnd(), WM_USER + 1, 0, 0);
  EXPECT_EQ(s_seen, 1);
  EXPECT_EQ(w.Ids(), std::vector<UINT>{WM_USER + 1});  // the old procedure still ran
}

TEST_F(WindowTest, TextGoesThroughMessagesAndTheAFormsAreUtf8) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 50, 50});
  w.Clear();
  EXPECT_TRUE(SetWindowTextA(w.hwnd(), "Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_EQ(w.Ids(), std::vector<UINT>{WM_SETTEXT});
  wchar_t wide[16];
  EXPECT_EQ(GetWindowTextW(w.hwnd(), wide, 16), 5);
  EXPECT_STREQ(wide, L"Gr\u00FC\u00DFe");
  char narrow[16];
  EXPECT_EQ(GetWindowTextA(w.hwnd(), narrow, 16), 7);
  EXPECT_STREQ(narrow, "Gr\xC3\xBC\xC3\x9F" "e");
  // A short buffer never cuts a UTF-8 sequence in two.
  EXPECT_EQ(GetWindowTextA(w.hwnd(), narrow, 4), 2);
  EXPECT_STREQ(narrow, "Gr");
  EXPECT_EQ(GetWindowTextW(w.hwnd(), wide, 3), 2);
  EXPECT_EQ(GetWindowTextLengthW(w.hwnd()), 5);
  HFONT f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(w.hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(w.hwnd(), WM_GETFONT, 0, 0)), f);
}

TEST_F(WindowTest, CoordinatesMapThroughParents) {
  RecordingWindow top(WS_POPUP | WS_BORDER | WS_VISIBLE, RECT{100, 50, 400, 350});
  RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{10, 20, 110, 120}, top.hwnd());
  RecordingWindow inner(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{5, 5, 55, 55}, child.hwnd());
  struct Case {
    HWND from, to;
    POINT in, out;
  };
  const Case cases[] = {
      {child.hwnd(), nullptr, {0, 0}, {111, 71}},      // through the top's 1-pixel border
      {inner.hwnd(), nullptr, {0, 0}, {117, 77}},      // and the inner one's
      {nullptr, inner.hwnd(), {117, 77}, {0, 0}},
      {inner.hwnd(), child.hwnd(), {3, 4}, {9, 10}},
      {top.hwnd(), child.hwnd(), {10, 20}, {0, 0}},
  };
  for (const Case& c : cases) {
    POINT p = c.in;
    MapWindowPoints(c.from, c.to, &p, 1);
    EXPECT_EQ(p.x, c.out.x);
    EXPECT_EQ(p.y, c.out.y);
  }
  POINT p{117, 77};
  ScreenToClient(inner.hwnd(), &p);
  EXPECT_EQ(p.x, 0);
  ClientToScreen(inner.hwnd(), &p);
  EXPECT_EQ(p.x, 117);
  RECT r;
  GetWindowRect(inner.hwnd(), &r);
  EXPECT_EQ(r.left, 116);
  EXPECT_EQ(r.top, 76);
  // Hit testing finds the deepest visible window.
  EXPECT_EQ(WindowFromPoint(POINT{120, 80}), inner.hwnd());
  EXPECT_EQ(WindowFromPoint(POINT{112, 72}), child.hwnd());
  EXPECT_EQ(WindowFromPoint(POINT{390, 340}), top.hwnd());
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
  EXPECT_EQ(ChildWindowFromPointEx(top.hwnd(), POINT{15, 25}, CWP_ALL), child.hwnd());
  ShowWindow(child.hwnd(), SW_HIDE);
  EXPECT_EQ(ChildWindowFromPointEx(top.hwnd(), POINT{15, 25}, CWP_SKIPINVISIBLE), top.hwnd());
  EXPECT_EQ(WindowFromPoint(POINT{120, 80}), top.hwnd());
}

TEST_F(WindowTest, SetWindowPosChangesOrVetoesThroughWindowPosChanging) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
  struct Case {
    const char* name;
    std::function<void(WINDOWPOS*)> changing;
    RECT expected;
    std::vector<UINT> after;
  };
  const Case cases[] = {
      {"as asked", [](WINDOWPOS*) {}, RECT{10, 10, 60, 40}, {WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}},
      {"changed", [](WINDOWPOS* p) { p->cx = 70; }, RECT{10, 10, 80, 40}, {WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}},
      {"vetoed", [](WINDOWPOS* p) { p->flags |= SWP_NOMOVE | SWP_NOSIZE; }, RECT{0, 0, 100, 100},
       {WM_WINDOWPOSCHANGED}},
  };
  for (const Case& c : cases) {
    SetWindowPos(w.hwnd(), nullptr, 0, 0, 100, 100, SWP_NOZORDER);
    w.handler = [&c](HWND, UINT m, WPARAM, LPARAM lp, LRESULT*) {
      if (m == WM_WINDOWPOSCHANGING) c.changing(reinterpret_cast<WINDOWPOS*>(lp));
      return false;
    };
    w.Clear();
    SetWindowPos(w.hwnd(), nullptr, 10, 10, 50, 30, SWP_NOZORDER | SWP_NOACTIVATE);
    w.handler = nullptr;
    RECT r;
    GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, c.expected.left) << c.name;
    EXPECT_EQ(r.right, c.expected.right) << c.name;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
    EXPECT_EQ(w.Only({WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}), c.after) << c.name;
  }
  // Sizes past 16384 are clamped.
  MoveWindow(w.hwnd(), 0, 0, 100000, 20, FALSE);
  RECT r;
  GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.right, 16384);
}

TEST_F(WindowTest, ZOrderOfSiblingsAndTopmostWindows) {
  RecordingWindow a(WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10});
  RecordingWindow b(WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10});
  RecordingWindow top(WS_POPUP | WS_VISIBLE, RECT{0, 0, 10, 10}, nullptr, 0, WS_EX_TOPMOST);
  EXPECT_EQ(GetTopWindow(nullptr), top.hwnd());
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), top.hwnd());
  SetWindowPos(a.hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // A plain window brought to the top stays below topmost ones.
  EXPECT_EQ(GetWindow(top.hwnd(), GW_HWNDNEXT), a.hwnd());
  EXPECT_EQ(GetWindow(a.hwnd(), GW_HWNDNEXT), b.hwnd());
  SetWindowPos(top.hwnd(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), a.hwnd());
}

TEST_F(WindowTest, EnablingSendsWmEnableOnlyOnChange) {
  RecordingWindow w(WS_POPUP | WS_DISABLED, RECT{0, 0, 10, 10});
  EXPECT_FALSE(IsWindowEnabled(w.hwnd()));
  w.Clear();
  EXPECT_TRUE(EnableWindow(w.hwnd(), TRUE));  // was disabled
  EXPECT_FALSE(EnableWindow(w.hwnd(), TRUE));
  EXPECT_EQ(w.Only({WM_ENABLE}).size(), 1u);
  EXPECT_TRUE(IsWindowEnabled(w.hwnd()));
  EXPECT_FALSE(IsIconic(w.hwnd()));
}

TEST_F(WindowTest, AnotherThreadCannotMakeWindows) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 10, 10});
  HWND made = reinterpret_cast<HWND>(1);
  DWORD err = 0;
  std::thread t([&] {
    made = CreateWindowExW(0, L"VlxRecordingWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    err = GetLastError();
  });
  t.join();
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(err, ERROR_NOT_SUPPORTED);
}

}  // namespace
