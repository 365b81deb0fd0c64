// Message maps: each window message reaches its handler with the arguments
// cracked as the original cracks them; a handler a class made virtual is
// reached through the override; creation is seen by the object's map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "vlxtest/ui.h"

namespace {


// Registered message number bound by ON_REGISTERED_MESSAGE; the cases table sends the same value
// as a literal, so the two must change together.
UINT g_registered = 0xC123;

// Records each handler call as one string in calls, built from the arguments the map cracked, so a
// test can compare the exact text with the expected cracking.
class CRecordWnd : public CWnd {
 public:
  std::vector<std::string> calls;
  // Handle of the fixture's second window, set only after both windows exist; Who labels it
  // "other".
  HWND other = nullptr;

 protected:
  void Add(const std::string& s) { calls.push_back(s); }
  static std::string Pt(CPoint p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  // Labels a window argument as "null", "other" for the second window, or "?" for anything else,
  // so a wrongly cracked handle shows up as "?".
  std::string Who(CWnd* w) const { return !w ? "null" : w->m_hWnd == other ? "other" : "?"; }

  // Records whether m_hWnd is already set when WM_NCCREATE arrives; the creation test expects
  // "attached", so the object must be bound to the handle before this message.
  afx_msg BOOL OnNcCreate(LPCREATESTRUCT cs) {
    Add(std::string("NcCreate ") + (m_hWnd ? "attached" : "detached"));
    return CWnd::OnNcCreate(cs);
  }
  // cx and cy come from the size passed to CreateEx, 200 by 100 in the fixture.
  afx_msg int OnCreate(LPCREATESTRUCT cs) {
    Add("Create " + std::to_string(cs->cx) + "x" + std::to_string(cs->cy));
    return CWnd::OnCreate(cs);
  }
  afx_msg void OnLButtonDown(UINT flags, CPoint p) { Add("LButtonDown " + std::to_string(flags) + " " + Pt(p)); }
  afx_msg void OnLButtonUp(UINT flags, CPoint p) { Add("LButtonUp " + std::to_string(flags) + " " + Pt(p)); }
  afx_msg void OnLButtonDblClk(UINT flags, CPoint p) { Add("LButtonDblClk " + std::to_string(flags) + " " + Pt(p)); }
  afx_msg void OnRButtonDown(UINT flags, CPoint p) { Add("RButtonDown " + std::to_string(flags) + " " + Pt(p)); }
  afx_msg void OnMouseMove(UINT flags, CPoint p) { Add("MouseMove " + std::to_string(flags) + " " + Pt(p)); }
  // delta arrives as the signed high word of wParam, so a wParam built from (WORD)-240 must come
  // back as -240; returning TRUE makes the send return 1.
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint p) {
    Add("MouseWheel " + std::to_string(flags) + " " + std::to_string(delta) + " " + Pt(p));
    return TRUE;
  }
  afx_msg void OnMouseLeave() { Add("MouseLeave"); }
  afx_msg void OnTimer(UINT_PTR id) { Add("Timer " + std::to_string(id)); }
  // kind is the CTLCOLOR_ constant the map derives from the message, e.g. WM_CTLCOLORSTATIC gives
  // 6; the returned brush handle becomes the message result.
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
    Add("CtlColor " + std::to_string(kind) + " " + Who(wnd) + (dc ? " dc" : " nodc"));
    return static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  }
  afx_msg void OnKeyDown(UINT ch, UINT rep, UINT flags) {
    Add("KeyDown " + std::to_string(ch) + " " + std::to_string(rep) + " " + std::to_string(flags));
  }
  afx_msg void OnKeyUp(UINT ch, UINT rep, UINT flags) {
    Add("KeyUp " + std::to_string(ch) + " " + std::to_string(rep) + " " + std::to_string(flags));
  }
  afx_msg void OnChar(UINT ch, UINT rep, UINT flags) {
    Add("Char " + std::to_string(ch) + " " + std::to_string(rep) + " " + std::to_string(flags));
  }
  afx_msg void OnSize(UINT type, int cx, int cy) {
    Add("Size " + std::to_string(type) + " " + std::to_string(cx) + " " + std::to_string(cy));
  }
  afx_msg void OnSetFocus(CWnd* old) { Add("SetFocus " + Who(old)); }
  afx_msg void OnKillFocus(CWnd* next) { Add("KillFocus " + Who(next)); }
  afx_msg void OnCaptureChanged(CWnd* w) { Add("CaptureChanged " + Who(w)); }
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos) { Add("WindowPosChanging " + std::to_string(pos->cx)); }
  afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar* bar) {
    Add("VScroll " + std::to_string(code) + " " + std::to_string(pos) + " " + Who(bar));
  }
  afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar) {
    Add("HScroll " + std::to_string(code) + " " + std::to_string(pos) + " " + Who(bar));
  }
  afx_msg void OnSysCommand(UINT id, LPARAM lp) { Add("SysCommand " + std::to_string(id) + " " + std::to_string(lp)); }
  afx_msg UINT OnGetDlgCode() {
    Add("GetDlgCode");
    return DLGC_WANTALLKEYS;
  }
  afx_msg void OnContextMenu(CWnd* w, CPoint p) { Add("ContextMenu " + Who(w) + " " + Pt(p)); }
  // Returns a fixed handle value so the case can check that the cursor handle is passed back
  // unchanged as the result.
  afx_msg HCURSOR OnQueryDragIcon() {
    Add("QueryDragIcon");
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x5150));
  }
  afx_msg BOOL OnEraseBkgnd(CDC* dc) {
    Add(std::string("EraseBkgnd ") + (dc ? "dc" : "nodc"));
    return TRUE;
  }
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    Add("Paint");
  }
  afx_msg void OnNcPaint() { Add("NcPaint"); }
  afx_msg void OnDestroy() { Add("Destroy"); }
  // Reached through the ON_MESSAGE entry for WM_USER + 101: wParam and lParam arrive uncracked and
  // the return value becomes the send's result.
  afx_msg LRESULT OnUserMessage(WPARAM w, LPARAM l) {
    Add("User " + std::to_string(w) + " " + std::to_string(l));
    return 7;
  }
  afx_msg LRESULT OnRegistered(WPARAM w, LPARAM l) {
    Add("Registered " + std::to_string(w) + " " + std::to_string(l));
    return 9;
  }
  DECLARE_MESSAGE_MAP()
};

