// The service database in the registry: names, ImagePath, and values of the
// wrong type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servicedb.h"
#include "vlxtest/machine.h"
#include "win/registry.h"
#include "win/winpath.h"

namespace {

using vlx::svc::ServiceConfig;

// Covers service-name rules, the stricter byte budget for new names, splitting ImagePath into a
// program and arguments, and the registry-backed service database. Names are checked by length and
// character and are compared without regard to case. Services are created, read, rewritten, listed
// and deleted through the servicedb calls. The stored values are checked as text exported from the
// registry. Values of the wrong type must read back as defaults.
TEST(ServiceName, RulesOfTheOriginal) {
  struct Case {
    std::wstring name;
    DWORD result;
  };
  // Names of 1 to 256 characters pass. Slash, backslash and control characters such as tab,
  // newline and DEL are refused.
  const Case cases[] = {
      {L"Quendrix", ERROR_SUCCESS},
      {L"Marquent Orbenna", ERROR_SUCCESS},
      {std::wstring(256, L'a'), ERROR_SUCCESS},
      {std::wstring(257, L'a'), ERROR_INVALID_NAME},
      {L"", ERROR_INVALID_NAME},
      {L"a/b", ERROR_INVALID_NAME},
      {L"a\\b", ERROR_INVALID_NAME},
      {L"a\tb", ERROR_INVALID_NAME},
      {L"a\nb", ERROR_INVALID_NAME},
      {std::wstring(L"a\x7f"), ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    // The name's size is streamed rather than the name itself, so long failing names stay readable
    // in the output.
    EXPECT_EQ(vlx::svc::CheckServiceName(c.name), c.result) << c.name.size();
  }
  // The comparison ignores case, but a name that only shares a prefix with another does not match.
  EXPECT_TRUE(vlx::svc::SameServiceName(L"Marquent Orbenna", L"marquent ORBENNA"));
  EXPECT_FALSE(vlx::svc::SameServiceName(L"Olvanet", L"Olvanet2"));
}

// A new service's name fits everything named after it (unit, log and pid
// file names of at most 255 bytes): one limit, said by its own error.
TEST(ServiceName, NewNamesFitEveryNameMadeOfThem) {
  struct Case {
    std::wstring name;
    DWORD result;
  };
  // New names get a 234-byte budget after escaping, so 235 plain letters fail. At 257 letters the
  // general rule fails first and gives ERROR_INVALID_NAME instead. Fifty-eight spaces take 232
  // bytes, so "ab" reaches exactly 234 and "abc" makes 235.
  const Case cases[] = {
      {std::wstring(234, L'a'), ERROR_SUCCESS},
      {std::wstring(235, L'a'), ERROR_FILENAME_EXCED_RANGE},
      {std::wstring(255, L'a'), ERROR_FILENAME_EXCED_RANGE},
      {std::wstring(256, L'a'), ERROR_FILENAME_EXCED_RANGE},
      {std::wstring(257, L'a'), ERROR_INVALID_NAME},
      {std::wstring(58, L' ') + L"ab", ERROR_SUCCESS},               // a space takes four bytes: 234
      {std::wstring(58, L' ') + L"abc", ERROR_FILENAME_EXCED_RANGE},
      {std::wstring(29, L'\x00e9'), ERROR_SUCCESS},  // two UTF-8 bytes, eight escaped: 232
      {std::wstring(30, L'\x00e9'), ERROR_FILENAME_EXCED_RANGE},
      {L"a/b", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vlx::svc::CheckNewServiceName(c.name), c.result) << c.name.size();
    ServiceConfig config;
    config.name = c.name;
    config.imagePath = L"/bin/true";
    // CreateServiceKey applies the same check and returns the same code as CheckNewServiceName.
    EXPECT_EQ(vlx::svc::CreateServiceKey(config), c.result) << c.name.size();
  }
}

TEST(ImagePath, ProgramAndArguments) {
  // Drive-letter paths map under this folder with a lowercase drive letter and forward slashes, so
  // C:\Program Files\svc.exe becomes drives + "/c/Program Files/svc.exe".
  const std::string drives = vlx::winpath::DrivesFolder();
  struct Case {
    std::wstring imagePath;
    DWORD result;
    std::string program;
    std::vector<std::string> args;
  };
  // Quotes group a path or argument containing spaces and are stripped. Relative paths, blank
  // input, ".." above a drive root and embedded NULs are refused.
  const Case cases[] = {
      {L"/opt/vlx/vlx-service", ERROR_SUCCESS, "/opt/vlx/vlx-service", {}},
      {L"/opt/vlx/vlx-service --start-ms 700", ERROR_SUCCESS, "/opt/vlx/vlx-service", {"--start-ms", "700"}},
      {L"\"/opt/my tools/svc\" \"a b\" c", ERROR_SUCCESS, "/opt/my tools/svc", {"a b", "c"}},
      {L"c:\\profile\\svc.exe -x", ERROR_SUCCESS, drives + "/c/profile/svc.exe", {"-x"}},
      {L"\"C:\\Program Files\\svc.exe\"", ERROR_SUCCESS, drives + "/c/Program Files/svc.exe", {}},
      {L"svc.exe", ERROR_INVALID_PARAMETER, "", {}},
      {L"bin/svc", ERROR_INVALID_PARAMETER, "", {}},
      {L"", ERROR_INVALID_PARAMETER, "", {}},
      {L"   ", ERROR_INVALID_PARAMETER, "", {}},
      {L"c:\\..\\escape", ERROR_INVALID_PARAMETER, "", {}},
      {std::wstring(L"/opt/a\0b", 8), ERROR_INVALID_PARAMETER, "", {}},
      {std::wstring(L"/opt/a b\0c", 10), ERROR_INVALID_PARAMETER, "", {}},
  };
  for (const Case& c : cases) {
    // The label is narrowed one element at a time, which is readable because every case here is
    // ASCII.
    SCOPED_TRACE(std::string(c.imagePath.begin(), c.imagePath.end()));
    vlx::svc::ImageCommand command;
    ASSERT_EQ(vlx::svc::SplitImagePath(c.imagePath, &command), c.result);
    // On failure the contents of command are not checked.
    if (c.result != ERROR_SUCCESS) continue;
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.args, c.args);
  }
}

// Start, dependencies and timeout are set away from their defaults so the read-back proves each is
// stored. Type and error control are left unset to test their defaults.
ServiceConfig Sample() {
  ServiceConfig c;
  c.name = L"Marquent Orbenna";
  c.displayName = L"Marquent Orbenna Service";
  c.imagePath = L"/opt/vlx/vlx-service --start-ms 700";
  c.start = SERVICE_AUTO_START;
  c.dependencies = {L"Quendrix", L"Olvanet"};
  c.stopTimeoutMs = 1500;
  return c;
}

TEST(ServiceDatabase, CreateReadChangeDelete) {
  ASSERT_EQ(vlx::svc::CreateServiceKey(Sample()), ERROR_SUCCESS);
  ServiceConfig other = Sample();
  // Only the case differs, yet the create fails because the existence check ignores case.
  other.name = L"MARQUENT orbenna";
  EXPECT_EQ(vlx::svc::CreateServiceKey(other), ERROR_SERVICE_EXISTS);

  ServiceConfig read;
  // A lookup in any case returns the spelling the service was created with.
  ASSERT_EQ(vlx::svc::ReadServiceConfig(L"marquent orbenna", &read), ERROR_SUCCESS);
  EXPECT_EQ(read.name, L"Marquent Orbenna");  // the stored spelling
  EXPECT_EQ(read.displayName, L"Marquent Orbenna Service");
  EXPECT_EQ(read.imagePath, Sample().imagePath);
  EXPECT_EQ(read.start, SERVICE_AUTO_START);
  EXPECT_EQ(read.type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(read.errorControl, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(read.dependencies, (std::vector<std::wstring>{L"Quendrix", L"Olvanet"}));
  EXPECT_EQ(read.stopTimeoutMs, 1500u);

  // What vlx-reg shows: the values by the original's names and types.
  std::string text;
  ASSERT_EQ(vlx::reg::ExportText(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\Marquent Orbenna",
                                 &text),
            ERROR_SUCCESS);
  // Auto start is stored as 2, own-process type as 0x10 and normal error control as 1. A stop
  // timeout of 1500 is 0x5dc. hex(2) and hex(7) show that ImagePath is REG_EXPAND_SZ and
  // DependOnService is REG_MULTI_SZ.
  for (const char* value : {"\"ImagePath\"=hex(2):", "\"DisplayName\"=\"Marquent Orbenna Service\"",
                            "\"Start\"=dword:00000002", "\"Type\"=dword:00000010", "\"ErrorControl\"=dword:00000001",
                            "\"DependOnService\"=hex(7):", "\"StopTimeoutMs\"=dword:000005dc"}) {
    EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
  }

  read.start = SERVICE_DISABLED;
  read.dependencies.clear();
  // The write finds the service by read.name. The empty dependency list reads back empty, so the
  // stored list is replaced, not merged.
  ASSERT_EQ(vlx::svc::WriteServiceConfig(read), ERROR_SUCCESS);
  ServiceConfig changed;
  ASSERT_EQ(vlx::svc::ReadServiceConfig(L"Marquent Orbenna", &changed), ERROR_SUCCESS);
  EXPECT_EQ(changed.start, SERVICE_DISABLED);
  EXPECT_TRUE(changed.dependencies.empty());

  EXPECT_EQ(vlx::svc::ListServices(), std::vector<std::wstring>{L"Marquent Orbenna"});
  EXPECT_EQ(vlx::svc::DeleteServiceKey(L"marquent orbenna"), ERROR_SUCCESS);
  EXPECT_EQ(vlx::svc::ReadServiceConfig(L"Marquent Orbenna", &changed), ERROR_SERVICE_DOES_NOT_EXIST);
  // Once deleted, read, delete and write all report ERROR_SERVICE_DOES_NOT_EXIST. A name that
  // breaks the naming rules gives ERROR_INVALID_NAME instead.
  EXPECT_EQ(vlx::svc::DeleteServiceKey(L"Marquent Orbenna"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(vlx::svc::WriteServiceConfig(read), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(vlx::svc::ReadServiceConfig(L"bad/name", &changed), ERROR_INVALID_NAME);
}

TEST(ServiceDatabase, ValuesOfTheWrongTypeReadAsTheirDefaults) {
  // Every value except ImagePath has the wrong registry type: a dword display name, string
  // numbers, a binary Type, and a plain string where a multi-string is expected.
  const std::string reg =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Olvanet]\n"
      "\"ImagePath\"=\"/opt/vlx/vlx-service\"\n"
      "\"DisplayName\"=dword:00000001\n"
      "\"Start\"=\"2\"\n"
      "\"Type\"=hex:10,00\n"
      "\"ErrorControl\"=\"x\"\n"
      "\"DependOnService\"=\"Quendrix\"\n"
      "\"StopTimeoutMs\"=\"100\"\n";
  ASSERT_EQ(vlx::reg::ImportText(reg, nullptr), ERROR_SUCCESS);
  ServiceConfig c;
  ASSERT_EQ(vlx::svc::ReadServiceConfig(L"Olvanet", &c), ERROR_SUCCESS);
  EXPECT_EQ(c.imagePath, L"/opt/vlx/vlx-service");  // REG_SZ is taken as well as REG_EXPAND_SZ
  // A display name of the wrong type falls back to the service's own name. A Start value that is
  // not a dword reads as demand start.
  EXPECT_EQ(c.displayName, L"Olvanet");
  EXPECT_EQ(c.start, SERVICE_DEMAND_START);
  EXPECT_EQ(c.type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(c.errorControl, SERVICE_ERROR_NORMAL);
  EXPECT_TRUE(c.dependencies.empty());
  EXPECT_EQ(c.stopTimeoutMs, vlx::svc::kDefaultStopTimeoutMs);
}

}  // namespace
