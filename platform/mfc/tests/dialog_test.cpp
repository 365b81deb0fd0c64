// CDialog: DoModal returns EndDialog's value with the owner disabled while it
// runs; OK exchanges the controls into the members, and a text longer than
// DDV_MaxChars allows gets the standard message, its text selected and the
// dialog left open; a missing template fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../ui/backend/backend.h"
#include "afx/afxwin.h"
#include "vlxtest/ui.h"

namespace {

constexpr WORD kDialog = 4100, kEdit = 1000;

vlx::ui::ResourceTable g_resources({
    {kDialog,
     {L"Input", DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, L"MS Shell Dlg", 8, 0, 0, 190, 60,
      {{L"EDIT", L"", kEdit, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 7, 7, 170, 14},
       {L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 80, 36, 50, 14},
       {L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 0, 134, 36, 50, 14}}}},
});

class CInputDialog : public CDialog {
 public:
  explicit CInputDialog(CWnd* parent) : CDialog(kDialog, parent) {}
  CString text = L"abc";
  int maxChars = 4;
  int inits = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kEdit, text);
    DDV_MaxChars(dx, text, maxChars);
  }
  BOOL OnInitDialog() override {
    ++inits;
    return CDialog::OnInitDialog();
  }
};

// The texts of the active window's controls (a message box's text is one).
std::vector<std::wstring> ActiveTexts() {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      GetActiveWindow(),
      [](HWND h, LPARAM p) -> BOOL {
        wchar_t buf[256] = {};
        GetWindowTextW(h, buf, 256);
        reinterpret_cast<std::vector<std::wstring>*>(p)->push_back(buf);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
  }
  vlxtest::UiScreen screen_;
  CWnd owner_;
};

TEST_F(DialogTest, DoModalReturnsEndDialogsValueWithTheOwnerDisabledMeanwhile) {
  CInputDialog dlg(&owner_);
  BOOL ownerEnabled = TRUE;
  HWND during = nullptr;
  vlxtest::OnIdle({[&] {
    ownerEnabled = owner_.IsWindowEnabled();
    during = dlg.m_hWnd;
    dlg.EndDialog(42);
  }});
  EXPECT_EQ(dlg.DoModal(), 42);
  EXPECT_FALSE(ownerEnabled);
  EXPECT_NE(during, nullptr);
  EXPECT_EQ(dlg.inits, 1);
  EXPECT_TRUE(owner_.IsWindowEnabled());
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(during));
}

TEST_F(DialogTest, OkTakesTheTextAndEscapeCancels) {
  CInputDialog dlg(&owner_);
  dlg.maxChars = 10;
  vlxtest::OnIdle({[&] {
                       EXPECT_EQ(dlg.GetDlgItem(kEdit)->GetWindowTextString(), L"abc");
                       dlg.GetDlgItem(kEdit)->SetWindowText(L"studio");
                       dlg.PostMessage(WM_COMMAND, IDOK, 0);
                     }});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.text, CString(L"studio"));

  CInputDialog again(&owner_);
  vlxtest::OnIdle({[&] { vlxtest::Keys::Down(VK_ESCAPE), vlxtest::Keys::Up(VK_ESCAPE); }});
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  EXPECT_EQ(again.text, CString(L"abc"));
}

TEST_F(DialogTest, TooLongTextGetsTheStandardMessageAndStaysSelectedInAnOpenDialog) {
  CInputDialog dlg(&owner_);
  std::vector<std::wstring> boxTexts;
  DWORD start = 1, end = 0;
  bool stillOpen = false;
  vlxtest::OnIdle({
      [&] {
        dlg.GetDlgItem(kEdit)->SetWindowText(L"toolong");
        dlg.PostMessage(WM_COMMAND, IDOK, 0);
      },
      // The message box is up.
      [&] {
        boxTexts = ActiveTexts();
        PostMessageW(GetActiveWindow(), WM_COMMAND, IDOK, 0);
      },
      [&] {
        stillOpen = IsWindow(dlg.m_hWnd) && dlg.IsWindowVisible();
        SendMessageW(dlg.GetDlgItem(kEdit)->m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        dlg.EndDialog(IDCANCEL);
      },
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_NE(std::find(boxTexts.begin(), boxTexts.end(), L"Enter no more than 4 characters."), boxTexts.end());
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(dlg.text, CString(L"toolong"));  // the exchange took the text before the check refused it
}

TEST_F(DialogTest, AMissingTemplateFailsAndLeavesTheOwnerEnabled) {
  CDialog dlg(4999, &owner_);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_TRUE(owner_.IsWindowEnabled());
  EXPECT_FALSE(dlg.Create(4999, &owner_));
}

TEST_F(DialogTest, AModelessDialogIsTheObjectsWindow) {
  CInputDialog dlg(&owner_);
  ASSERT_TRUE(dlg.Create(kDialog, &owner_));
  EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_hWnd), &dlg);
  EXPECT_EQ(dlg.inits, 1);
  EXPECT_EQ(dlg.GetDlgItem(kEdit)->GetWindowTextString(), L"abc");
  dlg.DestroyWindow();
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// Centred on the owner; without one, in the part of the screen windows may
// use (a panel takes the rest), as a dialog without an owner opens.
TEST_F(DialogTest, CenterWindowUsesTheOwnerElseTheWorkArea) {
  vlx::ui::ScreenEvent panel;
  panel.kind = vlx::ui::ScreenEvent::Kind::Resized;
  panel.size = vlx::ui::ScreenSize();
  panel.rect = RECT{200, 100, 1280, 924};
  vlx::ui::Report(panel);
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  owner_.MoveWindow(20, 30, 400, 300);
  const struct {
    CWnd* owner;
    POINT centre;
  } cases[] = {{nullptr, {740, 512}}, {&owner_, {220, 180}}};
  for (const auto& c : cases) {
    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, L"centred", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                           c.owner ? c.owner->m_hWnd : nullptr, nullptr));
    w.CenterWindow();
    RECT r{};
    w.GetWindowRect(&r);
    EXPECT_EQ((r.left + r.right) / 2, c.centre.x) << (c.owner ? "owned" : "no owner");
    EXPECT_EQ((r.top + r.bottom) / 2, c.centre.y) << (c.owner ? "owned" : "no owner");
    w.DestroyWindow();
  }
}

}  // namespace
