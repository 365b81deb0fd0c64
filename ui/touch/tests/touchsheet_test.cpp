// The property sheet run modally through the idle script: which page opens,
// presses on the page buttons, the wizard buttons with the active page's
// names, pages saving their data when the sheet goes, and the picture of the
// current page merged with its button.
#include <gtest/gtest.h>

#include <memory>

#include "lumetra/TouchSheet.h"
#include "touchdlg_fixture.h"
#include "vlxtest/image.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::DialogMetrics;
using vlxtest::DialogTest;
using vlxtest::OnIdle;
using vlxtest::Pointer;
using vlxtest::Step;

// A page that records its wizard operations and its data exchanges.
class CRecordingPage : public CTouchPropertyPage {
 public:
  using CTouchPropertyPage::CTouchPropertyPage;
  std::vector<UINT> operations;
  std::vector<BOOL> exchanges;
  BOOL InvokeOperations(UINT index) override {
    operations.push_back(index);
    return TRUE;
  }
  void DoDataExchange(CDataExchange* dx) override { exchanges.push_back(dx->m_bSaveAndValidate); }
};

class SheetTest : public DialogTest {
 protected:
  explicit SheetTest(const char* look = "touch") : DialogTest(look) {}
  // A sheet of the given client height (the touch look has no frame).
  std::unique_ptr<CTouchPropertySheet> MakeSheet(int height = 600) {
    return std::make_unique<CTouchPropertySheet>(L"Settings", CSize(700, height), -1, &parent);
  }
  CRecordingPage* AddPage(CTouchPropertySheet& sheet, const wchar_t* name, bool enabled = true) {
    pages.push_back(std::make_unique<CRecordingPage>(name, nullptr));
    pages.back()->EnablePage(enabled);
    EXPECT_TRUE(sheet.AddPage(pages.back().get()));
    return pages.back().get();
  }
  static INT_PTR Run(CTouchPropertySheet& sheet, std::vector<Step> steps) {
    for (Step& s : steps) OnIdle({s});
    return sheet.DoModal();
  }
  // Presses page button i.
  static void PressPage(CTouchPropertySheet& sheet, UINT i) {
    CRect b = sheet.GetPageButtonRect(i);
    sheet.ClientToScreen(&b);
    Pointer::Click(b.CenterPoint().x, b.CenterPoint().y);
  }
  std::vector<std::unique_ptr<CRecordingPage>> pages;
};

TEST_F(SheetTest, AFirstPageDisabledOpensOnTheNextEnabledOne) {
  struct Case {
    std::vector<bool> enabled;
    int active;  // -1: none
  } cases[] = {{{false, true, true}, 1}, {{false, false, true}, 2}, {{true, false}, 0}, {{false, false}, -1}, {{}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.enabled));
    pages.clear();
    auto sheet = MakeSheet();
    std::vector<CRecordingPage*> added;
    for (size_t i = 0; i < c.enabled.size(); ++i)
      added.push_back(AddPage(*sheet, (L"Page " + std::to_wstring(i)).c_str(), c.enabled[i]));
    CTouchPropertyPage* active = nullptr;
    std::vector<bool> visible;
    Run(*sheet, {[&] {
      active = sheet->GetActivePage();
      for (auto* p : added) visible.push_back(p->IsWindowVisible() != FALSE);
      sheet->EndDialog(IDOK);
    }});
    EXPECT_EQ(active, c.active < 0 ? nullptr : added[static_cast<size_t>(c.active)]);
    for (size_t i = 0; i < visible.size(); ++i) EXPECT_EQ(visible[i], static_cast<int>(i) == c.active) << i;
  }
}