// Each ON_WM_ entry binds a message to the handler of its fixed name and signature; a message with
// no entry here goes on to the window's default handling.
BEGIN_MESSAGE_MAP(CRecordWnd, CWnd)
  ON_WM_NCCREATE()
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_RBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEWHEEL()
  ON_WM_MOUSELEAVE()
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
  ON_WM_KEYDOWN()
  ON_WM_KEYUP()
  ON_WM_CHAR()
  ON_WM_SIZE()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_CAPTURECHANGED()
  ON_WM_WINDOWPOSCHANGING()
  ON_WM_VSCROLL()
  ON_WM_HSCROLL()
  ON_WM_SYSCOMMAND()
  ON_WM_GETDLGCODE()
  ON_WM_CONTEXTMENU()
  ON_WM_QUERYDRAGICON()
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_NCPAINT()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_USER + 101, &CRecordWnd::OnUserMessage)
  ON_REGISTERED_MESSAGE(g_registered, &CRecordWnd::OnRegistered)
END_MESSAGE_MAP()

class MessageMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // wnd_ is created first, so its other field is still null during its own creation messages;
    // the 200x100 size is what the creation test expects.
    ASSERT_TRUE(wnd_.CreateEx(0, AfxRegisterWndClass(0), L"map", WS_POPUP, 10, 10, 200, 100, nullptr, nullptr));
    ASSERT_TRUE(other_.CreateEx(0, AfxRegisterWndClass(0), L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    wnd_.other = other_.m_hWnd;
  }
  // Declared first, so it is constructed before the windows and destroyed after them.
  vlxtest::UiScreen screen_;
  CRecordWnd wnd_;
  CWnd other_;
};

