// Each test process has a machine folder of its own, and shared-memory names
// are escaped and prefixed per folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "vlxtest/machine.h"
#include "win/machine.h"
#include "win/text.h"
#include "win/types.h"

TEST(MachineFolder, EachTestProcessHasItsOwnTemporaryFolder) {
  std::string dir = vlx::machine::Folder();
  EXPECT_EQ(dir.rfind("/tmp/vlxtest-", 0), 0u) << dir;
  struct stat st{};
  ASSERT_EQ(::stat(vlx::machine::RuntimeFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MachineFolder, ShmNamesAreEscapedAndPrefixedPerFolder) {
  std::string a = vlx::machine::ShmName("Zq_proxySharedMem10");
  EXPECT_EQ(a, vlx::machine::ShmPrefix() + "Zq_proxySharedMem10");
  std::string b = vlx::machine::ShmName("Global\\x/y");
  EXPECT_EQ(b, vlx::machine::ShmPrefix() + "Global%5cx%2fy");
  std::string old = vlx::machine::Folder();
  ::setenv(vlx::machine::kEnvVar, (old + "/other").c_str(), 1);
  std::string other = vlx::machine::ShmPrefix();
  ::setenv(vlx::machine::kEnvVar, old.c_str(), 1);
  EXPECT_NE(other, vlx::machine::ShmPrefix());
}

// Programs that do not link this layer compute the prefix with a standard
// FNV-1a; the expected value comes from outside this code:
//   python3 -c "h=14695981039346656037
//   for c in b'/srv/marquent/machine': h=((h^c)*1099511628211)%2**64
//   print('%08x'%((h^(h>>32))&0xffffffff))"
TEST(MachineFolder, ShmPrefixIsTheStandardFnv1aOfTheFolder) {
  const char* old = std::getenv(vlx::machine::kEnvVar);
  const std::string saved = old ? old : "";
  ::setenv(vlx::machine::kEnvVar, "/srv/marquent/machine/", 1);
  EXPECT_EQ(vlx::machine::ShmPrefix(), "/vlx8155cf9a.");
  ::setenv(vlx::machine::kEnvVar, saved.c_str(), 1);
}

TEST(Text, RoundTripsThroughUtf8AndUtf16) {
  const std::wstring samples[] = {L"", L"plain", L"caf\u00e9 \u65e5\u672c", L"\U0001F3A5 clip"};
  for (const auto& s : samples) {
    EXPECT_EQ(vlx::text::FromUtf8(vlx::text::ToUtf8(s)), s);
    EXPECT_EQ(vlx::text::FromUtf16(vlx::text::ToUtf16(s)), s);
  }
  EXPECT_EQ(vlx::text::ToUtf16(L"\U0001F3A5").size(), 2u);
  const char16_t field[4] = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(vlx::text::BoundedLength(field, 4), 4u);
  EXPECT_EQ(vlx::text::BoundedLength(u"ab", 4), 2u);
}

TEST(Time, TickCountAdvancesAndHresultMacrosMatch) {
  DWORD t0 = GetTickCount();
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2020);
  EXPECT_LE(GetTickCount() - t0, 1000u);
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED)), 0x800703E3u);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 6), 6);
  EXPECT_EQ(v, 9);
}