TEST_F(SheetTest, PressesOnTheCurrentOrADisabledPagesButtonChangeNothing) {
  auto sheet = MakeSheet();
  CRecordingPage* first = AddPage(*sheet, L"General");
  CRecordingPage* second = AddPage(*sheet, L"Audio");
  AddPage(*sheet, L"Network", false);
  std::vector<CTouchPropertyPage*> seen;
  auto look = [&] { seen.push_back(sheet->GetActivePage()); };
  Run(*sheet, {[&] { PressPage(*sheet, 0); }, look,  // the current page
               [&] { PressPage(*sheet, 2); }, look,  // disabled
               [&] { PressPage(*sheet, 1); }, look,
               [&] { sheet->OnPageChange(7); }, look,  // outside the pages
               [&] { sheet->SetActivePage(L"GENERAL"); }, look,
               [&] { sheet->SetActivePage(L"nowhere"); }, look,
               [&] { sheet->EnablePage(L"AUDIO", FALSE); },
               [&] { PressPage(*sheet, 1); }, look,  // disabled by name
               [&] { sheet->EnablePage(L"Network", TRUE); },
               [&] { PressPage(*sheet, 2); }, look,
               [&] { sheet->EndDialog(IDOK); }});
  EXPECT_EQ(seen, (std::vector<CTouchPropertyPage*>{first, first, second, second, first, first, first,
                                                    pages[2].get()}));
  EXPECT_EQ(sheet->GetCurrentIndex(), 2u);
}

// Ctrl+Tab and Ctrl+Page Down go to the next enabled page, Ctrl+Shift+Tab
// and Ctrl+Page Up to the previous one, round the ends; the keys go on
// working from a wizard button the change hid.
TEST_F(SheetTest, CtrlTabAndCtrlPageKeysChangeThePage) {
  auto sheet = MakeSheet();
  AddPage(*sheet, L"General");
  AddPage(*sheet, L"Audio");
  AddPage(*sheet, L"Network", false);
  CRecordingPage* import = AddPage(*sheet, L"Import");
  for (const wchar_t* name : {L"Scan", L"Import", L"Export"}) import->AddWizardButton(name);
  auto chord = [](std::vector<int> keys) {
    return Step([keys] {
      for (int k : keys) vlxtest::Keys::Down(k);
      for (auto k = keys.rbegin(); k != keys.rend(); ++k) vlxtest::Keys::Up(*k);
    });
  };
  std::vector<UINT> seen;
  auto look = [&] { seen.push_back(sheet->GetCurrentIndex()); };
  bool sheetFocused = false;
  Run(*sheet, {chord({VK_CONTROL, VK_TAB}), look,                // Audio
               chord({VK_CONTROL, VK_TAB}), look,                // Import, past Network
               [&] { sheet->m_wizard[1].SetFocus(); },
               chord({VK_CONTROL, VK_TAB}), look,                // General, round the end
               [&] { sheetFocused = ::GetFocus() == sheet->m_hWnd; },
               chord({VK_CONTROL, VK_SHIFT, VK_TAB}), look,      // Import
               chord({VK_CONTROL, VK_PRIOR}), look,              // Audio
               chord({VK_CONTROL, VK_NEXT}), look,               // Import
               chord({VK_TAB}), look,                            // the wizard buttons, not the page
               [&] { sheet->EndDialog(IDOK); }});
  EXPECT_EQ(seen, (std::vector<UINT>{1, 3, 0, 3, 1, 3, 3}));
  // The wizard button the change hid kept no focus (Return would have pressed it).
  EXPECT_TRUE(sheetFocused);
}

TEST_F(SheetTest, WizardButtonsTakeTheActivePagesNamesAndCallItsOperations) {
  auto sheet = MakeSheet();
  CRecordingPage* plain = AddPage(*sheet, L"Plain");
  CRecordingPage* wizard = AddPage(*sheet, L"Wizard");
  for (const wchar_t* name : {L"Scan", L"Import", L"Export"}) wizard->AddWizardButton(name);
  auto texts = [&] {
    std::vector<std::wstring> shown;
    for (int i = 0; i < sheet->GetWizardButtonCount(); ++i)
      if (sheet->m_wizard[i].IsWindowVisible()) shown.push_back(sheet->m_wizard[i].GetWindowTextString());
    return shown;
  };
  std::vector<std::wstring> onPlain, onWizard, afterRename, afterHide;
  CString second, beyond;
  Run(*sheet, {[&] {
                 onPlain = texts();
                 PressPage(*sheet, 1);
               },
               [&] {
                 onWizard = texts();
                 second = sheet->GetWizardBtnNameAt(1);
                 beyond = sheet->GetWizardBtnNameAt(3);
                 sheet->SetWizardBtnNameAt(3, L"Never");  // at the name count
                 sheet->SetWizardBtnNameAt(2, L"Send");
                 afterRename = texts();
                 CRect b;
                 sheet->m_wizard[1].GetWindowRect(&b);
                 Pointer::Click(b.CenterPoint().x, b.CenterPoint().y);
               },
               [&] {
                 wizard->ShowWizardButtons(FALSE);
                 afterHide = texts();
                 sheet->EndDialog(IDOK);
               }});
  EXPECT_EQ(sheet->GetWizardButtonCount(), 6);
  EXPECT_TRUE(onPlain.empty());
  EXPECT_EQ(onWizard, (std::vector<std::wstring>{L"Scan", L"Import", L"Export"}));
  EXPECT_EQ(second, CString(L"Import"));
  EXPECT_TRUE(beyond.IsEmpty());
  EXPECT_EQ(afterRename, (std::vector<std::wstring>{L"Scan", L"Import", L"Send"}));
  EXPECT_TRUE(afterHide.empty());
  EXPECT_EQ(wizard->operations, std::vector<UINT>{1});
  EXPECT_TRUE(plain->operations.empty());
}

