// Resource tables and the resource chain: a host program and a library with
// resources of its own, loaded as an extension library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reslib.h"
#include "vlxtest/ui.h"
#include "win/dialog.h"
#include "win/libloader.h"

namespace {

// The host's own resources: it supplies template 22005 that the library asks
// for, and a string of the same id.
vlx::ui::ResourceTable hostResources(
    {{22005,
      {L"Host text entry", WS_POPUP | WS_CAPTION | DS_SETFONT | DS_MODALFRAME, 0, L"MS Shell Dlg", 8, 0, 0, 120, 30, {}}}},
    {{22005, L"Host's 22005"}, {600, L"Host string"}, {601, L"\u00e9t\u00e9"}});

std::wstring Caption(HWND h) {
  wchar_t text[64] = {};
  GetWindowTextW(h, text, 64);
  return text;
}

class ResourceChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadLibraryA(VLX_TEST_RESLIB);
    ASSERT_NE(lib_, nullptr) << vlx::LastLoaderError();
    create_ = reinterpret_cast<LibCreateDialogFn>(GetProcAddress(lib_, "LibCreateDialog"));
    loadString_ = reinterpret_cast<LibLoadStringFn>(GetProcAddress(lib_, "LibLoadString"));
    libModule_ = reinterpret_cast<LibModuleFn>(GetProcAddress(lib_, "LibModule"))();
    ASSERT_TRUE(create_ && loadString_ && libModule_);
  }
  void TearDown() override {
    if (lib_) FreeLibrary(lib_);
  }
  vlxtest::UiScreen screen_;
  HMODULE lib_ = nullptr;
  LibCreateDialogFn create_ = nullptr;
  LibLoadStringFn loadString_ = nullptr;
  HINSTANCE libModule_ = nullptr;
};

TEST_F(ResourceChainTest, ProgramFirstThenLibrariesInLoadOrder) {
  const std::vector<HINSTANCE> chain = vlx::ui::ResourceChain();
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain.front(), vlx::ui::ProgramModule());
  EXPECT_EQ(hostResources.Module(), vlx::ui::ProgramModule());
  EXPECT_EQ(chain.back(), libModule_);  // the library joined last, when it loaded
  EXPECT_NE(libModule_, vlx::ui::ProgramModule());

  // A library linked to the program registers before it (its constructors
  // run first): the program still comes first.
  vlx::ui::LeaveResourceChain(vlx::ui::ProgramModule());
  vlx::ui::JoinResourceChain(vlx::ui::ProgramModule());
  EXPECT_EQ(vlx::ui::ResourceChain().front(), vlx::ui::ProgramModule());
  HWND entry = create_(22005, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Caption(entry), L"Host text entry");
  DestroyWindow(entry);
}

TEST_F(ResourceChainTest, HostOverridesTheLibrarysIdAndTheLibraryFindsItsOwn) {
  // The library asks for 22005 through the chain: the host's comes first.
  HWND entry = create_(22005, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Caption(entry), L"Host text entry");
  DestroyWindow(entry);
  // 22084 only the library has.
  HWND input = create_(22084, nullptr);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(Caption(input), L"Input");
  DestroyWindow(input);

  wchar_t text[64];
  EXPECT_EQ(loadString_(500, text, 64), 23);
  EXPECT_STREQ(text, L"A string of the library");
  EXPECT_EQ(loadString_(22005, text, 64), 12);
  EXPECT_STREQ(text, L"Host's 22005");

  // The module that answers, as the framework's AfxFindResourceHandle asks.
  EXPECT_EQ(vlx::ui::FindResourceModule(MAKEINTRESOURCEW(22005), RT_DIALOG), vlx::ui::ProgramModule());
  EXPECT_EQ(vlx::ui::FindResourceModule(MAKEINTRESOURCEW(22084), RT_DIALOG), libModule_);
  EXPECT_EQ(vlx::ui::FindResourceModule(MAKEINTRESOURCEW(500), RT_STRING), libModule_);

  // A module handle searches that module only.
  HRSRC own = FindResourceW(libModule_, MAKEINTRESOURCEW(22005), RT_DIALOG);
  ASSERT_NE(own, nullptr);
  auto* tmpl = static_cast<const vlx::ui::DialogTemplate*>(LockResource(LoadResource(libModule_, own)));
  ASSERT_NE(tmpl, nullptr);
  EXPECT_STREQ(tmpl->caption, L"Library text entry");
  EXPECT_EQ(FindResourceW(vlx::ui::ProgramModule(), MAKEINTRESOURCEW(22084), RT_DIALOG), nullptr);
  EXPECT_EQ(LoadStringW(libModule_, 22005, text, 64), 15);
  EXPECT_STREQ(text, L"Library's 22005");
}

