// Touch menus opened and closed again and again hold the process's memory
// flat: each is opened a few times first (caches, fonts and classes made
// once), then many times more while the heap in use is watched.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <string>

#include "lumetra/TouchCombo.h"
#include "lumetra/TouchMenu.h"
#include "touchdlg_fixture.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::DialogTest;
using vlxtest::Pump;

size_t HeapInUse() {
  Pump();
  return mallinfo2().uordblks;
}

// Bytes the heap grew by per opening, over `times` openings after a warm-up.
double GrowthPerOpening(const std::function<void()>& openAndClose, int times = 60) {
  for (int i = 0; i < 10; ++i) openAndClose();
  const size_t before = HeapInUse();
  for (int i = 0; i < times; ++i) openAndClose();
  const size_t after = HeapInUse();
  return after > before ? static_cast<double>(after - before) / times : 0.0;
}

// Well under what a window, a bitmap or a row left behind costs.
constexpr double kFlat = 64;

class MemoryTest : public DialogTest {};

TEST_F(MemoryTest, TouchMenusOpenedAndClosedHoldMemoryFlat) {
  CTouchMenu menu;
  ASSERT_TRUE(menu.Create(0, 200, 40, 170, &parent, 0));
  for (int i = 0; i < 10; ++i)
    menu.InsertItem(-1, i == 0 ? CMenuItem::kCheckable : 0, 100 + i, std::to_wstring(i).c_str(), nullptr);
  EXPECT_LT(GrowthPerOpening([&] {
              menu.PostMessage(WM_KEYDOWN, VK_ESCAPE);
              menu.TrackPopupMenu(TPM_LEFTBUTTON, 150, 120);
            }),
            kFlat);

  CTouchComboBox combo;
  ASSERT_TRUE(combo.Create(L"Channel 1", WS_CHILD | WS_VISIBLE, CRect(10, 10, 200, 50), &parent, 77));
  for (int i = 0; i < 6; ++i) combo.InsertItem(-1, 0, 200 + i, (L"Channel " + std::to_wstring(i)).c_str(), nullptr);
  EXPECT_LT(GrowthPerOpening([&] {
              combo.m_menu.PostMessage(WM_KEYDOWN, VK_ESCAPE);
              combo.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
              combo.SendMessage(WM_LBUTTONUP, 0, 0);
            }),
            kFlat);
}

}  // namespace
