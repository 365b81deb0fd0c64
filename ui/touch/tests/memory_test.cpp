// Pop-ups and dialogs opened and closed again and again hold the process's
// memory flat: each is opened a few times first (caches, fonts and classes
// made once), then many times more while the heap in use is watched.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <string>

#include "lumetra/TouchCombo.h"
#include "lumetra/TouchInput.h"
#include "lumetra/TouchMenu.h"
#include "lumetra/TouchSheet.h"
#include "touchdlg_fixture.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using lumetra::test::DialogTest;
using vlx::test::Pump;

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

// Cancels the active dialog when its loop takes the message posted before
// it opened (the dialog is made by then). The test's idle script is not
// used: it keeps memory of its own per step.
class CCanceller : public CWnd {
 public:
  static constexpr UINT kCancel = WM_APP + 7;
  CCanceller() { CreateEx(0, nullptr, L"canceller", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr); }
  void CancelWhenShown() { PostMessage(kCancel); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kCancel) {
      ::PostMessageW(::GetActiveWindow(), WM_COMMAND, IDCANCEL, 0);
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// Well under what a window, a bitmap or a row left behind costs.
constexpr double kFlat = 64;

class MemoryTest : public DialogTest {
 protected:
  void CancelWhenShown() { canceller.CancelWhenShown(); }
  CCanceller canceller;
};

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

TEST_F(MemoryTest, DialogsOpenedAndClosedHoldMemoryFlat) {
  const struct {
    const char* name;
    std::function<void()> open;
  } dialogs[] = {
      {"message box",
       [&] {
         CTouchMessageBox box(L"The clip was copied.", L"Archive", 0, lumetra::kButtonsOkCancel | lumetra::kIconQuestion,
                              &parent);
         CancelWhenShown();
         box.DoModal();
       }},
      {"keypad",
       [&] {
         CKeypad pad(L"00:00:00:00", L"Go to", &parent, 1, 1);
         pad.InitializeSlider(50, 0, 0, 100);
         CancelWhenShown();
         pad.DoModal();
       }},
      {"property sheet",
       [&] {
         CTouchPropertySheet sheet(L"Settings", CSize(700, 600), -1, &parent);
         CTouchPropertyPage general(L"General", nullptr), audio(L"Audio", nullptr);
         sheet.AddPage(&general);
         sheet.AddPage(&audio);
         CancelWhenShown();
         sheet.DoModal();
       }},
  };
  // The window layer's own dialog keeps some memory per modal run: the
  // library's dialogs are measured against a plain dialog of it.
  const double layer = GrowthPerOpening(
      [&] {
        CDialog plain(lumetra::kTemplateCountdown, &parent);
        CancelWhenShown();
        plain.DoModal();
      },
      40);
  for (const auto& d : dialogs) EXPECT_LT(GrowthPerOpening(d.open, 40), layer + kFlat) << d.name << " (layer " << layer << ")";
}

}  // namespace