TEST_F(ResourceChainTest, AnUnloadedLibraryLeavesTheChain) {
  const HINSTANCE module = libModule_;
  ASSERT_TRUE(FreeLibrary(lib_));
  lib_ = nullptr;
  for (HINSTANCE m : vlx::ui::ResourceChain()) EXPECT_NE(m, module);
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(22084), nullptr, nullptr, 0), nullptr);
  HWND host = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(22005), nullptr, nullptr, 0);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(Caption(host), L"Host text entry");
  DestroyWindow(host);
}

TEST(Resources, LoadStringForms) {
  wchar_t text[8];
  // Cut to the buffer, always terminated.
  EXPECT_EQ(LoadStringW(nullptr, 600, text, 5), 4);
  EXPECT_STREQ(text, L"Host");
  // max 0: a read-only pointer to the text itself.
  const wchar_t* direct = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, 600, reinterpret_cast<LPWSTR>(&direct), 0), 11);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::wstring(direct, 11), L"Host string");
  // The A form gives UTF-8 and never cuts a character in two.
  char narrow[16];
  EXPECT_EQ(LoadStringA(nullptr, 601, narrow, 16), 5);
  EXPECT_STREQ(narrow, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(LoadStringA(nullptr, 601, narrow, 5), 3);
  EXPECT_STREQ(narrow, "\xc3\xa9t");
  EXPECT_EQ(LoadString(nullptr, 601, narrow, 2), 0);  // one byte of room: no half character
  EXPECT_STREQ(narrow, "");
}

TEST(Resources, MissingIdsFailAndAreLoggedOnce) {
  vlxtest::UiScreen screen;
  struct Case {
    const char* what;
    std::function<bool()> fails;
    const char* logged;
  };
  const Case cases[] = {
      {"LoadString", [] {
         wchar_t text[8] = L"x";
         return LoadStringW(nullptr, 4242, text, 8) == 0 && text[0] == 0;
       },
       "no string 4242"},
      {"CreateDialog", [] { return CreateDialogParamW(nullptr, MAKEINTRESOURCEW(4243), nullptr, nullptr, 0) == nullptr; },
       "no dialog template 4243"},
      {"DialogBox", [] { return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(4244), nullptr, nullptr, 0) == -1; },
       "no dialog template 4244"},
      {"LoadBitmap", [] { return LoadBitmapW(nullptr, MAKEINTRESOURCEW(4245)) == nullptr; }, "no bitmap resource 4245"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    SetLastError(0);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_TRUE(c.fails());  // fails every time, logged the first
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t first = log.find(c.logged);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(c.logged, first + 1), std::string::npos) << log;
  }
}

TEST(Resources, ATableMadeAtRunTimeIsTheProgramsAndGoesWithIt) {
  auto late = std::make_unique<vlx::ui::ResourceTable>(std::vector<vlx::ui::DialogResource>{},
                                                       std::vector<vlx::ui::StringResource>{{700, L"Late"}});
  EXPECT_EQ(late->Module(), vlx::ui::ProgramModule());
  wchar_t text[8];
  EXPECT_EQ(LoadStringW(vlx::ui::ProgramModule(), 700, text, 8), 4);
  late.reset();
  EXPECT_EQ(LoadStringW(nullptr, 700, text, 8), 0);
  EXPECT_EQ(LoadStringW(nullptr, 600, text, 8), 7);  // the program's other table stays
  EXPECT_EQ(vlx::ui::ResourceChain().front(), vlx::ui::ProgramModule());
}

}  // namespace
