// A parent window for the touch controls: it answers the controls' colour
// question with a known background, records every WM_COMMAND it gets (posted
// or sent) and the other notifications the controls post.
// The controls' own messages are checked as posted by looking before and
// after the queue is pumped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "afx/afxwin.h"
#include "lumetra/Lumetra.h"
#include "vlxtest/ui.h"

namespace vlxtest {

constexpr COLORREF kParentBack = RGB(30, 60, 90);

struct Notice {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class CRecordingParent : public CWnd {
 public:
  CBrush brush{kParentBack};
  std::vector<Notice> notices;
  std::vector<UINT> watch{WM_COMMAND, WM_VSCROLL, WM_HSCROLL, WM_LBUTTONDOWN, WM_LBUTTONUP};

  std::vector<Notice> Of(UINT msg) const {
    std::vector<Notice> out;
    for (const auto& n : notices)
      if (n.msg == msg) out.push_back(n);
    return out;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    bool watched = message >= WM_USER && message < 0x8000;
    for (UINT w : watch) watched = watched || w == message;
    if (watched) notices.push_back({message, wParam, lParam});
    return CWnd::WindowProc(message, wParam, lParam);
  }
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
    dc->SetBkColor(kParentBack);
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};

// Fixes the look of the process before anything asks for it.
struct LookSetter {
  explicit LookSetter(const char* look) { setenv("VLX_UI_LOOK", look, 1); }
};

class TouchTest : public ::testing::Test {
 protected:
  explicit TouchTest(const char* look = "touch") : look_(look) {}
  void SetUp() override {
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"parent", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 400, 300,
                                nullptr, nullptr));
  }
  // Screen coordinates of a point of a window's client area.
  static CPoint OnScreen(CWnd& w, int x, int y) {
    CPoint p(x, y);
    w.ClientToScreen(&p);
    return p;
  }
  static CPoint Centre(CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    return r.CenterPoint();
  }
  LookSetter look_;
  vlxtest::UiScreen screen;
  CRecordingParent parent;
};

// The map of the parent, defined once per test program.
#define LUMETRA_TEST_PARENT_MAP()                        \
  BEGIN_MESSAGE_MAP(vlxtest::CRecordingParent, CWnd) \
  ON_WM_CTLCOLOR()                                       \
  END_MESSAGE_MAP()

}  // namespace vlxtest
