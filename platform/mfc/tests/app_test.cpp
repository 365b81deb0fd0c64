// The application object: the program's sequence (InitInstance, then Run
// with idle time when it returned TRUE, then ExitInstance) and profile values
// in the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "vlxtest/program.h"
#include "vlxtest/ui.h"
#include "win/registry.h"

namespace {

class CSequenceApp : public CWinApp {
 public:
  explicit CSequenceApp(BOOL init) : CWinApp(L"Sequence"), init_(init) {}
  std::vector<std::string> calls;

  BOOL InitInstance() override {
    calls.push_back("InitInstance");
    return init_;
  }
  BOOL OnIdle(LONG count) override {
    calls.push_back("OnIdle " + std::to_string(count));
    return CWinApp::OnIdle(count);
  }
  int ExitInstance() override {
    calls.push_back("ExitInstance");
    return CWinApp::ExitInstance() + 100;
  }

 private:
  BOOL init_;
};

TEST(AppTest, InitInstanceFalseSkipsRunAndEndsWithExitInstance) {
  vlxtest::UiScreen screen;
  CSequenceApp app(FALSE);
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_EQ(AfxWinMain(0, nullptr), 100);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"InitInstance", "ExitInstance"}));
}

TEST(AppTest, RunIdlesUntilQuitAndReturnsItsCodeThroughExitInstance) {
  vlxtest::UiScreen screen;
  CSequenceApp app(TRUE);
  vlxtest::OnIdle({[] { PostQuitMessage(7); }});
  EXPECT_EQ(AfxWinMain(0, nullptr), 107);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"InitInstance", "OnIdle 0", "OnIdle 1", "ExitInstance"}));
}

TEST(AppTest, DestroyingTheMainWindowEndsRun) {
  vlxtest::UiScreen screen;
  CSequenceApp app(TRUE);
  CWnd main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, L"main", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  app.m_pMainWnd = &main;
  EXPECT_EQ(AfxGetMainWnd(), &main);
  vlxtest::OnIdle({[&] { main.DestroyWindow(); }});
  EXPECT_EQ(app.Run(), 100);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(AppTest, TheProgramsMainRunsTheApplicationObject) {
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand(VLX_MFC_APP_PROGRAM, &out), 3);
  EXPECT_EQ(out, "InitInstance\nExitInstance\n");
  EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_MFC_APP_PROGRAM) + " run", &out), 8);
  EXPECT_EQ(out, "InitInstance\nRun\nExitInstance\n");
}

TEST(AppTest, ProfileValuesLiveUnderTheRegistryKey) {
  CWinApp app(L"Halvetch");
  // Without a registry key nothing is kept.
  EXPECT_FALSE(app.WriteProfileInt(L"Settings", L"Channel", 3));
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"Channel", 9), 9u);

  app.SetRegistryKey(L"Local AppWizard-Generated Applications");
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"Channel", 9), 9u);
  ASSERT_TRUE(app.WriteProfileInt(L"Settings", L"Channel", 3));
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"Channel", 9), 3u);
  ASSERT_TRUE(app.WriteProfileInt(L"Settings", L"Offset", -2));
  EXPECT_EQ(static_cast<int>(app.GetProfileInt(L"Settings", L"Offset", 0)), -2);
  ASSERT_TRUE(app.WriteProfileString(L"Settings", L"Name", L"Studio A"));
  EXPECT_EQ(app.GetProfileString(L"Settings", L"Name"), L"Studio A");
  EXPECT_EQ(app.GetProfileString(L"Settings", L"Missing", L"none"), L"none");
  // A string is not an integer.
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"Name", 5), 5u);

  // Where another program finds them.
  EXPECT_EQ(vlx::reg::ReadDword(HKEY_CURRENT_USER,
                                     L"Software\\Local AppWizard-Generated Applications\\Halvetch\\Settings",
                                     L"Channel", 0),
            3u);

  ASSERT_TRUE(app.WriteProfileString(L"Settings", L"Name", nullptr));
  EXPECT_EQ(app.GetProfileString(L"Settings", L"Name", L"gone"), L"gone");
  ASSERT_TRUE(app.WriteProfileString(L"Settings", nullptr, nullptr));
  EXPECT_EQ(app.GetProfileInt(L"Settings", L"Channel", 9), 9u);
}

}  // namespace
