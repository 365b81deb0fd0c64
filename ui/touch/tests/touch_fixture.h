// A parent window for the touch controls: it answers the controls' colour
// question with a known background, records every WM_COMMAND it gets (posted
// or sent) and the other notifications the controls post.
// The controls' own messages are checked as posted by looking before and
// after the queue is pumped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "lumetra/Lumetra.h"
#include "sorvaine/Sorvaine.h"
#include "vlxtest/program.h"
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

// The look is the process's: Sorvaine reads it once. A case whose look
// (VLX_UI_LOOK, as its LookSetter left it) is not the one an earlier case of
// this process fixed runs in a process of its own, this program filtered to
// it, as ctest runs every case; true then, and the case here ends: skipped
// when it passed there, failed with its output when not.
inline bool RanInOwnProcess() {
  const char* want = std::getenv("VLX_UI_LOOK");
  if (!want || (IsWorkstationMode() != FALSE) == (std::string(want) == "workstation")) return false;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string output;
  const int code = RunCommand("'" + self + "' --gtest_filter='" + name + "'", &output);
  [&] {
    if (code != 0) FAIL() << name << " failed in a process of its own (look " << want << "):\n" << output;
    GTEST_SKIP() << "passed in a process of its own: this process already has the other look";
  }();
  return true;
}

class TouchTest : public ::testing::Test {
 protected:
  explicit TouchTest(const char* look = "touch") : look_(look) {}
  void SetUp() override {
    if (RanInOwnProcess()) return;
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
