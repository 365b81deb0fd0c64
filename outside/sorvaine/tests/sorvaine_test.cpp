// The metrics stand-in: a value for every index of both looks, registry
// overrides, the look fixed for the process, unknown indices answered safely.
#include "sorvaine/Sorvaine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vlxtest/registry.h"
#include "win/registry.h"
#include "win/user.h"

namespace {

void SetDword(const wchar_t* sub, const wchar_t* name, DWORD value) {
  std::wstring path = L"Software\\Marquent Group\\Sorvaine";
  if (sub) path += std::wstring(L"\\") + sub;
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, path, name, value), ERROR_SUCCESS);
}

void SetText(const wchar_t* sub, const wchar_t* name, const std::wstring& text) {
  std::wstring path = std::wstring(L"Software\\Marquent Group\\Sorvaine\\") + sub;
  ASSERT_EQ(vlxtest::SetRegText(HKEY_LOCAL_MACHINE, path, name, text), ERROR_SUCCESS);
}

LOGFONTW FontOf(CFont* f) {
  LOGFONTW lf{};
  EXPECT_NE(f, nullptr);
  if (f) f->GetLogFont(&lf);
  return lf;
}

const int kColours[] = {101, 102, 104, 105, 106, 200, 201, 400, 401, 300, 303,
                        306, 311, 312, 600, 601, 603, 605, 700, 800, 801, 854};
const int kMetrics[] = {104, 105, 106, 107, 108, 112, 110, 111, 113, 114, 115,
                        252, 500, 404, 501, 550, 551, 552, 553, 560, 561, 652};
const int kFonts[] = {100, 101, 102, 103, 104, 108, 111};

TEST(SorvaineTest, EveryIndexInUseHasAValueInBothLooksAndNothingIsLogged) {
  for (const char* look : {"touch", "workstation"}) {
    SCOPED_TRACE(look);
    // The look is read once per process: check each look in a child.
    EXPECT_EXIT(
        {
          setenv("VLX_UI_LOOK", look, 1);
          bool ok = (IsWorkstationMode() != 0) == (std::string(look) == "workstation");
          for (int i : kMetrics)
            if (i != 104 && i != 105 && PlendarGetMetrics(i) <= 0) ok = false;
          for (int i : kColours) PlendarGetColor(i);
          for (int i : kFonts)
            if (!PlendarGetFont(i) || PlendarGetFont(i) != PlendarGetFont(i)) ok = false;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");  // nothing logged
  }
}

TEST(SorvaineTest, TouchSizesAreLargerThanWorkstationSizes) {
  auto rowHeight = [](const char* look) {
    setenv("VLX_UI_LOOK", look, 1);
    return PlendarGetMetrics(112);
  };
  EXPECT_EXIT(std::exit(rowHeight("touch") == 48 ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(rowHeight("workstation") == 24 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(SorvaineTest, TheWorkAreaIsTheScreensOwnInBothLooks) {
  for (const char* look : {"touch", "workstation"}) {
    SCOPED_TRACE(look);
    EXPECT_EXIT(
        {
          setenv("VLX_UI_LOOK", look, 1);
          setenv("VLX_UI_SCREEN", "1024x768", 1);
          RECT area{};
          SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
          const bool ok = area.right == 1024 && area.bottom == 768 && PlendarGetMetrics(104) == 0 &&
                          PlendarGetMetrics(105) == 0 && PlendarGetMetrics(106) == 1024 &&
                          PlendarGetMetrics(107) == 768;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(SorvaineTest, TheLookComesFromTheRegistryWithoutTheVariableAndNeverChanges) {
  unsetenv("VLX_UI_LOOK");
  SetDword(nullptr, L"WorkstationMode", 1);
  EXPECT_TRUE(IsWorkstationMode());
  SetDword(nullptr, L"WorkstationMode", 0);
  setenv("VLX_UI_LOOK", "touch", 1);
  EXPECT_TRUE(IsWorkstationMode());
}

TEST(SorvaineTest, TheVariableWinsOverTheRegistry) {
  SetDword(nullptr, L"WorkstationMode", 1);
  setenv("VLX_UI_LOOK", "touch", 1);
  EXPECT_FALSE(IsWorkstationMode());
}

TEST(SorvaineTest, RegistryValuesOverrideColoursMetricsAndFonts) {
  setenv("VLX_UI_LOOK", "touch", 1);
  SetDword(L"Colors", L"700", 0xFF123456);
  SetDword(L"Metrics", L"112", 30);
  SetText(L"Fonts", L"111", L"DejaVu Serif,-20,700");
  EXPECT_EQ(PlendarGetColor(700), 0x123456u);  // the high byte is not a colour
  EXPECT_EQ(PlendarGetMetrics(112), 30);
  LOGFONTW lf = FontOf(PlendarGetFont(111));
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"DejaVu Serif");
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(lf.lfWeight, 700);
}

TEST(SorvaineTest, ABadFontOverrideKeepsTheThemeFont) {
  setenv("VLX_UI_LOOK", "touch", 1);
  SetText(L"Fonts", L"101", L"no height");
  testing::internal::CaptureStderr();
  LOGFONTW lf = FontOf(PlendarGetFont(101));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("font 101"), std::string::npos);
  EXPECT_EQ(lf.lfHeight, -16);
}

TEST(SorvaineTest, AFontIsMadeOnFirstUseAndKept) {
  setenv("VLX_UI_LOOK", "workstation", 1);
  CFont* first = PlendarGetFont(108);
  SetText(L"Fonts", L"108", L"DejaVu Serif,-30,400");
  EXPECT_EQ(PlendarGetFont(108), first);
  EXPECT_EQ(FontOf(first).lfHeight, -12);
}

TEST(SorvaineTest, AnUnknownIndexAnswersSafelyAndIsLoggedOnce) {
  setenv("VLX_UI_LOOK", "workstation", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlendarGetColor(9999), 0u);
  EXPECT_EQ(PlendarGetColor(9999), 0u);
  EXPECT_EQ(PlendarGetMetrics(9999), 0);
  CFont* font = PlendarGetFont(9999);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(FontOf(font).lfHeight, FontOf(PlendarGetFont(100)).lfHeight);
  EXPECT_EQ(log,
            "Sorvaine: unknown colour index 9999\nSorvaine: unknown metric index 9999\n"
            "Sorvaine: unknown font index 9999\n");
}

}  // namespace