// Each coordinate is cut to 16 bits so negatives keep their two's-complement form: -5 becomes
// 0xFFFB in the low word, which the map must crack back to -5.
LPARAM Pos(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

TEST_F(MessageMapTest, CreationReachesTheMapWithTheObjectAttached) {
  ASSERT_GE(wnd_.calls.size(), 2u);
  EXPECT_EQ(wnd_.calls[0], "NcCreate attached");
  EXPECT_EQ(wnd_.calls[1], "Create 200x100");
  // CreateEx must leave this object as the permanent owner of its handle.
  EXPECT_EQ(CWnd::FromHandlePermanent(wnd_.m_hWnd), &wnd_);
}

TEST_F(MessageMapTest, EachMessageReachesItsHandlerWithCrackedArguments) {
  const HWND other = other_.m_hWnd;
  // One real device context serves every case that passes a dc in wParam; it is released after the
  // loop.
  const HDC dc = GetDC(wnd_.m_hWnd);
  // WINDOWPOS fields in order are hwnd, insert-after, x, y, cx, cy and flags; the handler reports
  // cx, 345.
  WINDOWPOS pos{wnd_.m_hWnd, nullptr, 1, 2, 345, 67, 0};
  struct Case {
    UINT msg;
    WPARAM w;
    LPARAM l;
    std::string call;
    LRESULT result;
  };
  // Expected strings follow the cracking: MK_LBUTTON | MK_SHIFT is 1 | 4 = 5, MAKELPARAM(3, 0x14B)
  // gives a repeat count of 3 and flags 0x14B = 331, and WM_CTLCOLORDLG with lParam 0 must give a
  // null window.
  const Case cases[] = {
      {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, Pos(-5, 17), "LButtonDown 5 -5,17", 0},
      {WM_LBUTTONUP, MK_CONTROL, Pos(30, -2), "LButtonUp 8 30,-2", 0},
      {WM_LBUTTONDBLCLK, MK_LBUTTON, Pos(4, 5), "LButtonDblClk 1 4,5", 0},
      {WM_RBUTTONDOWN, MK_RBUTTON, Pos(6, 7), "RButtonDown 2 6,7", 0},
      {WM_MOUSEMOVE, 0, Pos(150, 99), "MouseMove 0 150,99", 0},
      {WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-240)), Pos(400, 300), "MouseWheel 8 -240 400,300", 1},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), Pos(1, 1), "MouseWheel 0 120 1,1", 1},
      {WM_MOUSELEAVE, 0, 0, "MouseLeave", 0},
      {WM_TIMER, 42, 0, "Timer 42", 0},
      {WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(other), "CtlColor 3 other dc",
       reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH))},
      {WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(other), "CtlColor 6 other dc",
       reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH))},
      {WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(other), "CtlColor 1 other dc",
       reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH))},
      {WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), 0, "CtlColor 4 null dc",
       reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH))},
      {WM_KEYDOWN, VK_LEFT, MAKELPARAM(3, 0x14B), "KeyDown 37 3 331", 0},
      {WM_KEYUP, VK_SPACE, MAKELPARAM(1, 0xC039), "KeyUp 32 1 49209", 0},
      {WM_CHAR, 'a', MAKELPARAM(1, 0x1E), "Char 97 1 30", 0},
      {WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200), "Size 0 300 200", 0},
      {WM_SETFOCUS, reinterpret_cast<WPARAM>(other), 0, "SetFocus other", 0},
      {WM_KILLFOCUS, 0, 0, "KillFocus null", 0},
      {WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(other), "CaptureChanged other", 0},
      {WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos), "WindowPosChanging 345", 0},
      {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 77), 0, "VScroll 5 77 null", 0},
      {WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), reinterpret_cast<LPARAM>(other), "HScroll 1 0 other", 0},
      {WM_SYSCOMMAND, 0x10, 12, "SysCommand 16 12", 0},
      {WM_GETDLGCODE, 0, 0, "GetDlgCode", DLGC_WANTALLKEYS},
      {WM_CONTEXTMENU, reinterpret_cast<WPARAM>(other), Pos(-1, -1), "ContextMenu other -1,-1", 0},
      {WM_QUERYDRAGICON, 0, 0, "QueryDragIcon", 0x5150},
      {WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0, "EraseBkgnd dc", 1},
      {WM_USER + 101, 5, 6, "User 5 6", 7},
      {0xC123, 8, 9, "Registered 8 9", 9},
  };
  // calls is cleared before each send, so every message must produce exactly one recorded call;
  // the expected string is streamed into failures to name the case.
  for (const Case& c : cases) {
    wnd_.calls.clear();
    const LRESULT r = wnd_.SendMessage(c.msg, c.w, c.l);
    ASSERT_EQ(wnd_.calls.size(), 1u) << c.call;
    EXPECT_EQ(wnd_.calls[0], c.call);
    EXPECT_EQ(r, c.result) << c.call;
  }
  ReleaseDC(wnd_.m_hWnd, dc);
}

