// Dialog tests: fixed metrics (written to the theme's registry overrides
// before anything asks), so every position is known, and a dialog shown
// modeless or run modally through the idle script.
#pragma once

#include <string>

#include "lumetra/TouchDlg.h"
#include "sorvaine/Sorvaine.h"
#include "touch_fixture.h"
#include "vlxtest/registry.h"
#include "win/registry.h"

namespace vlxtest {

inline void SetTheme(const wchar_t* kind, int index, DWORD value) {
  std::wstring path = std::wstring(L"Software\\Marquent Group\\Sorvaine\\") + kind;
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, path, std::to_wstring(index).c_str(), value), ERROR_SUCCESS);
}

// Work area (20, 10) 900 x 700; column c = 100, insets x = 5, y = 6, row
// r = 40, spacing s = 10, margin m = 8, band b = 30.
struct DialogMetrics {
  static constexpr int kLeft = 20, kTop = 10, kWidth = 900, kHeight = 700;
  static constexpr int c = 100, x = 5, y = 6, r = 40, s = 10, m = 8, b = 30;
  static void Write() {
    const std::pair<int, int> metrics[] = {
        {104, kLeft}, {105, kTop}, {106, kWidth}, {107, kHeight}, {108, c},  {110, x},   {111, y},   {112, r},
        {113, s},     {114, m},    {115, 30},     {501, b},       {550, 480}, {551, 260}, {552, 640}, {553, 400}};
    for (auto [index, value] : metrics) SetTheme(L"Metrics", index, static_cast<DWORD>(value));
  }
};

class DialogTest : public TouchTest {
 protected:
  explicit DialogTest(const char* look = "touch") : TouchTest(look) { DialogMetrics::Write(); }
  // The dialog's window rectangle on the screen.
  static CRect WindowOf(CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    return r;
  }
  // A control's rectangle in its dialog's client coordinates.
  static CRect InParent(CWnd& control) {
    CRect r;
    control.GetWindowRect(&r);
    control.GetParent()->ScreenToClient(&r);
    return r;
  }
};

class WorkstationDialogTest : public DialogTest {
 protected:
  WorkstationDialogTest() : DialogTest("workstation") {}
};

}  // namespace vlxtest