TEST_F(SheetTest, ASmallSheetMakesFewerWizardButtonsAndNamesPastThemReachNothing) {
  // 300 high: (300 - 2 x 6 - 30 - 80 - 30 - 3) / 43 = 3 buttons.
  auto sheet = MakeSheet(300);
  CRecordingPage* page = AddPage(*sheet, L"Many");
  for (int i = 0; i < 8; ++i) page->AddWizardButton((L"Step " + std::to_wstring(i)).c_str());
  std::vector<CString> names;
  int shown = 0;
  Run(*sheet, {[&] {
    for (UINT i : {2u, 3u, 6u, 7u}) names.push_back(sheet->GetWizardBtnNameAt(i));
    for (UINT i : {3u, 6u, 7u}) sheet->SetWizardBtnNameAt(i, L"Past");
    for (int i = 0; i < lumetra::kWizardButtonsMax; ++i) shown += sheet->m_wizard[i].IsWindowVisible() ? 1 : 0;
    sheet->EndDialog(IDOK);
  }});
  EXPECT_EQ(sheet->GetWizardButtonCount(), 3);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(names, (std::vector<CString>{L"Step 2", L"", L"", L""}));
}

TEST_F(SheetTest, APageOffAnySheetKeepsItsWizardFlagAlone) {
  CRecordingPage loose(L"Loose", nullptr);
  loose.ShowWizardButtons(FALSE);
  EXPECT_FALSE(loose.ShowWizardButtons());
  auto sheet = MakeSheet();
  CRecordingPage* page = AddPage(*sheet, L"Added");
  page->ShowWizardButtons(FALSE);  // the sheet has no window yet
  EXPECT_FALSE(page->ShowWizardButtons());
}

TEST_F(SheetTest, PagesBeyondTheButtonColumnAreRefused) {
  // 600 high: pages of 600 - 30 - 2 x (10 + 6) = 538, (538 - 60) / 44 = 10 buttons.
  auto sheet = MakeSheet();
  EXPECT_EQ(sheet->GetPageCapacity(), 10);
  CTouchPropertyPage extra(L"Eleventh", nullptr);
  for (int i = 0; i < 10; ++i) AddPage(*sheet, L"Page");
  EXPECT_FALSE(sheet->AddPage(&extra));
  EXPECT_EQ(sheet->GetPropertyPages().GetSize(), 10);
}

TEST_F(SheetTest, EveryPageSavesItsDataWhenTheSheetGoes) {
  auto sheet = MakeSheet();
  CRecordingPage* a = AddPage(*sheet, L"One");
  CRecordingPage* b = AddPage(*sheet, L"Two");
  CRecordingPage header(L"Header", nullptr);
  sheet->AddHeaderPage(&header, 40);
  Run(*sheet, {[&] { sheet->EndDialog(IDOK); }});
  for (CRecordingPage* p : {a, b, &header}) {
    ASSERT_FALSE(p->exchanges.empty()) << p->GetPageName().GetString();
    EXPECT_TRUE(p->exchanges.back()) << p->GetPageName().GetString();
  }
}

