// A dialog-like parent on the offscreen screen at (0, 0), recording what its
// controls tell it, and the calls the control tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlxtest/ui.h"
#include "win/user.h"

namespace vlxtest {

class ControlTest : public ::testing::Test {
 protected:
  UiScreen screen_;
  RecordingWindow parent_{WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}};

  // A visible child control; r in the parent's client (= screen) coordinates.
  HWND Make(const wchar_t* cls, const wchar_t* text, DWORD style, const RECT& r, int id = 0) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent_.hwnd(), reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                           nullptr, nullptr);
  }
  // The notification codes of WM_COMMAND the parent got from control id.
  std::vector<WORD> Notes(int id) const {
    std::vector<WORD> v;
    for (const Recorded& m : parent_.messages)
      if (m.msg == WM_COMMAND && LOWORD(m.wParam) == id) v.push_back(HIWORD(m.wParam));
    return v;
  }
  static std::wstring Text(HWND h) {
    wchar_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return buf;
  }
  static void Click(int x, int y) {
    Pointer::Click(x, y);
    Pump();
  }
};

}  // namespace vlxtest
