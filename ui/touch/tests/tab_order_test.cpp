// The keyboard in every dialog of the library: Tab goes round every control
// that takes input, each once, and Shift+Tab goes round them the other way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "lumetra/TouchInput.h"
#include "lumetra/TouchSheet.h"
#include "touchdlg_fixture.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using namespace lumetra;
using vlxtest::Keys;
using vlxtest::OnIdle;
using vlxtest::Step;

// Everything a dialog of the table needs beyond itself (a sheet's pages).
struct Made {
  std::unique_ptr<CDialog> dialog;
  std::vector<std::unique_ptr<CTouchPropertyPage>> pages;
};

struct Case {
  const char* name;
  std::function<Made(CWnd*)> make;
  std::set<int> inputs;  // the ids of the controls that take input
};

std::set<int> KeypadKeys(std::initializer_list<UINT> without) {
  std::set<int> ids;
  for (const KeypadKey& k : KeypadKeyTable)
    if (std::find(without.begin(), without.end(), k.id) == without.end()) ids.insert(static_cast<int>(k.id));
  return ids;
}

std::set<int> With(std::set<int> a, std::initializer_list<int> more) {
  a.insert(more.begin(), more.end());
  return a;
}

template <class T, class... Args>
Made One(Args&&... args) {
  Made m;
  m.dialog = std::make_unique<T>(std::forward<Args>(args)...);
  return m;
}

int FocusId() {
  HWND f = ::GetFocus();
  return f ? ::GetDlgCtrlID(f) : -1;
}

void Press(int vk, bool shift) {
  if (shift) Keys::Down(VK_SHIFT);
  Keys::Down(vk);
  Keys::Up(vk);
  if (shift) Keys::Up(VK_SHIFT);
}

class TabOrderTest : public vlxtest::DialogTest {
 protected:
  // The ids with the focus after each of `count` presses of Tab (or
  // Shift+Tab), starting with the focus as the dialog opened it.
  static void Round(std::vector<Step>& steps, std::vector<int>& seen, size_t count, bool shift) {
    for (size_t i = 0; i < count; ++i)
      steps.push_back([&seen, shift] {
        seen.push_back(FocusId());
        Press(VK_TAB, shift);
      });
  }
};

TEST_F(TabOrderTest, TabAndShiftTabGoRoundEveryControlThatTakesInput) {
  const Case cases[] = {
      {"keyboard", [](CWnd* p) { return One<CKeyboard>(L"clip", L"Name", p); }, {kKeyboardEdit, IDOK, IDCANCEL}},
      {"keypad", [](CWnd* p) { return One<CKeypad>(L"-6", L"Gain", p, 0, 0); },
       With(KeypadKeys({kKeyEquals}), {kKeypadEdit})},
      {"timecode keypad", [](CWnd* p) { return One<CKeypad>(L"00:00:00:00", L"Go to", p, 1, 1); },
       With(KeypadKeys({kKeyPlus, kKeyMinus}), {kKeypadEdit, kKeypadSlider})},
      {"message box", [](CWnd* p) { return One<CTouchMessageBox>(L"Go on?", L"Ask", 0, kButtonsYesNo, p); },
       {kIdYes, kIdNo}},
      {"input box",
       [](CWnd* p) { return One<CTouchInputMessageBox>(L"Taken.", L"Copy", 0, kButtonsOkCancel, p); },
       {IDOK, IDCANCEL, kIdFileNameEdit, kIdRename, kIdRenameAll, kIdReplace}},
      {"calendar", [](CWnd* p) { return One<CTouchCalendar>(COleDateTime(2026, 12, 14, 0, 0, 0), p); },
       {kIdMonthCalendar}},
      {"input dialog", [](CWnd* p) { return One<CInputDlg>(L"Clip name", L"news", p); },
       {kInputDlgEdit, IDOK, IDCANCEL}},
      {"property sheet",
       [](CWnd* p) {
         Made m;
         auto sheet = std::make_unique<CTouchPropertySheet>(L"Settings", CSize(700, 600), -1, p);
         m.pages.push_back(std::make_unique<CTouchPropertyPage>(L"Import", nullptr));
         for (const wchar_t* name : {L"Scan", L"Import", L"Export"}) m.pages.back()->AddWizardButton(name);
         m.pages.push_back(std::make_unique<CTouchPropertyPage>(L"General", nullptr));
         for (auto& page : m.pages) sheet->AddPage(page.get());
         m.dialog = std::move(sheet);
         return m;
       },
       {kWizardFirstBtn, kWizardFirstBtn + 1, kWizardFirstBtn + 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made made = c.make(&parent);
    const size_t n = c.inputs.size();
    std::vector<int> forward, backward;
    std::vector<Step> steps;
    Round(steps, forward, 2 * n + 1, false);
    Round(steps, backward, 2 * n + 1, true);
    steps.push_back([&] { made.dialog->EndDialog(IDCANCEL); });
    for (Step& s : steps) OnIdle({s});
    made.dialog->DoModal();
    ASSERT_EQ(forward.size(), 2 * n + 1);
    // Every input control, and nothing else, has had the focus...
    EXPECT_EQ(std::set<int>(forward.begin(), forward.end()), c.inputs);
    EXPECT_EQ(std::set<int>(backward.begin(), backward.end()), c.inputs);
    // ...each once a round, in the same order every round...
    for (size_t i = 0; i + n < forward.size(); ++i) EXPECT_EQ(forward[i + n], forward[i]) << i;
    // ...and Shift+Tab steps back to where Tab came from.
    for (size_t i = 1; i < backward.size(); ++i) {
      const auto at = std::find(forward.begin(), forward.begin() + static_cast<long>(n), backward[i - 1]);
      ASSERT_NE(at, forward.begin() + static_cast<long>(n));
      const size_t k = static_cast<size_t>(at - forward.begin());
      EXPECT_EQ(backward[i], forward[(k + n - 1) % n]) << i;
    }
  }
}

}  // namespace