TEST_F(SheetTest, PagesFillTheAreaBelowTheHeaderAndTheLabel) {
  auto sheet = MakeSheet();
  CRecordingPage* page = AddPage(*sheet, L"One");
  CRecordingPage header(L"Header", nullptr);
  sheet->AddHeaderPage(&header, 40);
  sheet->SetLabel(L"Channel 1");
  CRect area, pageRect, headerRect;
  Run(*sheet, {[&] {
    area = sheet->GetPageRect();
    pageRect = InParent(*page);
    headerRect = InParent(header);
    sheet->EndDialog(IDOK);
  }});
  using M = DialogMetrics;
  // Client 700 x 600: the area between the name column and the button column.
  EXPECT_EQ(area, CRect(M::c, M::y + M::b + M::s + 1 + 12, 700 - M::c + 1, 600 - M::y - M::s));
  EXPECT_EQ(headerRect, CRect(area.left + 4, area.top + 4, area.right - 4, area.top + 44));
  EXPECT_EQ(pageRect, CRect(area.left + 4, area.top + 44, area.right - 4, area.bottom - 4));
}

TEST_F(SheetTest, TheCurrentPagesButtonAndAreaAreOneShapeOutlined) {
  auto sheet = MakeSheet();
  AddPage(*sheet, L"General");
  AddPage(*sheet, L"Audio");
  AddPage(*sheet, L"Disabled", false);
  // The pages are sized to the area; the shape shows around them.
  vlxtest::Image shot;
  CRect area, current, other;
  Run(*sheet, {[&] { PressPage(*sheet, 1); },
               [&] {
                 sheet->UpdateWindow();
                 shot = vlxtest::ScreenImage();
                 area = sheet->GetPageRect();
                 current = sheet->GetPageButtonRect(1);
                 other = sheet->GetPageButtonRect(0);
                 sheet->ClientToScreen(&area);
                 sheet->ClientToScreen(&current);
                 sheet->ClientToScreen(&other);
                 sheet->EndDialog(IDOK);
               }});
  shot.Save("touchsheet-current-page.png");
  const COLORREF page = PlendarGetColor(lumetra::kColourPage), outline = PlendarGetColor(lumetra::kColourPageOutline);
  const COLORREF body = PlendarGetColor(lumetra::kColourDlgBody);
  const int midY = current.CenterPoint().y;
  // Filled from the button (past its name) into the page area without a border
  // between them.
  EXPECT_TRUE(shot.Mostly(CRect(current.left + 60, midY - 2, area.left + 10, midY + 2), page, 0, 0.95));
  // The other page's button is not part of it: the body colour behind its name.
  EXPECT_TRUE(shot.Has(CRect(other.left + 20, other.top + 2, other.right - 4, other.top + 5), body, 0, 20));
  // The outline along the button's top edge and the area's top edge.
  EXPECT_TRUE(shot.Has(CRect(current.left + 30, current.top - 1, current.right - 20, current.top + 1), outline, 40, 20));
  EXPECT_TRUE(shot.Has(CRect(area.left + 30, area.top - 1, area.right - 30, area.top + 1), outline, 40, 100));
  // Names drawn in their buttons.
  EXPECT_TRUE(shot.InkIn(CRect(other.left + 6, other.top + 4, other.right, other.bottom - 4), body));
}

class WorkstationSheetTest : public SheetTest {
 protected:
  WorkstationSheetTest() : SheetTest("workstation") {}
};

// Under the caption the page buttons are pressed and painted where they are.
TEST_F(WorkstationSheetTest, APressedButtonIsTheOneDrawnMergedWithThePage) {
  ASSERT_TRUE(IsWorkstationMode());
  auto sheet = MakeSheet();
  AddPage(*sheet, L"General");
  CRecordingPage* second = AddPage(*sheet, L"Audio");
  vlxtest::Image shot;
  CRect current;
  CTouchPropertyPage* active = nullptr;
  Run(*sheet, {[&] { PressPage(*sheet, 1); },
               [&] {
                 active = sheet->GetActivePage();
                 sheet->UpdateWindow();
                 shot = vlxtest::ScreenImage();
                 current = sheet->GetPageButtonRect(1);
                 sheet->ClientToScreen(&current);
                 sheet->EndDialog(IDOK);
               }});
  shot.Save("touchsheet-workstation.png");
  EXPECT_EQ(active, second);
  EXPECT_TRUE(shot.Mostly(CRect(current.right - 20, current.top + 4, current.right, current.bottom - 4),
                          PlendarGetColor(lumetra::kColourPage), 0, 0.95));
}

}  // namespace
