// The local server's registration: switches and what they leave in the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vlx/ITarvexImp.h"
#include "TarvexModule.h"
#include "win/registry.h"

namespace {

using Switch = CTarvexModule::Switch;

TEST(TarvexModule, ReadsTheRegistrationSwitches) {
  const struct {
    const wchar_t* line;
    Switch want;
  } rows[] = {
      {L"/regserver", Switch::RegServer},
      {L"-RegServer", Switch::RegServer},
      {L"-Embedding /UNREGSERVER", Switch::UnregServer},
      {L"/RegServerPerUser", Switch::RegServerPerUser},
      {L"-unregserverperuser", Switch::UnregServerPerUser},
      {L"", Switch::None},
      {L"regserver", Switch::None},
      {L"/RegServerNow", Switch::None},
      {L"-Embedding", Switch::None},
  };
  for (const auto& r : rows) EXPECT_EQ(CTarvexModule::ParseCommandLine(r.line), r.want) << r.line;
}

std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[1024] = {};
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::wstring(buf) : L"<no value>";
}

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

int RunProgram(const std::string& args) {
  const int status = std::system((std::string(VLX_TARVEX_PROGRAM) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TarvexModule, ProgramRegistersAndUnregistersWithoutServing) {
  const std::wstring clsid = L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}";
  ASSERT_EQ(RunProgram("/regserver"), 0);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid), L"TarvexImp Class");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\LocalServer32"), std::wstring(VLX_TARVEX_PROGRAM_W));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\ProgID"), L"Tarvex.TarvexImp.1");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\VersionIndependentProgID"), L"Tarvex.TarvexImp");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, clsid + L"\\TypeLib"), L"{98D88434-521A-485C-9A90-BB0EAE3599E7}");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsid + L"\\Programmable"));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"Tarvex.TarvexImp\\CurVer"), L"Tarvex.TarvexImp.1");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"Tarvex.TarvexImp.1\\CLSID"), L"{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"AppID\\{90E2CAC5-4A02-48DF-89E8-CEE4365E6815}"), L"Tarvex");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"AppID\\Tarvex.EXE", L"AppID"), L"{90E2CAC5-4A02-48DF-89E8-CEE4365E6815}");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, L"TypeLib\\{98D88434-521A-485C-9A90-BB0EAE3599E7}\\1.0"),
            L"Tarvex 1.0 Type Library");
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + clsid));

  ASSERT_EQ(RunProgram("-UnregServer"), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsid));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Tarvex.TarvexImp.1"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\Tarvex.EXE"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
}

TEST(TarvexModule, PerUserRegistrationStaysWithTheUser) {
  const std::wstring clsid = L"Software\\Classes\\CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}";
  ASSERT_EQ(RunProgram("/RegServerPerUser"), 0);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, clsid), L"TarvexImp Class");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{9392BC13-4B66-4915-BF1F-15DDD98D0ADC}"));
  ASSERT_EQ(RunProgram("/UnregServerPerUser"), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, clsid));
}

}  // namespace