TEST_F(MessageMapTest, AMessageWithoutAnEntryGoesToTheWindowsOwnHandling) {
  wnd_.calls.clear();
  // DefWindowProc keeps the text.
  wnd_.SetWindowText(L"changed");
  // No handler recorded a call, yet the text changed, so the message was still handled past the
  // map.
  EXPECT_EQ(wnd_.GetWindowTextString(), L"changed");
  EXPECT_TRUE(wnd_.calls.empty());
}

TEST_F(MessageMapTest, DestructionDetachesAndCallsPostNcDestroy) {
  // Allocated with new and deleted by its own PostNcDestroy; after DestroyWindow w dangles, so the
  // test keeps only the handle h.
  struct CSelfDeleting : CWnd {
    int* posts;
    explicit CSelfDeleting(int* p) : posts(p) {}
    void PostNcDestroy() override {
      ++*posts;
      delete this;
    }
  };
  int posts = 0;
  auto* w = new CSelfDeleting(&posts);
  ASSERT_TRUE(w->CreateEx(0, nullptr, L"gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  const HWND h = w->m_hWnd;
  ASSERT_EQ(CWnd::FromHandlePermanent(h), w);
  ASSERT_TRUE(DestroyWindow(h));
  // PostNcDestroy must run exactly once during DestroyWindow, and the handle must no longer map to
  // an object.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

// A handler the base class made virtual: the map of the base reaches the
// derived class's override.
class CVirtualBase : public CWnd {
 public:
  std::vector<std::string> calls;
  virtual void OnLButtonDown(UINT flags, CPoint p) { calls.push_back("base"); }

 protected:
  DECLARE_MESSAGE_MAP()
};
// The entry takes the address of a virtual member, and a call through a pointer to a virtual
// member function dispatches on the object's dynamic type, so CVirtualDerived needs no map of its
// own.
BEGIN_MESSAGE_MAP(CVirtualBase, CWnd)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class CVirtualDerived : public CVirtualBase {
 public:
  void OnLButtonDown(UINT flags, CPoint p) override {
    calls.push_back("derived " + std::to_string(flags) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
};

TEST_F(MessageMapTest, AVirtualHandlerIsCalledThroughTheOverride) {
  CVirtualDerived d;
  ASSERT_TRUE(d.CreateEx(0, nullptr, L"virtual", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  d.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Pos(3, 4));
  ASSERT_EQ(d.calls.size(), 1u);
  EXPECT_EQ(d.calls[0], "derived 1 3,4");
}

// CRecordWnd declares no runtime class of its own, so these checks walk the chain it inherits from
// CWnd up to CObject.
TEST_F(MessageMapTest, RunTimeClassesKnowTheirBases) {
  EXPECT_TRUE(wnd_.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_TRUE(wnd_.IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  EXPECT_TRUE(wnd_.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(wnd_.IsKindOf(RUNTIME_CLASS(CScrollBar)));
  CScrollBar bar;
  EXPECT_TRUE(bar.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_STREQ(bar.GetRuntimeClass()->m_lpszClassName, "CScrollBar");
}

TEST_F(MessageMapTest, ForeignWindowsGetTemporaryObjectsUntilIdle) {
  // Created with the plain API, so no object owns the window and FromHandlePermanent finds none.
  const HWND foreign = CreateWindowExW(0, AfxRegisterWndClass(0), L"foreign", WS_POPUP, 0, 0, 5, 5, nullptr,
                                       nullptr, nullptr, nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(foreign), nullptr);
  // FromHandle makes a temporary object and returns the same one on a second call until
  // AfxDeleteTempMaps frees it; after that temp must not be used.
  CWnd* temp = CWnd::FromHandle(foreign);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->m_hWnd, foreign);
  EXPECT_EQ(CWnd::FromHandle(foreign), temp);
  AfxDeleteTempMaps();
  // Attached, the window's object is the permanent one.
  CWnd attached;
  // Attach registers this object as permanent, so FromHandle returns it instead of a temporary;
  // Detach undoes that and returns the handle, leaving the window to be destroyed by hand.
  ASSERT_TRUE(attached.Attach(foreign));
  EXPECT_EQ(CWnd::FromHandle(foreign), &attached);
  EXPECT_EQ(attached.Detach(), foreign);
  EXPECT_EQ(CWnd::FromHandlePermanent(foreign), nullptr);
  DestroyWindow(foreign);
}

}  // namespace
