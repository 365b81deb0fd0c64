// Every pop-up and dialog of the library opened and closed again and again
// holds the process's memory flat: each is opened a few times first (caches,
// fonts and classes made once), then many times more while the heap in use is
// watched. A modal dialog closes itself (a cancel posted as it starts), so no
// test machinery runs or grows inside the loop.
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

using vlxtest::DialogTest;
using vlxtest::Pump;

size_t HeapInUse() {
  Pump();
  return mallinfo2().uordblks;
}

// Bytes the heap grew by per opening, over `times` openings after a warm-up.
// The warm-up also fills the handle tables up to where they take freed
// handles again.
double GrowthPerOpening(const std::function<void()>& openAndClose, int times = 60, int warmUp = 10) {
  for (int i = 0; i < warmUp; ++i) openAndClose();
  const size_t before = HeapInUse();
  for (int i = 0; i < times; ++i) openAndClose();
  const size_t after = HeapInUse();
  return after > before ? static_cast<double>(after - before) / times : 0.0;
}

// Well under what a window, a bitmap or a row left behind costs.
constexpr double kFlat = 64;

class MemoryTest : public DialogTest {};

// The dialog as a host makes it, cancelled as soon as it has started.
template <class Dialog>
class CCancelled : public Dialog {
 public:
  using Dialog::Dialog;
  BOOL OnInitDialog() override {
    const BOOL result = Dialog::OnInitDialog();
    this->PostMessage(WM_COMMAND, IDCANCEL);
    return result;
  }
};

// A sheet with a header and two pages, as a host builds it each time.
void RunSheet(CWnd* parent) {
  CCancelled<CTouchPropertySheet> sheet(L"Channel settings", CSize(700, 440), -1, parent);
  CTouchPropertyPage header(L"Header", nullptr), general(L"General", nullptr), audio(L"Audio", nullptr);
  audio.AddWizardButton(L"Scan");
  sheet.AddHeaderPage(&header, 40);
  sheet.AddPage(&general);
  sheet.AddPage(&audio);
  sheet.DoModal();
}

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

TEST_F(MemoryTest, EachDialogOpenedAndClosedHoldsMemoryFlat) {
  using namespace lumetra;
  CWnd* owner = &parent;
  const struct {
    const char* name;
    std::function<void()> openAndClose;
  } dialogs[] = {
      {"plain modal dialog",
       [&] { CCancelled<CTouchDlg>(L"Plain", CSize(400, 240), 0, owner).DoModal(); }},
      {"message box",
       [&] {
         CCancelled<CTouchMessageBox>(L"Delete the clip?", L"Clips", 0, kButtonsYesNo | kIconQuestion, owner)
             .DoModal();
       }},
      {"input box",
       [&] {
         CCancelled<CTouchInputMessageBox> box(L"A clip of that name is there already.", L"Copy", 0,
                                               kButtonsOkCancel | kIconQuestion, owner);
         box.SetNewFileName(L"Evening news 2");
         box.DoModal();
       }},
      {"keyboard", [&] { CCancelled<CKeyboard>(L"Evening news", L"Name", owner).DoModal(); }},
      {"keypad", [&] { CCancelled<CKeypad>(L"42", L"Number", owner, 0, 0).DoModal(); }},
      {"timecode keypad",
       [&] {
         CCancelled<CKeypad> pad(L"00:00:10:00", L"Go to", owner, 1, 1);
         pad.InitializeSlider(10, 20, 0, 100);
         pad.DoModal();
       }},
      {"countdown",
       [&] {
         CCancelled<CTouchCountdownDlg> dlg(L"Recording", CSize(480, 260), 0, owner);
         dlg.SetMessage(L"The recording stops at the end of the clip.");
         dlg.SetStartTick(GetTickCount());
         dlg.SetEndTick(GetTickCount() + 30000);
         dlg.DoModal();
       }},
      {"calendar", [&] { CCancelled<CTouchCalendar>(COleDateTime(2024, 5, 17, 0, 0, 0), owner).DoModal(); }},
      {"property sheet", [&] { RunSheet(owner); }},
      {"modeless box",
       [&] {
         CTouchModelessMsgBox box(owner);
         ASSERT_TRUE(box.Create(kTemplateModelessBox, owner));
         box.SetMessage(L"Copying the clip to the archive, please wait.");
         box.ShowWindow(SW_SHOW);
         Pump();
         box.DestroyWindow();
       }},
  };
  for (const auto& d : dialogs) EXPECT_LT(GrowthPerOpening(d.openAndClose, 60, 60), kFlat) << d.name;
}

}  // namespace
